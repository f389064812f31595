// The process entry: prepares the main thread, clears the module-level state
// and runs the program's start routine; every way out is EndProgram.
#include <windows.h>
#include <objbase.h>

#include "app/app_main.h"
#include "guard/work_period.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The start values are worked out here, not taken from the runtime's
    // startup code, so the program sees the same on every compiler.
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    GetStartupInfoA(&start);
    const int32_t showCommand = ShowCommandOf(start);
    const wchar_t* commandTail = CommandTail(GetCommandLineW());
    HINSTANCE instance = GetModuleHandleW(nullptr);

    CoInitialize(nullptr);
    ClearGuardState();
    ClearShellState();
    EndProgram(static_cast<UINT>(AppMain(instance, nullptr, commandTail, showCommand)));
    return 0;
}
