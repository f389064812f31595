// The error-dialog closer over 50 real windows: dialogs and plain windows of
// two other processes, some that hang, some that are destroyed by WM_CLOSE,
// and some of the closer's own process, whose thread pumps no messages, as
// the guard's own form does not during the work period. The pauses between
// windows return at once; the real clock only bounds each pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "guard/error_dialog_closer.h"
#include "guard/process_actions.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr char kMarker[] = "应用程序错误";
constexpr int kTitleUnitsRead = 511;
constexpr DWORD kReplySlackMs = 1000;
constexpr DWORD kMakerReadyMs = 30000;

// Three helper processes and the test's own, each a band of the Z-order.
enum class Owner { TopMaker, Own, BottomMaker, LowestMaker };

// A window destroyed while other windows of its process hang makes the system
// wait for those while it moves the activation on; the makers of destroyed
// windows therefore hold no hanging ones.
const wchar_t* MakerName(Owner owner) {
    switch (owner) {
    case Owner::TopMaker: return L"top";
    case Owner::BottomMaker: return L"bottom";
    default: return L"lowest";
    }
}

struct Row {
    Owner owner;
    const char* kind;      // dialog or plain
    const char* behaviour; // keep, destroy or hang (own windows: never pumped)
    std::string title;     // UTF-8
    HWND window;
};

std::string Marked(const char* before = "", const char* after = "") {
    return std::string(before) + kMarker + after;
}

// Top of the Z-order first. Nothing above the first dialog is looked at; a
// marked window that WM_CLOSE destroys does not end the pass.
std::vector<Row> Layout() {
    const Owner T = Owner::TopMaker, O = Owner::Own, B = Owner::BottomMaker, L = Owner::LowestMaker;
    return {
        {T, "plain", "keep", Marked(), nullptr},
        {T, "plain", "keep", Marked("Above - "), nullptr},
        {T, "plain", "hang", Marked(), nullptr},
        {T, "dialog", "keep", "记事本", nullptr}, // the first dialog: the pass starts here
        {T, "dialog", "keep", Marked(), nullptr},
        {T, "plain", "keep", Marked("xx", "yy"), nullptr},
        {T, "dialog", "hang", Marked(), nullptr},
        {T, "plain", "keep", "", nullptr},
        {T, "dialog", "keep", Marked("Foo.exe - "), nullptr},
        {T, "plain", "hang", "无响应", nullptr},
        {T, "dialog", "keep", std::string(520, 'x') + kMarker, nullptr}, // marker past 511
        {T, "plain", "keep", Marked(), nullptr},
        {T, "dialog", "hang", Marked(), nullptr},
        {T, "plain", "keep", "应用程序", nullptr},
        {O, "dialog", "hang", Marked(), nullptr},
        {O, "plain", "hang", Marked(), nullptr},
        {O, "dialog", "hang", "own", nullptr},
        {O, "plain", "hang", Marked(), nullptr},
        {O, "dialog", "hang", Marked(), nullptr},
        {O, "plain", "hang", "", nullptr},
        {O, "dialog", "hang", Marked(), nullptr},
        {O, "plain", "hang", Marked(), nullptr},
        {B, "dialog", "keep", Marked(), nullptr},
        {B, "plain", "keep", "普通窗口", nullptr},
        {B, "dialog", "keep", Marked(), nullptr},
        {B, "plain", "keep", Marked(), nullptr},
        {B, "dialog", "keep", "x", nullptr},
        {B, "plain", "keep", Marked(), nullptr},
        {B, "dialog", "destroy", Marked(), nullptr}, // gone after the first pass
        {B, "plain", "keep", Marked(), nullptr},
        {B, "dialog", "keep", Marked(), nullptr},
        {B, "plain", "keep", Marked(), nullptr},
        {B, "dialog", "keep", "y", nullptr},
        {B, "plain", "keep", Marked(), nullptr},
        {B, "dialog", "keep", Marked(), nullptr},
        {B, "plain", "destroy", Marked(), nullptr}, // gone after the first pass
        {L, "dialog", "keep", Marked(), nullptr},
        {L, "plain", "keep", "z", nullptr},
        {L, "dialog", "hang", "无标记", nullptr},
        {L, "plain", "keep", Marked(), nullptr},
        {L, "dialog", "keep", Marked(), nullptr},
        {L, "plain", "keep", Marked(), nullptr},
        {L, "dialog", "destroy", "no marker", nullptr}, // not sent, so it stays
        {L, "plain", "keep", Marked(), nullptr},
        {L, "dialog", "keep", Marked(), nullptr},
        {L, "plain", "hang", Marked(), nullptr},
        {L, "dialog", "keep", Marked(), nullptr},
        {L, "plain", "keep", Marked(), nullptr},
        {L, "dialog", "keep", "w", nullptr},
        {L, "plain", "keep", Marked(), nullptr},
    };
}

