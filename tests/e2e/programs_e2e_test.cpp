// Several guarded programs on the real Ravlok.exe: one-minute work periods,
// all started together and each watched from a thread of its own, since they
// guard programs of different names and do not meet. Each test then waits
// for its own run and judges what was seen.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/side_by_side_suite.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kFormReadyMs = 20000;
constexpr DWORD kPollMs = 20;
// After the hidden form is seen.
constexpr DWORD kFirstCheckFromMs = 9000;
constexpr DWORD kFirstCheckToMs = 14000;
constexpr DWORD kPeriodFromMs = 60000;
constexpr DWORD kPeriodToMs = 71000;
constexpr DWORD kPeriodBoundMs = 90000;
// One 10-second cycle and the start of the program.
constexpr DWORD kCycleRestartMs = 10500 + 1000;
// A copy's start is seen from its log line, by a poll that may come late on
// a busy machine: the wait for it is longer than the bound it is held to.
constexpr DWORD kStartSeenLateMs = 2000;
constexpr DWORD kTwoSecondRestartMs = 2600;
constexpr int kKills = 10;
constexpr DWORD kSuiteBoundMs = 120000;

using ts::Quoted;

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr unsigned long long kUnixEpochInFileTime = 116444736000000000ULL;
constexpr double kNsPerMs = 1e6;

unsigned long long UnixNsOf(const FILETIME& time) {
    const unsigned long long units =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (units - kUnixEpochInFileTime) * 100;
}

// The system clock as the helper logs it, in Unix ns.
unsigned long long UnixNsNow() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return UnixNsOf(now);
}

// When that process was made, which is when Ravlok's CreateProcess made it,
// on the same clock; 0 when it cannot be read.
unsigned long long CreatedNs(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return 0;
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    const BOOL read = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    return read ? UnixNsOf(created) : 0;
}

// From one moment to a later one, in ms (below 0 for an earlier one).
double MsBetween(unsigned long long from, unsigned long long to) {
    return static_cast<double>(static_cast<long long>(to - from)) / kNsPerMs;
}

// How long after the making of a Ravlok's hidden form a copy was made, in ms,
// as the two moments that hold the making between them bound it: at least
// (from the walk that found the form) and at most (from the moment before
// the walk that last did not). A bound that the test's own lateness can only
// widen: a late walk never makes a start look early nor late.
struct AfterForm {
    bool seen = false;
    double leastMs = -1;
    double mostMs = -1;
};

// No copy came, or the moment of its making could not be read.
const double kNoCopy = std::numeric_limits<double>::quiet_NaN();

// A copy of Ravlok.exe in a fresh folder, with the settings given.
struct RavlokRun {
    ts::TempFolder folder;
    ts::Child ravlok;
    DWORD started = 0;
    DWORD endedMs = 0;
    DWORD exitCode = STILL_ACTIVE;

    void Start(const std::string& settings) {
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
        ts::WriteBytes(folder / L"RavlokDat.ini", settings);
        started = GetTickCount();
        startedNs = UnixNsNow();
        ravlok = ts::Child::Start(Quoted(folder / L"Ravlok.exe"), folder.Path());
    }
    DWORD Elapsed() const { return GetTickCount() - started; }
    // The hidden form is made just before the work period: the loop's first
    // pause begins a moment later, however long the start took on a busy
    // machine. Its making lies after formNotYetNs (before the last walk of the
    // windows that did not find it, or before Ravlok was started) and before
    // formSeenNs (after the walk that found it, 0 when it did not come).
    unsigned long long startedNs = 0;
    unsigned long long formNotYetNs = 0;
    unsigned long long formSeenNs = 0;
    void WaitForm() {
        formNotYetNs = startedNs;
        ts::WaitUntil(
            [&] {
                const unsigned long long before = UnixNsNow();
                if (!ts::WindowOf(ravlok.Id(), L"FORM_RAVLOK_FORM1_CLASS:0")) {
                    formNotYetNs = before;
                    return false;
                }
                formSeenNs = UnixNsNow();
                return true;
            },
            kFormReadyMs, kPollMs);
    }
    // For the first copy of a program, seen started: read while it runs.
    AfterForm SinceForm(DWORD pid) const {
        const unsigned long long created = CreatedNs(pid);
        AfterForm after;
        if (formSeenNs == 0 || created == 0) return after;
        after.leastMs = MsBetween(formSeenNs, created);
        after.mostMs = MsBetween(formNotYetNs, created);
        return after;
    }
    // Waits for the end of the period, noting when it came.
    void WaitEnd() {
        ts::WaitUntil([&] { return ravlok.WaitExit(0) != STILL_ACTIVE; }, kPeriodBoundMs, kPollMs);
        exitCode = ravlok.WaitExit(0);
        endedMs = Elapsed();
    }
    std::vector<std::string> LogEvents() const {
        return ts::LoggedEvents(folder / L"RavlokLog.txt");
    }
};

// A helper program copied under a name of its own: the probe, which logs
// "<pid>|..." per start, or hang_app, which logs "<pid> start <ns>".
struct Program {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring path;
    bool hangApp;

    Program(const std::wstring& exeName, bool isHangApp)
        : name(exeName), path(folder / exeName), hangApp(isHangApp) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + (hangApp ? L"hang_app.exe" : L"probe_app.exe"), path);
    }
    ~Program() { ts::KillProcesses(name); }

    // Ids of the copies started, in order.
    std::vector<DWORD> Starts() const {
        std::vector<DWORD> ids;
        if (!hangApp) {
            for (const ts::ProbeStart& start : ts::ProbeStarts(path))
                ids.push_back(start.pid);
            return ids;
        }
        for (const std::string& line : Moments("start"))
            ids.push_back(static_cast<DWORD>(std::stoul(line)));
        return ids;
    }
    // hang_app's lines of one kind, "<pid> <kind> <Unix ns>".
    std::vector<std::string> Moments(const std::string& kind) const {
        std::vector<std::string> found;
        for (const std::string& line : ts::ReadLines(path + L".log"))
            if (line.find(" " + kind + " ") != std::string::npos) found.push_back(line);
        return found;
    }
    bool Runs(DWORD pid) const {
        for (DWORD id : ts::ProcessIds(name))
            if (id == pid) return true;
        return false;
    }
    std::string Section(const std::string& section, const std::string& arguments,
                        const std::string& keys = "", const char* mode = "1") const {
        return SectionOf(section, ts::Narrow(path) + " " + arguments, keys, mode);
    }
    // The same with ProcessPath written as it stands.
    std::string SectionOf(const std::string& section, const std::string& processPath,
                          const std::string& keys = "", const char* mode = "1") const {
        return "[" + section + "]\r\nMode=" + mode + "\r\nProcessName=" + ts::Narrow(name) +
               "\r\nProcessPath=" + processPath + "\r\n" + keys;
    }
};

