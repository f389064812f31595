// The process guard against real processes: copies of the probe helper under
// chosen names, found by name and started from paths of every shape.
#include "guard/error_dialog_closer.h"
#include "guard/process_actions.h"
#include "guard/program_path.h"
#include "guard/program_settings.h"
#include "guard/program_start.h"

#include <tlhelp32.h>

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kSignMs = 15000;
constexpr int kHelperStaySeconds = 60;
constexpr DWORD kSnapshotAllFlags = 0xF;
constexpr DWORD kStartupInfoBytes = 68;

std::wstring ProbeExe() {
    return ts::BinFolder() + L"probe_app.exe";
}
std::wstring Pid() {
    return std::to_wstring(GetCurrentProcessId());
}
// A program text as the guard gets it: the bytes of the ANSI code page.
Text Ansi(const std::wstring& wide) {
    return ts::T(ts::Narrow(wide, CP_ACP));
}
std::string Utf8(const std::wstring& wide) {
    return ts::Narrow(wide, CP_UTF8);
}
std::wstring WithoutSlash(std::wstring folder) {
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

bool Running(const std::wstring& exeName, DWORD id) {
    for (DWORD running : ts::ProcessIds(exeName))
        if (running == id) return true;
    return false;
}

ts::Child StartStaying(const std::wstring& exe) {
    return ts::Child::Start(L"\"" + exe + L"\" --stay " + std::to_wstring(kHelperStaySeconds));
}

// The probe's record of the start with that process id, once it is written.
bool FindStart(const std::wstring& probe, DWORD id, ts::ProbeStart* found) {
    for (const ts::ProbeStart& start : ts::ProbeStarts(probe)) {
        if (start.pid == id) {
            *found = start;
            return true;
        }
    }
    return false;
}

// The steered calls, recorded on their way to the real functions.
int SnapshotCalls = 0;
DWORD SnapshotFlags = 0;
DWORD SnapshotProcess = 0;

HANDLE WINAPI CountingSnapshot(DWORD flags, DWORD process) {
    ++SnapshotCalls;
    SnapshotFlags = flags;
    SnapshotProcess = process;
    return ::CreateToolhelp32Snapshot(flags, process);
}

struct CreateCall {
    bool applicationNull;
    bool lineNull;
    std::wstring line;
    bool processAttributesNull;
    bool threadAttributesNull;
    BOOL inherit;
    DWORD flags;
    bool environmentNull;
    bool folderNull;
    std::wstring folder;
    STARTUPINFOW start;
    BOOL result;
    PROCESS_INFORMATION created;
};
std::vector<CreateCall> CreateCalls;
std::vector<HANDLE> ClosedHandles;

BOOL WINAPI RecordingCreateProcess(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process,
                                   LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                                   LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW start,
                                   LPPROCESS_INFORMATION created) {
    CreateCall call = {};
    call.applicationNull = application == nullptr;
    call.lineNull = line == nullptr;
    if (line) call.line = line; // before the call, which may write into it
    call.processAttributesNull = process == nullptr;
    call.threadAttributesNull = thread == nullptr;
    call.inherit = inherit;
    call.flags = flags;
    call.environmentNull = environment == nullptr;
    call.folderNull = folder == nullptr;
    if (folder) call.folder = folder;
    call.start = *start;
    call.result = ::CreateProcessW(application, line, process, thread, inherit, flags, environment,
                                   folder, start, created);
    call.created = *created;
    CreateCalls.push_back(call);
    return call.result;
}

BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
    ClosedHandles.push_back(handle);
    return ::CloseHandle(handle);
}

class ProcessGuardTest : public ::testing::Test {
  protected:
    void TearDown() override { ResetSystemCalls(); }
};

// Sets the test process's current folder and puts the old one back.
class CurrentFolder {
  public:
    explicit CurrentFolder(const std::wstring& folder) {
        GetCurrentDirectoryW(MAX_PATH * 2, saved_);
        changed_ = folder.empty() || SetCurrentDirectoryW(folder.c_str());
    }
    ~CurrentFolder() { SetCurrentDirectoryW(saved_); }
    bool Changed() const { return changed_; }

  private:
    wchar_t saved_[MAX_PATH * 2] = L"";
    bool changed_ = false;
};

// A probe copy at the root of the drive that holds the temporary folder, for
// the paths that name the root ("\x.exe", "C:\x.exe").
class RootProbe {
  public:
    RootProbe() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        name_ = L"ravlok-guard-" + Pid() + L".exe";
        drive_ = std::wstring(temp, 2);
        ts::CopyInto(ProbeExe(), Path());
    }
    ~RootProbe() {
        DeleteFileW(Path().c_str());
        DeleteFileW((Path() + L".log").c_str());
    }
    // "C:"
    const std::wstring& Drive() const { return drive_; }
    const std::wstring& Name() const { return name_; }
    std::wstring Path() const { return drive_ + L"\\" + name_; }

  private:
    std::wstring drive_;
    std::wstring name_;
};

