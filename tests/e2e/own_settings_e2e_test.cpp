// The settings of our own on the real Ravlok.exe, one-minute work periods
// watched from outside: closing error boxes throughout the period, markers
// from the settings file, and the log.
#include <gtest/gtest.h>

#include <stdio.h>

#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fault/fault_support.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kFormReadyMs = 20000;
constexpr DWORD kPeriodEndMs = 75000;
constexpr DWORD kCycleBoundMs = 11500;
// The 10 s between two passes, with what its 20 pauses overrun here.
constexpr DWORD kRepeatWaitBoundMs = 10500;
// "应用程序错误" as code page 936 bytes.
const std::string kMarkerBytes = "\xD3\xA6\xD3\xC3\xB3\xCC\xD0\xF2\xB4\xED\xCE\xF3";
const std::string kMark = "\xEF\xBB\xBF";

// The marker as the running ANSI code page reads its bytes, in UTF-8.
std::string MarkerText() {
    const int n = MultiByteToWideChar(CP_ACP, 0, kMarkerBytes.data(),
                                      static_cast<int>(kMarkerBytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, kMarkerBytes.data(), static_cast<int>(kMarkerBytes.size()),
                        &wide[0], n);
    return ts::Narrow(wide);
}

// A UTF-8 text as it reads after a trip through the ANSI code page, the form
// in which titles reach the log: characters the code page lacks become its
// default character.
std::string AsTheCodePageHoldsIt(const std::string& utf8) {
    const std::string ansi = ts::Narrow(ts::Widen(utf8), CP_ACP);
    const int n =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], n);
    return ts::Narrow(wide);
}

using ts::Quoted;

// A copy of Ravlok.exe in a fresh folder with the settings given (ANSI bytes,
// or UTF-16 with its byte-order mark), started at once.
struct RavlokRun {
    ts::TempFolder folder;
    ts::Child ravlok;
    DWORD started = 0;

    void Start(const std::string& settings, bool utf16 = false) {
        Prepare(settings, utf16);
        Launch();
    }
    void Prepare(const std::string& settings, bool utf16 = false) {
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
        if (utf16) {
            const std::wstring wide = L"\xFEFF" + ts::Widen(settings);
            ts::WriteBytes(
                folder / L"RavlokDat.ini",
                std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
        } else {
            ts::WriteBytes(folder / L"RavlokDat.ini", ts::Narrow(ts::Widen(settings), CP_ACP));
        }
    }
    void Launch() {
        started = GetTickCount();
        ravlok = ts::Child::Start(Quoted(folder / L"Ravlok.exe"), folder.Path());
    }
    DWORD Elapsed() const { return GetTickCount() - started; }
};

// A copy of the probe helper under a name of its own, in a folder of its own.
struct Guarded {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring path;

    explicit Guarded(const std::wstring& exeName) : name(exeName), path(folder / exeName) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", path);
    }
    ~Guarded() { ts::KillProcesses(name); }
    size_t Starts() const { return ts::ProbeStarts(path).size(); }
    std::string Settings(const char* arguments) const {
        return "[ProcessSafe]\r\nMode=1\r\nProcessName=" + ts::Narrow(name) +
               "\r\nProcessPath=" + ts::Narrow(path) + " " + arguments + "\r\n";
    }
};

// --- closing error boxes throughout the period ---

// One minute with the closer on; more lines for the two sections as given.
std::string PeriodSettings(const char* closer, const char* system = "") {
    return std::string("[SYSTEM]\r\nWorkTime=1\r\n") + system + "[ErrorVisible]\r\nMode=1\r\n" +
           closer;
}

