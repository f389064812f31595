// Ravlok.exe's own process entry against the C runtime's start-up code: one
// helper built with each, started alike, sees its static constructor before
// WinMain, the same floating-point state, its atexit handlers and static
// destructors at the exit, and ends with the exit code its WinMain gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

constexpr DWORD kEndsWithinMs = 20000;

struct Ended {
    DWORD exitCode = STILL_ACTIVE;
    std::vector<std::string> lines;
};

// The helper built as named, started from a folder of its own with the
// arguments given, until it ends.
Ended RunToItsEnd(const wchar_t* exeName, const std::wstring& arguments) {
    ts::TempFolder folder;
    const std::wstring exe = folder / exeName;
    ts::CopyInto(ts::BinFolder() + exeName, exe);
    ts::Child child = ts::Child::Start(ts::Quoted(exe) + L" " + arguments, folder.Path());
    Ended ended;
    if (!child.Started()) return ended;
    ended.exitCode = child.WaitExit(kEndsWithinMs);
    ended.lines = ts::ReadLines(exe + L".log");
    return ended;
}

TEST(ProcessEntry, GivesTheProgramWhatTheRuntimesStartUpGives) {
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
    };
    const Case kCases[] = {
        {L"--return 7", 7},
        {L"--return 0", 0},
        // Ended from WinMain, as Ravlok.exe ends.
        {L"--exit-process 5", 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ts::Narrow(c.arguments));
        const Ended own = RunToItsEnd(L"entry_app.exe", c.arguments);
        const Ended runtime = RunToItsEnd(L"entry_app_crt.exe", c.arguments);
        EXPECT_EQ(own.exitCode, c.exitCode);
        EXPECT_EQ(runtime.exitCode, c.exitCode);
        EXPECT_EQ(own.lines, runtime.lines);
        // The constructor before WinMain, which finds x87 at its full
        // precision, as the runtime's reset leaves it.
        ASSERT_GE(own.lines.size(), 2u);
        EXPECT_EQ(own.lines[0], "constructed");
        EXPECT_EQ(own.lines[1], "main fpcw=037f");
    }
    // A return from WinMain runs the handlers in the reverse order of their
    // registration: WinMain's, then the static object's destructor.
    const std::vector<std::string> returned = {"constructed", "main fpcw=037f", "atexit",
                                               "destroyed"};
    EXPECT_EQ(RunToItsEnd(L"entry_app.exe", L"--return 3").lines, returned);
}

} // namespace
