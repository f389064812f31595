#include "platform/pause.h"

#include "platform/system.h"

void PauseAnsweringSentMessages(DWORD ms) {
    // Unsigned differences of the tick count stay right across its wrap.
    const DWORD start = Sys.GetTickCount();
    for (DWORD passed = 0; passed < ms; passed = Sys.GetTickCount() - start)
        Sys.WaitForSentMessages(ms - passed);
}

Woken PauseWatching(const HANDLE* watched, int count, DWORD ms) {
    Woken woken;
    if (count <= 0) {
        PauseAnsweringSentMessages(ms);
        woken.pausedMs = ms;
        return woken;
    }
    const DWORD start = Sys.GetTickCount();
    for (DWORD passed = 0; passed < ms; passed = Sys.GetTickCount() - start) {
        DWORD ended = 0;
        const DWORD result =
            Sys.WaitForSentMessagesOrEnds(watched, static_cast<DWORD>(count), ms - passed, &ended);
        // A wait the system refuses returns at once: the rest of the pause
        // goes on without the processes rather than in a busy loop.
        if (result == WAIT_FAILED) {
            PauseAnsweringSentMessages(ms - passed);
            break;
        }
        if (ended != 0) {
            woken.endedMask = ended;
            woken.pausedMs = Sys.GetTickCount() - start;
            if (woken.pausedMs > ms) woken.pausedMs = ms;
            return woken;
        }
    }
    woken.pausedMs = ms;
    return woken;
}
