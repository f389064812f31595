// What the guard does to the programs it keeps running: finds them by name,
// starts them, ends a hung one, and tells a process it started from a later one with its id.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/text.h"
#include "platform/unique_handle.h"

// Id of the first process in a snapshot whose executable name equals name
// apart from letter case; 0 when none does or the name is empty.
int32_t FindProcessByName(const Text& name);

// The same for several names over one walk of one snapshot: ids[i] for
// names[i]. No snapshot is taken when every name is empty.
void FindProcessesByName(const Text* const* names, int count, int32_t* ids);
constexpr int kMostNamesPerWalk = 8;

// Ends the process with that id when its executable's file name equals
// name apart from letter case (so a reused id is never ended), and waits up
// to waitMs for it to be gone. 0 when it is gone; otherwise the system's
// error code (ERROR_ACCESS_DENIED when it may not be opened or ended,
// WAIT_TIMEOUT when it outlived the wait, ERROR_NOT_FOUND when the id now
// names another program or none).
DWORD EndProcessNamed(DWORD processId, const Text& name, DWORD waitMs);
constexpr DWORD kEndWaitMs = 5000;

// The two halves of EndProcessNamed. The first opens the process with that
// id for ending and waiting when it is the guarded program's copy, or when
// it has already ended (then *ended is true), with *refused 0; otherwise it
// gives no handle and *refused holds the error code as above.
UniqueHandle OpenCopyToEnd(DWORD processId, const Text& name, DWORD* refused, bool* ended);
// The second ends it and waits up to waitMs for it to be gone: 0, or the
// error code as above.
DWORD EndOpenedProcess(HANDLE process, DWORD waitMs);

// The commit charge of the process with that id in *bytes (the figure the
// system calls PagefileUsage): 0, or the system's error code when it cannot
// be opened or read.
DWORD ReadCommitCharge(DWORD processId, SIZE_T* bytes);

// Starts path as a whole command line with its folder as working directory;
// hideFlag 1 starts it hidden. The new process id, or 0.
int32_t StartProcess(const Text& path, int32_t hideFlag);

// The command line and the working folder StartProcess uses for a path.
Text CommandLineFor(const Text& path);
Text WorkingFolder(const Text& path);

// A process the guard started, told apart from a later process given the same
// id by its creation time. Holds no handle; id 0 means none.
struct StartedProcess {
    DWORD id = 0;
    FILETIME created = {};
};

// StartProcess that also records the new process in *started (its creation
// time read through its handle before that is closed); none when it failed.
// Then *error, when given, holds the system's error code.
int32_t StartProcess(const Text& path, int32_t hideFlag, StartedProcess* started,
                     DWORD* error = nullptr);

// The same id and the same creation time: one process, not a later one
// that was given the id again.
bool IsSameProcess(const StartedProcess& a, const StartedProcess& b);

// Whether that very process is still running.
bool StillRuns(const StartedProcess& started);
