// A guarded program that cannot stay up: one that ends as soon as it starts,
// and one that cannot be started at all. The work period runs with a steered
// clock; the snapshot and the process starts are the real ones.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "guard/error_dialog_closer.h"
#include "guard/guarded_program.h"
#include "guard/process_actions.h"
#include "platform/system.h"
#include "fault_support.h"
#include "support/test_support.h"

using fault::Calls;
using Calls_t = std::vector<std::string>;

namespace {

HANDLE LastSnapshot = nullptr;
PROCESS_INFORMATION LastStart = {};
// A copy of the last started process's handle, to wait on; kept until the next
// start, so the guard's own look at that process always finds it ended.
HANDLE LastStartWatch = nullptr;
HANDLE LastLook = nullptr;
HANDLE FolderLock = nullptr;
HANDLE ProgramLock = nullptr;
// The guard's folder, opened to read its identity for the lock's name.
HANDLE FolderOpened = nullptr;

HANDLE WINAPI RecordingCreateFile(LPCWSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE model) {
    const HANDLE opened = CreateFileW(path, access, share, security, disposition, flags, model);
    if (flags & FILE_FLAG_BACKUP_SEMANTICS) FolderOpened = opened;
    return opened;
}

// The folder's lock, made first, and the program's, made at its first check.
HANDLE WINAPI RecordingCreateMutex(LPSECURITY_ATTRIBUTES security, BOOL owned, LPCWSTR name) {
    const HANDLE made = CreateMutexW(security, owned, name);
    (FolderLock ? ProgramLock : FolderLock) = made;
    return made;
}

HANDLE WINAPI RecordingOpenProcess(DWORD access, BOOL inherit, DWORD id) {
    LastLook = OpenProcess(access, inherit, id);
    Calls.push_back(
        std::string(id == LastStart.dwProcessId ? "look at last start" : "look at other") +
        (LastLook ? "" : " (gone)"));
    return LastLook;
}

void CloseWatch() {
    if (LastStartWatch) CloseHandle(LastStartWatch);
    LastStartWatch = nullptr;
}

HANDLE WINAPI RecordingSnapshot(DWORD flags, DWORD id) {
    LastSnapshot = CreateToolhelp32Snapshot(flags, id);
    Calls.push_back("snapshot");
    return LastSnapshot;
}

BOOL WINAPI RecordingCreateProcess(LPCWSTR application, LPWSTR commandLine,
                                   LPSECURITY_ATTRIBUTES processAttributes,
                                   LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit,
                                   DWORD flags, LPVOID environment, LPCWSTR folder,
                                   LPSTARTUPINFOW start, LPPROCESS_INFORMATION created) {
    const BOOL ok = CreateProcessW(application, commandLine, processAttributes, threadAttributes,
                                   inherit, flags, environment, folder, start, created);
    Calls.push_back(ok ? "start" : "start failed");
    if (ok) {
        CloseWatch();
        LastStart = *created;
        DuplicateHandle(GetCurrentProcess(), created->hProcess, GetCurrentProcess(),
                        &LastStartWatch, SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, 0);
    }
    return ok;
}

// Each handle is known by its value only until it is closed: the system
// gives a closed value out again.
BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
    if (handle == LastSnapshot) {
        Calls.push_back("close snapshot");
        LastSnapshot = nullptr;
    } else if (handle == LastStart.hProcess) {
        Calls.push_back("close process");
        LastStart.hProcess = nullptr;
    } else if (handle == LastStart.hThread) {
        Calls.push_back("close thread");
        LastStart.hThread = nullptr;
    } else if (handle == LastLook) {
        Calls.push_back("close look");
        LastLook = nullptr;
    } else if (handle == FolderLock) {
        Calls.push_back("close folder lock");
        FolderLock = nullptr;
    } else if (handle == ProgramLock) {
        Calls.push_back("close program lock");
        ProgramLock = nullptr;
    } else if (handle == FolderOpened) {
        Calls.push_back("close folder");
        FolderOpened = nullptr;
    } else {
        Calls.push_back("close other");
    }
    return CloseHandle(handle);
}

