// Test helper: a program that holds a given amount of memory and keeps an
// answering window, and says when it is asked to close.
//   memory_app.exe [--commit MIB [--untouched]] [--ignore-close] [--no-window]
//                  [--stay SECONDS] [--child "PATH"]
// Each start appends "<pid> start <Unix ns>" to "<own exe path>.log", then
// commits and touches MIB MiB (with --untouched commits it and writes none of
// it) and appends "<pid> committed <Unix ns>", or "<pid> refused <Unix ns>"
// when the system would not commit that much. Built for 64-bit Windows too
// (memory_app64.exe), where it may hold more than 4 GiB. Unless
// --no-window it makes one visible top-level window titled
// "memory_app <pid>" and takes its messages; a WM_CLOSE appends
// "<pid> close <Unix ns>" and ends the program, or with --ignore-close is
// only noted. Ends after --stay seconds (default 300) or when killed. With
// --child it first starts the program at PATH (StartAskedChild).
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "append_line.h"

namespace {

constexpr long kDefaultStaySeconds = 300;
constexpr DWORD kMsPerSecond = 1000;
constexpr SIZE_T kBytesPerMiB = 1 << 20;
constexpr SIZE_T kPageBytes = 4096;
constexpr UINT_PTR kStayTimer = 1;
constexpr wchar_t kClassName[] = L"RavlokTestMemoryApp";
// Without a caption and never active, as the other helpers' windows.
constexpr DWORD kWindowStyle = WS_POPUP | WS_BORDER;
// 100-ns intervals from 1601-01-01 to 1970-01-01.

struct Options {
    SIZE_T commitMiB = 0;
    bool touch = true;
    bool ignoreClose = false;
    bool window = true;
    DWORD stayMs = kDefaultStaySeconds * kMsPerSecond;
};
Options Given;

Options ReadOptions(const wchar_t* commandLine) {
    Options options;
    const wchar_t* commit = wcsstr(commandLine, L"--commit ");
    if (commit) options.commitMiB = wcstoul(commit + wcslen(L"--commit "), nullptr, 10);
    const wchar_t* stay = wcsstr(commandLine, L"--stay ");
    if (stay) options.stayMs = wcstoul(stay + wcslen(L"--stay "), nullptr, 10) * kMsPerSecond;
    options.touch = wcsstr(commandLine, L"--untouched") == nullptr;
    options.ignoreClose = wcsstr(commandLine, L"--ignore-close") != nullptr;
    options.window = wcsstr(commandLine, L"--no-window") == nullptr;
    return options;
}

// Committed, and written to unless told otherwise: Windows counts committed
// memory in the commit charge, Wine only the pages written. False when the
// system would not commit it.
bool CommitMemory(SIZE_T mib, bool touch) {
    if (mib == 0) return true;
    const SIZE_T bytes = mib * kBytesPerMiB;
    char* memory =
        static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!memory) return false;
    for (SIZE_T at = 0; touch && at < bytes; at += kPageBytes)
        memory[at] = 1;
    return true;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE: {
        LogMoment("close");
        if (!Given.ignoreClose) DestroyWindow(window);
        return 0;
    }
    case WM_TIMER: {
        DestroyWindow(window);
        return 0;
    }
    case WM_DESTROY: {
        PostQuitMessage(0);
        return 0;
    }
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    Given = ReadOptions(GetCommandLineW());
    LogMoment("start");
    StartAskedChild(GetCommandLineW());
    LogMoment(CommitMemory(Given.commitMiB, Given.touch) ? "committed" : "refused");
    if (!Given.window) {
        Sleep(Given.stayMs);
        return 0;
    }

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);
    wchar_t title[64];
    wsprintfW(title, L"memory_app %lu", GetCurrentProcessId());
    HWND window = CreateWindowExW(0, kClassName, title, kWindowStyle, 80, 80, 320, 120, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) return 1;
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    SetTimer(window, kStayTimer, Given.stayMs, nullptr);
    LogMoment("window");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
