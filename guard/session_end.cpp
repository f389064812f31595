#include "guard/session_end.h"

#include "guard/work_period.h"

int32_t SessionEndPending = 0;

BOOL AgreeToSessionEnd() {
    SessionEndPending = 1;
    return TRUE;
}

void ResumeAfterCancelledSessionEnd() {
    SessionEndPending = 0;
}

void EndWithSession() {
    // The system gives a session end only seconds: no 2-second pause.
    WorkEndFlag.store(1);
    EndProgram(0);
}
