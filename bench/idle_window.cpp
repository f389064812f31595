// The least a program of Ravlok's shape costs: it registers a window class,
// creates one hidden window and sleeps, here for as long as Ravlok's one-minute
// work period lasts. The benchmark runs it beside Ravlok.exe.
//   idle_window.exe [milliseconds]   (default 62000)
// Built a second time as idle_shell.exe (BENCH_SHELL_START): the same, after
// the start-up Ravlok's shell makes before its work period (COM on the main
// thread, the rich-edit library, the common controls), so that the table can
// tell the shell's fixed cost from the guard's.
// Built a third time as design_floor.exe (BENCH_SHELL_START and
// BENCH_PROCESS_WALK): the least the design itself costs, the shell's
// start-up, the hidden window, and one walk of the process list after each
// 10-second pause, then the final 2-second pause.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <stdlib.h>

namespace {

constexpr DWORD kDefaultSleepMs = 62000;
constexpr wchar_t kClassName[] = L"RavlokBenchIdleWindow";

#ifdef BENCH_PROCESS_WALK
constexpr DWORD kCycleMs = 10000;
constexpr DWORD kEndPauseMs = 2000;

// The design's check: one walk of every process, looking for a name that
// runs nowhere, so that the whole list is read.
void WalkProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, L"bench_nowhere.exe") == 0) break;
    CloseHandle(snapshot);
}
#endif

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
#ifdef BENCH_PROCESS_WALK
    DWORD slept = 0;
    for (; slept + kCycleMs + kEndPauseMs <= sleepMs; slept += kCycleMs) {
        Sleep(kCycleMs);
        WalkProcesses();
    }
    Sleep(sleepMs - slept);
#else
    Sleep(sleepMs);
#endif
    DestroyWindow(window);
#ifdef BENCH_SHELL_START
    if (richEdit) FreeLibrary(richEdit);
    CoUninitialize();
#endif
    return 0;
}
