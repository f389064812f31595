// The output of console programs on the real Ravlok.exe: what they write goes
// into a file of their own, moved aside past its limit before a start. Two
// one-minute periods side by side, each watched from a thread of its own:
// one whose six programs have Output (or mean to), one whose program has
// none. Copies of the console helper under names of their own, so that the
// programs do not meet.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/side_by_side_suite.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kPeriodBoundMs = 120000;
constexpr DWORD kSuiteBoundMs = 200000;
constexpr DWORD kSignMs = 20000;
constexpr DWORD kPollMs = 50;
constexpr int kLines = 200;
// 1.4 MiB a copy, in whole 64-byte lines, against OutputLimit=1.
constexpr long long kRollBytes = 1468006;
constexpr size_t kLineBytes = 64;
constexpr size_t kRollLines = (kRollBytes + kLineBytes - 1) / kLineBytes;
// Held until this many copies have written into the file held.
constexpr size_t kHeldCopies = 3;

using ts::Quoted;

// A copy of Ravlok.exe in a fresh folder, with the settings given, started
// with no standard handles, as from the desktop (a process Wine starts
// otherwise gets its parent's, and hands them on to the console programs
// it starts).
struct RavlokRun {
    ts::TempFolder folder;
    PROCESS_INFORMATION ravlok = {};
    DWORD exitCode = STILL_ACTIVE;

    ~RavlokRun() {
        if (!ravlok.hProcess) return;
        if (WaitForSingleObject(ravlok.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(ravlok.hProcess, 1);
        CloseHandle(ravlok.hProcess);
        CloseHandle(ravlok.hThread);
    }
    void Start(const std::string& settings) {
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
        ts::WriteBytes(folder / L"RavlokDat.ini", settings);
        STARTUPINFOW start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        if (!ts::CreateProcessAgainWhenLost(Quoted(folder / L"Ravlok.exe"), FALSE, 0,
                                            folder.Path().c_str(), &start, &ravlok))
            ADD_FAILURE() << "Ravlok did not start: " << GetLastError();
    }
    void WaitEnd() {
        if (!ravlok.hProcess) return;
        WaitForSingleObject(ravlok.hProcess, kPeriodBoundMs);
        GetExitCodeProcess(ravlok.hProcess, &exitCode);
    }
    std::vector<std::string> Events(const std::string& word, const std::string& section) const {
        std::vector<std::string> found;
        for (const std::string& event : ts::LoggedEvents(folder / L"RavlokLog.txt"))
            if (event.rfind(word + " " + section + " ", 0) == 0) found.push_back(event);
        return found;
    }
    // The pids of the section's Started lines, in order.
    std::vector<DWORD> Started(const std::string& section) const {
        std::vector<DWORD> ids;
        for (const std::string& event : Events("Started", section))
            ids.push_back(static_cast<DWORD>(std::stoul(event.substr(event.find("pid=") + 4))));
        return ids;
    }
    std::string Path(const std::wstring& name) const { return ts::Narrow(folder / name, CP_ACP); }
};

// The console helper under a name of its own, and what it tells of its
// starts: "<pid> console=.. out=.. err=.. in=.. read=.. size=.. old=..".
struct Console {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring path;

    explicit Console(const std::wstring& exeName) : name(exeName), path(folder / exeName) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + L"console_app.exe", path);
    }
    ~Console() { ts::KillProcesses(name); }
    std::string Section(const std::string& section, const std::string& arguments,
                        const std::string& keys) const {
        return "[" + section + "]\r\nMode=1\r\nProcessName=" + ts::Narrow(name) +
               "\r\nProcessPath=" + ts::Narrow(Quoted(path), CP_ACP) + " " + arguments + "\r\n" +
               keys;
    }
    std::vector<std::string> Lines() const { return ts::ReadLines(path + L".log"); }
    // The start line of the copy with that pid, its fields by name.
    std::map<std::string, std::string> StartOf(DWORD id) const {
        std::map<std::string, std::string> fields;
        for (const std::string& line : Lines()) {
            if (line.rfind(std::to_string(id) + " console=", 0) != 0) continue;
            static const std::regex field("(\\w+)=(-?\\d+)");
            for (std::sregex_iterator at(line.begin(), line.end(), field), end; at != end; ++at)
                fields[(*at)[1]] = (*at)[2];
        }
        return fields;
    }
    size_t Count(const std::string& what) const {
        size_t count = 0;
        for (const std::string& line : Lines())
            count += line.find(what) != std::string::npos;
        return count;
    }
};

