// [SYSTEM] Reload=1: the settings file is looked at every round (its
// last-write time and size) and whenever a change notification on its folder
// ends the pause, and read again once a change has stayed for 1 s, so that a
// file being written is not read half-way. Only while a change waits to be
// read, or where the system gives no notification, is it looked at every
// second.
// What changed is put in force, program by program: a fresh settings record
// for each section, each program handed the difference (guard/guarded_program.h),
// and [SYSTEM]'s and the closer's keys (guard/work_period.h); one Reloaded
// line tells what changed.
#pragma once

#include <windows.h>
#include <stdint.h>

// From now on, for the settings file at path (the profile reader's path; it
// must stay valid for the run): its state now is the one read.
void BeginReloads(const wchar_t* path);

// The file is no longer looked at (a file read again without Reload=1).
void StopReloads();

// The change notification on the settings file's folder for the pause to wait
// on; NULL without reloads or where the system gives none.
HANDLE SettingsChangeNotice();

// The longest pause, at clockMs on the work period's clock, before the file
// is to be looked at again: pauseMs as given when there are no reloads.
int64_t ReloadPauseMs(int64_t clockMs, int64_t pauseMs);

// After each pause: a change is noted, and one that has stayed for 1 s is
// read. A file that cannot be read keeps the settings in force, is told once
// (ReloadFailed) and tried again at each look until it is read.
void LookForSettingsChange(int64_t clockMs);

// The file is looked at this often while a change waits to be read (and
// always where there is no notification), and read once it has stayed this
// long.
constexpr int64_t kReloadLookMs = 1000;
constexpr int64_t kReloadSettleMs = 1000;
