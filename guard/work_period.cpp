#include "guard/work_period.h"

#include "guard/error_dialog_closer.h"
#include "guard/event_reports.h"
#include "guard/folder_lock.h"
#include "guard/fresh_start.h"
#include "guard/guarded_program.h"
#include "guard/local_time.h"
#include "guard/own_files.h"
#include "guard/process_actions.h"
#include "guard/program_lock.h"
#include "guard/run_log.h"
#include "guard/session_end.h"
#include "guard/settings_reload.h"
#include "guard/status_file.h"
#include "guard/watched_copy.h"
#include "guard/settings.h"
#include "platform/pause.h"
#include "platform/system.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

#include <stdlib.h>

GuardSettingsRecord GuardSettings;
std::atomic<int32_t> WorkEndFlag{0};

namespace {

// The End line is written once a run, whatever ends it.
bool EndLogged = false;

// The elapsed time adds up the unsigned differences of successive readings
// in 64 bits, so a wrap of the 32-bit tick count changes nothing.
struct PeriodClock {
    int64_t limitMs = 0;
    int64_t elapsedMs = 0;
    DWORD lastTick = 0;
};
PeriodClock Period;

// Code page 936: "没有发现RavlokDat.ini" and "错误提示".
constexpr char kMissingSettingsText[] = "\xC3\xBB\xD3\xD0\xB7\xA2\xCF\xD6RavlokDat.ini";
constexpr char kMissingSettingsCaption[] = "\xB4\xED\xCE\xF3\xCC\xE1\xCA\xBE";
constexpr UINT kMissingSettingsStyle = MB_OK | MB_ICONHAND | MB_SYSTEMMODAL;

constexpr char kSystemSection[] = "SYSTEM";
constexpr char kWorkTimeKey[] = "WorkTime";
constexpr char kErrorVisibleSection[] = "ErrorVisible";
constexpr char kModeKey[] = "Mode";
constexpr char kLogKey[] = "Log";
constexpr char kEventLogKey[] = "EventLog";
constexpr char kStatusKey[] = "Status";
constexpr char kReloadKey[] = "Reload";
constexpr char kRepeatKey[] = "Repeat";
constexpr char kTitleKey[] = "Title";
constexpr char kVersion[] = RAVLOK_VERSION_TEXT;

// The keys read again when the settings file changes; the closer's Repeat
// only for a run with a closer.
struct ReloadedKey {
    const char* section;
    const char* key;
    int32_t GuardSettingsRecord::*field;
};
constexpr ReloadedKey kReloadedKeys[] = {
    {kSystemSection, kWorkTimeKey, &GuardSettingsRecord::WorkTime},
    {kSystemSection, kLogKey, &GuardSettingsRecord::LogMode},
    {kSystemSection, kEventLogKey, &GuardSettingsRecord::EventLogMode},
    {kSystemSection, kStatusKey, &GuardSettingsRecord::StatusMode},
    {kSystemSection, kReloadKey, &GuardSettingsRecord::ReloadMode},
    {kErrorVisibleSection, kRepeatKey, &GuardSettingsRecord::ErrorVisibleRepeat},
};
constexpr size_t kCloserKeys = 1;
constexpr char kNumberChange[] = "; %s %s %d -> %d";
constexpr char kTitleChange[] = "; %s %s \"%t\" -> \"%t\"";

constexpr int32_t kSwitchedOn = 1;
constexpr int64_t kFileTimeUnitsPerMs = 10000;
constexpr SIZE_T kCloserStackBytes = 0x100000;
constexpr UINT_PTR kCloserParameter = 1;

// Whether the run writes a file of its own (the log, the status file), or
// may once the settings file is read again, and so needs the folder for them.
bool WritesOwnFiles() {
    return GuardSettings.LogMode == kSwitchedOn || GuardSettings.StatusMode == kSwitchedOn ||
           GuardSettings.ReloadMode == kSwitchedOn;
}

void ReadSettings(const wchar_t* path) {
    GuardSettings.WorkTime = ReadIniNumber(path, kSystemSection, kWorkTimeKey);
    GuardSettings.ErrorVisibleMode = ReadIniNumber(path, kErrorVisibleSection, kModeKey);
    ReadFirstProgram(path);
    // The keys of our own come after the first five, so their reads change
    // nothing before them.
    GuardSettings.LogMode = ReadIniNumber(path, kSystemSection, kLogKey);
    GuardSettings.EventLogMode = ReadIniNumber(path, kSystemSection, kEventLogKey);
    GuardSettings.StatusMode = ReadIniNumber(path, kSystemSection, kStatusKey);
    GuardSettings.ReloadMode = ReadIniNumber(path, kSystemSection, kReloadKey);
    if (WritesOwnFiles()) ReadOwnFilesFolder(path);
    if (GuardSettings.ErrorVisibleMode == kSwitchedOn) {
        GuardSettings.ErrorVisibleRepeat = ReadIniNumber(path, kErrorVisibleSection, kRepeatKey);
        GuardSettings.ErrorVisibleTitle = ReadIniText(path, kErrorVisibleSection, kTitleKey);
    }
    ReadMorePrograms(path);
}

constexpr char kBeginFormat[] =
    "Ravlok %s; WorkTime=%d until %s; ErrorVisible Mode=%d Repeat=%d Title=\"%t\"; "
    "ProcessSafe Mode=%d ProcessName=\"%t\" ProcessPath=\"%t\"";
// After [ProcessSafe]'s own values.
constexpr char kLogModeFormat[] = "; Log=%d";
// Only when the key is there, right after Log.
constexpr char kLogFolderFormat[] = " LogFolder=\"%t\"";
constexpr char kBeginPlaceFormat[] = "; ";

// The period's limit: 0 or less ends it at the first test.
int64_t PeriodLimitMs() {
    return kMsPerMinute * GuardSettings.WorkTime;
}

// When the period ends, in local time by the time zone's rules for that
// date: now and its limit (a limit of 0 or less ends it now). The largest
// WorkTime ends about 4,083 years on, a date the system's calendar holds.
void PeriodEnd(char (&until)[kDateAndTimeBytes]) {
    const int64_t limitMs = PeriodLimitMs();
    SYSTEMTIME local = {};
    if (LocalTimeOf(UtcNowUnits() + kFileTimeUnitsPerMs * (limitMs > 0 ? limitMs : 0), &local))
        FormatDateAndTime(local, until);
}

// [ProcessSafe] keeps its place in the line; every other guarded program
// follows at its end.
void LogBegin() {
    const ProgramSettings& first = Programs[0].settings;
    char until[kDateAndTimeBytes] = "unknown";
    PeriodEnd(until);
    Text details;
    AppendLogDetails(&details, kBeginFormat, kVersion, GuardSettings.WorkTime, until,
                     GuardSettings.ErrorVisibleMode, GuardSettings.ErrorVisibleRepeat,
                     &GuardSettings.ErrorVisibleTitle, first.mode, &first.name, &first.path);
    AppendOwnValues(first, &details);
    AppendLogDetails(&details, kLogModeFormat, GuardSettings.LogMode);
    if (!OwnFilesFolderSetting().Empty())
        AppendLogDetails(&details, kLogFolderFormat, &OwnFilesFolderSetting());
    AppendLogDetails(&details, kBeginPlaceFormat);
    AppendStartPart(&details, first);
    for (int i = 1; i < kMostPrograms; ++i)
        if (IsGuarded(Programs[i].settings)) AppendProgramPart(&details, Programs[i].settings);
    LogEventDetails(Event::Begin, details);
}

// A file of Ravlok's own begins in the folder for them.
void StartInOwnFolder(void (*start)(const wchar_t* folder, size_t units)) {
    size_t units = 0;
    const wchar_t* folder = OwnFilesFolder(&units);
    start(folder, units);
}

// Without its source the run goes on as it would without the key.
void LogReportFailure(DWORD failure) {
    if (failure == 0) return;
    wchar_t message[kSystemMessageUnits];
    SystemMessage(failure, message, kSystemMessageUnits);
    LogEvent(Event::EventLogFailed, "code=%u message=\"%w\"", failure, message);
}

void LogLockFailure() {
    const DWORD failure = FolderLockFailure();
    if (failure != 0) LogEvent(Event::LockFailed, "code=%u", failure);
}

// start false: only when none runs and Repeat asks for one (the settings
// file read again).
void StartCloser(bool start = true) {
    if (!ChangeCloserSettings(GuardSettings.ErrorVisibleRepeat, GuardSettings.ErrorVisibleTitle,
                              start))
        return;
    // Detached at once: the process end takes the thread with it.
    UniqueHandle closer(Sys.CreateThread(nullptr, kCloserStackBytes, ErrorDialogCloser,
                                         reinterpret_cast<LPVOID>(kCloserParameter), 0, nullptr));
}

// A start after the end of a copy (ExitRestart) is a due time beside the
// program's checks, and moves none of them.
bool StartIsDue(const GuardedProgram& program, int64_t clockMs) {
    return program.copy.startAtMs != kNoStartDue && program.copy.startAtMs <= clockMs;
}

// The schedule. It runs on the loop's own clock, the sum of its pauses, as
// the 10-second cycle counts only its pause: a check that takes long delays
// the next round but never splits programs of one interval into rounds of
// their own, and each next check is counted from when the last was due. A
// close in progress is a due time of its own (its deadline): meanwhile its
// program is not checked, and the outcome of the close counts as its check.
// A start due is made all the same, even in the round that checked the
// program: a copy may end in a pause that lasted no time after that round.
bool IsDue(const GuardedProgram& program, int64_t clockMs) {
    const ProgramCopy& copy = program.copy;
    if (!IsGuarded(program) || CloseInProgress(copy.closing)) return false;
    return (copy.nextCheckMs <= clockMs && !CheckedInRound(copy, clockMs)) ||
           StartIsDue(program, clockMs);
}

int64_t IntervalMs(const GuardedProgram& program) {
    return kMsPerSecond * program.settings.intervalSeconds;
}

// The first check of each program one interval after the loop begins, or
// its StartDelay after it.
void ScheduleFirstChecks() {
    for (GuardedProgram& program : Programs) {
        const int32_t delay = program.settings.startDelaySeconds;
        program.copy.nextCheckMs =
            delay == kNoStartDelay ? IntervalMs(program) : kMsPerSecond * delay;
    }
}

// Until the next check that is due, and never longer than a cycle, so that
// the end of the period is seen as without any program.
DWORD PauseBeforeNextCheck(int64_t clockMs) {
    int64_t pause = ReloadPauseMs(clockMs, kCyclePauseMs);
    for (const GuardedProgram& program : Programs) {
        if (!IsGuarded(program)) continue;
        const ProgramCopy& copy = program.copy;
        if (CloseInProgress(copy.closing)) {
            if (copy.closing.deadlineMs - clockMs < pause)
                pause = copy.closing.deadlineMs - clockMs;
            continue;
        }
        if (copy.nextCheckMs - clockMs < pause) pause = copy.nextCheckMs - clockMs;
        if (copy.startAtMs != kNoStartDue && copy.startAtMs - clockMs < pause)
            pause = copy.startAtMs - clockMs;
    }
    return pause > 0 ? static_cast<DWORD>(pause) : 0;
}

// The copies for the pause to wait on, one per program at most: the one
// whose close is in progress, or the held one of a program with
// ExitRestart; owners[i] is the program of watched[i].
int CopiesToWaitOn(HANDLE (&watched)[kMostWaited], GuardedProgram* (&owners)[kMostWatched]) {
    int count = 0;
    for (GuardedProgram& program : Programs) {
        if (!IsGuarded(program) || count == kMostWatched) continue;
        if (CloseInProgress(program.copy.closing))
            watched[count] = program.copy.closing.process.Get();
        else if (WaitsOnCopy(program))
            watched[count] = program.copy.watched.process.Get();
        else
            continue;
        owners[count++] = &program;
    }
    return count;
}

// Pauses until the next due time or until a copy waited on ends, and notes
// every held copy that ended meanwhile, so that one round serves them all
// (a copy whose close is in progress comes out in SettleCloses). The clock
// moves by the time the pause lasted, which it returns.
DWORD PauseWatchingCopies(int64_t* clockMs) {
    const DWORD pause = PauseBeforeNextCheck(*clockMs);
    HANDLE watched[kMostWaited];
    GuardedProgram* owners[kMostWatched];
    const int count = CopiesToWaitOn(watched, owners);
    // A change of the settings file's folder ends the pause too; the look
    // after it tells whether the file changed.
    int waited = count;
    if (const HANDLE notice = SettingsChangeNotice()) watched[waited++] = notice;
    const Woken woken = PauseWatching(watched, waited, pause);
    *clockMs += woken.pausedMs;
    for (int i = 0; i < count; ++i)
        if ((woken.endedMask & (1u << i)) && !CloseInProgress(owners[i]->copy.closing))
            NoteCopyEnd(*owners[i], *clockMs, true);
    return woken.pausedMs;
}

// Before the round's checks, a session end pending or not: every close whose
// copy has ended or whose deadline has come by now comes out. A copy gone
// is started again at this round's check, unless a session end holds the
// guard; an outcome that leaves the copy counts as the program's check.
void SettleCloses(int64_t clockMs) {
    for (GuardedProgram& program : Programs)
        SettleClose(program, clockMs, false);
}

// The period is over: the copies of the programs with CloseAtEnd are asked
// to close, all at once. Then every close still in progress comes out: one
// asked for a rule left running as it is, unless its program has CloseAtEnd
// (ended after its wait), one ended waited for until it is gone (at most
// kEndWaitMs), all in one pause; nothing is started after them.
void FinishCloses(int64_t clockMs) {
    for (GuardedProgram& program : Programs)
        if (IsGuarded(program)) BeginCloseAtEnd(program, clockMs);
    for (;;) {
        HANDLE going[kMostWatched];
        int count = 0;
        int64_t pause = kEndWaitMs;
        for (GuardedProgram& program : Programs) {
            SettleClose(program, clockMs, true);
            const CopyClose& close = program.copy.closing;
            if (!CloseInProgress(close)) continue;
            going[count++] = close.process.Get();
            if (close.deadlineMs - clockMs < pause) pause = close.deadlineMs - clockMs;
        }
        if (count == 0) return;
        clockMs += PauseWatching(going, count, pause > 0 ? static_cast<DWORD>(pause) : 0).pausedMs;
    }
}

// One round: one walk of the process list for every program that is due,
// however many they are, and for those their After names.
void CheckDuePrograms(int64_t clockMs) {
    GuardedProgram* due[kMostPrograms];
    int count = 0;
    for (GuardedProgram& program : Programs)
        if (IsDue(program, clockMs)) due[count++] = &program;
    // Another Ravlok guarding one of these programs takes the same lock for
    // its check: the walk that tells whether to start comes after it.
    count = TakeProgramLocks(due, count);
    int32_t running[kMostPrograms];
    FindCopies(due, count, running);
    for (int i = 0; i < count; ++i) {
        GuardedProgram& program = *due[i];
        const int after = AfterIndex(program.settings);
        CheckProgram(program, running[&program - Programs], clockMs,
                     after < 0 ? 0 : running[after]);
    }
    LetProgramLocksGo();
}

// After a pause that began at elapsedMs of the period and lasted pauseMs,
// and took the schedule to clockMs: whether the period is over before any
// check. A round the schedule puts past the end is over, and so is one the
// pause reached only after the end (a slow machine); the round the schedule
// puts at the very end is the period's last cycle and is checked.
bool OverAfterPause(int64_t clockMs, int64_t elapsedMs, DWORD pauseMs, int64_t limitMs) {
    if (clockMs != limitMs && elapsedMs + pauseMs > limitMs) return true;
    return clockMs > limitMs;
}

// Checked or not (a session end pending, a close in progress), every
// program due now has its next check one interval on, and a start that was
// due is done with: one held back by a session end comes at the first check
// after it.
void MoveOnDuePrograms(int64_t clockMs) {
    for (GuardedProgram& program : Programs) {
        ProgramCopy& copy = program.copy;
        if (!IsGuarded(program) || (copy.nextCheckMs > clockMs && !StartIsDue(program, clockMs)))
            continue;
        if (!CheckedInRound(copy, clockMs)) ForgetHang(program);
        while (copy.nextCheckMs <= clockMs)
            copy.nextCheckMs += IntervalMs(program);
        if (StartIsDue(program, clockMs)) copy.startAtMs = kNoStartDue;
    }
}

} // namespace

