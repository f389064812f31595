#include "guard/session_end.h"

#include "guard/copy_state.h"
#include "guard/run_log.h"
#include "platform/system.h"

int32_t SessionEndPending = 0;

namespace {

// When the last query came; meaningful only while an end is pending.
DWORD LastQueryTick = 0;

} // namespace

// A query while an end is pending only moves the time the wait counts from:
// a program that sends thousands must not fill the log.
BOOL AgreeToSessionEnd() {
    LastQueryTick = Sys.GetTickCount();
    if (SessionEndPending == 0) {
        SessionEndPending = 1;
        LogEvent(Event::SessionEndAsked, "agreed; nothing is started until it is called off");
        SessionEndChanged();
    }
    return TRUE;
}

void ResumeAfterCancelledSessionEnd() {
    if (SessionEndPending == 0) return;
    SessionEndPending = 0;
    LogEvent(Event::SessionEndCalledOff, "guarding again from the next check");
    SessionEndChanged();
}

bool SessionEndHoldsGuard() {
    if (SessionEndPending == 0) return false;
    if (static_cast<DWORD>(Sys.GetTickCount() - LastQueryTick) < kUnendedSessionEndMs) return true;
    SessionEndPending = 0;
    LogEvent(Event::SessionEndTimedOut,
             "no end came within 60 s of the last query; guarding again");
    SessionEndChanged();
    return false;
}
