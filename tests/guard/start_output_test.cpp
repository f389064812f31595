// The start of a copy with an output file and in a job of its own, against
// real helpers: the console helper, which tells what its standard handles
// are, and the hang helper, which starts a child of its own.
#include "guard/program_start.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kSignMs = 15000;
constexpr int kLines = 200;
constexpr DWORD kNoLimit = 1 << 30;
constexpr DWORD kStartupInfoBytes = 68;
constexpr DWORD kExtendedStartupInfoBytes = sizeof(STARTUPINFOEXW);
constexpr DWORD kOutputFlags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;

Text Ansi(const std::wstring& wide) {
    return ts::T(ts::Narrow(wide, CP_ACP));
}

// What the start handed CreateProcessW, recorded on its way to the real call.
struct CreateCall {
    BOOL inherit;
    DWORD flags;
    STARTUPINFOW start;
    bool attributeList;
};
std::vector<CreateCall> CreateCalls;

BOOL WINAPI RecordingCreateProcess(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process,
                                   LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                                   LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW start,
                                   LPPROCESS_INFORMATION created) {
    CreateCall call = {inherit, flags, *start, false};
    if (start->cb == kExtendedStartupInfoBytes)
        call.attributeList = reinterpret_cast<STARTUPINFOEXW*>(start)->lpAttributeList != nullptr;
    CreateCalls.push_back(call);
    return ::CreateProcessW(application, line, process, thread, inherit, flags, environment, folder,
                            start, created);
}

// Failures steered into single calls.
DWORD SteeredError = 0;
BOOL WINAPI FailingInitialize(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T) {
    SetLastError(SteeredError);
    return FALSE;
}
BOOL WINAPI FailingUpdate(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID,
                          PSIZE_T) {
    SetLastError(SteeredError);
    return FALSE;
}
HANDLE WINAPI FailingNul(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE model) {
    if (lstrcmpiW(path, L"NUL") == 0) {
        SetLastError(SteeredError);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path, access, share, security, disposition, flags, model);
}

HANDLE WINAPI FailingJob(LPSECURITY_ATTRIBUTES, LPCWSTR) {
    SetLastError(SteeredError);
    return nullptr;
}
BOOL WINAPI FailingAssign(HANDLE, HANDLE) {
    SetLastError(SteeredError);
    return FALSE;
}
DWORD WINAPI FailingResume(HANDLE) {
    SetLastError(SteeredError);
    return static_cast<DWORD>(-1);
}

// The console helper copied into a folder of the test's own, and what it
// tells of its starts.
struct ConsoleHelper {
    ts::TempFolder folder;
    std::wstring exe = folder / L"console_app.exe";

    ConsoleHelper() { ts::CopyInto(ts::BinFolder() + L"console_app.exe", exe); }
    // The plan of a start of the helper with those arguments and that file.
    StartPlan Plan(const std::wstring& arguments, const std::wstring& output,
                   DWORD limit = kNoLimit) const {
        StartPlan plan = PlanStart(Ansi(ts::Quoted(exe) + L" " + arguments), 0);
        if (!output.empty())
            plan.output = WideText(output.c_str(), static_cast<int>(output.size()));
        plan.outputLimitBytes = limit;
        return plan;
    }
    // The helper's line about the start of process id, once it has ended.
    std::string StartLine(DWORD id) const {
        EXPECT_TRUE(ts::WaitUntil([&] { return ts::Gone(id); }, kSignMs)) << "pid " << id;
        for (const std::string& line : ts::ReadLines(exe + L".log"))
            if (line.rfind(std::to_string(id) + " ", 0) == 0) return line;
        return "";
    }
};

// "<pid> <n> out|err" for n from 1 to count.
std::vector<std::string> NumberedLines(DWORD id, int count) {
    std::vector<std::string> lines;
    for (int n = 1; n <= count; ++n)
        lines.push_back(std::to_string(id) + " " + std::to_string(n) + (n % 2 ? " out" : " err"));
    return lines;
}