unsigned long long NsOf(const std::string& moment) {
    return std::stoull(moment.substr(moment.rfind(' ') + 1));
}

// Polls until the copy started nth (from 0) is seen; from sinceNs to its
// making, in ms, or kNoCopy when it was not seen within the bound.
double WaitForCopy(const Program& program, size_t nth, DWORD boundMs, unsigned long long sinceNs) {
    std::vector<DWORD> starts;
    ts::WaitUntil([&] { return (starts = program.Starts()).size() > nth; }, boundMs, kPollMs);
    const unsigned long long created = starts.size() > nth ? CreatedNs(starts[nth]) : 0;
    return created != 0 ? MsBetween(sinceNs, created) : kNoCopy;
}

// Notes when the program's first copy was made, once one is seen.
void NoteFirstStart(const RavlokRun& run, const Program& program, AfterForm* first) {
    if (first->seen) return;
    const std::vector<DWORD> starts = program.Starts();
    if (starts.empty()) return;
    *first = run.SinceForm(starts[0]);
    first->seen = true;
}

std::string Figures(const std::vector<double>& values) {
    std::string text;
    char figure[32];
    for (double value : values) {
        snprintf(figure, sizeof figure, " %.0f", value);
        text += figure;
    }
    return text;
}

std::string Text(const AfterForm& after) {
    char text[64];
    snprintf(text, sizeof text, "%.0f to %.0f", after.leastMs, after.mostMs);
    return text;
}

// --- the runs ---

// Three sections guarded, [ProcessSafe3] switched off between them.
struct ThreeOfFour {
    RavlokRun run;
    Program first{L"pm_first.exe", false};
    Program second{L"pm_second.exe", false};
    Program off{L"pm_off.exe", false};
    Program fifth{L"pm_fifth.exe", false};
    AfterForm firstStarts[3];
    double restartMs = kNoCopy;
    // The fifth's ProcessPath as the README advises it: the program in
    // quotes, its last argument in quotes too.
    std::string fifthLine;

    void Start() {
        fifthLine = "\"" + ts::Narrow(fifth.path) +
                    "\" --stay 300 \"--config=" + ts::Narrow(fifth.folder / L"a b.json") + "\"";
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                  first.Section("ProcessSafe", "--stay 300") +
                  second.Section("ProcessSafe2", "--stay 300") +
                  off.Section("ProcessSafe3", "--stay 300", "", "0") +
                  fifth.SectionOf("ProcessSafe5", fifthLine));
    }
    void Steer() {
        const Program* guarded[3] = {&first, &second, &fifth};
        run.WaitForm();
        ts::WaitUntil(
            [&] {
                bool all = true;
                for (int i = 0; i < 3; ++i) {
                    NoteFirstStart(run, *guarded[i], &firstStarts[i]);
                    all = all && firstStarts[i].seen;
                }
                return all;
            },
            kFormReadyMs, kPollMs);
        ts::KillProcesses(second.name);
        restartMs = WaitForCopy(second, 1, kCycleRestartMs + kStartSeenLateMs, UnixNsNow());
        run.WaitEnd();
    }
};

// Interval=2 on one program, none on the other; the first killed ten times.
struct TwoSeconds {
    RavlokRun run;
    Program quick{L"pm_quick.exe", false};
    Program plain{L"pm_plain.exe", false};
    AfterForm quickFirst;
    AfterForm plainFirst;
    std::vector<double> restarts;

    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\n" +
                  quick.Section("ProcessSafe", "--stay 300", "Interval=2\r\n") +
                  plain.Section("ProcessSafe2", "--stay 300"));
    }
    void NotePlain() { NoteFirstStart(run, plain, &plainFirst); }
    void Steer() {
        run.WaitForm();
        ts::WaitUntil(
            [&] {
                NotePlain();
                NoteFirstStart(run, quick, &quickFirst);
                return quickFirst.seen;
            },
            kFormReadyMs, kPollMs);
        for (int kill = 0; kill < kKills && quickFirst.seen; ++kill) {
            // Kills at moments spread over the 2-second cycle.
            const DWORD wait = static_cast<DWORD>(kill) * 370 % 2000;
            const DWORD from = GetTickCount();
            ts::WaitUntil(
                [&] {
                    NotePlain();
                    return GetTickCount() - from >= wait;
                },
                wait + 1000, kPollMs);
            ts::KillProcesses(quick.name);
            const unsigned long long killedNs = UnixNsNow();
            const size_t next = static_cast<size_t>(kill) + 1;
            ts::WaitUntil(
                [&] {
                    NotePlain();
                    return quick.Starts().size() > next;
                },
                kTwoSecondRestartMs + kStartSeenLateMs, kPollMs);
            restarts.push_back(WaitForCopy(quick, next, 0, killedNs));
        }
        ts::WaitUntil(
            [&] {
                NotePlain();
                return plainFirst.seen;
            },
            kFormReadyMs, kPollMs);
        run.WaitEnd();
    }
};

// Interval=3600 alone: nothing is due in the minute.
struct NothingDue {
    RavlokRun run;
    Program idle{L"pm_idle.exe", false};

    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\n" +
                  idle.Section("ProcessSafe", "--stay 300", "Interval=3600\r\n"));
    }
    void Steer() { run.WaitEnd(); }
};

// A helper whose window stops answering 3 s after it starts, with keys.
struct Hanging {
    RavlokRun run;
    Program program;
    std::string keys;
    std::string arguments;
    std::vector<DWORD> starts;
    bool lastRunsAtEnd = false;
    bool lastHungAtEnd = false;

    Hanging(const wchar_t* name, const char* withKeys, const char* withArguments)
        : program(name, true), keys(withKeys), arguments(withArguments) {}
    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                  program.Section("ProcessSafe", arguments, keys));
    }
    void Steer() {
        run.WaitEnd();
        starts = program.Starts();
        if (starts.empty()) return;
        lastRunsAtEnd = program.Runs(starts.back());
        HWND window = ts::WindowOf(starts.back(), L"RavlokTestHangApp", true);
        lastHungAtEnd = window && IsHungAppWindow(window);
    }
};

