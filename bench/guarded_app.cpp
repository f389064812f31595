// The program Ravlok guards in the benchmark. Each start appends
// "<process id> <start time in Unix nanoseconds>" to "<own exe path>.log",
// taken from the system clock that Linux's `date +%s%N` reads too, then it
// stays until it is killed (or its lifetime is over).
//   bench_guarded.exe [milliseconds]   (default 600000)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "helpers/append_line.h"

namespace {

constexpr DWORD kDefaultLifetimeMs = 600000;

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long units =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const unsigned long long unixNs = (units - kUnixEpochInFileTime) * kNsPerFileTimeUnit;

    wchar_t log[MAX_PATH * 2];
    OwnLogPath(log, MAX_PATH * 2);
    char line[64];
    const int size = snprintf(line, sizeof line, "%lu %llu\n", GetCurrentProcessId(), unixNs);
    AppendLine(log, line, size);
    Sleep(commandLine && *commandLine ? strtoul(commandLine, nullptr, 10) : kDefaultLifetimeMs);
    return 0;
}
