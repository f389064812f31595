#include "guard/guarded_program.h"

#include <stdlib.h>
#include <string.h>

#include "guard/fresh_start.h"
#include "guard/number.h"
#include "guard/run_log.h"
#include "guard/session_end.h"
#include "guard/settings.h"
#include "platform/system.h"

GuardedProgram Programs[kMostPrograms];

namespace {

constexpr const char* kSectionNames[kMostPrograms] = {
    "ProcessSafe",  "ProcessSafe2", "ProcessSafe3", "ProcessSafe4",
    "ProcessSafe5", "ProcessSafe6", "ProcessSafe7", "ProcessSafe8",
};
constexpr char kModeKey[] = "Mode";
constexpr char kProcessNameKey[] = "ProcessName";
constexpr char kProcessPathKey[] = "ProcessPath";
constexpr char kIntervalKey[] = "Interval";
constexpr char kHangRestartKey[] = "HangRestart";
constexpr char kExitRestartKey[] = "ExitRestart";
constexpr char kMemoryRestartKey[] = "MemoryRestart";
constexpr char kRestartAtKey[] = "RestartAt";
constexpr char kCloseWaitKey[] = "CloseWait";

constexpr int32_t kSwitchedOn = 1;
constexpr int32_t kStartShown = 0;
// The profile reader gives at most this many units of section names.
constexpr DWORD kSectionNamesUnits = 65536;
constexpr size_t kSectionNameUnits = 64;
constexpr char kSectionStem[] = "PROCESSSAFE";

void ReadModeAndProgram(const wchar_t* path, GuardedProgram& program) {
    program.mode = ReadIniNumber(path, program.section, kModeKey);
    if (!IsGuarded(program)) return;
    program.name = ReadIniValue(path, Text(program.section), Text(kProcessNameKey));
    program.path = ReadIniValue(path, Text(program.section), Text(kProcessPathKey));
}

// A switch of our own: on only when its value reads as 1.
int32_t SwitchFromNumber(int32_t number) {
    return number == kSwitchedOn ? kSwitchedOn : 0;
}

// A key of our own read by its rule from the number the value gives.
int32_t ReadOwnKey(const wchar_t* path, GuardedProgram& program, const char* key,
                   int32_t (*rule)(int32_t)) {
    const Text value = ReadIniValue(path, Text(program.section), Text(key));
    const int32_t used = rule(NumberFromText(value));
    NoteValueUsed(program, key, value, used);
    return used;
}

void ReadOwnKeys(const wchar_t* path, GuardedProgram& program) {
    if (!IsGuarded(program)) return;
    program.intervalSeconds = ReadOwnKey(path, program, kIntervalKey, IntervalFromNumber);
    program.hangRestartSeconds = ReadOwnKey(path, program, kHangRestartKey, HangRestartFromNumber);
    program.memoryRestartMiB =
        ReadOwnKey(path, program, kMemoryRestartKey, MemoryRestartFromNumber);
    program.restartTimes =
        RestartTimesFromText(ReadIniValue(path, Text(program.section), Text(kRestartAtKey)));
    program.closeWaitSeconds = ReadOwnKey(path, program, kCloseWaitKey, CloseWaitFromNumber);
    program.exitRestart = ReadOwnKey(path, program, kExitRestartKey, SwitchFromNumber);
}

void EndFailureRun(GuardedProgram& program) {
    FailureRun& run = program.failures;
    if (run.checks == 0) return;
    LogEvent(Event::FailedCycles, "%s code=%u cycles=%d", program.section, run.code, run.checks);
    run = FailureRun();
}

// A start that fails the same way every check is logged once, and once more
// when it stops failing that way, with the number of checks it lasted.
void LogStartFailure(GuardedProgram& program, DWORD code) {
    FailureRun& run = program.failures;
    if (run.checks > 0 && code == run.code) {
        ++run.checks;
        return;
    }
    EndFailureRun(program);
    wchar_t message[kSystemMessageUnits];
    SystemMessage(code, message, kSystemMessageUnits);
    const Text commandLine = CommandLineFor(program.path);
    LogEvent(Event::StartFailed, "%s code=%u message=\"%w\" command line <%t>", program.section,
             code, message, &commandLine);
    run.code = code;
    run.checks = 1;
}

// The copy just started is the section's own, not yet seen answering.
void OwnStarted(GuardedProgram& program, int32_t started) {
    program.own = program.lastStarted;
    if (program.own.id == 0) program.own.id = static_cast<DWORD>(started);
    program.ownAnswered = false;
    ForgetHang(program);
}

// Starts the program and remembers which process that was (none when the
// start failed); the log tells the start or why it failed.
void StartProgram(GuardedProgram& program) {
    DWORD error = 0;
    UniqueHandle* watch = HoldsCopies(program) ? &program.watched.process : nullptr;
    const int32_t started =
        StartProcess(program.path, kStartShown, &program.lastStarted, &error, watch);
    if (started != 0) OwnStarted(program, started);
    if (watch && started != 0)
        program.watched.id = program.watched.process.Valid() ? static_cast<DWORD>(started) : 0;
    if (!RunLogOn()) return;
    if (started == 0) {
        LogStartFailure(program, error);
        return;
    }
    EndFailureRun(program);
    const Text commandLine = CommandLineFor(program.path);
    LogEvent(Event::Started, "%s pid=%d command line <%t>", program.section, started, &commandLine);
}

// The copy the walk found is the section's own from now on; a new one, or a
// later process given a gone copy's id, has not answered yet and is not hung.
void TakeAsOwn(GuardedProgram& program, DWORD processId) {
    StartedProcess seen;
    StampOf(processId, &seen);
    if (IsSameProcess(seen, program.own)) return;
    program.own = seen;
    program.ownAnswered = false;
    ForgetHang(program);
}

// The process started last still runs, yet the name finds nothing: once for
// that process, the log says the name may not match what the path starts.
void HintNameMismatch(GuardedProgram& program) {
    if (!RunLogOn()) return;
    if (IsSameProcess(program.hinted, program.lastStarted)) return;
    program.hinted = program.lastStarted;
    LogEvent(Event::Hint,
             "%s no process is named \"%t\", but pid=%u, started last, still runs: "
             "ProcessName may not match the program ProcessPath starts",
             program.section, &program.name, program.lastStarted.id);
}

} // namespace

