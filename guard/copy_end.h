// Ending a copy of a guarded program, whichever rule asked for it: at once,
// for a copy that cannot answer (hung), or asked to close first, as a person
// would close it, so that it can keep its state, and ended only when it does
// not close in time. Only the process found, and only when it runs the
// program the section's ProcessPath starts (RunsProgramOf, the one rule for
// every end).
//
// An end that has to wait (for the copy to close when asked, or to be gone
// once ended) is a close in progress, kept in the copy's record: the work
// period waits on it in its one pause, beside everything else it waits for,
// and moves it on when its copy has ended or its deadline has come.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/text.h"
#include "platform/unique_handle.h"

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
    // Not known yet: the close goes on (CopyClose).
    InProgress,
};

// The rule a copy is ended for: a hung copy is ended at once (AtOnce), the
// others are asked to close first. AtEnd: the work period is over and the
// program has CloseAtEnd.
enum class EndReason { Hung, Memory, Scheduled, AtEnd };

enum class ClosePhase {
    // No end of the copy under way.
    None,
    // Asked to close: waited for until deadlineMs, then ended.
    Asked,
    // Ended: waited for until deadlineMs to be gone.
    Ending,
    // Gone (Closed, Gone, Ended): the handle is kept until the program's
    // next check is over, so that no other process can be given its id
    // meanwhile and the walk of that check can pass it over.
    Over,
};

// The end of one copy, from the request to its outcome.
struct CopyClose {
    // Opened for ending and waiting; one owner, from the start of the end
    // until the check after its outcome.
    UniqueHandle process;
    DWORD id = 0;
    ClosePhase phase = ClosePhase::None;
    // What it is for; set by the rule that asked.
    EndReason reason = EndReason::Hung;
    // On the work period's clock: when the copy was asked, and when the wait
    // of the phase is over.
    int64_t askedAtMs = 0;
    int64_t deadlineMs = 0;
    // It had a visible window to ask; its wait was cut at the period's end.
    bool asked = false;
    bool cut = false;
    // With Tree, the job the copy was started in: the rest of the job is
    // ended once the copy has closed or been ended. Not owned: the
    // program's record holds the job until its next start, which no end
    // under way lets come.
    HANDLE tree = nullptr;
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

// Begins the end of the copy with that id of the program path starts, at
// nowMs on the work period's clock. CloseFirst posts WM_CLOSE to each of its
// visible top-level windows and gives it closeWaitMs to close, never past
// periodLeftMs; a copy without a window is ended at once. The outcome when
// it is known at once; otherwise InProgress, the end then in *close.
// With job (the job the copy was started in: given only for the copy the
// program started last, none without Tree), the copy takes the whole job
// with it.
CopyEnd BeginCopyEnd(CopyClose* close, DWORD processId, const Text& path, EndWay way,
                     DWORD closeWaitMs, int64_t periodLeftMs, int64_t nowMs, HANDLE job = nullptr);

// Whether an end is under way (asked, or ended and not yet gone).
bool CloseInProgress(const CopyClose& close);

// Moves the end under way on at nowMs, once its copy has ended or its
// deadline has come: a copy asked and gone has closed; one
// asked and still running at its deadline is ended, unless a session end is
// pending or its wait was cut at the period's end (or periodOver: the
// period is over now); one ended is gone, or at its deadline, kEndWaitMs
// after the end, has outlived the wait (Failed, WAIT_TIMEOUT). InProgress
// while it goes on, or when no end is under way.
CopyEnd AdvanceCopyEnd(CopyClose* close, int64_t nowMs, bool periodOver);

// The id of a copy whose end is over while its handle is kept (0: none).
DWORD OverCopyId(const CopyClose& close);

// The check after the outcome is over: the copy's handle is let go.
void ForgetOverCopy(CopyClose* close);

// The whole end at once: begins it and waits for its outcome, answering the
// messages sent meanwhile, the job as BeginCopyEnd takes it. For callers
// with nothing else to wait for.
CopyEnd EndCopy(DWORD processId, const Text& path, EndWay way, DWORD closeWaitMs,
                int64_t periodLeftMs, HANDLE job = nullptr);
