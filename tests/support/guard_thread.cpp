/*
 * Runs a routine on its own thread and reads from the exit code how it ended: 0 for ExitThread(0),
 * kCameBack when RunGuard returned.
 */
#include "support/guard_thread.h"

#include "guard/work_period.h"

namespace ts {

namespace {

constexpr DWORD kCameBack = 1;

DWORD WINAPI RunGuard(LPVOID) {
    HWND window = nullptr;
    RunWorkPeriod(&window, 0);
    return kCameBack; // the work period never comes back
}

} // namespace

bool RunGuardThread(LPTHREAD_START_ROUTINE routine, DWORD timeoutMs) {
    HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
    if (!thread) return false;
    const bool ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread, &code);
    // Closing the handle does not end a thread that timed out; it runs on.
    CloseHandle(thread);
    return ended && code == 0;
}

bool RunWorkPeriodOnThread(DWORD timeoutMs) {
    return RunGuardThread(RunGuard, timeoutMs);
}

} // namespace ts
