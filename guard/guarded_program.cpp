#include "guard/guarded_program.h"

#include <new>

#include "guard/copy_state.h"
#include "guard/fresh_start.h"
#include "guard/notify.h"
#include "guard/process_actions.h"
#include "guard/program_start.h"
#include "guard/run_log.h"
#include "guard/session_end.h"

#include <string.h>

#include <new>
#include <utility>

GuardedProgram Programs[kMostPrograms];

namespace {

constexpr int32_t kSwitchedOn = 1;

void EndFailureRun(GuardedProgram& program) {
    FailureRun& run = program.copy.failures;
    if (run.checks == 0) return;
    LogEvent(Event::FailedCycles, "%s code=%u cycles=%d", program.settings.section, run.code,
             run.checks);
    run = FailureRun();
}

// A start that fails the same way every check is logged once, and once more
// when it stops failing that way, with the number of checks it lasted.
void LogStartFailure(GuardedProgram& program, DWORD code) {
    FailureRun& run = program.copy.failures;
    if (run.checks > 0 && code == run.code) {
        ++run.checks;
        return;
    }
    EndFailureRun(program);
    wchar_t message[kSystemMessageUnits];
    SystemMessage(code, message, kSystemMessageUnits);
    LogEvent(Event::StartFailed, "%s code=%u message=\"%w\" command line <%t>",
             program.settings.section, code, message, &program.settings.start.commandLine);
    run.code = code;
    run.checks = 1;
}

// What is told of each part of the start that failed.
constexpr Event kPartFailures[kStartParts] = {Event::OutputRollFailed, Event::OutputFailed,
                                              Event::NoTree};

// A part of the start that failed is logged once, and again only after a
// start that had it.
void NoteStartPart(const GuardedProgram& program, Event kind, DWORD code, DWORD* failing) {
    if (code != 0 && *failing == 0) LogEvent(kind, "%s code=%u", program.settings.section, code);
    *failing = code;
}

// The copy just started is the section's own, not yet seen answering.
void OwnStarted(GuardedProgram& program, int32_t started) {
    ProgramCopy& copy = program.copy;
    copy.own = copy.lastStarted;
    if (copy.own.id == 0) copy.own.id = static_cast<DWORD>(started);
    copy.ownAnswered = false;
    ForgetHang(program);
}

// What follows a start: the program's state and its count of starts, then
// its Notify, after a start that follows the end of a copy and after a start
// that fails (once for a failure that repeats). A failure that repeats
// changes nothing.
void FollowStart(GuardedProgram& program, int32_t started, DWORD error) {
    ProgramCopy& copy = program.copy;
    const bool newFailure =
        started == 0 && (copy.state != CopyState::Failed || copy.lastError != error);
    const bool notify = newFailure || (started != 0 && copy.endCause != EndCause::None);
    copy.lastError = error;
    if (started != 0) {
        ++copy.starts;
        ChangeState(program, CopyState::Running);
    } else if (newFailure) {
        ChangeState(program, CopyState::Failed);
    }
    if (notify) NotifyStart(program, started, error);
    copy.endCause = EndCause::None;
}

// Starts the program and remembers which process that was (none when the
// start failed) and when; the log tells the start or why it failed.
void StartProgram(GuardedProgram& program, int64_t nowMs) {
    ProgramCopy& copy = program.copy;
    StartPlan& plan = program.settings.start;
    DWORD error = 0;
    UniqueHandle held;
    RenewStartPlan(plan);
    // A copy that ran unheld has ended unseen: by itself, as far as the
    // guard can tell, and with a code nobody read.
    if (copy.state == CopyState::Running && copy.endCause == EndCause::None) {
        copy.endCause = EndCause::Exited;
        copy.endCodeKnown = false;
    }
    StartExtras extras;
    const int32_t started = StartPlanned(plan, &copy.lastStarted, &error,
                                         HoldsCopies(program) ? &held : nullptr, &extras);
    if (started != 0) {
        OwnStarted(program, started);
        copy.lastStartedAtMs = nowMs;
    }
    if (HoldsCopies(program) && started != 0)
        HoldStartedCopy(program, held, static_cast<DWORD>(started));
    // The copy that ran in the job before is forgotten with it.
    copy.job = UniqueHandle(extras.job.Release());
    FollowStart(program, started, error);
    if (!RunLogOn()) return;
    for (int part = 0; part < kStartParts; ++part)
        NoteStartPart(program, kPartFailures[part], extras.errors[part], &copy.failingParts[part]);
    if (started == 0) {
        LogStartFailure(program, error);
        return;
    }
    EndFailureRun(program);
    LogEvent(Event::Started, "%s pid=%d command line <%t>", program.settings.section, started,
             &plan.commandLine);
}

// The copy the walk found is the section's own from now on, and runs; a new
// one, or a later process given a gone copy's id, has not answered yet and
// is not hung.
void TakeAsOwn(GuardedProgram& program, DWORD processId) {
    StartedProcess seen;
    StampOf(processId, &seen);
    if (!IsSameProcess(seen, program.copy.own)) {
        program.copy.own = seen;
        program.copy.ownAnswered = false;
        ForgetHang(program);
    } else if (program.copy.state == CopyState::Running) {
        return;
    }
    ChangeState(program, CopyState::Running);
}

// The process started last still runs after the walk, yet the name finds
// nothing: once for that process, the log says the name may not match what
// the path starts. A copy younger than a quick end may be a launcher about
// to hand over to the program of the name (a check just after the start, as
// a start held back after a quick end and a regular check a few ms apart
// give), so it is said only of one that has run that long.
void HintNameMismatch(GuardedProgram& program, int64_t nowMs) {
    ProgramCopy& copy = program.copy;
    if (!RunLogOn() || nowMs - copy.lastStartedAtMs < kQuickEndMs) return;
    if (IsSameProcess(copy.hinted, copy.lastStarted)) return;
    copy.hinted = copy.lastStarted;
    LogEvent(Event::Hint,
             "%s no process is named \"%t\", but pid=%u, started last, still runs: "
             "ProcessName may not match the program ProcessPath starts",
             program.settings.section, &program.settings.name, copy.lastStarted.id);
}

// Whether the start may come now: none after a copy that ended with one of
// the StopCodes, and with After only while the walk sees the other's copy
// running; the wait is told once, and the program waits meanwhile (a copy
// that ended unheld, or a start that failed, is behind it).
bool MayStart(GuardedProgram& program, int32_t afterRunningId) {
    ProgramCopy& copy = program.copy;
    const int after = AfterIndex(program.settings);
    if (copy.state == CopyState::Stopped) return false;
    if (after < 0 || afterRunningId != 0) {
        copy.waitTold = false;
        return true;
    }
    if (!copy.waitTold)
        LogEvent(Event::Waiting, "%s for %s", program.settings.section, ProgramSection(after));
    copy.waitTold = true;
    if (copy.state != CopyState::Waiting) ChangeState(program, CopyState::Waiting);
    return false;
}

// With no name the guard cannot tell whether its program runs, so it starts
// nothing rather than another copy every check. A name that never matches
// what the path starts (a launcher, a name written wrong) finds nothing
// either; the copy started last then still runs and no other is started
// beside it. A copy the walk found that has ended since counts as none
// with ExitRestart, which starts the program the moment its copy ends.
void CheckCopy(GuardedProgram& program, int32_t runningId, int64_t nowMs, int32_t afterRunningId) {
    ProgramCopy& copy = program.copy;
    NoteChecked(copy, nowMs);
    if (!IsGuarded(program) || program.settings.name.Empty()) return;
    if (WatchedCopyEnded(program)) NoteCopyEnd(program, nowMs, true);
    // A time of day that comes while no copy runs is spent on the start.
    const int timeOfDay = TimeOfDayCome(program);
    if (runningId != 0) {
        const DWORD found = static_cast<DWORD>(runningId);
        // A copy found running (started by the user, say) is guarded again:
        // it is taken as the program's own, which runs.
        TakeAsOwn(program, found);
        if (!EndedForARule(program, found, nowMs, timeOfDay)) {
            // Found running, or asked to close: its outcome comes later.
            if (CloseInProgress(copy.closing) || WatchFoundCopy(program, found) ||
                program.settings.exitRestart != kSwitchedOn)
                return;
        } else if (WatchedCopyEnded(program)) {
            NoteCopyEnd(program, nowMs, false);
        }
    } else {
        ForgetHang(program);
    }
    // The copy whose end was just noted does not run: no need to ask.
    if (copy.lastStarted.id != EndedCopyId(program) && StillRuns(copy.lastStarted)) {
        HintNameMismatch(program, nowMs);
        return;
    }
    // A held copy that ended since the first look is logged before the start.
    if (WatchedCopyEnded(program)) NoteCopyEnd(program, nowMs, true);
    if (copy.startAtMs > nowMs || !MayStart(program, afterRunningId)) return;
    StartProgram(program, nowMs);
}

} // namespace

