// Test helper: a console program that writes numbered lines to its standard
// output and error, as the console programs a guard keeps running do.
//   console_app.exe [--read-input] [--lines N] [--bytes N] [--to FILE]
//                   [--old FILE] [--late FILE] [--probe-handle VALUE]
// Each start first appends one line to "<own exe path>.log":
//   "<pid> console=<0|1> out=<type> err=<type> in=<type> read=<n> size=<s> old=<o>"
// console: GetConsoleWindow gives a window; the types are GetFileType's of
// the three standard handles; read: with --read-input, the bytes one read
// of standard input gave (-1: it failed; without the option -2, as a read
// of an input that never ends would wait for good); size: the size of the file standard output is,
// at the start (-1: none); old: the pid the first line of FILE given by --old names (0: no such
// file). With --probe-handle it adds " probe=<0|1>": 1 when VALUE is a handle of this process (one
// its parent made inheritable and that reached it).
// --lines N: N lines "<pid> <n> out|err", n from 1, the odd ones to standard
// output and the even ones to standard error, each with one write.
// --bytes N: N bytes (rounded up to whole lines) of 64-byte lines
// "<pid> <n> xxx...", written a block of whole lines at a time as fast as it
// can, to standard output or, with --to, to FILE, made anew; then
// "<pid> wrote <bytes> in <us> us" goes to the log.
// --late FILE: afterwards it waits until FILE exists, then writes
// "<pid> late" to standard output and ends.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "append_line.h"

namespace {

constexpr int kLineBytes = 64;
constexpr int kBlockLines = 1024;
constexpr DWORD kPollMs = 20;
constexpr DWORD kLateWaitMs = 300000;
constexpr long long kUsPerSecond = 1000000;

// The text after "name " up to the next blank, or inside the quotes that
// follow it; empty when the option is not there.
bool ReadOption(const wchar_t* commandLine, const wchar_t* name, wchar_t* value, size_t units) {
    const wchar_t* at = wcsstr(commandLine, name);
    if (!at) return false;
    at += wcslen(name);
    while (*at == L' ')
        ++at;
    const wchar_t end = *at == L'"' ? L'"' : L' ';
    if (*at == L'"') ++at;
    size_t used = 0;
    while (*at && *at != end && used + 1 < units)
        value[used++] = *at++;
    value[used] = L'\0';
    return true;
}

long long FileTypeOf(DWORD which) {
    return static_cast<long long>(GetFileType(GetStdHandle(which)));
}

// The pid the first line of the file names; 0 when there is none.
unsigned long FirstPidOf(const wchar_t* path) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char bytes[32] = {};
    DWORD read = 0;
    ReadFile(file, bytes, sizeof bytes - 1, &read, nullptr);
    CloseHandle(file);
    return strtoul(bytes, nullptr, 10);
}

void LogStart(const wchar_t* commandLine) {
    char buffer[8];
    DWORD got = 0;
    long long read = -2;
    if (wcsstr(commandLine, L"--read-input"))
        read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) ? got
                                                                                              : -1;
    LARGE_INTEGER size = {};
    const long long outputSize =
        GetFileSizeEx(GetStdHandle(STD_OUTPUT_HANDLE), &size) ? size.QuadPart : -1;
    wchar_t old[MAX_PATH] = L"";
    const unsigned long oldPid =
        ReadOption(commandLine, L"--old", old, MAX_PATH) ? FirstPidOf(old) : 0;
    char line[256];
    int used = snprintf(
        line, sizeof line, "%lu console=%d out=%lld err=%lld in=%lld read=%lld size=%lld old=%lu",
        GetCurrentProcessId(), GetConsoleWindow() != nullptr ? 1 : 0, FileTypeOf(STD_OUTPUT_HANDLE),
        FileTypeOf(STD_ERROR_HANDLE), FileTypeOf(STD_INPUT_HANDLE), read, outputSize, oldPid);
    wchar_t probe[32];
    if (ReadOption(commandLine, L"--probe-handle", probe, 32)) {
        DWORD flags = 0;
        const HANDLE value =
            reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wcstoul(probe, nullptr, 10)));
        used += snprintf(line + used, sizeof line - used, " probe=%d",
                         GetHandleInformation(value, &flags) ? 1 : 0);
    }
    line[used++] = '\n';
    wchar_t log[MAX_PATH * 2];
    OwnLogPath(log, MAX_PATH * 2);
    AppendLine(log, line, used);
}

void WriteAll(HANDLE to, const char* bytes, int size) {
    DWORD written = 0;
    WriteFile(to, bytes, static_cast<DWORD>(size), &written, nullptr);
}

void WriteLines(int count) {
    for (int n = 1; n <= count; ++n) {
        char line[64];
        const bool out = n % 2 == 1;
        const int size = snprintf(line, sizeof line, "%lu %d %s\n", GetCurrentProcessId(), n,
                                  out ? "out" : "err");
        WriteAll(GetStdHandle(out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), line, size);
    }
}

// Lines of exactly kLineBytes, numbered from 1, a block at a time.
void WriteBytes(long long bytes, HANDLE to) {
    static char block[kBlockLines * kLineBytes];
    LARGE_INTEGER frequency, began, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&began);
    long long n = 0;
    long long written = 0;
    while (written < bytes) {
        int used = 0;
        while (used < static_cast<int>(sizeof block) && written + used < bytes) {
            char* line = block + used;
            int size = snprintf(line, kLineBytes, "%lu %lld ", GetCurrentProcessId(), ++n);
            memset(line + size, 'x', kLineBytes - 1 - size);
            line[kLineBytes - 1] = '\n';
            used += kLineBytes;
        }
        WriteAll(to, block, used);
        written += used;
    }
    QueryPerformanceCounter(&ended);
    const long long us = (ended.QuadPart - began.QuadPart) * kUsPerSecond / frequency.QuadPart;
    char line[96];
    const int size = snprintf(line, sizeof line, "%lu wrote %lld in %lld us\n",
                              GetCurrentProcessId(), written, us);
    wchar_t log[MAX_PATH * 2];
    OwnLogPath(log, MAX_PATH * 2);
    AppendLine(log, line, size);
}

} // namespace

int main() {
    const wchar_t* commandLine = GetCommandLineW();
    LogStart(commandLine);
    wchar_t value[MAX_PATH];
    if (ReadOption(commandLine, L"--lines", value, MAX_PATH)) WriteLines(_wtoi(value));
    if (ReadOption(commandLine, L"--bytes", value, MAX_PATH)) {
        const long long bytes = _wtoi64(value);
        wchar_t to[MAX_PATH];
        if (ReadOption(commandLine, L"--to", to, MAX_PATH)) {
            HANDLE file = CreateFileW(to, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 2;
            WriteBytes(bytes, file);
            CloseHandle(file);
        } else {
            WriteBytes(bytes, GetStdHandle(STD_OUTPUT_HANDLE));
        }
    }
    if (ReadOption(commandLine, L"--late", value, MAX_PATH)) {
        const DWORD began = GetTickCount();
        while (GetFileAttributesW(value) == INVALID_FILE_ATTRIBUTES) {
            if (GetTickCount() - began > kLateWaitMs) return 3;
            Sleep(kPollMs);
        }
        char line[32];
        const int size = snprintf(line, sizeof line, "%lu late\n", GetCurrentProcessId());
        WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), line, size);
    }
    return 0;
}
