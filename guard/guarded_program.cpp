#include "guard/guarded_program.h"

#include "guard/program_windows.h"
#include "guard/run_log.h"
#include "guard/settings.h"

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

constexpr int32_t kSwitchedOn = 1;
constexpr int32_t kStartShown = 0;

void ReadModeAndProgram(const wchar_t* path, GuardedProgram& program) {
    program.mode = ReadIniNumber(path, program.section, kModeKey);
    if (!IsGuarded(program)) return;
    program.name = ReadIniValue(path, Text(program.section), Text(kProcessNameKey));
    program.path = ReadIniValue(path, Text(program.section), Text(kProcessPathKey));
}

void ReadOwnKeys(const wchar_t* path, GuardedProgram& program) {
    if (!IsGuarded(program)) return;
    program.intervalSeconds =
        IntervalFromNumber(ReadIniNumber(path, program.section, kIntervalKey));
    program.hangRestartSeconds =
        HangRestartFromNumber(ReadIniNumber(path, program.section, kHangRestartKey));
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

// Starts the program and remembers which process that was (none when the
// start failed); the log tells the start or why it failed.
void StartProgram(GuardedProgram& program) {
    DWORD error = 0;
    const int32_t started = StartProcess(program.path, kStartShown, &program.lastStarted, &error);
    if (!RunLogOn()) return;
    if (started == 0) {
        LogStartFailure(program, error);
        return;
    }
    EndFailureRun(program);
    const Text commandLine = CommandLineFor(program.path);
    LogEvent(Event::Started, "%s pid=%d command line <%t>", program.section, started, &commandLine);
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

// The copy found by the name is hung when every visible top-level window of
// it is; hung at every check for HangRestart seconds, it is ended, and true
// tells the caller to start the program again. Only that process is ever
// ended, and only under the name it was found by.
bool EndedAsHung(GuardedProgram& program, DWORD processId, int64_t nowMs) {
    if (program.hangRestartSeconds == 0 || processId == program.endRefusedId) return false;
    Text title;
    if (LookAtProgramWindows(processId, &title) != ProgramWindows::Hung) {
        ForgetHang(program);
        return false;
    }
    HangCount& hang = program.hang;
    if (hang.processId != processId) {
        hang.processId = processId;
        hang.sinceMs = nowMs;
    }
    const int64_t hungMs = nowMs - hang.sinceMs;
    if (hungMs < kMsPerSecond * program.hangRestartSeconds) return false;
    LogEvent(Event::Hung, "%s pid=%u seconds=%u title=\"%t\"", program.section, processId,
             static_cast<DWORD>(hungMs / kMsPerSecond), &title);
    ForgetHang(program);
    const DWORD refused = EndProcessNamed(processId, program.name, kEndWaitMs);
    if (refused == 0) return true;
    program.endRefusedId = processId;
    LogEvent(Event::EndFailed, "%s pid=%u code=%u", program.section, processId, refused);
    return false;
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
void CheckProgram(GuardedProgram& program, int32_t runningId, int64_t nowMs) {
    program.checkedAtMs = nowMs;
    if (!IsGuarded(program) || program.name.Empty()) return;
    if (runningId != 0) {
        if (!EndedAsHung(program, static_cast<DWORD>(runningId), nowMs)) return;
    } else {
        ForgetHang(program);
    }
    if (StillRuns(program.lastStarted)) {
        HintNameMismatch(program);
        return;
    }
    StartProgram(program);
}

void ForgetHang(GuardedProgram& program) {
    program.hang = HangCount();
}

void DescribeOwnValues(const GuardedProgram& program, char (&buffer)[kOwnValuesBytes]) {
    int used = 0;
    buffer[0] = '\0';
    if (program.intervalSeconds != kDefaultIntervalSeconds)
        used = wsprintfA(buffer, " Interval=%d", program.intervalSeconds);
    if (program.hangRestartSeconds != 0)
        wsprintfA(buffer + used, " HangRestart=%d", program.hangRestartSeconds);
}

void EndFailureRuns() {
    for (GuardedProgram& program : Programs)
        EndFailureRun(program);
}

void ReleaseProgramTexts() {
    for (GuardedProgram& program : Programs) {
        program.name.Clear();
        program.path.Clear();
    }
}

void ClearPrograms() {
    for (int i = 0; i < kMostPrograms; ++i) {
        Programs[i] = GuardedProgram();
        Programs[i].section = kSectionNames[i];
    }
}
