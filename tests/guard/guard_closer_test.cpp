// The error-dialog closer against real windows: the window_maker helper makes
// dialogs and plain windows of its own process, the closer runs in this one.
// Only the pause is faked; the other calls are recorded on their way to the
// real functions, so each test sees which windows the pass looked at.
#include "guard/error_dialog_closer.h"
#include "guard/process_actions.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guard/work_period.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kReadyMs = 20000;
constexpr DWORD kPassMs = 30000;
constexpr DWORD kPauseMs = 500;
constexpr UINT kReplyBoundMs = 3000;
// Scheduling slack on top of the bound for one send to a window that never answers.
constexpr DWORD kReplySlackMs = 1500;
constexpr int kTitleUnits = 511;
constexpr int kLongTitleUnits = 600;
// "应用程序错误" as code page 936 bytes.
const std::string kMarkerBytes = "\xD3\xA6\xD3\xC3\xB3\xCC\xD0\xF2\xB4\xED\xCE\xF3";

std::string Utf8(const std::wstring& wide) {
    return ts::Narrow(wide, CP_UTF8);
}
std::wstring Decode(const std::string& bytes, UINT codePage) {
    const int n =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
    return wide;
}

// The words "应用程序错误".
const std::string kMarkerWords = Utf8(Decode(kMarkerBytes, 936));
// The characters that code page 1252 shows for the marker's bytes.
const std::string kMarkerIn1252 = Utf8(Decode(kMarkerBytes, 1252));

// A marker text that the running ANSI code page turns into the marker's bytes.
std::string MarkerText() {
    return GetACP() == 1252 ? kMarkerIn1252 : kMarkerWords;
}
std::string MarkerTitle() {
    return "app.exe - " + MarkerText();
}

// --- what the closer did, in call order ---

struct Call {
    enum Kind { Find, Title, Send, Next, Pause } kind;
    HWND window;
    HWND result;
    std::wstring text; // the class asked for
    bool nullArguments;
    int units;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    UINT flags;
    UINT timeout;
    DWORD elapsedMs;
};
// Written by the closer's thread, read once it has ended.
std::vector<Call> Calls;
bool EndAfterFirstPause = false;
size_t EndAfterPauses = 0; // 0: the pauses alone never end the work period
size_t PausesTaken = 0;
// The work period ends at the pause given after the search given (1-based);
// 0: never so.
size_t EndAtSearch = 0;
size_t EndAtPauseOfSearch = 0;
size_t SearchesMade = 0;
size_t PausesSinceSearch = 0;
// Called at each pause with the number of pauses taken so far.
std::function<void(size_t)> DuringPause;

HWND WINAPI RecordFind(HWND parent, HWND after, LPCWSTR className, LPCWSTR title) {
    Call call = {};
    call.kind = Call::Find;
    call.nullArguments = !parent && !after && !title;
    call.text = className ? className : L"";
    call.result = ::FindWindowExW(parent, after, className, title);
    Calls.push_back(call);
    ++SearchesMade;
    PausesSinceSearch = 0;
    return call.result;
}

HWND WINAPI FindNothing(HWND parent, HWND after, LPCWSTR className, LPCWSTR title) {
    Call call = {};
    call.kind = Call::Find;
    call.nullArguments = !parent && !after && !title;
    call.text = className ? className : L"";
    Calls.push_back(call);
    return nullptr;
}

int WINAPI RecordTitle(HWND window, LPWSTR buffer, int units) {
    Call call = {};
    call.kind = Call::Title;
    call.window = window;
    call.units = units;
    Calls.push_back(call);
    return ::GetWindowTextW(window, buffer, units);
}

LRESULT WINAPI RecordSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                          UINT timeout, PDWORD_PTR reply) {
    Call call = {};
    call.kind = Call::Send;
    call.window = window;
    call.message = message;
    call.wParam = wParam;
    call.lParam = lParam;
    call.flags = flags;
    call.timeout = timeout;
    const DWORD start = GetTickCount();
    const LRESULT result =
        ::SendMessageTimeoutA(window, message, wParam, lParam, flags, timeout, reply);
    call.elapsedMs = GetTickCount() - start;
    Calls.push_back(call);
    return result;
}

HWND WINAPI RecordNext(HWND window, UINT command) {
    Call call = {};
    call.kind = Call::Next;
    call.window = window;
    call.units = static_cast<int>(command);
    call.result = ::GetWindow(window, command);
    Calls.push_back(call);
    return call.result;
}

