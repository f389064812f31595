#include "guard/fresh_start.h"

#include "guard/copy_end.h"
#include "guard/process_memory.h"
#include "guard/program_windows.h"
#include "guard/run_log.h"
#include "guard/work_period.h"
#include "platform/system.h"

namespace {

constexpr ULONGLONG kBytesPerMiB = 1 << 20;
// A FILETIME counts 100-ns units.
constexpr ULONGLONG kFileTimeUnitsPerMinute = 600000000;
constexpr int kMinutesPerHour = 60;
constexpr size_t kClockTextBytes = 8; // "HH:MM"
// The rules that end a copy, by their keys, as EndFailed names them.
constexpr char kHangRule[] = "HangRestart";
constexpr char kMemoryRule[] = "MemoryRestart";
constexpr char kTimeRule[] = "RestartAt";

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

// Ends the copy the way its rule asks; true when it is gone and the program
// is to be started again. A close that came to nothing leaves the copy.
bool EndedCopy(GuardedProgram& program, DWORD processId, EndWay way, const char* rule,
               bool* waited) {
    const int64_t periodLeftMs = way == EndWay::CloseFirst ? WorkPeriodMsLeft() : 0;
    const CopyEnd end =
        EndCopy(processId, program.settings.path, way, static_cast<DWORD>(CloseWaitMs(program)),
                periodLeftMs, program.copy.job.Get());
    *waited = end.asked;
    const bool closing = way == EndWay::CloseFirst;
    switch (end.outcome) {
    case EndOutcome::Closed:
        LogEvent(Event::Restart, "%s pid=%u closed after %u ms", program.settings.section,
                 processId, end.waitedMs);
        return true;
    case EndOutcome::Gone:
        if (closing)
            LogEvent(Event::Restart, "%s pid=%u gone before it was asked", program.settings.section,
                     processId);
        return true;
    case EndOutcome::Ended:
        if (closing && end.asked)
            LogEvent(Event::Restart, "%s pid=%u ended: not closed within %d s",
                     program.settings.section, processId, program.settings.closeWaitSeconds);
        else if (closing)
            LogEvent(Event::Restart, "%s pid=%u ended: no visible window to ask",
                     program.settings.section, processId);
        return true;
    case EndOutcome::SessionEnding:
        LogEvent(Event::Restart, "%s pid=%u left: a session end is pending",
                 program.settings.section, processId);
        return false;
    case EndOutcome::PeriodOver:
        LogEvent(Event::Restart, "%s pid=%u left: the work period is over",
                 program.settings.section, processId);
        return false;
    case EndOutcome::NotOurs: LeaveNotOurs(program, processId, end.image); return false;
    case EndOutcome::Failed: break;
    }
    program.copy.endRefusedId = processId;
    LogEvent(Event::EndFailed, "%s pid=%u code=%u rule=%s", program.settings.section, processId,
             end.code, rule);
    return false;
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
bool EndedForARule(GuardedProgram& program, DWORD processId, int64_t nowMs, int timeOfDay,
                   bool* waited) {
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
                 processId, static_cast<DWORD>(hungMs / kMsPerSecond), &title);
        ForgetHang(program);
        return EndedCopy(program, processId, EndWay::AtOnce, kHangRule, waited);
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
    return EndedCopy(program, processId, EndWay::CloseFirst, tooLarge ? kMemoryRule : kTimeRule,
                     waited);
}
