// The record of one guarded program: what its section of the settings file
// gives, the copy it guards, and what its rules keep between checks.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "guard/process_actions.h"
#include "guard/restart_times.h"
#include "guard/watched_copy.h"
#include "platform/text.h"

// "ProcessSafe", then "ProcessSafe2" to "ProcessSafe8".
constexpr int kMostPrograms = 8;

constexpr int32_t kDefaultIntervalSeconds = 10;
constexpr int32_t kShortestIntervalSeconds = 1;
constexpr int32_t kLongestIntervalSeconds = 3600;
constexpr int32_t kShortestHangRestartSeconds = 5;
constexpr int32_t kLongestHangRestartSeconds = 3600;
constexpr int32_t kShortestMemoryRestartMiB = 1;
constexpr int32_t kLongestMemoryRestartMiB = 4095;
constexpr int32_t kDefaultCloseWaitSeconds = 10;
constexpr int32_t kShortestCloseWaitSeconds = 1;
constexpr int32_t kLongestCloseWaitSeconds = 600;
constexpr int64_t kMsPerSecond = 1000;
// A copy counts as hung only once it has had its chance: a check has seen it
// answering since its start, or it was created this long ago. A program that
// takes no messages while it loads is not ended over and over.
constexpr int64_t kHangCountFromAgeMs = 60000;

// A start that fails the same way check after check: logged once, then counted.
struct FailureRun {
    DWORD code = 0;
    int32_t checks = 0;
};

// The copy found by the name, hung at every check since sinceMs.
struct HangCount {
    DWORD processId = 0; // 0: not hung at the last check
    int64_t sinceMs = 0;
};

// A value of a key of our own that was not taken as written: the text, and
// the value used instead; logged once after the Begin line.
struct IgnoredValue {
    const char* key = nullptr;
    Text written;
    int32_t used = 0;
};
constexpr int kMostIgnoredValues = 8;

struct GuardedProgram {
    const char* section = "";
    // Exactly 1: guarded. The other keys are read only then.
    int32_t mode = 0;
    Text name;
    Text path;
    int32_t intervalSeconds = kDefaultIntervalSeconds;
    // 0: a copy whose windows stop answering is left as it is.
    int32_t hangRestartSeconds = 0;
    // On the work period's own clock (ms since its loop began).
    int64_t nextCheckMs = 0;
    int64_t checkedAtMs = -1;
    StartedProcess lastStarted;
    // The copy this section guards now: the one it started last, or the one
    // of its name it found and took. Other sections do not count it.
    StartedProcess own;
    // A check has seen own answering since its start.
    bool ownAnswered = false;
    FailureRun failures;
    // The copy the log last said "the name finds nothing" of.
    StartedProcess hinted;
    HangCount hang;
    // 0: the copy's size is not looked at; else its limit in MiB.
    int32_t memoryRestartMiB = 0;
    RestartTimes restartTimes;
    // How long a copy asked to close is given before it is ended.
    int32_t closeWaitSeconds = kDefaultCloseWaitSeconds;
    // A copy whose size could not be read: logged once, then checked as
    // without the limit.
    DWORD memoryUnreadId = 0;
    // A copy that could not be ended, or that runs another program than
    // ProcessPath starts: logged once, then left alone.
    DWORD endRefusedId = 0;
    IgnoredValue ignored[kMostIgnoredValues];
    int ignoredCount = 0;
    // 1: the moment its copy ends it is checked, and started when none runs.
    int32_t exitRestart = 0;
    WatchedCopy watched;
    // A copy that could not be held: logged once, then checked by the interval.
    DWORD noWatchId = 0;
    // Copies in a row that ended soon after their start, and when the start
    // held back after them is due (-1: none), on the work period's clock.
    int32_t quickEnds = 0;
    int64_t startAtMs = -1;
};

// A check that was due and not made (a session end pending), or one that saw
// the copy answering or gone: a copy hung before it counts anew.
inline void ForgetHang(GuardedProgram& program) {
    program.hang = HangCount();
}
