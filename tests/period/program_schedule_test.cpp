// Several guarded programs, each on its own interval: the work period run
// with a clock that moves only when the guard pauses, a process list the
// test holds, and a record of the pauses, the walks of the process list and
// the starts, in order. The settings are real files read by the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard/guarded_program.h"
#include "guard/run_log.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "support/guard_thread.h"
#include "support/test_support.h"

namespace {

using Calls_t = std::vector<std::string>;

constexpr DWORD kStartTick = 5000;

Calls_t Calls;
DWORD Now;
DWORD ExtraPerWait; // the guard's own work after each pause
std::vector<std::string> Reads;
DWORD NowAtExit;
int ExitCode;

// The processes the walk of the process list finds: id and executable name.
struct Running {
    DWORD id;
    std::wstring name;
};
std::vector<Running> Processes;
size_t NextEntry;
HANDLE Snapshot;
// A start of a command line that holds this text fails; any other succeeds
// and the new process joins the list under the name given by its line.
std::string FailingStart;
DWORD NextId;

DWORD WINAPI FakeTick() {
    return Now;
}

// Each pause is one wait that runs its whole time.
DWORD WINAPI FakeWait(DWORD ms) {
    Calls.push_back("pause " + std::to_string(ms));
    Now += ms + ExtraPerWait;
    return WAIT_TIMEOUT;
}

DWORD WINAPI RecordingRead(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer,
                           DWORD size, LPCWSTR file) {
    Reads.push_back(ts::Narrow(section) + "/" + ts::Narrow(key));
    return GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
}

HANDLE WINAPI FakeSnapshot(DWORD, DWORD) {
    Calls.push_back("walk");
    NextEntry = 0;
    Snapshot = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return Snapshot;
}

BOOL Deliver(LPPROCESSENTRY32W entry) {
    if (NextEntry >= Processes.size()) return FALSE;
    const Running& running = Processes[NextEntry++];
    entry->th32ProcessID = running.id;
    lstrcpynW(entry->szExeFile, running.name.c_str(), MAX_PATH);
    return TRUE;
}

BOOL WINAPI FakeFirst(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    NextEntry = 0;
    return snapshot == Snapshot ? Deliver(entry) : FALSE;
}

BOOL WINAPI FakeNext(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return snapshot == Snapshot ? Deliver(entry) : FALSE;
}

// "C:\p\a.exe": started as a.exe.
BOOL WINAPI FakeCreateProcess(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                              LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                              LPPROCESS_INFORMATION created) {
    std::wstring line = commandLine ? commandLine : L"";
    const std::string narrow = ts::Narrow(line);
    Calls.push_back("start " + narrow);
    if (!FailingStart.empty() && narrow.find(FailingStart) != std::string::npos) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    created->hProcess = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    created->hThread = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    created->dwProcessId = NextId++;
    Processes.push_back({created->dwProcessId, line.substr(line.rfind(L'\\') + 1)});
    return TRUE;
}

void WINAPI NoUninitialize() {}

void WINAPI EndGuardThread(UINT code) {
    ExitCode = static_cast<int>(code);
    NowAtExit = Now;
    ExitThread(0);
}

class ProgramSchedule : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearGuardState();
        Calls.clear();
        Reads.clear();
        Processes.clear();
        FailingStart.clear();
        Now = kStartTick;
        ExtraPerWait = 0;
        NowAtExit = 0;
        ExitCode = -1;
        NextId = 1001;
        Snapshot = nullptr;
        ts::PretendModulePath(folder_ / L"Ravlok.exe");
        Sys.GetTickCount = FakeTick;
        Sys.WaitForSentMessages = FakeWait;
        Sys.GetPrivateProfileStringW = RecordingRead;
        Sys.CreateToolhelp32Snapshot = FakeSnapshot;
        Sys.Process32FirstW = FakeFirst;
        Sys.Process32NextW = FakeNext;
        Sys.CreateProcessW = FakeCreateProcess;
        Sys.CoUninitialize = NoUninitialize;
        Sys.ExitProcess = EndGuardThread;
    }
    void TearDown() override {
        ResetSystemCalls();
        ClearGuardState();
    }

    void Run(const std::string& settings) {
        ts::WriteBytes(folder_ / L"RavlokDat.ini", settings);
        ASSERT_TRUE(ts::RunWorkPeriodOnThread(60000));
        EXPECT_EQ(ExitCode, 0);
    }

    // Milliseconds from the start of the loop to its end (the final pause not counted).
    DWORD LoopLasted() const { return NowAtExit - kStartTick - kEndPauseMs - ExtraPerWait; }

    std::vector<std::string> LogEvents() const {
        std::vector<std::string> events;
        std::vector<std::string> lines = ts::ReadLines(folder_ / L"RavlokLog.txt");
        if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
        for (const std::string& line : lines)
            events.push_back(line.size() > 20 ? line.substr(20) : line);
        return events;
    }

    ts::TempFolder folder_;
};

