// Ending a copy against real processes and real windows: copies of the
// memory helper that close when asked, ignore the request or have no window,
// with a child of their own in the job they were started in or without one,
// and the commit charge the system reports for them.
#include "guard/copy_end.h"

#include "guard/copy_tree.h"
#include "guard/program_start.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guard/process_actions.h"
#include "guard/process_memory.h"
#include "guard/session_end.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kSignMs = 20000;
constexpr DWORD kEndedExitCode = 1;
constexpr DWORD kKilledExitCode = 7;
constexpr DWORD kUnusedId = 0x7FFFFFFC;
constexpr int64_t kWholePeriodMs = 3600000;
// The wait for a copy that closes at once, on a loaded machine.
constexpr DWORD kClosedWithinMs = 5000;
constexpr ULONGLONG kMiB = 1 << 20;
// How long a child left alone is seen still running after its copy's end.
constexpr DWORD kLeftAloneMs = 500;

// A copy of the memory helper under a name no other test guards.
struct Helper {
    ts::TempFolder folder;
    std::wstring exe;
    ts::Child child;

    Helper(const std::wstring& name, const std::wstring& arguments)
        : exe(folder / (name + L".exe")) {
        ts::CopyInto(ts::BinFolder() + L"memory_app.exe", exe);
        child = ts::Child::Start(L"\"" + exe + L"\" --stay 120 " + arguments);
    }
    bool Logged(const std::string& what) const {
        const std::string head = std::to_string(child.Id()) + " " + what + " ";
        for (const std::string& line : ts::ReadLines(exe + L".log"))
            if (line.compare(0, head.size(), head) == 0) return true;
        return false;
    }
    bool WaitFor(const std::string& what) const {
        return ts::WaitUntil([&] { return Logged(what); }, kSignMs);
    }
    // The ProcessPath that starts it.
    Text Path() const { return ts::T(ts::Narrow(exe, CP_ACP)); }
};

// Stand-ins for the post of WM_CLOSE: the real post, and then something more.
std::function<void()> AfterPost;
BOOL WINAPI PostThen(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const BOOL posted = ::PostMessageW(window, message, wParam, lParam);
    if (AfterPost) AfterPost();
    return posted;
}

BOOL CALLBACK StopAtOnce(HWND, LPARAM) {
    return FALSE;
}

const char* Say(EndOutcome outcome) {
    switch (outcome) {
    case EndOutcome::Closed: return "Closed";
    case EndOutcome::Gone: return "Gone";
    case EndOutcome::Ended: return "Ended";
    case EndOutcome::NotOurs: return "NotOurs";
    case EndOutcome::Failed: return "Failed";
    case EndOutcome::SessionEnding: return "SessionEnding";
    case EndOutcome::PeriodOver: return "PeriodOver";
    case EndOutcome::InProgress: return "InProgress";
    }
    return "?";
}

// A copy killed right after the post may or may not have taken the request
// first: that race is not what such a row shows.
enum class Seen { No, Yes, Either };

class CopyEndTest : public ::testing::Test {
  protected:
    void TearDown() override {
        ResetSystemCalls();
        AfterPost = nullptr;
        ClearGuardState();
    }
};

