// The programs the guard keeps running, one record each, and the rules for
// one program: its section of the settings file, its check against the
// round's walk of the process list and its start. The rules that give a copy
// a fresh start are in fresh_start.h.
#pragma once

#include "guard/program_record.h"

extern GuardedProgram Programs[kMostPrograms];

bool IsGuarded(const GuardedProgram& program);

// [ProcessSafe]'s Mode, then ProcessName and ProcessPath when it is guarded.
void ReadFirstProgram(const wchar_t* settingsPath);

// The keys of our own, read after every other: [ProcessSafe]'s Interval,
// HangRestart and ExitRestart, then each of [ProcessSafe2] to [ProcessSafe8] in turn: its
// Mode, and when it is guarded the same keys as [ProcessSafe].
void ReadMorePrograms(const wchar_t* settingsPath);

// The seconds a settings value gives: Interval 1 to 3600, else 10; HangRestart
// 5 to 3600 (1 to 4 read as 5, more as 3600), 0 for off; CloseWait 1 to
// 600, else 10. MemoryRestart: MiB from 1 to 4095, else 0 for off.
int32_t IntervalFromNumber(int32_t number);
int32_t HangRestartFromNumber(int32_t number);
int32_t CloseWaitFromNumber(int32_t number);
int32_t MemoryRestartFromNumber(int32_t number);

// The work period begins: each program's times of day that have already
// come today wait for the next day. Reads the clock only when a program has
// any.
void BeginTimesOfDay();

// The number a key of our own gives, value as read; noted as ignored when
// the value used differs from what the number rule reads.
void NoteValueUsed(GuardedProgram& program, const char* key, const Text& value, int32_t used);

// One walk for the programs given: ids[i] is the copy programs[i] is to
// check (0: none). A process another section started or took as its own
// does not count; of several of the name, the section's own comes first.
void FindCopies(GuardedProgram* const* programs, int count, int32_t* ids);

// One check of a program at nowMs on the work period's clock, given the id
// the round's walk found for its name (0: none runs): starts it when it is
// not running, unless a start held back after quick ends is not yet due;
// ends a copy and starts it again when a rule asks for it: with HangRestart
// one hung at every check for that long (at once); with MemoryRestart one
// past its limit, and with RestartAt one whose time of day has come (both
// asked to close first). A held copy that has ended is logged first; the
// copy found or started becomes the held one when the program's copies are
// held. True when the check waited for a copy to close, so that the round
// sees whether it may go on.
bool CheckProgram(GuardedProgram& program, int32_t runningId, int64_t nowMs);

// The values of our own a program's part of the Begin line adds, as ASCII
// (" Interval=10 HangRestart=5 ExitRestart=1"): Interval always, each other
// when it is on (CloseWait when it is not 10).
constexpr size_t kOwnValuesBytes = 160;
void DescribeOwnValues(const GuardedProgram& program, char (&buffer)[kOwnValuesBytes]);

// After the Begin line, once: each guarded section without a ProcessName,
// each value of our own that was not taken as written, and each section of
// the file named like a program's that is none of the eight read.
void LogProgramNotes(const wchar_t* settingsPath);

// Logs every failure run still going, with its count of checks.
void EndFailureRuns();

// Frees the texts read; the process is about to end.
void ReleaseProgramTexts();

// Every record back to what it is before the settings are read.
void ClearPrograms();
