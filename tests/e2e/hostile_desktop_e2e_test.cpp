// The real Ravlok.exe against what other users of the desktop can do to it,
// the runs side by side: one folder started through other paths to it, and a
// program that asks the session to end and never ends it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

constexpr DWORD kFormReadyMs = 20000;
constexpr DWORD kFirstStartBoundMs = 20000;
constexpr DWORD kSecondEndsMs = 3000;
// A second guard would start its program at the same check as the first.
constexpr DWORD kSecondStartWaitMs = 2000;
constexpr int kQueries = 500;
constexpr UINT kQueryTimeoutMs = 4000;
// A minute after the last query, and the cycle that brings the next check.
constexpr DWORD kUnendedHoldMs = 60000;
constexpr DWORD kBackAfterQueryBoundMs = 75000;
constexpr DWORD kClockSlackMs = 1000;

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// The probe helper under a name of its own, beside a copy of Ravlok.exe whose
// settings guard it.
struct GuardFolder {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring program;

    GuardFolder(const std::wstring& exeName, int workTime, const char* more) : name(exeName) {
        ts::KillProcesses(name);
        program = folder / name;
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", program);
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
        ts::WriteBytes(folder / L"RavlokDat.ini",
                       "[SYSTEM]\r\nWorkTime=" + std::to_string(workTime) + "\r\n" + more +
                           "[ProcessSafe]\r\nMode=1\r\nProcessName=" + ts::Narrow(name) +
                           "\r\nProcessPath=\"" + ts::Narrow(program, CP_ACP) +
                           "\" --stay 300\r\n");
    }
    ~GuardFolder() { ts::KillProcesses(name); }
    ts::Child StartFrom(const std::wstring& spelling) const {
        return ts::Child::Start(Quoted(spelling + L"Ravlok.exe"), spelling);
    }
    size_t Starts() const { return ts::ProbeStarts(program).size(); }
};

// One folder and another path to it, a copy started through each at once.
struct SpellingTry {
    const char* what;
    std::unique_ptr<GuardFolder> guard;
    std::unique_ptr<ts::FolderLink> link;
    std::wstring spelling;
    ts::Child copies[2];
    DWORD started = 0;
};

class HostileDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        runs_ = new Runs;
        Runs& r = *runs_;
        // Two minutes, logged: room for a minute held and the check after it.
        r.session.reset(new GuardFolder(L"unended_session.exe", 2, "Log=1\r\n"));
        r.sessionStarted = GetTickCount();
        r.sessionRun = r.session->StartFrom(r.session->folder.Path());

        const char* kinds[] = {"a symbolic link", "drive Z:", "the short name"};
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<SpellingTry> t(new SpellingTry);
            t->what = kinds[i];
            t->guard.reset(new GuardFolder(L"spelling" + std::to_wstring(GetCurrentProcessId()) +
                                               L"-" + std::to_wstring(i) + L".exe",
                                           1, ""));
            const std::wstring folder = t->guard->folder.Path();
            if (i == 0) {
                t->link.reset(new ts::FolderLink(folder));
                t->spelling = t->link->Path();
            } else if (i == 1) {
                t->spelling = ts::ZSpelling(folder);
            } else {
                wchar_t shortForm[MAX_PATH] = L"";
                GetShortPathNameW(folder.c_str(), shortForm, MAX_PATH);
                t->spelling = shortForm;
            }
            r.spellings.push_back(std::move(t));
        }
        for (std::unique_ptr<SpellingTry>& t : r.spellings) {
            if (t->spelling.empty()) continue;
            t->started = GetTickCount();
            t->copies[0] = t->guard->StartFrom(t->guard->folder.Path());
            t->copies[1] = t->guard->StartFrom(t->spelling);
        }
    }
    static void TearDownTestSuite() {
        delete runs_;
        runs_ = nullptr;
    }

    struct Runs {
        std::unique_ptr<GuardFolder> session;
        ts::Child sessionRun;
        DWORD sessionStarted = 0;
        std::vector<std::unique_ptr<SpellingTry>> spellings;
    };
    static Runs* runs_;
};

HostileDesktop::Runs* HostileDesktop::runs_ = nullptr;

