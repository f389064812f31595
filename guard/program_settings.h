// What one section of the settings file gives a guarded program, read once
// into a record of its own: [ProcessSafe] to [ProcessSafe8], their keys and
// the rules that turn a value into the one used, the values not taken as
// written, the program's part of the Begin line, and what its start is given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "guard/program_start.h"
#include "guard/restart_times.h"
#include "platform/text.h"

// "ProcessSafe", then "ProcessSafe2" to "ProcessSafe8".
constexpr int kMostPrograms = 8;

constexpr int32_t kDefaultIntervalSeconds = 10;
constexpr int32_t kShortestIntervalSeconds = 1;
constexpr int32_t kLongestIntervalSeconds = 3600;
constexpr int32_t kShortestHangRestartSeconds = 5;
constexpr int32_t kLongestHangRestartSeconds = 3600;
constexpr int32_t kShortestMemoryRestartMiB = 1;
constexpr int32_t kLongestMemoryRestartMiB = 4095;
constexpr int32_t kDefaultCloseWaitSeconds = 10;
constexpr int32_t kShortestCloseWaitSeconds = 1;
constexpr int32_t kLongestCloseWaitSeconds = 600;
constexpr int32_t kDefaultOutputLimitMiB = 10;
constexpr int32_t kShortestOutputLimitMiB = 1;
constexpr int32_t kLongestOutputLimitMiB = 4095;
constexpr int32_t kLongestStartDelaySeconds = 3600;
constexpr int8_t kNoShow = 0;
constexpr int32_t kNoStartDelay = -1;
constexpr int8_t kNoAfter = 0;
constexpr int kMostStopCodes = 8;

// A value of a key of our own that was not taken as written: the text, and
// the value used instead, or kNotUsed (the program goes as without it);
// logged once after the Begin line.
constexpr int32_t kNotUsed = INT32_MIN;
struct IgnoredValue {
    const char* key = nullptr;
    Text written;
    int32_t used = 0;
};
constexpr int kMostIgnoredValues = 16;

// All zero until the section is read: the keys' defaults come from the
// rules that read them (IntervalFromNumber, CloseWaitFromNumber, PlanStart,
// the StartDelay rule),
// so the eight records need nothing written into them before the run.
struct ProgramSettings {
    // Set by ClearPrograms and ReadProgramSettings.
    const char* section = nullptr;
    // Exactly 1: guarded. The other keys are read only then.
    int32_t mode = 0;
    Text name;
    // As the file writes it, quotes and all.
    Text path;
    int32_t intervalSeconds = 0;
    // 0: a copy whose windows stop answering is left as it is.
    int32_t hangRestartSeconds = 0;
    // 0: the copy's size is not looked at; else its limit in MiB.
    int32_t memoryRestartMiB = 0;
    RestartTimes restartTimes;
    // How long a copy asked to close is given before it is ended.
    int32_t closeWaitSeconds = 0;
    // 1: the moment its copy ends it is checked, and started when none runs.
    int32_t exitRestart = 0;
    // A command line started after a start that follows an end or fails
    // (guard/notify.h), as written; empty: none.
    Text notify;
    // The file its copies' standard output and error are appended to, as
    // written (a relative one lies in the guard's folder); used only when
    // its start plans it (start.output).
    Text output;
    // Past this many MiB the file is moved aside before a start.
    int32_t outputLimitMiB = 0;
    // 1: each copy it starts runs in a job of its own, and the guard ends
    // the whole job whenever it ends the copy.
    int32_t tree = 0;
    // How a start shows it: 1 + a row of the Show words, or kNoShow.
    int8_t show = kNoShow;
    // Its working folder and its variables, as written (empty: none).
    Text folder;
    Text environment;
    // Seconds from the beginning of the work to the first check, or
    // kNoStartDelay (the rule's) for one interval.
    int32_t startDelaySeconds = 0;
    // 1 + the index of the program whose copy must run before this one is
    // started (AfterIndex), or kNoAfter; and the section as written. Read
    // alone, an After names any section or none; once every section is
    // read, ResolveAfters keeps only one that can be waited for.
    int8_t after = kNoAfter;
    Text afterWritten;
    // ResolveAfters has looked at it: one it dropped is not looked at again.
    bool afterResolved = false;
    // A copy that ends by itself with one of these codes is left ended.
    DWORD stopCodes[kMostStopCodes] = {};
    int8_t stopCodeCount = 0;
    // 1: at the end of the work period its copy is asked to close and then
    // ended, as for RestartAt.
    int32_t closeAtEnd = 0;
    IgnoredValue ignored[kMostIgnoredValues];
    int ignoredCount = 0;
    // What its start is given, made from the keys above (PlanProgramStart).
    StartPlan start;
};