bool IsGuarded(const GuardedProgram& program) {
    return program.mode == kSwitchedOn;
}

void ReadFirstProgram(const wchar_t* settingsPath) {
    for (int i = 0; i < kMostPrograms; ++i)
        Programs[i].section = kSectionNames[i];
    ReadModeAndProgram(settingsPath, Programs[0]);
}

void ReadMorePrograms(const wchar_t* settingsPath) {
    ReadOwnKeys(settingsPath, Programs[0]);
    for (int i = 1; i < kMostPrograms; ++i) {
        ReadModeAndProgram(settingsPath, Programs[i]);
        ReadOwnKeys(settingsPath, Programs[i]);
    }
}

int32_t IntervalFromNumber(int32_t number) {
    if (number < kShortestIntervalSeconds || number > kLongestIntervalSeconds)
        return kDefaultIntervalSeconds;
    return number;
}

int32_t CloseWaitFromNumber(int32_t number) {
    if (number < kShortestCloseWaitSeconds || number > kLongestCloseWaitSeconds)
        return kDefaultCloseWaitSeconds;
    return number;
}

int32_t MemoryRestartFromNumber(int32_t number) {
    if (number < kShortestMemoryRestartMiB || number > kLongestMemoryRestartMiB) return 0;
    return number;
}

void BeginTimesOfDay() {
    int64_t now = 0;
    bool read = false;
    for (GuardedProgram& program : Programs) {
        if (!IsGuarded(program) || program.restartTimes.count == 0) continue;
        if (!read && !LocalMinuteNow(&now)) return;
        read = true;
        BeginRestartTimes(program.restartTimes, now);
    }
}

int32_t HangRestartFromNumber(int32_t number) {
    if (number <= 0) return 0;
    if (number < kShortestHangRestartSeconds) return kShortestHangRestartSeconds;
    if (number > kLongestHangRestartSeconds) return kLongestHangRestartSeconds;
    return number;
}

// With no name the guard cannot tell whether its program runs, so it starts
// nothing rather than another copy every check. A name that never matches
// what the path starts (a launcher, a name written wrong) finds nothing
// either; the copy started last then still runs and no other is started
// beside it.
bool CheckProgram(GuardedProgram& program, int32_t runningId, int64_t nowMs) {
    program.checkedAtMs = nowMs;
    if (!IsGuarded(program) || program.name.Empty()) return false;
    if (WatchedCopyEnded(program)) NoteCopyEnd(program, nowMs, true);
    // A time of day that comes while no copy runs is spent on the start.
    const int timeOfDay = TimeOfDayCome(program);
    bool waited = false;
    if (runningId != 0) {
        TakeAsOwn(program, static_cast<DWORD>(runningId));
        if (!EndedForARule(program, static_cast<DWORD>(runningId), nowMs, timeOfDay, &waited)) {
            WatchFoundCopy(program, static_cast<DWORD>(runningId));
            return waited;
        }
        if (WatchedCopyEnded(program)) NoteCopyEnd(program, nowMs, false);
    } else {
        ForgetHang(program);
    }
    if (StillRuns(program.lastStarted)) {
        HintNameMismatch(program);
        return waited;
    }
    // A held copy that ended since the first look is logged before the start.
    if (WatchedCopyEnded(program)) NoteCopyEnd(program, nowMs, true);
    if (program.startAtMs > nowMs) return waited;
    // Asked to close, the copy may have taken long enough for a session
    // end to come: then nothing is started.
    if (!waited || !SessionEndHoldsGuard()) StartProgram(program);
    return waited;
}

void NoteValueUsed(GuardedProgram& program, const char* key, const Text& value, int32_t used) {
    if (value.Empty() || NumberFromText(value) == used) return;
    if (program.ignoredCount >= kMostIgnoredValues) return;
    IgnoredValue& ignored = program.ignored[program.ignoredCount++];
    ignored.key = key;
    ignored.written = value;
    ignored.used = used;
}

