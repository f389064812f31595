// A fresh start of a copy that has grown too large, or whose time of day has
// come, on the real Ravlok.exe: copies of the memory helper, which holds the
// memory asked for and notes each request to close; and another program
// guarded while such a copy is given its time to close. Six one-minute
// periods side by side, each watched from a thread of its own, since they
// guard programs of different names and do not meet; the one with a time of
// day begins when the clock puts a whole minute early in it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <regex>
#include <string>
#include <vector>

#include "support/side_by_side_suite.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kPollMs = 50;
constexpr DWORD kOneMinuteBoundMs = 100000;
constexpr DWORD kSuiteBoundMs = 180000;
constexpr int kCloseWaitSeconds = 3;
constexpr unsigned long long kNsPerMs = 1000000;
// A close long enough that another program's end falls inside it.
constexpr int kLongCloseWaitSeconds = 30;
constexpr UINT kKilledCode = 9;
// Back within this of its end while another program's copy is waited for.
constexpr unsigned long long kBackWithinNs = 1000 * kNsPerMs;
// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr unsigned long long kUnixEpochInFileTime = 116444736000000000ULL;
constexpr unsigned long long kNsPerFileTimeUnit = 100;
constexpr unsigned long long kNsPerMinute = 60 * 1000 * kNsPerMs;
// The time of day comes at least this long after the start, so that the
// period has begun before it and its first check, 10 s in, has started the
// copy; and at most this long, so that the check at or after it, the close
// and the next start all come well within the minute.
constexpr unsigned long long kTimeAheadLeastNs = 22000 * kNsPerMs;
constexpr unsigned long long kTimeAheadMostNs = 38000 * kNsPerMs;
// Until the clock puts the next whole minute that far ahead.
constexpr DWORD kMinuteAheadBoundMs = 60000;
// The first check at or after the time: within one 10-s cycle of it.
constexpr unsigned long long kScheduledWithinNs = 13000 * kNsPerMs;

using ts::Quoted;

unsigned long long UnixNsOf(const FILETIME& time) {
    const unsigned long long units =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (units - kUnixEpochInFileTime) * kNsPerFileTimeUnit;
}

unsigned long long UnixNsNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return UnixNsOf(now);
}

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
        ravlok = ts::Child::Start(Quoted(folder / L"Ravlok.exe"), folder.Path());
    }
    void WaitEnd(DWORD boundMs) {
        ts::WaitUntil([&] { return ravlok.WaitExit(0) != STILL_ACTIVE; }, boundMs, kPollMs);
        exitCode = ravlok.WaitExit(0);
        endedMs = GetTickCount() - started;
    }
    // The lines that start with the word and hold the text given.
    std::vector<std::string> Events(const std::string& word,
                                    const std::string& holding = "") const {
        std::vector<std::string> found;
        for (const std::string& event : ts::LoggedEvents(folder / L"RavlokLog.txt"))
            if (event.rfind(word + " ", 0) == 0 && event.find(holding) != std::string::npos)
                found.push_back(event);
        return found;
    }
};

// The memory helper copied under a name of its own.
struct Program {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring path;

    explicit Program(const std::wstring& exeName) : name(exeName), path(folder / exeName) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + L"memory_app.exe", path);
    }
    ~Program() { ts::KillProcesses(name); }

    // "<pid> <kind> <Unix ns>" lines of one kind, as (pid, ns).
    std::vector<std::pair<DWORD, unsigned long long>> Moments(const std::string& kind) const {
        return ts::HelperMoments(path + L".log", kind);
    }
    std::vector<DWORD> Starts() const {
        std::vector<DWORD> ids;
        for (const auto& moment : Moments("start"))
            ids.push_back(moment.first);
        return ids;
    }
    std::string Section(const std::string& arguments, const std::string& keys,
                        const char* section = "ProcessSafe") const {
        return "[" + std::string(section) + "]\r\nMode=1\r\nProcessName=" + ts::Narrow(name) +
               "\r\nProcessPath=" + ts::Narrow(path) + " " + arguments + "\r\n" + keys;
    }
};

// A one-minute period guarding a helper that holds 64 MiB, with keys.
struct Minute {
    RavlokRun run;
    Program program;
    std::string keys;
    std::string arguments;

    Minute(const wchar_t* name, const char* withKeys, const char* withArguments)
        : program(name), keys(withKeys), arguments(withArguments) {}
    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + program.Section(arguments, keys));
    }
    void Steer() { run.WaitEnd(kOneMinuteBoundMs); }
};

