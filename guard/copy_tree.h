// The tree of a copy: with Tree, each copy the guard starts is made in a job
// of its own, which every process it starts joins, so that when the guard
// ends the copy it can end the children with it. The job has no limits: not
// ended with its last handle (the programs outlive the guard), and no
// breakaway (a child stays in it).
#pragma once

#include <windows.h>

#include "platform/unique_handle.h"

// A job for the copy about to be started, to be created suspended; none,
// with the system's code in *error, when it cannot be made.
UniqueHandle MakeCopyJob(DWORD* error);

// Puts the copy created suspended in its job and then lets it run. A copy
// that cannot be put in it runs without it: *job is let go and *treeError
// holds the system's code. 0 once it runs; otherwise the copy could not be
// let run and is ended, and the system's code is given.
DWORD RunInJob(UniqueHandle* job, HANDLE process, HANDLE thread, DWORD* treeError);

// Ends every process of the job that still runs, after the copy's own end.
void EndCopyTree(HANDLE job);
