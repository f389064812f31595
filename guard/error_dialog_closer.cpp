#include "guard/error_dialog_closer.h"

#include <string.h>

#include "guard/run_log.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "platform/wide_text.h"

// "应用程序错误" in code page 936; searched for byte by byte, never converted.
const char ErrorTitleMarker[] = "\xD3\xA6\xD3\xC3\xB3\xCC\xD0\xF2\xB4\xED\xCE\xF3";
const size_t ErrorTitleMarkerSize = sizeof ErrorTitleMarker - 1;

namespace {

constexpr char kMarkerSeparator = '|';
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr int kTitleBufferUnits = 512;
// Room for the dialog class name; a longer name, cut to fit, still differs.
constexpr int kClassBufferUnits = 16;

DWORD OwnerOf(HWND window) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner;
}

// The closer reads CloserSettings while the main thread may change it (the
// settings file read again): each look at the markers holds the lock for
// that moment only.
SRWLOCK SettingsLock = SRWLOCK_INIT;

bool HoldsOwnMarker(const Text& title, const CloserSettingsRecord& markers) {
    bool holds = false;
    AcquireSRWLockShared(&SettingsLock);
    for (int32_t i = 0; i < markers.TitleMarkerCount && !holds; ++i) {
        const Text& marker = markers.TitleMarkers[i];
        holds = TitleHoldsMarker(title, marker.Data(), marker.Size());
    }
    ReleaseSRWLockShared(&SettingsLock);
    return holds;
}

// A window the system's message boxes are made of: shown, of the dialog class.
bool IsVisibleDialog(HWND window) {
    if (!IsWindowVisible(window)) return false;
    wchar_t name[kClassBufferUnits];
    const int units = GetClassNameW(window, name, kClassBufferUnits);
    return units > 0 && lstrcmpW(name, kDialogClass) == 0;
}

// The built-in marker closes any window below the first dialog, judged by its
// title alone. A marker of the user's own is a word any window may show (an
// editor's "Error log.txt", every thread's hidden "Default IME"), so it
// closes only a visible dialog.
bool HoldsMarker(HWND window, const Text& title, const CloserSettingsRecord& markers) {
    if (TitleHoldsMarker(title, ErrorTitleMarker, ErrorTitleMarkerSize)) return true;
    return HoldsOwnMarker(title, markers) && IsVisibleDialog(window);
}

} // namespace

CloserSettingsRecord CloserSettings;

namespace {

// Under the lock: no closer thread runs.
bool NoCloser = true;

// After a pass: on with Repeat, else the closer ends and says so.
bool RepeatsAfterPass() {
    AcquireSRWLockExclusive(&SettingsLock);
    NoCloser = CloserSettings.Repeat != 1;
    const bool repeats = !NoCloser;
    ReleaseSRWLockExclusive(&SettingsLock);
    return repeats;
}

} // namespace

bool ChangeCloserSettings(int32_t repeat, const Text& title, bool start) {
    AcquireSRWLockExclusive(&SettingsLock);
    CloserSettings.Repeat = repeat;
    SetTitleMarkers(title);
    const bool startNow = NoCloser && (start || repeat == 1);
    if (startNow) NoCloser = false;
    ReleaseSRWLockExclusive(&SettingsLock);
    return startNow;
}

void ClearCloserSettings() {
    ChangeCloserSettings(0, Text(), false);
    NoCloser = true;
}

// The search steps from character to character of the ANSI code page, so
// the bytes of a marker that straddle two characters of the title are no
// match: the title must hold the marker's text.
bool TitleHoldsMarker(const Text& title, const char* marker, size_t markerSize) {
    if (markerSize == 0 || markerSize > title.Size()) return false;
    const char* bytes = title.Data();
    const size_t last = title.Size() - markerSize;
    for (size_t at = 0; at <= last; ++at) {
        if (memcmp(bytes + at, marker, markerSize) == 0) return true;
        if (IsDBCSLeadByte(static_cast<BYTE>(bytes[at]))) ++at;
    }
    return false;
}

