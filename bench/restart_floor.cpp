// The least a restart after an end can cost: a program that starts the
// command line it is given, waits on the new process's handle and, the moment
// that process ends, starts it again, for as long as it lasts. No walk, no
// log, no settings. The benchmark kills its copy and Ravlok's at the same
// moment and times both restarts.
//   restart_floor.exe <milliseconds> <command line...>
#include <windows.h>

#include <stdlib.h>

namespace {

constexpr int kMostCommandUnits = 1024;

// The arguments after the first: the command line to start.
const wchar_t* CommandAfterFirst(const wchar_t* line) {
    bool quoted = false;
    if (*line == L'"') quoted = true, ++line;
    while (*line && (quoted ? *line != L'"' : *line != L' '))
        ++line;
    if (*line == L'"') ++line;
    while (*line == L' ')
        ++line;
    // The lifetime, then the command line.
    while (*line && *line != L' ')
        ++line;
    while (*line == L' ')
        ++line;
    return line;
}

HANDLE Start(const wchar_t* command) {
    wchar_t line[kMostCommandUnits];
    lstrcpynW(line, command, kMostCommandUnits);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                        &created))
        return nullptr;
    CloseHandle(created.hThread);
    return created.hProcess;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int) {
    const DWORD lifetimeMs = strtoul(arguments, nullptr, 10);
    const wchar_t* command = CommandAfterFirst(GetCommandLineW());
    const DWORD began = GetTickCount();
    for (DWORD passed = 0; passed < lifetimeMs; passed = GetTickCount() - began) {
        HANDLE process = Start(command);
        if (!process) return 1;
        const DWORD waited = WaitForSingleObject(process, lifetimeMs - passed);
        CloseHandle(process);
        if (waited != WAIT_OBJECT_0) break;
    }
    return 0;
}