TEST(Repeat, WithoutItTheFirstPassAloneAndTheBoxStays) {
    Guarded box(L"once_box.exe");
    // There at the start, so the one pass closes it: the marker matches here.
    ts::MadeWindows early;
    ASSERT_TRUE(early.Make({{"dialog", "keep", "early.exe - " + MarkerText()}}));
    RavlokRun run;
    run.Start(PeriodSettings("") + box.Settings("--box"));
    ASSERT_TRUE(run.ravlok.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return early.Closed(0); }, kFormReadyMs));

    ASSERT_TRUE(ts::WaitUntil([&] { return run.Elapsed() >= 30000; }, 40000, 100));
    ts::MadeWindows late;
    ASSERT_TRUE(late.Make({{"dialog", "destroy", "late.exe - " + MarkerText()}}));
    EXPECT_EQ(run.ravlok.WaitExit(kPeriodEndMs - 30000), 0u);
    EXPECT_LE(run.Elapsed(), 66000u);
    EXPECT_FALSE(late.Closed(0));
    EXPECT_TRUE(IsWindow(late[0]));
    ASSERT_EQ(box.Starts(), 1u);
    EXPECT_NE(ts::WindowOf(ts::ProbeStarts(box.path)[0].pid, L"#32770", true), nullptr)
        << "the box is still up";
}

// Fifty windows, each with its thread's hidden IME window: a hundred
// top-level windows below the dialog above them. The first pass pauses 0.5 s
// after each window it looks at; a later pass only after the windows it asks
// to close, so the pass over the hundred takes moments, and a box that comes
// up just after that pass has begun is closed at the start of the next one,
// 10 s after it ends, not after half a second for each window of the desktop.
TEST(Repeat, OnABusyDesktopALateBoxWaitsOnlyForTheNextPass) {
    constexpr size_t kBusyWindows = 50;
    // The rest of a later pass over the hundred: two close requests, each
    // followed by its pause, and the windows looked at without one.
    constexpr DWORD kBusyPassBoundMs = 3000;
    constexpr DWORD kLateBoxBoundMs = kRepeatWaitBoundMs + kBusyPassBoundMs;
    // At the top when the period begins: its close says the first pass is on.
    ts::MadeWindows bottom;
    ASSERT_TRUE(bottom.Make({{"dialog", "keep", "bottom.exe - " + MarkerText()}}));
    RavlokRun run;
    run.Start(PeriodSettings("Repeat=1\r\n"));
    ASSERT_TRUE(run.ravlok.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return bottom.Closes() == 1; }, kFormReadyMs));

    std::vector<ts::WindowLine> lines(kBusyWindows, {"plain", "keep", "Status"});
    lines.push_back({"dialog", "keep", "busy.exe - " + MarkerText()});
    ts::MadeWindows busy;
    ASSERT_TRUE(busy.Make(lines));
    size_t between = 0;
    for (HWND w = GetWindow(busy[kBusyWindows], GW_HWNDNEXT); w && w != bottom[0];
         w = GetWindow(w, GW_HWNDNEXT))
        ++between;
    EXPECT_GE(between, 2 * kBusyWindows) << "top-level windows between the two dialogs";

    // The next pass begins at the dialog above the hundred.
    ASSERT_TRUE(ts::WaitUntil([&] { return busy.Closed(kBusyWindows); },
                              kRepeatWaitBoundMs + kFormReadyMs));
    const DWORD passBegun = GetTickCount();
    ts::MadeWindows late;
    ASSERT_TRUE(late.Make({{"dialog", "destroy", "late.exe - " + MarkerText()}}));
    const DWORD lateUp = GetTickCount();
    EXPECT_TRUE(ts::WaitUntil([&] { return bottom.Closes() == 2; }, kBusyPassBoundMs));
    const DWORD busyPassMs = GetTickCount() - passBegun;
    EXPECT_TRUE(
        ts::WaitUntil([&] { return late.Closed(0); }, kLateBoxBoundMs + kRepeatWaitBoundMs));
    const DWORD lateClosedMs = GetTickCount() - lateUp;
    run.ravlok.Kill();
    printf("%zu windows between the dialogs: the later pass reached the bottom dialog %lu ms after "
           "the top one; a box up then was closed %lu ms later\n",
           between, static_cast<unsigned long>(busyPassMs),
           static_cast<unsigned long>(lateClosedMs));
    EXPECT_LE(lateClosedMs, kLateBoxBoundMs);
    for (size_t i = 0; i < kBusyWindows; ++i)
        EXPECT_FALSE(busy.Closed(i)) << i;
}

