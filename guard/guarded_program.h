// The programs the guard keeps running, one record each, and the rules for
// one program: its section of the settings file, its check against the
// round's walk of the process list, its start, and the rules that give a
// copy a fresh start: its windows have stopped answering, it has grown past
// its memory limit, or one of its times of day has come.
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

extern GuardedProgram Programs[kMostPrograms];

bool IsGuarded(const GuardedProgram& program);

// [ProcessSafe]'s Mode, then ProcessName and ProcessPath when it is guarded.
void ReadFirstProgram(const wchar_t* settingsPath);

// The keys of our own, read after every other: [ProcessSafe]'s Interval,
// HangRestart and ExitRestart, then each of [ProcessSafe2] to [ProcessSafe8] in turn: its
// Mode, and when it is guarded the same keys as [ProcessSafe].
void ReadMorePrograms(const wchar_t* settingsPath);

// The seconds a settings value gives: Interval 1 to 3600, else 10; HangRestart
// 5 to 3600 (1 to 4 read as 5, more as 3600), 0 for off; CloseWait 1 to
// 600, else 10. MemoryRestart: MiB from 1 to 4095, else 0 for off.
int32_t IntervalFromNumber(int32_t number);
int32_t HangRestartFromNumber(int32_t number);
int32_t CloseWaitFromNumber(int32_t number);
int32_t MemoryRestartFromNumber(int32_t number);

// The work period begins: each program's times of day that have already
// come today wait for the next day. Reads the clock only when a program has
// any.
void BeginTimesOfDay();

// The number a key of our own gives, value as read; noted as ignored when
// the value used differs from what the number rule reads.
void NoteValueUsed(GuardedProgram& program, const char* key, const Text& value, int32_t used);

// One walk for the programs given: ids[i] is the copy programs[i] is to
// check (0: none). A process another section started or took as its own
// does not count; of several of the name, the section's own comes first.
void FindCopies(GuardedProgram* const* programs, int count, int32_t* ids);

// One check of a program at nowMs on the work period's clock, given the id
// the round's walk found for its name (0: none runs): starts it when it is
// not running, unless a start held back after quick ends is not yet due;
// ends a copy and starts it again when a rule asks for it: with HangRestart
// one hung at every check for that long (at once); with MemoryRestart one
// past its limit, and with RestartAt one whose time of day has come (both
// asked to close first). A held copy that has ended is logged first; the
// copy found or started becomes the held one when the program's copies are
// held. True when the check waited for a copy to close, so that the round
// sees whether it may go on.
bool CheckProgram(GuardedProgram& program, int32_t runningId, int64_t nowMs);

// A check that was due and not made (a session end pending): a copy hung
// before it counts anew.
void ForgetHang(GuardedProgram& program);

// The values of our own a program's part of the Begin line adds, as ASCII
// (" Interval=10 HangRestart=5 ExitRestart=1"): Interval always, each other
// when it is on (CloseWait when it is not 10).
constexpr size_t kOwnValuesBytes = 160;
void DescribeOwnValues(const GuardedProgram& program, char (&buffer)[kOwnValuesBytes]);

// After the Begin line, once: each guarded section without a ProcessName,
// each value of our own that was not taken as written, and each section of
// the file named like a program's that is none of the eight read.
void LogProgramNotes(const wchar_t* settingsPath);

// Logs every failure run still going, with its count of checks.
void EndFailureRuns();

// Frees the texts read; the process is about to end.
void ReleaseProgramTexts();

// Every record back to what it is before the settings are read.
void ClearPrograms();
