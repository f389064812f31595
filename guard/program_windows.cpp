#include "guard/program_windows.h"

#include "guard/error_dialog_closer.h"
#include "platform/system.h"

namespace {

struct WindowsSeen {
    DWORD processId;
    bool anyVisible;
    bool anyAnswering;
    HWND firstHung;
};

// The windows a program shows: its visible top-level ones.
bool IsVisibleWindowOf(HWND window, DWORD processId) {
    DWORD owner = 0;
    Sys.GetWindowThreadProcessId(window, &owner);
    return owner == processId && Sys.IsWindowVisible(window);
}

// One top-level window of the walk; the walk stops at the first visible
// window of the process that answers, since one such window is enough.
BOOL CALLBACK LookAtWindow(HWND window, LPARAM context) {
    WindowsSeen* seen = reinterpret_cast<WindowsSeen*>(context);
    if (!IsVisibleWindowOf(window, seen->processId)) return TRUE;
    seen->anyVisible = true;
    if (!Sys.IsHungAppWindow(window)) {
        seen->anyAnswering = true;
        return FALSE;
    }
    if (!seen->firstHung) seen->firstHung = window;
    return TRUE;
}

struct CloseRequest {
    DWORD processId;
    int posted;
};

BOOL CALLBACK AskWindowToClose(HWND window, LPARAM context) {
    CloseRequest* request = reinterpret_cast<CloseRequest*>(context);
    if (!IsVisibleWindowOf(window, request->processId)) return TRUE;
    if (Sys.PostMessageW(window, WM_CLOSE, 0, 0)) ++request->posted;
    return TRUE;
}

} // namespace

ProgramWindows LookAtProgramWindows(DWORD processId, Text* hungTitle) {
    if (hungTitle) hungTitle->Clear();
    WindowsSeen seen = {processId, false, false, nullptr};
    Sys.EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&seen));
    if (!seen.anyVisible) return ProgramWindows::None;
    if (seen.anyAnswering) return ProgramWindows::Answering;
    // Another process's title is read without a message; one of this
    // process's own would be asked of its thread, and that could wait.
    if (hungTitle && processId != GetCurrentProcessId())
        *hungTitle = ReadWindowTitle(seen.firstHung);
    return ProgramWindows::Hung;
}

int AskProgramToClose(DWORD processId) {
    CloseRequest request = {processId, 0};
    Sys.EnumWindows(AskWindowToClose, reinterpret_cast<LPARAM>(&request));
    return request.posted;
}
