// One check and start of a program at a time among the Ravloks of a session:
// two started from two folders that guard one program would otherwise both
// find it missing at the same check and start a copy each.
#pragma once

#include <windows.h>

#include "platform/text.h"
#include "platform/wide_text.h"

struct GuardedProgram;

// The name of the lock of the program a ProcessPath starts: a hash of that
// program file's full path upper-cased, so that one program written in other
// letters, quoted or with other arguments gives the same name. Empty when
// none can be made.
WideText ProgramLockName(const Text& path);

// Before a round's walk of the process list: takes the locks of the count
// programs given, in the order of their names (so that two Ravloks with
// programs in common never each hold one the other waits for), waiting at
// most kProgramLocksWaitMs for all of them. A program whose lock another
// Ravlok holds past that is left out of programs[]: the other is checking and
// starting it right then, and it is checked here when next due. Returns how
// many are left, in the order given. A lock that cannot be made or waited for
// leaves its program checked as with no other Ravlok. Another holds a lock
// for one walk and the starts of one round, milliseconds; the wait is room
// for a loaded machine, well under the 5 s after which a window that takes
// no messages counts as hung.
constexpr DWORD kProgramLocksWaitMs = 2000;
int TakeProgramLocks(GuardedProgram** programs, int count);

// After the round: lets go of every lock taken.
void LetProgramLocksGo();

// Closes every lock made; the process is about to end.
void CloseProgramLocks();
