#include "guard/copy_end.h"

#include "guard/copy_tree.h"
#include "guard/process_actions.h"
#include "guard/program_windows.h"
#include "guard/session_end.h"
#include "platform/pause.h"

namespace {

bool HasEnded(const CopyClose& close) {
    return close.process.Valid() &&
           Sys.WaitForSingleObject(close.process.Get(), 0) == WAIT_OBJECT_0;
}

// The end under way is over at nowMs with that outcome: a copy that is gone
// keeps its handle until the check that follows; one left running is let go
// at once. A copy that has closed or been ended takes the rest of its job
// with it.
void Finish(CopyClose* close, CopyEnd* end, EndOutcome outcome, int64_t nowMs, DWORD code = 0) {
    if (close->tree && (outcome == EndOutcome::Closed || outcome == EndOutcome::Ended))
        EndCopyTree(close->tree);
    close->tree = nullptr;
    end->outcome = outcome;
    end->code = code;
    end->asked = close->asked;
    if (close->asked) end->waitedMs = static_cast<DWORD>(nowMs - close->askedAtMs);
    const bool gone = outcome == EndOutcome::Closed || outcome == EndOutcome::Gone ||
                      outcome == EndOutcome::Ended;
    close->phase = gone && close->process.Valid() ? ClosePhase::Over : ClosePhase::None;
    if (close->phase == ClosePhase::None) close->process.Reset();
}

// Ends the copy; one not gone at once is waited for up to kEndWaitMs.
void EndNow(CopyClose* close, CopyEnd* end, int64_t nowMs) {
    const DWORD failed = EndOpenedProcess(close->process.Get(), 0);
    if (failed != WAIT_TIMEOUT) {
        Finish(close, end, failed == 0 ? EndOutcome::Ended : EndOutcome::Failed, nowMs, failed);
        return;
    }
    close->phase = ClosePhase::Ending;
    close->deadlineMs = nowMs + kEndWaitMs;
    end->outcome = EndOutcome::InProgress;
}

} // namespace

CopyEnd BeginCopyEnd(CopyClose* close, DWORD processId, const Text& path, EndWay way,
                     DWORD closeWaitMs, int64_t periodLeftMs, int64_t nowMs, HANDLE job) {
    CopyEnd end;
    DWORD refused = 0;
    bool gone = false;
    close->process = OpenCopyToEnd(processId, path, &refused, &gone, &end.image);
    close->id = processId;
    close->asked = false;
    close->cut = false;
    close->tree = refused == 0 && !gone ? job : nullptr;
    if (refused != 0 || gone) {
        Finish(close, &end,
               gone                        ? EndOutcome::Gone
               : refused == kNotOurProgram ? EndOutcome::NotOurs
                                           : EndOutcome::Failed,
               nowMs, refused);
    } else if (way == EndWay::AtOnce) {
        EndNow(close, &end, nowMs);
    } else if (periodLeftMs <= 0) {
        // The request would come after the period: nothing is done then.
        Finish(close, &end, EndOutcome::PeriodOver, nowMs);
    } else if (AskProgramToClose(processId) == 0) {
        EndNow(close, &end, nowMs);
    } else {
        close->asked = true;
        close->cut = periodLeftMs < static_cast<int64_t>(closeWaitMs);
        close->phase = ClosePhase::Asked;
        close->askedAtMs = nowMs;
        close->deadlineMs = nowMs + (close->cut ? periodLeftMs : closeWaitMs);
        end.outcome = EndOutcome::InProgress;
        // The copy may end before the wait begins: its handle is then signalled.
        if (HasEnded(*close)) Finish(close, &end, EndOutcome::Closed, nowMs);
    }
    return end;
}

bool CloseInProgress(const CopyClose& close) {
    return close.phase == ClosePhase::Asked || close.phase == ClosePhase::Ending;
}

CopyEnd AdvanceCopyEnd(CopyClose* close, int64_t nowMs, bool periodOver) {
    CopyEnd end;
    end.outcome = EndOutcome::InProgress;
    if (!CloseInProgress(*close)) return end;
    const bool ending = close->phase == ClosePhase::Ending;
    const bool waitOver = nowMs >= close->deadlineMs;
    if (HasEnded(*close)) {
        Finish(close, &end, ending ? EndOutcome::Ended : EndOutcome::Closed, nowMs);
        return end;
    }
    // A copy already ended is waited for to be gone, the period over or not.
    if (ending) {
        if (waitOver) Finish(close, &end, EndOutcome::Failed, nowMs, WAIT_TIMEOUT);
        return end;
    }
    if (!waitOver && !periodOver) return end;
    if (SessionEndHoldsGuard())
        Finish(close, &end, EndOutcome::SessionEnding, nowMs);
    else if (close->cut || periodOver)
        Finish(close, &end, EndOutcome::PeriodOver, nowMs);
    else
        EndNow(close, &end, nowMs);
    return end;
}

DWORD OverCopyId(const CopyClose& close) {
    return close.phase == ClosePhase::Over ? close.id : 0;
}

void ForgetOverCopy(CopyClose* close) {
    if (close->phase != ClosePhase::Over) return;
    close->phase = ClosePhase::None;
    close->process.Reset();
}

CopyEnd EndCopy(DWORD processId, const Text& path, EndWay way, DWORD closeWaitMs,
                int64_t periodLeftMs, HANDLE job) {
    CopyClose close;
    int64_t nowMs = 0;
    CopyEnd end = BeginCopyEnd(&close, processId, path, way, closeWaitMs, periodLeftMs, nowMs, job);
    while (end.outcome == EndOutcome::InProgress) {
        const HANDLE process = close.process.Get();
        nowMs += PauseWatching(&process, 1, static_cast<DWORD>(close.deadlineMs - nowMs)).pausedMs;
        end = AdvanceCopyEnd(&close, nowMs, false);
    }
    return end;
}