void WINAPI FakeSleep(DWORD ms) {
    Call call = {};
    call.kind = Call::Pause;
    call.elapsedMs = ms;
    Calls.push_back(call);
    ++PausesTaken;
    ++PausesSinceSearch;
    if (DuringPause) DuringPause(PausesTaken);
    if (EndAfterFirstPause || PausesTaken == EndAfterPauses ||
        (SearchesMade == EndAtSearch && PausesSinceSearch == EndAtPauseOfSearch))
        WorkEndFlag.store(1);
}

// One turn of the pass: the window looked at and what was done to it.
struct Turn {
    HWND window;
    bool titleRead;
    bool sent;
    Call send;
    HWND next;
    std::vector<HWND> skipped; // below it, of its thread: stepped over before its close
};

struct Pass {
    HWND first = nullptr;
    std::vector<Turn> turns;

    const Turn* Find(HWND window) const {
        for (const Turn& turn : turns)
            if (turn.window == window) return &turn;
        return nullptr;
    }
    size_t Position(HWND window) const {
        for (size_t i = 0; i < turns.size(); ++i)
            if (turns[i].window == window) return i;
        return turns.size();
    }
};

// Where a pass pauses: the first after every window, the later ones of
// Repeat only after a window they asked to close.
enum class Pauses { EveryWindow, AfterClose };

// Reads the recorded calls from *at as one pass's turns, up to the bottom of
// the Z-order or the last call; fails the test when they do not follow the
// pass's shape: one search, then for each window at most one title read, the
// next window asked of it, at most one send, then one pause of 500 ms (after
// every window, or only after a send); each turn on the window the previous
// one was given. *at is left at the first call after the pass.
Pass ReadPassFrom(size_t* from, Pauses pauses) {
    Pass pass;
    size_t& at = *from;
    if (at >= Calls.size() || Calls[at].kind != Call::Find) {
        ADD_FAILURE() << "the pass did not begin with the search";
        return pass;
    }
    EXPECT_EQ(Utf8(Calls[at].text), "#32770");
    EXPECT_TRUE(Calls[at].nullArguments);
    pass.first = Calls[at++].result;
    HWND window = pass.first;
    while (window && at < Calls.size()) {
        Turn turn = {window, false, false, {}, nullptr, {}};
        if (at < Calls.size() && Calls[at].kind == Call::Title) {
            EXPECT_EQ(Calls[at].window, window);
            EXPECT_EQ(Calls[at].units, kTitleUnits + 1);
            turn.titleRead = true;
            ++at;
        }
        if (at >= Calls.size() || Calls[at].kind != Call::Next || Calls[at].window != window) {
            ADD_FAILURE() << "turn " << pass.turns.size() << ": no next window asked of it";
            return pass;
        }
        EXPECT_EQ(Calls[at].units, static_cast<int>(GW_HWNDNEXT));
        turn.next = Calls[at++].result;
        // Before a close, the windows of the same thread below are stepped over.
        while (at < Calls.size() && Calls[at].kind == Call::Next && turn.next &&
               Calls[at].window == turn.next) {
            turn.skipped.push_back(turn.next);
            turn.next = Calls[at++].result;
        }
        // The close comes after the next window is known.
        if (at < Calls.size() && Calls[at].kind == Call::Send) {
            EXPECT_EQ(Calls[at].window, window);
            EXPECT_TRUE(turn.titleRead) << "sent without reading the title";
            turn.sent = true;
            turn.send = Calls[at];
            ++at;
        }
        if (turn.sent || pauses == Pauses::EveryWindow) {
            if (at >= Calls.size() || Calls[at].kind != Call::Pause) {
                ADD_FAILURE() << "turn " << pass.turns.size() << ": no pause after it";
                return pass;
            }
            EXPECT_EQ(Calls[at].elapsedMs, kPauseMs) << "turn " << pass.turns.size();
            ++at;
        } else if (turn.next && at < Calls.size() && Calls[at].kind == Call::Pause) {
            ADD_FAILURE() << "turn " << pass.turns.size() << ": a pause after a window not asked";
            return pass;
        }
        pass.turns.push_back(turn);
        window = turn.next;
    }
    return pass;
}

// The recorded calls as the one pass of the closer without Repeat.
Pass ReadPass() {
    size_t at = 0;
    const Pass pass = ReadPassFrom(&at, Pauses::EveryWindow);
    if (at < Calls.size()) ADD_FAILURE() << "calls after the pass reached its end";
    return pass;
}

// How many pauses of the wait between two passes follow from *at.
size_t ReadWait(size_t* at) {
    size_t pauses = 0;
    for (; *at < Calls.size() && Calls[*at].kind == Call::Pause; ++*at, ++pauses)
        EXPECT_EQ(Calls[*at].elapsedMs, kPauseMs);
    return pauses;
}

