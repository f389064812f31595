// What the process start works out for the start routine, and the rich-edit
// probe: which library wins, and where libraries are loaded from.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_main.h"
#include "app/cwindow.h"
#include "app/designer_runtime.h"
#include "app/main_form.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace {

// Each row checks the returned tail as text. An unquoted name ends at the first code up to 0x20, a
// quoted one at the next quote, and the blanks behind either are skipped; blanks at the line's end
// stay in the tail.
TEST(CommandTail, SkipsTheProgramNameAndTheBlanksBehindIt) {
    struct Case {
        const wchar_t* line;
        const wchar_t* tail;
    };
    const Case kCases[] = {
        {L"Ravlok.exe", L""},
        {L"Ravlok.exe a b", L"a b"},
        {L"Ravlok.exe  \t  -x  ", L"-x  "},
        {L"C:\\Tools\\Ravlok.exe\targ", L"arg"},
        {L"Ravlok.exe\x01\x1F"
         L"arg",
         L"arg"}, // every code up to 0x20 ends the name and is skipped
        {L"\"C:\\has space\\Ravlok.exe\" -p 1", L"-p 1"},
        {L"\"C:\\has space\\Ravlok.exe\"", L""},
        {L"\"a b\"c d", L"c d"}, // the name ends at the closing quote
        {L"\"no closing quote a b", L""},
        {L"\"\" x", L"x"},
        {L"a\"b c\" d", L"c\" d"}, // a quote inside an unquoted name is an ordinary character
        {L"", L""},
        {L"   leading", L"leading"}, // an empty name, then the blanks
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ts::Narrow(c.line));
        EXPECT_EQ(std::wstring(CommandTail(c.line)), c.tail);
    }
    // The tail points into the line itself.
    const wchar_t* line = L"Ravlok.exe rest";
    // The name is 10 characters long and one blank follows, so the tail starts at index 11.
    // Comparing pointers would catch a copy that merely has the same text.
    EXPECT_EQ(CommandTail(line), line + 11);
}

// The show value counts only together with STARTF_USESHOWWINDOW. The last row sets two other flags
// beside SW_SHOWMAXIMIZED and still expects SW_SHOWDEFAULT, so a test for non-zero flags would
// fail here.
TEST(ShowCommand, TakesTheStartsShowWindowOnlyWhenItsFlagSaysSo) {
    struct Case {
        DWORD flags;
        WORD show;
        int32_t expected;
    };
    const Case kCases[] = {
        {0, SW_SHOWMINIMIZED, SW_SHOWDEFAULT},
        {STARTF_USESHOWWINDOW, SW_HIDE, SW_HIDE},
        {STARTF_USESHOWWINDOW, SW_SHOWMINIMIZED, SW_SHOWMINIMIZED},
        {STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES, SW_SHOWMAXIMIZED, SW_SHOWMAXIMIZED},
        {STARTF_USESTDHANDLES | STARTF_USEPOSITION, SW_SHOWMAXIMIZED, SW_SHOWDEFAULT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.flags);
        STARTUPINFOA start = {};
        start.cb = sizeof start;
        start.dwFlags = c.flags;
        start.wShowWindow = c.show;
        EXPECT_EQ(ShowCommandOf(start), c.expected);
    }
}

// All three start out non-zero, so the zeros afterwards can only come from the call. The desktop
// window merely supplies a handle that is not null.
TEST(ClearShellState, PutsTheShellsValuesBackToZero) {
    FormUserValue = 5;
    ActiveFormWindow = GetDesktopWindow();
    WindowClassCount = 3;
    ClearShellState();
    EXPECT_EQ(FormUserValue, 0);
    EXPECT_EQ(ActiveFormWindow, nullptr);
    EXPECT_EQ(WindowClassCount, 0);
}

// The returned count leaves out the terminating zero, so it is the string's length. Callers add
// the backslash themselves.
std::string SystemFolder() {
    char folder[MAX_PATH];
    const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder, n);
}

// A loader that knows only the libraries a test names.
struct LoadRequest {
    std::string path;
    HANDLE file;
    DWORD flags;
};
// FakeLoad is a plain function pointer and cannot capture anything, so its record and its list of
// libraries live here; SetUp empties both.
std::vector<LoadRequest> requests;
std::vector<std::string> loadable;

// Notes the request before deciding, so failed attempts are counted too. The handle encodes the
// position in loadable: index 0 gives 0x10000, index 1 gives 0x20000. These are made-up values,
// not modules that could be freed or queried.
HMODULE WINAPI FakeLoad(LPCSTR path, HANDLE file, DWORD flags) {
    requests.push_back({path, file, flags});
    const std::string full = path;
    for (size_t i = 0; i < loadable.size(); ++i) {
        if (full == SystemFolder() + "\\" + loadable[i])
            return reinterpret_cast<HMODULE>(0x10000 * (i + 1));
    }
    return nullptr;
}

// The loader is replaced in Sys, which outlives a single test. The reset in TearDown keeps
// FakeLoad from answering the later tests that load the real library.
class ProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSystemCalls();
        requests.clear();
        loadable.clear();
        Sys.LoadLibraryExA = FakeLoad;
    }
    void TearDown() override { ResetSystemCalls(); }
};

