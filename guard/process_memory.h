// How much memory a copy of a guarded program holds, for MemoryRestart.
#pragma once

#include <windows.h>

// The commit charge of the process with that id in *bytes (the figure the
// system calls PagefileUsage): 0, or the system's error code when it cannot
// be opened or read.
DWORD ReadCommitCharge(DWORD processId, SIZE_T* bytes);