bool TitleRead(HWND window) {
    for (const Call& call : Calls)
        if (call.kind == Call::Title && call.window == window) return true;
    return false;
}

std::wstring TextOf(HWND window) {
    wchar_t text[64] = L"";
    ::GetWindowTextW(window, text, 64);
    return text;
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return Utf8(name);
}

// Whether lower stands somewhere below upper in the Z-order.
bool Above(HWND upper, HWND lower) {
    for (HWND window = ::GetWindow(upper, GW_HWNDNEXT); window;
         window = ::GetWindow(window, GW_HWNDNEXT))
        if (window == lower) return true;
    return false;
}

bool OwnWindow(HWND window) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner == GetCurrentProcessId();
}

class CloserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Calls.clear();
        EndAfterFirstPause = false;
        EndAfterPauses = 0;
        PausesTaken = 0;
        EndAtSearch = 0;
        EndAtPauseOfSearch = 0;
        SearchesMade = 0;
        PausesSinceSearch = 0;
        DuringPause = nullptr;
        WorkEndFlag.store(0);
        ClearGuardState();
        Sys.FindWindowExW = RecordFind;
        Sys.GetWindowTextW = RecordTitle;
        Sys.SendMessageTimeoutA = RecordSend;
        Sys.GetWindow = RecordNext;
        Sys.Sleep = FakeSleep;
    }
    void TearDown() override {
        ResetSystemCalls();
        ClearGuardState();
        EndAfterFirstPause = false;
    }

    // Runs the closer as the guard does, on a thread of its own; its exit code.
    static DWORD RunCloser() {
        HANDLE thread =
            CreateThread(nullptr, 0, ErrorDialogCloser, reinterpret_cast<LPVOID>(1), 0, nullptr);
        if (!thread) {
            ADD_FAILURE() << "no closer thread";
            return STILL_ACTIVE;
        }
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(thread, kPassMs) == WAIT_OBJECT_0)
            GetExitCodeThread(thread, &code);
        else
            ADD_FAILURE() << "the pass did not end within " << kPassMs << " ms";
        CloseHandle(thread);
        return code;
    }

    static void CheckSend(const Turn& turn) {
        ASSERT_TRUE(turn.sent) << "nothing sent";
        EXPECT_EQ(turn.send.message, static_cast<UINT>(WM_CLOSE));
        EXPECT_EQ(turn.send.wParam, 0u);
        EXPECT_EQ(turn.send.lParam, 0);
        EXPECT_EQ(turn.send.flags, static_cast<UINT>(SMTO_ABORTIFHUNG));
        EXPECT_EQ(turn.send.timeout, kReplyBoundMs);
    }
};

// Which titles are closed: the marker's bytes in the title's ANSI form decide.
TEST_F(CloserTest, ClosesTheWindowsWhoseTitleHoldsTheMarker) {
    const bool cp936 = GetACP() == 936;
    ASSERT_TRUE(cp936 || GetACP() == 1252);
    struct Case {
        std::string title;
        bool closedUnder936;
        bool closedUnder1252;
    };
    const Case kCases[] = {
        {kMarkerWords, true, false},
        {"app.exe - " + kMarkerWords, true, false},
        {kMarkerWords + " (0xc0000005)", true, false},
        {"\xE7\xA8\x8B\xE5\xBA\x8F\xE9\x94\x99\xE8\xAF\xAF", false, false}, // 程序错误
        {"\xE5\xBA\x94\xE7\x94\xA8\xE7\xA8\x8B\xE5\xBA\x8F", false, false}, // 应用程序
        // 坝τ贸绦虼砦蟀: the marker's bytes under code page 936, straddling characters.
        {"\xE5\x9D\x9D\xCF\x84\xE8\xB4\xB8\xE7\xBB\xA6\xE8\x99\xBC\xE7\xA0\xA6\xE8\x9F\x80", false,
         false},
        {"app.exe - Application Error", false, false},
        {"", false, false},
        {kMarkerIn1252, false, true},
        {"app.exe - " + kMarkerIn1252, false, true},
    };
    std::vector<ts::WindowLine> lines;
    for (const Case& c : kCases)
        lines.push_back({"dialog", "keep", c.title});
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make(lines));

    EXPECT_EQ(RunCloser(), 0u);
    const Pass pass = ReadPass();
    ASSERT_EQ(pass.first, made[made.Size() - 1]) << "the newest dialog stands highest";
    for (size_t i = 0; i < made.Size(); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.title);
        const bool closed = cp936 ? c.closedUnder936 : c.closedUnder1252;
        const Turn* turn = pass.Find(made[i]);
        ASSERT_NE(turn, nullptr) << "never looked at";
        EXPECT_TRUE(turn->titleRead);
        EXPECT_EQ(turn->sent, closed);
        if (closed) CheckSend(*turn);
        EXPECT_EQ(made.Closed(i), closed);
        // Made in order, so looked at in the reverse order.
        if (i > 0) {
            EXPECT_LT(pass.Position(made[i]), pass.Position(made[i - 1]));
        }
    }
    // Every window of another process that the pass reached had its title read.
    for (const Turn& turn : pass.turns) {
        if (!OwnWindow(turn.window)) {
            EXPECT_TRUE(turn.titleRead);
        }
    }
    EXPECT_EQ(pass.turns.back().next, nullptr) << "the pass went to the bottom";
}

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// 600 characters with the marker at a chosen place; filler of one- and
// two-byte characters so that characters, not bytes, are counted.
std::wstring LongTitle(int markerAt) {
    const std::wstring marker = ts::Widen(MarkerText());
    std::wstring title = ts::Widen(Repeat("a\xE9\xA2\x98", kLongTitleUnits)); // "a题"...
    title.replace(static_cast<size_t>(markerAt), marker.size(), marker);
    return title.substr(0, kLongTitleUnits);
}