// A one-minute period with RestartAt set to a whole minute from 22 to 38 s
// after its start: begun once the clock has come to such a moment.
struct AtTime {
    RavlokRun run;
    Program program{L"rs_time.exe"};
    unsigned long long timeNs = 0; // the time of day, in Unix ns
    unsigned long long startedNs = 0;
    char clock[8] = "";

    // The first whole minute at least kTimeAheadLeastNs from now.
    static unsigned long long NextMinute() {
        return (UnixNsNow() + kTimeAheadLeastNs + kNsPerMinute - 1) / kNsPerMinute * kNsPerMinute;
    }
    void Start() {
        timeNs = NextMinute();
        ts::WaitUntil([&] { return UnixNsNow() + kTimeAheadMostNs >= timeNs; }, kMinuteAheadBoundMs,
                      kPollMs);
        // The local time and the system time read together give the offset
        // of the time zone, in whole minutes.
        SYSTEMTIME local;
        GetLocalTime(&local);
        FILETIME localTime;
        SystemTimeToFileTime(&local, &localTime);
        const unsigned long long utcNs = UnixNsNow();
        const long long offsetMinutes =
            (static_cast<long long>(UnixNsOf(localTime)) - static_cast<long long>(utcNs) +
             static_cast<long long>(kNsPerMinute / 2)) /
            static_cast<long long>(kNsPerMinute);
        const long long localMinute = static_cast<long long>(timeNs / kNsPerMinute) + offsetMinutes;
        const long long minuteOfDay = ((localMinute % 1440) + 1440) % 1440;
        snprintf(clock, sizeof clock, "%02lld:%02lld", minuteOfDay / 60, minuteOfDay % 60);
        startedNs = UnixNsNow();
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                  program.Section("", std::string("RestartAt=") + clock + "\r\n"));
    }
    // The start waits for the clock, beside the other periods.
    void Steer() {
        Start();
        run.WaitEnd(kOneMinuteBoundMs);
    }
};

// One period guarding two programs: the first's copy holds 64 MiB, ignores
// the request to close and is given CloseWait=30; the second's copy
// (ExitRestart=1) is killed while the first is waited for, and the time to
// its next start is taken.
struct Beside {
    RavlokRun run;
    Program closing{L"rs_closing.exe"};
    Program killed{L"rs_killed.exe"};
    DWORD killedId = 0;
    unsigned long long killedNs = 0;

    void Start() {
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                  closing.Section("--commit 64 --ignore-close",
                                  "MemoryRestart=32\r\nCloseWait=" +
                                      std::to_string(kLongCloseWaitSeconds) + "\r\n") +
                  killed.Section("", "ExitRestart=1\r\n", "ProcessSafe2"));
    }
    void Steer() {
        if (ts::WaitUntil([&] { return !closing.Moments("close").empty(); }, kOneMinuteBoundMs,
                          kPollMs) &&
            !killed.Starts().empty()) {
            killedId = killed.Starts().back();
            HANDLE copy = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, killedId);
            killedNs = UnixNsNow();
            if (copy) {
                TerminateProcess(copy, kKilledCode);
                CloseHandle(copy);
            }
        }
        run.WaitEnd(kOneMinuteBoundMs);
    }
};

struct Runs {
    Minute over{L"rs_over.exe", "MemoryRestart=32\r\n", "--commit 64"};
    Minute under{L"rs_under.exe", "MemoryRestart=256\r\n", "--commit 64"};
    Minute without{L"rs_without.exe", "", "--commit 64"};
    Minute ignoring{L"rs_ignoring.exe", "MemoryRestart=32\r\nCloseWait=3\r\n",
                    "--commit 64 --ignore-close"};
    AtTime atTime;
    Beside beside;
};

class Restarts : public ts::SideBySideSuite<Runs, kSuiteBoundMs> {
  protected:
    static void SetUpTestSuite() {
        runs_ = new Runs;
        Runs& r = *runs_;
        r.over.Start();
        r.under.Start();
        r.without.Start();
        r.ignoring.Start();
        r.beside.Start();
        watches_.Watch(&r.atTime);
        watches_.Watch(&r.over);
        watches_.Watch(&r.under);
        watches_.Watch(&r.without);
        watches_.Watch(&r.ignoring);
        watches_.Watch(&r.beside);
    }
};

// The last copy, when a check found it too large as the period ended, was
// left running: nothing more was started.
template <typename Run> void ExpectLastLeft(const Run& m, DWORD last, bool measured) {
    const std::vector<std::string> left = m.run.Events("Restart", " left: ");
    if (!measured) {
        EXPECT_TRUE(left.empty());
        return;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0],
              "Restart ProcessSafe pid=" + std::to_string(last) + " left: the work period is over");
}