bool MarkerSeen(const Row& row) {
    const size_t at = ts::Widen(row.title).find(ts::Widen(kMarker));
    return at != std::wstring::npos && at + ts::Widen(kMarker).size() <= kTitleUnitsRead;
}

// What the closer does, as it does it.
struct Send {
    HWND window;
    DWORD ms;
};
std::vector<HWND> NextAsked;
std::vector<HWND> TitlesRead;
std::vector<Send> Sends;
size_t Pauses;

HWND WINAPI RecordingGetWindow(HWND window, UINT relation) {
    NextAsked.push_back(window);
    return GetWindow(window, relation);
}

int WINAPI RecordingGetWindowText(HWND window, LPWSTR buffer, int size) {
    TitlesRead.push_back(window);
    return GetWindowTextW(window, buffer, size);
}

LRESULT WINAPI RecordingSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                             UINT timeout, PDWORD_PTR result) {
    const DWORD start = GetTickCount();
    const LRESULT answer =
        SendMessageTimeoutA(window, message, wParam, lParam, flags, timeout, result);
    Sends.push_back({window, GetTickCount() - start});
    return answer;
}

void WINAPI NoPause(DWORD) {
    ++Pauses;
}

// The test's own windows, on a thread that makes them and then waits without
// pumping messages until it is told to destroy them.
struct OwnWindows {
    std::vector<Row*> rows;
    HANDLE ready = nullptr;
    HANDLE quit = nullptr;
    HANDLE thread = nullptr;
};

constexpr wchar_t kOwnClass[] = L"RavlokFaultOwnWindow";

INT_PTR CALLBACK OwnDialogProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

struct alignas(4) EmptyDialog {
    DLGTEMPLATE header;
    WORD menu;
    WORD windowClass;
    WORD title;
};

