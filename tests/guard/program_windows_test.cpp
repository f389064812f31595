// The hang test against real windows: copies of the hang helper that keep
// answering, stop answering, show no window or only a hidden one.
#include "guard/program_windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kSignMs = 15000;
// The system calls a window hung 5 s after its thread stopped taking messages.
constexpr DWORD kHungSignMs = 15000;
// A look that waited for a hung window would take far longer than this.
constexpr DWORD kLookBoundMs = 1000;
constexpr int kLooksCounted = 200;
// Well inside the 5 s after which the system calls a window hung: a look this
// soon after the stop must still find it answering.
constexpr unsigned long long kSurelyNotHungNs = 4000ULL * 1000 * 1000;
constexpr unsigned long long kNsPerMs = 1000 * 1000;
// Posted to the helper's window, it stops taking messages (--hang-when-told).
constexpr UINT kHangNowMessage = WM_APP;

std::wstring HangExe() {
    return ts::BinFolder() + L"hang_app.exe";
}

ts::Child StartHangApp(const std::wstring& arguments) {
    return ts::Child::Start(L"\"" + HangExe() + L"\" --stay 90 " + arguments);
}

std::string TitleOf(DWORD process) {
    return "hang_app " + std::to_string(process);
}

// The window of that process and title, or NULL.
struct TitleSearch {
    DWORD process;
    std::wstring title;
    HWND found;
};
BOOL CALLBACK FindTitled(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<TitleSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[128] = L"";
    GetWindowTextW(window, title, 128);
    if (owner != search->process || search->title != title) return TRUE;
    search->found = window;
    return FALSE;
}
HWND WindowTitled(DWORD process, const std::string& title) {
    TitleSearch search = {process, ts::Widen(title), nullptr};
    EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The helper titles its window before it shows it, and a look counts only
// shown windows: the window once it is both, or NULL.
HWND ShownWindowTitled(DWORD process, const std::string& title) {
    HWND window = WindowTitled(process, title);
    return window && IsWindowVisible(window) ? window : nullptr;
}

// The moment (Unix ns) of the helper's log line of that kind for that
// process, once it is written; 0 before.
unsigned long long LoggedNs(DWORD process, const std::string& what) {
    const std::string head = std::to_string(process) + " " + what + " ";
    for (const std::string& line : ts::ReadLines(HangExe() + L".log"))
        if (line.compare(0, head.size(), head) == 0) return std::stoull(line.substr(head.size()));
    return 0;
}
bool Logged(DWORD process, const std::string& what) {
    return LoggedNs(process, what) != 0;
}

unsigned long long UnixNs() {
    constexpr unsigned long long kUnixEpochInFileTime = 116444736000000000ULL;
    constexpr unsigned long long kNsPerFileTimeUnit = 100;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long units =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (units - kUnixEpochInFileTime) * kNsPerFileTimeUnit;
}

ProgramWindows Look(DWORD process, Text* title = nullptr) {
    const DWORD start = GetTickCount();
    const ProgramWindows seen = LookAtProgramWindows(process, title);
    EXPECT_LT(GetTickCount() - start, kLookBoundMs) << "the look waited";
    return seen;
}

const char* Name(ProgramWindows seen) {
    switch (seen) {
    case ProgramWindows::None: return "None";
    case ProgramWindows::Answering: return "Answering";
    case ProgramWindows::Hung: return "Hung";
    }
    return "?";
}

class ProgramWindowsTest : public ::testing::Test {
  protected:
    void TearDown() override { ResetSystemCalls(); }
};

// A window that takes its messages answers; the same window counts as hung
// once the system says so, not at the moment its thread stops, and the look
// gives its title without waiting on it.
TEST_F(ProgramWindowsTest, AWindowAnswersUntilTheSystemCallsItHung) {
    ts::Child app = StartHangApp(L"--hang-when-told");
    ASSERT_TRUE(app.Started());
    HWND window = nullptr;
    ASSERT_TRUE(ts::WaitUntil(
        [&] { return (window = ShownWindowTitled(app.Id(), TitleOf(app.Id()))) != nullptr; },
        kSignMs));
    Text title = ts::T("sentinel");
    EXPECT_STREQ(Name(Look(app.Id(), &title)), "Answering");
    EXPECT_EQ(ts::S(title), "") << "a title only for a hung program";

    ASSERT_TRUE(PostMessageW(window, kHangNowMessage, 0, 0));
    ASSERT_TRUE(ts::WaitUntil([&] { return Logged(app.Id(), "hang"); }, kSignMs));
    const DWORD stopped = GetTickCount();
    const unsigned long long stoppedNs = LoggedNs(app.Id(), "hang");
    const ProgramWindows justStopped = Look(app.Id());
    const unsigned long long lookedAfterNs = UnixNs() - stoppedNs;
    // Only a machine that kept the test waiting for seconds looks too late.
    if (lookedAfterNs < kSurelyNotHungNs) {
        EXPECT_STREQ(Name(justStopped), "Answering")
            << "just stopped is not hung yet (" << lookedAfterNs / kNsPerMs << " ms)";
    } else {
        printf("the look came %llu ms after the stop: too late to tell\n",
               lookedAfterNs / kNsPerMs);
    }
    ASSERT_TRUE(ts::WaitUntil([&] { return Look(app.Id()) == ProgramWindows::Hung; }, kHungSignMs))
        << "never hung";
    printf("hung %lu ms after it stopped taking messages\n", GetTickCount() - stopped);
    EXPECT_STREQ(Name(Look(app.Id(), &title)), "Hung");
    EXPECT_EQ(ts::S(title), TitleOf(app.Id()));
    // No title asked for: the look still tells it.
    EXPECT_STREQ(Name(Look(app.Id(), nullptr)), "Hung");
}

// Only visible windows count, and all of them must be hung: a hidden hung
// window says nothing, a hung window beside an answering one is no hang.
TEST_F(ProgramWindowsTest, OnlyEveryVisibleWindowHungIsAHang) {
    struct Case {
        const char* what;
        const wchar_t* arguments;
        bool makesWindow;      // its first window exists and is hung before the look
        ProgramWindows looked; // what the look must say then
    };
    const Case kCases[] = {
        {"a window that keeps answering", L"", true, ProgramWindows::Answering},
        {"a hung window beside an answering one", L"--hang-after 0 --answering-window", true,
         ProgramWindows::Answering},
        {"a hidden hung window only", L"--hang-after 0 --hidden", true, ProgramWindows::None},
        {"no window", L"--no-window", false, ProgramWindows::None},
        {"a hung window", L"--hang-after 0", true, ProgramWindows::Hung},
    };
    // Side by side, so that one wait of five seconds serves every row.
    std::vector<ts::Child> apps;
    for (const Case& c : kCases) {
        apps.push_back(StartHangApp(c.arguments));
        ASSERT_TRUE(apps.back().Started()) << c.what;
    }
    for (size_t i = 0; i < apps.size(); ++i) {
        SCOPED_TRACE(kCases[i].what);
        const DWORD id = apps[i].Id();
        ASSERT_TRUE(ts::WaitUntil([&] { return Logged(id, "start"); }, kSignMs));
        if (!kCases[i].makesWindow) continue;
        HWND window = nullptr;
        const bool hidden = kCases[i].looked == ProgramWindows::None;
        ASSERT_TRUE(ts::WaitUntil(
            [&] {
                return (window = hidden ? WindowTitled(id, TitleOf(id))
                                        : ShownWindowTitled(id, TitleOf(id))) != nullptr;
            },
            kSignMs));
        if (wcsstr(kCases[i].arguments, L"--answering-window")) {
            ASSERT_TRUE(ts::WaitUntil(
                [&] { return ShownWindowTitled(id, TitleOf(id) + " answering") != nullptr; },
                kSignMs));
        }
        if (kCases[i].arguments[0] != L'\0') {
            ASSERT_TRUE(
                ts::WaitUntil([&] { return IsHungAppWindow(window) != FALSE; }, kHungSignMs));
        }
    }
    // The answering helper has been up as long as the hung ones.
    EXPECT_FALSE(IsHungAppWindow(WindowTitled(apps[0].Id(), TitleOf(apps[0].Id()))));
    for (size_t i = 0; i < apps.size(); ++i) {
        SCOPED_TRACE(kCases[i].what);
        Text title = ts::T("sentinel");
        EXPECT_STREQ(Name(Look(apps[i].Id(), &title)), Name(kCases[i].looked));
        EXPECT_EQ(ts::S(title),
                  kCases[i].looked == ProgramWindows::Hung ? TitleOf(apps[i].Id()) : "");
    }
    // No process under an id: no window.
    apps[3].Kill();
    EXPECT_STREQ(Name(Look(apps[3].Id())), "None");
}

// The look holds no handle after it returns, whatever it finds.
TEST_F(ProgramWindowsTest, LookingLeavesNoHandle) {
    ts::Child hung = StartHangApp(L"--hang-after 0");
    ts::Child answering = StartHangApp(L"");
    ASSERT_TRUE(hung.Started() && answering.Started());
    ASSERT_TRUE(
        ts::WaitUntil([&] { return Look(hung.Id()) == ProgramWindows::Hung; }, kHungSignMs));
    ASSERT_TRUE(
        ts::WaitUntil([&] { return Look(answering.Id()) == ProgramWindows::Answering; }, kSignMs));
    const DWORD before = ts::OwnHandleCount();
    int right = 0;
    Text title;
    for (int i = 0; i < kLooksCounted / 2; ++i) {
        if (LookAtProgramWindows(hung.Id(), &title) == ProgramWindows::Hung) ++right;
        if (LookAtProgramWindows(answering.Id(), &title) == ProgramWindows::Answering) ++right;
    }
    EXPECT_EQ(right, kLooksCounted);
    EXPECT_EQ(ts::OwnHandleCount(), before);
}

// A window whose title cannot be read still makes the program hung; its
// title is then empty. Every window of another process is passed over.
int TitleReads = 0;
int WINAPI UnreadableTitle(HWND, LPWSTR, int) {
    ++TitleReads;
    return 0;
}

TEST_F(ProgramWindowsTest, AnUnreadableTitleLeavesTheHangStanding) {
    ts::Child hung = StartHangApp(L"--hang-after 0");
    ASSERT_TRUE(hung.Started());
    ASSERT_TRUE(
        ts::WaitUntil([&] { return Look(hung.Id()) == ProgramWindows::Hung; }, kHungSignMs));
    Sys.GetWindowTextW = UnreadableTitle;
    TitleReads = 0;
    Text title = ts::T("sentinel");
    EXPECT_STREQ(Name(Look(hung.Id(), &title)), "Hung");
    EXPECT_EQ(ts::S(title), "");
    EXPECT_EQ(TitleReads, 1) << "one title read, of the hung window";
}

// A close request goes to every visible top-level window of the program, as
// a person would close each; a hidden one and another program's are left.
TEST_F(ProgramWindowsTest, TheCloseRequestGoesToEveryVisibleWindow) {
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"plain", "keep", "first"},
                           {"hidden-plain", "keep", "hidden"},
                           {"dialog", "keep", "second"}}));
    ts::MadeWindows other;
    ASSERT_TRUE(other.Make({{"plain", "keep", "another program's"}}));
    DWORD program = 0;
    GetWindowThreadProcessId(made[0], &program);
    ASSERT_NE(program, 0u);

    EXPECT_EQ(AskProgramToClose(program), 2);
    EXPECT_TRUE(ts::WaitUntil([&] { return made.Closed(0) && made.Closed(2); }, kSignMs))
        << "first " << made.Closed(0) << ", second " << made.Closed(2);
    EXPECT_EQ(made.Closes(), 2u) << "the hidden window was asked too";
    EXPECT_FALSE(made.Closed(1));
    EXPECT_EQ(other.Closes(), 0u);
}

} // namespace
