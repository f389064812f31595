// The guard job: the timed work period inside the main form's creation, and
// the schedule of the checks of the programs it guards.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <atomic>

#include "platform/text.h"

struct GuardSettingsRecord {
    int32_t WorkTime;
    int32_t ErrorVisibleMode;
    // [ProcessSafe] and the sections after it: guard/guarded_program.h.
    // Settings of our own, each off unless set to 1.
    int32_t LogMode;
    int32_t EventLogMode;
    int32_t ErrorVisibleRepeat;
    Text ErrorVisibleTitle;
    // RavlokStatus.ini kept (guard/status_file.h); the settings file read
    // again when it changes (guard/settings_reload.h).
    int32_t StatusMode;
    int32_t ReloadMode;
};

extern GuardSettingsRecord GuardSettings;

// 0 until the work period is over, then 1; read by the closer thread.
extern std::atomic<int32_t> WorkEndFlag;

// Runs the whole work period and ends the process; never returns.
int32_t RunWorkPeriod(HWND* window, int32_t userValue);

// The session ends now: the work period is over at once and the process ends
// with exit code 0, without the final pause. Does not come back.
void EndWithSession();

// Logs the end of the run for the reason given (a failure still repeating
// first, with its count of cycles); every way Ravlok ends gives exit code 0.
void LogPeriodEnd(const char* reason);

// The common exit: releases the module-level texts, CoUninitialize, ExitProcess.
// Does not come back (a test's stand-in for ExitProcess ends its thread).
void EndProgram(UINT exitCode);

// Milliseconds of the work period still to come, on the tick count; 0 or
// less once it is over. Reads the clock.
int64_t WorkPeriodMsLeft();

// The settings file read again (guard/settings_reload.h): [SYSTEM]'s
// WorkTime, Log, EventLog, Status and Reload, and the closer's Repeat and
// Title when the run has a closer (its Mode is not read again).
GuardSettingsRecord ReadReloadedKeys(const wchar_t* path);

// Log or EventLog switched on by fresh begin now, before the Reloaded line
// tells of them; one switched off ends in SwitchLogsOff, after it. (With
// Reload=1 the folder of Ravlok's own files is made ready at the start.)
void SwitchLogsOn(const GuardSettingsRecord& fresh);
void SwitchLogsOff();

// Puts fresh's values in force, each change as "; <section> <Key> <old> ->
// <new>": WorkTime moves the period's end to Ravlok's start plus the new
// value (one already passed ends the period at the next look); Status keeps
// the status file or stops; a Reload not 1 stops the reloads; the closer
// takes Repeat and Title from its next pass (started again when it had
// ended and Repeat is 1).
void TakeReloadedKeys(GuardSettingsRecord& fresh, Text* details);

// Milliseconds of the work period gone by at the last reading of the clock.
int64_t WorkPeriodElapsedMs();

// Puts every module-level value of the guard job back to 0 or empty.
void ClearGuardState();

// The longest pause between two tests of the period's end.
constexpr DWORD kCyclePauseMs = 10000;
constexpr DWORD kEndPauseMs = 2000;
constexpr int64_t kMsPerMinute = 60000;