// --- FindProcessByName ---

TEST_F(ProcessGuardTest, FindsTheWholeNameInAnyLetterCase) {
    ts::TempFolder folder;
    const std::wstring name = L"MyApp" + Pid() + L".exe";
    ts::CopyInto(ProbeExe(), folder / name);
    ts::Child app = StartStaying(folder / name);
    ASSERT_TRUE(app.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return Running(name, app.Id()); }, kSignMs));

    struct Case {
        std::wstring lookedFor;
        bool found;
    };
    const Case kCases[] = {
        {L"MyApp" + Pid() + L".exe", true},       {L"myapp" + Pid() + L".EXE", true},
        {L"MYAPP" + Pid() + L".EXE", true},       {L"myapp" + Pid(), false},
        {L"yApp" + Pid() + L".exe", false},       {L"MyApp" + Pid() + L".ex", false},
        {L"MyApp" + Pid() + L".exe ", false},     {L"MyApp" + Pid() + L".exe.exe", false},
        {L"NotRunning" + Pid() + L".exe", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(Utf8(c.lookedFor));
        EXPECT_EQ(FindProcessByName(Ansi(c.lookedFor)),
                  c.found ? static_cast<int32_t>(app.Id()) : 0);
    }
}

// Names beyond ASCII pass through the ANSI code page: found when it holds
// them (case mapped by the system), never when it does not.
TEST_F(ProcessGuardTest, NamesBeyondAsciiPassThroughTheCodePage) {
    ASSERT_EQ(GetACP(), 936u) << "the rows are written for code page 936";
    ts::TempFolder folder;
    struct Case {
        std::wstring running;
        std::wstring lookedFor;
        bool found;
    };
    const Case kCases[] = {
        {L"\u63A2\u9488" + Pid() + L".exe", L"\u63A2\u9488" + Pid() + L".EXE", true}, // 探针
        {L"\u0394elta" + Pid() + L".exe", L"\u03B4ELTA" + Pid() + L".exe", true},     // Δ / δ
        {L"Probe\u0E01" + Pid() + L".exe", L"Probe\u0E01" + Pid() + L".exe", false},  // Thai ko kai
    };
    std::vector<ts::Child> running;
    for (const Case& c : kCases) {
        ts::CopyInto(ProbeExe(), folder / c.running);
        running.push_back(StartStaying(folder / c.running));
        ASSERT_TRUE(running.back().Started());
        const DWORD id = running.back().Id();
        ASSERT_TRUE(ts::WaitUntil([&] { return Running(c.running, id); }, kSignMs));
    }
    for (size_t i = 0; i < running.size(); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(Utf8(c.lookedFor));
        EXPECT_EQ(FindProcessByName(Ansi(c.lookedFor)),
                  c.found ? static_cast<int32_t>(running[i].Id()) : 0);
    }
}

TEST_F(ProcessGuardTest, EmptyNameGivesZeroWithoutASnapshot) {
    Sys.CreateToolhelp32Snapshot = CountingSnapshot;
    SnapshotCalls = 0;
    EXPECT_EQ(FindProcessByName(Text()), 0);
    EXPECT_EQ(SnapshotCalls, 0);

    // The counter sees the snapshot of any other name, taken as described.
    EXPECT_EQ(FindProcessByName(ts::T("NotRunning.exe")), 0);
    EXPECT_EQ(SnapshotCalls, 1);
    EXPECT_EQ(SnapshotFlags, kSnapshotAllFlags);
    EXPECT_EQ(SnapshotProcess, 0u);
}

TEST_F(ProcessGuardTest, OfTwoMatchingProcessesTheFirstInTheSnapshotWins) {
    ts::TempFolder first, second;
    const std::wstring name = L"Twin" + Pid() + L".exe";
    ts::CopyInto(ProbeExe(), first / name);
    ts::CopyInto(ProbeExe(), second / name);
    ts::Child a = StartStaying(first / name);
    ts::Child b = StartStaying(second / name);
    ASSERT_TRUE(a.Started() && b.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return ts::ProcessIds(name).size() == 2; }, kSignMs));

    const std::vector<DWORD> before = ts::ProcessIds(name, kSnapshotAllFlags);
    const int32_t found = FindProcessByName(Ansi(name));
    // A search prefers the section's own copy while it runs, and passes over
    // other sections' copies; failing those, the first of the name still wins.
    struct Case {
        const char* what;
        DWORD preferred;
        DWORD passedOver;
        size_t found; // index into the snapshot's order
    };
    const DWORD kGoneId = 0x7FFFFFFC;
    const Case cases[] = {
        {"a preferred id that no longer runs", kGoneId, 0, 0},
        {"the second preferred", before[1], 0, 1},
        {"the first passed over", 0, before[0], 1},
        {"the first passed over, the second preferred", before[1], before[0], 1},
    };
    // Each search by either walk: the snapshot and the process list read in
    // one call list the same processes in the same order.
    const Text searched = Ansi(name);
    std::vector<int32_t> searchedIds[2];
    for (const Case& c : cases) {
        NameSearch search;
        search.name = &searched;
        search.preferred = c.preferred;
        if (c.passedOver != 0) {
            search.passedOver = &c.passedOver;
            search.passedOverCount = 1;
        }
        for (Walk walk : {Walk::Snapshot, Walk::ProcessList}) {
            int32_t id = 0;
            FindProcessesBySearch(&search, 1, &id, walk);
            searchedIds[walk == Walk::ProcessList].push_back(id);
        }
    }
    const std::vector<DWORD> after = ts::ProcessIds(name, kSnapshotAllFlags);
    ASSERT_EQ(before, after) << "the snapshot order held still";
    EXPECT_EQ(found, static_cast<int32_t>(before[0]));
    for (const std::vector<int32_t>& ids : searchedIds) {
        ASSERT_EQ(ids.size(), std::size(cases));
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(ids[i], static_cast<int32_t>(before[cases[i].found])) << cases[i].what;
    }
}