DWORD WINAPI OwnWindowThread(LPVOID parameter) {
    OwnWindows* own = static_cast<OwnWindows*>(parameter);
    // Bottom of the segment first: each new window goes on top.
    for (auto it = own->rows.rbegin(); it != own->rows.rend(); ++it) {
        Row* row = *it;
        if (std::string(row->kind) == "dialog") {
            EmptyDialog dialog = {};
            dialog.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
            dialog.header.cx = 120;
            dialog.header.cy = 40;
            row->window = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &dialog.header,
                                                     nullptr, OwnDialogProc, 0);
        } else {
            row->window = CreateWindowExW(0, kOwnClass, L"", WS_OVERLAPPEDWINDOW, 600, 600, 200, 80,
                                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        }
        if (!row->window) break;
        SetWindowTextW(row->window, ts::Widen(row->title).c_str());
        SetWindowPos(row->window, HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    }
    SetEvent(own->ready);
    WaitForSingleObject(own->quit, INFINITE);
    for (Row* row : own->rows)
        if (row->window) DestroyWindow(row->window);
    return 0;
}

class CloserOverRealWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        rows_ = Layout();
        WNDCLASSW plain = {};
        plain.lpfnWndProc = DefWindowProcW;
        plain.hInstance = GetModuleHandleW(nullptr);
        plain.lpszClassName = kOwnClass;
        RegisterClassW(&plain);
    }

    void TearDown() override {
        if (own_.thread) {
            SetEvent(own_.quit);
            WaitForSingleObject(own_.thread, 10000);
            CloseHandle(own_.thread);
        }
        if (own_.ready) CloseHandle(own_.ready);
        if (own_.quit) CloseHandle(own_.quit);
        ResetSystemCalls();
        ClearGuardState();
    }

    // Makes one maker's windows, bottom of its band first.
    void StartMaker(Owner owner, ts::Child* maker) {
        const wchar_t* name = MakerName(owner);
        std::string description;
        std::vector<Row*> made;
        for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
            if (it->owner != owner) continue;
            description += std::string(it->kind) + " " + it->behaviour + " " + it->title + "\n";
            made.push_back(&*it);
        }
        const std::wstring base = folder_ / name;
        ts::WriteBytes(base + L".txt", description);
        *maker = ts::Child::Start(L"\"" + ts::BinFolder() + L"window_maker.exe\" \"" + base +
                                  L".txt\" \"" + base + L".ready\" \"" + base + L".closes\"");
        ASSERT_TRUE(maker->Started());
        // The ready file can be there a moment before all its lines are.
        ASSERT_TRUE(ts::WaitUntil(
            [&] { return ts::ReadLines(base + L".ready").size() == made.size(); }, kMakerReadyMs))
            << "exit code " << maker->WaitExit(0);
        const std::vector<std::string> handles = ts::ReadLines(base + L".ready");
        ASSERT_EQ(handles.size(), made.size());
        for (size_t i = 0; i < made.size(); ++i)
            made[i]->window =
                reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::stoul(handles[i])));
    }

    void StartOwnWindows() {
        for (Row& row : rows_)
            if (row.owner == Owner::Own) own_.rows.push_back(&row);
        own_.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        own_.quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        own_.thread = CreateThread(nullptr, 0, OwnWindowThread, &own_, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(own_.ready, 10000), WAIT_OBJECT_0);
        for (Row* row : own_.rows)
            ASSERT_NE(row->window, nullptr);
    }

    const Row* RowOf(HWND window) const {
        for (const Row& row : rows_)
            if (row.window == window) return &row;
        return nullptr;
    }

    // The pass as it must go: from the first dialog down the Z-order, past
    // every window, also past those that WM_CLOSE destroys, to the bottom.
    // Before each close it asks on past the windows of the closed window's
    // thread (in *asked, not looked at), since they may go with it.
    std::vector<HWND> ExpectedWalk(std::vector<HWND>* asked) const {
        std::vector<HWND> walk;
        const DWORD ownProcess = GetCurrentProcessId();
        HWND window = FindWindowExW(nullptr, nullptr, L"#32770", nullptr);
        while (window) {
            walk.push_back(window);
            asked->push_back(window);
            DWORD owner = 0;
            const DWORD thread = GetWindowThreadProcessId(window, &owner);
            const Row* row = RowOf(window);
            const bool marked = owner != ownProcess && row && MarkerSeen(*row);
            window = GetWindow(window, GW_HWNDNEXT);
            while (marked && window && GetWindowThreadProcessId(window, nullptr) == thread) {
                asked->push_back(window);
                window = GetWindow(window, GW_HWNDNEXT);
            }
        }
        return walk;
    }

    std::vector<HWND> RowsOnly(const std::vector<HWND>& windows) const {
        std::vector<HWND> rows;
        for (HWND window : windows)
            if (RowOf(window)) rows.push_back(window);
        return rows;
    }

    size_t ClosesOf(const Row& row) const {
        const std::wstring log = folder_ / (std::wstring(MakerName(row.owner)) + L".closes");
        const std::vector<std::string> lines = ts::ReadLines(log);
        size_t index = 0;
        for (const Row& other : rows_) {
            if (&other == &row) break;
            index += other.owner == row.owner;
        }
        // The maker numbers its lines bottom first.
        size_t inSegment = 0;
        for (const Row& other : rows_)
            inSegment += other.owner == row.owner;
        const std::string line = "close " + std::to_string(inSegment - 1 - index);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    std::vector<Row> rows_;
    OwnWindows own_;
    ts::TempFolder folder_;
};

