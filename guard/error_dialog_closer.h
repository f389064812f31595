// The error-dialog closer: the worker thread that closes the application-error
// dialogs crashed programs leave on the screen.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/text.h"

// What the closer is told before its thread starts, and when the settings
// file is read again (ChangeCloserSettings): each pass goes by it as it is.
constexpr int32_t kMostTitleMarkers = 8;
struct CloserSettingsRecord {
    // 1: pass after pass, 10 seconds apart, until the work period is over.
    int32_t Repeat;
    // Markers besides the built-in one, as ANSI bytes; they close visible
    // dialogs only.
    Text TitleMarkers[kMostTitleMarkers];
    int32_t TitleMarkerCount;
};
extern CloserSettingsRecord CloserSettings;

// The markers of a settings value: the pieces between "|", empty ones left
// out, at most kMostTitleMarkers; stored in CloserSettings.
void SetTitleMarkers(const Text& value);

// What the closer is told (Repeat, and the markers of Title), from its next
// pass on: before the work period starts it (start true) and when the
// settings file is read again. True when a closer thread is to be started
// now: none runs (none was started, or the last made its last pass without
// Repeat), and start is true or Repeat is 1.
bool ChangeCloserSettings(int32_t repeat, const Text& title, bool start);

// Back to nothing told and no closer running.
void ClearCloserSettings();

// Thread routine: one pass down the Z-order from the first dialog-class
// window, closing every window whose title holds the built-in marker and
// every visible dialog whose title holds a marker of the settings, pausing
// after every window; with Repeat, a new pass 10 seconds after each until the
// work period is over, pausing only after a window it asked to close.
DWORD WINAPI ErrorDialogCloser(LPVOID parameter);

// Whether the title holds the marker's text: its bytes starting at a
// character of the title, never across two. An empty marker is none.
bool TitleHoldsMarker(const Text& title, const char* marker, size_t markerSize);

// A window's title (at most 511 characters) as ANSI text; empty when it has
// none or cannot be read.
Text ReadWindowTitle(HWND window);

// The marker, as code page 936 bytes: "应用程序错误".
extern const char ErrorTitleMarker[];
extern const size_t ErrorTitleMarkerSize;

// How long the closer waits for a window to answer WM_CLOSE.
constexpr UINT kCloseReplyTimeoutMs = 3000;
constexpr DWORD kCloserPauseMs = 500;
// Between two passes: that long, looking at the period's end every pause.
constexpr DWORD kRepeatWaitMs = 10000;