// A section guarding C:\p\<letter>.exe under its own name.
std::string Section(const std::string& section, char letter, const std::string& more = "") {
    const std::string exe = std::string(1, letter) + ".exe";
    return "[" + section + "]\r\nMode=1\r\nProcessName=" + exe + "\r\nProcessPath=C:\\p\\" + exe +
           "\r\n" + more;
}

// A round as the record shows it: the pause, then, when any program is due,
// one walk and the start of each due program (none of them runs).
struct Round {
    DWORD pause;
    const char* due; // letters of the programs due, in the order of their sections
    int times;
};

Calls_t Expected(const std::vector<Round>& rounds) {
    Calls_t calls;
    for (const Round& round : rounds) {
        for (int i = 0; i < round.times; ++i) {
            calls.push_back("pause " + std::to_string(round.pause));
            if (*round.due) calls.push_back("walk");
            for (const char* letter = round.due; *letter; ++letter)
                calls.push_back(std::string("start C:\\p\\") + *letter + ".exe");
        }
    }
    calls.push_back("pause " + std::to_string(kEndPauseMs));
    return calls;
}

TEST_F(ProgramSchedule, PausesAndChecksForEachSchedule) {
    struct Case {
        const char* what;
        std::string settings;
        DWORD extraPerWait;
        std::vector<Round> rounds;
        DWORD loopLasted;
    };
    const std::string minute = "[SYSTEM]\r\nWorkTime=1\r\n";
    const Case kCases[] = {
        {"one program, no Interval: the design's cycle",
         minute + Section("ProcessSafe", 'a'),
         0,
         {{10000, "a", 6}},
         60000},
        {"two programs, no Interval: one walk a round for both",
         minute + Section("ProcessSafe", 'a') + Section("ProcessSafe2", 'b'),
         0,
         {{10000, "ab", 6}},
         60000},
        {"Interval=1",
         minute + Section("ProcessSafe", 'a', "Interval=1\r\n"),
         0,
         {{1000, "a", 60}},
         60000},
        {"Interval=2 beside the default: both in every fifth round",
         minute + Section("ProcessSafe", 'a', "Interval=2\r\n") + Section("ProcessSafe2", 'b'),
         0,
         {{2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1}},
         60000},
        // The last check is due at 63 s: the end is found then, within one cycle of the limit.
        {"Interval=7",
         minute + Section("ProcessSafe", 'a', "Interval=7\r\n"),
         0,
         {{7000, "a", 9}},
         63000},
        {"Interval=7 beside the default: each pause ends at the next check due",
         minute + Section("ProcessSafe", 'a', "Interval=7\r\n") + Section("ProcessSafe2", 'b'),
         0,
         {{7000, "a", 1},
          {3000, "b", 1},
          {4000, "a", 1},
          {6000, "b", 1},
          {1000, "a", 1},
          {7000, "a", 1},
          {2000, "b", 1},
          {5000, "a", 1},
          {5000, "b", 1},
          {2000, "a", 1},
          {7000, "a", 1},
          {1000, "b", 1},
          {6000, "a", 1},
          {4000, "b", 1}},
         60000},
        {"Interval=10 written out",
         minute + Section("ProcessSafe", 'a', "Interval=10\r\n"),
         0,
         {{10000, "a", 6}},
         60000},
        {"Interval=3600 alone: nothing due, still a test every 10 s",
         minute + Section("ProcessSafe", 'a', "Interval=3600\r\n"),
         0,
         {{10000, "", 6}},
         60000},
        {"Interval=20 and 30 in sections 2 and 5: both due at 60 s",
         minute + Section("ProcessSafe2", 'a', "Interval=20\r\n") +
             Section("ProcessSafe5", 'b', "Interval=30\r\n"),
         0,
         {{10000, "", 1},
          {10000, "a", 1},
          {10000, "b", 1},
          {10000, "a", 1},
          {10000, "", 1},
          {10000, "ab", 1}},
         60000},
        {"Interval=45: the period's end between two checks",
         minute + Section("ProcessSafe", 'a', "Interval=45\r\n"),
         0,
         {{10000, "", 4}, {5000, "a", 1}, {10000, "", 2}},
         65000},
        // Tests at 0, 13, 26, 39, 52 and 65 s, as with the design's cycle.
        {"slow checks, every interval 10: each pause still 10 s",
         minute + Section("ProcessSafe", 'a') + Section("ProcessSafe3", 'b'),
         3000,
         {{10000, "ab", 5}},
         65000},
        // Tests every 2.3 s: the 27th, at 62.1 s, is past the limit.
        {"slow rounds never split programs of one interval",
         minute + Section("ProcessSafe", 'a', "Interval=2\r\n") +
             Section("ProcessSafe8", 'b', "Interval=2\r\n"),
         300,
         {{2000, "ab", 27}},
         62100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FailingStart = ".exe"; // none of them starts, so each check shows as a start
        ExtraPerWait = c.extraPerWait;
        Run(c.settings);
        const Calls_t expected = Expected(c.rounds);
        EXPECT_EQ(Calls, expected);
        for (size_t i = 0; i < Calls.size() && i < expected.size(); ++i) {
            if (Calls[i] != expected[i]) {
                ADD_FAILURE() << "call " << i << ": " << Calls[i] << " instead of " << expected[i];
                break;
            }
        }
        EXPECT_EQ(LoopLasted(), c.loopLasted);
    }
}

// Running programs are looked up in the one walk of their round; one that
// cannot start changes nothing for the others, and each is started again
// at its own next check once it is gone.
TEST_F(ProgramSchedule, EachProgramOnItsOwn) {
    FailingStart = "b.exe";
    Processes = {{500, L"system.exe"}, {501, L"C.EXE"}};
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', "Interval=5\r\n") +
        Section("ProcessSafe2", 'b') + "[ProcessSafe3]\r\nMode=0\r\nProcessName=d.exe\r\n" +
        "ProcessPath=C:\\p\\d.exe\r\n" + Section("ProcessSafe5", 'c'));
    // a is started at 5 s and found from then on; b fails at every one of
    // its checks; c runs (under its name in capitals) and is never started.
    Calls_t expected = {"pause 5000", "walk", "start C:\\p\\a.exe"};
    for (int round = 0; round < 6; ++round) {
        expected.insert(expected.end(), {"pause 5000", "walk", "start C:\\p\\b.exe"});
        if (round < 5) expected.insert(expected.end(), {"pause 5000", "walk"});
    }
    expected.push_back("pause 2000");
    EXPECT_EQ(Calls, expected);

    const std::string failed = "StartFailed ProcessSafe2 code=2 message=\"";
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0],
              "Begin Ravlok 1.0.0.0; WorkTime=1; ErrorVisible Mode=0 Repeat=0 Title=\"\"; "
              "ProcessSafe Mode=1 ProcessName=\"a.exe\" ProcessPath=\"C:\\p\\a.exe\" Interval=5; "
              "Log=1; command line <C:\\p\\a.exe> in folder <C:\\p>; "
              "ProcessSafe2 Mode=1 ProcessName=\"b.exe\" ProcessPath=\"C:\\p\\b.exe\" "
              "command line <C:\\p\\b.exe> in folder <C:\\p>; "
              "ProcessSafe5 Mode=1 ProcessName=\"c.exe\" ProcessPath=\"C:\\p\\c.exe\" "
              "command line <C:\\p\\c.exe> in folder <C:\\p>");
    EXPECT_EQ(events[1], "Started ProcessSafe pid=1001 command line <C:\\p\\a.exe>");
    EXPECT_EQ(events[2].rfind(failed, 0), 0u) << events[2];
    EXPECT_EQ(events[3], "FailedCycles ProcessSafe2 code=2 cycles=6");
    EXPECT_EQ(events[4], "End work period over, exit code 0");
}