TEST_F(CloserTest, ReadsAtMost511CharactersOfATitle) {
    const int markerUnits = static_cast<int>(ts::Widen(MarkerText()).size());
    struct Case {
        const char* what;
        int markerAt;
        bool closed;
    };
    const Case kCases[] = {
        {"marker ending at character 511", kTitleUnits - markerUnits, true},
        {"marker's last character beyond 511", kTitleUnits - markerUnits + 1, false},
        {"marker after character 511", kTitleUnits, false},
    };
    std::vector<ts::WindowLine> lines;
    for (const Case& c : kCases)
        lines.push_back({"dialog", "keep", Utf8(LongTitle(c.markerAt))});
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make(lines));

    EXPECT_EQ(RunCloser(), 0u);
    const Pass pass = ReadPass();
    for (size_t i = 0; i < made.Size(); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.what);
        const std::wstring title = LongTitle(c.markerAt);
        ASSERT_EQ(title.size(), static_cast<size_t>(kLongTitleUnits));
        EXPECT_EQ(ts::S(ReadWindowTitle(made[i])),
                  ts::Narrow(title.substr(0, kTitleUnits), CP_ACP));
        const Turn* turn = pass.Find(made[i]);
        ASSERT_NE(turn, nullptr);
        EXPECT_EQ(turn->sent, c.closed);
        EXPECT_EQ(made.Closed(i), c.closed);
    }
}

TEST_F(CloserTest, ReadWindowTitleOfAnEmptyTitleAndOfAGoneWindowIsEmpty) {
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"plain", "keep", ""}, {"plain", "destroy", "gone soon"}}));
    EXPECT_TRUE(ReadWindowTitle(made[0]).Empty());
    EXPECT_EQ(ts::S(ReadWindowTitle(made[1])), "gone soon");
    SendMessageW(made[1], WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindow(made[1]));
    EXPECT_TRUE(ReadWindowTitle(made[1]).Empty());
}

TEST_F(CloserTest, BeginsAtTheFirstDialogAndJudgesEveryClassBelowIt) {
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"plain", "keep", MarkerTitle()},
                           {"dialog", "keep", "Status"},
                           {"plain", "keep", MarkerTitle()}}));
    ASSERT_EQ(ClassOf(made[1]), "#32770");
    ASSERT_NE(ClassOf(made[0]), "#32770");
    ASSERT_TRUE(Above(made[2], made[1])) << "the last plain window stands above the dialog";

    EXPECT_EQ(RunCloser(), 0u);
    const Pass pass = ReadPass();
    EXPECT_EQ(pass.first, made[1]);
    const Turn* below = pass.Find(made[0]);
    ASSERT_NE(below, nullptr);
    CheckSend(*below);
    EXPECT_TRUE(made.Closed(0));
    ASSERT_NE(pass.Find(made[1]), nullptr);
    EXPECT_FALSE(pass.Find(made[1])->sent);
    EXPECT_FALSE(made.Closed(1));
    EXPECT_EQ(pass.Find(made[2]), nullptr);
    EXPECT_FALSE(TitleRead(made[2])) << "the window above the dialog was looked at";
    EXPECT_FALSE(made.Closed(2));
}

