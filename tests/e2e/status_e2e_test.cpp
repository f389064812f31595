// The status file, Notify and Reload on the real Ravlok.exe: three one-minute
// periods side by side, each watched from a thread of its own (they guard
// programs of different names and do not meet), then judged.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/side_by_side_suite.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kFormReadyMs = 20000;
constexpr DWORD kPollMs = 20;
// The reader of the status file, 20 times a second.
constexpr DWORD kReadEveryMs = 50;
// How long a reader tries again while the replace holds the file.
constexpr DWORD kHeldBoundMs = 2000;
constexpr DWORD kHeldRetryMs = 1;
constexpr DWORD kStatusBoundMs = 2000;
constexpr DWORD kSwitchedOnBoundMs = 5000;
constexpr DWORD kPeriodFromMs = 60000;
constexpr DWORD kPeriodToMs = 71000;
constexpr DWORD kPeriodBoundMs = 90000;
constexpr DWORD kSuiteBoundMs = 120000;
constexpr UINT kKilledCode = 9;
constexpr DWORD kNotQuickMs = 10500;
// Between the parts of a settings file written slowly: well inside the
// second a change must stay for before it is read.
constexpr DWORD kPartPauseMs = 400;

using ts::Quoted;

std::string Utf8(const std::wstring& text) {
    return ts::Narrow(text);
}

// A copy of Ravlok.exe in a fresh folder, with the settings given.
struct RavlokRun {
    ts::TempFolder folder;
    ts::Child ravlok;
    DWORD started = 0;
    DWORD formSeen = 0;
    DWORD endedMs = 0;
    DWORD exitCode = STILL_ACTIVE;

    std::wstring Settings() const { return folder / L"RavlokDat.ini"; }
    void Start(const std::string& settings) {
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
        ts::WriteBytes(Settings(), settings);
        started = GetTickCount();
        ravlok = ts::Child::Start(Quoted(folder / L"Ravlok.exe"), folder.Path());
    }
    DWORD Elapsed() const { return GetTickCount() - started; }
    bool Ended() const { return ravlok.WaitExit(0) != STILL_ACTIVE; }
    void WaitForm() {
        if (ts::WaitUntil(
                [&] { return ts::WindowOf(ravlok.Id(), L"FORM_RAVLOK_FORM1_CLASS:0") != nullptr; },
                kFormReadyMs, kPollMs))
            formSeen = GetTickCount();
    }
    void WaitEnd() {
        ts::WaitUntil([&] { return Ended(); }, kPeriodBoundMs, kPollMs);
        exitCode = ravlok.WaitExit(0);
        endedMs = Elapsed();
    }
    std::vector<std::string> Events(const std::string& word) const {
        return ts::LoggedEventsOf(folder / L"RavlokLog.txt", word);
    }
};

// A probe copied under a name of its own, which logs each of its starts.
struct Probe {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring path;

    explicit Probe(const std::wstring& exeName) : name(exeName), path(folder / exeName) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", path);
    }
    ~Probe() { ts::KillProcesses(name); }
    std::vector<DWORD> Starts() const {
        std::vector<DWORD> ids;
        for (const ts::ProbeStart& start : ts::ProbeStarts(path))
            ids.push_back(start.pid);
        return ids;
    }
    std::string Section(const std::string& section, const std::string& keys = "",
                        const char* mode = "1") const {
        return "[" + section + "]\r\nMode=" + mode + "\r\nProcessName=" + Utf8(name) +
               "\r\nProcessPath=" + Utf8(path) + " --stay 300\r\n" + keys;
    }
};

// hang_app under a name of its own: its starts are "<pid> start <ns>" lines.
struct HangApp {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring path;

    explicit HangApp(const std::wstring& exeName) : name(exeName), path(folder / exeName) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + L"hang_app.exe", path);
    }
    ~HangApp() { ts::KillProcesses(name); }
    std::vector<DWORD> Starts() const {
        std::vector<DWORD> ids;
        for (const std::string& line : ts::ReadLines(path + L".log"))
            if (line.find(" start ") != std::string::npos)
                ids.push_back(static_cast<DWORD>(std::stoul(line)));
        return ids;
    }
    std::string Section(const std::string& section, const std::string& arguments,
                        const std::string& keys) const {
        return "[" + section + "]\r\nMode=1\r\nProcessName=" + Utf8(name) +
               "\r\nProcessPath=" + Utf8(path) + " " + arguments + "\r\n" + keys;
    }
};