// The lines a copy writes with --lines n, in order.
std::vector<std::string> NumberedLines(DWORD id, int count) {
    std::vector<std::string> lines;
    for (int n = 1; n <= count; ++n)
        lines.push_back(std::to_string(id) + " " + std::to_string(n) + (n % 2 ? " out" : " err"));
    return lines;
}

// The pid of the one copy whose whole --bytes output the file holds, every
// line of it whole and in order, 0 when it holds anything else.
DWORD WholeOutputOfOneCopy(const std::wstring& file, size_t lines) {
    const std::string bytes = ts::ReadBytes(file);
    if (bytes.size() != lines * kLineBytes) return 0;
    const DWORD id = static_cast<DWORD>(std::stoul(bytes));
    for (size_t n = 0; n < lines; ++n) {
        const std::string line = bytes.substr(n * kLineBytes, kLineBytes);
        const std::string head = std::to_string(id) + " " + std::to_string(n + 1) + " ";
        if (line.rfind(head, 0) != 0 || line.back() != '\n' ||
            line.find_first_not_of('x', head.size()) != kLineBytes - 1)
            return 0;
    }
    return id;
}

// Six programs with Output: 200 lines to both streams; 1.4 MiB a start under
// OutputLimit=1; the same while the test holds the file for the first
// three copies; a copy that writes once more after the period; a file in a
// folder that does not exist; a file another section names already.
struct WithOutput {
    RavlokRun run;
    Console lines{L"oe_lines.exe"};
    Console roll{L"oe_roll.exe"};
    Console held{L"oe_held.exe"};
    Console late{L"oe_late.exe"};
    Console noFolder{L"oe_nofolder.exe"};
    Console shared{L"oe_shared.exe"};
    HANDLE heldFile = INVALID_HANDLE_VALUE;
    bool lateWritten = false;

    void Start() {
        const std::string bytes = "--bytes " + std::to_string(kRollBytes);
        // Held without delete sharing, so that it cannot be moved aside.
        ts::WriteBytes(run.folder / L"held.txt", "");
        heldFile = CreateFileW((run.folder / L"held.txt").c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        run.Start(
            "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
            lines.Section("ProcessSafe", "--read-input --lines " + std::to_string(kLines),
                          "Interval=20\r\nOutput=lines.txt\r\n") +
            roll.Section("ProcessSafe2", bytes + " --old " + run.Path(L"roll.old.txt"),
                         "Interval=5\r\nOutput=roll.txt\r\nOutputLimit=1\r\n") +
            held.Section("ProcessSafe3", bytes + " --old " + run.Path(L"held.old.txt"),
                         "Interval=5\r\nOutput=" + run.Path(L"held.txt") +
                             "\r\nOutputLimit=1\r\n") +
            late.Section("ProcessSafe4", "--lines 2 --late " + run.Path(L"late.sign"),
                         "Output=late.txt\r\n") +
            noFolder.Section("ProcessSafe5", "--lines 2",
                             "Interval=20\r\nOutput=none\\out.txt\r\n") +
            shared.Section("ProcessSafe6", "--lines 2", "Interval=30\r\nOutput=.\\LINES.TXT\r\n"));
    }
    void Steer() {
        // The file is let go once the copies held back have written into it.
        ts::WaitUntil([&] { return held.Count(" wrote ") >= kHeldCopies; }, kPeriodBoundMs,
                      kPollMs);
        CloseHandle(heldFile);
        run.WaitEnd();
        // The copies started last write on after the end.
        for (const Console* program : {&roll, &held})
            ts::WaitUntil([&] { return program->Count(" wrote ") == program->Count(" console="); },
                          kSignMs, kPollMs);
        ts::WriteBytes(run.folder / L"late.sign", "");
        lateWritten = ts::WaitUntil(
            [&] {
                const std::vector<std::string> written = ts::ReadLines(run.folder / L"late.txt");
                return !written.empty() && written.back().find(" late") != std::string::npos;
            },
            kSignMs, kPollMs);
    }
};

// A console program without Output: nothing is written beside Ravlok.
struct WithoutOutput {
    RavlokRun run;
    Console plain{L"ob_plain.exe"};