// Two programs whose copies start a child and hang 3 s after their start,
// ended for HangRestart: one with Tree=1, one without. A copy of the first,
// started by the test before Ravlok and hanging 8 s in, is found by its name
// and ended alone. The child, a copy of
// the probe beside the program, is named alone (a ProcessPath's folder ends
// at its last backslash), and found in the folder of the program that starts
// it. Each child is opened as soon as its copy names it, so that when it
// ended can be read after it.
struct Trees {
    RavlokRun run;
    Program tree{L"pm_tree.exe", true};
    Program plain{L"pm_untree.exe", true};
    // By the pid of the copy that started it.
    std::map<DWORD, HANDLE> children;
    ts::Child found;

    Trees() {
        for (const Program* program : {&tree, &plain})
            ts::CopyInto(ts::BinFolder() + L"probe_app.exe", program->folder / ChildName(*program));
    }
    ~Trees() {
        for (const Program* program : {&tree, &plain})
            ts::KillProcesses(ChildName(*program));
        for (const auto& child : children)
            CloseHandle(child.second);
    }
    static std::wstring ChildName(const Program& program) {
        return program.name.substr(0, program.name.size() - 4) + L"_child.exe";
    }
    void Start() {
        found = ts::Child::Start(Quoted(tree.path) + L" --hang-after 8000 --child " +
                                 Quoted(ChildName(tree)));
        ts::WaitUntil([&] { return !tree.Moments("child").empty(); }, kFormReadyMs, kPollMs);
        const std::string keys = "Interval=2\r\nHangRestart=5\r\n";
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                  tree.Section("ProcessSafe",
                               "--hang-after 3000 --child " + ts::Narrow(Quoted(ChildName(tree))),
                               keys + "Tree=1\r\n") +
                  plain.Section("ProcessSafe2",
                                "--hang-after 3000 --child " + ts::Narrow(Quoted(ChildName(plain))),
                                keys));
    }
    void OpenChildren() {
        for (const Program* program : {&tree, &plain})
            for (const std::string& line : program->Moments("child")) {
                const DWORD copy = static_cast<DWORD>(std::stoul(line));
                if (children.count(copy)) continue;
                const DWORD child =
                    static_cast<DWORD>(std::stoul(line.substr(line.find("child ") + 6)));
                children[copy] =
                    OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child);
            }
    }
    void Steer() {
        ts::WaitUntil(
            [&] {
                OpenChildren();
                return run.ravlok.WaitExit(0) != STILL_ACTIVE;
            },
            kPeriodBoundMs, kPollMs);
        run.WaitEnd();
        OpenChildren();
        const std::vector<DWORD> starts = tree.Starts();
        lastRunsAtEnd = !starts.empty() && tree.Runs(starts.back());
    }
    // The copy started last with Tree=1 still ran after Ravlok had ended.
    bool lastRunsAtEnd = false;
    // When the child of that copy ended, in Unix ns as hang_app logs its
    // moments; 0: it runs, or was never seen.
    unsigned long long ChildEndNs(DWORD copy) const {
        const auto found = children.find(copy);
        FILETIME created, exited, kernel, user;
        if (found == children.end() || !found->second ||
            WaitForSingleObject(found->second, 0) != WAIT_OBJECT_0 ||
            !GetProcessTimes(found->second, &created, &exited, &kernel, &user))
            return 0;
        return UnixNsOf(exited);
    }
    bool ChildRuns(DWORD copy) const {
        const auto found = children.find(copy);
        return found != children.end() && found->second &&
               WaitForSingleObject(found->second, 0) == WAIT_TIMEOUT;
    }
};

// A session end asked with three programs guarded, one of them hung: seen
// answering at its first check, 2 s after its start, hung from about 8 s on,
// and not yet hung for 15 s when the others' first check, at 10 s, brings
// the question.
struct SessionEnd {
    RavlokRun run;
    Program one{L"pm_session1.exe", false};
    Program two{L"pm_session2.exe", false};
    Program hung{L"pm_session_hung.exe", true};
    BOOL agreed = FALSE;
    bool allStarted = false;
    bool formLeftByCloses = false;
    size_t startsWhilePending = 0;
    bool hungCopyLeft = false;
    BOOL calledOff = FALSE;
    double restartOne = kNoCopy;
    double restartTwo = kNoCopy;
    double hungRestartAfterCallOff = kNoCopy;

    void Start() {
        run.Start(
            "[SYSTEM]\r\nWorkTime=1\r\n" + one.Section("ProcessSafe", "--stay 300") +
            two.Section("ProcessSafe2", "--stay 300") +
            hung.Section("ProcessSafe4", "--hang-after 3000", "Interval=2\r\nHangRestart=15\r\n"));
    }
    size_t AllStarts() const {
        return one.Starts().size() + two.Starts().size() + hung.Starts().size();
    }
    void Steer() {
        HWND form = nullptr;
        ts::WaitUntil(
            [&] {
                return (form = ts::WindowOf(run.ravlok.Id(), L"FORM_RAVLOK_FORM1_CLASS:0")) !=
                       nullptr;
            },
            kFormReadyMs, kPollMs);
        allStarted = ts::WaitUntil([&] { return AllStarts() == 3; }, kFormReadyMs, kPollMs);
        if (!form || !allStarted) return;
        DWORD_PTR reply = 0;
        // Any program may ask the form to close: it stays for the period.
        SendMessageTimeoutW(form, WM_CLOSE, 0, 0, SMTO_BLOCK, 4000, &reply);
        SendMessageTimeoutW(form, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_BLOCK, 4000, &reply);
        formLeftByCloses = IsWindow(form) != FALSE;
        SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 4000, &reply);
        agreed = static_cast<BOOL>(reply);
        ts::KillProcesses(one.name);
        ts::KillProcesses(two.name);
        const DWORD hungId = hung.Starts()[0];
        // Two whole cycles: the hung copy counts as hung for more than 5 s.
        ts::WaitUntil([&] { return AllStarts() > 3; }, 21500, kPollMs);
        startsWhilePending = AllStarts() - 3;
        hungCopyLeft = hung.Runs(hungId);
        calledOff =
            SendMessageTimeoutW(form, WM_ENDSESSION, FALSE, 0, SMTO_BLOCK, 4000, &reply) != 0;
        const unsigned long long calledOffNs = UnixNsNow();
        restartOne = WaitForCopy(one, 1, kCycleRestartMs + kStartSeenLateMs, calledOffNs);
        restartTwo = WaitForCopy(two, 1, kCycleRestartMs + kStartSeenLateMs, calledOffNs);
        // Hung at its first check after the call-off and ended 15 s later.
        hungRestartAfterCallOff = WaitForCopy(hung, 1, 2 * kCycleRestartMs, calledOffNs);
        run.WaitEnd();
    }
};

