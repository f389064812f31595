// Telling one copy from another: a process the guard started or found, known
// by its id and its creation time so that a later process given the same id
// is never taken for it, and whether a process runs the program a
// ProcessPath starts.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

// A process the guard started, told apart from a later process given the same
// id by its creation time. Holds no handle; id 0 means none.
struct StartedProcess {
    DWORD id = 0;
    FILETIME created = {};
};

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

// A FILETIME as one count of 100-ns units.
int64_t FileTimeUnits(const FILETIME& time);

// Enough to read a process's times and exit code and to wait for its end.
constexpr DWORD kWatchAccess = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

// The process with that id opened with kWatchAccess; none, with *error set
// to the system's code, when it cannot be.
UniqueHandle OpenToWatch(DWORD processId, DWORD* error);

// The error of an OpenProcess that failed just now: the system calls an id
// that names no process an invalid parameter, given here as ERROR_NOT_FOUND.
DWORD OpenFailure();

// The full path of a file as the system spells it, upper-cased: two spellings
// of one path, letter case aside, read the same. Empty when the system gives
// none.
WideText UpperFullPath(const wchar_t* path);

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
