#include "guard/session_end.h"

#include "guard/run_log.h"
#include "guard/work_period.h"

int32_t SessionEndPending = 0;

BOOL AgreeToSessionEnd() {
    SessionEndPending = 1;
    LogEvent("SessionEndAsked", "agreed; nothing is started until it is called off");
    return TRUE;
}

void ResumeAfterCancelledSessionEnd() {
    SessionEndPending = 0;
    LogEvent("SessionEndCalledOff", "guarding again from the next check");
}

void EndWithSession() {
    // The system gives a session end only seconds: no 2-second pause.
    WorkEndFlag.store(1);
    LogEvent("SessionEnded", "");
    LogPeriodEnd("the session ended");
    EndProgram(0);
}