// Only the buffer of the process list is large.
constexpr SIZE_T kLargeAllocation = 4096;
LPVOID WINAPI NoLargeAllocation(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (bytes >= kLargeAllocation) return nullptr;
    return ::HeapAlloc(heap, flags, bytes);
}

// The process list read in one call takes no snapshot; when its buffer
// cannot be had, the walk takes the snapshot and finds the same.
TEST_F(ProcessGuardTest, TheProcessListInOneCallOrElseTheSnapshot) {
    ts::TempFolder folder;
    const std::wstring name = L"Listed" + Pid() + L".exe";
    ts::CopyInto(ProbeExe(), folder / name);
    ts::Child child = StartStaying(folder / name);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return !ts::ProcessIds(name).empty(); }, kSignMs));
    const Text searched = Ansi(name);
    for (bool allocates : {true, false}) {
        SCOPED_TRACE(allocates ? "the list read in one call" : "no room for the list");
        Sys.CreateToolhelp32Snapshot = CountingSnapshot;
        if (!allocates) Sys.HeapAlloc = NoLargeAllocation;
        SnapshotCalls = 0;
        NameSearch search;
        search.name = &searched;
        int32_t id = 0;
        FindProcessesBySearch(&search, 1, &id, Walk::ProcessList);
        ResetSystemCalls();
        EXPECT_EQ(id, static_cast<int32_t>(child.Id()));
        EXPECT_EQ(SnapshotCalls, allocates ? 0 : 1);
    }
}

// --- StartProcess ---

// The first CJK character whose code page 936 form has the trail byte 0x5C.
std::wstring CharacterWithBackslashTrailByte() {
    for (wchar_t c = 0x4E00; c < 0x9FA6; ++c) {
        char bytes[4];
        BOOL usedDefault = FALSE;
        const int n =
            WideCharToMultiByte(936, 0, &c, 1, bytes, sizeof bytes, nullptr, &usedDefault);
        if (n == 2 && bytes[1] == '\\' && !usedDefault) return std::wstring(1, c);
    }
    return std::wstring();
}

class StartProcessTest : public ProcessGuardTest {
  protected:
    void SetUp() override {
        Sys.CreateProcessW = RecordingCreateProcess;
        Sys.CloseHandle = RecordingCloseHandle;
        CreateCalls.clear();
        ClosedHandles.clear();
    }
};

// A text argument as CreateProcessW gets it: NULL or a string.
struct Passed {
    bool null;
    std::wstring text;
};
const Passed kNull = {true, L""};
Passed Folder(const std::wstring& folder) {
    return {false, folder};
}

struct StartCase {
    const char* what;
    std::wstring path; // as the guard is given it
    int32_t hide;
    std::wstring callerFolder; // the test's current folder during the call; empty: as it is
    std::wstring passedLine;   // the command line CreateProcessW must get; empty: no call
    Passed passedFolder;       // the working directory it must get
    std::wstring runs;         // the probe copy that must run; empty: the start must fail
    std::wstring runFolder;    // its current folder; empty: not checked
    int show;
    std::wstring mustNotRun; // a trap that an unquoted path would run
};