    void Start() {
        run.Start(
            "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
            plain.Section("ProcessSafe", "--lines " + std::to_string(kLines), "Interval=20\r\n"));
    }
    void Steer() { run.WaitEnd(); }
};

struct Runs {
    WithOutput with;
    WithoutOutput without;
};

class Output : public ts::SideBySideSuite<Runs, kSuiteBoundMs> {
  protected:
    static void SetUpTestSuite() {
        runs_ = new Runs;
        runs_->with.Start();
        runs_->without.Start();
        watches_.Watch(&runs_->with);
        watches_.Watch(&runs_->without);
    }
    static WithOutput& With() {
        EXPECT_TRUE(Done(0));
        EXPECT_EQ(runs_->with.run.exitCode, 0u);
        return runs_->with;
    }
};

// Both streams of every copy in the one file, every line in the order
// written, copy after copy; no copy had a console window, each read the
// NUL device and wrote to a disk file.
TEST_F(Output, EveryLineOfBothStreamsInOrderWithoutAConsoleWindow) {
    const WithOutput& t = With();
    const std::vector<DWORD> starts = t.run.Started("ProcessSafe");
    printf("Output=lines.txt: %zu copies\n", starts.size());
    for (const std::string& e : ts::LoggedEvents(t.run.folder / L"RavlokLog.txt"))
        printf("EV %s\n", e.c_str());
    ASSERT_GE(starts.size(), 2u);
    std::vector<std::string> expected;
    for (DWORD id : starts) {
        for (const std::string& line : NumberedLines(id, kLines))
            expected.push_back(line);
        auto start = t.lines.StartOf(id);
        EXPECT_EQ(start["console"], "0") << "pid " << id;
        EXPECT_EQ(start["out"], std::to_string(FILE_TYPE_DISK));
        EXPECT_EQ(start["err"], std::to_string(FILE_TYPE_DISK));
        EXPECT_EQ(start["in"], std::to_string(FILE_TYPE_CHAR));
        EXPECT_EQ(start["read"], "0") << "its input is the NUL device";
    }
    EXPECT_EQ(ts::ReadLines(t.run.folder / L"lines.txt"), expected);
    const std::string begin = ts::LoggedEvents(t.run.folder / L"RavlokLog.txt").front();
    EXPECT_NE(begin.find(" Interval=20 Output=\"lines.txt\" OutputLimit=10; Log=1;"),
              std::string::npos)
        << begin;
}

// Before each start the file past its limit became the old one: each copy
// began a file of its own and found the one before it there, whole. At the
// end the two files hold the last two copies' whole output, and there are
// no more files of the name.
TEST_F(Output, BeforeEachStartTheFilePastItsLimitBecomesTheOldOne) {
    const WithOutput& t = With();
    const std::vector<DWORD> starts = t.run.Started("ProcessSafe2");
    printf("OutputLimit=1: %zu copies of 1.4 MiB\n", starts.size());
    ASSERT_GE(starts.size(), 3u);
    for (size_t i = 1; i < starts.size(); ++i) {
        SCOPED_TRACE("copy " + std::to_string(i + 1));
        auto start = t.roll.StartOf(starts[i]);
        EXPECT_EQ(start["size"], "0") << "its file was not new";
        EXPECT_EQ(start["old"], std::to_string(starts[i - 1]));
    }
    EXPECT_EQ(WholeOutputOfOneCopy(t.run.folder / L"roll.txt", kRollLines), starts.back());
    EXPECT_EQ(WholeOutputOfOneCopy(t.run.folder / L"roll.old.txt", kRollLines),
              starts[starts.size() - 2]);
    size_t files = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((t.run.folder / L"roll*").c_str(), &found);
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found))
        ++files;
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(t.run.Events("OutputRollFailed", "ProcessSafe2").empty());
}