void FindCopies(GuardedProgram* const* programs, int count, int32_t* ids) {
    if (count > kMostPrograms) count = kMostPrograms;
    NameSearch searches[kMostPrograms];
    // Each other section's own copy and the one it started last.
    DWORD passedOver[kMostPrograms][2 * kMostPrograms];
    for (int i = 0; i < count; ++i) {
        NameSearch& search = searches[i];
        search.name = &programs[i]->name;
        search.preferred = programs[i]->own.id;
        search.passedOver = passedOver[i];
        for (const GuardedProgram& other : Programs) {
            if (&other == programs[i] || !IsGuarded(other)) continue;
            if (other.own.id != 0) passedOver[i][search.passedOverCount++] = other.own.id;
            if (other.lastStarted.id != 0)
                passedOver[i][search.passedOverCount++] = other.lastStarted.id;
        }
    }
    FindProcessesBySearch(searches, count, ids);
}

namespace {

// Letter case aside, as the profile reader compares section names.
bool SameSectionName(const wchar_t* name, size_t units, const char* ascii, bool stemOnly) {
    size_t at = 0;
    for (; ascii[at] != '\0'; ++at) {
        if (at == units) return false;
        wchar_t upper = ascii[at] >= 'a' && ascii[at] <= 'z' ? ascii[at] - 'a' + 'A' : ascii[at];
        if (name[at] != upper) return false;
    }
    return stemOnly || at == units;
}

// A section named like a guarded program's that is none of the eight read
// ([ProcessSafe9], [ProcessSafe1]): its keys are never looked at.
bool IsUnreadProgramSection(const wchar_t* name, size_t units) {
    wchar_t upper[kSectionNameUnits];
    if (units >= kSectionNameUnits) return false;
    memcpy(upper, name, units * sizeof(wchar_t));
    CharUpperBuffW(upper, static_cast<DWORD>(units));
    if (!SameSectionName(upper, units, kSectionStem, true)) return false;
    for (const char* section : kSectionNames)
        if (SameSectionName(upper, units, section, false)) return false;
    return true;
}

void LogUnreadSections(const wchar_t* settingsPath) {
    wchar_t* names = static_cast<wchar_t*>(malloc(kSectionNamesUnits * sizeof(wchar_t)));
    if (!names) return;
    const DWORD units = Sys.GetPrivateProfileSectionNamesW(names, kSectionNamesUnits, settingsPath);
    for (DWORD at = 0; at < units && names[at] != L'\0';) {
        const size_t size = wcslen(names + at);
        if (IsUnreadProgramSection(names + at, size))
            LogEvent(Event::Ignored, "%w: only ProcessSafe to ProcessSafe8 are read", names + at);
        at += static_cast<DWORD>(size) + 1;
    }
    free(names);
}

} // namespace

void LogProgramNotes(const wchar_t* settingsPath) {
    for (const GuardedProgram& program : Programs) {
        if (!IsGuarded(program)) continue;
        if (program.name.Empty())
            LogEvent(Event::NoName, "%s: ProcessName is empty, nothing is started",
                     program.section);
        for (int i = 0; i < program.ignoredCount; ++i) {
            const IgnoredValue& ignored = program.ignored[i];
            LogEvent(Event::Ignored, "%s %s=\"%t\": %d used", program.section, ignored.key,
                     &ignored.written, ignored.used);
        }
    }
    LogUnreadSections(settingsPath);
}

// A section not guarded reads none of these keys and shows none of them.
void DescribeOwnValues(const GuardedProgram& program, char (&buffer)[kOwnValuesBytes]) {
    buffer[0] = '\0';
    if (!IsGuarded(program)) return;
    int used = wsprintfA(buffer, " Interval=%d", program.intervalSeconds);
    if (program.hangRestartSeconds != 0)
        used += wsprintfA(buffer + used, " HangRestart=%d", program.hangRestartSeconds);
    if (program.memoryRestartMiB != 0)
        used += wsprintfA(buffer + used, " MemoryRestart=%d", program.memoryRestartMiB);
    char times[kRestartTimesTextBytes];
    DescribeRestartTimes(program.restartTimes, times);
    used += wsprintfA(buffer + used, "%s", times);
    if (program.closeWaitSeconds != kDefaultCloseWaitSeconds)
        used += wsprintfA(buffer + used, " CloseWait=%d", program.closeWaitSeconds);
    if (program.exitRestart == kSwitchedOn) wsprintfA(buffer + used, " ExitRestart=1");
}

void EndFailureRuns() {
    for (GuardedProgram& program : Programs)
        EndFailureRun(program);
}

void ReleaseProgramTexts() {
    for (GuardedProgram& program : Programs) {
        program.name.Clear();
        program.path.Clear();
        for (IgnoredValue& ignored : program.ignored)
            ignored.written.Clear();
    }
}

void ClearPrograms() {
    for (int i = 0; i < kMostPrograms; ++i) {
        Programs[i] = GuardedProgram();
        Programs[i].section = kSectionNames[i];
    }
}