void CheckStart(const StartCase& c) {
    SCOPED_TRACE(c.what);
    CreateCalls.clear();
    ClosedHandles.clear();
    int32_t id = 0;
    {
        CurrentFolder current(c.callerFolder);
        ASSERT_TRUE(current.Changed());
        id = StartProcess(Ansi(c.path), c.hide);
    }

    if (c.passedLine.empty()) {
        // Nothing to run: the system is not asked (Wine's CreateProcessW faults on NULL).
        EXPECT_TRUE(CreateCalls.empty());
        EXPECT_EQ(id, 0);
        return;
    }
    ASSERT_EQ(CreateCalls.size(), 1u);
    const CreateCall& call = CreateCalls[0];
    EXPECT_TRUE(call.applicationNull);
    EXPECT_FALSE(call.lineNull);
    EXPECT_EQ(Utf8(call.line), Utf8(c.passedLine));
    EXPECT_TRUE(call.processAttributesNull);
    EXPECT_TRUE(call.threadAttributesNull);
    EXPECT_FALSE(call.inherit);
    EXPECT_EQ(call.flags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(call.environmentNull);
    EXPECT_EQ(call.folderNull, c.passedFolder.null);
    EXPECT_EQ(Utf8(call.folder), Utf8(c.passedFolder.text));
    STARTUPINFOW expectedStart = {};
    expectedStart.cb = kStartupInfoBytes;
    expectedStart.dwFlags = STARTF_USESHOWWINDOW;
    expectedStart.wShowWindow = static_cast<WORD>(c.show);
    EXPECT_EQ(memcmp(&call.start, &expectedStart, sizeof expectedStart), 0)
        << "cb " << call.start.cb << ", flags " << call.start.dwFlags << ", show "
        << call.start.wShowWindow;

    if (c.runs.empty()) {
        EXPECT_FALSE(call.result);
        EXPECT_EQ(id, 0);
        EXPECT_TRUE(ClosedHandles.empty());
        return;
    }
    ASSERT_TRUE(call.result) << "the start failed";
    EXPECT_EQ(id, static_cast<int32_t>(call.created.dwProcessId));
    const std::vector<HANDLE> bothHandles = {call.created.hProcess, call.created.hThread};
    EXPECT_EQ(ClosedHandles, bothHandles);

    ts::ProbeStart started = {};
    ASSERT_TRUE(
        ts::WaitUntil([&] { return FindStart(c.runs, static_cast<DWORD>(id), &started); }, kSignMs))
        << "no record of the start by " << Utf8(c.runs);
    EXPECT_EQ(started.show, c.show);
    EXPECT_EQ(started.commandLine, Utf8(c.passedLine));
    if (!c.runFolder.empty()) {
        EXPECT_EQ(started.folder, Utf8(c.runFolder));
    }
    if (!c.mustNotRun.empty()) {
        EXPECT_FALSE(ts::Exists(c.mustNotRun + L".log")) << "the trap ran";
    }
    EXPECT_TRUE(ts::WaitUntil([&] { return ts::Gone(static_cast<DWORD>(id)); }, kSignMs));
}

TEST_F(StartProcessTest, StartsFromPathsOfEveryShape) {
    ASSERT_EQ(GetACP(), 936u) << "the two-byte row is written for code page 936";
    ts::TempFolder root;
    const std::wstring r = root.Path();
    const std::wstring tools = r + L"Tools";
    const std::wstring spaced = r + L"has space";
    const std::wstring dbcs = CharacterWithBackslashTrailByte();
    ASSERT_FALSE(dbcs.empty()) << "no character with the trail byte 0x5C in code page 936";
    const std::wstring dbcsFolder = r + dbcs + L"dir";
    for (const std::wstring& folder : {tools, spaced, dbcsFolder})
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << Utf8(folder);
    const std::wstring app = tools + L"\\app.exe";
    const std::wstring spacedApp = spaced + L"\\app.exe";
    const std::wstring trap = r + L"has.exe";
    // The trail byte 0x5C stands after the last real separator.
    const std::wstring dbcsApp = dbcsFolder + L"\\" + dbcs + L"app.exe";
    for (const std::wstring& exe : {app, spacedApp, trap, dbcsApp})
        ts::CopyInto(ProbeExe(), exe);

    const std::wstring q = L"\"";
    const StartCase kCases[] = {
        {"full path, hide flag 0", app, 0, L"", q + app + q, Folder(tools), app, tools,
         SW_SHOWNORMAL, L""},
        {"hide flag 1", app, 1, L"", q + app + q, Folder(tools), app, tools, SW_HIDE, L""},
        {"hide flag 2", app, 2, L"", q + app + q, Folder(tools), app, tools, SW_SHOWNORMAL, L""},
        {"hide flag -1", app, -1, L"", q + app + q, Folder(tools), app, tools, SW_SHOWNORMAL, L""},
        {"arguments after the path", app + L" -x", 0, L"", app + L" -x", Folder(tools), app, tools,
         SW_SHOWNORMAL, L""},
        {"blanks in the path", spacedApp, 0, L"", q + spacedApp + q, Folder(spaced), spacedApp,
         spaced, SW_SHOWNORMAL, trap},
        {"quoted path with blanks and arguments", q + spacedApp + q + L" -x", 0, L"",
         q + spacedApp + q + L" -x", Folder(spaced), spacedApp, spaced, SW_SHOWNORMAL, trap},
        // The separator in the arguments is not the program's.
        {"quoted path with a folder in its arguments",
         q + spacedApp + q + L" " + r + L"data\\app.cfg", 0, L"",
         q + spacedApp + q + L" " + r + L"data\\app.cfg", Folder(spaced), spacedApp, spaced,
         SW_SHOWNORMAL, trap},
        {"separator inside a two-byte character", dbcsApp, 0, L"", q + dbcsApp + q,
         Folder(dbcsFolder), dbcsApp, dbcsFolder, SW_SHOWNORMAL, L""},
        {"bare name: the caller's folder", L"app.exe", 0, tools, L"\"app.exe\"", kNull, app, tools,
         SW_SHOWNORMAL, L""},
        {"path ending in a separator", tools + L"\\", 0, L"", tools + L"\\", Folder(tools), L"",
         L"", SW_SHOWNORMAL, L""},
        {"separator inside the arguments", app + L" D:\\data", 0, L"", app + L" D:\\data",
         Folder(app + L" D:"), L"", L"", SW_SHOWNORMAL, L""},
        {"empty path", L"", 0, L"", L"", kNull, L"", L"", SW_SHOWNORMAL, L""},
    };
    for (const StartCase& c : kCases)
        CheckStart(c);
}

// The process recorded at its start is known again as long as it runs, and
// only that process: another one under its id is not taken for it.
TEST_F(ProcessGuardTest, StillRunsKnowsTheVeryProcessItStarted) {
    ts::TempFolder folder;
    const std::wstring name = L"Started" + Pid() + L".exe";
    ts::CopyInto(ProbeExe(), folder / name);
    StartedProcess started;
    started.id = 12345;
    const int32_t id = StartProcess(Ansi(L"\"" + (folder / name) + L"\" --stay 60"), 0, &started);
    ASSERT_NE(id, 0);
    EXPECT_EQ(started.id, static_cast<DWORD>(id));
    const DWORD handlesBefore = ts::OwnHandleCount();
    EXPECT_TRUE(StillRuns(started));

    struct Case {
        const char* what;
        StartedProcess stamp;
    };
    StartedProcess later = started;
    later.created.dwLowDateTime += 1;
    StartedProcess self = {};
    self.id = GetCurrentProcessId(); // a running process, with another creation time
    self.created = started.created;
    const Case kCases[] = {
        {"same id, later creation time", later},
        {"a running process with the recorded time", self},
        {"none recorded", StartedProcess()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(StillRuns(c.stamp));
    }
    EXPECT_EQ(ts::OwnHandleCount(), handlesBefore);

    ts::KillProcesses(name);
    EXPECT_FALSE(StillRuns(started));
    EXPECT_EQ(ts::OwnHandleCount(), handlesBefore);

    // A start that fails records none, whatever was recorded before.
    EXPECT_EQ(StartProcess(Ansi(folder / L"missing.exe"), 0, &started), 0);
    EXPECT_EQ(started.id, 0u);
}

// Paths that name the drive's root: "\x.exe" passes no working directory (the
// new process keeps the caller's folder), "C:\x.exe" passes the drive alone.
TEST_F(StartProcessTest, StartsFromTheDriveRoot) {
    ts::TempFolder caller;
    RootProbe probe;
    const std::wstring callerFolder = WithoutSlash(caller.Path());
    ASSERT_EQ(probe.Drive(), callerFolder.substr(0, 2));
    const std::wstring rooted = L"\\" + probe.Name();
    const std::wstring q = L"\"";
    const StartCase kCases[] = {
        {"\\x.exe", rooted, 0, callerFolder, q + rooted + q, kNull, probe.Path(), callerFolder,
         SW_SHOWNORMAL, L""},
        // "C:" is the current folder of drive C, here the caller's.
        {"C:\\x.exe", probe.Path(), 0, callerFolder, q + probe.Path() + q, Folder(probe.Drive()),
         probe.Path(), callerFolder, SW_SHOWNORMAL, L""},
    };
    for (const StartCase& c : kCases)
        CheckStart(c);
}

// --- ProcessPath as the settings file writes it ---

int AttributeReads = 0;
DWORD WINAPI CountingAttributes(LPCWSTR path) {
    ++AttributeReads;
    return ::GetFileAttributesW(path);
}

// The settings file in the ANSI code page, or in UTF-16 LE with its
// byte-order mark, as the sample is written.
void WriteSettings(const std::wstring& file, const std::wstring& text, bool utf16) {
    if (!utf16) {
        ts::WriteBytes(file, ts::Narrow(text, CP_ACP));
        return;
    }
    const std::wstring marked = L"\xFEFF" + text;
    ts::WriteBytes(file,
                   std::string(reinterpret_cast<const char*>(marked.data()), marked.size() * 2));
}

// Each ProcessPath read by the settings reader and started as its plan
// says: the command line the program gets is the value as written (quotes
// around the program and around its last argument included), a path that
// names a file quoted; the blanks of the folder never run its trap.
TEST_F(StartProcessTest, ProcessPathsStartAsTheFileWritesThem) {
    ts::TempFolder root;
    const std::wstring r = root.Path();
    const std::wstring tools = r + L"Tools";
    const std::wstring spaced = r + L"has space";
    for (const std::wstring& folder : {tools, spaced})
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << Utf8(folder);
    const std::wstring app = tools + L"\\app.exe";
    const std::wstring spacedApp = spaced + L"\\app.exe";
    const std::wstring trap = r + L"has.exe";
    for (const std::wstring& exe : {app, spacedApp, trap})
        ts::CopyInto(ProbeExe(), exe);
    const std::wstring q = L"\"";
    const std::wstring config = q + L"--config=" + r + L"a b.json" + q;

    struct Case {
        const char* what;
        std::wstring written; // the value in the file
        std::wstring line;    // the command line the program gets
        std::wstring runs;
        std::wstring folder;
    };
    const Case kCases[] = {
        {"quoted path, quoted last argument", q + spacedApp + q + L" " + config,
         q + spacedApp + q + L" " + config, spacedApp, spaced},
        {"quoted path, then a quoted argument and another",
         q + spacedApp + q + L" " + config + L" -x", q + spacedApp + q + L" " + config + L" -x",
         spacedApp, spaced},
        {"wholly quoted path with blanks", q + spacedApp + q, q + spacedApp + q, spacedApp, spaced},
        {"plain path", app, q + app + q, app, tools},
        {"path with an unquoted argument", app + L" -x", app + L" -x", app, tools},
    };
    const std::wstring file = r + L"RavlokDat.ini";
    std::wstring text;
    for (size_t i = 0; i < std::size(kCases); ++i)
        text += L"[" + ts::Widen(ProgramSection(static_cast<int>(i))) +
                L"]\r\nMode=1\r\nProcessName=app.exe\r\nProcessPath=" + kCases[i].written + L"\r\n";
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16 file" : "ANSI file");
        WriteSettings(file, text, utf16);
        for (size_t i = 0; i < std::size(kCases); ++i) {
            const Case& c = kCases[i];
            SCOPED_TRACE(c.what);
            const ProgramSettings settings =
                ReadProgramSettings(file.c_str(), ProgramSection(static_cast<int>(i)));
            EXPECT_EQ(ts::S(settings.path), ts::Narrow(c.written, CP_ACP));
            CreateCalls.clear();
            const int32_t id = StartPlanned(settings.start);
            ASSERT_EQ(CreateCalls.size(), 1u);
            EXPECT_EQ(Utf8(CreateCalls[0].line), Utf8(c.line));
            EXPECT_EQ(Utf8(CreateCalls[0].folder), Utf8(c.folder));
            ASSERT_NE(id, 0) << "the start failed";
            ts::ProbeStart started = {};
            ASSERT_TRUE(ts::WaitUntil(
                [&] { return FindStart(c.runs, static_cast<DWORD>(id), &started); }, kSignMs))
                << "no record of the start by " << Utf8(c.runs);
            EXPECT_EQ(started.commandLine, Utf8(c.line));
            EXPECT_TRUE(ts::WaitUntil([&] { return ts::Gone(static_cast<DWORD>(id)); }, kSignMs));
        }
    }
    EXPECT_FALSE(ts::Exists(trap + L".log")) << "the trap ran";
}

// The plan is made once: a line quoted then costs no look at the file
// system at a start. One that named no file is looked at again before each
// start, so a program installed at a path with blanks after the plan was
// made is started quoted, never the shorter name in front of the blank.
TEST_F(StartProcessTest, APlanLooksAgainOnlyAtALineThatNamedNoFile) {
    ts::TempFolder root;
    const std::wstring r = root.Path();
    const std::wstring spaced = r + L"has space";
    ASSERT_TRUE(CreateDirectoryW(spaced.c_str(), nullptr));
    const std::wstring late = spaced + L"\\late.exe";
    const std::wstring trap = r + L"has.exe";
    ts::CopyInto(ProbeExe(), trap);
    const std::wstring q = L"\"";
    Sys.GetFileAttributesW = CountingAttributes;

    StartPlan plan = PlanStart(Ansi(late), 0);
    EXPECT_EQ(ts::S(plan.commandLine), ts::Narrow(late, CP_ACP)) << "not there yet: as written";
    ts::CopyInto(ProbeExe(), late);
    AttributeReads = 0;
    RenewStartPlan(plan);
    EXPECT_EQ(AttributeReads, 1);
    EXPECT_EQ(ts::S(plan.commandLine), ts::Narrow(q + late + q, CP_ACP));
    CreateCalls.clear();
    const int32_t id = StartPlanned(plan);
    ASSERT_NE(id, 0);
    ts::ProbeStart started = {};
    ASSERT_TRUE(
        ts::WaitUntil([&] { return FindStart(late, static_cast<DWORD>(id), &started); }, kSignMs));
    EXPECT_EQ(started.commandLine, Utf8(q + late + q));
    EXPECT_TRUE(ts::WaitUntil([&] { return ts::Gone(static_cast<DWORD>(id)); }, kSignMs));
    EXPECT_FALSE(ts::Exists(trap + L".log")) << "the trap ran";

    struct Case {
        const char* what;
        std::wstring path;
        int looks; // at each start
    };
    const Case kCases[] = {
        {"quoted when planned", late, 0},
        {"written in quotes", q + late + q + L" -x", 0},
        {"an argument after the path: looked at again", late + L" -x", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        StartPlan planned = PlanStart(Ansi(c.path), 0);
        for (int start = 0; start < 2; ++start) {
            AttributeReads = 0;
            RenewStartPlan(planned);
            EXPECT_EQ(AttributeReads, c.looks);
        }
    }
}

// --- EndProcessNamed ---

constexpr DWORD kEndAccessRights =
    PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD kEndedExitCode = 1;
constexpr DWORD kShortWaitMs = 300;
constexpr DWORD kUnusedId = 0x7FFFFFFC;

std::wstring HangExe() {
    return ts::BinFolder() + L"hang_app.exe";
}

// A windowless copy of the hang helper under that name, running.
ts::Child StartWindowless(const std::wstring& exe) {
    ts::CopyInto(HangExe(), exe);
    return ts::Child::Start(L"\"" + exe + L"\" --no-window --stay " +
                            std::to_wstring(kHelperStaySeconds));
}

std::vector<DWORD> OpenedAccess;
HANDLE WINAPI RecordingOpenProcess(DWORD access, BOOL inherit, DWORD id) {
    OpenedAccess.push_back(access);
    return ::OpenProcess(access, inherit, id);
}
HANDLE WINAPI RefusedOpenProcess(DWORD, BOOL, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}
BOOL WINAPI RefusedImageName(HANDLE, DWORD, LPWSTR, PDWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
BOOL WINAPI RefusedTerminate(HANDLE, UINT) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
// Says it ended the process and leaves it running, as a process that takes
// long to go does.
BOOL WINAPI IdleTerminate(HANDLE, UINT) {
    return TRUE;
}

// Only the process whose executable carries the name is ended, whatever the
// letter case; the id of another program, of none, or a name that is only
// like it ends nothing.
TEST_F(ProcessGuardTest, EndsOnlyTheProcessThatCarriesTheName) {
    ts::TempFolder folder;
    const std::wstring name = L"Ended" + Pid() + L".exe";
    const std::wstring other = L"Other" + Pid() + L".exe";
    ts::Child app = StartWindowless(folder / name);
    ts::Child bystander = StartWindowless(folder / other);
    ASSERT_TRUE(app.Started() && bystander.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return Running(name, app.Id()); }, kSignMs));
    ASSERT_TRUE(ts::WaitUntil([&] { return Running(other, bystander.Id()); }, kSignMs));

    struct Case {
        const char* what;
        DWORD id;
        std::wstring name;
    };
    const Case kRefused[] = {
        {"without its extension", app.Id(), L"Ended" + Pid()},
        {"a shorter name", app.Id(), L"nded" + Pid() + L".exe"},
        {"with a blank after it", app.Id(), name + L" "},
        {"its whole path", app.Id(), folder / name},
        {"the name of another program", app.Id(), other},
        {"the id of another program", bystander.Id(), name},
        {"the empty name", app.Id(), L""},
        {"id 0", 0, name},
    };
    Sys.OpenProcess = RecordingOpenProcess;
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EndProcessNamed(c.id, Ansi(c.name), kShortWaitMs),
                  static_cast<DWORD>(ERROR_NOT_FOUND));
        EXPECT_EQ(app.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
        EXPECT_EQ(bystander.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    }
    // An id that names no process at all (ids are multiples of 4, given from low up).
    EXPECT_EQ(EndProcessNamed(kUnusedId, Ansi(name), kShortWaitMs),
              static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(app.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));

    OpenedAccess.clear();
    EXPECT_EQ(EndProcessNamed(app.Id(), Ansi(L"eNDED" + Pid() + L".EXE"), kEndWaitMs), 0u);
    EXPECT_EQ(app.WaitExit(0), kEndedExitCode) << "not gone when it returned";
    EXPECT_EQ(OpenedAccess, std::vector<DWORD>{kEndAccessRights});
    EXPECT_FALSE(Running(name, app.Id()));
    EXPECT_EQ(bystander.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    // Ended already: gone, nothing more to do.
    EXPECT_EQ(EndProcessNamed(app.Id(), Ansi(name), kShortWaitMs), 0u);
}

// A refusal of the system, at each step, gives its code and leaves the
// process running; one that outlives the wait gives WAIT_TIMEOUT.
TEST_F(ProcessGuardTest, AProcessThatCannotBeEndedIsLeftRunning) {
    ts::TempFolder folder;
    const std::wstring name = L"Kept" + Pid() + L".exe";
    ts::Child app = StartWindowless(folder / name);
    ASSERT_TRUE(app.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return Running(name, app.Id()); }, kSignMs));

    struct Case {
        const char* what;
        void (*steer)();
        DWORD expected;
    };
    const Case kCases[] = {
        {"may not be opened", [] { Sys.OpenProcess = RefusedOpenProcess; }, ERROR_ACCESS_DENIED},
        {"its path may not be read", [] { Sys.QueryFullProcessImageNameW = RefusedImageName; },
         ERROR_ACCESS_DENIED},
        {"may not be ended", [] { Sys.TerminateProcess = RefusedTerminate; }, ERROR_ACCESS_DENIED},
        {"outlives the wait", [] { Sys.TerminateProcess = IdleTerminate; }, WAIT_TIMEOUT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ResetSystemCalls();
        c.steer();
        const DWORD start = GetTickCount();
        EXPECT_EQ(EndProcessNamed(app.Id(), Ansi(name), kShortWaitMs), c.expected);
        EXPECT_LT(GetTickCount() - start, kShortWaitMs + kSignMs / 10) << "waited past its bound";
        EXPECT_EQ(app.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    }
    ResetSystemCalls();
    EXPECT_EQ(EndProcessNamed(app.Id(), Ansi(name), kEndWaitMs), 0u);
    EXPECT_EQ(app.WaitExit(0), kEndedExitCode);
}

} // namespace

namespace {

// --- the ending rule: only the program ProcessPath starts ---

// Two programs of one name in two folders: a copy is ended only for the
// ProcessPath that starts its very executable, however that path is written;
// for another path it is left running and its image is told.
TEST_F(ProcessGuardTest, OnlyTheProgramTheSectionStartsIsEnded) {
    ts::TempFolder ours, theirs;
    const std::wstring name = L"Twin" + Pid() + L".exe";
    ts::CopyInto(HangExe(), ours / name);
    ts::CopyInto(HangExe(), theirs / name);
    ts::Child other = ts::Child::Start(L"\"" + (theirs / name) + L"\" --no-window --stay 60");
    ASSERT_TRUE(other.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return Running(name, other.Id()); }, kSignMs));

    const std::wstring exe = ours / name;
    const std::wstring stem = exe.substr(0, exe.size() - 4);
    std::wstring upper = exe;
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    struct Case {
        const char* what;
        std::wstring path;
    };
    const Case kOurs[] = {
        {"the path itself", exe},
        {"in quotes, with arguments", L"\"" + exe + L"\" --stay 60"},
        {"unquoted, with arguments", exe + L" --stay 60"},
        {"in other letter case", L"\"" + upper + L"\""},
        {"without its extension, as the system adds it", stem + L" --stay 60"},
        {"through drive Z:", ts::ZSpelling(exe)},
    };
    for (const Case& c : kOurs) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.empty());
        Text image;
        EXPECT_EQ(EndProcessOf(other.Id(), Ansi(c.path), kShortWaitMs, &image), kNotOurProgram);
        EXPECT_NE(ts::S(image).find(ts::Narrow(WithoutSlash(theirs.Path()), CP_ACP)),
                  std::string::npos)
            << ts::S(image);
        EXPECT_EQ(other.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));

        ts::Child mine = ts::Child::Start(L"\"" + exe + L"\" --no-window --stay 60");
        ASSERT_TRUE(mine.Started());
        ASSERT_TRUE(ts::WaitUntil([&] { return Running(name, mine.Id()); }, kSignMs));
        EXPECT_EQ(ProcessRunsProgramOf(mine.Id(), Ansi(c.path), &image), 0u);
        EXPECT_EQ(EndProcessOf(mine.Id(), Ansi(c.path), kEndWaitMs, &image), 0u);
        EXPECT_EQ(mine.WaitExit(0), kEndedExitCode);
    }
    // A gone process, and an id that names none, are gone: nothing to end.
    Text image;
    EXPECT_EQ(EndProcessOf(kUnusedId, Ansi(exe), kShortWaitMs, &image), 0u);
    EXPECT_EQ(other.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
}