// --- markers from the settings file ---

struct TitleCase {
    UINT codePage;
    const char* what;
    std::string lines; // of the [ErrorVisible] section, UTF-8
    bool utf16;
    std::vector<std::string> titles;
    std::vector<bool> closed;
};

TEST(Title, MarkersFromTheSettingsFileCloseWhatTheyName) {
    const std::vector<std::string> english = {"crash.exe - Application Error",
                                              "app.exe - Fatal Fault", "Status"};
    const std::vector<std::string> chinese = {"foo.exe - 程序错误", "foo.exe - 程序"};
    const TitleCase cases[] = {
        {1252, "no key", "", false, english, {false, false, false}},
        {1252, "empty value", "Title=\r\n", false, english, {false, false, false}},
        {1252, "the key's own name", "Title=Title\r\n", false, english, {false, false, false}},
        {1252, "one marker", "Title=Application Error\r\n", false, english, {true, false, false}},
        {1252,
         "two markers",
         "Title=Application Error|Fatal Fault\r\n",
         false,
         english,
         {true, true, false}},
        {1252, "empty pieces", "Title=||Fatal Fault|\r\n", false, english, {false, true, false}},
        {936, "no key", "", true, chinese, {false, false}},
        {936, "a Chinese marker, UTF-16 file", "Title=程序错误\r\n", true, chinese, {true, false}},
    };
    size_t ran = 0;
    for (const TitleCase& c : cases) {
        if (c.codePage != GetACP()) continue;
        ++ran;
        SCOPED_TRACE(c.what);
        // The built-in marker at the bottom: once it is closed, the pass has
        // judged every window above it.
        std::vector<ts::WindowLine> lines = {{"dialog", "keep", "control.exe - " + MarkerText()}};
        for (const std::string& title : c.titles)
            lines.push_back({"dialog", "keep", title});
        ts::MadeWindows made;
        ASSERT_TRUE(made.Make(lines));
        RavlokRun run;
        run.Start(PeriodSettings(c.lines.c_str()), c.utf16);
        ASSERT_TRUE(run.ravlok.Started());
        ASSERT_TRUE(ts::WaitUntil([&] { return made.Closed(0); }, kFormReadyMs));
        run.ravlok.Kill();
        for (size_t i = 0; i < c.titles.size(); ++i) {
            SCOPED_TRACE(c.titles[i]);
            EXPECT_EQ(made.Closed(i + 1), c.closed[i]);
        }
    }
    EXPECT_GT(ran, 0u);
}

// A marker of the user's own closes a visible dialog only: a plain window, a
// hidden dialog with the same title stay. The built-in marker closes any
// window: the plain one at the bottom shows that the pass got there.
TEST(Title, AMarkerOfTheUsersOwnClosesDialogsNotOtherWindows) {
    const std::string title = "Application Error";
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make({{"plain", "keep", "control.exe - " + MarkerText()},
                           {"plain", "keep", title},
                           {"hidden-dialog", "keep", title},
                           {"dialog", "keep", title}}));
    RavlokRun run;
    run.Start(PeriodSettings("Title=Application Error\r\n"));
    ASSERT_TRUE(run.ravlok.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return made.Closed(0); }, kFormReadyMs));
    run.ravlok.Kill();
    EXPECT_TRUE(made.Closed(3)) << "the dialog";
    EXPECT_FALSE(made.Closed(1)) << "the plain window";
    EXPECT_FALSE(made.Closed(2)) << "the hidden dialog";
    EXPECT_TRUE(IsWindow(made[1]));
    EXPECT_TRUE(IsWindowVisible(made[1]));
}

// --- the log: four copies at once, each in a folder of its own ---

// The lines of a log after its mark, each checked whole.
std::vector<std::string> LogLines(const std::wstring& path) {
    const std::string bytes = ts::ReadBytes(path);
    std::vector<std::string> lines;
    if (bytes.rfind(kMark, 0) != 0) {
        ADD_FAILURE() << "no byte-order mark at the start";
        return lines;
    }
    const std::regex whole("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                           "(Begin|Started|StartFailed|FailedCycles|Closed|Exited|End)( .*)?");
    size_t at = kMark.size();
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the log ends inside a line";
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        EXPECT_TRUE(std::regex_match(lines.back(), whole)) << lines.back();
        at = end + 2;
    }
    return lines;
}

