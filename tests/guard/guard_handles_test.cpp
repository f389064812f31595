// The process guard holds no handle after it returns: a thousand calls of
// each leave the test process with as many handles as before.
#include "guard/error_dialog_closer.h"
#include "guard/event_reports.h"
#include "guard/guarded_program.h"
#include "guard/process_actions.h"
#include "guard/run_log.h"
#include "guard/watched_copy.h"

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr int kCalls = 1000;
// Starts in flight at once; each batch is waited out so the test stays bounded.
constexpr int kStartBatch = 100;
constexpr DWORD kBatchEndMs = 60000;
constexpr DWORD kSignMs = 15000;
constexpr int kEnds = 20;
constexpr int kCallsPerEnd = 25;
constexpr int kWatchedEnds = 100;
// Longer than the test may take on the slowest machine (its time-out): the
// probe must be there for every call; the test ends it.
constexpr int kProbeStaySeconds = 900;

std::wstring Pid() {
    return std::to_wstring(GetCurrentProcessId());
}
Text Ansi(const std::wstring& wide) {
    return ts::T(ts::Narrow(wide, CP_ACP));
}

TEST(HandleCount, SeesAHandleOpenedAndClosed) {
    const DWORD before = ts::OwnHandleCount();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(ts::OwnHandleCount(), before + 1);
    CloseHandle(event);
    EXPECT_EQ(ts::OwnHandleCount(), before);
}

TEST(HandleCount, FindProcessByNameLeavesNoHandle) {
    ts::TempFolder folder;
    const std::wstring name = L"Counted" + Pid() + L".exe";
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", folder / name);
    ts::Child running = ts::Child::Start(L"\"" + (folder / name) + L"\" --stay " +
                                         std::to_wstring(kProbeStaySeconds));
    ASSERT_TRUE(running.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return !ts::ProcessIds(name).empty(); }, kSignMs));
    const Text found = Ansi(name);
    const Text missing = Ansi(L"Missing" + Pid() + L".exe");
    ASSERT_EQ(FindProcessByName(found), static_cast<int32_t>(running.Id()));

    const DWORD before = ts::OwnHandleCount();
    const DWORD start = GetTickCount();
    int foundCount = 0;
    for (int i = 0; i < kCalls / 2; ++i) {
        if (FindProcessByName(found) == static_cast<int32_t>(running.Id())) ++foundCount;
        if (FindProcessByName(missing) != 0) ADD_FAILURE() << "found a program not running";
    }
    printf("%d calls of FindProcessByName: %lu ms\n", kCalls, GetTickCount() - start);
    ASSERT_EQ(running.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE)) << "the probe ended early";
    EXPECT_EQ(foundCount, kCalls / 2);
    EXPECT_EQ(ts::OwnHandleCount(), before);
}

TEST(HandleCount, StartProcessLeavesNoHandle) {
    ts::TempFolder folder;
    const std::wstring name = L"Quick" + Pid() + L".exe";
    const std::wstring exe = folder / name;
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", exe);
    const Text path = Ansi(exe);
    // One start first, so that whatever the first start sets up once is in place.
    ASSERT_NE(StartProcess(path, 0), 0);
    ASSERT_TRUE(ts::WaitUntil([&] { return ts::ProcessIds(name).empty(); }, kBatchEndMs));

    const DWORD before = ts::OwnHandleCount();
    const DWORD start = GetTickCount();
    int started = 0;
    for (int batch = 0; batch < kCalls / kStartBatch; ++batch) {
        for (int i = 0; i < kStartBatch; ++i)
            if (StartProcess(path, 0) != 0) ++started;
        ASSERT_TRUE(ts::WaitUntil([&] { return ts::ProcessIds(name).empty(); }, kBatchEndMs))
            << "batch " << batch << " did not end";
    }
    printf("%d calls of StartProcess: %lu ms\n", kCalls, GetTickCount() - start);
    EXPECT_EQ(started, kCalls);
    EXPECT_EQ(ts::OwnHandleCount(), before);
}

BOOL WINAPI RefusedTerminate(HANDLE, UINT) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Ended, refused, or asked about under another name: no handle stays open.
TEST(HandleCount, EndProcessNamedLeavesNoHandle) {
    ts::TempFolder folder;
    const std::wstring name = L"Ending" + Pid() + L".exe";
    const std::wstring exe = folder / name;
    ts::CopyInto(ts::BinFolder() + L"hang_app.exe", exe);
    const std::wstring line =
        L"\"" + exe + L"\" --no-window --stay " + std::to_wstring(kProbeStaySeconds);
    const Text named = Ansi(name);
    const Text missing = Ansi(L"Missing" + Pid() + L".exe");
    // One end first, so that whatever the first one sets up once is in place.
    {
        ts::Child first = ts::Child::Start(line);
        ASSERT_TRUE(first.Started());
        ASSERT_EQ(EndProcessNamed(first.Id(), named, kEndWaitMs), 0u);
    }
    // The test's own handles to them are open before and after the count.
    std::vector<ts::Child> children;
    for (int i = 0; i < kEnds; ++i) {
        children.push_back(ts::Child::Start(line));
        ASSERT_TRUE(children.back().Started());
    }

    const DWORD before = ts::OwnHandleCount();
    int answers = 0;
    for (const ts::Child& child : children) {
        for (int i = 0; i < kCallsPerEnd; ++i)
            if (EndProcessNamed(child.Id(), missing, kEndWaitMs) == ERROR_NOT_FOUND) ++answers;
        Sys.TerminateProcess = RefusedTerminate;
        if (EndProcessNamed(child.Id(), named, kEndWaitMs) == ERROR_ACCESS_DENIED) ++answers;
        ResetSystemCalls();
        if (EndProcessNamed(child.Id(), named, kEndWaitMs) == 0) ++answers;
        if (child.WaitExit(0) == STILL_ACTIVE) ADD_FAILURE() << "not ended";
    }
    EXPECT_EQ(answers, kEnds * (kCallsPerEnd + 2));
    EXPECT_EQ(ts::OwnHandleCount(), before);
}

