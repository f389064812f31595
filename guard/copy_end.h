// Ending a copy of a guarded program, whichever rule asked for it: at once,
// for a copy that cannot answer (hung), or asked to close first, as a person
// would close it, so that it can keep its state, and ended only when it does
// not close in time. Only the process found, and only when it runs the
// program the section's ProcessPath starts (RunsProgramOf, the one rule for
// every end).
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/text.h"

enum class EndWay { AtOnce, CloseFirst };

enum class EndOutcome {
    // Ended by itself after the request.
    Closed,
    // Had ended already, or its id names no process any more.
    Gone,
    // Ended by the guard.
    Ended,
    // It runs another program than the section's: image says which.
    NotOurs,
    // Not opened or not ended: code says why.
    Failed,
    // A session end came pending while it was asked to close: left as it is.
    SessionEnding,
    // The work period ended while it was asked to close: left as it is.
    PeriodOver,
};

struct CopyEnd {
    EndOutcome outcome = EndOutcome::Failed;
    DWORD code = 0;
    Text image;
    // CloseFirst: how long it was waited for, and whether it had a visible
    // window to ask at all (without one it is ended at once).
    DWORD waitedMs = 0;
    bool asked = false;
};

// Ends the copy with that id of the program path starts. CloseFirst posts WM_CLOSE to each
// of its visible top-level windows and waits for it to end, answering the
// messages sent meanwhile, up to closeWaitMs but never past periodLeftMs;
// a copy still running then is ended, unless a session end is pending or
// the period is over. An end waits up to kEndWaitMs for the process to go.
// With job (the job the program's last copy was started in, none without
// Tree), a copy that runs in it takes the whole job with it: once it has
// closed or been ended, every process of the job still running is ended.
CopyEnd EndCopy(DWORD processId, const Text& path, EndWay way, DWORD closeWaitMs,
                int64_t periodLeftMs, HANDLE job = nullptr);