// While another program holds the file the copies write on into it, and
// that is said once; the first start after it is let go moves all of it
// aside.
TEST_F(Output, AFileThatCannotBeMovedIsWrittenOnAndSaidOnce) {
    const WithOutput& t = With();
    const std::vector<DWORD> starts = t.run.Started("ProcessSafe3");
    const std::vector<std::string> failed = t.run.Events("OutputRollFailed", "ProcessSafe3");
    for (const std::string& line : failed)
        printf("%s\n", line.c_str());
    ASSERT_GT(starts.size(), kHeldCopies);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(std::regex_match(failed[0], std::regex("OutputRollFailed ProcessSafe3 code=\\d+")))
        << failed[0];
    for (size_t i = 1; i < kHeldCopies; ++i) {
        auto start = t.held.StartOf(starts[i]);
        EXPECT_EQ(start["size"], std::to_string(i * kRollLines * kLineBytes)) << "copy " << i + 1;
        EXPECT_EQ(start["old"], "0");
    }
    // Let go after the third copy had written: the next one found the three
    // moved aside together.
    auto next = t.held.StartOf(starts[kHeldCopies]);
    EXPECT_EQ(next["size"], "0");
    EXPECT_EQ(next["old"], std::to_string(starts[0]));
    EXPECT_EQ(WholeOutputOfOneCopy(t.run.folder / L"held.txt", kRollLines), starts.back());
}

// A copy that runs on after the period still writes into its file.
TEST_F(Output, TheOutputOfACopyReachesItsFileAfterRavlokEnded) {
    const WithOutput& t = With();
    const std::vector<DWORD> starts = t.run.Started("ProcessSafe4");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(t.lateWritten);
    std::vector<std::string> expected = NumberedLines(starts[0], 2);
    expected.push_back(std::to_string(starts[0]) + " late");
    EXPECT_EQ(ts::ReadLines(t.run.folder / L"late.txt"), expected);
}

// A file whose folder does not exist is said once, and the program is
// started as without the key every time; a later section naming a file an
// earlier one names goes without it.
TEST_F(Output, WithoutItsFileAProgramStartsAsWithoutTheKey) {
    const WithOutput& t = With();
    const std::vector<DWORD> starts = t.run.Started("ProcessSafe5");
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(t.run.Events("OutputFailed", "ProcessSafe5"),
              std::vector<std::string>{"OutputFailed ProcessSafe5 code=3"});
    const std::vector<DWORD> shared = t.run.Started("ProcessSafe6");
    ASSERT_FALSE(shared.empty());
    EXPECT_EQ(t.run.Events("Ignored", "ProcessSafe6"),
              std::vector<std::string>{"Ignored ProcessSafe6 Output=\".\\\\LINES.TXT\": 0 used"});
    // Started plainly by a program without standard handles, a console
    // program gets none under Wine (and no console window either).
    std::vector<DWORD> plain = starts;
    plain.insert(plain.end(), shared.begin(), shared.end());
    for (DWORD id : plain) {
        const bool ownFolder = std::find(starts.begin(), starts.end(), id) != starts.end();
        auto start = (ownFolder ? t.noFolder : t.shared).StartOf(id);
        ASSERT_FALSE(start.empty()) << "pid " << id;
        EXPECT_NE(start["out"], std::to_string(FILE_TYPE_DISK)) << "pid " << id;
    }
    EXPECT_FALSE(ts::Exists(t.run.folder / L"none"));
}

// Without Output a console program writes into no file, and nothing appears
// beside Ravlok but its settings and its log.
TEST_F(Output, WithoutTheKeyNothingIsWrittenBesideRavlok) {
    ASSERT_TRUE(Done(1));
    const WithoutOutput& t = runs_->without;
    EXPECT_EQ(t.run.exitCode, 0u);
    const std::vector<DWORD> starts = t.run.Started("ProcessSafe");
    ASSERT_GE(starts.size(), 2u);
    for (DWORD id : starts) {
        auto start = t.plain.StartOf(id);
        ASSERT_FALSE(start.empty()) << "pid " << id;
        EXPECT_NE(start["out"], std::to_string(FILE_TYPE_DISK)) << "pid " << id;
    }
    std::vector<std::string> files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((t.run.folder / L"*").c_str(), &found);
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found))
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            files.push_back(ts::Narrow(found.cFileName));
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Ravlok.exe", "RavlokDat.ini", "RavlokLog.txt"}));
}

} // namespace