// The name of the section of program index, 0 to kMostPrograms - 1.
const char* ProgramSection(int index);

bool IsGuarded(const ProgramSettings& settings);

// The index of the program After names; -1 for none.
inline int AfterIndex(const ProgramSettings& settings) {
    return settings.after - 1;
}

// The design's keys of settings.section: its Mode, then ProcessName and
// ProcessPath when it is guarded.
void ReadModeAndProgram(const wchar_t* settingsPath, ProgramSettings& settings);

// The keys of our own of a guarded section, in the order Interval,
// HangRestart, MemoryRestart, RestartAt, CloseWait, ExitRestart, Output,
// OutputLimit, Notify, Tree, Show, Folder, Environment, StartDelay, After,
// StopCodes, CloseAtEnd, then what its start is given.
void ReadOwnKeys(const wchar_t* settingsPath, ProgramSettings& settings);

// A section read whole into fresh settings: ReadModeAndProgram, then
// ReadOwnKeys.
ProgramSettings ReadProgramSettings(const wchar_t* settingsPath, const char* section);

// What the start is given, made from the keys read (once, so that no start
// converts or builds anything the settings fix): the path's command line;
// Show's window and creation flags; the Folder or the path's folder;
// Ravlok's environment with the Environment pairs set or removed; the
// Output. A relative Output or Folder is taken from the folder of
// settingsPath; one that gives no full path is ignored, and so is a pair of
// Environment without '=' or without a name.
void PlanProgramStart(ProgramSettings& settings, const wchar_t* settingsPath = nullptr);

// An After that cannot be waited for: noted as ignored, and the program
// starts without waiting.
void DropAfter(ProgramSettings& settings);

// Whether code is one of the program's StopCodes.
bool IsStopCode(const ProgramSettings& settings, DWORD code);

// Two programs never write into one file: when later names the output file
// of earlier, later goes without it, and its Output is noted as ignored.
void DropSharedOutput(ProgramSettings& later, const ProgramSettings& earlier);

// The seconds a settings value gives: Interval 1 to 3600, else 10; HangRestart
// 5 to 3600 (1 to 4 read as 5, more as 3600), 0 for off; CloseWait 1 to
// 600, else 10. MemoryRestart: MiB from 1 to 4095, else 0 for off.
// OutputLimit: MiB from 1 to 4095, else 10.
int32_t IntervalFromNumber(int32_t number);
int32_t HangRestartFromNumber(int32_t number);
int32_t CloseWaitFromNumber(int32_t number);
int32_t MemoryRestartFromNumber(int32_t number);
int32_t OutputLimitFromNumber(int32_t number);

// The number a key of our own gives, value as read; noted as ignored when
// the value used differs from what the number rule reads.
void NoteValueUsed(ProgramSettings& settings, const char* key, const Text& value, int32_t used);

// The values of our own a program's part of the Begin line adds, appended
// to details as the log writes them (" Interval=10 HangRestart=5
// ExitRestart=1"): Interval always, each other when it is on (CloseWait
// when it is not 10, OutputLimit with Output; Environment as written).
void AppendOwnValues(const ProgramSettings& settings, Text* details);

// A guarded program's part of the Begin line, after [ProcessSafe]'s place
// in it: "; <section> Mode=1 ProcessName=... <own values> command line <...>
// in folder <...>" and its Notify when it has one.
void AppendProgramPart(Text* details, const ProgramSettings& settings);

// Where and how the program starts: "command line <...> in folder <...>",
// and " Notify=<...>" when it has one.
void AppendStartPart(Text* details, const ProgramSettings& settings);

// The settings file read again: each key whose value in force differs
// between old and fresh, as "; <section> <Key> <old> -> <new>" (only Mode
// when one of them is guarded and the other not; nothing when neither is).
// The number of keys changed.
int AppendSettingsChanges(Text* details, const ProgramSettings& old, const ProgramSettings& fresh);

// After the Begin line, once for a guarded section: NoName when it has no
// ProcessName, and each value of our own that was not taken as written.
void LogSettingsNotes(const ProgramSettings& settings);

// Once: each section of the file named like a program's that is none of the
// eight read.
void LogUnreadSections(const wchar_t* settingsPath);

// Frees the texts read; the process is about to end.
void ReleaseSettingsTexts(ProgramSettings& settings);
