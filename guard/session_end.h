// The end of the user's session, as the system announces it to the main form.
#pragma once

#include <windows.h>
#include <stdint.h>

// 1 from the moment Ravlok agrees to a session end until the system calls
// that end off, or until no end has come 60 s after the last query; else 0.
// Meanwhile the guard starts nothing: the system may be closing the very
// program it guards. Used on the main thread alone.
extern int32_t SessionEndPending;

// Any program may ask and never end the session: past this long after the
// last query without an end, guarding goes on.
constexpr DWORD kUnendedSessionEndMs = 60000;

// The system asks whether the session may end: Ravlok never objects (TRUE).
BOOL AgreeToSessionEnd();

// The session end was called off: the guard starts its program again from
// its next check.
void ResumeAfterCancelledSessionEnd();

// Asked before each guard check: true while a session end holds the guard.
// Reads the clock only while an end is pending; once no end has come
// kUnendedSessionEndMs after the last query, the guard is free again.
bool SessionEndHoldsGuard();