void PrintAll(const char* what, const std::vector<std::string>& lines) {
    printf("%s:\n", what);
    for (const std::string& line : lines)
        printf("  %s\n", line.c_str());
}

TEST_F(Restarts, ACopyPastItsLimitIsAskedToCloseAndStartedAgainAtItsChecks) {
    ASSERT_TRUE(Done(1));
    Minute& m = runs_->over;
    const std::vector<DWORD> starts = m.program.Starts();
    const auto closes = m.program.Moments("close");
    const std::vector<std::string> memory = m.run.Events("Memory");
    const std::vector<std::string> closed = m.run.Events("Restart", " closed after ");
    printf("MemoryRestart=32, 64 MiB held: %zu starts, %zu requests to close, period %lu ms\n",
           starts.size(), closes.size(), m.run.endedMs);
    PrintAll("Memory", memory);
    PrintAll("Restart", m.run.Events("Restart"));
    EXPECT_EQ(m.run.exitCode, 0u);
    ASSERT_GE(starts.size(), 3u);
    ASSERT_LE(starts.size(), 6u);
    // Every copy but the last was measured, asked, closed and followed by
    // the next; the last may be measured at a check that finds the period
    // over, and is then left as it is.
    ASSERT_GE(memory.size(), starts.size() - 1);
    ASSERT_LE(memory.size(), starts.size());
    ASSERT_GE(closes.size(), starts.size() - 1);
    ASSERT_EQ(closed.size(), starts.size() - 1);
    const std::regex memoryLine("Memory ProcessSafe pid=(\\d+) commit=(\\d+) MiB limit=32 MiB");
    for (size_t i = 0; i < memory.size(); ++i) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(memory[i], parts, memoryLine)) << memory[i];
        EXPECT_EQ(parts[1].str(), std::to_string(starts[i]));
        EXPECT_GE(std::stoi(parts[2].str()), 64);
    }
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        EXPECT_EQ(closes[i].first, starts[i]);
        EXPECT_EQ(closed[i].rfind(
                      "Restart ProcessSafe pid=" + std::to_string(starts[i]) + " closed after ", 0),
                  0u)
            << closed[i];
    }
    ExpectLastLeft(m, starts.back(), memory.size() == starts.size());
    EXPECT_TRUE(m.run.Events("Restart", " ended").empty());
}

TEST_F(Restarts, BelowItsLimitOrWithoutTheKeyACopyIsNeverAsked) {
    ASSERT_TRUE(Done(2));
    ASSERT_TRUE(Done(3));
    for (Minute* m : {&runs_->under, &runs_->without}) {
        SCOPED_TRACE(m->keys);
        EXPECT_EQ(m->run.exitCode, 0u);
        EXPECT_EQ(m->program.Starts().size(), 1u);
        EXPECT_TRUE(m->program.Moments("close").empty());
        EXPECT_TRUE(m->run.Events("Memory").empty());
    }
}

TEST_F(Restarts, ACopyThatIgnoresTheRequestIsEndedAfterCloseWait) {
    ASSERT_TRUE(Done(4));
    Minute& m = runs_->ignoring;
    const std::vector<DWORD> starts = m.program.Starts();
    const auto startMoments = m.program.Moments("start");
    const auto closes = m.program.Moments("close");
    const std::vector<std::string> ended = m.run.Events("Restart", " ended");
    std::string fromClose;
    for (size_t i = 0; i < closes.size() && i + 1 < startMoments.size(); ++i)
        fromClose +=
            " " + std::to_string((startMoments[i + 1].second - closes[i].second) / kNsPerMs);
    printf("CloseWait=3, the request ignored: %zu starts; from the request to the next "
           "start%s ms\n",
           starts.size(), fromClose.c_str());
    PrintAll("Restart", m.run.Events("Restart"));
    EXPECT_EQ(m.run.exitCode, 0u);
    ASSERT_GE(starts.size(), 3u);
    ASSERT_GE(closes.size(), starts.size() - 1);
    ASSERT_LE(closes.size(), starts.size());
    ASSERT_EQ(ended.size(), starts.size() - 1);
    EXPECT_TRUE(m.run.Events("Restart", " closed after ").empty());
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        EXPECT_EQ(closes[i].first, starts[i]);
        EXPECT_EQ(ended[i], "Restart ProcessSafe pid=" + std::to_string(starts[i]) +
                                " ended: not closed within 3 s");
        // The request, CloseWait, the end, the start.
        const unsigned long long waited = startMoments[i + 1].second - closes[i].second;
        EXPECT_GE(waited, kCloseWaitSeconds * 1000 * kNsPerMs - 200 * kNsPerMs);
        EXPECT_LE(waited, (kCloseWaitSeconds + 5) * 1000 * kNsPerMs);
    }
    ExpectLastLeft(m, starts.back(), m.run.Events("Memory").size() == starts.size());
}