// Ends that process with the code given.
bool KillWithCode(DWORD pid, UINT code) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    const BOOL ended = TerminateProcess(process, code);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
    return ended != FALSE;
}

// --- the status file as a reader sees it ---

using Section = std::map<std::string, std::string>;
struct StatusRead {
    bool present = false;
    // The system's error when the file could not be opened.
    DWORD openError = 0;
    // Every line whole, every section with all its keys.
    bool whole = false;
    std::map<std::string, Section> sections;
    std::string Value(const std::string& section, const std::string& key) const {
        auto s = sections.find(section);
        if (s == sections.end()) return "<no section>";
        auto k = s->second.find(key);
        return k == s->second.end() ? "<no key>" : k->second;
    }
};

const std::vector<std::string> kRavlokKeys = {"Pid", "Version", "Started", "Ends", "State"};
const std::vector<std::string> kProgramKeys = {"State",        "Pid",     "Since",    "Starts",
                                               "LastExitCode", "LastEnd", "LastError"};

// Read as most readers do: shared for reading only, so that a reader holds
// off a rename onto the file while it reads.
StatusRead ReadStatus(const std::wstring& path, size_t programs) {
    StatusRead read;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        read.openError = GetLastError();
        return read;
    }
    read.present = true;
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    if (got < 2 || got % 2 != 0 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return read;
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (got - 2) / 2);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, L"\r\n") != 0) return read;
    std::string current;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(L"\r\n", at);
        const std::string line = Utf8(text.substr(at, end - at));
        at = end + 2;
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            read.sections[current];
            continue;
        }
        const size_t equals = line.find('=');
        if (current.empty() || equals == std::string::npos) return read;
        read.sections[current][line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (read.sections.size() != programs + 1) return read;
    for (const auto& section : read.sections) {
        const std::vector<std::string>& keys =
            section.first == "Ravlok" ? kRavlokKeys : kProgramKeys;
        for (const std::string& key : keys)
            if (!section.second.count(key)) return read;
    }
    read.whole = true;
    return read;
}

// --- the runs ---

// Status=1 and Notify: a copy killed with ExitRestart, a start that fails
// at every check, a copy that hangs; a reader reads the file 20 times a
// second from Ravlok's start to its end.
struct StatusAndNotify {
    RavlokRun run;
    HangApp killed{L"st_killed.exe"};
    HangApp hung{L"st_hung.exe"};
    Probe notify{L"st_notify.exe"};
    std::wstring statusPath;
    // From the reader.
    std::atomic<int> reads{0};
    std::atomic<int> partial{0};
    std::atomic<int> absentAfterFirst{0};
    std::atomic<int> held{0};
    std::atomic<int> otherErrors{0};
    std::atomic<DWORD> otherError{0};
    // What the file said at the moments that count.
    StatusRead atFirstStart;
    StatusRead afterKill;
    DWORD afterKillMs = 0;
    DWORD startedMs = 0;
    DWORD killedPid = 0;
    DWORD newPid = 0;
    StatusRead atEnd;