// A program whose copies keep ending, as the work period sees them: the
// guard holds one handle while a copy runs, whether it started the copy or
// found it by the name, none once the check after a copy's end is over and
// none after the period; without ExitRestart and the log it holds none at
// all.
TEST(HandleCount, ManyEndsOfAWatchedCopyLeaveNoHandle) {
    ts::TempFolder folder;
    const std::wstring name = L"Watched" + Pid() + L".exe";
    const std::wstring exe = folder / name;
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", exe);
    ClearPrograms();
    GuardedProgram& program = Programs[0];
    program.settings.mode = 1;
    program.settings.name = Ansi(name);
    program.settings.path = Ansi(exe);
    PlanProgramStart(program.settings);
    int64_t now = 0;
    const auto gone = [&] { return ts::ProcessIds(name).empty(); };
    // Started by the guard (the probe ends at once by itself), or started by
    // the test, found by the name and killed; then the end as the pause
    // reports it, and the next check when the start held back is due.
    const auto endOne = [&](int i) {
        ts::Child found;
        if (i % 2 == 0) {
            CheckProgram(program, 0, now);
        } else {
            found = ts::Child::Start(L"\"" + exe + L"\" --stay 120");
            ASSERT_TRUE(found.Started());
            CheckProgram(program, static_cast<int32_t>(found.Id()), now);
            EXPECT_EQ(program.copy.watched.id, found.Id()) << "end " << i;
            found.Kill();
        }
        ASSERT_TRUE(program.copy.watched.process.Valid()) << "end " << i;
        ASSERT_EQ(Sys.WaitForSingleObject(program.copy.watched.process.Get(), kSignMs),
                  WAIT_OBJECT_0)
            << "end " << i;
        NoteCopyEnd(program, now, true);
        // Kept until the next check is over, which lets it go or holds the
        // copy it starts in its place.
        EXPECT_TRUE(program.copy.watched.ended) << "end " << i;
        now = program.copy.startAtMs;
    };

    CheckProgram(program, 0, now);
    ASSERT_TRUE(ts::WaitUntil(gone, kSignMs));
    EXPECT_FALSE(program.copy.watched.process.Valid()) << "held without ExitRestart or the log";
    program.settings.exitRestart = 1;
    // A first end of each kind, so that whatever the first one sets up once is in place.
    endOne(0);
    endOne(1);

    // One handle at each count: the last copy's, its end noted.
    const DWORD before = ts::OwnHandleCount();
    // No SCOPED_TRACE here: the test framework's per-thread trace holds a
    // thread handle of its own from its first use.
    for (int i = 0; i < kWatchedEnds && !HasFatalFailure(); ++i)
        endOne(i);
    EXPECT_EQ(ts::OwnHandleCount(), before);
    CheckProgram(program, 0, now);
    EXPECT_TRUE(program.copy.watched.process.Valid());
    EXPECT_EQ(ts::OwnHandleCount(), before);
    LetWatchedCopiesGo();
    EXPECT_EQ(ts::OwnHandleCount(), before - 1);
    ASSERT_TRUE(ts::WaitUntil(gone, kSignMs));
    ClearPrograms();
}

HANDLE WINAPI RefusedEventSource(LPCWSTR, LPCWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// A started copy is held exactly when something needs its end: ExitRestart,
// the log or the reports to the Application log (their Exited lines give
// the exit code); a source that could not be opened reports nothing, and
// then nothing is held for it.
TEST(HandleCount, ACopyIsHeldOnlyWhenItsEndIsNeeded) {
    ts::TempFolder folder;
    const std::wstring name = L"Held" + Pid() + L".exe";
    const std::wstring exe = folder / name;
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", exe);
    enum class Output { None, Log, Reports, RefusedReports };
    struct Case {
        const char* what;
        int32_t exitRestart;
        Output output;
        bool held;
    };
    const Case kCases[] = {
        {"nothing asks for it", 0, Output::None, false},
        {"ExitRestart", 1, Output::None, true},
        {"the log", 0, Output::Log, true},
        {"the reports", 0, Output::Reports, true},
        {"the reports, no source", 0, Output::RefusedReports, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ClearPrograms();
        GuardedProgram& program = Programs[0];
        program.settings.mode = 1;
        program.settings.name = Ansi(name);
        program.settings.path = Ansi(exe);
        program.settings.exitRestart = c.exitRestart;
        PlanProgramStart(program.settings);
        if (c.output == Output::Log) StartRunLog(folder.Path().c_str(), folder.Path().size());
        if (c.output == Output::RefusedReports) Sys.RegisterEventSourceW = RefusedEventSource;
        if (c.output == Output::Reports || c.output == Output::RefusedReports) StartEventReports();
        CheckProgram(program, 0, 0);
        EXPECT_NE(program.copy.lastStarted.id, 0u) << "not started";
        EXPECT_EQ(program.copy.watched.process.Valid(), c.held);
        LetWatchedCopiesGo();
        StopRunLog();
        StopEventReports();
        ResetSystemCalls();
    }
    ClearPrograms();
    EXPECT_TRUE(ts::WaitUntil([&] { return ts::ProcessIds(name).empty(); }, kSignMs));
}

} // namespace