TEST_F(Restarts, AtItsTimeOfDayACopyIsAskedToCloseAndStartedAgainOnce) {
    ASSERT_TRUE(Done(0));
    AtTime& t = runs_->atTime;
    const std::vector<DWORD> starts = t.program.Starts();
    const auto startMoments = t.program.Moments("start");
    const auto closes = t.program.Moments("close");
    const std::vector<std::string> scheduled = t.run.Events("Scheduled");
    printf("RestartAt=%s, %lld ms after the start: %zu starts; asked to close %lld ms after the "
           "time; period %lu ms\n",
           t.clock,
           (static_cast<long long>(t.timeNs) - static_cast<long long>(t.startedNs)) /
               static_cast<long long>(kNsPerMs),
           starts.size(),
           closes.empty()
               ? -1LL
               : (static_cast<long long>(closes[0].second) - static_cast<long long>(t.timeNs)) /
                     static_cast<long long>(kNsPerMs),
           t.run.endedMs);
    PrintAll("Scheduled", scheduled);
    EXPECT_EQ(t.run.exitCode, 0u);
    EXPECT_GE(t.run.endedMs, 60000u);
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].first, starts[0]);
    EXPECT_GE(closes[0].second, t.timeNs);
    EXPECT_LE(closes[0].second, t.timeNs + kScheduledWithinNs);
    EXPECT_GT(startMoments[1].second, closes[0].second);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0],
              "Scheduled ProcessSafe pid=" + std::to_string(starts[0]) + " at " + t.clock);
    ASSERT_EQ(t.run.Events("Restart", " closed after ").size(), 1u);
    EXPECT_EQ(t.run.Events("Begin")[0].find(std::string(" RestartAt=") + t.clock + ";") !=
                  std::string::npos,
              true);
}

// While the first program's copy is given 30 s to close, the second is
// guarded as without it: killed during the wait, it is back within 1 s; the
// first is ended after its 30 s and started again.
TEST_F(Restarts, AnotherProgramIsGuardedWhileACopyIsGivenCloseWait) {
    ASSERT_TRUE(Done(5));
    Beside& b = runs_->beside;
    const auto closes = b.closing.Moments("close");
    const auto closingStarts = b.closing.Moments("start");
    const auto killedStarts = b.killed.Moments("start");
    ASSERT_FALSE(closes.empty());
    ASSERT_GE(closingStarts.size(), 2u);
    ASSERT_GE(killedStarts.size(), 2u);
    ASSERT_EQ(killedStarts[0].first, b.killedId);
    const unsigned long long back = killedStarts[1].second - b.killedNs;
    const unsigned long long closed = closingStarts[1].second - closes[0].second;
    printf("killed %llu ms after the request to close, back after %llu ms; the closing copy "
           "started again %llu ms after the request\n",
           (b.killedNs - closes[0].second) / kNsPerMs, back / kNsPerMs, closed / kNsPerMs);
    PrintAll("Restart", b.run.Events("Restart"));
    PrintAll("Exited", b.run.Events("Exited"));
    EXPECT_EQ(b.run.exitCode, 0u);
    EXPECT_GT(b.killedNs, closes[0].second);
    EXPECT_LT(back, kBackWithinNs);
    // Its copy was still being waited for when the killed one was back.
    EXPECT_GT(closingStarts[1].second, killedStarts[1].second);
    EXPECT_GE(closed, kLongCloseWaitSeconds * 1000 * kNsPerMs - 200 * kNsPerMs);
    EXPECT_LE(closed, (kLongCloseWaitSeconds + 5) * 1000 * kNsPerMs);
    const std::vector<std::string> ended = b.run.Events("Restart", " ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], "Restart ProcessSafe pid=" + std::to_string(closes[0].first) +
                            " ended: not closed within 30 s");
    const std::vector<std::string> exited =
        b.run.Events("Exited", "ProcessSafe2 pid=" + std::to_string(b.killedId) + " ");
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_NE(exited[0].find(" code=9 (0x00000009) "), std::string::npos) << exited[0];
}

} // namespace