class StartOutputTest : public ::testing::Test {
  protected:
    void SetUp() override { CreateCalls.clear(); }
    void TearDown() override { ResetSystemCalls(); }
};

// Both streams go to the file, every line in the order written, appended
// copy after copy; the copy has no console window and reads the NUL device;
// the start hands it only its two handles and keeps none of them.
TEST_F(StartOutputTest, EveryLineOfBothStreamsGoesToTheFileInOrder) {
    ConsoleHelper helper;
    const std::wstring file = helper.folder / L"out.txt";
    const StartPlan plan = helper.Plan(L"--read-input --lines " + std::to_wstring(kLines), file);
    Sys.CreateProcessW = RecordingCreateProcess;
    std::vector<std::string> expected;
    for (int copy = 0; copy < 2; ++copy) {
        SCOPED_TRACE(copy == 0 ? "first copy" : "second copy, appended");
        StartExtras extras;
        DWORD error = 0;
        const DWORD handlesBefore = ts::OwnHandleCount();
        const int32_t id = StartPlanned(plan, nullptr, &error, nullptr, &extras);
        EXPECT_EQ(ts::OwnHandleCount(), handlesBefore);
        ASSERT_NE(id, 0) << "error " << error;
        EXPECT_EQ(extras.errors[kOutputPart], 0u);
        EXPECT_EQ(extras.errors[kRollPart], 0u);
        const std::string start = helper.StartLine(static_cast<DWORD>(id));
        EXPECT_NE(start.find(" console=0 out=1 err=1 in=2 read=0 "), std::string::npos) << start;
        for (const std::string& line : NumberedLines(static_cast<DWORD>(id), kLines))
            expected.push_back(line);
        EXPECT_EQ(ts::ReadLines(file), expected);
    }
    ASSERT_EQ(CreateCalls.size(), 2u);
    const CreateCall& call = CreateCalls[0];
    EXPECT_TRUE(call.inherit);
    EXPECT_EQ(call.flags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS | kOutputFlags));
    EXPECT_EQ(call.start.cb, kExtendedStartupInfoBytes);
    EXPECT_EQ(call.start.dwFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES));
    EXPECT_EQ(call.start.hStdOutput, call.start.hStdError);
    EXPECT_NE(call.start.hStdInput, call.start.hStdOutput);
    EXPECT_TRUE(call.attributeList);
}

// An inheritable handle of the guard's own never reaches the copy: the list
// of handles keeps it out, where a start that inherits without a list
// hands it on (which shows that the helper would see it).
TEST_F(StartOutputTest, TheCopyInheritsItsStandardHandlesAlone) {
    ConsoleHelper helper;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const std::wstring probe =
        L"--probe-handle " + std::to_wstring(reinterpret_cast<ULONG_PTR>(event));

    const int32_t listed = StartPlanned(helper.Plan(probe, helper.folder / L"out.txt"));
    ASSERT_NE(listed, 0);
    const std::string withList = helper.StartLine(static_cast<DWORD>(listed));
    EXPECT_NE(withList.find(" probe=0"), std::string::npos) << withList;

    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION created = {};
    ASSERT_TRUE(ts::CreateProcessAgainWhenLost(ts::Quoted(helper.exe) + L" " + probe, TRUE,
                                               CREATE_NO_WINDOW, nullptr, &start, &created));
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    const std::string withoutList = helper.StartLine(created.dwProcessId);
    EXPECT_NE(withoutList.find(" probe=1"), std::string::npos) << withoutList;
    CloseHandle(event);
}