TEST_F(CloserTest, AWindowThatDoesNotAnswerHoldsThePassOnlyForTheBound) {
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"plain", "keep", MarkerTitle()}, {"dialog", "hang", MarkerTitle()}}));

    EXPECT_EQ(RunCloser(), 0u);
    const Pass pass = ReadPass();
    EXPECT_EQ(pass.first, made[1]);
    const Turn* hung = pass.Find(made[1]);
    ASSERT_NE(hung, nullptr);
    CheckSend(*hung);
    EXPECT_LE(hung->send.elapsedMs, kReplyBoundMs + kReplySlackMs);
    EXPECT_NE(hung->next, nullptr) << "the pass goes on below the window";
    EXPECT_FALSE(made.Closed(1));
    const Turn* below = pass.Find(made[0]);
    ASSERT_NE(below, nullptr) << "the window below was not looked at";
    EXPECT_LT(pass.Position(made[1]), pass.Position(made[0]));
    CheckSend(*below);
    EXPECT_TRUE(made.Closed(0));
}

// Windows that their close destroys, one under the other: the pass knows the
// next window of another thread before each close, so it goes on past every
// one of them, though each takes its thread's other windows with it.
TEST_F(CloserTest, DialogsDestroyedByTheCloseAreAllClosedInOnePass) {
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"plain", "keep", MarkerTitle()},
                           {"dialog", "destroy", MarkerTitle()},
                           {"plain", "destroy", "Status"},
                           {"dialog", "destroy", MarkerTitle()},
                           {"dialog", "destroy", MarkerTitle()}}));

    EXPECT_EQ(RunCloser(), 0u);
    const Pass pass = ReadPass();
    EXPECT_EQ(pass.first, made[4]);
    for (size_t i = 0; i < made.Size(); ++i) {
        SCOPED_TRACE(i);
        const Turn* turn = pass.Find(made[i]);
        ASSERT_NE(turn, nullptr) << "never looked at";
        const bool marked = i != 2;
        EXPECT_EQ(turn->sent, marked);
        if (marked) CheckSend(*turn);
        EXPECT_EQ(made.Closed(i), marked);
        if (i > 0) {
            EXPECT_LT(pass.Position(made[i]), pass.Position(made[i - 1]));
        }
        if (marked) {
            EXPECT_NE(turn->next, nullptr) << "the next window, taken before the close";
        } else {
            EXPECT_TRUE(turn->skipped.empty()) << "stepped over windows without a close";
        }
        for (HWND skipped : turn->skipped)
            for (size_t j = 0; j < made.Size(); ++j)
                EXPECT_NE(skipped, made[j]) << "a made window of another thread was stepped over";
    }
    EXPECT_FALSE(IsWindow(made[4]));
    EXPECT_FALSE(IsWindow(made[3]));
    EXPECT_FALSE(IsWindow(made[1]));
    EXPECT_TRUE(IsWindow(made[2])) << "no close for a window without the marker";
    EXPECT_EQ(pass.turns.back().next, nullptr) << "the pass went to the bottom";
}

TEST_F(CloserTest, WorkEndFlagEndsThePassAfterTheCurrentWindowsPause) {
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"plain", "keep", MarkerTitle()}, {"dialog", "keep", MarkerTitle()}}));
    EndAfterFirstPause = true;

    EXPECT_EQ(RunCloser(), 0u);
    const Pass pass = ReadPass();
    EXPECT_EQ(pass.first, made[1]);
    ASSERT_EQ(pass.turns.size(), 1u);
    CheckSend(pass.turns[0]);
    EXPECT_NE(pass.turns[0].next, nullptr) << "the flag, not the Z-order, ended the pass";
    EXPECT_TRUE(made.Closed(1));
    EXPECT_FALSE(TitleRead(made[0]));
    EXPECT_FALSE(made.Closed(0));
}

// A window of this process on a thread that pumps no message, as the guard's
// main form is during the work period.
struct GuardWindow {
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    std::wstring title;
    volatile LONG closes = 0;
    volatile LONG textReads = 0;

    ~GuardWindow() {
        CloseHandle(created);
        CloseHandle(release);
    }
};