    std::wstring Missing() const { return run.folder / L"nofolder\\st_missing.exe"; }
    // The system's error for a start of that program, as Ravlok gets it.
    std::string MissingError() const {
        STARTUPINFOW start = {};
        start.cb = sizeof start;
        PROCESS_INFORMATION info = {};
        std::wstring line = Missing();
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                           &info))
            return "started";
        return std::to_string(GetLastError());
    }
    std::string NotifyKey() const {
        return "Notify=" + Utf8(notify.path) + " {section} {pid} {code} {reason}\r\n";
    }
    void Start() {
        statusPath = run.folder / L"RavlokStatus.ini";
        run.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\nStatus=1\r\n" +
                  killed.Section("ProcessSafe", "--no-window --stay 600",
                                 "Interval=2\r\nExitRestart=1\r\n" + NotifyKey()) +
                  "[ProcessSafe2]\r\nMode=1\r\nProcessName=st_missing.exe\r\nProcessPath=" +
                  Utf8(Missing()) + "\r\nInterval=2\r\n" + NotifyKey() +
                  hung.Section("ProcessSafe3", "--hang-after 3000",
                               "Interval=2\r\nHangRestart=5\r\n" + NotifyKey()));
    }
    // The replace renames the new file onto the old one through a handle
    // opened for deletion and closes it a moment later: until then a reader
    // that does not share deletion is refused with a sharing violation, the
    // new file being there whole, and reads again. Only a file not found is
    // absent; any other refusal is a fault of its own.
    StatusRead ReadPastTheReplace() {
        StatusRead read = ReadStatus(statusPath, 3);
        const DWORD first = GetTickCount();
        while (read.openError == ERROR_SHARING_VIOLATION && GetTickCount() - first < kHeldBoundMs) {
            ++held;
            Sleep(kHeldRetryMs);
            read = ReadStatus(statusPath, 3);
        }
        return read;
    }
    // Reads until Ravlok has ended, and once more after.
    void Read() {
        bool seen = false;
        for (bool last = false; !last;) {
            last = run.Ended();
            const StatusRead read = ReadPastTheReplace();
            ++reads;
            if (read.present && !read.whole) ++partial;
            const bool notFound =
                read.openError == ERROR_FILE_NOT_FOUND || read.openError == ERROR_PATH_NOT_FOUND;
            if (seen && notFound) ++absentAfterFirst;
            if (!read.present && !notFound) {
                ++otherErrors;
                otherError = read.openError;
            }
            seen = seen || read.present;
            if (!last) Sleep(kReadEveryMs);
        }
    }
    static DWORD WINAPI Reader(LPVOID self) {
        static_cast<StatusAndNotify*>(self)->Read();
        return 0;
    }
    StatusRead Now() const { return ReadStatus(statusPath, 3); }
    void Steer() {
        HANDLE reader = CreateThread(nullptr, 0, Reader, this, 0, nullptr);
        run.WaitForm();
        ts::WaitUntil(
            [&] {
                atFirstStart = Now();
                return !killed.Starts().empty() &&
                       atFirstStart.Value("ProcessSafe", "State") == "running" &&
                       atFirstStart.Value("ProcessSafe2", "State") == "failed";
            },
            kFormReadyMs, kPollMs);
        if (!killed.Starts().empty()) {
            killedPid = killed.Starts()[0];
            // Not a quick end, whose next start waits a second.
            const DWORD firstSeen = GetTickCount();
            ts::WaitUntil([&] { return GetTickCount() - firstSeen >= kNotQuickMs; },
                          kNotQuickMs + 1000, kPollMs);
            const DWORD killedAt = GetTickCount();
            KillWithCode(killedPid, kKilledCode);
            ts::WaitUntil(
                [&] {
                    afterKill = Now();
                    return afterKill.Value("ProcessSafe", "Starts") == "2";
                },
                kStatusBoundMs * 3, kPollMs);
            afterKillMs = GetTickCount() - killedAt;
            // The new copy logs its start a moment after it began.
            ts::WaitUntil([&] { return killed.Starts().size() > 1; }, kStatusBoundMs, kPollMs);
            startedMs = GetTickCount() - killedAt;
            const std::vector<DWORD> starts = killed.Starts();
            if (starts.size() > 1) newPid = starts[1];
        }
        run.WaitEnd();
        WaitForSingleObject(reader, kPeriodBoundMs);
        CloseHandle(reader);
        atEnd = Now();
    }
    // The command lines Notify started, each without the program's path.
    std::vector<std::string> Notified() const {
        std::vector<std::string> lines;
        const std::string program = Utf8(notify.path) + " ";
        for (const ts::ProbeStart& start : ts::ProbeStarts(notify.path)) {
            std::string line = start.commandLine;
            if (line.rfind("\"" + Utf8(notify.path) + "\" ", 0) == 0)
                line = line.substr(program.size() + 2);
            else if (line.rfind(program, 0) == 0)
                line = line.substr(program.size());
            lines.push_back(line + (start.show == SW_HIDE ? "" : " (shown)"));
        }
        return lines;
    }
};

