// The copy of a guarded program whose process the guard holds: to hear the
// moment it ends (ExitRestart), to say in the log how it ended, and to hold
// back the next start after copies that keep ending soon after their start.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/unique_handle.h"

struct GuardedProgram;

// At most one process handle per program, opened with kWatchAccess.
struct WatchedCopy {
    UniqueHandle process;
    DWORD id = 0;
    // Its end has been noted. The handle is kept until the program's next
    // check is over, so that no other process can be given its id meanwhile
    // and the walk of that check can pass it over, however long the system
    // still lists it.
    bool ended = false;
};

// A copy that ends sooner than this after its creation is a quick end.
constexpr int64_t kQuickEndMs = 10000;

// Whether the guard holds this program's copies at all: with ExitRestart or
// StopCodes, or while the log or the reports to the Application log are on
// (RunLogOn), whose Exited lines need the exit code. Otherwise no process is
// held. The one rule for it: every start and every copy found asks it.
bool HoldsCopies(const GuardedProgram& program);

// Whether the pause waits on this program's copy: ExitRestart and one held.
bool WaitsOnCopy(const GuardedProgram& program);

// Holds the copy the check found by the name (program.copy.own), in place of
// any other held. False when that copy has ended since the walk listed it
// (it can no longer be opened, or it is opened ended): no copy runs. A copy
// that runs and refuses to be opened is logged once as NoWatch and checked
// by the interval.
bool WatchFoundCopy(GuardedProgram& program, DWORD processId);

// Holds the copy just started, in place of any other held.
void HoldStartedCopy(GuardedProgram& program, UniqueHandle& process, DWORD processId);

// A copy is held, its end not yet noted, and it has ended (read without
// waiting).
bool WatchedCopyEnded(const GuardedProgram& program);

// The id of the held copy whose end has been noted (0: none), which the
// next walk passes over.
DWORD EndedCopyId(const GuardedProgram& program);

// The program's check is over: the handle of an ended copy is let go.
void ForgetEndedCopy(GuardedProgram& program);

// The held copy has ended at nowMs: logs how, keeps its handle until the
// program's next check is over (WatchedCopy::ended), and with
// ExitRestart makes the next start due (program.startAtMs) at once or, after
// quick ends in a row, that many seconds later, but never after the
// program's next regular check. A copy that ended by itself with one of the
// StopCodes stops the program instead (CopyState::Stopped, told once). A copy the
// guard ended itself (byItself false) leaves the count, the start and the
// stop as they are, whatever its code.
void NoteCopyEnd(GuardedProgram& program, int64_t nowMs, bool byItself);

// Seconds the start waits after quickEnds quick ends in a row: 0 for none,
// then 1, 2, 4, 8 ..., never more than the interval.
int32_t QuickEndWaitSeconds(int32_t quickEnds, int32_t intervalSeconds);

// Lets every held copy go, and every copy whose end was under way: the
// work period is over.
void LetWatchedCopiesGo();
