// The rules that give the copy a check found a fresh start: hung for
// HangRestart seconds (ended at once), past MemoryRestart MiB or at a time of
// RestartAt (asked to close first). Each on its own, all through one ending
// of the copy, and only for a copy that runs the program ProcessPath starts.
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
// again; *waited tells whether it was asked to close and waited for.
bool EndedForARule(GuardedProgram& program, DWORD processId, int64_t nowMs, int timeOfDay,
                   bool* waited);
