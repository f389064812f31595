// How a program is started, when first, after which other, when it is left
// ended and when it is closed, on the real Ravlok.exe: copies of the probe,
// which notes how each start was made (its window, its folder, its
// environment, the tick of its start) and ends with the code it is told,
// and of the memory helper, which notes each request to close. Four
// one-minute periods side by side, each watched from a thread of its own:
// they guard programs of different names and do not meet.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/side_by_side_suite.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kFormReadyMs = 20000;
constexpr DWORD kPollMs = 50;
constexpr DWORD kPeriodBoundMs = 100000;
constexpr DWORD kSuiteBoundMs = 130000;
constexpr DWORD kSecondMs = 1000;
// From the hidden form, made just before the period, to a check the schedule
// puts at a moment of it: the start of the probe and a loaded machine.
constexpr DWORD kStartLateMs = 2500;
// The waiting program's checks come every second: its start after the
// other's is within this.
constexpr DWORD kAfterWithinMs = 4000;
constexpr DWORD kErrorDirectory = 267;
constexpr DWORD kPeriodMs = 60000;
// Ravlok's end after the period's, with a copy that closes when asked and
// one given CloseWait=3.
constexpr DWORD kClosedWithinMs = 8000;
// Every copy with CloseAtEnd is asked at once, not after another's wait.
constexpr unsigned long long kAskedTogetherNs = 1000000000ULL;

using ts::Quoted;

// A copy of Ravlok.exe in a fresh folder, with the settings given.
struct RavlokRun {
    ts::TempFolder folder;
    ts::Child ravlok;
    DWORD started = 0;
    DWORD formSeen = 0;
    DWORD exitSeen = 0;
    DWORD exitCode = STILL_ACTIVE;

    void Start(const std::string& settings) {
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
        ts::WriteBytes(folder / L"RavlokDat.ini", settings);
        started = GetTickCount();
        ravlok = ts::Child::Start(Quoted(folder / L"Ravlok.exe"), folder.Path());
    }
    // The hidden form is made just before the work period: its loop begins a
    // moment later, however long the start took on a busy machine.
    void Steer() {
        if (ts::WaitUntil(
                [&] { return ts::WindowOf(ravlok.Id(), L"FORM_RAVLOK_FORM1_CLASS:0") != nullptr; },
                kFormReadyMs, kPollMs / 5))
            formSeen = GetTickCount();
        ts::WaitUntil([&] { return ravlok.WaitExit(0) != STILL_ACTIVE; }, kPeriodBoundMs, kPollMs);
        exitSeen = GetTickCount();
        exitCode = ravlok.WaitExit(0);
    }
    std::vector<std::string> Events(const std::string& word) const {
        return ts::LoggedEventsOf(folder / L"RavlokLog.txt", word);
    }
};

// The probe, or another helper, copied under a name of its own.
struct Probe {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring path;

    explicit Probe(const std::wstring& exeName, const wchar_t* helper = L"probe_app.exe")
        : name(exeName), path(folder / exeName) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + helper, path);
    }
    ~Probe() { ts::KillProcesses(name); }

    std::string Section(const std::string& section, const std::string& arguments,
                        const std::string& keys) const {
        return "[" + section + "]\r\nMode=1\r\nProcessName=" + ts::Narrow(name) +
               "\r\nProcessPath=" + ts::Narrow(path) + " " + arguments + "\r\n" + keys;
    }
    std::vector<ts::ProbeStart> Starts() const { return ts::ProbeStarts(path); }
    std::multiset<std::string> Environment(DWORD pid) const {
        const std::vector<std::string> lines = ts::ProbeEnvironment(path, pid);
        return std::multiset<std::string>(lines.begin(), lines.end());
    }
    // The memory helper's "<pid> <kind> <Unix ns>" lines of one kind, as
    // (pid, ns).
    std::vector<std::pair<DWORD, unsigned long long>> Moments(const std::string& kind) const {
        return ts::HelperMoments(path + L".log", kind);
    }
};

const char kStay[] = "--stay 75 --env";