void ReadFirstProgram(const wchar_t* settingsPath) {
    for (int i = 0; i < kMostPrograms; ++i)
        Programs[i].settings.section = ProgramSection(i);
    ReadModeAndProgram(settingsPath, Programs[0].settings);
}

void ReadMorePrograms(const wchar_t* settingsPath) {
    ReadOwnKeys(settingsPath, Programs[0].settings);
    // Read in place, as [ProcessSafe] is: the records are clear before the
    // settings are read.
    for (int i = 1; i < kMostPrograms; ++i) {
        ReadModeAndProgram(settingsPath, Programs[i].settings);
        ReadOwnKeys(settingsPath, Programs[i].settings);
        for (int earlier = 0; earlier < i; ++earlier)
            DropSharedOutput(Programs[i].settings, Programs[earlier].settings);
    }
    ResolveAfters();
}

// An After counts only when it names another guarded section and the
// Afters it leads along never come back to its own (a circle). One dropped
// before is said once and not looked at again.
void ResolveAfters() {
    bool drop[kMostPrograms] = {};
    for (int i = 0; i < kMostPrograms; ++i) {
        const ProgramSettings& settings = Programs[i].settings;
        if (settings.afterWritten.Empty()) continue;
        if (settings.afterResolved && settings.after == kNoAfter) continue;
        const int other = AfterIndex(settings);
        int at = other;
        for (int step = 0; step < kMostPrograms && at >= 0 && at != i; ++step)
            at = AfterIndex(Programs[at].settings);
        drop[i] = other < 0 || at == i || !IsGuarded(Programs[other]);
    }
    for (int i = 0; i < kMostPrograms; ++i) {
        if (drop[i]) DropAfter(Programs[i].settings);
        Programs[i].settings.afterResolved = true;
    }
}

