#include "guard/watched_copy.h"

#include "guard/copy_state.h"
#include "guard/guarded_program.h"
#include "guard/local_time.h"
#include "guard/process_identity.h"
#include "guard/run_log.h"
#include "guard/status_file.h"
#include "platform/system.h"

namespace {

constexpr int32_t kSwitchedOn = 1;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
// Past this many doublings the wait is above every interval the settings allow.
constexpr int32_t kMostDoublings = 12;
constexpr size_t kHexBytes = 12;
constexpr size_t kNextStartBytes = 32; // " next start in 2147483647 s"

// The ended process's own creation and exit times, in 100-ns units since
// 1601; false when the system does not tell them.
struct EndTimes {
    int64_t created = 0;
    int64_t exited = 0;
};
bool ReadEndTimes(HANDLE process, EndTimes* times) {
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!Sys.GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
    times->created = FileTimeUnits(created);
    times->exited = FileTimeUnits(exited);
    return times->exited >= times->created;
}

// Whole seconds from the creation to the exit. The division is unsigned, on
// a length not known to be below 2^63: the program needs no signed 64-bit
// division.
DWORD RanSeconds(const EndTimes& times) {
    const uint64_t units =
        static_cast<uint64_t>(times.exited) - static_cast<uint64_t>(times.created);
    return static_cast<DWORD>(units / kFileTimeUnitsPerSecond);
}

// The wait after the quick ends so far, cut at the program's next regular
// check: a start is never later than the check without ExitRestart would
// make it. An end seen in the round of that check starts at once.
int64_t QuickEndWaitMs(const GuardedProgram& program, int64_t nowMs) {
    const int64_t waitMs = kMsPerSecond * QuickEndWaitSeconds(program.copy.quickEnds,
                                                              program.settings.intervalSeconds);
    const int64_t toCheckMs = program.copy.nextCheckMs - nowMs;
    if (toCheckMs <= 0) return 0;
    return waitMs < toCheckMs ? waitMs : toCheckMs;
}

// The end seen at a later check (without ExitRestart) carries the local time
// the process really ended, not that of the check.
void LogCopyEnd(const GuardedProgram& program, DWORD code, const EndTimes* times,
                int32_t waitSeconds, bool stops) {
    if (!RunLogOn()) return;
    char hex[kHexBytes];
    wsprintfA(hex, "%08X", code);
    char ran[kHexBytes] = "unknown";
    char ended[kDateAndTimeBytes];
    const char* endedAt = "unknown";
    SYSTEMTIME local = {};
    if (times) {
        wsprintfA(ran, "%us", RanSeconds(*times));
        if (LocalTimeOf(times->exited, &local)) {
            FormatDateAndTime(local, ended);
            endedAt = ended + kTimeOfDayAt;
        }
    }
    char next[kNextStartBytes] = "";
    if (waitSeconds > 0) wsprintfA(next, " next start in %d s", waitSeconds);
    LogEvent(Event::Exited, "%s pid=%u code=%u (0x%s) ran=%s ended=%s%s", program.settings.section,
             program.copy.watched.id, code, hex, ran, endedAt, next);
    if (stops)
        LogEvent(Event::Stopped, "%s pid=%u code=%u (0x%s)", program.settings.section,
                 program.copy.watched.id, code, hex);
}

} // namespace

bool HoldsCopies(const GuardedProgram& program) {
    return program.settings.exitRestart == kSwitchedOn || program.settings.stopCodeCount > 0 ||
           RunLogOn();
}

bool WaitsOnCopy(const GuardedProgram& program) {
    const WatchedCopy& watched = program.copy.watched;
    return program.settings.exitRestart == kSwitchedOn && watched.process.Valid() && !watched.ended;
}

// The copy found takes the place of one held before (a launcher the path
// started, say). A process that has already ended is not held: its end
// would wake every pause at once while the walk still lists it. The copy
// that refused is known by its creation time too, so that a later process
// given its id is held.
bool WatchFoundCopy(GuardedProgram& program, DWORD processId) {
    ProgramCopy& copy = program.copy;
    if (!HoldsCopies(program)) return true;
    if (copy.watched.process.Valid() && !copy.watched.ended && copy.watched.id == processId)
        return true;
    if (IsSameProcess(copy.own, copy.noWatch)) return true;
    DWORD error = 0;
    UniqueHandle process = OpenToWatch(processId, &error);
    if (!process.Valid() && error == ERROR_NOT_FOUND) return false;
    if (!process.Valid()) {
        copy.noWatch = copy.own;
        LogEvent(Event::NoWatch, "%s pid=%u code=%u", program.settings.section, processId, error);
        return true;
    }
    if (Sys.WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return false;
    HoldStartedCopy(program, process, processId);
    // A copy runs: there is nothing left to start.
    copy.startAtMs = kNoStartDue;
    return true;
}

void HoldStartedCopy(GuardedProgram& program, UniqueHandle& process, DWORD processId) {
    WatchedCopy& watched = program.copy.watched;
    watched.process = UniqueHandle(process.Release());
    watched.id = watched.process.Valid() ? processId : 0;
    watched.ended = false;
}

bool WatchedCopyEnded(const GuardedProgram& program) {
    const WatchedCopy& watched = program.copy.watched;
    return watched.process.Valid() && !watched.ended &&
           Sys.WaitForSingleObject(watched.process.Get(), 0) == WAIT_OBJECT_0;
}

DWORD EndedCopyId(const GuardedProgram& program) {
    return program.copy.watched.ended ? program.copy.watched.id : 0;
}

void ForgetEndedCopy(GuardedProgram& program) {
    WatchedCopy& watched = program.copy.watched;
    if (!watched.ended) return;
    watched.process.Reset();
    watched.id = 0;
    watched.ended = false;
}

void NoteCopyEnd(GuardedProgram& program, int64_t nowMs, bool byItself) {
    WatchedCopy& copy = program.copy.watched;
    ProgramCopy& record = program.copy;
    DWORD code = 0;
    const bool stops = Sys.GetExitCodeProcess(copy.process.Get(), &code) && byItself &&
                       IsStopCode(program.settings, code);
    EndTimes times;
    const bool timed = ReadEndTimes(copy.process.Get(), &times);
    // Its end as the system's clock had it, or as the guard's now.
    record.lastEndUnits = timed ? times.exited : StatusFileOn() ? UtcNowUnits() : 0;
    record.lastExitCode = code;
    record.endCode = code;
    record.endCodeKnown = true;
    // A copy the guard ended has the cause of the rule that ended it.
    if (byItself) record.endCause = EndCause::Exited;
    int32_t waitSeconds = 0;
    const bool restarts = program.settings.exitRestart == kSwitchedOn && byItself && !stops;
    if (restarts) {
        // A run whose length is not known is not held against the program.
        const bool quick = timed && RanSeconds(times) < kQuickEndMs / kMsPerSecond;
        program.copy.quickEnds = quick ? program.copy.quickEnds + 1 : 0;
        const int64_t waitMs = QuickEndWaitMs(program, nowMs);
        program.copy.startAtMs = nowMs + waitMs;
        waitSeconds = static_cast<int32_t>((waitMs + kMsPerSecond - 1) / kMsPerSecond);
    }
    LogCopyEnd(program, code, timed ? &times : nullptr, waitSeconds, stops);
    copy.ended = true;
    ChangeState(program, stops ? CopyState::Stopped : RestingState());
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
        program.copy.watched.ended = false;
        program.copy.closing.process.Reset();
        program.copy.closing.phase = ClosePhase::None;
        program.copy.closing.tree = nullptr;
    }
}