// The Show words, Folder and Environment: each program is started at its
// first check, 10 s in, and stays.
struct StartRun {
    RavlokRun run;
    Probe normal{L"sk_normal.exe"};
    Probe hidden{L"sk_hidden.exe"};
    Probe minimized{L"sk_minimized.exe"};
    Probe maximized{L"sk_maximized.exe"};
    Probe wrong{L"sk_wrong.exe"};
    Probe missing{L"sk_missing.exe"};
    ts::TempFolder elsewhere;

    void Start() {
        CreateDirectoryW((run.folder / L"work").c_str(), nullptr);
        run.Start(
            "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
            normal.Section("ProcessSafe", kStay,
                           "Show=normal\r\nFolder=" + ts::Narrow(elsewhere.Path()) +
                               "\r\nEnvironment=RAVLOK_E2E_SET=set here|"
                               "RAVLOK_E2E_EXPANDED=[%RAVLOK_E2E_BASE%]|RAVLOK_E2E_GONE=\r\n") +
            hidden.Section("ProcessSafe2", kStay, "Show=hidden\r\nFolder=work\r\n") +
            minimized.Section("ProcessSafe3", kStay, "Show=Minimized\r\n") +
            maximized.Section("ProcessSafe4", kStay, "Show=MAXIMIZED\r\n") +
            wrong.Section("ProcessSafe5", kStay, "Show=sideways\r\n") +
            missing.Section("ProcessSafe6", kStay,
                            "Folder=" + ts::Narrow(run.folder.Path()) + "no such folder\r\n"));
    }
    void Steer() { run.Steer(); }
};

// StartDelay, After and a circle of Afters, and StopCodes with the log.
struct TimeRun {
    RavlokRun run;
    Probe delayTwo{L"sk_delay2.exe"};
    Probe delayFifteen{L"sk_delay15.exe"};
    Probe after{L"sk_after.exe"};
    Probe circleA{L"sk_circle_a.exe"};
    Probe circleB{L"sk_circle_b.exe"};
    Probe sixteen{L"sk_sixteen.exe"};

    void Start() {
        run.Start(
            "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
            delayTwo.Section("ProcessSafe", "--stay 75", "StartDelay=2\r\nInterval=30\r\n") +
            delayFifteen.Section("ProcessSafe2", "--stay 75", "StartDelay=15\r\nInterval=5\r\n") +
            after.Section("ProcessSafe3", "--stay 75", "After=ProcessSafe2\r\nInterval=1\r\n") +
            circleA.Section("ProcessSafe4", "--stay 75", "After=ProcessSafe5\r\nInterval=5\r\n") +
            circleB.Section("ProcessSafe5", "--stay 75", "After=ProcessSafe4\r\nInterval=5\r\n") +
            sixteen.Section("ProcessSafe6", "--exit 16", "StopCodes=0|0x10\r\nInterval=2\r\n"));
    }
    void Steer() { run.Steer(); }
};

// StopCodes without the log and without ExitRestart.
struct StopRun {
    RavlokRun run;
    Probe zero{L"sk_zero.exe"};
    Probe three{L"sk_three.exe"};

    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\n" +
                  zero.Section("ProcessSafe", "--exit 0", "StopCodes=0\r\nInterval=2\r\n") +
                  three.Section("ProcessSafe2", "--exit 3", "StopCodes=0\r\nInterval=2\r\n"));
    }
    void Steer() { run.Steer(); }
};

// CloseAtEnd: a copy that closes when asked, one that ignores the request
// (CloseWait=3), and one without the key.
struct CloseRun {
    RavlokRun run;
    Probe closes{L"ce_closes.exe", L"memory_app.exe"};
    Probe ignores{L"ce_ignores.exe", L"memory_app.exe"};
    Probe stays{L"ce_stays.exe", L"memory_app.exe"};
    std::vector<DWORD> runningAfter[3];

    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                  closes.Section("ProcessSafe", "--stay 200", "CloseAtEnd=1\r\n") +
                  ignores.Section("ProcessSafe2", "--ignore-close --stay 200",
                                  "CloseAtEnd=1\r\nCloseWait=3\r\n") +
                  stays.Section("ProcessSafe3", "--stay 200", ""));
    }
    // What runs is looked at the moment Ravlok has ended.
    void Steer() {
        run.Steer();
        const Probe* probes[] = {&closes, &ignores, &stays};
        for (int i = 0; i < 3; ++i)
            runningAfter[i] = ts::ProcessIds(probes[i]->name);
    }
};