// A folder started at once from its own path and from another path to it:
// one guard, the second copy ends at once with exit code 0, one start.
TEST_F(HostileDesktop, OneGuardForAFolderWhateverPathStartsIt) {
    for (std::unique_ptr<SpellingTry>& t : runs_->spellings) {
        SCOPED_TRACE(t->what);
        ASSERT_FALSE(t->spelling.empty()) << "no other path to the folder";
        ASSERT_NE(ts::Narrow(t->spelling), ts::Narrow(t->guard->folder.Path()));
        ASSERT_TRUE(t->copies[0].Started() && t->copies[1].Started());
        int ended = -1;
        ASSERT_TRUE(ts::WaitUntil(
            [&] {
                for (int c = 0; c < 2; ++c)
                    if (t->copies[c].WaitExit(0) != STILL_ACTIVE) ended = c;
                return ended >= 0;
            },
            kSecondEndsMs + 2000, 10));
        const DWORD endedAfter = GetTickCount() - t->started;
        printf("%s: the copy started %s ended after %lu ms\n", t->what,
               ended == 0 ? "from the folder" : "through the other path", endedAfter);
        EXPECT_LE(endedAfter, kSecondEndsMs);
        EXPECT_EQ(t->copies[ended].WaitExit(0), 0u);
        EXPECT_EQ(t->copies[1 - ended].WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    }
    for (std::unique_ptr<SpellingTry>& t : runs_->spellings) {
        SCOPED_TRACE(t->what);
        EXPECT_TRUE(ts::WaitUntil([&] { return t->guard->Starts() >= 1; }, kFirstStartBoundMs));
        EXPECT_FALSE(ts::WaitUntil([&] { return t->guard->Starts() >= 2; }, kSecondStartWaitMs));
        EXPECT_EQ(t->guard->Starts(), 1u);
        for (ts::Child& copy : t->copies)
            copy.Kill();
    }
}

// Lines of the log holding that word.
size_t LinesWith(const std::vector<std::string>& lines, const std::string& word) {
    size_t n = 0;
    for (const std::string& line : lines)
        n += line.find(" " + word + " ") != std::string::npos ||
             (line.size() >= word.size() + 1 &&
              line.compare(line.size() - word.size() - 1, word.size() + 1, " " + word) == 0);
    return n;
}

// A program that asks the session to end again and again and never ends it:
// every query answered TRUE, the log tells it on one line and its time-out on
// another, and the program killed meanwhile is started again about a minute
// after the last query.
TEST_F(HostileDesktop, QueriesNeverEndedLetTheGuardGoAMinuteAfterTheLast) {
    Runs& r = *runs_;
    ASSERT_TRUE(r.sessionRun.Started());
    HWND form = nullptr;
    ASSERT_TRUE(ts::WaitUntil(
        [&] {
            form = ts::WindowOf(r.sessionRun.Id(), L"FORM_RAVLOK_FORM1_CLASS:0");
            return form != nullptr;
        },
        kFormReadyMs));
    ASSERT_TRUE(ts::WaitUntil([&] { return r.session->Starts() >= 1; }, kFirstStartBoundMs));

    int answered = 0;
    int agreed = 0;
    DWORD slowest = 0;
    const DWORD firstQuery = GetTickCount();
    for (int i = 0; i < kQueries; ++i) {
        DWORD_PTR reply = 0;
        const DWORD start = GetTickCount();
        answered += SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, kQueryTimeoutMs,
                                        &reply) != 0;
        agreed += reply == TRUE;
        slowest = std::max(slowest, GetTickCount() - start);
    }
    const DWORD lastQuery = GetTickCount();
    ts::KillProcesses(r.session->name);
    ASSERT_EQ(ts::ProcessIds(r.session->name).size(), 0u);

    DWORD back = 0;
    const bool restarted = ts::WaitUntil(
        [&] {
            if (r.session->Starts() < 2) return false;
            back = GetTickCount() - lastQuery;
            return true;
        },
        kBackAfterQueryBoundMs + kClockSlackMs, 50);
    printf("%d queries in %lu ms, the slowest answered in %lu ms; the program started again "
           "%lu ms after the last\n",
           kQueries, lastQuery - firstQuery, slowest, back);
    EXPECT_EQ(answered, kQueries);
    EXPECT_EQ(agreed, kQueries);
    ASSERT_TRUE(restarted) << "not started again within 75 s of the last query";
    EXPECT_GE(back + kClockSlackMs, kUnendedHoldMs) << "started while the end was pending";
    EXPECT_LE(back, kBackAfterQueryBoundMs);
    EXPECT_EQ(r.sessionRun.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    r.sessionRun.Kill();

    const std::vector<std::string> lines = ts::ReadLines(r.session->folder / L"RavlokLog.txt");
    for (const std::string& line : lines)
        printf("  %s\n", line.c_str());
    EXPECT_EQ(LinesWith(lines, "SessionEndAsked"), 1u);
    EXPECT_EQ(LinesWith(lines, "SessionEndTimedOut"), 1u);
    EXPECT_EQ(LinesWith(lines, "Started"), 2u);
    EXPECT_LE(lines.size(), 6u) << "Begin, two starts and the two session lines";
}

} // namespace
