// The program Ravlok guards in the benchmark. Each start appends
// "<process id> <start time in Unix nanoseconds>" to "<own exe path>.log",
// taken from the system clock that Linux's `date +%s%N` reads too, then it
// stays until it is killed (or its lifetime is over).
//   bench_guarded.exe [milliseconds]   (default 600000)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

namespace {

constexpr DWORD kDefaultLifetimeMs = 600000;
// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr unsigned long long kUnixEpochInFileTime = 116444736000000000ULL;
constexpr unsigned long long kNsPerFileTimeUnit = 100;

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long units =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const unsigned long long unixNs = (units - kUnixEpochInFileTime) * kNsPerFileTimeUnit;

    wchar_t log[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, log, MAX_PATH * 2 - 8);
    lstrcpyW(log + n, L".log");
    char line[64];
    const int size = snprintf(line, sizeof line, "%lu %llu\n", GetCurrentProcessId(), unixNs);
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
        CloseHandle(file);
    }
    Sleep(commandLine && *commandLine ? strtoul(commandLine, nullptr, 10) : kDefaultLifetimeMs);
    return 0;
}