struct Runs {
    StartRun start;
    TimeRun time;
    StopRun stop;
    CloseRun close;
};

class StartKeys : public ts::SideBySideSuite<Runs, kSuiteBoundMs> {
  protected:
    static void SetUpTestSuite() {
        // Ravlok's own environment, which the programs' starts build on.
        SetEnvironmentVariableW(L"RAVLOK_E2E_BASE", L"base value");
        SetEnvironmentVariableW(L"RAVLOK_E2E_GONE", L"here before");
        runs_ = new Runs;
        runs_->start.Start();
        runs_->time.Start();
        runs_->stop.Start();
        runs_->close.Start();
        watches_.Watch(&runs_->start);
        watches_.Watch(&runs_->time);
        watches_.Watch(&runs_->stop);
        watches_.Watch(&runs_->close);
    }
};

void PrintAll(const char* what, const std::vector<std::string>& lines) {
    printf("%s:\n", what);
    for (const std::string& line : lines)
        printf("  %s\n", line.c_str());
}

// When the first start came, in ms from the form; the starts' count.
std::string StartsSeen(const Probe& probe, const RavlokRun& run) {
    const std::vector<ts::ProbeStart> starts = probe.Starts();
    if (starts.empty()) return ts::Narrow(probe.name) + ": no start";
    return ts::Narrow(probe.name) + ": " + std::to_string(starts.size()) + " starts, the first " +
           std::to_string(static_cast<long>(starts[0].tick - run.formSeen)) + " ms after the form";
}

TEST_F(StartKeys, EachShowWordFolderAndEnvironmentIsWhatTheProgramIsStartedWith) {
    ASSERT_TRUE(Done(0));
    StartRun& s = runs_->start;
    EXPECT_EQ(s.run.exitCode, 0u);
    PrintAll("Begin", s.run.Events("Begin"));
    struct Case {
        const Probe* probe;
        int show;
        std::string folder;
    };
    const std::string programFolder = ts::Narrow(s.normal.folder.Path());
    auto withoutEnd = [](const std::wstring& folder) {
        return ts::Narrow(folder.substr(0, folder.size() - 1));
    };
    const Case kCases[] = {
        {&s.normal, SW_SHOWNORMAL, withoutEnd(s.elsewhere.Path())},
        {&s.hidden, SW_HIDE, ts::Narrow(s.run.folder / L"work")},
        {&s.minimized, SW_SHOWMINNOACTIVE, withoutEnd(s.minimized.folder.Path())},
        {&s.maximized, SW_SHOWMAXIMIZED, withoutEnd(s.maximized.folder.Path())},
        {&s.wrong, SW_SHOWNORMAL, withoutEnd(s.wrong.folder.Path())},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ts::Narrow(c.probe->name));
        const std::vector<ts::ProbeStart> starts = c.probe->Starts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].show, c.show);
        // The system may end a current folder with a separator or not.
        std::string folder = starts[0].folder;
        if (!folder.empty() && folder.back() == '\\') folder.pop_back();
        EXPECT_EQ(folder, c.folder);
    }
    ASSERT_TRUE(s.wrong.Starts().size() == 1 && s.normal.Starts().size() == 1);

    // The program without Environment sees Ravlok's as it is: as a probe the
    // test starts itself with the same environment does.
    Probe reference(L"sk_reference.exe");
    ts::Child child = ts::Child::Start(Quoted(reference.path) + L" --env", reference.folder.Path());
    ASSERT_EQ(child.WaitExit(30000), 0u);
    ASSERT_EQ(reference.Starts().size(), 1u);
    const std::multiset<std::string> own = reference.Environment(reference.Starts()[0].pid);
    ASSERT_TRUE(own.count("RAVLOK_E2E_BASE=base value") == 1 &&
                own.count("RAVLOK_E2E_GONE=here before") == 1);
    EXPECT_EQ(s.wrong.Environment(s.wrong.Starts()[0].pid), own);

    // With Environment: set, expanded against Ravlok's, removed; the rest
    // as Ravlok's.
    std::multiset<std::string> expected = own;
    expected.erase("RAVLOK_E2E_GONE=here before");
    expected.insert("RAVLOK_E2E_SET=set here");
    expected.insert("RAVLOK_E2E_EXPANDED=[base value]");
    EXPECT_EQ(s.normal.Environment(s.normal.Starts()[0].pid), expected);

    // A folder that does not exist: the start's own failure, told once.
    EXPECT_TRUE(s.missing.Starts().empty());
    const std::vector<std::string> failed = s.run.Events("StartFailed");
    PrintAll("StartFailed", failed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("StartFailed ProcessSafe6 code=" + std::to_string(kErrorDirectory) +
                                  " message=",
                              0),
              0u)
        << failed[0];
    const std::vector<std::string> ignored = s.run.Events("Ignored");
    EXPECT_EQ(ignored,
              (std::vector<std::string>{"Ignored ProcessSafe5 Show=\"sideways\": not used"}));
}

