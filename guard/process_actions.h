// Finding the programs the guard keeps running by their name, and ending a
// copy: one found by the name, or one that runs the program a ProcessPath
// starts. Starting is in guard/program_start.h, telling one copy from
// another in guard/process_identity.h.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "guard/process_identity.h"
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
// do not count at all (another section's copies). Without a name it looks
// for nothing.
struct NameSearch {
    const Text* name = nullptr;
    DWORD preferred = 0;
    const DWORD* passedOver = nullptr;
    int passedOverCount = 0;
};

// How a walk reads the process list: a snapshot of every list the system
// keeps (the design's), or the process list alone in one call, which takes
// a fraction of the time under Wine (the walk before a start after an end).
// Both list the same processes under the same names.
enum class Walk { Snapshot, ProcessList };

// FindProcessesByName by those rules: ids[i] is searches[i]'s preferred
// process when it runs, else the first of its name not passed over, else 0.
// A process list that cannot be read in one call is read by the snapshot.
void FindProcessesBySearch(const NameSearch* searches, int count, int32_t* ids,
                           Walk walk = Walk::Snapshot);

// Ends the process with that id when its executable's file name equals
// name apart from letter case (so a reused id is never ended), and waits up
// to waitMs for it to be gone. 0 when it is gone; otherwise the system's
// error code (ERROR_ACCESS_DENIED when it may not be opened or ended,
// WAIT_TIMEOUT when it outlived the wait, ERROR_NOT_FOUND when the id now
// names another program or none).
DWORD EndProcessNamed(DWORD processId, const Text& name, DWORD waitMs);
constexpr DWORD kEndWaitMs = 5000;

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
