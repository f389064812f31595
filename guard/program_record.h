// The record of one guarded program, in two parts that change at different
// times: what its section of the settings file gives (read once, see
// guard/program_settings.h) and what its copy is doing now (the processes
// it started and guards, and what its rules keep between checks).
#pragma once

#include <windows.h>
#include <stdint.h>

#include "guard/copy_end.h"
#include "guard/process_identity.h"
#include "guard/program_settings.h"
#include "guard/watched_copy.h"

constexpr int64_t kMsPerSecond = 1000;
// A copy counts as hung only once it has had its chance: a check has seen it
// answering since its start, or it was created this long ago. A program that
// takes no messages while it loads is not ended over and over.
constexpr int64_t kHangCountFromAgeMs = 60000;
// Only a StartDelay of 0 puts a round at 0 on the work period's clock, and
// no copy has ended before it, so 0 is free to say that no start is held
// back.
constexpr int64_t kNoStartDue = 0;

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

// What a guarded program is doing at a moment, in one word each; changed
// only by ChangeState (guard/copy_state.h). Waiting is the state of a record
// all zero.
enum class CopyState : uint8_t {
    // Before its first check, or until a start held back is due.
    Waiting,
    // A copy runs.
    Running,
    // Its copy was asked to close and has not gone yet.
    Closing,
    // Its last start failed.
    Failed,
    // Ended with one of its StopCodes: not started again.
    Stopped,
    // No copy runs and none may be started: a session end is pending.
    Gone,
};

// How the copy before the next start ended, for its Notify: by itself (or
// by another program), or ended by the guard for one of its rules.
enum class EndCause : uint8_t { None, Exited, Hung, Memory, Scheduled };

// What the program's copy is doing, as the checks and the pause see it;
// nothing here is read from the settings file.
struct ProgramCopy {
    CopyState state = CopyState::Waiting;
    // The copy that ended since the last start, and its exit code when it
    // was held (endCodeKnown).
    EndCause endCause = EndCause::None;
    bool endCodeKnown = false;
    // Notify could not be started: told once until it starts again.
    bool notifyFailed = false;
    DWORD endCode = 0;
    // For the status file, in 100-ns units since 1601 in UTC: when the state
    // began (read only while the file is kept), and when the last held copy
    // ended (0: none yet), with its exit code.
    int64_t stateSinceUnits = 0;
    int64_t lastEndUnits = 0;
    DWORD lastExitCode = 0;
    // The system's error of the last start, 0 after one that worked.
    DWORD lastError = 0;
    // Copies started this period.
    int32_t starts = 0;
    // On the work period's own clock (ms since its loop began).
    int64_t nextCheckMs = 0;
    // The round that last checked it, once one has (checked). A round may
    // come at 0 (StartDelay=0), so 0 alone does not say "none yet"; and a
    // record all zero keeps the programs' table out of the file's data.
    bool checked = false;
    int64_t checkedAtMs = 0;
    StartedProcess lastStarted;
    // The round that started it.
    int64_t lastStartedAtMs = 0;
    // The copy this section guards now: the one it started last, or the one
    // of its name it found and took. Other sections do not count it.
    StartedProcess own;
    // A check has seen own answering since its start.
    bool ownAnswered = false;
    FailureRun failures;
    // The copy the log last said "the name finds nothing" of.
    StartedProcess hinted;
    HangCount hang;
    // The moment of the latest RestartAt time dealt with, in minutes of local
    // time since 1601.
    int64_t restartDoneMinute = 0;
    // A copy whose size could not be read: logged once, then checked as
    // without the limit.
    DWORD memoryUnreadId = 0;
    // A copy that could not be ended, or that runs another program than
    // ProcessPath starts: logged once, then left alone.
    DWORD endRefusedId = 0;
    // The end of the copy a rule asked for, while it waits (asked to close,
    // or ended and not yet gone): a due time of the schedule, waited on in
    // the work period's pause. Meanwhile the program is not checked.
    CopyClose closing;
    WatchedCopy watched;
    // The copy found that refused to be held, as own knew it: logged once,
    // then checked by the interval.
    StartedProcess noWatch;
    // Copies in a row that ended soon after their start, and when the start
    // held back after them is due (kNoStartDue: none), on the work period's
    // clock.
    int32_t quickEnds = 0;
    int64_t startAtMs = kNoStartDue;
    // By part of the start (kRollPart ...), the error code the last start
    // failed that part with (0: none).
    DWORD failingParts[kStartParts] = {};
    // With Tree: the job of the copy started last, which its children join;
    // kept until the next start.
    UniqueHandle job;
    // The log has said that the start waits for the program named by After.
    bool waitTold = false;
    // The lock of the program's check and start (guard/program_lock.h), made
    // at its first check, and whether this round holds it.
    UniqueHandle lock;
    bool lockHeld = false;
};

struct GuardedProgram {
    ProgramSettings settings;
    ProgramCopy copy;
};

inline bool IsGuarded(const GuardedProgram& program) {
    return IsGuarded(program.settings);
}

// The round at clockMs has checked the program already.
inline bool CheckedInRound(const ProgramCopy& copy, int64_t clockMs) {
    return copy.checked && copy.checkedAtMs == clockMs;
}

inline void NoteChecked(ProgramCopy& copy, int64_t nowMs) {
    copy.checked = true;
    copy.checkedAtMs = nowMs;
}

// A check that was due and not made (a session end pending), or one that saw
// the copy answering or gone: a copy hung before it counts anew.
inline void ForgetHang(GuardedProgram& program) {
    program.copy.hang = HangCount();
}