TEST_F(CopyEndTest, EachWayACopyCanGo) {
    struct Case {
        const char* what;
        const wchar_t* arguments;
        EndWay way;
        DWORD closeWaitMs;
        int64_t periodLeftMs;
        // What happens right after the request is posted: 1 the copy is
        // killed, 2 a session end comes.
        int afterPost;
        EndOutcome outcome;
        bool asked;
        Seen closeSeen;     // whether the helper logged the WM_CLOSE
        DWORD exitCode;     // STILL_ACTIVE: it still runs
        DWORD waitedFromMs; // CloseFirst: at least this long
    };
    const Case kCases[] = {
        {"closes in time", L"", EndWay::CloseFirst, 10000, kWholePeriodMs, 0, EndOutcome::Closed,
         true, Seen::Yes, 0, 0},
        {"ignores the request", L"--ignore-close", EndWay::CloseFirst, 1500, kWholePeriodMs, 0,
         EndOutcome::Ended, true, Seen::Yes, kEndedExitCode, 1500},
        {"has no window", L"--no-window", EndWay::CloseFirst, 10000, kWholePeriodMs, 0,
         EndOutcome::Ended, false, Seen::No, kEndedExitCode, 0},
        {"hung copies are ended at once", L"", EndWay::AtOnce, 10000, kWholePeriodMs, 0,
         EndOutcome::Ended, false, Seen::No, kEndedExitCode, 0},
        {"ends between the request and the wait", L"--ignore-close", EndWay::CloseFirst, 10000,
         kWholePeriodMs, 1, EndOutcome::Closed, true, Seen::Either, kKilledExitCode, 0},
        {"the period ends first", L"--ignore-close", EndWay::CloseFirst, 10000, 1000, 0,
         EndOutcome::PeriodOver, true, Seen::Yes, STILL_ACTIVE, 1000},
        {"the period is over already", L"", EndWay::CloseFirst, 10000, 0, 0, EndOutcome::PeriodOver,
         false, Seen::No, STILL_ACTIVE, 0},
        // Nothing to ask, so nothing to wait for: the period's end is no reason to keep it.
        {"has no window and the period ends before the wait would", L"--no-window",
         EndWay::CloseFirst, 10000, 1000, 0, EndOutcome::Ended, false, Seen::No, kEndedExitCode, 0},
        {"a session end comes while it is asked", L"--ignore-close", EndWay::CloseFirst, 1000,
         kWholePeriodMs, 2, EndOutcome::SessionEnding, true, Seen::Yes, STILL_ACTIVE, 1000},
    };
    // The first walk of the windows and the first wait on the message queue
    // open handles of the system's own that stay for the life of the process.
    EnumWindows(StopAtOnce, 0);
    MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_SENDMESSAGE, 0);
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ClearGuardState();
        Helper helper(L"copy_end_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                          std::to_wstring(index++),
                      c.arguments);
        ASSERT_TRUE(helper.WaitFor(wcsstr(c.arguments, L"--no-window") ? "committed" : "window"));
        Sys.PostMessageW = PostThen;
        AfterPost = nullptr;
        if (c.afterPost == 1)
            AfterPost = [&] {
                TerminateProcess(helper.child.Process(), kKilledExitCode);
                WaitForSingleObject(helper.child.Process(), kSignMs);
            };
        if (c.afterPost == 2) AfterPost = [] { AgreeToSessionEnd(); };
        const std::vector<std::string> handlesBefore = ts::OwnHandles();
        const DWORD start = GetTickCount();
        const CopyEnd end =
            EndCopy(helper.child.Id(), helper.Path(), c.way, c.closeWaitMs, c.periodLeftMs);
        const DWORD took = GetTickCount() - start;
        ResetSystemCalls();
        AfterPost = nullptr;
        const std::vector<std::string> handlesAfter = ts::OwnHandles();
        for (const std::string& handle : handlesAfter)
            if (std::find(handlesBefore.begin(), handlesBefore.end(), handle) ==
                handlesBefore.end())
                ADD_FAILURE() << "left open: " << handle;
        EXPECT_EQ(handlesAfter.size(), handlesBefore.size()) << "a handle was left open";
        EXPECT_STREQ(Say(end.outcome), Say(c.outcome)) << "code " << end.code;
        EXPECT_EQ(end.asked, c.asked);
        EXPECT_GE(end.waitedMs + 50, c.waitedFromMs);
        EXPECT_LE(end.waitedMs, took);
        if (c.outcome == EndOutcome::Closed && c.afterPost == 0) {
            EXPECT_LT(end.waitedMs, kClosedWithinMs);
        }
        // The helper writes its line before it closes: when the copy is
        // gone the line is there; a copy left running is given the time.
        if (c.closeSeen == Seen::Yes) {
            EXPECT_TRUE(helper.WaitFor("close")) << "the request did not arrive";
        } else if (c.closeSeen == Seen::No) {
            EXPECT_FALSE(helper.Logged("close"));
        }
        EXPECT_EQ(helper.child.WaitExit(0), c.exitCode);
    }
}

