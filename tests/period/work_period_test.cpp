// The work period driven through the platform table: a fake clock that moves
// only when the guard sleeps, a process end that ends the guard's thread, and
// a record of every call the guard makes, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard/guard_actions.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "support/guard_thread.h"
#include "support/test_support.h"

namespace {

std::vector<std::string> Calls;
DWORD Now;
DWORD ExtraPerSleep;     // time the guard's own work takes after each pause
size_t SleepsBeforeStop; // 0: never stop the run from outside
size_t Sleeps;
bool RecordCalls;
bool RealSnapshot;
HANDLE FakeThread;
int ExitCode;

void Record(const std::string& call) {
    if (RecordCalls) Calls.push_back(call);
}

DWORD WINAPI FakeGetTickCount() {
    Record("tick");
    return Now;
}

void WINAPI FakeSleep(DWORD ms) {
    Record("sleep " + std::to_string(ms) + " flag " + std::to_string(WorkEndFlag.load()));
    Now += ms + ExtraPerSleep;
    if (++Sleeps == SleepsBeforeStop) {
        Calls.push_back("stopped from outside");
        ExitThread(0);
    }
}

DWORD WINAPI RecordingProfileRead(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer,
                                  DWORD size, LPCWSTR file) {
    Record("read " + ts::Narrow(section) + "/" + ts::Narrow(key));
    return GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
}

HANDLE WINAPI FakeSnapshot(DWORD flags, DWORD id) {
    Record("snapshot");
    return RealSnapshot ? CreateToolhelp32Snapshot(flags, id) : INVALID_HANDLE_VALUE;
}

BOOL WINAPI FakeCreateProcessW(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                               LPPROCESS_INFORMATION) {
    Record("start " + ts::Narrow(commandLine ? commandLine : L""));
    return FALSE;
}

HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                               LPDWORD) {
    Record("thread stack " + std::to_string(stack) + " parameter " +
           std::to_string(reinterpret_cast<UINT_PTR>(parameter)) + " flags " +
           std::to_string(flags) + (routine == ErrorDialogCloser ? " closer" : " other") +
           (security ? " secured" : ""));
    FakeThread = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return FakeThread;
}

BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
    if (handle == FakeThread) Record("close thread");
    return CloseHandle(handle);
}

int WINAPI FakeMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    char line[64];
    wsprintfA(line, " style %#x owner %p", style, static_cast<void*>(owner));
    Record("box " + ts::Narrow(text) + " | " + ts::Narrow(caption) + line);
    return IDOK;
}

void WINAPI FakeCoUninitialize() {
    Record("couninitialize");
}

void WINAPI FakeExitProcess(UINT code) {
    Calls.push_back("exit " + std::to_string(code));
    ExitCode = static_cast<int>(code);
    ExitThread(0);
}

class WorkPeriod : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearGuardState();
        Calls.clear();
        Now = 1000;
        ExtraPerSleep = 0;
        SleepsBeforeStop = 0;
        Sleeps = 0;
        RecordCalls = true;
        RealSnapshot = false;
        FakeThread = nullptr;
        ExitCode = -1;
        ts::PretendModulePath(folder_ / L"Ravlok.exe");
        Sys.GetTickCount = FakeGetTickCount;
        Sys.Sleep = FakeSleep;
        Sys.GetPrivateProfileStringW = RecordingProfileRead;
        Sys.CreateToolhelp32Snapshot = FakeSnapshot;
        Sys.CreateProcessW = FakeCreateProcessW;
        Sys.CreateThread = FakeCreateThread;
        Sys.CloseHandle = RecordingCloseHandle;
        Sys.MessageBoxW = FakeMessageBoxW;
        Sys.CoUninitialize = FakeCoUninitialize;
        Sys.ExitProcess = FakeExitProcess;
    }
    void TearDown() override {
        ResetSystemCalls();
        ClearGuardState();
    }

    void WriteSettings(const std::string& text) {
        ts::WriteBytes(folder_ / L"RavlokDat.ini", text);
    }

    // Runs the work period on a thread of its own until the guard ends it.
    void Run() { ASSERT_TRUE(ts::RunWorkPeriodOnThread(60000)); }

    std::vector<std::string> CallsAfterReads() const {
        std::vector<std::string> rest;
        for (const std::string& call : Calls)
            if (call.rfind("read ", 0) != 0) rest.push_back(call);
        return rest;
    }

    size_t Count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : Calls)
            n += c == call;
        return n;
    }

    ts::TempFolder folder_;
};

using Calls_t = std::vector<std::string>;

TEST_F(WorkPeriod, MissingSettingsShowsTheBoxAndEnds) {
    Run();
    EXPECT_EQ(Calls, (Calls_t{"box 没有发现RavlokDat.ini | 错误提示 style 0x1010 owner 00000000",
                              "couninitialize", "exit 0"}));
}

TEST_F(WorkPeriod, FolderNamedLikeTheSettingsCountsAsPresent) {
    ASSERT_TRUE(CreateDirectoryW((folder_ / L"RavlokDat.ini").c_str(), nullptr));
    Run();
    EXPECT_EQ(Calls.front(), "read SYSTEM/WorkTime");
    EXPECT_EQ(Count("exit 0"), 1u);
    EXPECT_EQ(Count("sleep 10000 flag 0"), 0u);
}