TEST_F(StartKeys, StartDelayAfterAndACircleOfAftersDecideTheFirstStart) {
    ASSERT_TRUE(Done(1));
    TimeRun& t = runs_->time;
    EXPECT_EQ(t.run.exitCode, 0u);
    ASSERT_NE(t.run.formSeen, 0u);
    for (const Probe* probe : {&t.delayTwo, &t.delayFifteen, &t.after, &t.circleA, &t.circleB})
        printf("%s\n", StartsSeen(*probe, t.run).c_str());
    PrintAll("Waiting", t.run.Events("Waiting"));
    PrintAll("Ignored", t.run.Events("Ignored"));

    // The first check of each, from the form made just before the period;
    // never before its due time from Ravlok's own start.
    auto firstStart = [](const Probe& probe) {
        const std::vector<ts::ProbeStart> starts = probe.Starts();
        return starts.empty() ? 0u : starts[0].tick;
    };
    struct Case {
        const Probe* probe;
        DWORD dueMs;
        size_t starts;
    };
    const Case kCases[] = {
        {&t.delayTwo, 2 * kSecondMs, 1},
        {&t.delayFifteen, 15 * kSecondMs, 1},
        // The circle waits for nothing: the first check, one interval in.
        {&t.circleA, 5 * kSecondMs, 1},
        {&t.circleB, 5 * kSecondMs, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ts::Narrow(c.probe->name));
        ASSERT_EQ(c.probe->Starts().size(), c.starts);
        const DWORD first = firstStart(*c.probe);
        EXPECT_GE(first - t.run.started, c.dueMs);
        EXPECT_LE(first - t.run.formSeen, c.dueMs + kStartLateMs);
    }

    // The waiting program: never before the other, within 4 s of it.
    ASSERT_EQ(t.after.Starts().size(), 1u);
    const DWORD other = firstStart(t.delayFifteen);
    const DWORD waiter = firstStart(t.after);
    EXPECT_GE(waiter - t.run.started, 15 * kSecondMs);
    EXPECT_LT(static_cast<long>(waiter - other), static_cast<long>(kAfterWithinMs));
    EXPECT_GE(static_cast<long>(waiter - other), 0L) << "the waiting one started first";
    EXPECT_EQ(t.run.Events("Waiting"),
              (std::vector<std::string>{"Waiting ProcessSafe3 for ProcessSafe2"}));
    EXPECT_EQ(t.run.Events("Ignored"),
              (std::vector<std::string>{"Ignored ProcessSafe4 After=\"ProcessSafe5\": not used",
                                        "Ignored ProcessSafe5 After=\"ProcessSafe4\": not used"}));
    const std::string begin = t.run.Events("Begin").at(0);
    for (const char* shown :
         {" Interval=30 StartDelay=2; Log=1;", " Interval=5 StartDelay=15 command",
          " Interval=1 After=ProcessSafe2 command", " Interval=2 StopCodes=0|16 command"}) {
        SCOPED_TRACE(shown);
        EXPECT_NE(begin.find(shown), std::string::npos) << begin;
    }
}

