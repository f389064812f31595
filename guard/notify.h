// A guarded program's Notify: a command line of the user's, started after a
// start that follows the end of a copy and after a start that fails (once
// for a failure that repeats), with {section}, {pid}, {code} and {reason}
// put in place. Started hidden through the one start, never waited for, no
// handle kept; never while a session end is pending.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "guard/program_record.h"

// After the program's start: started is the new copy's id, or 0 with error
// the system's code of the failed start. A command that cannot be started
// is told once (NotifyFailed) until one starts again.
void NotifyStart(GuardedProgram& program, int32_t started, DWORD error);

// The command line with the words put in place: each of the four words in
// braces, wherever it stands, by the value given for it in that order.
Text NotifyCommandLine(const Text& line, const char* const (&values)[4]);
