// The end of the user's session, as the system announces it to the main form.
#pragma once

#include <windows.h>
#include <stdint.h>

// 1 from the moment Ravlok agrees to a session end until the system calls
// that end off, else 0. Meanwhile the guard starts nothing: the system may be
// closing the very program it guards. Used on the main thread alone.
extern int32_t SessionEndPending;

// The system asks whether the session may end: Ravlok never objects (TRUE).
BOOL AgreeToSessionEnd();

// The session end was called off: the guard starts its program again from
// its next check.
void ResumeAfterCancelledSessionEnd();

// The session ends now: the work period is over at once and the process ends
// with exit code 0, without the final pause. Does not come back.
void EndWithSession();
