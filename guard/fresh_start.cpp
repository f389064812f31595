#include "guard/fresh_start.h"

#include "guard/copy_end.h"
#include "guard/copy_state.h"
#include "guard/process_identity.h"
#include "guard/process_memory.h"
#include "guard/program_windows.h"
#include "guard/run_log.h"
#include "guard/watched_copy.h"
#include "guard/work_period.h"
#include "platform/system.h"

namespace {

constexpr ULONGLONG kBytesPerMiB = 1 << 20;
// A FILETIME counts 100-ns units.
constexpr ULONGLONG kFileTimeUnitsPerMinute = 600000000;
constexpr int kMinutesPerHour = 60;
constexpr size_t kClockTextBytes = 8; // "HH:MM"
// The rules that end a copy, by their keys, as EndFailed names them; in the
// order of EndReason.
constexpr const char* kRuleKeys[] = {"HangRestart", "MemoryRestart", "RestartAt", "CloseAtEnd"};
constexpr int32_t kSwitchedOn = 1;

bool HadItsChance(const GuardedProgram& program) {
    return program.copy.ownAnswered || AgeMs(program.copy.own) >= kHangCountFromAgeMs;
}

// A copy that runs another program than ProcessPath starts (another folder's
// program of the same name) is never ended: logged once, then left alone.
void LeaveNotOurs(GuardedProgram& program, DWORD processId, const Text& image) {
    program.copy.endRefusedId = processId;
    LogEvent(Event::NotOurs, "%s pid=%u image=<%t>", program.settings.section, processId, &image);
}

bool IsNotOurs(GuardedProgram& program, DWORD processId) {
    Text image;
    if (ProcessRunsProgramOf(processId, program.settings.path, &image) != kNotOurProgram)
        return false;
    LeaveNotOurs(program, processId, image);
    return true;
}

// The copy found by the name is hung when every visible top-level window of
// it is; once it has had its chance, hung at every check for HangRestart
// seconds, it is to be ended: true, with how long it has been hung and the
// title of one of its windows.
bool HungTooLong(GuardedProgram& program, DWORD processId, int64_t nowMs, int64_t* hungMs,
                 Text* title) {
    if (program.settings.hangRestartSeconds == 0) return false;
    const ProgramWindows windows = LookAtProgramWindows(processId, title);
    if (windows == ProgramWindows::Answering) program.copy.ownAnswered = true;
    if (windows != ProgramWindows::Hung || !HadItsChance(program)) {
        ForgetHang(program);
        return false;
    }
    HangCount& hang = program.copy.hang;
    if (hang.processId != processId) {
        hang.processId = processId;
        hang.sinceMs = nowMs;
    }
    *hungMs = nowMs - hang.sinceMs;
    return *hungMs >= kMsPerSecond * program.settings.hangRestartSeconds;
}

// The copy's commit charge past MemoryRestart MiB: true, with the charge in
// *charge. A charge past what the counters hold is past every limit. A copy
// whose size cannot be read is checked as without the limit, and said once.
bool TooLarge(GuardedProgram& program, DWORD processId, CommitCharge* charge) {
    if (program.settings.memoryRestartMiB == 0) return false;
    const DWORD unread = ReadCommitCharge(processId, charge);
    if (unread != 0) {
        if (program.copy.memoryUnreadId == processId) return false;
        program.copy.memoryUnreadId = processId;
        LogEvent(Event::MemoryUnread, "%s pid=%u code=%u: checked as without MemoryRestart",
                 program.settings.section, processId, unread);
        return false;
    }
    const ULONGLONG limit =
        kBytesPerMiB * static_cast<ULONGLONG>(program.settings.memoryRestartMiB);
    return charge->pastCounters || charge->bytes > limit;
}

// Rounded up, so that a copy just past the limit never shows as at it.
DWORD MiBOf(ULONGLONG bytes) {
    return static_cast<DWORD>((bytes + kBytesPerMiB - 1) / kBytesPerMiB);
}

int64_t CloseWaitMs(const GuardedProgram& program) {
    return kMsPerSecond * program.settings.closeWaitSeconds;
}

// Logs how the end of the copy processId for that rule came out; true when
// it is gone and the program is to be started again. An end that came to
// nothing leaves the copy; one still under way says nothing yet.
bool TellEndOutcome(GuardedProgram& program, DWORD processId, const CopyEnd& end,
                    EndReason reason) {
    const char* line = nullptr;
    DWORD number = end.waitedMs;
    bool gone = true;
    switch (end.outcome) {
    case EndOutcome::Closed: line = "%s pid=%u closed after %u ms"; break;
    case EndOutcome::Gone: line = "%s pid=%u gone before it was asked"; break;
    case EndOutcome::Ended:
        line = end.asked ? "%s pid=%u ended: not closed within %u s"
                         : "%s pid=%u ended: no visible window to ask";
        number = static_cast<DWORD>(program.settings.closeWaitSeconds);
        break;
    case EndOutcome::SessionEnding:
        line = "%s pid=%u left: a session end is pending";
        gone = false;
        break;
    case EndOutcome::PeriodOver:
        line = "%s pid=%u left: the work period is over";
        gone = false;
        break;
    case EndOutcome::NotOurs: LeaveNotOurs(program, processId, end.image); return false;
    case EndOutcome::InProgress: return false;
    case EndOutcome::Failed:
        program.copy.endRefusedId = processId;
        LogEvent(Event::EndFailed, "%s pid=%u code=%u rule=%s", program.settings.section, processId,
                 end.code, kRuleKeys[static_cast<int>(reason)]);
        return false;
    }
    // A hung copy is ended at once, and its Hung line says so; every other
    // rule asks it to close first, and the Restart line (the Close line at
    // the period's end) tells how that went.
    if (reason != EndReason::Hung)
        LogEvent(reason == EndReason::AtEnd ? Event::Close : Event::Restart, line,
                 program.settings.section, processId, number);
    return gone;
}

// The cause a rule's end gives the copy, for its Notify.
EndCause CauseOf(EndReason reason) {
    switch (reason) {
    case EndReason::Hung: return EndCause::Hung;
    case EndReason::Memory: return EndCause::Memory;
    // No start follows the end of the period.
    case EndReason::Scheduled:
    case EndReason::AtEnd: break;
    }
    return EndCause::Scheduled;
}

// The program's state after an outcome of its copy's end: a copy gone has
// ended for that rule and waits for its start; one whose end goes on (asked
// to close, or ended and not yet gone) is closing; one left runs on.
void FollowEndOutcome(GuardedProgram& program, EndOutcome outcome, EndReason reason, bool gone) {
    if (gone) {
        program.copy.endCause = CauseOf(reason);
        program.copy.endCodeKnown = false;
        ChangeState(program, RestingState());
    } else {
        ChangeState(program,
                    outcome == EndOutcome::InProgress ? CopyState::Closing : CopyState::Running);
    }
}

// Only the copy it started has a tree to end: one found by the name (run
// before the guard, by hand, or by the copy it started) is ended alone.
HANDLE TreeOf(const ProgramCopy& copy) {
    return IsSameProcess(copy.own, copy.lastStarted) ? copy.job.Get() : nullptr;
}

// Begins the end of the copy the way its rule asks; true when it is over at
// once, the copy gone and the program to be started again. An end that has
// to wait goes on in the record (copy.closing) and comes out in SettleClose.
bool EndedCopy(GuardedProgram& program, DWORD processId, EndWay way, EndReason reason,
               int64_t nowMs) {
    const int64_t closeWaitMs = CloseWaitMs(program);
    int64_t periodLeftMs = way == EndWay::CloseFirst ? WorkPeriodMsLeft() : 0;
    // With CloseAtEnd the period's end cuts no wait: the copy is ended after it.
    if (program.settings.closeAtEnd == kSwitchedOn && periodLeftMs > 0 &&
        periodLeftMs < closeWaitMs)
        periodLeftMs = closeWaitMs;
    CopyClose& close = program.copy.closing;
    const CopyEnd end =
        BeginCopyEnd(&close, processId, program.settings.path, way, static_cast<DWORD>(closeWaitMs),
                     periodLeftMs, nowMs, TreeOf(program.copy));
    close.reason = reason;
    const bool gone = TellEndOutcome(program, processId, end, reason);
    FollowEndOutcome(program, end.outcome, reason, gone);
    return gone;
}

} // namespace

