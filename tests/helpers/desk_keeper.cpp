// The harness's keeper of one prefix's desktop, for the whole test run.
//   desk_keeper.exe READY_FILE
// Wine ends its desktop process a few seconds after the last program using
// the desktop ends, and the next program that makes a window starts it again
// as its own child. On a busy machine a window of that process was seen
// holding every broadcast to its timeout; with the desktop kept, never. The
// keeper uses the desktop and never ends (the harness ends it with the
// prefix's server), so the desktop process stays. It makes no window, so no
// broadcast ever waits on it.
// Once a broadcast is answered at once it writes "ready <ms>" to READY_FILE,
// or "slow <ms>" if none was within a minute.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>

namespace {

constexpr UINT kAskTimeoutMs = 1000;
constexpr DWORD kAnsweredAtOnceMs = 200;
constexpr DWORD kReadyWithinMs = 60000;
constexpr DWORD kAskAgainMs = 100;
constexpr int kArgumentCount = 2;
constexpr int kUsageExitCode = 2;
constexpr int kNoFileExitCode = 3;

// True once a broadcast no window holds up was seen within kReadyWithinMs.
bool DesktopAnswers(DWORD start) {
    while (GetTickCount() - start < kReadyWithinMs) {
        DWORD_PTR reply = 0;
        const DWORD asked = GetTickCount();
        SendMessageTimeoutW(HWND_BROADCAST, WM_NULL, 0, 0, SMTO_BLOCK, kAskTimeoutMs, &reply);
        if (GetTickCount() - asked < kAnsweredAtOnceMs) return true;
        Sleep(kAskAgainMs);
    }
    return false;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count != kArgumentCount) return kUsageExitCode;
    const DWORD start = GetTickCount();
    // The desktop window of this thread's desktop: the desktop process is
    // started for it if it is not running, and this process counts as a user.
    GetDesktopWindow();
    const bool ready = DesktopAnswers(start);
    char line[32];
    const int length = snprintf(line, sizeof line, "%s %lu\n", ready ? "ready" : "slow",
                                static_cast<unsigned long>(GetTickCount() - start));
    HANDLE file = CreateFileW(args[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(args);
    if (file == INVALID_HANDLE_VALUE) return kNoFileExitCode;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
    Sleep(INFINITE);
    return 0;
}
