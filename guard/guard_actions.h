// What the guard does to other programs: keeps one running and closes the
// application-error dialogs that crashed programs leave behind.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/text.h"

// Id of the first process in a snapshot whose executable name equals name
// apart from letter case; 0 when none does or the name is empty.
int32_t FindProcessByName(const Text& name);

// Starts path as a whole command line with its folder as working directory;
// hideFlag 1 starts it hidden. The new process id, or 0.
int32_t StartProcess(const Text& path, int32_t hideFlag);

// The command line and the working folder StartProcess uses for a path.
Text CommandLineFor(const Text& path);
Text WorkingFolder(const Text& path);

// What the closer is told before its thread starts. It takes its own copy
// when it starts; the work period does not change it afterwards.
constexpr int32_t kMostTitleMarkers = 8;
struct CloserSettingsRecord {
    // 1: pass after pass, 10 seconds apart, until the work period is over.
    int32_t Repeat;
    // Markers besides the built-in one, as ANSI bytes.
    Text TitleMarkers[kMostTitleMarkers];
    int32_t TitleMarkerCount;
};
extern CloserSettingsRecord CloserSettings;

// The markers of a settings value: the pieces between "|", empty ones left
// out, at most kMostTitleMarkers; stored in CloserSettings.
void SetTitleMarkers(const Text& value);

// A process the guard started, told apart from a later process given the same
// id by its creation time. Holds no handle; id 0 means none.
struct StartedProcess {
    DWORD id = 0;
    FILETIME created = {};
};

// StartProcess that also records the new process in *started (its creation
// time read through its handle before that is closed); none when it failed.
// Then *error, when given, holds the system's error code.
int32_t StartProcess(const Text& path, int32_t hideFlag, StartedProcess* started,
                     DWORD* error = nullptr);

// The same id and the same creation time: one process, not a later one
// that was given the id again.
bool IsSameProcess(const StartedProcess& a, const StartedProcess& b);

// Whether that very process is still running.
bool StillRuns(const StartedProcess& started);

// Thread routine: one pass down the Z-order from the first dialog-class
// window, closing every window whose title holds an error marker; with
// Repeat, a new pass 10 seconds after each until the work period is over.
DWORD WINAPI ErrorDialogCloser(LPVOID parameter);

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
