// Test helper: makes top-level windows for the error-dialog closer to act on.
//   window_maker.exe <description> <ready file> <close log>
// Each line of the description (UTF-8) is "<kind> <behaviour> <title>", where
// the title writes a CR as \r, an LF as \n and a backslash before r, n or
// another backslash as \\:
//   kind      dialog (a modeless dialog, class "#32770"), plain (a class of its own) or
//             lookalike (class "#32770Tool", which begins as the dialog class does);
//             hidden-dialog, hidden-plain and hidden-lookalike the same, never shown
//   behaviour destroy (WM_CLOSE destroys it), keep (WM_CLOSE is recorded, the window
//             stays) or hang (its thread pumps no message after creating it)
// The windows are made in line order, each on a thread of its own and put (shown,
// unless hidden) on top of the Z-order, so the last line stands highest. When all exist, the ready
// file lists their handles in that order, one a line. Every WM_CLOSE a window handles appends
// "close <index>" (0-based line index) to the close log.
#include <windows.h>
#include <shellapi.h>

#include "append_line.h"

#include <stdlib.h>
#include <string.h>

namespace {

enum class Kind { Dialog, Plain, Lookalike };
enum class Behaviour { Destroy, Keep, Hang };

struct Slot {
    int index;
    Kind kind;
    bool hidden;
    Behaviour behaviour;
    wchar_t* title;
    HWND window;
    HANDLE created;
};

constexpr wchar_t kPlainClass[] = L"RavlokTestPlainWindow";
constexpr wchar_t kLookalikeClass[] = L"#32770Tool";
constexpr int kMaxWindows = 64;
// Bounds the helper's life should a test forget to end it.
constexpr DWORD kLifetimeMs = 180000;
constexpr DWORD kCreateWaitMs = 20000;
constexpr int kExitBadArguments = 2;
constexpr int kExitBadDescription = 3;
constexpr int kExitNoWindow = 4;

const wchar_t* LogPath = nullptr;
CRITICAL_SECTION LogLock;

void AppendCloseLine(int index) {
    char line[32];
    const int size = wsprintfA(line, "close %d\n", index);
    EnterCriticalSection(&LogLock);
    AppendLine(LogPath, line, size);
    LeaveCriticalSection(&LogLock);
}

void OnClose(HWND window, const Slot* slot) {
    AppendCloseLine(slot->index);
    if (slot->behaviour == Behaviour::Destroy) DestroyWindow(window);
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return FALSE; // no default focus: the dialog stays inactive
    }
    case WM_CLOSE: {
        OnClose(window, reinterpret_cast<const Slot*>(GetWindowLongPtrW(window, DWLP_USER)));
        return TRUE;
    }
    default: break;
    }
    return FALSE;
}

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case WM_CLOSE: {
        OnClose(window, reinterpret_cast<const Slot*>(GetWindowLongPtrW(window, GWLP_USERDATA)));
        return 0;
    }
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A dialog template with no menu, the default class, no caption and no controls.
struct alignas(4) EmptyDialog {
    DLGTEMPLATE header;
    WORD menu;
    WORD windowClass;
    WORD title;
};

// Without a caption and never active: Wine's X11 driver then does not wait
// (2 s under Xvfb, which has no window manager) for the window to be
// withdrawn when it is hidden or destroyed.
constexpr DWORD kWindowStyle = WS_POPUP | WS_BORDER;

HWND MakeWindow(Slot* slot) {
    const int offset = 20 * slot->index;
    if (slot->kind == Kind::Dialog) {
        EmptyDialog dialog = {};
        dialog.header.style = kWindowStyle;
        dialog.header.x = static_cast<short>(10 + offset / 2);
        dialog.header.y = static_cast<short>(10 + offset / 2);
        dialog.header.cx = 160;
        dialog.header.cy = 60;
        return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &dialog.header, nullptr,
                                          DialogProc, reinterpret_cast<LPARAM>(slot));
    }
    const wchar_t* windowClass = slot->kind == Kind::Lookalike ? kLookalikeClass : kPlainClass;
    return CreateWindowExW(0, windowClass, L"", kWindowStyle, 40 + offset, 40 + offset, 320, 120,
                           nullptr, nullptr, GetModuleHandleW(nullptr), slot);
}

DWORD WINAPI WindowThread(LPVOID parameter) {
    Slot* slot = static_cast<Slot*>(parameter);
    HWND window = MakeWindow(slot);
    if (window) {
        SetWindowTextW(window, slot->title);
        // Not activated: activation would message the other threads' windows,
        // and a hanging one would never answer.
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE |
                         (slot->hidden ? 0 : SWP_SHOWWINDOW));
    }
    slot->window = window;
    SetEvent(slot->created);
    if (!window) return 1;
    if (slot->behaviour == Behaviour::Hang) Sleep(INFINITE);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

