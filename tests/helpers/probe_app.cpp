// Test helper: records how it was started, one line per start in
// "<own exe path>.log" (UTF-8): pid|wShowWindow|tick|current folder|command
// line, the show value -1 when the start-up record has no
// STARTF_USESHOWWINDOW, the tick GetTickCount at its start.
// "--env" also writes its environment, one variable a line (UTF-8), to
// "<own exe path>.<pid>.env".
// "--stay N" keeps it running N seconds (so the guard can find it by name).
// "--exit N" ends it with exit code N (0 without it).
// "--box" first shows an application-error box, titled "<own file name> - "
// and the error marker as the running ANSI code page reads its bytes, and
// waits until it is answered, as a crashed program's process waits.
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

// "应用程序错误" as code page 936 bytes.
constexpr char kMarkerBytes[] = "\xD3\xA6\xD3\xC3\xB3\xCC\xD0\xF2\xB4\xED\xCE\xF3";

void ShowErrorBox(const wchar_t* log) {
    wchar_t title[MAX_PATH * 2];
    const wchar_t* name = wcsrchr(log, L'\\');
    lstrcpynW(title, name ? name + 1 : log, MAX_PATH);
    // The log's name is the program's with ".log" after it.
    wchar_t* dot = wcsrchr(title, L'.');
    if (dot) *dot = L'\0';
    lstrcatW(title, L" - ");
    const int used = lstrlenW(title);
    const int units = MultiByteToWideChar(CP_ACP, 0, kMarkerBytes, sizeof kMarkerBytes - 1,
                                          title + used, MAX_PATH);
    title[used + units] = L'\0';
    MessageBoxW(nullptr, L"The program stopped working.", title, MB_OK | MB_ICONHAND);
}

// Every variable of the environment, one a line.
void WriteEnvironment() {
    wchar_t path[MAX_PATH * 2];
    const DWORD units = GetModuleFileNameW(nullptr, path, MAX_PATH);
    wsprintfW(path + units, L".%lu.env", GetCurrentProcessId());
    wchar_t* block = GetEnvironmentStringsW();
    static char text[1 << 20];
    size_t used = 0;
    for (const wchar_t* at = block; *at && used < sizeof text - 4096; at += lstrlenW(at) + 1) {
        AppendUtf8(text, sizeof text - 4, &used, at);
        text[used++] = '\n';
    }
    FreeEnvironmentStringsW(block);
    AppendLine(path, text, static_cast<int>(used));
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
        wsprintfA(line, "%lu|%d|%lu|", GetCurrentProcessId(),
                  (start.dwFlags & STARTF_USESHOWWINDOW) ? start.wShowWindow : -1, GetTickCount()));
    AppendUtf8(line, sizeof line - 4, &used, folder);
    line[used++] = '|';
    AppendUtf8(line, sizeof line - 4, &used, commandLine);
    line[used++] = '\n';

    if (wcsstr(commandLine, L"--env")) WriteEnvironment();
    AppendLine(log, line, static_cast<int>(used));

    if (wcsstr(commandLine, L"--box")) ShowErrorBox(log);

    const wchar_t* stay = wcsstr(commandLine, L"--stay ");
    if (stay) {
        long seconds = wcstol(stay + 7, nullptr, 10);
        for (long i = 0; i < seconds * 10; ++i)
            Sleep(100);
    }
    const wchar_t* exit = wcsstr(commandLine, L"--exit ");
    return exit ? static_cast<int>(wcstoul(exit + 7, nullptr, 10)) : 0;
}