// Before each start a file past its limit becomes the old one, replacing
// an older one, and the copy starts a new file; one at its limit is written
// on. The old name puts ".old" before the extension of the file's name.
TEST_F(StartOutputTest, AFilePastItsLimitBecomesTheOldOne) {
    struct Case {
        const char* what;
        std::wstring name;
        std::wstring oldName;
        size_t bytes; // in the file before the start, the limit being 100
        bool moved;
    };
    const Case kCases[] = {
        {"at the limit", L"out.txt", L"out.old.txt", 100, false},
        {"past the limit", L"out.txt", L"out.old.txt", 101, true},
        {"no extension", L"out", L"out.old", 101, true},
        {"a dot in the folder only", L"d.x\\out", L"d.x\\out.old", 101, true},
        {"two dots", L"out.1.log", L"out.1.old.log", 101, true},
        {"no file yet", L"new.txt", L"new.old.txt", 0, false},
    };
    constexpr DWORD kLimit = 100;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ConsoleHelper helper;
        CreateDirectoryW((helper.folder / L"d.x").c_str(), nullptr);
        const std::wstring file = helper.folder / c.name;
        const std::wstring old = helper.folder / c.oldName;
        const std::string before(c.bytes, 'b');
        if (c.bytes > 0) ts::WriteBytes(file, before);
        ts::WriteBytes(old, "older\n");
        StartExtras extras;
        const int32_t id = StartPlanned(helper.Plan(L"--lines 2", file, kLimit), nullptr, nullptr,
                                        nullptr, &extras);
        ASSERT_NE(id, 0);
        helper.StartLine(static_cast<DWORD>(id));
        EXPECT_EQ(extras.errors[kRollPart], 0u);
        std::string written;
        for (const std::string& line : NumberedLines(static_cast<DWORD>(id), 2))
            written += line + "\n";
        EXPECT_EQ(ts::ReadBytes(file), c.moved ? written : before + written);
        EXPECT_EQ(ts::ReadBytes(old), c.moved ? before : "older\n");
    }
}

// A file that cannot be moved (another program holds it without letting it
// be deleted or renamed) is written on, and the start says why; once it is
// let go the next start moves it.
TEST_F(StartOutputTest, AFileThatCannotBeMovedIsWrittenOn) {
    ConsoleHelper helper;
    const std::wstring file = helper.folder / L"out.txt";
    const std::wstring old = helper.folder / L"out.old.txt";
    ts::WriteBytes(file, std::string(199, 'b') + "\n");
    const StartPlan plan = helper.Plan(L"--lines 2", file, 100);
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    StartExtras extras;
    const int32_t id = StartPlanned(plan, nullptr, nullptr, nullptr, &extras);
    ASSERT_NE(id, 0);
    helper.StartLine(static_cast<DWORD>(id));
    EXPECT_NE(extras.errors[kRollPart], 0u);
    EXPECT_EQ(extras.errors[kOutputPart], 0u);
    EXPECT_FALSE(ts::Exists(old));
    EXPECT_EQ(ts::ReadLines(file).size(), 3u) << "the copy wrote on after the 200 bytes";
    CloseHandle(held);

    StartExtras next;
    const int32_t nextId = StartPlanned(plan, nullptr, nullptr, nullptr, &next);
    ASSERT_NE(nextId, 0);
    helper.StartLine(static_cast<DWORD>(nextId));
    EXPECT_EQ(next.errors[kRollPart], 0u);
    EXPECT_EQ(ts::ReadLines(old).size(), 3u);
    EXPECT_EQ(ts::ReadLines(file), NumberedLines(static_cast<DWORD>(nextId), 2));
}

