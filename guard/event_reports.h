// Ravlok's events, also reported to the system's Application log under the
// source "Ravlok" when the settings ask for it: each with the ID and type of
// its kind and one insertion string, the log line's text after its time
// stamp. A report that fails is dropped; nothing waits for it or tries it
// again, and no lock is held around it.
#pragma once

#include <windows.h>

#include "guard/event_kinds.h"
#include "platform/text.h"

// Opens the source, or reports to it again after PauseEventReports. Called on
// the main thread: before the closer thread exists, and when the settings
// file read again switches the reports on. 0 when it is open, else the error
// code, and then nothing is reported.
DWORD StartEventReports();

// Nothing is reported from now on; the source stays open for a later start.
void PauseEventReports();
bool EventReportsOn();

// Reports text (UTF-8) as one event of that kind, when the source is open.
void ReportEvent(Event kind, const Text& text);

// Closes the source.
void StopEventReports();

constexpr wchar_t kEventSourceName[] = L"Ravlok";
// The longest insertion string the Application log takes, in UTF-16 units.
constexpr int kMostReportUnits = 31839;
