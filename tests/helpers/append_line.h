// What the helper programs share: one line appended to a log file that tests
// read while the helper runs, written with one call so readers never see half.
#pragma once

#include <windows.h>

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