// --- a program back the moment its copy ends (ExitRestart) ---

constexpr int kExitKills = 6;
// Each copy killed runs at least this long first, so that no end is quick.
constexpr unsigned long long kRanBeforeKillNs = 11000000000ULL;
constexpr unsigned long long kNotQuickNs = 10500000000ULL;
constexpr DWORD kBackBoundMs = 5000;
constexpr DWORD kRunsAtMostMs = 30000;
constexpr DWORD kKilledCode = 9;
constexpr const char* kStays = "--no-window --stay 600";

FILETIME FileTimeOfUnixNs(unsigned long long ns) {
    const unsigned long long units = ns / 100 + kUnixEpochInFileTime;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

// From the moment before the kill to the process's end.
constexpr unsigned long long kKillTakesAtMostNs = 1000000000ULL;

// Ends that process with the code given; the moment, in Unix ns, or 0.
unsigned long long KillWithCode(DWORD pid, UINT code) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) return 0;
    const unsigned long long at = UnixNsNow();
    const BOOL ended = TerminateProcess(process, code);
    WaitForSingleObject(process, kBackBoundMs);
    CloseHandle(process);
    return ended ? at : 0;
}

// hang_app's start moments: the nth start's pid and Unix ns.
struct StartMoment {
    DWORD pid = 0;
    unsigned long long ns = 0;
};
StartMoment NthStart(const Program& program, size_t nth) {
    const std::vector<std::string> moments = program.Moments("start");
    if (moments.size() <= nth) return StartMoment();
    return {static_cast<DWORD>(std::stoul(moments[nth])), NsOf(moments[nth])};
}

// Waits for the nth start of the program; none when it did not come in time.
StartMoment WaitForNthStart(const Program& program, size_t nth, DWORD boundMs) {
    ts::WaitUntil([&] { return program.Moments("start").size() > nth; }, boundMs, kPollMs);
    return NthStart(program, nth);
}

// Waits until that copy has run long enough; false when it came first.
bool WaitUntilRan(const StartMoment& start, unsigned long long ns) {
    return ts::WaitUntil([&] { return UnixNsNow() >= start.ns + ns; }, kRunsAtMostMs, kPollMs);
}

// From a kill to the next start, in ms; -1 when none came.
double BackAfter(unsigned long long killedNs, const StartMoment& next) {
    if (killedNs == 0 || next.pid == 0) return -1;
    return static_cast<double>(next.ns - killedNs) / 1e6;
}

// The Exited lines of a run's log, in order.
std::vector<std::string> ExitedLines(const RavlokRun& run) {
    std::vector<std::string> lines;
    for (const std::string& event : run.LogEvents())
        if (event.rfind("Exited ", 0) == 0) lines.push_back(event);
    return lines;
}

std::string KilledLine(const char* section, DWORD pid) {
    return std::string("Exited ") + section + " pid=" + std::to_string(pid) +
           " code=9 \\(0x00000009\\) ran=\\d+s ended=(\\d\\d:\\d\\d:\\d\\d)";
}

// The default interval, a copy killed six times, each after 11 s of running.
struct KilledSixTimes {
    RavlokRun run;
    Program program{L"pm_exit_kill.exe", true};
    std::vector<DWORD> killed;
    std::vector<double> backMs;

    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=2\r\nLog=1\r\n" +
                  program.Section("ProcessSafe", kStays, "ExitRestart=1\r\n"));
    }
    void Steer() {
        run.WaitForm();
        for (int kill = 0; kill < kExitKills; ++kill) {
            const StartMoment start = WaitForNthStart(program, kill, kFormReadyMs);
            if (start.pid == 0 || !WaitUntilRan(start, kRanBeforeKillNs)) break;
            const unsigned long long killedNs = KillWithCode(start.pid, kKilledCode);
            killed.push_back(start.pid);
            backMs.push_back(BackAfter(killedNs, WaitForNthStart(program, kill + 1, kBackBoundMs)));
        }
        run.ravlok.Kill();
    }
};

// A copy that ran before Ravlok, found at the first check and killed. The
// program of [ProcessSafe2] is started in that same round: once it runs, the
// found copy is the guarded one.
struct FoundThenKilled {
    RavlokRun run;
    Program found{L"pm_exit_found.exe", true};
    Program marker{L"pm_exit_marker.exe", true};
    ts::Child before;
    DWORD foundId = 0;
    double backMs = -1;
    size_t startsAfter = 0;

    void Start() {
        before = ts::Child::Start(Quoted(found.path) + L" " + ts::Widen(kStays));
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                  found.Section("ProcessSafe", kStays, "ExitRestart=1\r\n") +
                  marker.Section("ProcessSafe2", kStays));
    }
    void Steer() {
        if (!before.Started() || WaitForNthStart(marker, 0, kFormReadyMs * 2).pid == 0) return;
        foundId = before.Id();
        const unsigned long long killedNs = KillWithCode(foundId, kKilledCode);
        backMs = BackAfter(killedNs, WaitForNthStart(found, 1, kBackBoundMs));
        run.ravlok.Kill();
        startsAfter = found.Starts().size();
    }
};

// Eight programs killed together.
struct EightKilledTogether {
    RavlokRun run;
    std::vector<std::unique_ptr<Program>> programs;
    bool allStarted = false;
    std::vector<DWORD> killed;
    double allBackMs = -1;
    size_t back = 0;

    EightKilledTogether() {
        for (int i = 1; i <= 8; ++i)
            programs.emplace_back(new Program(L"pm_exit8_" + std::to_wstring(i) + L".exe", true));
    }
    void Start() {
        std::string settings = "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n";
        for (int i = 0; i < 8; ++i)
            settings +=
                programs[i]->Section(i == 0 ? "ProcessSafe" : "ProcessSafe" + std::to_string(i + 1),
                                     kStays, "ExitRestart=1\r\n");
        run.Start(settings);
    }
    void Steer() {
        std::vector<StartMoment> first;
        for (const auto& program : programs) {
            first.push_back(WaitForNthStart(*program, 0, kFormReadyMs * 2));
            if (first.back().pid == 0) return;
        }
        allStarted = true;
        for (const StartMoment& start : first)
            if (!WaitUntilRan(start, kNotQuickNs)) return;
        unsigned long long firstKill = 0;
        for (const StartMoment& start : first) {
            const unsigned long long at = KillWithCode(start.pid, kKilledCode);
            if (firstKill == 0) firstKill = at;
            killed.push_back(start.pid);
        }
        unsigned long long last = 0;
        for (const auto& program : programs) {
            const StartMoment next = WaitForNthStart(*program, 1, kBackBoundMs);
            if (next.pid == 0) continue;
            ++back;
            last = std::max(last, next.ns);
        }
        if (back == programs.size() && firstKill != 0)
            allBackMs = static_cast<double>(last - firstKill) / 1e6;
        run.ravlok.Kill();
    }
};

