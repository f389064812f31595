// Test helper: records how it was started, one line per start in
// "<own exe path>.log" (UTF-8): pid|wShowWindow|current folder|command line.
// "--stay N" keeps it running N seconds (so the guard can find it by name).
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "append_line.h"

namespace {

void AppendUtf8(char* line, size_t capacity, size_t* used, const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, line + *used,
                                static_cast<int>(capacity - *used), nullptr, nullptr);
    if (n > 0) *used += static_cast<size_t>(n) - 1;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t log[MAX_PATH * 2];
    OwnLogPath(log, MAX_PATH * 2);

    STARTUPINFOW start = {};
    start.cb = sizeof start;
    GetStartupInfoW(&start);
    wchar_t folder[MAX_PATH * 2] = L"";
    GetCurrentDirectoryW(MAX_PATH * 2, folder);
    const wchar_t* commandLine = GetCommandLineW();

    static char line[65536];
    size_t used = static_cast<size_t>(
        wsprintfA(line, "%lu|%d|", GetCurrentProcessId(),
                  (start.dwFlags & STARTF_USESHOWWINDOW) ? start.wShowWindow : -1));
    AppendUtf8(line, sizeof line - 4, &used, folder);
    line[used++] = '|';
    AppendUtf8(line, sizeof line - 4, &used, commandLine);
    line[used++] = '\n';

    AppendLine(log, line, static_cast<int>(used));

    const wchar_t* stay = wcsstr(commandLine, L"--stay ");
    if (stay) {
        long seconds = wcstol(stay + 7, nullptr, 10);
        for (long i = 0; i < seconds * 10; ++i)
            Sleep(100);
    }
    return 0;
}