// The title's escapes undone in place; gives the new size.
int Unescape(char* bytes, int size) {
    int to = 0;
    for (int at = 0; at < size; ++at) {
        char c = bytes[at];
        if (c == '\\' && at + 1 < size) {
            const char next = bytes[at + 1];
            if (next == 'r' || next == 'n' || next == '\\') {
                c = next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
                ++at;
            }
        }
        bytes[to++] = c;
    }
    return to;
}

wchar_t* Widen(const char* bytes, int size) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes, size, nullptr, 0);
    wchar_t* wide = static_cast<wchar_t*>(calloc(static_cast<size_t>(units) + 1, sizeof(wchar_t)));
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, bytes, size, wide, units);
    return wide;
}

bool Word(const char** at, const char* end, const char* word) {
    const size_t size = strlen(word);
    if (static_cast<size_t>(end - *at) < size || memcmp(*at, word, size) != 0) return false;
    *at += size;
    return true;
}

// One description line; false when it does not follow the format.
bool ParseLine(const char* at, const char* end, Slot* slot) {
    slot->hidden = Word(&at, end, "hidden-");
    if (Word(&at, end, "dialog "))
        slot->kind = Kind::Dialog;
    else if (Word(&at, end, "plain "))
        slot->kind = Kind::Plain;
    else if (Word(&at, end, "lookalike "))
        slot->kind = Kind::Lookalike;
    else
        return false;
    if (Word(&at, end, "destroy"))
        slot->behaviour = Behaviour::Destroy;
    else if (Word(&at, end, "keep"))
        slot->behaviour = Behaviour::Keep;
    else if (Word(&at, end, "hang"))
        slot->behaviour = Behaviour::Hang;
    else
        return false;
    if (at < end && !Word(&at, end, " ")) return false;
    const int size = static_cast<int>(end - at);
    char* title = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (!title) return false;
    memcpy(title, at, static_cast<size_t>(size));
    slot->title = Widen(title, Unescape(title, size));
    free(title);
    return true;
}

int ReadDescription(const wchar_t* path, Slot* slots) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    static char bytes[1 << 16];
    DWORD size = 0;
    const BOOL read = ReadFile(file, bytes, sizeof bytes, &size, nullptr);
    CloseHandle(file);
    if (!read) return -1;
    int count = 0;
    const char* at = bytes;
    const char* end = bytes + size;
    while (at < end) {
        const char* lineEnd =
            static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
        if (!lineEnd) lineEnd = end;
        const char* textEnd = lineEnd;
        if (textEnd > at && textEnd[-1] == '\r') --textEnd;
        if (textEnd > at) {
            if (count == kMaxWindows || !ParseLine(at, textEnd, &slots[count])) return -1;
            slots[count].index = count;
            ++count;
        }
        at = lineEnd + 1;
    }
    return count;
}

// Written under another name and renamed, so a reader never sees half of it.
bool WriteReady(const wchar_t* path, const Slot* slots, int count) {
    static char text[kMaxWindows * 16];
    int size = 0;
    for (int i = 0; i < count; ++i)
        size += wsprintfA(text + size, "%lu\n",
                          static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(slots[i].window)));
    wchar_t partial[MAX_PATH * 2];
    lstrcpynW(partial, path, MAX_PATH * 2 - 8);
    lstrcatW(partial, L".part");
    HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING) != 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 4) return kExitBadArguments;
    LogPath = argv[3];
    InitializeCriticalSection(&LogLock);

    WNDCLASSW plain = {};
    plain.lpfnWndProc = PlainProc;
    plain.hInstance = instance;
    plain.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    plain.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    plain.lpszClassName = kPlainClass;
    RegisterClassW(&plain);
    plain.lpszClassName = kLookalikeClass;
    RegisterClassW(&plain);

    static Slot slots[kMaxWindows];
    const int count = ReadDescription(argv[1], slots);
    if (count < 0) return kExitBadDescription;
    for (int i = 0; i < count; ++i) {
        slots[i].created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = CreateThread(nullptr, 0, WindowThread, &slots[i], 0, nullptr);
        if (!thread) return kExitNoWindow;
        CloseHandle(thread);
        if (WaitForSingleObject(slots[i].created, kCreateWaitMs) != WAIT_OBJECT_0 ||
            !slots[i].window)
            return kExitNoWindow;
    }
    if (!WriteReady(argv[2], slots, count)) return kExitNoWindow;
    Sleep(kLifetimeMs);
    return 0;
}