// A helper that ends by itself with code 3, 2 s after every start, for the
// whole minute, with ExitRestart or without it.
struct EndsByItself {
    RavlokRun run;
    Program program;
    bool exitRestart;
    std::vector<StartMoment> starts;

    EndsByItself(const wchar_t* name, bool withKey) : program(name, true), exitRestart(withKey) {}
    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                  program.Section("ProcessSafe", "--no-window --stay 2 --exit-code 3",
                                  exitRestart ? "ExitRestart=1\r\n" : ""));
    }
    void Steer() {
        run.WaitEnd();
        for (size_t i = 0; i < program.Moments("start").size(); ++i)
            starts.push_back(NthStart(program, i));
    }
};

// Without ExitRestart: killed 3 s after its start, started at the next check.
struct KilledWithoutTheKey {
    RavlokRun run;
    Program program{L"pm_exit_nokey.exe", true};
    StartMoment first;
    StartMoment next;
    unsigned long long killedNs = 0;

    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + program.Section("ProcessSafe", kStays));
    }
    void Steer() {
        first = WaitForNthStart(program, 0, kFormReadyMs * 2);
        if (first.pid == 0 || !WaitUntilRan(first, 3000000000ULL)) return;
        killedNs = KillWithCode(first.pid, kKilledCode);
        next = WaitForNthStart(program, 1, kCycleRestartMs + 2000);
        run.ravlok.Kill();
    }
};

// Two Ravloks in two folders, each guarding a program of the same name from
// its own folder, whose copies hang 3 s after their start: each ends only
// the copies it started, whichever copy of the name it finds.
struct Twins {
    RavlokRun runs[2];
    Program programs[2] = {{L"pm_twin.exe", true}, {L"pm_twin.exe", true}};

    void Start() {
        for (int i = 0; i < 2; ++i)
            runs[i].Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                          programs[i].Section("ProcessSafe", "--hang-after 3000",
                                              "Interval=2\r\nHangRestart=5\r\n"));
    }
    void Steer() {
        for (RavlokRun& run : runs)
            run.WaitEnd();
    }
};

struct Runs {
    ThreeOfFour three;
    TwoSeconds quick;
    NothingDue nothing;
    // Checked every 2 s, so that a slow start of a copy on a busy machine still
    // leaves room for two ends in the minute.
    Hanging restarted{L"pm_hang10.exe", "Interval=2\r\nHangRestart=10\r\n", "--hang-after 3000"};
    Hanging leftHung{L"pm_hang_off.exe", "", "--hang-after 3000"};
    Hanging noWindow{L"pm_hang_nowin.exe", "HangRestart=5\r\n", "--no-window"};
    // Shown and never answering, as a program that loads for longer than the
    // minute: never seen answering and younger than 60 s, it is never ended.
    Hanging slowStart{L"pm_hang_slow.exe", "HangRestart=5\r\n", "--hang-after 0"};
    SessionEnd session;
    Twins twins;
    KilledSixTimes killedSix;
    FoundThenKilled foundKilled;
    EightKilledTogether eight;
    EndsByItself quickWithKey{L"pm_exit_quick.exe", true};
    EndsByItself quickWithout{L"pm_exit_quick_off.exe", false};
    KilledWithoutTheKey noKey;
    Trees trees;
};

class Programs : public ts::SideBySideSuite<Runs, kSuiteBoundMs> {
  protected:
    static void SetUpTestSuite() {
        runs_ = new Runs;
        Runs& r = *runs_;
        // The two that time their first starts from the form are watched
        // from their start: their walks for it begin before it comes, which
        // keeps the moments around its making close.
        r.three.Start();
        watches_.Watch(&r.three);
        r.quick.Start();
        watches_.Watch(&r.quick);
        r.nothing.Start();
        r.restarted.Start();
        r.leftHung.Start();
        r.noWindow.Start();
        r.session.Start();
        r.slowStart.Start();
        r.twins.Start();
        r.killedSix.Start();
        r.foundKilled.Start();
        r.eight.Start();
        r.quickWithKey.Start();
        r.quickWithout.Start();
        r.noKey.Start();
        r.trees.Start();
        watches_.Watch(&r.nothing);
        watches_.Watch(&r.restarted);
        watches_.Watch(&r.leftHung);
        watches_.Watch(&r.noWindow);
        watches_.Watch(&r.session);
        watches_.Watch(&r.slowStart);
        watches_.Watch(&r.twins);
        watches_.Watch(&r.killedSix);
        watches_.Watch(&r.foundKilled);
        watches_.Watch(&r.eight);
        watches_.Watch(&r.quickWithKey);
        watches_.Watch(&r.quickWithout);
        watches_.Watch(&r.noKey);
        watches_.Watch(&r.trees);
    }
    static void ExpectPeriod(const RavlokRun& run) {
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_GE(run.endedMs, kPeriodFromMs);
        EXPECT_LE(run.endedMs, kPeriodToMs);
    }
};

