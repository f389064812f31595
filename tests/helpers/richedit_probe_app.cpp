// Test helper: runs the rich-edit probe of the shell from wherever it was
// copied to and records "<result>|<class name>|<library path>" in
// "<own exe path>.log". "--bare" loads MSFTEDIT.DLL by bare name instead, to
// show what the usual library search would pick.
#include <windows.h>

#include <wchar.h>

#include "app/app_main.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HMODULE library = nullptr;
    Text className;
    int32_t result = 0;
    if (wcsstr(GetCommandLineW(), L"--bare")) {
        library = LoadLibraryA("MSFTEDIT.DLL");
        result = library ? 1 : 0;
    } else {
        result = RichEditProbe(&library, &className);
    }
    char path[MAX_PATH] = "";
    if (library) GetModuleFileNameA(library, path, MAX_PATH);

    static char line[2 * MAX_PATH + 64];
    const int used = wsprintfA(line, "%d|%s|%s\n", result, className.Data(), path);
    wchar_t log[MAX_PATH + 8];
    const DWORD n = GetModuleFileNameW(nullptr, log, MAX_PATH);
    lstrcpyW(log + n, L".log");
    HANDLE file =
        CreateFileW(log, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(used), &written, nullptr);
        CloseHandle(file);
    }
    return 0;
}
