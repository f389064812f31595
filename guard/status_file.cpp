#include "guard/status_file.h"

#include <stdlib.h>
#include <string.h>

#include "guard/guarded_program.h"
#include "guard/local_time.h"
#include "guard/run_log.h"
#include "guard/session_end.h"
#include "guard/work_period.h"
#include "platform/pause.h"
#include "platform/system.h"
#include "platform/unique_handle.h"

namespace {

// [Ravlok] and eight sections of at most about 300 bytes each.
constexpr int kStatusBytes = 4096;
constexpr int kNumberBytes = 12;
constexpr int64_t kFileTimeUnitsPerMs = 10000;
constexpr int64_t kFileTimeUnitsPerMinute = 60000 * kFileTimeUnitsPerMs;
constexpr DWORD kReplaceWhole = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
constexpr wchar_t kByteOrderMark = 0xFEFF;
constexpr int kMoveTries = 20;
constexpr DWORD kMoveRetryMs = 10;

constexpr const char* kStateWords[] = {"waiting", "running", "closing",
                                       "failed",  "stopped", "gone"};
static_assert(sizeof kStateWords / sizeof kStateWords[0] ==
                  static_cast<size_t>(CopyState::Gone) + 1,
              "a word for every state");

// ASCII but for the section names, which the file writes as they are.
constexpr char kRavlokFormat[] =
    "[Ravlok]\r\nPid=%lu\r\nVersion=%s\r\nStarted=%s\r\nEnds=%s\r\nState=%s\r\n";
constexpr char kExitCodeFormat[] = "ExitCode=%u\r\n";
constexpr char kProgramFormat[] = "\r\n[%s]\r\nState=%s\r\nPid=%lu\r\nSince=%s\r\nStarts=%d\r\n"
                                  "LastExitCode=%s\r\nLastEnd=%s\r\nLastError=%s\r\n";
constexpr char kNumberFormat[] = "%lu";

// The file's path, and the new file's in the same allocation after it.
wchar_t* StatusPath = nullptr;
wchar_t* NewPath = nullptr;
// The work period's beginning, in 100-ns units since 1601 in UTC.
int64_t StartedUnits = 0;
// A failure is told once, until a write succeeds again.
bool FailureTold = false;

// Local time; empty for a moment never set.
void Stamp(int64_t utcUnits, char (&text)[kDateAndTimeBytes]) {
    text[0] = '\0';
    SYSTEMTIME local = {};
    if (utcUnits != 0 && LocalTimeOf(utcUnits, &local)) FormatDateAndTime(local, text);
}

int AppendProgram(char* at, const GuardedProgram& program) {
    const ProgramCopy& copy = program.copy;
    const bool runs = copy.state == CopyState::Running || copy.state == CopyState::Closing;
    char since[kDateAndTimeBytes], lastEnd[kDateAndTimeBytes];
    Stamp(copy.stateSinceUnits, since);
    Stamp(copy.lastEndUnits, lastEnd);
    char exitCode[kNumberBytes] = "", error[kNumberBytes] = "";
    if (copy.lastEndUnits != 0) wsprintfA(exitCode, kNumberFormat, copy.lastExitCode);
    if (copy.state == CopyState::Failed) wsprintfA(error, kNumberFormat, copy.lastError);
    return wsprintfA(at, kProgramFormat, program.settings.section,
                     kStateWords[static_cast<int>(copy.state)], runs ? copy.own.id : 0, since,
                     copy.starts, exitCode, lastEnd, error);
}

// The whole text, in the ANSI code page.
int MakeStatus(char* text, const char* state, const UINT* exitCode) {
    char started[kDateAndTimeBytes], ends[kDateAndTimeBytes];
    Stamp(StartedUnits, started);
    // Ravlok's start plus WorkTime minutes (none for a WorkTime below 1).
    const int32_t minutes = GuardSettings.WorkTime > 0 ? GuardSettings.WorkTime : 0;
    Stamp(StartedUnits + kFileTimeUnitsPerMinute * minutes, ends);
    int bytes = wsprintfA(text, kRavlokFormat, GetCurrentProcessId(), RAVLOK_VERSION_TEXT, started,
                          ends, state);
    if (exitCode) bytes += wsprintfA(text + bytes, kExitCodeFormat, *exitCode);
    for (const GuardedProgram& program : Programs)
        if (IsGuarded(program)) bytes += AppendProgram(text + bytes, program);
    return bytes;
}

// 0 when a new file, made whole, took the old one's place; else the
// system's error, and no new file is left behind.
DWORD Replace(const wchar_t* text, DWORD bytes) {
    DWORD error = 0;
    UniqueHandle file(Sys.CreateFileW(NewPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return GetLastError();
    DWORD written = 0;
    // A full disk may take part of a write and say it succeeded.
    if (!Sys.WriteFile(file.Get(), text, bytes, &written, nullptr))
        error = GetLastError();
    else if (written != bytes)
        error = ERROR_DISK_FULL;
    file.Reset();
    // A reader that holds the old file open without FILE_SHARE_DELETE keeps
    // it from being replaced, for the moments its read takes.
    for (int tries = 1; error == 0 && !Sys.MoveFileExW(NewPath, StatusPath, kReplaceWhole);
         ++tries) {
        error = GetLastError();
        if (tries == kMoveTries ||
            (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            break;
        PauseAnsweringSentMessages(kMoveRetryMs);
        error = 0;
    }
    if (error != 0) DeleteFileW(NewPath);
    return error;
}

void Write(const char* state, const UINT* exitCode) {
    if (!StatusPath) return;
    char text[kStatusBytes];
    const int bytes = MakeStatus(text, state, exitCode);
    wchar_t wide[kStatusBytes + 1];
    wide[0] = kByteOrderMark;
    const int units =
        MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, bytes, wide + 1, kStatusBytes);
    const DWORD error = Replace(wide, static_cast<DWORD>(units + 1) * sizeof(wchar_t));
    if (error == 0) {
        FailureTold = false;
    } else if (!FailureTold) {
        FailureTold = true;
        LogEvent(Event::StatusFailed, "code=%u", error);
    }
}

} // namespace

void StartStatusFile(const wchar_t* folder, size_t units) {
    StopStatusFile();
    if (!folder) return;
    const size_t nameUnits = sizeof kStatusFileName / sizeof(wchar_t);
    StatusPath = static_cast<wchar_t*>(malloc(2 * (units + nameUnits) * sizeof(wchar_t)));
    if (!StatusPath) return;
    NewPath = StatusPath + units + nameUnits;
    memcpy(StatusPath, folder, units * sizeof(wchar_t));
    memcpy(StatusPath + units, kStatusFileName, sizeof kStatusFileName);
    memcpy(NewPath, folder, units * sizeof(wchar_t));
    memcpy(NewPath + units, kNewStatusFileName, sizeof kNewStatusFileName);
    const int64_t now = UtcNowUnits();
    StartedUnits = now - kFileTimeUnitsPerMs * WorkPeriodElapsedMs();
    for (GuardedProgram& program : Programs)
        if (program.copy.stateSinceUnits == 0) program.copy.stateSinceUnits = now;
    WriteStatusFile();
}

bool StatusFileOn() {
    return StatusPath != nullptr;
}

void WriteStatusFile() {
    Write(SessionEndPending ? "ending" : "guarding", nullptr);
}

void EndStatusFile(UINT exitCode) {
    Write("ended", &exitCode);
    StopStatusFile();
}

void StopStatusFile() {
    free(StatusPath);
    StatusPath = nullptr;
    NewPath = nullptr;
    FailureTold = false;
}
