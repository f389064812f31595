// Two real Ravlok.exe from two folders that guard one program, as two
// start-up entries of a mixed rollout leave them: whichever checks first
// starts it, and the other sees that copy and starts none. Each copy ends by
// itself a second after its start; both guards hold it (ExitRestart), so both
// wake at its end and are due to start it again at the same moment: every
// end is a race of the two, and the test counts the copies that run at once.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Copies in a row, each started in a race of the two guards: the first at
// their first checks, each later one after the end of the one before.
constexpr size_t kRaces = 8;
constexpr DWORD kPollMs = 10;
// A copy lives a second, and the start after its end waits one.
constexpr DWORD kRacesBoundMs = 60000;

using ts::Quoted;

struct Guard {
    ts::TempFolder folder;
    ts::Child ravlok;

    void Start(const std::string& processPath, const std::wstring& name) {
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
        ts::WriteBytes(
            folder / L"RavlokDat.ini",
            "[SYSTEM]\r\nWorkTime=2\r\nLog=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=" +
                ts::Narrow(name) + "\r\nProcessPath=" + processPath +
                "\r\nInterval=1\r\nExitRestart=1\r\n");
        ravlok = ts::Child::Start(Quoted(folder / L"Ravlok.exe"), folder.Path());
    }
    // The pids of the lines that start with the word.
    std::vector<DWORD> Pids(const std::string& word) const {
        std::vector<DWORD> pids;
        for (const std::string& event : ts::LoggedEvents(folder / L"RavlokLog.txt")) {
            const size_t at = event.find(" pid=");
            if (event.rfind(word + " ", 0) != 0 || at == std::string::npos) continue;
            pids.push_back(static_cast<DWORD>(std::stoul(event.substr(at + 5))));
        }
        return pids;
    }
};

std::string Upper(std::string text) {
    CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

TEST(SharedProgram, TwoFoldersGuardingOneProgramRunOneCopy) {
    ts::TempFolder programFolder;
    const std::wstring name = L"shared" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::wstring program = programFolder / name;
    ts::KillProcesses(name);
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", program);
    // One program, written two ways: as it is, and quoted in other letters.
    const std::string path = ts::Narrow(program, CP_ACP);
    Guard guards[2];
    guards[0].Start(path + " --stay 1", name);
    guards[1].Start("\"" + Upper(path) + "\" --stay 1", name);
    ASSERT_TRUE(guards[0].ravlok.Started() && guards[1].ravlok.Started());

    std::set<DWORD> seen;
    size_t most = 0;
    // Each guard notes the end of every copy it holds; a race is over once
    // the copy it started has ended for both.
    const auto endsNoted = [&] {
        for (const Guard& guard : guards)
            if (guard.Pids("Exited").size() < kRaces) return false;
        return true;
    };
    const bool done = ts::WaitUntil(
        [&] {
            const std::vector<DWORD> ids = ts::ProcessIds(name);
            most = std::max(most, ids.size());
            seen.insert(ids.begin(), ids.end());
            return endsNoted();
        },
        kRacesBoundMs, kPollMs);
    for (Guard& guard : guards)
        guard.ravlok.Kill();
    ts::KillProcesses(name);
    ASSERT_TRUE(done) << seen.size() << " copies seen";

    std::vector<DWORD> held[2];
    size_t started[2];
    for (int g = 0; g < 2; ++g) {
        held[g] = guards[g].Pids("Exited");
        held[g].resize(kRaces);
        started[g] = guards[g].Pids("Started").size();
    }
    printf("%zu copies seen, started %zu and %zu by the two guards\n", seen.size(), started[0],
           started[1]);
    EXPECT_EQ(most, 1u) << "two copies ran at once";
    // Both guards held the same copies: the one that did not start a copy
    // took the other's.
    EXPECT_EQ(held[0], held[1]);
}

} // namespace