// The settings a Reload run and the run without the key begin with: a
// program that stays, one switched off (checked every second once it is on),
// one guarded every 2 s.
struct EditedSettings {
    Probe keep, on, off;
    std::string head;

    EditedSettings(const wchar_t* prefix, const std::string& system)
        : keep(std::wstring(prefix) + L"_keep.exe"), on(std::wstring(prefix) + L"_on.exe"),
          off(std::wstring(prefix) + L"_off.exe"), head(system) {}
    std::string First(const std::string& workTime) const {
        return "[SYSTEM]\r\nWorkTime=" + workTime + "\r\n" + head + keep.Section("ProcessSafe") +
               on.Section("ProcessSafe2", "Interval=1\r\n", "0") +
               off.Section("ProcessSafe3", "Interval=2\r\n");
    }
    // ProcessSafe2 switched on, ProcessSafe3 off.
    std::string Switched(const std::string& workTime, const std::string& keepKeys = "") const {
        return "[SYSTEM]\r\nWorkTime=" + workTime + "\r\n" + head +
               keep.Section("ProcessSafe", keepKeys) +
               on.Section("ProcessSafe2", "Interval=1\r\n") +
               off.Section("ProcessSafe3", "Interval=2\r\n", "0");
    }
};

// The file written again in three parts, kPartPauseMs apart, as a slow
// copy over a network writes it.
void WriteSlowly(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const size_t third = bytes.size() / 3;
    for (int part = 0; part < 3; ++part) {
        const size_t from = third * static_cast<size_t>(part);
        const size_t size = part == 2 ? bytes.size() - from : third;
        DWORD written = 0;
        WriteFile(file, bytes.data() + from, static_cast<DWORD>(size), &written, nullptr);
        FlushFileBuffers(file);
        if (part < 2) Sleep(kPartPauseMs);
    }
    CloseHandle(file);
}

// Reload=1, or without the key (the same edits then change nothing): the
// first edit switches ProcessSafe2 on and ProcessSafe3 off, whose copy is
// then killed; the second, written slowly, lowers WorkTime and gives
// [ProcessSafe] another Interval.
struct Edited {
    RavlokRun run;
    EditedSettings settings;
    bool reloads;
    DWORD firstEditAt = 0;
    DWORD switchedOnAfterMs = 0;
    DWORD offKilled = 0;
    size_t reloadedBeforeSecond = 0;

    Edited(const wchar_t* prefix, bool withKey)
        : settings(prefix, withKey ? "Log=1\r\nReload=1\r\n" : "Log=1\r\n"), reloads(withKey) {}
    void Start() { run.Start(settings.First(reloads ? "2" : "1")); }
    void Steer() {
        run.WaitForm();
        ts::WaitUntil(
            [&] { return !settings.keep.Starts().empty() && !settings.off.Starts().empty(); },
            kFormReadyMs, kPollMs);
        ts::WriteBytes(run.Settings(), settings.Switched(reloads ? "2" : "1"));
        firstEditAt = GetTickCount();
        // Without the key nothing is started: the bound passes.
        if (ts::WaitUntil([&] { return !settings.on.Starts().empty(); }, kSwitchedOnBoundMs + 2000,
                          kPollMs))
            switchedOnAfterMs = GetTickCount() - firstEditAt;
        // Switched off: its copy is not started again; without the key it is.
        if (!settings.off.Starts().empty()) {
            offKilled = settings.off.Starts()[0];
            ts::KillProcesses(settings.off.name);
        }
        if (reloads)
            ts::WaitUntil([&] { return !run.Events("Reloaded").empty(); }, kStatusBoundMs, kPollMs);
        else
            ts::WaitUntil([&] { return settings.off.Starts().size() > 1; }, 5000, kPollMs);
        reloadedBeforeSecond = run.Events("Reloaded").size();
        WriteSlowly(run.Settings(), settings.Switched(reloads ? "1" : "0", "Interval=5\r\n"));
        run.WaitEnd();
    }
};