LRESULT CALLBACK OwnWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    GuardWindow* own = reinterpret_cast<GuardWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (own && message == WM_CLOSE) {
        InterlockedIncrement(&own->closes);
        return 0;
    }
    if (own && message == WM_GETTEXT) InterlockedIncrement(&own->textReads);
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI OwnWindowThread(LPVOID parameter) {
    GuardWindow* own = static_cast<GuardWindow*>(parameter);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = OwnWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"RavlokTestOwnWindow";
    RegisterClassW(&windowClass);
    own->window = CreateWindowExW(0, windowClass.lpszClassName, own->title.c_str(), WS_OVERLAPPED,
                                  0, 0, 200, 80, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (own->window) SetWindowLongPtrW(own->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(own));
    SetEvent(own->created);
    // No message pumped until released; then whatever was sent is handled.
    WaitForSingleObject(own->release, INFINITE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    if (own->window) DestroyWindow(own->window);
    return 0;
}

struct ImeSearch {
    DWORD thread;
    HWND found;
};

BOOL CALLBACK FindImeWindow(HWND window, LPARAM parameter) {
    ImeSearch* search = reinterpret_cast<ImeSearch*>(parameter);
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    if (GetWindowThreadProcessId(window, nullptr) == search->thread &&
        lstrcmpW(name, L"IME") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The hidden "Default IME" window that the system gives a thread with windows.
HWND ImeWindowOf(DWORD thread) {
    ImeSearch search = {thread, nullptr};
    EnumWindows(FindImeWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST_F(CloserTest, TheGuardsOwnWindowsNeitherHoldNorGetAnything) {
    GuardWindow own;
    own.title = ts::Widen(MarkerTitle());
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, OwnWindowThread, &own, 0, &threadId);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(own.created, kReadyMs), WAIT_OBJECT_0);
    ASSERT_NE(own.window, nullptr);
    const HWND ime = ImeWindowOf(threadId);
    ts::MadeWindows made;
    const bool madeAll = made.Make({{"dialog", "keep", "Status"}});

    const DWORD code = madeAll ? RunCloser() : STILL_ACTIVE;
    const bool stillThere = IsWindow(own.window) != FALSE;
    // Lets the thread handle whatever was sent to its window meanwhile.
    SetEvent(own.release);
    EXPECT_EQ(WaitForSingleObject(thread, kReadyMs), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_TRUE(madeAll);

    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(stillThere);
    const Pass pass = ReadPass();
    EXPECT_EQ(pass.first, made[0]);
    ASSERT_FALSE(pass.turns.empty());
    EXPECT_EQ(pass.turns.back().next, nullptr) << "the pass went to the bottom";
    EXPECT_NE(pass.Find(own.window), nullptr) << "the pass did not reach the own window";
    EXPECT_NE(ime, nullptr) << "no IME window for the thread";
    EXPECT_NE(pass.Find(ime), nullptr) << "the pass did not reach the own IME window";
    for (const Call& call : Calls) {
        if ((call.kind == Call::Title || call.kind == Call::Send) &&
            (call.window == own.window || call.window == ime))
            ADD_FAILURE() << "a call on a window of this process";
    }
    EXPECT_EQ(own.closes, 0);
    EXPECT_EQ(own.textReads, 0);
}

// Which windows each kind of marker closes: the built-in one any window below
// the first dialog, by its title alone; one of the user's own only a visible
// dialog, never a hidden one, another class, or a thread's hidden IME window.
TEST_F(CloserTest, OwnMarkersCloseOnlyVisibleDialogs) {
    struct Kind {
        const char* kind;
        const char* className;
        bool visible;
        bool byOwnMarker;
    };
    const Kind kKinds[] = {
        {"dialog", "#32770", true, true},
        {"hidden-dialog", "#32770", false, false},
        {"plain", "RavlokTestPlainWindow", true, false},
        {"hidden-plain", "RavlokTestPlainWindow", false, false},
        // Its class name begins as the dialog class's does: read whole, it differs.
        {"lookalike", "#32770Tool", true, false},
    };
    struct Marker {
        const char* what;
        std::string title;
        bool own;
    };
    const Marker kMarkers[] = {
        {"built-in", MarkerTitle(), false},
        {"own", "crash.exe - Application Error", true},
    };
    std::vector<ts::WindowLine> lines;
    for (const Kind& k : kKinds)
        for (const Marker& m : kMarkers)
            lines.push_back({k.kind, "keep", m.title});
    // On top, so the pass begins above every window made.
    lines.push_back({"dialog", "keep", "Status"});
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make(lines));
    // Each thread of the helper has its hidden "Default IME" window.
    std::vector<HWND> imes;
    for (size_t i = 0; i + 1 < made.Size(); ++i)
        imes.push_back(ImeWindowOf(GetWindowThreadProcessId(made[i], nullptr)));
    SetTitleMarkers(ts::T("Application Error|IME"));

    EXPECT_EQ(RunCloser(), 0u);
    const Pass pass = ReadPass();
    EXPECT_EQ(pass.first, made[made.Size() - 1]);
    size_t row = 0;
    for (const Kind& k : kKinds) {
        for (const Marker& m : kMarkers) {
            SCOPED_TRACE(std::string(k.kind) + ", " + m.what + " marker");
            const HWND window = made[row];
            ASSERT_EQ(ClassOf(window), k.className);
            ASSERT_EQ(IsWindowVisible(window) != FALSE, k.visible);
            const bool closed = !m.own || k.byOwnMarker;
            const Turn* turn = pass.Find(window);
            ASSERT_NE(turn, nullptr) << "never looked at";
            EXPECT_TRUE(turn->titleRead);
            EXPECT_EQ(turn->sent, closed);
            if (closed) CheckSend(*turn);
            EXPECT_EQ(made.Closed(row), closed);
            ++row;
        }
    }
    // The IME window stands right below its thread's window: a close steps
    // over it, so only those of threads whose window stayed are reached.
    size_t reached = 0;
    for (size_t i = 0; i < imes.size(); ++i) {
        SCOPED_TRACE("the IME window of line " + std::to_string(i));
        const HWND ime = imes[i];
        ASSERT_NE(ime, nullptr) << "no IME window for a helper thread";
        ASSERT_FALSE(IsWindowVisible(ime));
        EXPECT_NE(ts::Narrow(TextOf(ime)).find("IME"), std::string::npos);
        const Turn* turn = pass.Find(ime);
        if (!made.Closed(i)) {
            ASSERT_NE(turn, nullptr) << "the pass did not reach it";
            EXPECT_TRUE(turn->titleRead);
        }
        if (!turn) continue;
        ++reached;
        EXPECT_FALSE(turn->sent) << "an IME window was sent a close";
    }
    EXPECT_GE(reached, 3u);
}

TEST_F(CloserTest, WithoutADialogNoTitleIsReadAndNoPauseTaken) {
    Sys.FindWindowExW = FindNothing;
    EXPECT_EQ(RunCloser(), 0u);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].kind, Call::Find);
    EXPECT_EQ(Utf8(Calls[0].text), "#32770");
    EXPECT_TRUE(Calls[0].nullArguments);
}

// Markers of the user's own, besides the built-in one, matched as the
// built-in one is: their bytes anywhere in the title's ANSI form.
TEST_F(CloserTest, MarkersOfTheUsersOwnCloseWhatTheyName) {
    struct Case {
        std::string title;
        bool closed;
    };
    const Case kCases[] = {
        {"crash.exe - Application Error", true},
        {"Fatal Fault in x.exe", true},
        {"crash.exe - application error", false}, // bytes, so letter case counts
        {"Application", false},
        {"Status", false},
        {MarkerTitle(), true},
    };
    SetTitleMarkers(ts::T("Application Error|Fatal Fault"));
    std::vector<ts::WindowLine> lines;
    for (const Case& c : kCases)
        lines.push_back({"dialog", "keep", c.title});
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make(lines));

    EXPECT_EQ(RunCloser(), 0u);
    const Pass pass = ReadPass();
    for (size_t i = 0; i < made.Size(); ++i) {
        SCOPED_TRACE(kCases[i].title);
        const Turn* turn = pass.Find(made[i]);
        ASSERT_NE(turn, nullptr);
        EXPECT_EQ(turn->sent, kCases[i].closed);
        if (kCases[i].closed) CheckSend(*turn);
        EXPECT_EQ(made.Closed(i), kCases[i].closed);
    }
}

// With Repeat: the first pass pauses after every window; after the bottom of
// the list come 20 pauses of 500 ms, the end of the period looked at after
// each, then a new pass from the first dialog, which pauses only after the
// window it asks to close: the plain window and the rest of the desktop below
// cost it no pause.
TEST_F(CloserTest, RepeatWaitsTenSecondsThenPassesAgainPausingOnlyAfterAClose) {
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"plain", "keep", "Status"}, {"dialog", "keep", MarkerTitle()}}));
    CloserSettings.Repeat = 1;
    // Two whole passes and their waits, then the end comes during the third
    // wait, after its fifth pause (the sixth pause after the third search).
    EndAtSearch = 3;
    EndAtPauseOfSearch = 6;

    EXPECT_EQ(RunCloser(), 0u);
    const size_t waitPauses = kRepeatWaitMs / kCloserPauseMs;
    size_t at = 0;
    const Pass first = ReadPassFrom(&at, Pauses::EveryWindow);
    ASSERT_EQ(first.first, made[1]);
    ASSERT_NE(first.Find(made[0]), nullptr) << "the plain window below the dialog";
    EXPECT_FALSE(first.Find(made[0])->sent);
    ASSERT_EQ(first.turns.back().next, nullptr) << "the first pass went to the bottom";
    EXPECT_EQ(ReadWait(&at), waitPauses);
    for (int later = 0; later < 2; ++later) {
        SCOPED_TRACE(later);
        const size_t pausesBefore = at;
        const Pass pass = ReadPassFrom(&at, Pauses::AfterClose);
        EXPECT_EQ(pass.first, made[1]);
        ASSERT_FALSE(pass.turns.empty());
        CheckSend(pass.turns[0]);
        EXPECT_EQ(pass.turns.size(), first.turns.size()) << "the same windows as the first pass";
        ASSERT_NE(pass.Find(made[0]), nullptr);
        EXPECT_FALSE(pass.Find(made[0])->sent);
        ASSERT_EQ(pass.turns.back().next, nullptr) << "the pass went to the bottom";
        size_t pauses = 0;
        for (size_t i = pausesBefore; i < at; ++i)
            pauses += Calls[i].kind == Call::Pause;
        EXPECT_EQ(pauses, 1u) << "one pause: after the close request";
        const size_t waited = ReadWait(&at);
        EXPECT_EQ(waited, later == 0 ? waitPauses : 5u);
    }
    EXPECT_EQ(at, Calls.size()) << "the end was seen at the first pause after it";
    EXPECT_EQ(PausesTaken, first.turns.size() + waitPauses + 1 + waitPauses + 1 + 5);
    EXPECT_GE(first.turns.size(), 3u) << "the dialog, the plain window and its IME window";
    EXPECT_TRUE(made.Closed(1));
    EXPECT_FALSE(made.Closed(0));
}