int32_t RunWorkPeriod(HWND*, int32_t) {
    const WideText modulePath = ModulePath();
    const int folderUnits = FolderUnits(modulePath);
    // Another Ravlok already guards from this folder: nothing more to do.
    if (!TakeFolderLock(modulePath, folderUnits)) {
        EndProgram(0);
        return 0;
    }

    const WideText settingsPath = SettingsPath(modulePath, folderUnits);
    if (FileExists(settingsPath.Get()) == 0) {
        WideText text{Text(kMissingSettingsText)};
        WideText caption{Text(kMissingSettingsCaption)};
        Sys.MessageBoxW(nullptr, text.Get(), caption.Get(), kMissingSettingsStyle);
        EndProgram(0);
        return 0;
    }

    const WideText profilePath = ProfilePath(settingsPath);
    ReadSettings(profilePath.Get());
    if (WritesOwnFiles()) ReadyOwnFilesFolder(modulePath, folderUnits);
    if (GuardSettings.LogMode == kSwitchedOn) StartInOwnFolder(StartRunLog);
    const DWORD reportFailure = GuardSettings.EventLogMode == kSwitchedOn ? StartEventReports() : 0;
    if (RunLogOn()) {
        LogBegin();
        LogLockFailure();
        LogProgramNotes(profilePath.Get());
    }
    LogReportFailure(reportFailure);
    // Only the reports can tell of it: the file log has no folder.
    LogOwnFilesFolderFailure();
    if (GuardSettings.ErrorVisibleMode == kSwitchedOn) StartCloser();

    Period.limitMs = PeriodLimitMs();
    Period.elapsedMs = 0;
    Period.lastTick = Sys.GetTickCount();
    int64_t clock = 0;
    if (GuardSettings.StatusMode == kSwitchedOn) StartInOwnFolder(StartStatusFile);
    ScheduleFirstChecks();
    BeginTimesOfDay();
    if (GuardSettings.ReloadMode == kSwitchedOn) BeginReloads(profilePath.Get());
    for (;;) {
        if (WorkPeriodMsLeft() <= 0) break;
        const int64_t elapsedBefore = Period.elapsedMs;
        const DWORD paused = PauseWatchingCopies(&clock);
        LookForSettingsChange(clock);
        if (OverAfterPause(clock, elapsedBefore, paused, Period.limitMs)) break;
        SettleCloses(clock);
        if (!SessionEndHoldsGuard()) CheckDuePrograms(clock);
        MoveOnDuePrograms(clock);
    }

    StopReloads();
    FinishCloses(clock);
    LetWatchedCopiesGo();
    WorkEndFlag.store(1);
    LogPeriodEnd("work period over");
    PauseAnsweringSentMessages(kEndPauseMs);
    EndProgram(0);
    return 0;
}