void SetTitleMarkers(const Text& value) {
    for (Text& marker : CloserSettings.TitleMarkers)
        marker.Clear();
    CloserSettings.TitleMarkerCount = 0;
    const char* bytes = value.Data();
    const size_t size = value.Size();
    size_t begin = 0;
    for (size_t at = 0; at <= size; ++at) {
        if (at < size && IsDBCSLeadByte(static_cast<BYTE>(bytes[at])) && at + 1 < size) {
            ++at;
            continue;
        }
        if (at < size && bytes[at] != kMarkerSeparator) continue;
        if (at > begin && CloserSettings.TitleMarkerCount < kMostTitleMarkers)
            CloserSettings.TitleMarkers[CloserSettings.TitleMarkerCount++].Assign(bytes + begin,
                                                                                  at - begin);
        begin = at + 1;
    }
}

Text ReadWindowTitle(HWND window) {
    wchar_t title[kTitleBufferUnits];
    const int units = Sys.GetWindowTextW(window, title, kTitleBufferUnits);
    return units > 0 ? TextFromWide(title, units) : Text();
}

namespace {

// The first window below that belongs to another thread: a window that its
// close destroys can take its thread's other windows with it (the thread's
// hidden default IME window, which stands right below it, and the windows it
// owns), and a window that no longer exists has no next window.
HWND NextOfAnotherThread(HWND window) {
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    HWND next = Sys.GetWindow(window, GW_HWNDNEXT);
    while (next && GetWindowThreadProcessId(next, nullptr) == thread)
        next = Sys.GetWindow(next, GW_HWNDNEXT);
    return next;
}

// One window of the pass; gives the window to look at next, and tells
// whether the window was asked to close. For a marked window the next one is
// taken before the close is sent.
HWND CloserStep(HWND window, DWORD ownProcess, const CloserSettingsRecord& markers, bool* asked) {
    *asked = false;
    const DWORD owner = OwnerOf(window);
    // The guard's own windows belong to a thread that pumps no messages
    // during the work period; reading their titles would wait for ever.
    if (owner == ownProcess) return Sys.GetWindow(window, GW_HWNDNEXT);
    const Text title = ReadWindowTitle(window);
    if (!HoldsMarker(window, title, markers)) return Sys.GetWindow(window, GW_HWNDNEXT);
    const HWND next = NextOfAnotherThread(window);
    *asked = true;
    DWORD_PTR reply = 0;
    const bool answered = Sys.SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG,
                                                  kCloseReplyTimeoutMs, &reply) != 0;
    LogEvent(Event::Closed, "pid=%u answered=%s title=\"%t\"", owner, answered ? "yes" : "no",
             &title);
    return next;
}

enum class PassEnd { Bottom, WorkOver };

// The first pass pauses after every window it looks at. The later passes of
// Repeat pause only after a window they asked to close: on a desktop of a
// hundred windows a pass then takes moments instead of 50 s, and a box that
// comes up meanwhile waits no longer than the 10 s between two passes.
enum class PassPause { EveryWindow, AfterClose };

// One pass down the Z-order from the first dialog-class window.
PassEnd ClosePass(const CloserSettingsRecord& markers, DWORD ownProcess, PassPause pause) {
    HWND window = Sys.FindWindowExW(nullptr, nullptr, kDialogClass, nullptr);
    while (window) {
        bool asked = false;
        window = CloserStep(window, ownProcess, markers, &asked);
        if (asked || pause == PassPause::EveryWindow) Sys.Sleep(kCloserPauseMs);
        if (WorkEndFlag.load() == 1) return PassEnd::WorkOver;
    }
    return PassEnd::Bottom;
}

// The pause between two passes, cut short by the end of the work period.
bool WaitForNextPass() {
    for (DWORD waited = 0; waited < kRepeatWaitMs; waited += kCloserPauseMs) {
        Sys.Sleep(kCloserPauseMs);
        if (WorkEndFlag.load() == 1) return false;
    }
    return true;
}

} // namespace

DWORD WINAPI ErrorDialogCloser(LPVOID) {
    const DWORD ownProcess = GetCurrentProcessId();
    PassPause pause = PassPause::EveryWindow;
    // Each pass with what the closer was told last.
    while (ClosePass(CloserSettings, ownProcess, pause) == PassEnd::Bottom && RepeatsAfterPass() &&
           WaitForNextPass())
        pause = PassPause::AfterClose;
    return 0;
}
