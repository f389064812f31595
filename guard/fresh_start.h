// The rules that give the copy a check found a fresh start: hung for
// HangRestart seconds (ended at once), past MemoryRestart MiB or at a time of
// RestartAt (asked to close first). Each on its own, all through one ending
// of the copy (guard/copy_end.h), and only for a copy that runs the program
// ProcessPath starts.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "guard/program_record.h"

// The local time in minutes since 1601; false when the clock gives no date.
bool LocalMinuteNow(int64_t* minute);

// At every check, with a copy or without: the time of day that has come
// since the last check, as minutes since midnight, or -1.
int TimeOfDayCome(GuardedProgram& program);

// True when a rule ended the copy processId and the program is to be started
// again now. An end that has to wait (asked to close, or ended and not yet
// gone) goes on in the record as a close in progress: false.
bool EndedForARule(GuardedProgram& program, DWORD processId, int64_t nowMs, int timeOfDay);

// The close in progress of the program's copy, when its copy has ended or
// its deadline has come by nowMs (or whatever its state, once periodOver):
// moved on, and its outcome logged as the rule's end is when it has one. A
// copy gone makes the program's start due now (copy.startAtMs); an outcome
// that leaves the copy counts as the program's check (NoteChecked).
// (With CloseAtEnd, the period's end leaves nothing running: the copy is
// ended after its wait as before it.)
void SettleClose(GuardedProgram& program, int64_t nowMs, bool periodOver);

// The work period is over, and the program has CloseAtEnd: the copy it
// guards (started or found), when it still runs, is asked to close and given
// its whole CloseWait, then ended, as for RestartAt; the Close line tells
// how. A close already in progress for a rule goes on to its own outcome
// (with CloseAtEnd the period's end never cut its wait). An outcome not
// known at once comes out in SettleClose.
void BeginCloseAtEnd(GuardedProgram& program, int64_t nowMs);