// --- reading the keys of our own ---

TEST(ProgramSettings, IntervalAndHangRestartValues) {
    struct Case {
        const char* value; // nullptr: no key
        int32_t interval;
        int32_t hangRestart;
    };
    const Case kCases[] = {
        {nullptr, 10, 0},    {"", 10, 0},         {"1", 1, 5},     {"2", 2, 5},
        {"4", 4, 5},         {"5", 5, 5},         {"7", 7, 7},     {"3600", 3600, 3600},
        {"3601", 10, 3600},  {"99999", 10, 3600}, {"0", 10, 0},    {"-1", 10, 0},
        {"abc", 10, 0},      {"1.4", 1, 5},       {"9.5", 10, 10}, {"&H10", 16, 16},
        {"Interval", 10, 0},
    };
    ts::TempFolder folder;
    const std::wstring path = folder / L"RavlokDat.ini";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value ? c.value : "(no key)");
        std::string settings;
        for (const char* section : {"ProcessSafe", "ProcessSafe4"}) {
            settings += std::string("[") + section + "]\r\nMode=1\r\nProcessName=a.exe\r\n";
            if (c.value) settings += std::string("Interval=") + c.value + "\r\n";
            if (c.value) settings += std::string("HangRestart=") + c.value + "\r\n";
        }
        ts::WriteBytes(path, settings);
        ClearPrograms();
        ReadFirstProgram(path.c_str());
        ReadMorePrograms(path.c_str());
        for (int i : {0, 3}) {
            SCOPED_TRACE(Programs[i].section);
            EXPECT_EQ(Programs[i].intervalSeconds, c.interval);
            EXPECT_EQ(Programs[i].hangRestartSeconds, c.hangRestart);
        }
    }
    ClearPrograms();
}