TEST_F(Programs, ThreeSectionsGuardedOnTheirOwnAndOneSwitchedOffNever) {
    ASSERT_TRUE(Done(0));
    ThreeOfFour& t = runs_->three;
    printf("first starts %s, %s and %s ms after the form; the killed one back after %.0f ms; "
           "the period ended %lu ms after Ravlok started, its form %.0f to %.0f ms in\n",
           Text(t.firstStarts[0]).c_str(), Text(t.firstStarts[1]).c_str(),
           Text(t.firstStarts[2]).c_str(), t.restartMs, t.run.endedMs,
           MsBetween(t.run.startedNs, t.run.formNotYetNs),
           MsBetween(t.run.startedNs, t.run.formSeenNs));
    for (const AfterForm& at : t.firstStarts) {
        ASSERT_TRUE(at.seen) << "not started";
        EXPECT_GE(at.mostMs, kFirstCheckFromMs);
        EXPECT_LE(at.leastMs, kFirstCheckToMs);
    }
    EXPECT_FALSE(std::isnan(t.restartMs)) << "not started again after the kill";
    EXPECT_LE(t.restartMs, kCycleRestartMs);
    ExpectPeriod(t.run);
    const std::vector<DWORD> first = t.first.Starts(), second = t.second.Starts(),
                             fifth = t.fifth.Starts();
    EXPECT_TRUE(t.off.Starts().empty());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 2u);
    ASSERT_EQ(fifth.size(), 1u);
    // The others were left running as they were.
    EXPECT_TRUE(t.first.Runs(first[0]));
    EXPECT_TRUE(t.fifth.Runs(fifth[0]));
    EXPECT_EQ(ts::ProbeStarts(t.fifth.path)[0].commandLine, t.fifthLine);

    // Every line about one program names its section.
    const std::vector<std::string> events = t.run.LogEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events[0].find("; ProcessSafe2 Mode=1 ProcessName=\"pm_second.exe\""),
              std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("; ProcessSafe5 Mode=1 ProcessName=\"pm_fifth.exe\""),
              std::string::npos)
        << events[0];
    EXPECT_EQ(events[0].find("pm_off.exe"), std::string::npos) << events[0];
    std::vector<std::string> started;
    const std::regex line("Started (ProcessSafe\\d?) pid=(\\d+) command line <.*>");
    for (const std::string& event : events) {
        std::smatch parts;
        if (std::regex_match(event, parts, line))
            started.push_back(parts[1].str() + " " + parts[2].str());
    }
    ASSERT_EQ(started.size(), 4u);
    std::vector<std::string> expected = {
        "ProcessSafe " + std::to_string(first[0]), "ProcessSafe2 " + std::to_string(second[0]),
        "ProcessSafe5 " + std::to_string(fifth[0]), "ProcessSafe2 " + std::to_string(second[1])};
    EXPECT_EQ(started, expected);
}

TEST_F(Programs, IntervalTwoBringsItsProgramBackWithinTwoSeconds) {
    ASSERT_TRUE(Done(1));
    TwoSeconds& t = runs_->quick;
    printf("Interval=2 first started %s ms after the form, the default one %s ms; back "
           "after%s ms\n",
           Text(t.quickFirst).c_str(), Text(t.plainFirst).c_str(), Figures(t.restarts).c_str());
    ASSERT_TRUE(t.quickFirst.seen) << "not started";
    EXPECT_GE(t.quickFirst.mostMs, 1500);
    EXPECT_LE(t.quickFirst.leastMs, 5000);
    ASSERT_TRUE(t.plainFirst.seen) << "not started";
    EXPECT_GE(t.plainFirst.mostMs, kFirstCheckFromMs);
    EXPECT_LE(t.plainFirst.leastMs, kFirstCheckToMs);
    ASSERT_EQ(t.restarts.size(), static_cast<size_t>(kKills));
    for (double ms : t.restarts) {
        EXPECT_FALSE(std::isnan(ms)) << "not started again";
        EXPECT_LE(ms, kTwoSecondRestartMs);
    }
    EXPECT_EQ(t.plain.Starts().size(), 1u);
    EXPECT_EQ(t.quick.Starts().size(), static_cast<size_t>(kKills) + 1);
    EXPECT_EQ(t.run.exitCode, 0u);
}

TEST_F(Programs, IntervalOfAnHourStartsNothingAndTheMinuteStillEnds) {
    ASSERT_TRUE(Done(2));
    NothingDue& t = runs_->nothing;
    printf("Interval=3600: ended at %lu ms\n", t.run.endedMs);
    EXPECT_TRUE(t.idle.Starts().empty());
    ExpectPeriod(t.run);
}

TEST_F(Programs, AHungCopyIsEndedAndStartedAgainOnlyWithHangRestart) {
    ASSERT_TRUE(Done(3));
    ASSERT_TRUE(Done(4));
    ASSERT_TRUE(Done(5));
    // HangRestart=10: each copy hangs 3 s in and is ended and started again.
    Hanging& h = runs_->restarted;
    const std::vector<std::string> hangs = h.program.Moments("hang");
    const std::vector<std::string> startMoments = h.program.Moments("start");
    std::vector<std::string> hungLines;
    for (const std::string& event : h.run.LogEvents())
        if (event.rfind("Hung ", 0) == 0) hungLines.push_back(event);
    std::string fromHang;
    for (size_t i = 0; i + 1 < startMoments.size() && i < hangs.size(); ++i)
        fromHang += " " + std::to_string((NsOf(startMoments[i + 1]) - NsOf(hangs[i])) / 1000000);
    printf("HangRestart=10: %zu starts; from a hang to the next start%s ms\n", h.starts.size(),
           fromHang.c_str());
    for (const std::string& line : hungLines)
        printf("  %s\n", line.c_str());
    ASSERT_GE(h.starts.size(), 3u) << "ended and started again at least twice";
    ASSERT_EQ(hungLines.size(), h.starts.size() - 1);
    for (size_t i = 0; i < hungLines.size(); ++i) {
        const std::string pid = std::to_string(h.starts[i]);
        const std::regex line("Hung ProcessSafe pid=" + pid + " seconds=(\\d+) title=\"hang_app " +
                              pid + "\"");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(hungLines[i], parts, line)) << hungLines[i];
        EXPECT_GE(std::stoi(parts[1].str()), 10);
        EXPECT_FALSE(h.program.Runs(h.starts[i])) << "the hung copy " << pid << " still runs";
    }
    EXPECT_EQ(h.run.exitCode, 0u);

    // Without HangRestart: one start, left running hung.
    Hanging& off = runs_->leftHung;
    EXPECT_EQ(off.starts.size(), 1u);
    EXPECT_TRUE(off.lastRunsAtEnd);
    EXPECT_TRUE(off.lastHungAtEnd) << "the helper's window did not hang";
    EXPECT_EQ(off.run.exitCode, 0u);

    // No window: never hung, never ended.
    Hanging& none = runs_->noWindow;
    EXPECT_EQ(none.starts.size(), 1u);
    EXPECT_TRUE(none.lastRunsAtEnd);
    EXPECT_EQ(none.run.exitCode, 0u);
    for (const std::string& event : none.run.LogEvents())
        EXPECT_NE(event.rfind("Hung ", 0), 0u) << event;
}