// The local time in minutes since 1601; false when the clock gives no date.
bool LocalMinuteNow(int64_t* minute) {
    SYSTEMTIME now = {};
    Sys.GetLocalTime(&now);
    FILETIME units = {};
    if (!SystemTimeToFileTime(&now, &units)) return false;
    const ULONGLONG count =
        (static_cast<ULONGLONG>(units.dwHighDateTime) << 32) | units.dwLowDateTime;
    *minute = static_cast<int64_t>(count / kFileTimeUnitsPerMinute);
    return true;
}

// At every check, with a copy or without: the time of day that has come
// since the last check, as minutes since midnight, or -1.
int TimeOfDayCome(GuardedProgram& program) {
    const RestartTimes& times = program.settings.restartTimes;
    if (times.count == 0) return -1;
    int64_t now = 0;
    int which = -1;
    if (!LocalMinuteNow(&now) ||
        !RestartTimeHasCome(times, &program.copy.restartDoneMinute, now, &which))
        return -1;
    return which;
}

// The rules that give the copy found a fresh start, each on its own: hung
// (ended at once, as a hung copy cannot answer), too large, its time of day
// (asked to close first). Whichever asks, the copy must run the program
// ProcessPath starts. True when it is gone and the program is to be started
// again.
bool EndedForARule(GuardedProgram& program, DWORD processId, int64_t nowMs, int timeOfDay) {
    if (processId == program.copy.endRefusedId) return false;
    int64_t hungMs = 0;
    Text title;
    CommitCharge charge;
    const bool hung = HungTooLong(program, processId, nowMs, &hungMs, &title);
    const bool tooLarge = !hung && TooLarge(program, processId, &charge);
    if (!hung && !tooLarge && timeOfDay < 0) return false;
    if (IsNotOurs(program, processId)) return false;
    if (hung) {
        LogEvent(Event::Hung, "%s pid=%u seconds=%u title=\"%t\"", program.settings.section,
                 processId, static_cast<DWORD>(static_cast<uint64_t>(hungMs) / kMsPerSecond),
                 &title);
        ForgetHang(program);
        return EndedCopy(program, processId, EndWay::AtOnce, EndReason::Hung, nowMs);
    }
    if (tooLarge) {
        // "4096+": at least that much, all the counters could say.
        LogEvent(Event::Memory, "%s pid=%u commit=%u%s MiB limit=%d MiB", program.settings.section,
                 processId, MiBOf(charge.bytes), charge.pastCounters ? "+" : "",
                 program.settings.memoryRestartMiB);
    } else {
        char at[kClockTextBytes];
        wsprintfA(at, "%02d:%02d", timeOfDay / kMinutesPerHour, timeOfDay % kMinutesPerHour);
        LogEvent(Event::Scheduled, "%s pid=%u at %s", program.settings.section, processId, at);
    }
    return EndedCopy(program, processId, EndWay::CloseFirst,
                     tooLarge ? EndReason::Memory : EndReason::Scheduled, nowMs);
}