// A process of another program than the path starts is neither asked nor
// ended, whatever its name; an id that names no process is gone.
TEST_F(CopyEndTest, OnlyTheProgramsOwnCopyIsEnded) {
    Helper helper(L"copy_end_other_" + std::to_wstring(GetCurrentProcessId()), L"");
    ASSERT_TRUE(helper.WaitFor("window"));
    const Text elsewhere = ts::T(ts::Narrow(helper.folder / L"other\\copy_end_other.exe"));
    for (EndWay way : {EndWay::AtOnce, EndWay::CloseFirst}) {
        const CopyEnd end = EndCopy(helper.child.Id(), elsewhere, way, 1000, 60000);
        EXPECT_STREQ(Say(end.outcome), "NotOurs");
        EXPECT_EQ(ts::S(end.image), ts::Narrow(helper.exe, CP_ACP));
        EXPECT_FALSE(end.asked);
        const CopyEnd none = EndCopy(kUnusedId, helper.Path(), way, 1000, 60000);
        EXPECT_STREQ(Say(none.outcome), "Gone");
    }
    EXPECT_EQ(helper.child.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_FALSE(helper.Logged("close"));
}

// The commit charge as the system reports it for another process.
TEST_F(CopyEndTest, TheCommitChargeOfACopy) {
    Helper large(L"copy_end_large_" + std::to_wstring(GetCurrentProcessId()),
                 L"--no-window --commit 64");
    Helper small(L"copy_end_small_" + std::to_wstring(GetCurrentProcessId()), L"--no-window");
    ASSERT_TRUE(large.WaitFor("committed"));
    ASSERT_TRUE(small.WaitFor("committed"));
    CommitCharge largeCharge, smallCharge;
    ASSERT_EQ(ReadCommitCharge(large.child.Id(), &largeCharge), 0u);
    ASSERT_EQ(ReadCommitCharge(small.child.Id(), &smallCharge), 0u);
    printf("commit charge: %llu KiB with 64 MiB held, %llu KiB without\n", largeCharge.bytes / 1024,
           smallCharge.bytes / 1024);
    EXPECT_GE(largeCharge.bytes, 64 * kMiB);
    EXPECT_LT(smallCharge.bytes, 32 * kMiB);
    EXPECT_GT(smallCharge.bytes, 0u);
    EXPECT_FALSE(largeCharge.pastCounters);
    EXPECT_FALSE(smallCharge.pastCounters);
    CommitCharge none;
    none.bytes = 1;
    none.pastCounters = true;
    EXPECT_EQ(ReadCommitCharge(kUnusedId, &none), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(none.bytes, 0u);
    EXPECT_FALSE(none.pastCounters);
}

// A copy of the memory helper that starts the probe helper as its child,
// started as the guard starts it: in a job of its own, or plainly.
struct TreeHelper {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring exe;
    std::wstring childName;
    StartExtras extras;
    DWORD id = 0;
    DWORD childId = 0;
    // Opened before the end, so that its exit code can be read after it.
    UniqueHandle child;

    TreeHelper(const std::wstring& base, const std::wstring& arguments, bool inJob)
        : name(base + L".exe"), exe(folder / name), childName(base + L"_child.exe") {
        ts::CopyInto(ts::BinFolder() + L"memory_app.exe", exe);
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", folder / childName);
        StartPlan plan =
            PlanStart(ts::T(ts::Narrow(ts::Quoted(exe) + L" --stay 120 " + arguments +
                                           L" --child " + ts::Quoted(folder / childName),
                                       CP_ACP)),
                      0);
        plan.tree = inJob;
        id = static_cast<DWORD>(StartPlanned(plan, nullptr, nullptr, nullptr, &extras));
        ts::WaitUntil(
            [&] {
                for (const std::string& line : ts::ReadLines(exe + L".log"))
                    if (line.rfind(std::to_string(id) + " child ", 0) == 0)
                        childId =
                            static_cast<DWORD>(std::stoul(line.substr(line.find("child ") + 6)));
                return childId != 0;
            },
            kSignMs);
        child.Reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, childId));
    }
    ~TreeHelper() {
        ts::KillProcesses(childName);
        ts::KillProcesses(name);
    }
    bool Logged(const std::string& what) const {
        const std::string head = std::to_string(id) + " " + what + " ";
        for (const std::string& line : ts::ReadLines(exe + L".log"))
            if (line.compare(0, head.size(), head) == 0) return true;
        return false;
    }
    Text Path() const { return ts::T(ts::Narrow(exe, CP_ACP)); }
};

