// What the helper programs share: one line appended to a log file that tests
// read while the helper runs, written with one call so readers never see half.
#pragma once

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

inline void AppendLine(const wchar_t* path, const char* line, int size) {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
}

// "<this executable's path>.log", where a helper logs its starts.
inline void OwnLogPath(wchar_t* path, DWORD capacity) {
    const DWORD n = GetModuleFileNameW(nullptr, path, capacity - 8);
    lstrcpyW(path + n, L".log");
}

constexpr unsigned long long kUnixEpochInFileTime = 116444736000000000ULL;
constexpr unsigned long long kNsPerFileTimeUnit = 100;

// Now in nanoseconds since 1970, the clock the Linux side of a test reads.
inline unsigned long long UnixNs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long units =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (units - kUnixEpochInFileTime) * kNsPerFileTimeUnit;
}

// "<pid> <what> <UnixNs>" appended to the helper's own log.
inline void LogMoment(const char* what) {
    wchar_t log[MAX_PATH * 2];
    OwnLogPath(log, MAX_PATH * 2);
    char line[96];
    const int size =
        snprintf(line, sizeof line, "%lu %s %llu\n", GetCurrentProcessId(), what, UnixNs());
    AppendLine(log, line, size);
}

// With --child "PATH" on the command line: starts the program at PATH with
// "--stay 300", a process of the helper's own tree, and appends
// "<pid> child <its pid> <Unix ns>" to the helper's log.
inline void StartAskedChild(const wchar_t* commandLine) {
    constexpr wchar_t kOption[] = L"--child \"";
    const wchar_t* option = wcsstr(commandLine, kOption);
    if (!option) return;
    const wchar_t* path = option + (sizeof kOption / sizeof(wchar_t) - 1);
    const wchar_t* end = wcschr(path, L'"');
    if (!end || end - path >= MAX_PATH) return;
    wchar_t line[MAX_PATH * 2];
    lstrcpynW(line, L"\"", 2);
    lstrcpynW(line + 1, path, static_cast<int>(end - path) + 1);
    lstrcatW(line, L"\" --stay 300");
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                        &child))
        return;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    char what[32];
    snprintf(what, sizeof what, "child %lu", child.dwProcessId);
    LogMoment(what);
}