// A value as the log writes it in double quotes.
std::string InQuotes(const std::string& value) {
    std::string quoted;
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// Seconds since 1601 of a date and time written "YYYY-MM-DD HH:MM:SS".
long long SecondsOf(const std::string& dateAndTime) {
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(std::stoi(dateAndTime.substr(0, 4)));
    time.wMonth = static_cast<WORD>(std::stoi(dateAndTime.substr(5, 2)));
    time.wDay = static_cast<WORD>(std::stoi(dateAndTime.substr(8, 2)));
    time.wHour = static_cast<WORD>(std::stoi(dateAndTime.substr(11, 2)));
    time.wMinute = static_cast<WORD>(std::stoi(dateAndTime.substr(14, 2)));
    time.wSecond = static_cast<WORD>(std::stoi(dateAndTime.substr(17, 2)));
    FILETIME units = {};
    SystemTimeToFileTime(&time, &units);
    return static_cast<long long>(
        ((static_cast<unsigned long long>(units.dwHighDateTime) << 32) | units.dwLowDateTime) /
        10000000ULL);
}

std::string Event(const std::string& line) {
    return line.size() > 20 ? line.substr(20) : line;
}

std::string Message(DWORD code) {
    wchar_t text[512] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, 512, nullptr);
    std::wstring message = text;
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        message.pop_back();
    return ts::Narrow(message);
}

// The folder Ravlok cannot write to, made before the test by the build
// machine, with Ravlok.exe and its settings in it.
std::wstring ReadOnlyFolder() {
    return ts::MachineFolder(L"RAVLOK_READONLY_FOLDER");
}

