// Test helper built twice, with Ravlok.exe's own process entry and with the
// C runtime's start-up code, so that a test can see both starts give a
// program the same. It appends one line per event to "<own exe path>.log":
//   "constructed"       its static object's constructor, before WinMain;
//   "main fpcw=XXXX"    WinMain, with the x87 control word it found;
//   "atexit"            the handler WinMain registered, at the exit;
//   "destroyed"         the static object's destructor, at the exit.
// "--return N" returns N from WinMain; "--exit-process N" ends with
// ExitProcess(N) from WinMain, as Ravlok.exe ends.
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "append_line.h"

namespace {

wchar_t LogPath[MAX_PATH * 2];

void Note(const char* line) {
    char text[64];
    const int size = wsprintfA(text, "%s\n", line);
    AppendLine(LogPath, text, size);
}

struct Noted {
    Noted() {
        OwnLogPath(LogPath, MAX_PATH * 2);
        Note("constructed");
    }
    ~Noted() { Note("destroyed"); }
};

Noted StaticObject;

void AtExit() {
    Note("atexit");
}

unsigned short ControlWord() {
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

// The number after the option on the command line, or -1 without it.
long Option(const wchar_t* commandLine, const wchar_t* option) {
    const wchar_t* at = wcsstr(commandLine, option);
    return at ? wcstol(at + wcslen(option), nullptr, 10) : -1;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char line[32];
    wsprintfA(line, "main fpcw=%04x", ControlWord());
    Note(line);
    atexit(AtExit);
    const wchar_t* commandLine = GetCommandLineW();
    const long exitProcess = Option(commandLine, L"--exit-process ");
    if (exitProcess >= 0) ExitProcess(static_cast<UINT>(exitProcess));
    return static_cast<int>(Option(commandLine, L"--return "));
}