// The program file of a ProcessPath, as the system takes it from the line.
TEST(ProgramOfPath, TheFileTheSystemRuns) {
    ts::TempFolder folder;
    ts::WriteBytes(folder / L"app.exe", "x");
    ts::WriteBytes(folder / L"has space.exe", "x");
    ts::WriteBytes(folder / L"tool", "x");
    const std::string f = ts::Narrow(folder.Path(), CP_ACP);
    struct Case {
        std::string path;
        std::string program;
    };
    const Case kCases[] = {
        {f + "app.exe", f + "app.exe"},
        {"\"" + f + "app.exe\" -x", f + "app.exe"},
        {"\"" + f + "app.exe", f + "app.exe"},
        {f + "app.exe -x -y", f + "app.exe"},
        {f + "app -x", f + "app.exe"},
        {f + "has space.exe", f + "has space.exe"},
        {f + "has space.exe -x", f + "has space.exe"},
        // The system adds ".exe" to a name without an extension and runs no other.
        {f + "tool -x", f + "tool.exe"},
        {"C:\\nowhere\\a.exe -x", "C:\\nowhere\\a.exe"},
        {"C:\\nowhere\\a -x", "C:\\nowhere\\a.exe"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ts::S(ProgramOf(ts::T(c.path))), c.program);
    }
}

} // namespace