TEST_F(Programs, ACopyIsNotCountedHungBeforeItHasHadItsChance) {
    ASSERT_TRUE(Done(7));
    Hanging& slow = runs_->slowStart;
    EXPECT_EQ(slow.starts.size(), 1u);
    EXPECT_TRUE(slow.lastRunsAtEnd);
    EXPECT_TRUE(slow.lastHungAtEnd) << "the helper's window did not hang";
    EXPECT_EQ(slow.run.exitCode, 0u);
    for (const std::string& event : slow.run.LogEvents())
        EXPECT_NE(event.rfind("Hung ", 0), 0u) << event;
}

TEST_F(Programs, EachRavlokEndsOnlyTheCopiesOfItsOwnProgram) {
    ASSERT_TRUE(Done(8));
    Twins& t = runs_->twins;
    size_t hungLines = 0;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.runs[i].exitCode, 0u);
        const std::vector<std::string> events = t.runs[i].LogEvents();
        std::vector<std::string> started;
        const std::regex startedLine("Started ProcessSafe pid=(\\d+) .*");
        const std::regex endedLine("Hung ProcessSafe pid=(\\d+) .*");
        for (const std::string& event : events) {
            std::smatch parts;
            if (std::regex_match(event, parts, startedLine)) started.push_back(parts[1].str());
            if (!std::regex_match(event, parts, endedLine)) continue;
            ++hungLines;
            EXPECT_NE(std::find(started.begin(), started.end(), parts[1].str()), started.end())
                << "ended a copy it had not started: " << event;
        }
        for (const std::string& event : events)
            if (event.rfind("NotOurs ", 0) == 0) printf("%d: %s\n", i, event.c_str());
    }
    EXPECT_GE(hungLines, 1u) << "no copy was ended at all";
}

TEST_F(Programs, ASessionEndPendingStartsAndEndsNothingUntilCalledOff) {
    ASSERT_TRUE(Done(6));
    SessionEnd& s = runs_->session;
    printf("session end called off: the killed programs back after %.0f and %.0f ms, the hung "
           "one ended and started again after %.0f ms\n",
           s.restartOne, s.restartTwo, s.hungRestartAfterCallOff);
    ASSERT_TRUE(s.allStarted);
    EXPECT_TRUE(s.formLeftByCloses) << "a close request ended the hidden form";
    EXPECT_TRUE(s.agreed);
    EXPECT_EQ(s.startsWhilePending, 0u);
    EXPECT_TRUE(s.hungCopyLeft) << "the hung copy was ended while the session end was pending";
    EXPECT_TRUE(s.calledOff);
    EXPECT_FALSE(std::isnan(s.restartOne)) << "not started again";
    EXPECT_LE(s.restartOne, kCycleRestartMs);
    EXPECT_FALSE(std::isnan(s.restartTwo)) << "not started again";
    EXPECT_LE(s.restartTwo, kCycleRestartMs);
    EXPECT_FALSE(std::isnan(s.hungRestartAfterCallOff))
        << "the hung copy was not ended after the call-off";
    EXPECT_EQ(s.run.exitCode, 0u);
}

TEST_F(Programs, ExitRestartBringsAKilledCopyBackAtOnce) {
    ASSERT_TRUE(Done(9));
    KilledSixTimes& k = runs_->killedSix;
    printf("ExitRestart=1, default interval: back after%s ms\n", Figures(k.backMs).c_str());
    ASSERT_EQ(k.backMs.size(), static_cast<size_t>(kExitKills));
    std::vector<double> sorted = k.backMs;
    std::sort(sorted.begin(), sorted.end());
    for (double ms : k.backMs) {
        EXPECT_GE(ms, 0) << "not started again";
        EXPECT_LE(ms, 1000);
    }
    EXPECT_LE((sorted[2] + sorted[3]) / 2, 600) << "median";
    // Each end logged with the killer's code and the pid of the copy killed.
    const std::vector<std::string> ends = ExitedLines(k.run);
    ASSERT_EQ(ends.size(), k.killed.size());
    for (size_t i = 0; i < ends.size(); ++i)
        EXPECT_TRUE(std::regex_match(ends[i], std::regex(KilledLine("ProcessSafe", k.killed[i]))))
            << ends[i];

    FoundThenKilled& f = runs_->foundKilled;
    ASSERT_TRUE(Done(10));
    printf("a copy found at the first check: back after %.0f ms\n", f.backMs);
    ASSERT_NE(f.foundId, 0u) << "the first check did not come";
    EXPECT_GE(f.backMs, 0) << "not started again";
    EXPECT_LE(f.backMs, 1000);
    EXPECT_EQ(f.startsAfter, 2u);
    const std::vector<std::string> foundEnds = ExitedLines(f.run);
    ASSERT_EQ(foundEnds.size(), 1u);
    EXPECT_TRUE(std::regex_match(foundEnds[0], std::regex(KilledLine("ProcessSafe", f.foundId))))
        << foundEnds[0];

    EightKilledTogether& e = runs_->eight;
    ASSERT_TRUE(Done(11));
    printf("eight killed together: %zu back, all after %.0f ms\n", e.back, e.allBackMs);
    ASSERT_TRUE(e.allStarted);
    EXPECT_EQ(e.back, 8u);
    EXPECT_GE(e.allBackMs, 0);
    EXPECT_LE(e.allBackMs, 1500);
    const std::vector<std::string> eightEnds = ExitedLines(e.run);
    EXPECT_EQ(eightEnds.size(), 8u);
    for (size_t i = 0; i < eightEnds.size() && i < e.killed.size(); ++i) {
        const std::string section = i == 0 ? "ProcessSafe" : "ProcessSafe" + std::to_string(i + 1);
        const std::regex line(KilledLine(section.c_str(), e.killed[i]));
        EXPECT_TRUE(std::any_of(eightEnds.begin(), eightEnds.end(), [&](const std::string& end) {
            return std::regex_match(end, line);
        })) << section;
    }
}

