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

// What one name of a walk looks for when several processes may carry it: the
// process preferred is taken over any other of the name; the ids passed over
// do not count at all (another section's copies).
struct NameSearch {
    const Text* name = nullptr;
    DWORD preferred = 0;
    const DWORD* passedOver = nullptr;
    int passedOverCount = 0;
};

// FindProcessesByName by those rules: ids[i] is searches[i]'s preferred
// process when it runs, else the first of its name not passed over, else 0.
void FindProcessesBySearch(const NameSearch* searches, int count, int32_t* ids);

// Ends the process with that id when its executable's file name equals
// name apart from letter case (so a reused id is never ended), and waits up
// to waitMs for it to be gone. 0 when it is gone; otherwise the system's
// error code (ERROR_ACCESS_DENIED when it may not be opened or ended,
// WAIT_TIMEOUT when it outlived the wait, ERROR_NOT_FOUND when the id now
// names another program or none).
DWORD EndProcessNamed(DWORD processId, const Text& name, DWORD waitMs);
constexpr DWORD kEndWaitMs = 5000;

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
// Then *error, when given, holds the system's error code. With watch given,
// the new process is also opened there with kWatchAccess, while the handle
// the start gave is still open, so it is that very process.
int32_t StartProcess(const Text& path, int32_t hideFlag, StartedProcess* started,
                     DWORD* error = nullptr, UniqueHandle* watch = nullptr);

// Enough to read a process's times and exit code and to wait for its end.
constexpr DWORD kWatchAccess = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

// The process with that id opened with kWatchAccess; none, with *error set
// to the system's code, when it cannot be.
UniqueHandle OpenToWatch(DWORD processId, DWORD* error);

// The same id and the same creation time: one process, not a later one
// that was given the id again.
bool IsSameProcess(const StartedProcess& a, const StartedProcess& b);

// Whether that very process is still running.
bool StillRuns(const StartedProcess& started);

// The process with that id as it runs now, its creation time read; false
// (and only the id in *stamp) when that time cannot be read.
bool StampOf(DWORD processId, StartedProcess* stamp);

// Milliseconds since the process was created, by the system's clock; a
// process whose creation time is unknown counts as old.
int64_t AgeMs(const StartedProcess& process);

// The one rule every end of a guarded copy goes by: a process is ended only
// when its executable is the program the section's ProcessPath starts (the
// same path, letter case aside, or the same file). 0 when it is;
// kNotOurProgram when it runs another, whose path *image then holds; else
// the system's error code for why the image could not be read.
constexpr DWORD kNotOurProgram = ERROR_NOT_FOUND;
DWORD RunsProgramOf(HANDLE process, const Text& path, Text* image);
// The same for the process with that id; a process that cannot be opened
// gives the system's code.
DWORD ProcessRunsProgramOf(DWORD processId, const Text& path, Text* image);

// The program file a ProcessPath starts: the part in quotes, the whole path
// when it names a file, else the first part up to a blank that names one
// (with ".exe" added when it has no extension), as the system takes it.
Text ProgramOf(const Text& path);

// Ends the process with that id when RunsProgramOf says it is path's program,
// and waits up to waitMs for it to be gone: 0 when it is gone; kNotOurProgram
// (its image in *image) when it runs another program; otherwise the system's
// code (ERROR_ACCESS_DENIED, WAIT_TIMEOUT). A process that has ended, or an id
// that names none any more, is gone: 0.
DWORD EndProcessOf(DWORD processId, const Text& path, DWORD waitMs, Text* image);

// The two halves of EndProcessOf. The first opens the process with that id
// for ending and waiting when RunsProgramOf says it is path's program, with
// *refused 0; *gone tells a process that has ended (its handle is given) or
// an id that names none any more (no handle). Otherwise it gives no handle,
// and *refused holds kNotOurProgram (the image in *image) or the system's
// code.
UniqueHandle OpenCopyToEnd(DWORD processId, const Text& path, DWORD* refused, bool* gone,
                           Text* image);
// The second ends it and waits up to waitMs for it to be gone: 0, or the
// system's code as EndProcessOf gives it.
DWORD EndOpenedProcess(HANDLE process, DWORD waitMs);