// Only 1 repeats: any other value makes the one pass of the original closer.
TEST_F(CloserTest, RepeatOtherThanOneMakesOnePassOnly) {
    const int32_t kValues[] = {0, 2, -1, 10};
    for (int32_t value : kValues) {
        SCOPED_TRACE(value);
        SetUp();
        Sys.FindWindowExW = FindNothing;
        CloserSettings.Repeat = value;
        // A closer that repeated would search twice more before this end.
        EndAfterPauses = 2 * (kRepeatWaitMs / kCloserPauseMs) + 1;
        EXPECT_EQ(RunCloser(), 0u);
        ASSERT_EQ(Calls.size(), 1u) << "more than one pass";
        EXPECT_EQ(Calls[0].kind, Call::Find);
    }
}

TEST_F(CloserTest, RepeatWithNoDialogStillLooksAgainEveryTenSeconds) {
    Sys.FindWindowExW = FindNothing;
    CloserSettings.Repeat = 1;
    const size_t waitPauses = kRepeatWaitMs / kCloserPauseMs;
    EndAfterPauses = 2 * waitPauses + 1;
    EXPECT_EQ(RunCloser(), 0u);
    size_t searches = 0;
    for (const Call& call : Calls)
        searches += call.kind == Call::Find;
    EXPECT_EQ(searches, 3u);
    EXPECT_EQ(Calls.size(), 3 + EndAfterPauses);
}

