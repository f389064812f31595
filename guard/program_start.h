// Starting a program: what a start is given, planned once from the settings,
// and the one call that creates the process and records which process it
// created.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "guard/process_identity.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

// What a start is given, made once from the path (and the keys that shape a
// start) rather than at every start; a part of the start the settings
// decide is a field here, filled when the settings are read.
struct StartPlan {
    // The command line as the log lines show it (CommandLineFor).
    Text commandLine;
    // The same in UTF-16; each start copies it into a buffer of its own,
    // since CreateProcessW may write into its command line.
    WideText wideCommandLine;
    // The working folder (WorkingFolder); none: the new process keeps the
    // guard's.
    WideText folder;
    // Both given by PlanStart.
    WORD show = 0;
    DWORD creationFlags = 0;
    // The whole environment block (with CREATE_UNICODE_ENVIRONMENT among the
    // flags); none: the new process gets the guard's.
    WideText environment;
    // The line was left as written because it named no file when planned.
    bool namedNoFile = false;
    // The file the copy's standard output and error are appended to, as a
    // full path shorter than MAX_PATH, moved aside before a start once it is
    // past outputLimitBytes; none: the program's own (a console window of
    // its own for a console program).
    WideText output;
    // At most 4095 MiB, less than 4 GiB.
    DWORD outputLimitBytes = 0;
    // Each copy is made in a job of its own, so that its whole tree can be
    // ended with it.
    bool tree = false;
    // The lock another Ravlok guarding the same program takes for its check
    // and start too (ProgramLockName).
    WideText lockName;
};

// The parts of a start that may fail while the copy still starts, in the
// order they are tried: the old output file moved aside (else the file is
// written on), the output file had (else the copy starts as without one),
// the job made and joined (else it starts as without a tree).
constexpr int kRollPart = 0;
constexpr int kOutputPart = 1;
constexpr int kTreePart = 2;
constexpr int kStartParts = 3;

// What a start with an output file or a tree gives beside the process: the
// job the copy runs in (none without one), and by part the error code that
// left it without that part (0: it worked, or was not asked for).
struct StartExtras {
    UniqueHandle job;
    DWORD errors[kStartParts] = {};
};

// The plan for a path as StartProcess takes it: the path as the whole command
// line (quoted when it names a file), its folder as the working folder;
// hideFlag exactly 1 starts it hidden.
StartPlan PlanStart(const Text& path, int32_t hideFlag);
// The same into a plan of its own, whose other fields stay as they are.
void PlanStart(StartPlan& plan, const Text& path, int32_t hideFlag);

// Before a start: a line left as written because it named no file is looked
// at again and quoted from then on once it names one (a program installed
// after the settings were read). A line quoted, or one that begins with a
// quote, is never looked at again.
void RenewStartPlan(StartPlan& plan);

// The one start: creates the process the plan describes and closes both of
// the handles the system gave. The new process id, or 0 with *error (when
// given) holding the system's error code. With started given, the new
// process is recorded there (its creation time read through its handle
// before that is closed; none when the start failed). With watch given, the
// new process is also opened there with kWatchAccess, while the handle the
// start gave is still open, so it is that very process. With an output file
// the copy gets it as its standard output and error and the NUL device as
// its input, those two handles alone inherited, and no console window;
// both handles are closed here. With a tree it is created suspended, put in
// a new job and then let run; extras, when given, holds the job and tells
// what could not be had (without it the job is closed here).
int32_t StartPlanned(const StartPlan& plan, StartedProcess* started = nullptr,
                     DWORD* error = nullptr, UniqueHandle* watch = nullptr,
                     StartExtras* extras = nullptr);

// Starts path as a whole command line with its folder as working directory;
// hideFlag 1 starts it hidden. The new process id, or 0.
int32_t StartProcess(const Text& path, int32_t hideFlag);

// StartProcess with what StartPlanned records.
int32_t StartProcess(const Text& path, int32_t hideFlag, StartedProcess* started,
                     DWORD* error = nullptr, UniqueHandle* watch = nullptr);