// A copy given the job it was started in takes the job's other processes
// with it once it has closed or been ended. A copy left running, and an end
// without a job (without Tree, or a copy the guard did not start) leave the
// child running.
TEST_F(CopyEndTest, ACopyInItsJobTakesItsTreeWithIt) {
    struct Case {
        const char* what;
        const wchar_t* arguments;
        bool inJob; // started in a job of its own, given to the end; else plainly
        EndWay way;
        int64_t periodLeftMs;
        EndOutcome outcome;
        bool childEnded;
    };
    const Case kCases[] = {
        {"a hung copy, ended at once", L"", true, EndWay::AtOnce, kWholePeriodMs, EndOutcome::Ended,
         true},
        {"closes when asked", L"", true, EndWay::CloseFirst, kWholePeriodMs, EndOutcome::Closed,
         true},
        {"no window to ask", L"--no-window", true, EndWay::CloseFirst, kWholePeriodMs,
         EndOutcome::Ended, true},
        {"left running at the period's end", L"--ignore-close", true, EndWay::CloseFirst, 1000,
         EndOutcome::PeriodOver, false},
        {"without a job", L"", false, EndWay::AtOnce, kWholePeriodMs, EndOutcome::Ended, false},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TreeHelper helper(L"copy_tree_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(index++),
                          c.arguments, c.inJob);
        ASSERT_NE(helper.id, 0u);
        ASSERT_NE(helper.childId, 0u) << "the copy started no child";
        ASSERT_TRUE(helper.child.Valid());
        ASSERT_EQ(helper.extras.job.Valid(), c.inJob);
        const HANDLE job = c.inJob ? helper.extras.job.Get() : nullptr;
        if (c.way == EndWay::CloseFirst && !wcsstr(c.arguments, L"--no-window")) {
            ASSERT_TRUE(ts::WaitUntil([&] { return helper.Logged("window"); }, kSignMs));
        }
        const DWORD handlesBefore = ts::OwnHandleCount();
        const CopyEnd end = EndCopy(helper.id, helper.Path(), c.way, 10000, c.periodLeftMs, job);
        EXPECT_EQ(ts::OwnHandleCount(), handlesBefore);
        EXPECT_STREQ(Say(end.outcome), Say(c.outcome)) << "code " << end.code;
        if (c.childEnded) {
            EXPECT_EQ(WaitForSingleObject(helper.child.Get(), kSignMs), WAIT_OBJECT_0);
            DWORD code = STILL_ACTIVE;
            GetExitCodeProcess(helper.child.Get(), &code);
            EXPECT_EQ(code, kEndedExitCode);
        } else {
            // The tree would have been ended before the end returned: a child
            // still there a moment later was left alone.
            EXPECT_EQ(WaitForSingleObject(helper.child.Get(), kLeftAloneMs),
                      static_cast<DWORD>(WAIT_TIMEOUT));
        }
    }
}

} // namespace
