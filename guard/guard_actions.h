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

// A process the guard started, told apart from a later process given the same
// id by its creation time. Holds no handle; id 0 means none.
struct StartedProcess {
    DWORD id = 0;
    FILETIME created = {};
};

// StartProcess that also records the new process in *started (its creation
// time read through its handle before that is closed); none when it failed.
int32_t StartProcess(const Text& path, int32_t hideFlag, StartedProcess* started);

// Whether that very process is still running.
bool StillRuns(const StartedProcess& started);

// Thread routine: one pass down the Z-order from the first dialog-class
// window, closing every window whose title holds the error marker.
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