void BeginTimesOfDay() {
    int64_t now = 0;
    bool read = false;
    for (GuardedProgram& program : Programs) {
        const RestartTimes& times = program.settings.restartTimes;
        if (!IsGuarded(program) || times.count == 0) continue;
        if (!read && !LocalMinuteNow(&now)) return;
        read = true;
        program.copy.restartDoneMinute = BeginRestartTimes(times, now);
    }
}

void CheckProgram(GuardedProgram& program, int32_t runningId, int64_t nowMs,
                  int32_t afterRunningId) {
    CheckCopy(program, runningId, nowMs, afterRunningId);
    ForgetEndedCopy(program);
    ForgetOverCopy(&program.copy.closing);
}

bool TakeFreshSettings(GuardedProgram& program, ProgramSettings& fresh, int64_t clockMs,
                       Text* details) {
    const ProgramSettings& old = program.settings;
    if (AppendSettingsChanges(details, old, fresh) == 0) return false;
    const bool newProgram =
        IsGuarded(old) != IsGuarded(fresh) || old.name != fresh.name || old.path != fresh.path;
    const bool newTimes = memcmp(&old.restartTimes, &fresh.restartTimes, sizeof old.restartTimes);
    program.settings = std::move(fresh);
    ProgramCopy& copy = program.copy;
    // A program switched on or made new is first checked as at the period's
    // start: after its StartDelay, else one interval on.
    const int32_t delay = program.settings.startDelaySeconds;
    const int64_t firstCheckMs = clockMs + kMsPerSecond * (newProgram && delay != kNoStartDelay
                                                               ? delay
                                                               : program.settings.intervalSeconds);
    if (newProgram) {
        // A record of its own, as if never used.
        copy.~ProgramCopy();
        new (&copy) ProgramCopy();
        ChangeState(program, RestingState());
    }
    if (newProgram || copy.nextCheckMs > firstCheckMs) copy.nextCheckMs = firstCheckMs;
    int64_t minute = 0;
    if ((newProgram || newTimes) && program.settings.restartTimes.count > 0 &&
        LocalMinuteNow(&minute))
        copy.restartDoneMinute = BeginRestartTimes(program.settings.restartTimes, minute);
    return true;
}

