// Settings files that are broken in every way we could think of: the guard
// reads what the profile reader gives, switches on nothing it was not asked
// to, and ends with exit code 0.
#include <gtest/gtest.h>

#include "guard/error_dialog_closer.h"
#include "guard/process_actions.h"
#include "hostile_files.h"
#include "platform/system.h"
#include "support/test_support.h"

using fault::Calls;

namespace {

HANDLE WINAPI RecordingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE routine,
                                    LPVOID, DWORD, LPDWORD) {
    Calls.push_back(routine == ErrorDialogCloser ? "closer" : "other thread");
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

BOOL WINAPI RecordingCreateProcess(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                   BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                   LPPROCESS_INFORMATION) {
    Calls.push_back("start");
    return FALSE;
}

TEST(HostileSettings, EachGivesTheReadersValuesAndEndsWithZero) {
    for (const fault::HostileFile& file : fault::HostileFiles()) {
        SCOPED_TRACE(file.what);
        ts::TempFolder folder;
        file.make(folder / L"RavlokDat.ini");
        ASSERT_TRUE(ts::Exists(folder / L"RavlokDat.ini"));

        fault::SteeredPeriod period(folder.Path());
        Sys.CreateThread = RecordingCreateThread;
        Sys.CreateProcessW = RecordingCreateProcess;
        ASSERT_TRUE(period.Run(60000));

        EXPECT_EQ(period.seen.WorkTime, file.expected.WorkTime);
        EXPECT_EQ(period.seen.ErrorVisibleMode, file.expected.ErrorVisibleMode);
        EXPECT_EQ(period.seen.ProcessSafeMode, file.expected.ProcessSafeMode);
        EXPECT_EQ(period.seen.ProcessName.size(), file.expected.ProcessName.size());
        EXPECT_TRUE(period.seen.ProcessName == file.expected.ProcessName);
        EXPECT_EQ(period.seen.ProcessPath, file.expected.ProcessPath);
        // No time to work: straight to the final pause, nothing started.
        EXPECT_EQ(period.pauses, std::vector<DWORD>{2000});
        EXPECT_EQ(Calls, file.expected.ErrorVisibleMode == 1 ? std::vector<std::string>{"closer"}
                                                             : std::vector<std::string>{});
        EXPECT_FALSE(period.boxShown);
        EXPECT_EQ(period.exitCode, 0);
    }
}

} // namespace
