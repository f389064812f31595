// The process entry of the MinGW build, which links without the C runtime's
// start-up code (-nostartfiles). WinMain works out its own start values and
// every way out is EndProgram, so the runtime's argument parsing, TLS
// callbacks and pseudo-relocation pass (the link allows none) have nothing to
// do. What of it the program still relies on is kept here, as the start-up
// code does it: the runtime's kind of program, the floating-point state, the
// static constructors, and the exit through the runtime's exit routine.
#include <windows.h>
#include <stdlib.h>

extern "C" {

// Runs the static constructors and registers the destructors (libmingw32).
void __main();

// Tells the runtime it serves a GUI program (how it reports its own errors).
void __cdecl __set_app_type(int type);
constexpr int kGuiApp = 2;

// The compiler registers static destructors through atexit, which the C
// runtime's start-up code defines: here the same registration in the
// runtime's table, which exit runs.
int __cdecl atexit(void(__cdecl* function)(void)) {
    return _onexit(reinterpret_cast<_onexit_t>(function)) ? 0 : -1;
}

// The entry point the linker looks for in a GUI program.
void WinMainCRTStartup() {
    __set_app_type(kGuiApp);
    // The start-up code's _fpreset: x87 at its full 64-bit precision.
    __asm__ volatile("fninit");
    __main();
    // WinMain takes nothing from its arguments.
    exit(WinMain(nullptr, nullptr, nullptr, 0));
}

} // extern "C"
