#include "guard/copy_end.h"

#include "guard/copy_tree.h"
#include "guard/process_actions.h"
#include "guard/program_windows.h"
#include "guard/session_end.h"
#include "platform/pause.h"
#include "platform/unique_handle.h"

namespace {

constexpr uint32_t kFirstWatched = 1;

CopyEnd Outcome(EndOutcome outcome, DWORD code = 0) {
    CopyEnd end;
    end.outcome = outcome;
    end.code = code;
    return end;
}

// Asks the copy to close and waits for it; true when it has ended.
bool ClosedWhenAsked(DWORD processId, HANDLE process, DWORD waitMs, CopyEnd* end) {
    end->asked = AskProgramToClose(processId) > 0;
    if (!end->asked) return false;
    // The copy may end before the wait begins: its handle is then signalled.
    const Woken woken = PauseWatching(&process, 1, waitMs);
    end->waitedMs = woken.pausedMs;
    return (woken.endedMask & kFirstWatched) != 0;
}

// The copy opened and running, ended the way asked.
CopyEnd EndRunningCopy(DWORD processId, HANDLE process, EndWay way, DWORD closeWaitMs,
                       int64_t periodLeftMs) {
    if (way == EndWay::AtOnce) {
        const DWORD failed = EndOpenedProcess(process, kEndWaitMs);
        return Outcome(failed == 0 ? EndOutcome::Ended : EndOutcome::Failed, failed);
    }

    // The request would come after the period: nothing is done then.
    if (periodLeftMs <= 0) return Outcome(EndOutcome::PeriodOver);
    const bool cut = periodLeftMs < static_cast<int64_t>(closeWaitMs);
    const DWORD waitMs = cut ? static_cast<DWORD>(periodLeftMs) : closeWaitMs;
    CopyEnd end;
    if (ClosedWhenAsked(processId, process, waitMs, &end)) {
        end.outcome = EndOutcome::Closed;
        return end;
    }
    if (end.asked && SessionEndHoldsGuard()) {
        end.outcome = EndOutcome::SessionEnding;
        return end;
    }
    if (end.asked && cut) {
        end.outcome = EndOutcome::PeriodOver;
        return end;
    }
    end.code = EndOpenedProcess(process, kEndWaitMs);
    end.outcome = end.code == 0 ? EndOutcome::Ended : EndOutcome::Failed;
    return end;
}

} // namespace

CopyEnd EndCopy(DWORD processId, const Text& path, EndWay way, DWORD closeWaitMs,
                int64_t periodLeftMs, HANDLE job) {
    DWORD refused = 0;
    bool gone = false;
    Text image;
    UniqueHandle process(OpenCopyToEnd(processId, path, &refused, &gone, &image));
    if (refused == kNotOurProgram) {
        CopyEnd end = Outcome(EndOutcome::NotOurs, refused);
        end.image = image;
        return end;
    }
    if (refused != 0) return Outcome(EndOutcome::Failed, refused);
    if (gone) return Outcome(EndOutcome::Gone);
    // Told while the copy runs: a copy found by the name that the guard did
    // not start runs in no job of its.
    const bool tree = job && RunsInJob(job, processId);
    const CopyEnd end = EndRunningCopy(processId, process.Get(), way, closeWaitMs, periodLeftMs);
    if (tree && (end.outcome == EndOutcome::Closed || end.outcome == EndOutcome::Ended))
        EndCopyTree(job);
    return end;
}