void EndWithSession() {
    // The system gives a session end only seconds: no 2-second pause. One
    // that comes in the final pause ends the run at once; its End is written.
    WorkEndFlag.store(1);
    if (!EndLogged) {
        LogEvent(Event::SessionEnded, "");
        LogPeriodEnd("the session ended");
    }
    EndProgram(0);
}

void LogPeriodEnd(const char* reason) {
    if (EndLogged) return;
    EndLogged = true;
    EndFailureRuns();
    LogEvent(Event::End, "%s, exit code 0", reason);
}

void EndProgram(UINT exitCode) {
    EndStatusFile(exitCode);
    LetWatchedCopiesGo();
    ReleaseProgramTexts();
    GuardSettings.ErrorVisibleTitle.Clear();
    ClearOwnFilesFolder();
    CloseProgramLocks();
    ReleaseFolderLock();
    Sys.CoUninitialize();
    Sys.ExitProcess(exitCode);
}

GuardSettingsRecord ReadReloadedKeys(const wchar_t* path) {
    GuardSettingsRecord fresh = {};
    fresh.ErrorVisibleMode = GuardSettings.ErrorVisibleMode;
    const bool closer = fresh.ErrorVisibleMode == kSwitchedOn;
    size_t keys = sizeof kReloadedKeys / sizeof kReloadedKeys[0];
    if (!closer) keys -= kCloserKeys;
    for (size_t i = 0; i < keys; ++i) {
        const ReloadedKey& key = kReloadedKeys[i];
        fresh.*key.field = ReadIniNumber(path, key.section, key.key);
    }
    if (closer) fresh.ErrorVisibleTitle = ReadIniText(path, kErrorVisibleSection, kTitleKey);
    return fresh;
}

