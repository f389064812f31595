// The least a program of Ravlok's shape costs: it registers a window class,
// creates one hidden window and sleeps, here for as long as Ravlok's one-minute
// work period lasts. The benchmark runs it beside Ravlok.exe.
//   idle_window.exe [milliseconds]   (default 62000)
// Built a second time as idle_shell.exe (BENCH_SHELL_START): the same, after
// the start-up Ravlok's shell makes before its work period (COM on the main
// thread, the rich-edit library, the common controls), so that the table can
// tell the shell's fixed cost from the guard's.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <stdlib.h>

namespace {

constexpr DWORD kDefaultSleepMs = 62000;
constexpr wchar_t kClassName[] = L"RavlokBenchIdleWindow";

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    const DWORD sleepMs =
        commandLine && *commandLine ? strtoul(commandLine, nullptr, 10) : kDefaultSleepMs;
#ifdef BENCH_SHELL_START
    CoInitialize(nullptr);
    HMODULE richEdit = LoadLibraryA("MSFTEDIT.DLL");
    INITCOMMONCONTROLSEX controls = {sizeof controls, 0xFFFF};
    InitCommonControlsEx(&controls);
#endif
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassW(&windowClass)) return 1;
    HWND window =
        CreateWindowExW(0, kClassName, L"Idle", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!window) return 2;
    Sleep(sleepMs);
    DestroyWindow(window);
#ifdef BENCH_SHELL_START
    if (richEdit) FreeLibrary(richEdit);
    CoUninitialize();
#endif
    return 0;
}
