// The real Ravlok.exe run from folders whose names the ANSI code page cannot
// write: the settings beside it are found, so with no work time it ends about
// 2 seconds after its start with exit code 0 and no box. All copies run at
// once. (CreateProcessW under Wine starts no program from a path of MAX_PATH
// characters or more; long_path_run.sh starts one through Wine's launcher.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

constexpr DWORD kEndPauseMs = 2000;
// A box would wait for its user for good; a busy machine may take seconds
// more than the 2-second pause to start and end a copy.
constexpr DWORD kEndBoundMs = 60000;

struct FolderCase {
    const char* what;
    UINT codePage; // the ANSI code page the row is for
    std::wstring name;
};

TEST(RavlokFolders, SettingsAreFoundInFoldersOfAnyName) {
    const UINT codePage = GetACP();
    ASSERT_TRUE(codePage == 936 || codePage == 1252);
    ts::TempFolder root;
    const FolderCase kCases[] = {
        {"Korean under 936", 936, ts::Widen("한국어")},
        {"an emoji under 936", 936, ts::Widen("emoji😀")},
        {"Chinese under 1252", 1252, ts::Widen("中文目录")},
        {"Chinese and Korean under 1252", 1252, ts::Widen("中文 한국어")},
    };
    struct Run {
        const FolderCase* row;
        std::wstring folder;
        ts::Child ravlok;
        DWORD started;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const FolderCase& c : kCases) {
        if (c.codePage != codePage) continue;
        std::unique_ptr<Run> run(new Run{&c, root.Path() + c.name, ts::Child(), 0});
        ASSERT_TRUE(CreateDirectoryW(run->folder.c_str(), nullptr)) << c.what;
        const std::wstring exe = run->folder + L"\\Ravlok.exe";
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", exe);
        ts::WriteBytes(run->folder + L"\\RavlokDat.ini", "[SYSTEM]\r\nWorkTime=0\r\n");
        run->started = GetTickCount();
        run->ravlok = ts::Child::Start(L"\"" + exe + L"\"", run->folder);
        ASSERT_TRUE(run->ravlok.Started()) << c.what;
        printf("%s: %zu characters\n", c.what, exe.size());
        runs.push_back(std::move(run));
    }
    ASSERT_FALSE(runs.empty());
    for (const std::unique_ptr<Run>& run : runs) {
        SCOPED_TRACE(run->row->what);
        // A box would wait for its user: the copy would not end.
        EXPECT_EQ(run->ravlok.WaitExit(kEndBoundMs), 0u) << "no end: the settings were not found";
        const DWORD took = GetTickCount() - run->started;
        printf("%s: ended after %lu ms\n", run->row->what, took);
        EXPECT_GE(took, kEndPauseMs - 100);
    }
}

} // namespace
