// How much memory a copy of a guarded program holds, for MemoryRestart.
#pragma once

#include <windows.h>

// The commit charge of a process (the figure the system calls
// PagefileUsage), in bytes. Where the system gives it in 64 bits it is read
// so, whole for a 64-bit process too (Windows 10 1511 and later); elsewhere
// from the process's memory counters, which in this 32-bit program hold 32
// bits: the system shows a 64-bit process's figure past them as the full
// counter, and pastCounters then says the charge is at least that much.
struct CommitCharge {
    ULONGLONG bytes = 0;
    bool pastCounters = false;
};

// The commit charge of the process with that id: 0, or the system's error
// code when it cannot be opened or read.
DWORD ReadCommitCharge(DWORD processId, CommitCharge* charge);