TEST_F(StartKeys, AStopCodeLeavesTheProgramEndedAndAnyOtherCodeDoesNot) {
    ASSERT_TRUE(Done(1));
    ASSERT_TRUE(Done(2));
    TimeRun& t = runs_->time;
    StopRun& p = runs_->stop;
    for (const Probe* probe : {&p.zero, &p.three})
        printf("%s\n", StartsSeen(*probe, p.run).c_str());
    printf("%s\n", StartsSeen(t.sixteen, t.run).c_str());
    EXPECT_EQ(p.run.exitCode, 0u);
    // Without the log and without ExitRestart the copy is held for its code.
    EXPECT_FALSE(ts::Exists(p.run.folder / L"RavlokLog.txt"));
    EXPECT_EQ(p.zero.Starts().size(), 1u);
    // Checked every 2 s: started again at nearly every check.
    EXPECT_GE(p.three.Starts().size(), 15u);

    const std::vector<ts::ProbeStart> sixteen = t.sixteen.Starts();
    ASSERT_EQ(sixteen.size(), 1u);
    EXPECT_EQ(t.run.Events("Stopped"),
              (std::vector<std::string>{"Stopped ProcessSafe6 pid=" +
                                        std::to_string(sixteen[0].pid) + " code=16 (0x00000010)"}));
}

TEST_F(StartKeys, CloseAtEndClosesOrEndsEachCopyAtOnceAndLeavesTheOthers) {
    ASSERT_TRUE(Done(3));
    CloseRun& c = runs_->close;
    EXPECT_EQ(c.run.exitCode, 0u);
    ASSERT_NE(c.run.formSeen, 0u);
    const long after = static_cast<long>(c.run.exitSeen - c.run.formSeen) - kPeriodMs;
    printf("Ravlok ended %ld ms after the period\n", after);
    PrintAll("Close", c.run.Events("Close"));
    EXPECT_LE(after, static_cast<long>(kClosedWithinMs));

    const auto closesStarts = c.closes.Moments("start");
    const auto ignoresStarts = c.ignores.Moments("start");
    ASSERT_EQ(closesStarts.size(), 1u);
    ASSERT_EQ(ignoresStarts.size(), 1u);
    ASSERT_EQ(c.stays.Moments("start").size(), 1u);
    // Both asked, together; the copy without the key never.
    const auto closesAsked = c.closes.Moments("close");
    const auto ignoresAsked = c.ignores.Moments("close");
    ASSERT_EQ(closesAsked.size(), 1u);
    ASSERT_EQ(ignoresAsked.size(), 1u);
    EXPECT_TRUE(c.stays.Moments("close").empty());
    const unsigned long long apart = closesAsked[0].second > ignoresAsked[0].second
                                         ? closesAsked[0].second - ignoresAsked[0].second
                                         : ignoresAsked[0].second - closesAsked[0].second;
    printf("asked %llu ms apart\n", apart / 1000000);
    EXPECT_LT(apart, kAskedTogetherNs);

    // Gone when Ravlok has ended: closed, or ended after its CloseWait; the
    // copy without the key runs on, as the design has it.
    EXPECT_TRUE(c.runningAfter[0].empty());
    EXPECT_TRUE(c.runningAfter[1].empty());
    EXPECT_EQ(c.runningAfter[2], std::vector<DWORD>{c.stays.Moments("start")[0].first});

    const std::vector<std::string> lines = c.run.Events("Close");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Close ProcessSafe pid=" + std::to_string(closesStarts[0].first) +
                                 " closed after ",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "Close ProcessSafe2 pid=" + std::to_string(ignoresStarts[0].first) +
                            " ended: not closed within 3 s");
    const std::string begin = c.run.Events("Begin").at(0);
    EXPECT_NE(begin.find(" Interval=10 CloseAtEnd=1; Log=1;"), std::string::npos) << begin;
    EXPECT_NE(begin.find(" Interval=10 CloseWait=3 CloseAtEnd=1 command"), std::string::npos)
        << begin;
}

} // namespace