class LoggedMinute : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        minute_ = new Runs;
        Runs& r = *minute_;
        // A: a logged minute closing error boxes all period long: a guarded
        // program that shows one and waits, killed once, and a dialog that
        // comes up 30 s in.
        r.guarded.Start(PeriodSettings("Repeat=1\r\n", "Log=1\r\n") + r.program.Settings("--box"));
        // B: a path that cannot start, beside a log already at the limit.
        r.beforeLimit = ts::LogFiller(kMark, 1 << 20);
        ts::WriteBytes(r.failing.folder / L"RavlokLog.txt", r.beforeLimit);
        r.failing.Start("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n[ProcessSafe]\r\nMode=1\r\n"
                        "ProcessName=never_there.exe\r\nProcessPath=" +
                        ts::Narrow(r.failing.folder / L"never_there.exe") + "\r\n");
        // C: a folder Ravlok cannot write to.
        const std::wstring readOnly = ReadOnlyFolder();
        ts::KillProcesses(L"ro_guarded.exe");
        if (!readOnly.empty()) {
            r.readOnlyBefore = fault::FolderState(readOnly);
            r.readOnlyStarted = GetTickCount();
            r.readOnly = ts::Child::Start(Quoted(readOnly + L"Ravlok.exe"), readOnly);
            r.readOnlyProgram =
                readOnly.substr(0, readOnly.size() - 1) + L"-programs\\ro_guarded.exe";
            r.readOnlySteer = CreateThread(nullptr, 0, SteerReadOnly, &r, 0, nullptr);
        }
        // D: none of the new keys; its folder is watched throughout.
        // Its closer stays off: a pass of its own would close A's boxes.
        r.plain.Prepare("[SYSTEM]\r\nWorkTime=1\r\n[ErrorVisible]\r\nMode=0\r\n" +
                        r.plainProgram.Settings("--stay 300"));
        r.plainBefore = fault::FolderState(r.plain.folder.Path());
        r.plain.Launch();
        r.stopWatch = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        r.watcher = CreateThread(nullptr, 0, WatchPlainFolder, &r, 0, nullptr);
    }
    static void TearDownTestSuite() {
        if (minute_->readOnlySteer) {
            WaitForSingleObject(minute_->readOnlySteer, kPeriodEndMs);
            CloseHandle(minute_->readOnlySteer);
        }
        SetEvent(minute_->stopWatch);
        WaitForSingleObject(minute_->watcher, 10000);
        CloseHandle(minute_->watcher);
        CloseHandle(minute_->stopWatch);
        delete minute_;
        minute_ = nullptr;
    }

    struct Runs {
        Guarded program{L"log_box.exe"};
        RavlokRun guarded;
        RavlokRun failing;
        std::string beforeLimit;
        ts::Child readOnly;
        DWORD readOnlyStarted = 0;
        std::set<std::string> readOnlyBefore;
        std::wstring readOnlyProgram;
        HANDLE readOnlySteer = nullptr;
        // What the steering thread saw: the first start, and the second after a kill.
        DWORD readOnlyFirstStart = 0;
        DWORD readOnlyRestart = 0;
        DWORD readOnlyEnded = 0;
        Guarded plainProgram{L"plain_guarded.exe"};
        RavlokRun plain;
        std::set<std::string> plainBefore;
        std::vector<std::set<std::string>> plainChanged;
        HANDLE stopWatch = nullptr;
        HANDLE watcher = nullptr;
    };

    // The same steps as in a folder that can be written: found missing and
    // started after the first pause, killed, started again within a cycle.
    static DWORD WINAPI SteerReadOnly(LPVOID parameter) {
        Runs* r = static_cast<Runs*>(parameter);
        if (!ts::WaitUntil([&] { return !ts::ProbeStarts(r->readOnlyProgram).empty(); }, 20000, 50))
            return 0;
        r->readOnlyFirstStart = GetTickCount() - r->readOnlyStarted;
        ts::KillProcesses(L"ro_guarded.exe");
        const DWORD killedAt = GetTickCount();
        if (ts::WaitUntil([&] { return ts::ProbeStarts(r->readOnlyProgram).size() >= 2; },
                          kCycleBoundMs, 50))
            r->readOnlyRestart = GetTickCount() - killedAt;
        if (r->readOnly.WaitExit(kPeriodEndMs) != STILL_ACTIVE)
            r->readOnlyEnded = GetTickCount() - r->readOnlyStarted;
        return 0;
    }

    static DWORD WINAPI WatchPlainFolder(LPVOID parameter) {
        Runs* r = static_cast<Runs*>(parameter);
        do {
            const std::set<std::string> now = fault::FolderState(r->plain.folder.Path());
            if (now != r->plainBefore) r->plainChanged.push_back(now);
        } while (r->plain.ravlok.WaitExit(0) == STILL_ACTIVE &&
                 WaitForSingleObject(r->stopWatch, 100) == WAIT_TIMEOUT);
        return 0;
    }

    static Runs* minute_;
};

LoggedMinute::Runs* LoggedMinute::minute_ = nullptr;

