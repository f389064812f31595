// Both threads writing the log at once: the closer logs its closes of 50 real
// marker dialogs, pass after pass, while the guard logs the starts of a real
// program, cycle after cycle. Only the clock is steered: the guard's pauses
// move it and the closer's pauses return at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "guard/error_dialog_closer.h"
#include "guard/process_actions.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "support/guard_thread.h"
#include "support/test_support.h"

namespace {

constexpr int kWindows = 50;
constexpr DWORD kRunBoundMs = 120000;
constexpr int kCycles = 30;
// The guarded program: a copy of a helper that ends at once, under a name of its own.
const wchar_t kProgram[] = L"log_writers_start.exe";
constexpr DWORD kProgramEndMs = 5000;
const std::string kMark = "\xEF\xBB\xBF";

std::atomic<DWORD> Now{1000};
std::atomic<int> Cycles{0};
std::atomic<int> BusyOpens{0};
HANDLE CloserHandle = nullptr;

DWORD WINAPI SteeredTick() {
    return Now.load();
}

// The closer's pauses return at once.
void WINAPI NoPause(DWORD) {}

// The guard's pause: the clock moves, after the last cycle far enough to end
// the period. Nothing is sent to the guard's thread, so each pause is one wait.
DWORD WINAPI SteeredWait(DWORD ms) {
    // The copy started last has ended before the next check, so every cycle
    // starts one: the guard starts nothing while it still runs.
    ts::WaitUntil([] { return ts::ProcessIds(kProgram).empty(); }, kProgramEndMs, 5);
    if (Cycles.fetch_add(1) + 1 >= kCycles) Now.fetch_add(0x40000000);
    Now.fetch_add(ms);
    return WAIT_TIMEOUT;
}

HANDLE WINAPI KeptCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                               LPDWORD id) {
    DWORD closerId = 0;
    HANDLE thread = CreateThread(security, stack, routine, parameter, flags, &closerId);
    if (id) *id = closerId;
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &CloserHandle, SYNCHRONIZE,
                    FALSE, 0);
    return thread;
}

HANDLE WINAPI CountingCreateFile(LPCWSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model) {
    const HANDLE file = CreateFileW(path, access, share, security, disposition, flags, model);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
        ++BusyOpens;
        SetLastError(ERROR_SHARING_VIOLATION);
    }
    return file;
}

void WINAPI NoUninitialize() {}

void WINAPI EndGuardThread(UINT) {
    ExitThread(0);
}

TEST(LogWriters, CloserAndGuardAtOnceWriteOnlyWholeLines) {
    ts::TempFolder folder;
    ts::MadeWindows made;
    std::vector<ts::WindowLine> lines;
    for (int i = 0; i < kWindows; ++i)
        lines.push_back({"dialog", "keep", "crash" + std::to_string(i) + ".exe - 应用程序错误"});
    ASSERT_TRUE(made.Make(lines));

    ts::CopyInto(ts::BinFolder() + L"exit_at_once.exe", folder / kProgram);
    ClearGuardState();
    ts::PretendModulePath(folder / L"Ravlok.exe");
    ts::WriteBytes(folder / L"RavlokDat.ini",
                   "[SYSTEM]\r\nWorkTime=60\r\nLog=1\r\n[ErrorVisible]\r\nMode=1\r\nRepeat=1\r\n"
                   "[ProcessSafe]\r\nMode=1\r\nProcessName=never_matches.exe\r\nProcessPath=" +
                       ts::Narrow(folder / kProgram, CP_ACP) + "\r\n");
    Sys.GetTickCount = SteeredTick;
    Sys.Sleep = NoPause;
    Sys.WaitForSentMessages = SteeredWait;
    Sys.CreateThread = KeptCreateThread;
    Sys.CreateFileW = CountingCreateFile;
    Sys.CoUninitialize = NoUninitialize;
    Sys.ExitProcess = EndGuardThread;
    const bool ended = ts::RunWorkPeriodOnThread(kRunBoundMs);
    // The closer ends by itself at its first pause after the end of the period.
    if (CloserHandle) {
        EXPECT_EQ(WaitForSingleObject(CloserHandle, 10000), WAIT_OBJECT_0);
        CloseHandle(CloserHandle);
    }
    ResetSystemCalls();
    ClearGuardState();
    ASSERT_TRUE(ended);

    const std::string bytes = ts::ReadBytes(folder / L"RavlokLog.txt");
    ASSERT_EQ(bytes.rfind(kMark, 0), 0u);
    EXPECT_EQ(bytes.find(kMark, 1), std::string::npos) << "a mark inside the log";
    const std::regex whole(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
        "(Begin .*|Started ProcessSafe pid=\\d+ command line <\".*log_writers_start\\.exe\">|"
        "Closed pid=\\d+ answered=yes title=\"crash(\\d+)\\.exe - 应用程序错误\"|"
        "End work period over, exit code 0|"
        "Exited ProcessSafe pid=\\d+ code=\\d+ \\(0x[0-9A-F]{8}\\) ran=\\d+s "
        "ended=(\\d\\d:\\d\\d:\\d\\d))");
    std::vector<int> closed; // window numbers, in the order of their lines
    int starts = 0;
    int exits = 0;
    size_t at = kMark.size();
    std::vector<std::string> events;
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        const std::string line = bytes.substr(at, end - at);
        std::smatch parts;
        EXPECT_TRUE(std::regex_match(line, parts, whole)) << line;
        if (parts[2].matched) closed.push_back(std::stoi(parts[2].str()));
        // A copy ended before the line that tells it.
        if (parts[3].matched) {
            EXPECT_TRUE(ts::TimeOfDayNotAfter(parts[3].str(), line.substr(11, 8))) << line;
        }
        starts += line.find(" Started ProcessSafe pid=") != std::string::npos;
        exits += line.find(" Exited ProcessSafe pid=") != std::string::npos;
        events.push_back(line.substr(20, line.find(' ', 20) - 20));
        at = end + 2;
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "Begin");
    // The closer may still finish a window after the end is logged.
    EXPECT_EQ(std::count(events.begin(), events.end(), "End"), 1);
    // Pass after pass in the same order, each window once a pass: a line
    // lost anywhere breaks the pattern. The end of the period may cut the last.
    ASSERT_GE(closed.size(), static_cast<size_t>(kWindows));
    std::vector<int> firstPass(closed.begin(), closed.begin() + kWindows);
    std::sort(firstPass.begin(), firstPass.end());
    for (int i = 0; i < kWindows; ++i)
        EXPECT_EQ(firstPass[static_cast<size_t>(i)], i);
    for (size_t i = kWindows; i < closed.size(); ++i)
        EXPECT_EQ(closed[i], closed[i % kWindows]) << "close line " << i;
    const size_t passes = (closed.size() + kWindows - 1) / kWindows;
    EXPECT_GE(passes, 2u);
    EXPECT_EQ(starts, kCycles) << "a start every cycle";
    // Each copy ends at once; its end is seen, and logged, at the next cycle.
    EXPECT_EQ(exits, kCycles - 1);
    std::cout << "log lines " << events.size() << ", passes " << passes << ", starts " << starts
              << ", opens that waited for the other writer " << BusyOpens.load() << "\n";
    ts::KillProcesses(kProgram);
}

} // namespace
