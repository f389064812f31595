// Test helper: a program whose window stops answering.
//   hang_app.exe [--hang-after MS [--hang-within MS] | --hang-when-told] [--no-window]
//                [--hidden] [--answering-window] [--stay SECONDS] [--exit-code N]
//                [--child "PATH"]
// Each start appends "<pid> start <Unix ns>" to "<own exe path>.log". Unless
// --no-window it makes one top-level window titled "hang_app <pid>", shown
// unless --hidden, and takes its messages; --hang-after MS later it appends
// "<pid> hang <Unix ns>" and stops taking messages for good, so that the
// system calls the window hung about 5 s later; with --hang-within MS at a
// moment of its own up to that much later still; with --hang-when-told once
// its window is posted WM_APP, at the moment a test chooses (no time that a
// slow start may use up). --answering-window adds a second visible window,
// "hang_app <pid> answering", on a thread of its own that keeps answering.
// Ends after --stay seconds (default 300), with exit code N (default 0), or
// when killed. With --child it first starts the program at PATH (StartAskedChild).
// A guard counts a copy as hung only once a check has seen it answering (or
// 60 s after its start): --hang-after leaves a check that room.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "append_line.h"

namespace {

constexpr long kDefaultStaySeconds = 300;
constexpr DWORD kMsPerSecond = 1000;
constexpr DWORD kSleepStepMs = 100;
constexpr wchar_t kClassName[] = L"RavlokTestHangApp";
// Posted to the window: stop taking messages now (--hang-when-told).
constexpr UINT kHangNowMessage = WM_APP;
// Without a caption and never active, as the window_maker helper's windows:
// activation would message other threads' windows, which may be hung.
constexpr DWORD kWindowStyle = WS_POPUP | WS_BORDER;
// 100-ns intervals from 1601-01-01 to 1970-01-01.

struct Options {
    bool hangs = false;
    DWORD hangAfterMs = 0;
    bool hangsWhenTold = false;
    bool window = true;
    bool shown = true;
    bool answeringWindow = false;
    DWORD stayMs = kDefaultStaySeconds * kMsPerSecond;
    UINT exitCode = 0;
};

Options ReadOptions(const wchar_t* commandLine) {
    Options options;
    const wchar_t* hang = wcsstr(commandLine, L"--hang-after ");
    if (hang) {
        options.hangs = true;
        options.hangAfterMs = wcstoul(hang + wcslen(L"--hang-after "), nullptr, 10);
    }
    options.hangsWhenTold = wcsstr(commandLine, L"--hang-when-told") != nullptr;
    const wchar_t* within = wcsstr(commandLine, L"--hang-within ");
    if (within) {
        const DWORD spread = wcstoul(within + wcslen(L"--hang-within "), nullptr, 10);
        // Each copy its own moment, so that copies started at one phase of
        // a cycle hang at every phase of it.
        srand(GetTickCount() ^ (GetCurrentProcessId() << 16));
        options.hangAfterMs += static_cast<DWORD>(
            (static_cast<unsigned long long>(rand()) * (spread + 1)) / (RAND_MAX + 1ULL));
    }
    const wchar_t* stay = wcsstr(commandLine, L"--stay ");
    if (stay) options.stayMs = wcstoul(stay + wcslen(L"--stay "), nullptr, 10) * kMsPerSecond;
    const wchar_t* exitCode = wcsstr(commandLine, L"--exit-code ");
    if (exitCode) options.exitCode = wcstoul(exitCode + wcslen(L"--exit-code "), nullptr, 10);
    options.window = wcsstr(commandLine, L"--no-window") == nullptr;
    options.shown = wcsstr(commandLine, L"--hidden") == nullptr;
    options.answeringWindow = wcsstr(commandLine, L"--answering-window") != nullptr;
    return options;
}

DWORD MsSince(DWORD start) {
    return GetTickCount() - start;
}

void SleepUntil(DWORD start, DWORD ms) {
    while (MsSince(start) < ms)
        Sleep(kSleepStepMs);
}

HWND MakeWindow(const wchar_t* suffix, bool shown) {
    wchar_t title[64];
    wsprintfW(title, L"hang_app %lu%s", GetCurrentProcessId(), suffix);
    HWND window = CreateWindowExW(0, kClassName, title, kWindowStyle, 60, 60, 320, 120, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window && shown)
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    return window;
}

DWORD WINAPI AnsweringThread(LPVOID) {
    if (!MakeWindow(L" answering", true)) return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

// True when the hang message was among them.
bool TakeWaitingMessages() {
    bool told = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == kHangNowMessage) told = true;
        DispatchMessageW(&message);
    }
    return told;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const DWORD start = GetTickCount();
    const Options options = ReadOptions(GetCommandLineW());
    LogMoment("start");
    StartAskedChild(GetCommandLineW());
    if (!options.window) {
        SleepUntil(start, options.stayMs);
        return static_cast<int>(options.exitCode);
    }

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);
    if (!MakeWindow(L"", options.shown)) return 1;
    if (options.answeringWindow) {
        HANDLE thread = CreateThread(nullptr, 0, AnsweringThread, nullptr, 0, nullptr);
        if (thread) CloseHandle(thread);
    }

    while (MsSince(start) < options.stayMs) {
        if (options.hangs && MsSince(start) >= options.hangAfterMs) {
            LogMoment("hang");
            SleepUntil(start, options.stayMs);
            return static_cast<int>(options.exitCode);
        }
        DWORD next = options.stayMs;
        if (options.hangs && options.hangAfterMs < next) next = options.hangAfterMs;
        const DWORD passed = MsSince(start);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, next > passed ? next - passed : 0,
                                  QS_ALLINPUT);
        if (TakeWaitingMessages() && options.hangsWhenTold) {
            LogMoment("hang");
            SleepUntil(start, options.stayMs);
            return static_cast<int>(options.exitCode);
        }
    }
    return static_cast<int>(options.exitCode);
}