// A section counts only when its Mode reads as 1; one missing or switched
// off stops none after it, and the keys of a section not guarded are not read.
TEST(ProgramSettings, WhichSectionsAreGuardedAndWhatIsRead) {
    ts::TempFolder folder;
    const std::wstring path = folder / L"RavlokDat.ini";
    ts::WriteBytes(path,
                   "[ProcessSafe2]\r\nMode=2\r\nProcessName=two.exe\r\n"
                   "[ProcessSafe3]\r\nMode=0\r\nProcessName=three.exe\r\n"
                   "[ProcessSafe5]\r\nMode=1\r\nProcessName=five.exe\r\nProcessPath=C:\\5.exe\r\n"
                   "Interval=3\r\n"
                   "[ProcessSafe6]\r\nMode=1.4\r\nProcessName=six.exe\r\n"
                   "[ProcessSafe8]\r\nMode=1\r\nProcessName=eight.exe\r\nHangRestart=20\r\n");
    Reads.clear();
    Sys.GetPrivateProfileStringW = RecordingRead;
    ClearPrograms();
    ReadFirstProgram(path.c_str());
    ReadMorePrograms(path.c_str());
    ResetSystemCalls();
    EXPECT_EQ(
        Reads,
        (Calls_t{"ProcessSafe/Mode",         "ProcessSafe2/Mode",        "ProcessSafe3/Mode",
                 "ProcessSafe4/Mode",        "ProcessSafe5/Mode",        "ProcessSafe5/ProcessName",
                 "ProcessSafe5/ProcessPath", "ProcessSafe5/Interval",    "ProcessSafe5/HangRestart",
                 "ProcessSafe6/Mode",        "ProcessSafe6/ProcessName", "ProcessSafe6/ProcessPath",
                 "ProcessSafe6/Interval",    "ProcessSafe6/HangRestart", "ProcessSafe7/Mode",
                 "ProcessSafe8/Mode",        "ProcessSafe8/ProcessName", "ProcessSafe8/ProcessPath",
                 "ProcessSafe8/Interval",    "ProcessSafe8/HangRestart"}));
    const bool guarded[kMostPrograms] = {false, false, false, false, true, true, false, true};
    const char* names[kMostPrograms] = {"", "", "", "", "five.exe", "six.exe", "", "eight.exe"};
    for (int i = 0; i < kMostPrograms; ++i) {
        SCOPED_TRACE(Programs[i].section);
        EXPECT_EQ(IsGuarded(Programs[i]), guarded[i]);
        EXPECT_EQ(ts::S(Programs[i].name), names[i]);
    }
    EXPECT_EQ(std::string(Programs[4].section), "ProcessSafe5");
    EXPECT_EQ(ts::S(Programs[4].path), "C:\\5.exe");
    EXPECT_EQ(Programs[4].intervalSeconds, 3);
    EXPECT_EQ(Programs[7].intervalSeconds, 10);
    EXPECT_EQ(Programs[7].hangRestartSeconds, 20);
    ClearPrograms();
}

} // namespace
