// The programs the guard keeps running, one record each, and the rules for
// one program: its check against the round's walk of the process list and
// its start. What a section of the settings file gives is read by
// guard/program_settings.h; the rules that give a copy a fresh start are in
// guard/fresh_start.h.
#pragma once

#include "guard/program_record.h"

extern GuardedProgram Programs[kMostPrograms];

// [ProcessSafe]'s Mode, then ProcessName and ProcessPath when it is guarded.
void ReadFirstProgram(const wchar_t* settingsPath);

// The keys of our own, read after every other: [ProcessSafe]'s, then each of
// [ProcessSafe2] to [ProcessSafe8] in turn: its Mode, and when it is guarded
// its ProcessName, its ProcessPath and the same keys as [ProcessSafe]. Then
// each After is kept only when it names another guarded section and belongs
// to no circle of Afters.
void ReadMorePrograms(const wchar_t* settingsPath);

// Each After is kept only when it names another guarded section and belongs
// to no circle of Afters; one that is not is noted as ignored, once. After
// the settings are read, and again after each reload.
void ResolveAfters();

// The work period begins: each program's times of day that have already
// come today wait for the next day. Reads the clock only when a program has
// any.
void BeginTimesOfDay();

// One walk for the programs given and those their After names: ids[i] is
// the copy of Programs[i] the walk found (0: none, or not looked for). A
// process another section started or took as its own does not count, nor
// the section's own copies whose end has been noted; of several of the
// name, the section's own comes first. A round with a start due after an
// end reads the process list in one call (Walk::ProcessList).
void FindCopies(GuardedProgram* const* programs, int count, int32_t (&ids)[kMostPrograms]);

// One check of a program at nowMs on the work period's clock, given the id
// the round's walk found for its name (0: none runs): starts it when it is
// not running, unless a start held back after quick ends is not yet due;
// ends a copy and starts it again when a rule asks for it: with HangRestart
// one hung at every check for that long (at once); with MemoryRestart one
// past its limit, and with RestartAt one whose time of day has come (both
// asked to close first). An end that has to wait goes on as a close in
// progress (copy.closing), and the start follows at the check after its
// outcome. A held copy that has ended is logged first; the copy found or
// started becomes the held one when the program's copies are held. A copy
// found that has ended since the walk counts as none with ExitRestart. No
// start comes after a copy that ended with one of its StopCodes, until a
// copy is found running again; with After none comes unless afterRunningId,
// the copy the walk found of the program it names, is one. Once the check
// is over, the handles of copies whose end it dealt with are let go.
void CheckProgram(GuardedProgram& program, int32_t runningId, int64_t nowMs,
                  int32_t afterRunningId = 0);

// The settings file read again: the program's fresh settings, read whole,
// at clockMs. Nothing changes when they give the same values in force;
// otherwise each change is appended to details (AppendSettingsChanges), the
// fresh settings take the place of the old, and true. A program switched on
// or off, or given another ProcessName or ProcessPath, is a new one: its copy
// is left running and let go (no handle of it stays), and a guarded one has
// its first check one interval on. Any other key is in force from the next
// check, which a shorter Interval brings no later than one interval on.
bool TakeFreshSettings(GuardedProgram& program, ProgramSettings& fresh, int64_t clockMs,
                       Text* details);

// After the Begin line, once: each guarded section's notes (a section
// without a ProcessName, each value of our own that was not taken as
// written), then each section of the file named like a program's that is
// none of the eight read.
void LogProgramNotes(const wchar_t* settingsPath);

// Logs every failure run still going, with its count of checks.
void EndFailureRuns();

// Frees the texts read; the process is about to end.
void ReleaseProgramTexts();

// Every record back to what it is before the settings are read.
void ClearPrograms();