// Each row expects the handle 0x10000, because loadable holds just that row's libraries and the
// winner is its first entry. The last number is how many libraries were asked for: the search
// stops at the first success and gives up after three.
TEST_F(ProbeTest, TheFirstLibraryThatLoadsWins) {
    struct Case {
        std::vector<std::string> loadable;
        int32_t result;
        HMODULE library;
        const char* className;
        size_t asked;
    };
    const HMODULE first = reinterpret_cast<HMODULE>(0x10000);
    const Case kCases[] = {
        {{"MSFTEDIT.DLL", "RICHED20.DLL", "RICHED32.DLL"}, 1, first, "RichEdit50W", 1},
        {{"RICHED20.DLL", "RICHED32.DLL"}, 1, first, "RichEdit20A", 2},
        {{"RICHED32.DLL"}, 1, first, "RichEdit", 3},
        {{}, 0, nullptr, "untouched", 3},
    };
    const char* kOrder[] = {"MSFTEDIT.DLL", "RICHED20.DLL", "RICHED32.DLL"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.className);
        requests.clear();
        loadable = c.loadable;
        // Start values that no load produces. When nothing loads, the handle must have been
        // overwritten with null while the class name must still read as before.
        HMODULE library = reinterpret_cast<HMODULE>(0x7777);
        Text className("untouched");
        EXPECT_EQ(RichEditProbe(&library, &className), c.result);
        EXPECT_EQ(library, c.library);
        EXPECT_EQ(ts::S(className), c.className);
        // Stops the test on a wrong count, which also keeps the index into the three names of
        // kOrder in range below.
        ASSERT_EQ(requests.size(), c.asked);
        for (size_t i = 0; i < requests.size(); ++i) {
            // Only ever the system folder's copy, its own dependencies found beside it.
            EXPECT_EQ(requests[i].path, SystemFolder() + "\\" + kOrder[i]);
            EXPECT_EQ(requests[i].file, nullptr);
            EXPECT_EQ(requests[i].flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
        }
    }
}

// The expected value is E_INVALIDARG as a signed number. A library is loadable here, so the
// failure comes from the null argument alone, and the reference that was given must be left
// unchanged.
TEST_F(ProbeTest, AMissingReferenceLoadsNothing) {
    loadable = {"MSFTEDIT.DLL"};
    HMODULE library = reinterpret_cast<HMODULE>(0x7777);
    Text className("untouched");
    EXPECT_EQ(RichEditProbe(nullptr, &className), static_cast<int32_t>(0x80070057));
    EXPECT_EQ(RichEditProbe(&library, nullptr), static_cast<int32_t>(0x80070057));
    EXPECT_EQ(RichEditProbe(nullptr, nullptr), static_cast<int32_t>(0x80070057));
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(library, reinterpret_cast<HMODULE>(0x7777));
    EXPECT_EQ(ts::S(className), "untouched");
}

// The compared prefix includes the backslash, so a sibling folder whose name merely starts the
// same does not match. The size test comes first because the comparison reads that many characters
// of path. Case is ignored.
bool UnderSystemFolder(const std::string& path) {
    const std::string folder = SystemFolder() + "\\";
    return path.size() > folder.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.data(),
                          static_cast<int>(folder.size()), folder.data(),
                          static_cast<int>(folder.size())) == CSTR_EQUAL;
}

// Runs without the fixture, so it resets Sys itself and goes through the real loader.
TEST(RichEditProbe, LoadsTheSystemsLibrary) {
    ResetSystemCalls();
    HMODULE library = nullptr;
    Text className;
    ASSERT_EQ(RichEditProbe(&library, &className), 1);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(ts::S(className), "RichEdit50W");
    // Stays empty if the module's name cannot be read, and an empty path fails the folder check.
    char path[MAX_PATH] = "";
    GetModuleFileNameA(library, path, MAX_PATH);
    EXPECT_TRUE(UnderSystemFolder(path)) << path;
    FreeLibrary(library);
}

// The helper prints "<result>|<class name>|<path of the library loaded>".
std::vector<std::string> Fields(const std::string& line) {
    // A line with n bars gives n + 1 fields, empty ones included, so an empty line gives one empty
    // field.
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        const size_t bar = line.find('|', at);
        fields.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return fields;
        at = bar + 1;
    }
}

// The first run is the control: it proves that the planted library can be loaded and that its
// marker appears. Only then does a missing marker in the second run mean anything.
TEST(RichEditProbe, ALibraryPlantedBesideTheProgramIsNotLoaded) {
    ts::TempFolder folder;
    const std::wstring program = folder / L"richedit_probe_app.exe";
    ts::CopyInto(ts::BinFolder() + L"richedit_probe_app.exe", program);
    ts::CopyInto(ts::BinFolder() + L"richedit_plant.dll", folder / L"MSFTEDIT.DLL");
    const std::wstring marker = folder / L"MSFTEDIT.DLL.loaded";
    struct Case {
        const wchar_t* mode;
        bool plantLoaded;
    };
    const Case kCases[] = {
        {L"--bare", true}, // a lookup by bare name does find the plant
        {L"", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ts::Narrow(c.mode));
        // Both runs use the same folder, so the marker and the log of the run before must go, or
        // the second run would see the first one's results.
        DeleteFileW(marker.c_str());
        DeleteFileW((program + L".log").c_str());
        ts::Child child = ts::Child::Start(L"\"" + program + L"\" " + c.mode, folder.Path());
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(child.WaitExit(60000), 0u);
        EXPECT_EQ(ts::Exists(marker), c.plantLoaded);
        const std::vector<std::string> lines = ts::ReadLines(program + L".log");
        ASSERT_EQ(lines.size(), 1u);
        const std::vector<std::string> fields = Fields(lines[0]);
        ASSERT_EQ(fields.size(), 3u) << lines[0];
        EXPECT_EQ(fields[0], "1");
        EXPECT_EQ(UnderSystemFolder(fields[2]), !c.plantLoaded) << fields[2];
        if (!c.plantLoaded) {
            EXPECT_EQ(fields[1], "RichEdit50W");
        }
    }
}

} // namespace