TEST_F(WorkPeriod, SettingsReadInOrderAndGuardKeysOnlyWhenGuarding) {
    struct Case {
        const char* mode;
        Calls_t reads;
    };
    const Case cases[] = {
        {"1",
         {"read SYSTEM/WorkTime", "read ErrorVisible/Mode", "read ProcessSafe/Mode",
          "read ProcessSafe/ProcessName", "read ProcessSafe/ProcessPath"}},
        {"2", {"read SYSTEM/WorkTime", "read ErrorVisible/Mode", "read ProcessSafe/Mode"}},
        {"0", {"read SYSTEM/WorkTime", "read ErrorVisible/Mode", "read ProcessSafe/Mode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetUp();
        WriteSettings(std::string("[ProcessSafe]\r\nMode=") + c.mode +
                      "\r\nProcessName=a.exe\r\nProcessPath=b\r\n");
        Run();
        Calls_t reads(Calls.begin(), Calls.begin() + static_cast<long>(c.reads.size()));
        EXPECT_EQ(reads, c.reads);
    }
}

TEST_F(WorkPeriod, NoTimeToWorkEndsAtTheFirstTest) {
    const char* values[] = {nullptr, "", "0", "-5", "abc", "WorkTime", "2147483648"};
    for (const char* value : values) {
        SCOPED_TRACE(value ? value : "(missing)");
        SetUp();
        std::string settings = "[ErrorVisible]\r\nMode=1\r\n[SYSTEM]\r\n";
        if (value) settings += std::string("WorkTime=") + value + "\r\n";
        WriteSettings(settings);
        Run();
        EXPECT_EQ(CallsAfterReads(),
                  (Calls_t{"thread stack 1048576 parameter 1 flags 0 closer", "close thread",
                           "tick", "tick", "sleep 2000 flag 1", "couninitialize", "exit 0"}));
    }
}

TEST_F(WorkPeriod, OneMinuteIsSixPausesWithTheGuardAfterEach) {
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=app.exe\r\n"
                  "ProcessPath=C:\\Tools\\app.exe\r\n");
    Run();
    Calls_t expected = {"tick"};
    for (int cycle = 0; cycle < 6; ++cycle) {
        expected.insert(expected.end(),
                        {"tick", "sleep 10000 flag 0", "snapshot", "start C:\\Tools\\app.exe"});
    }
    expected.insert(expected.end(), {"tick", "sleep 2000 flag 1", "couninitialize", "exit 0"});
    EXPECT_EQ(CallsAfterReads(), expected);
    // The process end released the texts it had read.
    EXPECT_TRUE(GuardSettings.ProcessName.Empty());
    EXPECT_TRUE(GuardSettings.ProcessPath.Empty());
}

TEST_F(WorkPeriod, SlowGuardChecksStillEndAtTheFirstTestPastTheLimit) {
    // 10 s pause plus 3 s of guard work: tests at 0, 13, 26, 39, 52, then 65 s.
    ExtraPerSleep = 3000;
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\n");
    Run();
    EXPECT_EQ(Count("sleep 10000 flag 0"), 5u);
    EXPECT_EQ(Count("exit 0"), 1u);
}

TEST_F(WorkPeriod, RunningProgramIsNotStartedAgain) {
    RealSnapshot = true;
    const std::wstring self = ts::BinFolder() + L"work_period_test.exe";
    ASSERT_TRUE(ts::Exists(self));
    WriteSettings(
        "[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=WORK_PERIOD_TEST.exe\r\n"
        "ProcessPath=C:\\never.exe\r\n");
    Run();
    EXPECT_EQ(Count("snapshot"), 6u);
    EXPECT_EQ(Count("start C:\\never.exe"), 0u);
}

TEST_F(WorkPeriod, EmptyProgramNameStartsNothing) {
    const char* names[] = {"", "ProcessName"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        SetUp();
        WriteSettings(
            std::string("[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=") +
            name + "\r\nProcessPath=C:\\Tools\\app.exe\r\n");
        Run();
        EXPECT_EQ(Count("sleep 10000 flag 0"), 6u);
        EXPECT_EQ(Count("snapshot"), 0u);
        EXPECT_EQ(Count("start C:\\Tools\\app.exe"), 0u);
    }
}

TEST_F(WorkPeriod, TickCountWrappingInsideThePeriod) {
    Now = 0xFFFFFFFFu - 25000; // wraps between the third and fourth test
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\n");
    Run();
    EXPECT_EQ(Count("sleep 10000 flag 0"), 6u);
    EXPECT_EQ(Count("exit 0"), 1u);
}

TEST_F(WorkPeriod, LimitsBeyondTheTickCountRange) {
    // 71583 minutes are more milliseconds than 32 bits hold: 429498 pauses.
    RecordCalls = false;
    WriteSettings("[SYSTEM]\r\nWorkTime=71583\r\n");
    Run();
    EXPECT_EQ(Sleeps, 429498u + 1); // and the final 2-second pause
    EXPECT_EQ(ExitCode, 0);

    // The largest value never ends in practice: still going after a million cycles.
    SetUp();
    RecordCalls = false;
    SleepsBeforeStop = 1000000;
    WriteSettings("[SYSTEM]\r\nWorkTime=2147483647\r\n");
    Run();
    EXPECT_EQ(Calls, (Calls_t{"stopped from outside"}));
    EXPECT_EQ(WorkEndFlag.load(), 0);
}

TEST_F(WorkPeriod, CloserOnlyWhenExactlyOne) {
    const char* modes[] = {"0", "2", "-1", "1.4", "&H1"};
    const bool started[] = {false, false, false, true, true};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(modes[i]);
        SetUp();
        WriteSettings(std::string("[ErrorVisible]\r\nMode=") + modes[i] + "\r\n");
        Run();
        EXPECT_EQ(Count("thread stack 1048576 parameter 1 flags 0 closer"), started[i] ? 1u : 0u);
    }
}

} // namespace
