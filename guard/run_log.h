// Ravlok's own record of what it did, kept only when the settings ask for it:
// RavlokLog.txt beside the executable, UTF-8 with a byte-order mark, CRLF line
// ends, one line per event. Each line is written whole with one open, one
// write and one close, so no handle stays open and the file can be read,
// moved or deleted while Ravlok runs. A line that cannot be written is dropped
// and nothing else changes; a line the disk takes only part of is cut back,
// so the file holds only whole lines.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "guard/event_kinds.h"
#include "platform/text.h"

// Turns the log on in the folder given: the first units of folder (UTF-16,
// with its trailing separator; the executable's folder). Called on the main
// thread: before the closer thread exists, and when the settings file read
// again switches the log on; a line the closer is writing meanwhile is
// written whole before or after.
void StartRunLog(const wchar_t* folder, size_t units);
// The file log is on, or the reports to the Application log are
// (guard/event_reports.h): an event goes to each that is on.
bool RunLogOn();

// Writes "<local date and time> <word> <details>", the word of the kind given,
// when the log is on, and reports "<word> <details>" when the reports are. The
// details follow format, whose fields take, in order:
//   %d int32_t   %u DWORD   %s ASCII or UTF-8 text   %% a percent sign
//   %t const Text* (ANSI, written as UTF-8)   %w const wchar_t* (zero-ended)
// In the text fields (%s, %t, %w) a control character (below 0x20, and 0x7F)
// is written as \r, \n, \t or \xNN; a text field right after a '"' in format
// is quoted, and there '"' is written as \" and '\' as \\; in one right after
// a '<' (a path, kept as written) a control character is written \xNN only.
void LogEvent(Event kind, const char* format, ...);

// The details of a line whose parts vary in number, made a piece at a time:
// the fields of each format are written as LogEvent writes them.
void AppendLogDetails(Text* details, const char* format, ...);

// The same with the details made already.
void LogEventDetails(Event kind, const Text& details);

// The system's message for an error code, one line of UTF-16 without its line
// end, zero-ended in buffer; empty when the system has none.
void SystemMessage(DWORD code, wchar_t* buffer, DWORD units);

// Turns the file log off and forgets its paths (the closer's next line is
// not written).
void StopRunLog();

constexpr wchar_t kLogFileName[] = L"RavlokLog.txt";
constexpr wchar_t kOldLogFileName[] = L"RavlokLog.old.txt";
// Past this size the log is moved aside and a new one started.
constexpr LONGLONG kLogLimitBytes = 1 << 20;
// How long a line waits for another program that holds the log open.
constexpr DWORD kLogBusyWaitMs = 200;
constexpr size_t kSystemMessageUnits = 512;