void BeginCloseAtEnd(GuardedProgram& program, int64_t nowMs) {
    CopyClose& close = program.copy.closing;
    if (program.settings.closeAtEnd != kSwitchedOn || CloseInProgress(close)) return;
    const StartedProcess& own = program.copy.own;
    if (own.id == 0 || own.id == program.copy.endRefusedId || !StillRuns(own)) return;
    // The whole CloseWait: the period's end, which has come, cuts nothing.
    const DWORD closeWaitMs = static_cast<DWORD>(CloseWaitMs(program));
    const CopyEnd end = BeginCopyEnd(&close, own.id, program.settings.path, EndWay::CloseFirst,
                                     closeWaitMs, closeWaitMs, nowMs, TreeOf(program.copy));
    close.reason = EndReason::AtEnd;
    const bool gone = TellEndOutcome(program, own.id, end, EndReason::AtEnd);
    FollowEndOutcome(program, end.outcome, EndReason::AtEnd, gone);
    if (gone && WatchedCopyEnded(program)) NoteCopyEnd(program, nowMs, false);
}

void SettleClose(GuardedProgram& program, int64_t nowMs, bool periodOver) {
    CopyClose& close = program.copy.closing;
    const DWORD processId = close.id;
    // With CloseAtEnd the copy is ended after its wait, the period over or not.
    const bool leaves = periodOver && program.settings.closeAtEnd != kSwitchedOn;
    const CopyEnd end = AdvanceCopyEnd(&close, nowMs, leaves);
    if (end.outcome == EndOutcome::InProgress) return;
    const bool gone = TellEndOutcome(program, processId, end, close.reason);
    FollowEndOutcome(program, end.outcome, close.reason, gone);
    if (!gone) {
        NoteChecked(program.copy, nowMs);
        return;
    }
    if (WatchedCopyEnded(program)) NoteCopyEnd(program, nowMs, false);
    program.copy.startAtMs = nowMs;
}
