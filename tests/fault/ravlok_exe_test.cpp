// The real Ravlok.exe, each copy in a folder of its own: broken settings files
// end it with exit code 0, and ending it from outside in the middle of a work
// period leaves nothing behind.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "guard/folder_lock.h"
#include "hostile_files.h"
#include "support/test_support.h"

namespace {

// The final pause alone is 2 s; a copy that took less never got that far.
constexpr DWORD kEndPauseMs = 2000;
constexpr DWORD kRunBoundMs = 30000;
constexpr DWORD kFirstGuardCheckBoundMs = 40000;
constexpr DWORD kKilledByTest = 77;
constexpr DWORD kEndedFromOutside = 1;

using ts::Quoted;

TEST(RavlokExe, HostileSettingsEndWithExitCodeZero) {
    const std::vector<fault::HostileFile>& files = fault::HostileFiles();
    std::vector<ts::TempFolder> folders(files.size());
    std::vector<ts::Child> runs;
    std::vector<DWORD> started;
    // All at once: each copy only reads its file and pauses for 2 s.
    for (size_t i = 0; i < files.size(); ++i) {
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folders[i] / L"Ravlok.exe");
        files[i].make(folders[i] / L"RavlokDat.ini");
        started.push_back(GetTickCount());
        runs.push_back(ts::Child::Start(Quoted(folders[i] / L"Ravlok.exe"), folders[i].Path()));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].what);
        ASSERT_TRUE(runs[i].Started());
        EXPECT_EQ(runs[i].WaitExit(kRunBoundMs), 0u);
        EXPECT_GE(GetTickCount() - started[i], kEndPauseMs);
    }
}

TEST(RavlokExe, EndedFromOutsideLeavesNothingBehind) {
    ts::TempFolder guardFolder;
    ts::TempFolder programFolder;
    // A name of its own, so no other test's program is taken for it.
    const std::wstring program = programFolder / L"fault_guarded.exe";
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", program);
    ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", guardFolder / L"Ravlok.exe");
    ts::WriteBytes(
        guardFolder / L"RavlokDat.ini",
        "[SYSTEM]\r\nWorkTime=30\r\n[ErrorVisible]\r\nMode=1\r\n[ProcessSafe]\r\nMode=1\r\n"
        "ProcessName=fault_guarded.exe\r\nProcessPath=" +
            ts::Narrow(program, CP_ACP) + " --stay 120\r\n");
    const std::set<std::string> before = fault::FolderState(guardFolder.Path());

    ts::Child guard = ts::Child::Start(Quoted(guardFolder / L"Ravlok.exe"), guardFolder.Path());
    ASSERT_TRUE(guard.Started());
    // The first guard check comes after the first 10-second pause.
    ASSERT_TRUE(
        ts::WaitUntil([&] { return !ts::ProbeStarts(program).empty(); }, kFirstGuardCheckBoundMs));
    const DWORD childId = ts::ProbeStarts(program).front().pid;
    HANDLE child =
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, childId);
    ASSERT_NE(child, nullptr);

    ASSERT_EQ(guard.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE)) << "still in its work period";
    ASSERT_TRUE(TerminateProcess(guard.Process(), kEndedFromOutside));
    EXPECT_EQ(guard.WaitExit(kRunBoundMs), kEndedFromOutside);

    // The program it started runs on: it ends only when the test ends it.
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(TerminateProcess(child, kKilledByTest));
    EXPECT_EQ(WaitForSingleObject(child, kRunBoundMs), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, kKilledByTest);
    CloseHandle(child);

    EXPECT_EQ(ts::ProbeStarts(program).size(), 1u);
    EXPECT_EQ(fault::FolderState(guardFolder.Path()), before) << "the guard writes no file";
}

constexpr DWORD kLockTakenBoundMs = 20000;
constexpr DWORD kEndsAtOnceMs = 3000;

size_t Begins(const std::wstring& log) {
    size_t n = 0;
    for (const std::string& line : ts::ReadLines(log))
        n += line.find(" Begin ") != std::string::npos;
    return n;
}

// A copy ended from outside while another handle to the folder's lock is open
// (here the test's, as a copy starting at that moment would hold one) leaves
// the lock abandoned rather than gone: the next copy takes it and holds it,
// so a third ends at once with exit code 0.
TEST(RavlokExe, AnAbandonedFolderLockIsTakenAndHeldByTheNextCopy) {
    ts::TempFolder folder;
    ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
    // The log's Begin comes right after the lock is taken.
    ts::WriteBytes(folder / L"RavlokDat.ini", "[SYSTEM]\r\nWorkTime=5\r\nLog=1\r\n");
    const std::wstring log = folder / L"RavlokLog.txt";
    const std::wstring exe = Quoted(folder / L"Ravlok.exe");

    ts::Child first = ts::Child::Start(exe, folder.Path());
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return Begins(log) == 1; }, kLockTakenBoundMs));
    const std::wstring module = folder / L"Ravlok.exe";
    const WideText modulePath(module.c_str(), static_cast<int>(module.size()));
    const WideText name = FolderLockName(modulePath, FolderUnits(modulePath));
    ASSERT_NE(name.Get(), nullptr);
    HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, name.Get());
    ASSERT_NE(lock, nullptr) << "no lock by the name the copy takes";
    ASSERT_TRUE(TerminateProcess(first.Process(), kEndedFromOutside));
    ASSERT_EQ(first.WaitExit(kRunBoundMs), kEndedFromOutside);

    ts::Child second = ts::Child::Start(exe, folder.Path());
    ASSERT_TRUE(second.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return Begins(log) == 2; }, kLockTakenBoundMs))
        << "the abandoned lock was not taken";
    const DWORD thirdStarted = GetTickCount();
    ts::Child third = ts::Child::Start(exe, folder.Path());
    ASSERT_TRUE(third.Started());
    EXPECT_EQ(third.WaitExit(kRunBoundMs), 0u);
    EXPECT_LE(GetTickCount() - thirdStarted, kEndsAtOnceMs) << "the third copy ran";
    EXPECT_EQ(Begins(log), 2u);
    EXPECT_EQ(second.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    second.Kill();
    CloseHandle(lock);
    // The second copy took the lock as its own: no failure to tell.
    for (const std::string& line : ts::ReadLines(log))
        EXPECT_EQ(line.find(" LockFailed "), std::string::npos) << line;
}

} // namespace