TEST_F(CloserOverRealWindows, EachPassIsBoundedSkipsItsOwnWindowsAndGoesPastDestroyedOnes) {
    ts::Child lowestMaker, bottomMaker, topMaker;
    ASSERT_NO_FATAL_FAILURE(StartMaker(Owner::LowestMaker, &lowestMaker));
    ASSERT_NO_FATAL_FAILURE(StartMaker(Owner::BottomMaker, &bottomMaker));
    ASSERT_NO_FATAL_FAILURE(StartOwnWindows());
    ASSERT_NO_FATAL_FAILURE(StartMaker(Owner::TopMaker, &topMaker));
    ASSERT_EQ(rows_.size(), 50u);

    Sys.GetWindow = RecordingGetWindow;
    Sys.GetWindowTextW = RecordingGetWindowText;
    Sys.SendMessageTimeoutA = RecordingSend;
    Sys.Sleep = NoPause;

    std::vector<size_t> expectedCloses(rows_.size(), 0);
    const DWORD ownProcess = GetCurrentProcessId();
    bool reachedBottom = false;
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        std::vector<HWND> asked;
        const std::vector<HWND> walk = ExpectedWalk(&asked);
        ASSERT_FALSE(walk.empty());
        EXPECT_EQ(walk.front(), rows_[3].window) << "the pass must begin at the first dialog";

        std::vector<HWND> expectedTitles, expectedSends;
        size_t hungSends = 0;
        for (HWND window : walk) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == ownProcess) continue;
            expectedTitles.push_back(window);
            const Row* row = RowOf(window);
            if (!row || !MarkerSeen(*row)) continue;
            expectedSends.push_back(window);
            if (std::string(row->behaviour) == "hang")
                ++hungSends;
            else
                ++expectedCloses[static_cast<size_t>(row - rows_.data())];
        }
        reachedBottom = GetWindow(asked.back(), GW_HWNDNEXT) == nullptr;

        NextAsked.clear();
        TitlesRead.clear();
        Sends.clear();
        Pauses = 0;
        const DWORD bound = static_cast<DWORD>(hungSends) * (kCloseReplyTimeoutMs + kReplySlackMs) +
                            static_cast<DWORD>(walk.size()) * 200 + 10000;
        const DWORD start = GetTickCount();
        HANDLE closer = CreateThread(nullptr, 0, ErrorDialogCloser, nullptr, 0, nullptr);
        ASSERT_NE(closer, nullptr);
        const DWORD waited = WaitForSingleObject(closer, bound);
        const DWORD took = GetTickCount() - start;
        DWORD code = STILL_ACTIVE;
        GetExitCodeThread(closer, &code);
        CloseHandle(closer);
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the pass had not ended after " << bound << " ms";
        EXPECT_EQ(code, 0u);
        EXPECT_LE(took, bound);

        // Hidden windows that the system makes and removes on its own (a
        // thread's default IME window) may come and go while the pass runs:
        // the order is checked over the rows' windows.
        EXPECT_EQ(RowsOnly(NextAsked), RowsOnly(asked));
        EXPECT_GE(Pauses, RowsOnly(walk).size());
        EXPECT_LE(Pauses, NextAsked.size()) << "more pauses than windows looked at";
        EXPECT_EQ(RowsOnly(TitlesRead), RowsOnly(expectedTitles));
        std::vector<HWND> sent;
        for (const Send& send : Sends) {
            sent.push_back(send.window);
            EXPECT_LE(send.ms, kCloseReplyTimeoutMs + kReplySlackMs)
                << "a send outlasted its bound";
        }
        EXPECT_EQ(sent, expectedSends);
        EXPECT_TRUE(reachedBottom) << "every pass goes down to the bottom";
        // The marked windows that their close destroys are gone after the
        // first pass, and the pass went on below each of them.
        for (size_t destroyed : {size_t{28}, size_t{35}}) {
            EXPECT_FALSE(IsWindow(rows_[destroyed].window)) << "row " << destroyed;
            if (pass == 1) {
                EXPECT_NE(std::find(walk.begin(), walk.end(), rows_[destroyed + 1].window),
                          walk.end())
                    << "the window below row " << destroyed << " was not looked at";
            }
        }
    }

    // What the windows saw: a close for each send to a window that pumps,
    // nothing above the first dialog, on a hanging window or on one's own.
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + row.kind + " " + row.behaviour);
        if (row.owner == Owner::Own) {
            EXPECT_TRUE(IsWindow(row.window));
            continue;
        }
        EXPECT_EQ(ClosesOf(row), expectedCloses[i]);
        if (i < 3 || std::string(row.behaviour) == "hang") {
            EXPECT_EQ(ClosesOf(row), 0u);
        }
    }
    EXPECT_GT(expectedCloses[4], 0u);
    EXPECT_TRUE(IsWindow(rows_[42].window)) << "a window without the marker is never sent WM_CLOSE";
}

} // namespace