void SwitchLogsOn(const GuardSettingsRecord& fresh) {
    if (fresh.LogMode == kSwitchedOn && GuardSettings.LogMode != kSwitchedOn)
        StartInOwnFolder(StartRunLog);
    if (fresh.EventLogMode == kSwitchedOn && GuardSettings.EventLogMode != kSwitchedOn)
        LogReportFailure(StartEventReports());
}

void SwitchLogsOff() {
    if (GuardSettings.LogMode != kSwitchedOn) StopRunLog();
    if (GuardSettings.EventLogMode != kSwitchedOn) PauseEventReports();
}

void TakeReloadedKeys(GuardSettingsRecord& fresh, Text* details) {
    const bool statusWas = GuardSettings.StatusMode == kSwitchedOn;
    for (const ReloadedKey& key : kReloadedKeys) {
        int32_t& now = GuardSettings.*key.field;
        if (now == fresh.*key.field) continue;
        AppendLogDetails(details, kNumberChange, key.section, key.key, now, fresh.*key.field);
        now = fresh.*key.field;
    }
    if (GuardSettings.ErrorVisibleTitle != fresh.ErrorVisibleTitle) {
        AppendLogDetails(details, kTitleChange, kErrorVisibleSection, kTitleKey,
                         &GuardSettings.ErrorVisibleTitle, &fresh.ErrorVisibleTitle);
        GuardSettings.ErrorVisibleTitle = std::move(fresh.ErrorVisibleTitle);
    }
    Period.limitMs = PeriodLimitMs();
    const bool statusIs = GuardSettings.StatusMode == kSwitchedOn;
    if (statusIs && !statusWas) StartInOwnFolder(StartStatusFile);
    if (!statusIs) StopStatusFile();
    if (GuardSettings.ReloadMode != kSwitchedOn) StopReloads();
    if (GuardSettings.ErrorVisibleMode == kSwitchedOn) StartCloser(false);
}

int64_t WorkPeriodElapsedMs() {
    return Period.elapsedMs;
}

int64_t WorkPeriodMsLeft() {
    const DWORD now = Sys.GetTickCount();
    Period.elapsedMs += static_cast<DWORD>(now - Period.lastTick);
    Period.lastTick = now;
    return Period.limitMs - Period.elapsedMs;
}

void ClearGuardState() {
    Period = PeriodClock();
    GuardSettings.WorkTime = 0;
    GuardSettings.ErrorVisibleMode = 0;
    ClearPrograms();
    ReleaseFolderLock();
    GuardSettings.LogMode = 0;
    GuardSettings.EventLogMode = 0;
    GuardSettings.ErrorVisibleRepeat = 0;
    GuardSettings.ErrorVisibleTitle.Clear();
    GuardSettings.StatusMode = 0;
    GuardSettings.ReloadMode = 0;
    // The path looked at is the run's own, gone with it.
    StopReloads();
    StopStatusFile();
    ClearCloserSettings();
    StopRunLog();
    ClearOwnFilesFolder();
    StopEventReports();
    WorkEndFlag.store(0);
    SessionEndPending = 0;
    EndLogged = false;
}
