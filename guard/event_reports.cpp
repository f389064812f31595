#include "guard/event_reports.h"

#include <stdlib.h>

#include "platform/system.h"

namespace {

constexpr WORD kNoCategory = 0;
constexpr WORD kOneString = 1;
constexpr DWORD kNoData = 0;

// The source reported to, or none while the reports are off. The handle may
// be used by several threads at once, and once opened it is kept to the
// process's end (Opened): the closer thread may report until then, also
// after the settings file read again switched the reports off.
HANDLE volatile Source = nullptr;
HANDLE Opened = nullptr;

bool IsHighSurrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

DWORD StartEventReports() {
    if (!Opened) Opened = Sys.RegisterEventSourceW(nullptr, kEventSourceName);
    Source = Opened;
    if (Opened) return 0;
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_INVALID_HANDLE;
}

void PauseEventReports() {
    Source = nullptr;
}

bool EventReportsOn() {
    return Source != nullptr;
}

void ReportEvent(Event kind, const Text& text) {
    const HANDLE source = Source;
    if (!source) return;
    const int bytes = static_cast<int>(text.Size());
    const int units =
        bytes > 0 ? MultiByteToWideChar(CP_UTF8, 0, text.Data(), bytes, nullptr, 0) : 0;
    if (bytes > 0 && units <= 0) return;
    wchar_t* string =
        static_cast<wchar_t*>(malloc((static_cast<size_t>(units) + 1) * sizeof(wchar_t)));
    if (!string) return;
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.Data(), bytes, string, units);
    // A longer string makes the whole report fail: its end is cut instead,
    // on a whole character.
    int kept = units;
    if (kept > kMostReportUnits) {
        kept = kMostReportUnits;
        if (IsHighSurrogate(string[kept - 1])) --kept;
    }
    string[kept] = L'\0';
    LPCWSTR strings[kOneString] = {string};
    const EventKind& row = KindOf(kind);
    Sys.ReportEventW(source, row.type, kNoCategory, row.id, nullptr, kOneString, kNoData, strings,
                     nullptr);
    free(string);
}

void StopEventReports() {
    if (Opened) Sys.DeregisterEventSource(Opened);
    Opened = nullptr;
    Source = nullptr;
}