TEST_F(LoggedMinute, BoxesClosedAllPeriodLongAndEveryStartLogged) {
    Runs& r = *minute_;
    ASSERT_TRUE(r.guarded.ravlok.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return r.program.Starts() >= 1; }, 20000, 50));
    // Killed, box and all: started again within a cycle.
    ts::KillProcesses(r.program.name);
    ASSERT_TRUE(ts::WaitUntil([&] { return r.program.Starts() >= 2; }, kCycleBoundMs, 50));
    ASSERT_TRUE(ts::WaitUntil([&] { return r.guarded.Elapsed() >= 30000; }, 40000, 100));
    const std::string lateTitle = "日志测试.exe - " + MarkerText();
    ts::MadeWindows late;
    ASSERT_TRUE(late.Make({{"dialog", "destroy", lateTitle}}));
    bool lateClosedInTime = false;
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(ts::WaitUntil(
        [&] {
            code = r.guarded.ravlok.WaitExit(0);
            if (code == STILL_ACTIVE && late.Closed(0)) lateClosedInTime = true;
            return code != STILL_ACTIVE;
        },
        kPeriodEndMs, 100));
    EXPECT_EQ(code, 0u);
    EXPECT_GE(r.guarded.Elapsed(), 60000u);
    EXPECT_LE(r.guarded.Elapsed(), 66000u);
    EXPECT_TRUE(lateClosedInTime) << "a dialog that came up 30 s in was left for the period";
    // Each box closed lets its process end, and the guard starts it again.
    const std::vector<ts::ProbeStart> starts = ts::ProbeStarts(r.program.path);
    EXPECT_GE(starts.size(), 3u);

    const std::vector<std::string> lines = LogLines(r.guarded.folder / L"RavlokLog.txt");
    ASSERT_GE(lines.size(), 5u);
    const std::wstring programFolder =
        r.program.folder.Path().substr(0, r.program.folder.Path().size() - 1);
    // The period ends a minute after its Begin line, in local time as the
    // line's own stamp.
    std::smatch until;
    const std::string begin = Event(lines[0]);
    ASSERT_TRUE(std::regex_search(begin, until,
                                  std::regex("^Begin Ravlok 1.0.0.0; WorkTime=1 until "
                                             "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d); ")))
        << begin;
    const long long untilAfter = SecondsOf(until[1].str()) - SecondsOf(lines[0].substr(0, 19));
    EXPECT_GE(untilAfter, 59) << begin;
    EXPECT_LE(untilAfter, 60) << begin;
    EXPECT_EQ(begin.substr(static_cast<size_t>(until.length(0))),
              "ErrorVisible Mode=1 Repeat=1 Title=\"\"; "
              "ProcessSafe Mode=1 ProcessName=\"log_box.exe\" ProcessPath=\"" +
                  InQuotes(ts::Narrow(r.program.path)) +
                  " --box\" Interval=10; Log=1; command line <" + ts::Narrow(r.program.path) +
                  " --box> in folder <" + ts::Narrow(programFolder) + ">");
    // The starts in the order they were made, each with its id; a box closed
    // (answered) before every start after the kill's; the late dialog; the end.
    const std::string startedTail = " command line <" + ts::Narrow(r.program.path) + " --box>";
    const std::regex closed("Closed pid=(\\d+) answered=(yes|no) title=\"(.*)\"");
    const std::string boxTitle = "log_box.exe - " + MarkerText();
    // The first copy is killed, each later one ends by itself once its box is
    // closed; the guard holds each and says so before the next start.
    const std::regex exited(
        "Exited ProcessSafe pid=(\\d+) code=(\\d+) \\(0x[0-9A-F]{8}\\) ran=\\d+s "
        "ended=(\\d\\d:\\d\\d:\\d\\d)");
    size_t started = 0, boxesSinceStart = 0, lateAt = 0, endAt = 0, exits = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string event = Event(lines[i]);
        std::smatch parts;
        if (event.rfind("Started ", 0) == 0) {
            ASSERT_LT(started, starts.size()) << event;
            EXPECT_EQ(event, "Started ProcessSafe pid=" + std::to_string(starts[started].pid) +
                                 startedTail);
            if (started >= 2) {
                EXPECT_GE(boxesSinceStart, 1u) << "start " << started;
            }
            ++started;
            boxesSinceStart = 0;
        } else if (std::regex_match(event, parts, closed)) {
            EXPECT_EQ(parts[2].str(), "yes") << event;
            if (parts[3].str() == boxTitle) {
                EXPECT_EQ(parts[1].str(), std::to_string(starts.at(started - 1).pid));
                ++boxesSinceStart;
            } else {
                EXPECT_EQ(parts[3].str(), AsTheCodePageHoldsIt(lateTitle));
                lateAt = i;
            }
        } else if (std::regex_match(event, parts, exited)) {
            ASSERT_GT(started, 0u) << event;
            EXPECT_EQ(parts[1].str(), std::to_string(starts[started - 1].pid)) << event;
            EXPECT_EQ(parts[2].str(), started == 1 ? "1" : "0") << event;
            // A copy ended before the line that tells it.
            EXPECT_TRUE(ts::TimeOfDayNotAfter(parts[3].str(), lines[i].substr(11, 8))) << lines[i];
            ++exits;
        } else if (event == "End work period over, exit code 0") {
            EXPECT_EQ(endAt, 0u) << "two ends";
            endAt = i;
        } else {
            ADD_FAILURE() << "unexpected " << event;
        }
    }
    EXPECT_EQ(started, starts.size()) << "every start logged";
    EXPECT_GE(exits + 1, started) << "every start after the first follows a logged end";
    EXPECT_LE(exits, started);
    std::cout << "starts " << starts.size() << ", log lines " << lines.size() << ":\n";
    for (const std::string& line : lines)
        std::cout << "  " << line << "\n";
    EXPECT_GT(lateAt, 0u) << "the late dialog's close logged";
    EXPECT_GT(endAt, lateAt);
}

