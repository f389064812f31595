// The one place a guarded program's state (program.copy.state) changes, and
// what follows from a change: the status file, when it is kept, is written
// anew.
#pragma once

#include "guard/program_record.h"

// The program is in that state from now on. With the status file kept, its
// state's beginning is read from the clock when the state is a new one, and
// the file is written (also for the same state: a new copy, a count, a code).
void ChangeState(GuardedProgram& program, CopyState next);

// Where a program goes when no copy of it runs and it waits for its next
// start: Waiting, or Gone while a session end is pending.
CopyState RestingState();

// A session end came pending, or was called off or given up: every guarded
// program waiting or failed becomes Gone, or Gone becomes Waiting again; the
// status file is written once.
void SessionEndChanged();