// The settings file read again tells the closer a Repeat and a Title while it
// waits between two passes: its next pass goes by them, and a closer that
// has ended is to be started again only for Repeat=1.
TEST_F(CloserTest, WhatTheSettingsFileReadAgainSaysCountsFromTheNextPass) {
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"dialog", "keep", "Reloaded marker box"}}));
    EXPECT_TRUE(ChangeCloserSettings(1, Text(), true)) << "none runs: one is to be started";
    bool startAgain = true;
    // In the wait after the first pass: its last step found no window below,
    // and the pause after that step is behind.
    DuringPause = [&](size_t) {
        auto last = std::find_if(Calls.rbegin(), Calls.rend(),
                                 [](const Call& call) { return call.kind != Call::Pause; });
        const bool waiting = SearchesMade == 1 && last != Calls.rend() &&
                             last->kind == Call::Next && !last->result &&
                             last - Calls.rbegin() >= 2;
        if (waiting) startAgain = ChangeCloserSettings(0, Text("Reloaded marker"), false);
    };
    EXPECT_EQ(RunCloser(), 0u);
    EXPECT_FALSE(startAgain) << "one runs";
    EXPECT_EQ(SearchesMade, 2u) << "one pass after the change, then the end without Repeat";
    EXPECT_TRUE(made.Closed(0)) << "the second pass took the new Title";
    EXPECT_FALSE(ChangeCloserSettings(0, Text(), false)) << "ended, and no Repeat";
    EXPECT_TRUE(ChangeCloserSettings(1, Text(), false)) << "ended: started again for Repeat=1";
    EXPECT_FALSE(ChangeCloserSettings(1, Text(), false)) << "that one runs now";
}

} // namespace
