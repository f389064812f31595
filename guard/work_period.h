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

// Puts every module-level value of the guard job back to 0 or empty.
void ClearGuardState();

// The longest pause between two tests of the period's end.
constexpr DWORD kCyclePauseMs = 10000;
constexpr DWORD kEndPauseMs = 2000;
constexpr int64_t kMsPerMinute = 60000;