TEST_F(LoggedMinute, APathThatCannotStartIsOneLineAndItsCountOfCycles) {
    Runs& r = *minute_;
    ASSERT_TRUE(r.failing.ravlok.Started());
    EXPECT_EQ(r.failing.ravlok.WaitExit(kPeriodEndMs), 0u);
    // The full log was moved aside whole, and a new one started.
    EXPECT_EQ(ts::ReadBytes(r.failing.folder / L"RavlokLog.old.txt"), r.beforeLimit);
    const std::vector<std::string> lines = LogLines(r.failing.folder / L"RavlokLog.txt");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Event(lines[0]).rfind("Begin Ravlok ", 0), 0u);
    EXPECT_EQ(Event(lines[1]), "StartFailed ProcessSafe code=2 message=\"" +
                                   Message(ERROR_FILE_NOT_FOUND) + "\" command line <" +
                                   ts::Narrow(r.failing.folder / L"never_there.exe") + ">");
    EXPECT_EQ(Event(lines[2]), "FailedCycles ProcessSafe code=2 cycles=6");
    EXPECT_EQ(Event(lines[3]), "End work period over, exit code 0");
}

TEST_F(LoggedMinute, AFolderThatCannotBeWrittenChangesNothingElse) {
    Runs& r = *minute_;
    const std::wstring folder = ReadOnlyFolder();
    ASSERT_FALSE(folder.empty()) << "the read-only folder was not made";
    ASSERT_TRUE(r.readOnly.Started());
    ASSERT_NE(r.readOnlySteer, nullptr);
    EXPECT_EQ(r.readOnly.WaitExit(kPeriodEndMs), 0u);
    EXPECT_EQ(WaitForSingleObject(r.readOnlySteer, 10000), WAIT_OBJECT_0);
    EXPECT_GE(r.readOnlyFirstStart, 9000u);
    EXPECT_LE(r.readOnlyFirstStart, 14000u);
    EXPECT_GT(r.readOnlyRestart, 0u) << "not started again after the kill";
    EXPECT_LE(r.readOnlyRestart, kCycleBoundMs);
    EXPECT_GE(r.readOnlyEnded, 60000u);
    EXPECT_LE(r.readOnlyEnded, 66000u);
    EXPECT_FALSE(ts::Exists(folder + L"RavlokLog.txt"));
    EXPECT_EQ(fault::FolderState(folder), r.readOnlyBefore);
    ts::KillProcesses(L"ro_guarded.exe");
}

TEST_F(LoggedMinute, WithoutTheNewKeysNoFileAppearsDuringOrAfter) {
    Runs& r = *minute_;
    ASSERT_TRUE(r.plain.ravlok.Started());
    EXPECT_EQ(r.plain.ravlok.WaitExit(kPeriodEndMs), 0u);
    EXPECT_EQ(WaitForSingleObject(r.watcher, 10000), WAIT_OBJECT_0);
    EXPECT_GE(r.plainProgram.Starts(), 1u) << "the guard did its work";
    EXPECT_TRUE(r.plainChanged.empty()) << r.plainChanged.size() << " listings differed";
    EXPECT_EQ(fault::FolderState(r.plain.folder.Path()), r.plainBefore);
    EXPECT_EQ(r.plainBefore.size(), 2u) << "Ravlok.exe and RavlokDat.ini";
}

} // namespace