// Without its file, its device or its list of handles, the copy is started
// exactly as without an output file: the plain start, no handle inherited,
// none left open, and the start says why.
TEST_F(StartOutputTest, WithoutItsFileTheCopyStartsAsWithoutOne) {
    struct Case {
        const char* what;
        void (*steer)();
        DWORD error;
        bool missingFolder;
    };
    const Case kCases[] = {
        {"its folder does not exist", [] {}, ERROR_PATH_NOT_FOUND, true},
        {"no NUL device", [] { Sys.CreateFileW = FailingNul; }, ERROR_ACCESS_DENIED, false},
        {"no list of handles", [] { Sys.InitializeProcThreadAttributeList = FailingInitialize; },
         ERROR_NOT_ENOUGH_MEMORY, false},
        {"the list takes no handles", [] { Sys.UpdateProcThreadAttribute = FailingUpdate; },
         ERROR_INVALID_PARAMETER, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ConsoleHelper helper;
        // A program without a console: the plain start would give a console
        // program a window of its own.
        const std::wstring probe = helper.folder / L"probe_app.exe";
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", probe);
        const std::wstring file = helper.folder / (c.missingFolder ? L"none\\out.txt" : L"out.txt");
        StartPlan plan = PlanStart(Ansi(ts::Quoted(probe)), 0);
        plan.output = WideText(file.c_str(), static_cast<int>(file.size()));
        plan.outputLimitBytes = kNoLimit;
        SteeredError = c.error;
        c.steer();
        Sys.CreateProcessW = RecordingCreateProcess;
        CreateCalls.clear();
        const DWORD handlesBefore = ts::OwnHandleCount();
        StartExtras extras;
        const int32_t id = StartPlanned(plan, nullptr, nullptr, nullptr, &extras);
        EXPECT_EQ(ts::OwnHandleCount(), handlesBefore);
        ResetSystemCalls();
        ASSERT_NE(id, 0);
        EXPECT_EQ(extras.errors[kOutputPart], c.error);
        ASSERT_EQ(CreateCalls.size(), 1u);
        const CreateCall& call = CreateCalls[0];
        EXPECT_FALSE(call.inherit);
        EXPECT_EQ(call.flags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
        EXPECT_EQ(call.start.cb, kStartupInfoBytes);
        EXPECT_EQ(call.start.dwFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
        EXPECT_EQ(call.start.hStdOutput, nullptr);
        EXPECT_TRUE(ts::WaitUntil([&] { return !ts::ProbeStarts(probe).empty(); }, kSignMs));
        EXPECT_TRUE(ts::WaitUntil([&] { return ts::Gone(static_cast<DWORD>(id)); }, kSignMs));
    }
}

// The hang helper without a window, and the probe helper as its child,
// under names of this test's own.
struct TreeHelper {
    ts::TempFolder folder;
    std::wstring name = L"Tree" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::wstring childName = L"TreeChild" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::wstring exe = folder / name;
    std::wstring child = folder / childName;

    TreeHelper() {
        ts::CopyInto(ts::BinFolder() + L"hang_app.exe", exe);
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", child);
    }
    ~TreeHelper() {
        ts::KillProcesses(childName);
        ts::KillProcesses(name);
    }
    StartPlan Plan(bool tree = true) const {
        StartPlan plan = PlanStart(
            Ansi(ts::Quoted(exe) + L" --no-window --stay 60 --child " + ts::Quoted(child)), 0);
        plan.tree = tree;
        return plan;
    }
    // The child the copy with that id started, once it is there (0: none).
    DWORD ChildOf(DWORD id) const {
        DWORD found = 0;
        ts::WaitUntil(
            [&] {
                for (const std::string& line : ts::ReadLines(exe + L".log"))
                    if (line.rfind(std::to_string(id) + " child ", 0) == 0)
                        found =
                            static_cast<DWORD>(std::stoul(line.substr(line.find("child ") + 6)));
                return found != 0;
            },
            kSignMs);
        return found;
    }
};

// In that job (none: in any job). Under Wine IsProcessInJob asks for more
// than the limited right.
bool InJob(DWORD id, HANDLE job) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
    if (!process) return false;
    BOOL in = FALSE;
    const BOOL asked = IsProcessInJob(process, job, &in);
    CloseHandle(process);
    return asked && in;
}

int JobsMade = 0;
HANDLE WINAPI CountedJob(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
    ++JobsMade;
    return ::CreateJobObjectW(security, name);
}

// With a tree the copy is made suspended in a job of its own and then let
// run; its child joins the job, which ends them both; the guard itself
// stays out of it. Without one no job is made and the copy is started
// plainly, in no job.
TEST_F(StartOutputTest, WithATreeTheCopyAndItsChildRunInAJobOfTheirOwn) {
    for (bool tree : {true, false}) {
        SCOPED_TRACE(tree ? "with a tree" : "without");
        TreeHelper helper;
        Sys.CreateProcessW = RecordingCreateProcess;
        Sys.CreateJobObjectW = CountedJob;
        CreateCalls.clear();
        JobsMade = 0;
        StartExtras extras;
        const int32_t id = StartPlanned(helper.Plan(tree), nullptr, nullptr, nullptr, &extras);
        ResetSystemCalls();
        ASSERT_NE(id, 0);
        EXPECT_EQ(extras.errors[kTreePart], 0u);
        EXPECT_EQ(JobsMade, tree ? 1 : 0);
        ASSERT_EQ(extras.job.Valid(), tree);
        ASSERT_EQ(CreateCalls.size(), 1u);
        EXPECT_EQ(CreateCalls[0].flags,
                  static_cast<DWORD>(NORMAL_PRIORITY_CLASS | (tree ? CREATE_SUSPENDED : 0)));
        EXPECT_FALSE(CreateCalls[0].inherit);
        const DWORD child = helper.ChildOf(static_cast<DWORD>(id));
        ASSERT_NE(child, 0u) << "the copy never ran";
        if (!tree) {
            EXPECT_FALSE(InJob(static_cast<DWORD>(id), nullptr));
            continue;
        }
        EXPECT_TRUE(InJob(static_cast<DWORD>(id), extras.job.Get()));
        EXPECT_TRUE(InJob(child, extras.job.Get()));
        EXPECT_FALSE(InJob(GetCurrentProcessId(), extras.job.Get()));
        ASSERT_TRUE(TerminateJobObject(extras.job.Get(), 1));
        EXPECT_TRUE(ts::WaitUntil(
            [&] { return ts::Gone(static_cast<DWORD>(id)) && ts::Gone(child); }, kSignMs));
    }
}

// Without its job the copy runs as without the key, and the start says
// why; a copy that cannot be let run is ended, and the start failed.
TEST_F(StartOutputTest, WithoutAJobTheCopyRunsAsWithoutOne) {
    struct Case {
        const char* what;
        void (*steer)();
        DWORD error;
        DWORD flags;
        bool runs;
    };
    const Case kCases[] = {
        {"no job made", [] { Sys.CreateJobObjectW = FailingJob; }, ERROR_ACCESS_DENIED,
         NORMAL_PRIORITY_CLASS, true},
        {"not put in its job", [] { Sys.AssignProcessToJobObject = FailingAssign; },
         ERROR_ACCESS_DENIED, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, true},
        {"never let run", [] { Sys.ResumeThread = FailingResume; }, ERROR_INVALID_HANDLE,
         NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TreeHelper helper;
        SteeredError = c.error;
        c.steer();
        Sys.CreateProcessW = RecordingCreateProcess;
        CreateCalls.clear();
        const DWORD handlesBefore = ts::OwnHandleCount();
        StartExtras extras;
        StartedProcess started;
        DWORD error = 0;
        const int32_t id = StartPlanned(helper.Plan(), &started, &error, nullptr, &extras);
        ResetSystemCalls();
        EXPECT_FALSE(extras.job.Valid());
        EXPECT_EQ(ts::OwnHandleCount(), handlesBefore);
        ASSERT_EQ(CreateCalls.size(), 1u);
        EXPECT_EQ(CreateCalls[0].flags, c.flags);
        if (c.runs) {
            ASSERT_NE(id, 0);
            EXPECT_EQ(extras.errors[kTreePart], c.error);
            EXPECT_NE(helper.ChildOf(static_cast<DWORD>(id)), 0u) << "the copy never ran";
        } else {
            EXPECT_EQ(id, 0);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(started.id, 0u);
            EXPECT_TRUE(
                ts::WaitUntil([&] { return ts::ProcessIds(helper.name).empty(); }, kSignMs));
            EXPECT_TRUE(ts::ReadLines(helper.exe + L".log").empty()) << "it ran";
        }
    }
}

} // namespace