void RecordGuardCalls() {
    LastSnapshot = nullptr;
    LastStart = {};
    LastStartWatch = nullptr;
    LastLook = nullptr;
    FolderLock = nullptr;
    ProgramLock = nullptr;
    FolderOpened = nullptr;
    Sys.CreateFileW = RecordingCreateFile;
    Sys.CreateMutexW = RecordingCreateMutex;
    Sys.OpenProcess = RecordingOpenProcess;
    Sys.CreateToolhelp32Snapshot = RecordingSnapshot;
    Sys.CreateProcessW = RecordingCreateProcess;
    Sys.CloseHandle = RecordingCloseHandle;
}

std::string GuardSettingsFile(const std::wstring& name, const std::wstring& path, int workTime) {
    return "[SYSTEM]\r\nWorkTime=" + std::to_string(workTime) +
           "\r\n[ErrorVisible]\r\nMode=0\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=" +
           ts::Narrow(name, CP_ACP) + "\r\nProcessPath=" + ts::Narrow(path, CP_ACP) + "\r\n";
}

// The system's profile reader keeps the file it read last open; reading the
// settings once first puts that handle among those counted before the run.
// Likewise the system opens the session's folder of named objects at the first
// named object and keeps that handle: a named mutex made once puts it there.
std::vector<std::string> HandlesAfterReading(const std::wstring& settings) {
    wchar_t value[16];
    GetPrivateProfileStringW(L"SYSTEM", L"WorkTime", L"", value, 16, settings.c_str());
    CloseHandle(CreateMutexW(nullptr, FALSE, L"Local\\RavlokTestNamedObjects"));
    return ts::OwnHandles();
}

// 167 minutes with 20 ms of guard work after each 10-second pause: the test
// at 999 x 10.02 s still passes, the one at 1000 x 10.02 s does not.
constexpr int kMinutes = 167;
constexpr DWORD kGuardWorkMs = 20;
constexpr int kCycles = 1000;
constexpr DWORD kChildEndBoundMs = 30000;
constexpr DWORD kRunBoundMs = 800000;

TEST(GuardedProgram, EndingAtOnceIsStartedOncePerCycleOverAThousandCycles) {
    ts::TempFolder guardFolder;
    ts::TempFolder programFolder;
    const std::wstring program = programFolder / L"exit_at_once.exe";
    ts::CopyInto(ts::BinFolder() + L"exit_at_once.exe", program);
    ts::WriteBytes(guardFolder / L"RavlokDat.ini",
                   GuardSettingsFile(L"EXIT_AT_ONCE.EXE", program, kMinutes));
    const std::vector<std::string> handlesBefore =
        HandlesAfterReading(guardFolder / L"RavlokDat.ini");
    ASSERT_FALSE(handlesBefore.empty());

    std::vector<DWORD> exitCodes;
    std::vector<std::string> handlesAfter;
    {
        fault::SteeredPeriod period(guardFolder.Path());
        period.guardWorkMs = kGuardWorkMs;
        RecordGuardCalls();
        // The 10 seconds of a pause are plenty for a program that ends at
        // once: wait here until the last one has really gone.
        period.onPause = [&](DWORD ms) {
            if (LastStartWatch) {
                const bool ended =
                    WaitForSingleObject(LastStartWatch, kChildEndBoundMs) == WAIT_OBJECT_0;
                DWORD code = STILL_ACTIVE;
                GetExitCodeProcess(LastStartWatch, &code);
                exitCodes.push_back(ended ? code : STILL_ACTIVE);
            }
            if (ms == 2000) CloseWatch();
            Calls.push_back("pause " + std::to_string(ms));
        };
        ASSERT_TRUE(period.Run(kRunBoundMs));
        // Counted before anything is reported: a report may open handles.
        handlesAfter = ts::OwnHandles();
        EXPECT_EQ(period.exitCode, 0);
        EXPECT_FALSE(period.boxShown);
    }

    // The folder's identity is read for the lock before the loop. Each cycle
    // but the first looks at the copy it started last, finds it ended, and
    // starts another.
    Calls_t expected = {"close folder"};
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        expected.insert(expected.end(), {"pause 10000", "snapshot", "close snapshot"});
        if (cycle > 0) expected.insert(expected.end(), {"look at last start", "close look"});
        expected.insert(expected.end(), {"start", "close process", "close thread"});
    }
    expected.insert(expected.end(), {"pause 2000", "close program lock", "close folder lock"});
    EXPECT_EQ(Calls.size(), expected.size());
    EXPECT_TRUE(Calls == expected);
    for (size_t i = 0; i < Calls.size() && i < expected.size(); ++i) {
        if (Calls[i] != expected[i]) {
            ADD_FAILURE() << "call " << i << ": " << Calls[i] << " instead of " << expected[i];
            break;
        }
    }

    // Every start really ran and ended by itself.
    const std::vector<std::string> starts = ts::ReadLines(program + L".log");
    EXPECT_EQ(starts.size(), static_cast<size_t>(kCycles));
    EXPECT_EQ(exitCodes, std::vector<DWORD>(kCycles, 0));
    EXPECT_EQ(handlesAfter, handlesBefore);
}