struct Runs {
    StatusAndNotify status;
    Edited reload{L"rl", true};
    Edited noKey{L"nk", false};
};

class StatusNotifyReload : public ts::SideBySideSuite<Runs, kSuiteBoundMs> {
  protected:
    static void SetUpTestSuite() {
        runs_ = new Runs;
        runs_->status.Start();
        runs_->reload.Start();
        runs_->noKey.Start();
        watches_.Watch(&runs_->status);
        watches_.Watch(&runs_->reload);
        watches_.Watch(&runs_->noKey);
    }
    static void ExpectPeriod(const RavlokRun& run) {
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_GE(run.endedMs, kPeriodFromMs);
        EXPECT_LE(run.endedMs, kPeriodToMs);
    }
};

TEST_F(StatusNotifyReload, TheStatusFileTellsEachProgramAndIsNeverFoundPartial) {
    ASSERT_TRUE(Done(0));
    StatusAndNotify& s = runs_->status;
    printf("the reader read the file %d times, %d of them partial, %d absent, %d refused "
           "otherwise (last error %lu); %d opens found it held by the replace and were tried "
           "again; after the kill the file told the new copy %lu ms later\n",
           s.reads.load(), s.partial.load(), s.absentAfterFirst.load(), s.otherErrors.load(),
           s.otherError.load(), s.held.load(), s.afterKillMs);
    printf("the new copy logged its start %lu ms after the kill\n", s.startedMs);
    ExpectPeriod(s.run);
    EXPECT_GE(s.reads.load(), 1000);
    EXPECT_EQ(s.partial.load(), 0);
    EXPECT_EQ(s.absentAfterFirst.load(), 0);
    EXPECT_EQ(s.otherErrors.load(), 0) << "last error " << s.otherError.load();
    // The readers held the file open at times: the replace waited them out.
    EXPECT_TRUE(s.run.Events("StatusFailed").empty());

    const StatusRead& first = s.atFirstStart;
    ASSERT_TRUE(first.whole);
    EXPECT_EQ(first.Value("Ravlok", "Pid"), std::to_string(s.run.ravlok.Id()));
    EXPECT_EQ(first.Value("Ravlok", "State"), "guarding");
    EXPECT_TRUE(std::regex_match(first.Value("Ravlok", "Started"),
                                 std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
    ASSERT_FALSE(s.killed.Starts().empty());
    EXPECT_EQ(first.Value("ProcessSafe", "State"), "running");
    EXPECT_EQ(first.Value("ProcessSafe", "Pid"), std::to_string(s.killed.Starts()[0]));
    EXPECT_EQ(first.Value("ProcessSafe", "Starts"), "1");
    EXPECT_EQ(first.Value("ProcessSafe", "LastExitCode"), "");
    EXPECT_EQ(first.Value("ProcessSafe", "LastEnd"), "");
    EXPECT_EQ(first.Value("ProcessSafe2", "State"), "failed");
    EXPECT_EQ(first.Value("ProcessSafe2", "Pid"), "0");
    EXPECT_EQ(first.Value("ProcessSafe2", "Starts"), "0");
    EXPECT_EQ(first.Value("ProcessSafe2", "LastError"), s.MissingError());

    ASSERT_NE(s.newPid, 0u) << "not started again after the kill";
    EXPECT_LE(s.afterKillMs, kStatusBoundMs);
    EXPECT_EQ(s.afterKill.Value("ProcessSafe", "State"), "running");
    EXPECT_EQ(s.afterKill.Value("ProcessSafe", "Pid"), std::to_string(s.newPid));
    EXPECT_EQ(s.afterKill.Value("ProcessSafe", "LastExitCode"), "9");
    EXPECT_NE(s.afterKill.Value("ProcessSafe", "LastEnd"), "");

    ASSERT_TRUE(s.atEnd.whole);
    EXPECT_EQ(s.atEnd.Value("Ravlok", "State"), "ended");
    EXPECT_EQ(s.atEnd.Value("Ravlok", "ExitCode"), "0");
    // The hung copy was ended and started again.
    EXPECT_EQ(s.atEnd.Value("ProcessSafe3", "Starts"), std::to_string(s.hung.Starts().size()));
    EXPECT_EQ(s.atEnd.Value("ProcessSafe3", "LastExitCode"), "1");
}

TEST_F(StatusNotifyReload, NotifyRunsAfterEachStartThatFollowsAnEndAndOnceForAFailure) {
    ASSERT_TRUE(Done(0));
    StatusAndNotify& s = runs_->status;
    const std::vector<std::string> notified = s.Notified();
    for (const std::string& line : notified)
        printf("notified: %s\n", line.c_str());
    const std::vector<DWORD> hungStarts = s.hung.Starts();
    ASSERT_GE(hungStarts.size(), 2u) << "the hung copy was not started again";
    std::vector<std::string> expected = {"ProcessSafe2 0 " + s.MissingError() + " failed"};
    expected.push_back("ProcessSafe " + std::to_string(s.newPid) + " 9 exited");
    for (size_t i = 1; i < hungStarts.size(); ++i)
        expected.push_back("ProcessSafe3 " + std::to_string(hungStarts[i]) + " 1 hung");
    std::vector<std::string> sorted = notified;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_TRUE(s.run.Events("NotifyFailed").empty());
}

TEST_F(StatusNotifyReload, ReloadPutsEachEditInForce) {
    ASSERT_TRUE(Done(1));
    Edited& r = runs_->reload;
    printf("Reload=1: switched on, started %lu ms after the edit; the period ended %lu ms in\n",
           r.switchedOnAfterMs, r.run.endedMs);
    EXPECT_GT(r.switchedOnAfterMs, 0u) << "the program switched on was never started";
    EXPECT_LE(r.switchedOnAfterMs, kSwitchedOnBoundMs);
    EXPECT_NE(r.offKilled, 0u);
    EXPECT_EQ(r.settings.off.Starts().size(), 1u) << "switched off, yet started again";
    EXPECT_EQ(r.settings.on.Starts().size(), 1u);
    EXPECT_EQ(r.settings.keep.Starts().size(), 1u);
    // WorkTime 2 -> 1, read 20 s or more into the period.
    ExpectPeriod(r.run);
    const std::vector<std::string> reloaded = r.run.Events("Reloaded");
    for (const std::string& line : reloaded)
        printf("%s\n", line.c_str());
    EXPECT_EQ(r.reloadedBeforeSecond, 1u);
    ASSERT_EQ(reloaded.size(), 2u) << "the file written in three parts was read more than once";
    EXPECT_EQ(reloaded[0].rfind("Reloaded ProcessSafe2 Mode 0 -> 1; ProcessSafe3 Mode 1 -> 0; "
                                "ProcessSafe2 Mode=1 ProcessName=\"rl_on.exe\"",
                                0),
              0u)
        << reloaded[0];
    EXPECT_EQ(reloaded[1].rfind("Reloaded ProcessSafe Interval 10 -> 5; SYSTEM WorkTime 2 -> 1; "
                                "ProcessSafe Mode=1 ProcessName=\"rl_keep.exe\"",
                                0),
              0u)
        << reloaded[1];
    EXPECT_TRUE(r.run.Events("ReloadFailed").empty());
}

TEST_F(StatusNotifyReload, WithoutTheKeyTheSameEditsChangeNothing) {
    ASSERT_TRUE(Done(2));
    Edited& n = runs_->noKey;
    ExpectPeriod(n.run);
    EXPECT_EQ(n.switchedOnAfterMs, 0u);
    EXPECT_TRUE(n.settings.on.Starts().empty());
    EXPECT_EQ(n.settings.off.Starts().size(), 2u) << "the killed copy was not started again";
    EXPECT_TRUE(n.run.Events("Reloaded").empty());
    EXPECT_FALSE(ts::Exists(n.run.folder / L"RavlokStatus.ini"));
}

} // namespace