// Every program has its place in the walk; one not walked searches for no
// name.
void FindCopies(GuardedProgram* const* programs, int count, int32_t (&ids)[kMostPrograms]) {
    bool walked[kMostPrograms] = {};
    // A start due after an end is made the moment the walk is over: the
    // quicker walk serves it.
    Walk walk = Walk::Snapshot;
    for (int i = 0; i < count; ++i) {
        if (programs[i]->copy.startAtMs != kNoStartDue) walk = Walk::ProcessList;
        walked[programs[i] - Programs] = true;
        const int after = AfterIndex(programs[i]->settings);
        if (after >= 0) walked[after] = true;
    }
    NameSearch searches[kMostPrograms];
    // Each other section's own copy and the one it started last, and its own
    // ended copies (the one held, the one a rule ended).
    DWORD passedOver[kMostPrograms][2 * kMostPrograms + 2];
    for (int i = 0; i < kMostPrograms; ++i) {
        if (!walked[i]) continue;
        const GuardedProgram& program = Programs[i];
        NameSearch& search = searches[i];
        search.name = &program.settings.name;
        search.preferred = program.copy.own.id;
        search.passedOver = passedOver[i];
        // Its own copy that has ended, however long the system still lists it.
        if (const DWORD ended = EndedCopyId(program))
            passedOver[i][search.passedOverCount++] = ended;
        if (const DWORD over = OverCopyId(program.copy.closing))
            passedOver[i][search.passedOverCount++] = over;
        for (const GuardedProgram& other : Programs) {
            if (&other == &program || !IsGuarded(other)) continue;
            if (other.copy.own.id != 0) passedOver[i][search.passedOverCount++] = other.copy.own.id;
            if (other.copy.lastStarted.id != 0)
                passedOver[i][search.passedOverCount++] = other.copy.lastStarted.id;
        }
    }
    FindProcessesBySearch(searches, kMostPrograms, ids, walk);
}

void LogProgramNotes(const wchar_t* settingsPath) {
    for (const GuardedProgram& program : Programs)
        LogSettingsNotes(program.settings);
    LogUnreadSections(settingsPath);
}

void EndFailureRuns() {
    for (GuardedProgram& program : Programs)
        EndFailureRun(program);
}

void ReleaseProgramTexts() {
    for (GuardedProgram& program : Programs)
        ReleaseSettingsTexts(program.settings);
}

// Each record made anew in its place: what it held is let go, and no whole
// record is built beside it to be moved in.
void ClearPrograms() {
    for (int i = 0; i < kMostPrograms; ++i) {
        Programs[i].~GuardedProgram();
        new (&Programs[i]) GuardedProgram();
        Programs[i].settings.section = ProgramSection(i);
    }
}