// Every start of a copy that ends 2 s in: with ExitRestart the pauses after
// its ends grow 1, 2, 4, 8 s and stop at the interval, and never go past the
// next regular check; without it one start a check.
TEST_F(Programs, CopiesEndingSoonAfterTheirStartWaitLongerEachTime) {
    ASSERT_TRUE(Done(12));
    ASSERT_TRUE(Done(13));
    const std::regex exited("Exited ProcessSafe pid=(\\d+) code=3 \\(0x00000003\\) "
                            "ran=\\ds ended=\\d\\d:\\d\\d:\\d\\d( next start in (\\d+) s)?");
    for (EndsByItself* run : {&runs_->quickWithKey, &runs_->quickWithout}) {
        SCOPED_TRACE(run->exitRestart ? "ExitRestart=1" : "without ExitRestart");
        const std::vector<StartMoment>& starts = run->starts;
        std::vector<double> gaps;
        for (size_t i = 1; i < starts.size(); ++i)
            gaps.push_back(static_cast<double>(starts[i].ns - starts[i - 1].ns) / 1e6);
        printf("%s: %zu starts, from one start to the next%s ms\n",
               run->exitRestart ? "ExitRestart=1" : "without the key", starts.size(),
               Figures(gaps).c_str());
        EXPECT_EQ(run->run.exitCode, 0u);
        const std::vector<std::string> ends = ExitedLines(run->run);
        // The copy started last may still run at the end of the period.
        ASSERT_GE(ends.size() + 1, starts.size());
        ASSERT_LE(ends.size(), starts.size());
        std::vector<int> waits;
        for (size_t i = 0; i < ends.size(); ++i) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(ends[i], parts, exited)) << ends[i];
            EXPECT_EQ(parts[1].str(), std::to_string(starts[i].pid));
            EXPECT_EQ(parts[2].matched, run->exitRestart) << ends[i];
            if (parts[2].matched) waits.push_back(std::stoi(parts[3].str()));
        }
        if (!run->exitRestart) {
            EXPECT_GE(starts.size(), 5u);
            EXPECT_LE(starts.size(), 6u);
            for (double gap : gaps) {
                EXPECT_GE(gap, 9000);
                EXPECT_LE(gap, 11500);
            }
            continue;
        }
        EXPECT_GE(starts.size(), 6u);
        EXPECT_LE(starts.size(), 10u);
        const std::vector<int> growing = {1, 2, 4, 8};
        for (size_t i = 0; i < waits.size(); ++i) {
            // The wait grows, but never past the next regular check; the
            // line gives it in whole seconds, rounded up.
            EXPECT_LE(waits[i], i < growing.size() ? growing[i] : 10) << "end " << i;
            EXPECT_GE(waits[i], 1) << "end " << i;
            if (i + 1 >= starts.size()) continue;
            // The copy ends 2 s after its start, then its start waits.
            EXPECT_GE(gaps[i], 2000 + 1000.0 * (waits[i] - 1) - 300) << "end " << i;
            EXPECT_LE(gaps[i], 2000 + 1000.0 * waits[i] + 1000) << "end " << i;
            // The checks come every 10 s from the first start (later by the
            // time each round takes): the start after an end is never later
            // than the first check after it.
            const double ended = static_cast<double>(starts[i].ns - starts[0].ns) / 1e6 + 2000;
            const double next = static_cast<double>(starts[i + 1].ns - starts[0].ns) / 1e6;
            EXPECT_LE(next, 10000 * std::ceil(ended / 10000) + 2000) << "end " << i;
        }
    }
}

TEST_F(Programs, WithoutExitRestartTheEndIsLoggedAndTheStartWaitsForTheCheck) {
    ASSERT_TRUE(Done(14));
    KilledWithoutTheKey& k = runs_->noKey;
    ASSERT_NE(k.first.pid, 0u);
    ASSERT_NE(k.next.pid, 0u) << "not started again";
    const double gap = static_cast<double>(k.next.ns - k.first.ns) / 1e6;
    printf("without ExitRestart: killed 3 s in, started again %.0f ms after the first start\n",
           gap);
    // The first start came at a check, the next at the check after it.
    EXPECT_GE(gap, 9000);
    EXPECT_LE(gap, 11500);
    const std::vector<std::string> ends = ExitedLines(k.run);
    ASSERT_EQ(ends.size(), 1u);
    std::smatch parts;
    ASSERT_TRUE(
        std::regex_match(ends[0], parts, std::regex(KilledLine("ProcessSafe", k.first.pid))))
        << ends[0];
    // The end is logged at the next check, 7 s on, with the time of the kill.
    EXPECT_TRUE(ts::TimeOfDayWithin(parts[1].str(), FileTimeOfUnixNs(k.killedNs),
                                    FileTimeOfUnixNs(k.killedNs + kKillTakesAtMostNs)))
        << ends[0];
}

} // namespace

// With Tree=1 each hung copy Ravlok started and ended took its child with
// it, before the next copy started, and the copy left at the period's end
// runs on with its child after Ravlok; the copy found by its name was ended
// alone; without the key the children of the copies ended run on after the
// period.
TEST_F(Programs, WithTreeTheChildOfEachHungCopyEndsWithIt) {
    ASSERT_TRUE(Done(15));
    const Trees& t = runs_->trees;
    ExpectPeriod(t.run);
    const std::vector<DWORD> starts = t.tree.Starts();
    const std::vector<std::string> moments = t.tree.Moments("start");
    printf("Tree=1: %zu copies, the children ended before the next start by", starts.size());
    ASSERT_GE(starts.size(), 3u);
    ASSERT_EQ(moments.size(), starts.size());
    // The copy found by its name was ended, and its child runs on.
    ASSERT_EQ(starts[0], t.found.Id());
    EXPECT_NE(t.found.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_TRUE(t.ChildRuns(starts[0])) << "the child of the copy found by its name was ended";
    for (size_t i = 1; i + 1 < starts.size(); ++i) {
        SCOPED_TRACE("copy " + std::to_string(i + 1));
        const unsigned long long childEnd = t.ChildEndNs(starts[i]);
        ASSERT_NE(childEnd, 0u) << "the child of pid " << starts[i] << " runs on";
        const unsigned long long nextStart = NsOf(moments[i + 1]);
        EXPECT_LT(childEnd, nextStart);
        printf(" %llu", (nextStart - childEnd) / 1000000);
    }
    printf(" ms\n");
    // The job has no end of its own: the last copy and its child outlive Ravlok.
    EXPECT_TRUE(t.lastRunsAtEnd);
    EXPECT_TRUE(t.ChildRuns(starts.back()));
    // Each copy ended was hung.
    size_t hung = 0;
    for (const std::string& event : t.run.LogEvents())
        hung += event.rfind("Hung ProcessSafe pid=", 0) == 0;
    EXPECT_GE(hung, starts.size() - 1);

    const std::vector<DWORD> plainStarts = t.plain.Starts();
    ASSERT_GE(plainStarts.size(), 3u);
    for (DWORD copy : plainStarts)
        EXPECT_TRUE(t.ChildRuns(copy)) << "the child of pid " << copy << " was ended";
}