TEST(GuardedProgram, ThatCannotStartIsTriedOncePerCycleAndNothingElseChanges) {
    ts::TempFolder programFolder;
    ASSERT_TRUE(CreateDirectoryW((programFolder / L"tools").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((programFolder / L"app.exe").c_str(), nullptr));
    struct Case {
        const char* what;
        std::wstring name;
        std::wstring path;
    };
    const Case cases[] = {
        {"no file", L"missing.exe", programFolder / L"missing.exe"},
        {"a folder as path", L"tools.exe", programFolder / L"tools"},
        {"a folder named like the program", L"app.exe", programFolder / L"app.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::TempFolder guardFolder;
        ts::WriteBytes(guardFolder / L"RavlokDat.ini", GuardSettingsFile(c.name, c.path, 10));
        const std::set<std::string> programFolderBefore = fault::FolderState(programFolder.Path());
        const std::set<std::string> guardFolderBefore = fault::FolderState(guardFolder.Path());
        const std::vector<std::string> handlesBefore =
            HandlesAfterReading(guardFolder / L"RavlokDat.ini");

        fault::SeenSettings atTheEnd;
        fault::SteeredPeriod period(guardFolder.Path());
        RecordGuardCalls();
        period.onPause = [&](DWORD ms) {
            Calls.push_back("pause " + std::to_string(ms));
            if (ms == 2000) {
                atTheEnd.WorkTime = GuardSettings.WorkTime;
                atTheEnd.ErrorVisibleMode = GuardSettings.ErrorVisibleMode;
                atTheEnd.ProcessSafeMode = Programs[0].settings.mode;
                atTheEnd.ProcessName = ts::S(Programs[0].settings.name);
                atTheEnd.ProcessPath = ts::S(Programs[0].settings.path);
            }
        };
        ASSERT_TRUE(period.Run(120000));
        const std::vector<std::string> handlesAfter = ts::OwnHandles();
        EXPECT_EQ(period.exitCode, 0);

        Calls_t expected = {"close folder"};
        for (int cycle = 0; cycle < 60; ++cycle)
            expected.insert(expected.end(),
                            {"pause 10000", "snapshot", "close snapshot", "start failed"});
        expected.insert(expected.end(), {"pause 2000", "close program lock", "close folder lock"});
        EXPECT_EQ(Calls, expected);

        EXPECT_EQ(period.seen.WorkTime, 10);
        EXPECT_EQ(period.seen.ProcessSafeMode, 1);
        EXPECT_EQ(period.seen.ProcessName, ts::Narrow(c.name, CP_ACP));
        EXPECT_EQ(period.seen.ProcessPath, ts::Narrow(c.path, CP_ACP));
        EXPECT_EQ(atTheEnd.WorkTime, period.seen.WorkTime);
        EXPECT_EQ(atTheEnd.ErrorVisibleMode, period.seen.ErrorVisibleMode);
        EXPECT_EQ(atTheEnd.ProcessSafeMode, period.seen.ProcessSafeMode);
        EXPECT_EQ(atTheEnd.ProcessName, period.seen.ProcessName);
        EXPECT_EQ(atTheEnd.ProcessPath, period.seen.ProcessPath);
        EXPECT_FALSE(period.boxShown);
        EXPECT_EQ(fault::FolderState(programFolder.Path()), programFolderBefore);
        EXPECT_EQ(fault::FolderState(guardFolder.Path()), guardFolderBefore);
        EXPECT_EQ(handlesAfter, handlesBefore);
    }
}

} // namespace
