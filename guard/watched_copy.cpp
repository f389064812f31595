#include "guard/watched_copy.h"

#include "guard/copy_state.h"
#include "guard/guarded_program.h"
#include "guard/process_identity.h"
#include "guard/run_log.h"
#include "guard/status_file.h"
#include "platform/system.h"

namespace {

constexpr int32_t kSwitchedOn = 1;
constexpr int64_t kFileTimeUnitsPerMs = 10000;
// Past this many doublings the wait is above every interval the settings allow.
constexpr int32_t kMostDoublings = 12;
constexpr size_t kHexBytes = 12;

// How long the ended process ran, from its own creation and exit times;
// -1 when the system does not tell them (and *exited stays as it was).
int64_t RanMs(HANDLE process, FILETIME* exited) {
    FILETIME created = {}, kernel = {}, user = {};
    if (!Sys.GetProcessTimes(process, &created, exited, &kernel, &user)) return -1;
    const int64_t ran = FileTimeUnits(*exited) - FileTimeUnits(created);
    return ran < 0 ? -1 : ran / kFileTimeUnitsPerMs;
}

void LogCopyEnd(const GuardedProgram& program, DWORD code, int64_t ranMs, int32_t waitSeconds) {
    if (!RunLogOn()) return;
    char hex[kHexBytes];
    wsprintfA(hex, "%08X", code);
    char ran[kHexBytes] = "unknown";
    if (ranMs >= 0) wsprintfA(ran, "%us", static_cast<DWORD>(ranMs / kMsPerSecond));
    if (waitSeconds > 0) {
        LogEvent(Event::Exited, "%s pid=%u code=%u (0x%s) ran=%s next start in %d s",
                 program.settings.section, program.copy.watched.id, code, hex, ran, waitSeconds);
    } else {
        LogEvent(Event::Exited, "%s pid=%u code=%u (0x%s) ran=%s", program.settings.section,
                 program.copy.watched.id, code, hex, ran);
    }
}

} // namespace

bool HoldsCopies(const GuardedProgram& program) {
    return program.settings.exitRestart == kSwitchedOn || RunLogOn();
}

bool WaitsOnCopy(const GuardedProgram& program) {
    return program.settings.exitRestart == kSwitchedOn && program.copy.watched.process.Valid();
}

// The copy found takes the place of one held before (a launcher the path
// started, say). A process that has already ended is not held: its end
// would wake every pause at once while the walk still lists it.
void WatchFoundCopy(GuardedProgram& program, DWORD processId) {
    if (!HoldsCopies(program)) return;
    if (program.copy.watched.process.Valid() && program.copy.watched.id == processId) return;
    if (processId == program.copy.noWatchId) return;
    program.copy.watched.process.Reset();
    program.copy.watched.id = 0;
    DWORD error = 0;
    UniqueHandle process = OpenToWatch(processId, &error);
    if (!process.Valid()) {
        program.copy.noWatchId = processId;
        LogEvent(Event::NoWatch, "%s pid=%u code=%u", program.settings.section, processId, error);
        return;
    }
    if (Sys.WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return;
    program.copy.watched.process = UniqueHandle(process.Release());
    program.copy.watched.id = processId;
    // A copy runs: there is nothing left to start.
    program.copy.startAtMs = kNoStartDue;
}

bool WatchedCopyEnded(const GuardedProgram& program) {
    return program.copy.watched.process.Valid() &&
           Sys.WaitForSingleObject(program.copy.watched.process.Get(), 0) == WAIT_OBJECT_0;
}

void NoteCopyEnd(GuardedProgram& program, int64_t nowMs, bool countQuickEnd) {
    WatchedCopy& copy = program.copy.watched;
    ProgramCopy& record = program.copy;
    DWORD code = 0;
    Sys.GetExitCodeProcess(copy.process.Get(), &code);
    FILETIME exited = {};
    const int64_t ranMs = RanMs(copy.process.Get(), &exited);
    // Its end is told as the system's clock had it, or as the guard's now.
    if (ranMs < 0 && StatusFileOn()) Sys.GetSystemTimeAsFileTime(&exited);
    record.lastEnd = exited;
    record.lastExitCode = code;
    record.endCode = code;
    record.endCodeKnown = true;
    // A copy the guard ended has the cause of the rule that ended it.
    if (countQuickEnd) record.endCause = EndCause::Exited;
    int32_t waitSeconds = 0;
    const bool restarts = program.settings.exitRestart == kSwitchedOn && countQuickEnd;
    if (restarts) {
        // A run whose length is not known is not held against the program.
        const bool quick = ranMs >= 0 && ranMs < kQuickEndMs;
        program.copy.quickEnds = quick ? program.copy.quickEnds + 1 : 0;
        waitSeconds = QuickEndWaitSeconds(program.copy.quickEnds, program.settings.intervalSeconds);
        program.copy.startAtMs = nowMs + kMsPerSecond * waitSeconds;
    }
    LogCopyEnd(program, code, ranMs, waitSeconds);
    copy.process.Reset();
    copy.id = 0;
    ChangeState(program, RestingState());
}

int32_t QuickEndWaitSeconds(int32_t quickEnds, int32_t intervalSeconds) {
    if (quickEnds <= 0) return 0;
    const int32_t doublings = quickEnds - 1 < kMostDoublings ? quickEnds - 1 : kMostDoublings;
    const int32_t wait = 1 << doublings;
    return wait < intervalSeconds ? wait : intervalSeconds;
}

void LetWatchedCopiesGo() {
    for (GuardedProgram& program : Programs) {
        program.copy.watched.process.Reset();
        program.copy.watched.id = 0;
    }
}
