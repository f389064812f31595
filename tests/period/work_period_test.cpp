// The work period driven through the platform table: a fake clock that moves
// only when the guard waits, a process end that ends the guard's thread, and
// a record of every call the guard makes, in order. Some runs take place in
// the real main form, where another thread sends and posts real messages to
// the form in the middle of the pauses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/main_form.h"
#include <set>
#include <string>
#include <vector>

#include "fault/fault_support.h"
#include "guard/error_dialog_closer.h"
#include "guard/folder_lock.h"
#include "guard/guarded_program.h"
#include "guard/process_actions.h"
#include "guard/run_log.h"
#include "guard/session_end.h"
#include "guard/work_period.h"
#include "platform/pause.h"
#include "platform/system.h"
#include "support/guard_thread.h"
#include "support/test_support.h"

namespace {

constexpr UINT kPostedProbe = WM_APP + 1;
constexpr DWORD kSendBoundMs = 10000;
constexpr DWORD kDeliveryStepMs = 50;
constexpr int32_t kRunModally = 1;

// A message another thread sends to the form, at ms into the pause-th pause
// (1-based, the final pause counted too).
struct Arrival {
    size_t pause;
    DWORD at;
    UINT message;
    WPARAM wParam;
    const char* name;
};

// One sending thread: it posts a probe first, so that a posted message waits
// in the queue while the sent one is handled.
struct Sender {
    HWND form;
    UINT message;
    WPARAM wParam;
    BOOL posted;
    LRESULT sent;
    DWORD_PTR reply;
    HANDLE thread;
};

std::vector<std::string> Calls;
DWORD Now;
DWORD ExtraPerWait;      // time beyond what a wait asked for: a late wake-up, the guard's work
size_t PausesBeforeStop; // 0: never stop the run from outside
size_t TimedOutWaits;
bool RecordCalls;
bool RealSnapshot;
bool RealStart;
std::wstring LastProfileFile;
HANDLE FakeThread;
int ExitCode;
int32_t FlagAtExit;
DWORD NowAtExit;
DWORD(WINAPI* RealWait)(DWORD);
std::vector<Arrival> Arrivals;
size_t NextArrival;
size_t PauseIndex;
bool WokenLast; // the last wait came back for a message: the same pause goes on
DWORD PauseStart;
std::vector<DWORD> PauseStarts;
HWND GuardForm;
std::vector<std::unique_ptr<Sender>> Senders;
size_t PostedLeftInQueue;
// Called when a pause has run its time, with its 1-based number, after the
// clock moved.
std::function<void(size_t)> PauseHook;
std::string CloserSeen; // what the closer was told when its thread was made

void Record(const std::string& call) {
    if (RecordCalls) Calls.push_back(call);
}

DWORD WINAPI FakeGetTickCount() {
    Record("tick");
    return Now;
}

// A Sleep would hold every message sent to the form; it shows in the record.
void WINAPI FakeSleep(DWORD ms) {
    Record("sleep " + std::to_string(ms));
}

DWORD WINAPI SendFromElsewhere(LPVOID parameter) {
    Sender* sender = static_cast<Sender*>(parameter);
    sender->posted = PostMessageW(sender->form, kPostedProbe, 0, 0);
    sender->sent = SendMessageTimeoutW(sender->form, sender->message, sender->wParam, 0, SMTO_BLOCK,
                                       kSendBoundMs, &sender->reply);
    return 0;
}

// Has another thread send the message, and lets the real wait take it in,
// as the program's own wait would, until the sender has its answer.
void Deliver(const Arrival& arrival) {
    Senders.emplace_back(
        new Sender{GuardForm, arrival.message, arrival.wParam, FALSE, 0, 0, nullptr});
    Sender* sender = Senders.back().get();
    sender->thread = CreateThread(nullptr, 0, SendFromElsewhere, sender, 0, nullptr);
    const DWORD start = GetTickCount();
    while (sender->thread && WaitForSingleObject(sender->thread, 0) == WAIT_TIMEOUT &&
           GetTickCount() - start < kSendBoundMs)
        RealWait(kDeliveryStepMs);
    const bool answered = sender->thread && WaitForSingleObject(sender->thread, 0) == WAIT_OBJECT_0;
    Record(std::string(answered && sender->sent ? "answered " : "unanswered ") + arrival.name +
           " reply " + std::to_string(sender->reply));
}

DWORD WINAPI FakeWait(DWORD ms) {
    Record("wait " + std::to_string(ms) + " flag " + std::to_string(WorkEndFlag.load()));
    if (!WokenLast) {
        ++PauseIndex;
        PauseStart = Now;
        PauseStarts.push_back(Now);
    }
    WokenLast = false;
    const DWORD into = Now - PauseStart;
    if (NextArrival < Arrivals.size()) {
        const Arrival arrival = Arrivals[NextArrival];
        if (arrival.pause == PauseIndex && arrival.at > into && arrival.at - into < ms) {
            ++NextArrival;
            Now = PauseStart + arrival.at;
            WokenLast = true;
            Deliver(arrival);
            return WAIT_OBJECT_0;
        }
    }
    Now += ms + ExtraPerWait;
    if (PauseHook) PauseHook(PauseIndex);
    if (++TimedOutWaits == PausesBeforeStop) {
        Calls.push_back("stopped from outside");
        ExitThread(0);
    }
    return WAIT_TIMEOUT;
}

DWORD WINAPI RecordingProfileRead(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer,
                                  DWORD size, LPCWSTR file) {
    Record("read " + ts::Narrow(section) + "/" + ts::Narrow(key));
    LastProfileFile = file ? file : L"(null)";
    return GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
}

HANDLE WINAPI FakeSnapshot(DWORD flags, DWORD id) {
    Record("snapshot");
    return RealSnapshot ? CreateToolhelp32Snapshot(flags, id) : INVALID_HANDLE_VALUE;
}

// Records the command line and the start-up record's flags and show command;
// starts the program for real only when asked to.
BOOL WINAPI FakeCreateProcessW(LPCWSTR application, LPWSTR commandLine,
                               LPSECURITY_ATTRIBUTES processAttributes,
                               LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                               LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW start,
                               LPPROCESS_INFORMATION created) {
    Record("start " + ts::Narrow(commandLine ? commandLine : L"") + " flags " +
           std::to_string(start->dwFlags) + " show " + std::to_string(start->wShowWindow));
    if (!RealStart) return FALSE;
    return CreateProcessW(application, commandLine, processAttributes, threadAttributes, inherit,
                          flags, environment, folder, start, created);
}

HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                               LPDWORD) {
    Record("thread stack " + std::to_string(stack) + " parameter " +
           std::to_string(reinterpret_cast<UINT_PTR>(parameter)) + " flags " +
           std::to_string(flags) + (routine == ErrorDialogCloser ? " closer" : " other") +
           (security ? " secured" : ""));
    CloserSeen = "repeat " + std::to_string(CloserSettings.Repeat);
    for (int32_t i = 0; i < CloserSettings.TitleMarkerCount; ++i)
        CloserSeen += " [" + ts::S(CloserSettings.TitleMarkers[i]) + "]";
    FakeThread = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return FakeThread;
}

BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
    if (handle == FakeThread) Record("close thread");
    return CloseHandle(handle);
}

int WINAPI FakeMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    char line[64];
    wsprintfA(line, " style %#x owner %p", style, static_cast<void*>(owner));
    Record("box " + ts::Narrow(text) + " | " + ts::Narrow(caption) + line);
    return IDOK;
}

void WINAPI FakeCoUninitialize() {
    Record("couninitialize");
}

void WINAPI FakeExitProcess(UINT code) {
    Calls.push_back("exit " + std::to_string(code));
    ExitCode = static_cast<int>(code);
    FlagAtExit = WorkEndFlag.load();
    NowAtExit = Now;
    MSG message;
    while (PeekMessageW(&message, nullptr, kPostedProbe, kPostedProbe, PM_REMOVE))
        ++PostedLeftInQueue;
    ExitThread(0);
}

// A wait that plays a script of wake-ups: how far the clock moves in each
// call and what the call answers; past the script it runs its whole time.
struct WaitStep {
    DWORD advance;
    DWORD result;
};
std::vector<WaitStep> Script;
size_t NextStep;
std::vector<DWORD> Waited;

DWORD WINAPI ScriptedWait(DWORD ms) {
    Waited.push_back(ms);
    if (NextStep < Script.size()) {
        const WaitStep step = Script[NextStep++];
        Now += step.advance;
        return step.result;
    }
    Now += ms;
    return WAIT_TIMEOUT;
}

// The work period as the program runs it: inside the creation of the main form.
int32_t NoteFormAndWork(HWND* window, int32_t userValue) {
    GuardForm = *window;
    return RunWorkPeriod(window, userValue);
}

DWORD WINAPI ShowForm(LPVOID) {
    ShowMainForm(nullptr, kRunModally, 0);
    return 1; // the form's creation never comes back
}

class WorkPeriod : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearGuardState();
        JoinSenders();
        Senders.clear();
        Calls.clear();
        Now = 1000;
        ExtraPerWait = 0;
        PausesBeforeStop = 0;
        TimedOutWaits = 0;
        RecordCalls = true;
        RealSnapshot = false;
        RealStart = false;
        PauseHook = nullptr;
        LastProfileFile.clear();
        FakeThread = nullptr;
        ExitCode = -1;
        FlagAtExit = -1;
        NowAtExit = 0;
        Arrivals.clear();
        NextArrival = 0;
        PauseIndex = 0;
        WokenLast = false;
        PauseStart = 0;
        PauseStarts.clear();
        GuardForm = nullptr;
        PostedLeftInQueue = 0;
        CloserSeen.clear();
        ts::PretendModulePath(folder_ / L"Ravlok.exe");
        RealWait = Sys.WaitForSentMessages;
        Sys.GetTickCount = FakeGetTickCount;
        Sys.Sleep = FakeSleep;
        Sys.WaitForSentMessages = FakeWait;
        Sys.GetPrivateProfileStringW = RecordingProfileRead;
        Sys.CreateToolhelp32Snapshot = FakeSnapshot;
        Sys.CreateProcessW = FakeCreateProcessW;
        Sys.CreateThread = FakeCreateThread;
        Sys.CloseHandle = RecordingCloseHandle;
        Sys.MessageBoxW = FakeMessageBoxW;
        Sys.CoUninitialize = FakeCoUninitialize;
        Sys.ExitProcess = FakeExitProcess;
    }
    void TearDown() override {
        JoinSenders();
        FormCreationHandler = RunWorkPeriod;
        ResetSystemCalls();
        ClearGuardState();
        PauseHook = nullptr;
    }

    // A sender whose form went with the guard's thread has its answer (a
    // failure) by then.
    static void JoinSenders() {
        for (const std::unique_ptr<Sender>& sender : Senders) {
            if (!sender->thread) continue;
            EXPECT_EQ(WaitForSingleObject(sender->thread, kSendBoundMs), WAIT_OBJECT_0);
            CloseHandle(sender->thread);
            sender->thread = nullptr;
        }
    }

    size_t Posted() const {
        size_t posted = 0;
        for (const std::unique_ptr<Sender>& sender : Senders)
            posted += sender->posted ? 1 : 0;
        return posted;
    }

    void WriteSettings(const std::string& text) {
        ts::WriteBytes(folder_ / L"RavlokDat.ini", text);
    }

    // Runs the work period on a thread of its own until the guard ends it.
    void Run() { ASSERT_TRUE(ts::RunWorkPeriodOnThread(60000)); }

    // The same inside a real main form on that thread, the program's way.
    void RunInForm() {
        FormCreationHandler = NoteFormAndWork;
        ASSERT_TRUE(ts::RunGuardThread(ShowForm, 120000));
        JoinSenders();
    }

    std::vector<std::string> CallsAfterReads() const {
        std::vector<std::string> rest;
        for (const std::string& call : Calls)
            if (call.rfind("read ", 0) != 0) rest.push_back(call);
        return rest;
    }

    size_t Count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : Calls)
            n += c == call;
        return n;
    }

    size_t CountStarting(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& c : Calls)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }

    ts::TempFolder folder_;
};

// Volume and file index: the same for every name of one file.
std::string FileIdentity(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "no file";
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
           ":" + std::to_string(info.nFileIndexLow);
}

// A folder below base whose path, with "\\Ravlok.exe" after it, is exactly
// units long; made of components short enough for any file system.
std::wstring FolderForExePath(const std::wstring& base, size_t units) {
    const std::wstring exe = L"\\Ravlok.exe";
    std::wstring folder = base;
    if (folder.back() == L'\\') folder.pop_back();
    while (folder.size() + exe.size() < units) {
        const size_t left = units - exe.size() - folder.size() - 1;
        const size_t part = left > 200 ? 150 : left;
        folder += L"\\" + std::wstring(part, L'd');
        if (!CreateDirectoryW(folder.c_str(), nullptr)) {
            ADD_FAILURE() << "cannot make a folder " << folder.size() << " long";
            return folder;
        }
    }
    return folder;
}

using Calls_t = std::vector<std::string>;

TEST_F(WorkPeriod, MissingSettingsShowsTheBoxAndEnds) {
    Run();
    EXPECT_EQ(Calls, (Calls_t{"box 没有发现RavlokDat.ini | 错误提示 style 0x1010 owner 00000000",
                              "couninitialize", "exit 0"}));
}

TEST_F(WorkPeriod, FolderNamedLikeTheSettingsCountsAsPresent) {
    ASSERT_TRUE(CreateDirectoryW((folder_ / L"RavlokDat.ini").c_str(), nullptr));
    Run();
    EXPECT_EQ(Calls.front(), "read SYSTEM/WorkTime");
    EXPECT_EQ(Count("exit 0"), 1u);
    EXPECT_EQ(Count("wait 10000 flag 0"), 0u);
}

// The reads of our own sections' keys, after all others: [ProcessSafe]'s
// own keys when it is guarded, then the Mode of each section after it.
Calls_t ThenOwnReads(Calls_t reads, bool firstGuarded) {
    if (firstGuarded)
        reads.insert(reads.end(),
                     {"read ProcessSafe/Interval", "read ProcessSafe/HangRestart",
                      "read ProcessSafe/MemoryRestart", "read ProcessSafe/RestartAt",
                      "read ProcessSafe/CloseWait", "read ProcessSafe/ExitRestart",
                      "read ProcessSafe/Output", "read ProcessSafe/OutputLimit",
                      "read ProcessSafe/Notify", "read ProcessSafe/Tree", "read ProcessSafe/Show",
                      "read ProcessSafe/Folder", "read ProcessSafe/Environment",
                      "read ProcessSafe/StartDelay", "read ProcessSafe/After",
                      "read ProcessSafe/StopCodes", "read ProcessSafe/CloseAtEnd"});
    for (int section = 2; section <= 8; ++section)
        reads.push_back("read ProcessSafe" + std::to_string(section) + "/Mode");
    return reads;
}

TEST_F(WorkPeriod, SettingsReadInOrderAndGuardKeysOnlyWhenGuarding) {
    struct Case {
        const char* guard;
        const char* closer;
        Calls_t reads;
    };
    const Case cases[] = {
        {"1", "0",
         ThenOwnReads({"read SYSTEM/WorkTime", "read ErrorVisible/Mode", "read ProcessSafe/Mode",
                       "read ProcessSafe/ProcessName", "read ProcessSafe/ProcessPath",
                       "read SYSTEM/Log", "read SYSTEM/EventLog", "read SYSTEM/Status",
                       "read SYSTEM/Reload"},
                      true)},
        {"2", "0",
         ThenOwnReads({"read SYSTEM/WorkTime", "read ErrorVisible/Mode", "read ProcessSafe/Mode",
                       "read SYSTEM/Log", "read SYSTEM/EventLog", "read SYSTEM/Status",
                       "read SYSTEM/Reload"},
                      false)},
        {"0", "2",
         ThenOwnReads({"read SYSTEM/WorkTime", "read ErrorVisible/Mode", "read ProcessSafe/Mode",
                       "read SYSTEM/Log", "read SYSTEM/EventLog", "read SYSTEM/Status",
                       "read SYSTEM/Reload"},
                      false)},
        // The closer's own keys are read only for a closer that starts.
        {"0", "1",
         ThenOwnReads({"read SYSTEM/WorkTime", "read ErrorVisible/Mode", "read ProcessSafe/Mode",
                       "read SYSTEM/Log", "read SYSTEM/EventLog", "read SYSTEM/Status",
                       "read SYSTEM/Reload", "read ErrorVisible/Repeat", "read ErrorVisible/Title"},
                      false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("guard ") + c.guard + " closer " + c.closer);
        SetUp();
        WriteSettings(std::string("[SYSTEM]\r\nWorkTime=0\r\n[ProcessSafe]\r\nMode=") + c.guard +
                      "\r\nProcessName=a.exe\r\nProcessPath=b\r\n[ErrorVisible]\r\nMode=" +
                      c.closer + "\r\n");
        Run();
        Calls_t reads;
        for (const std::string& call : Calls)
            if (call.rfind("read ", 0) == 0) reads.push_back(call);
        EXPECT_EQ(reads, c.reads);
        // Every read comes before anything else the work period does.
        EXPECT_EQ(Calls_t(Calls.begin(), Calls.begin() + static_cast<long>(reads.size())), reads);
    }
}

TEST_F(WorkPeriod, NoTimeToWorkEndsAtTheFirstTest) {
    const char* values[] = {nullptr, "", "0", "-5", "abc", "WorkTime", "2147483648"};
    for (const char* value : values) {
        SCOPED_TRACE(value ? value : "(missing)");
        SetUp();
        std::string settings = "[ErrorVisible]\r\nMode=1\r\n[SYSTEM]\r\n";
        if (value) settings += std::string("WorkTime=") + value + "\r\n";
        WriteSettings(settings);
        Run();
        EXPECT_EQ(
            CallsAfterReads(),
            (Calls_t{"thread stack 1048576 parameter 1 flags 0 closer", "close thread", "tick",
                     "tick", "tick", "wait 2000 flag 1", "tick", "couninitialize", "exit 0"}));
    }
}

TEST_F(WorkPeriod, OneMinuteIsSixPausesWithTheGuardAfterEach) {
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=app.exe\r\n"
                  "ProcessPath=C:\\Tools\\app.exe\r\n");
    Run();
    Calls_t expected = {"tick"};
    for (int cycle = 0; cycle < 6; ++cycle) {
        // The test, then the pause (one tick reading at each end), then the guard.
        expected.insert(expected.end(), {"tick", "tick", "wait 10000 flag 0", "tick", "snapshot",
                                         "start C:\\Tools\\app.exe flags 1 show 1"});
    }
    expected.insert(expected.end(),
                    {"tick", "tick", "wait 2000 flag 1", "tick", "couninitialize", "exit 0"});
    EXPECT_EQ(CallsAfterReads(), expected);
    // The process end released the texts it had read.
    EXPECT_TRUE(Programs[0].settings.name.Empty());
    EXPECT_TRUE(Programs[0].settings.path.Empty());
}

TEST_F(WorkPeriod, SlowGuardChecksStillEndAtTheFirstTestPastTheLimit) {
    // 10 s pause plus 3 s of guard work: tests at 0, 13, 26, 39, 52, then 65 s.
    ExtraPerWait = 3000;
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\n");
    Run();
    EXPECT_EQ(Count("wait 10000 flag 0"), 5u);
    EXPECT_EQ(Count("exit 0"), 1u);
}

TEST_F(WorkPeriod, RunningProgramIsNotStartedAgain) {
    RealSnapshot = true;
    const std::wstring self = ts::BinFolder() + L"work_period_test.exe";
    ASSERT_TRUE(ts::Exists(self));
    WriteSettings(
        "[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=WORK_PERIOD_TEST.exe\r\n"
        "ProcessPath=C:\\never.exe\r\n");
    Run();
    EXPECT_EQ(Count("snapshot"), 6u);
    EXPECT_EQ(CountStarting("start "), 0u);
}

// A name that never matches what the path starts: the copy started last is
// known by its id and creation time, so while it runs no other is started,
// and once it is gone the next cycle starts one again. Real processes; only
// the clock is steered.
TEST_F(WorkPeriod, UnmatchedNameStartsOneCopyWhileItRuns) {
    RealSnapshot = true;
    RealStart = true;
    ts::TempFolder programs;
    const std::wstring name = L"unmatched" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::wstring program = programs / name;
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", program);
    const std::string line = "\"" + ts::Narrow(program, CP_ACP) + "\" --stay 300";
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\n"
                  "ProcessName=" +
                  ts::Narrow(name, CP_ACP) +
                  " ; the program\r\n"
                  "ProcessPath=" +
                  line + "\r\n");
    // Killed in the fourth pause, after three cycles of it running.
    PauseHook = [&](size_t pause) {
        if (pause != 4) return;
        Calls.push_back("killed");
        ts::KillProcesses(name);
    };
    Run();
    // The first copy was killed; the second one runs on.
    const std::vector<DWORD> running = ts::ProcessIds(name);

    const std::string start = "start " + line + " flags 1 show 1";
    const Calls_t pause = {"tick", "tick", "wait 10000 flag 0", "tick"};
    Calls_t expected = {"tick"};
    for (int cycle = 1; cycle <= 6; ++cycle) {
        expected.insert(expected.end(), pause.begin(), pause.end());
        if (cycle == 4) expected.insert(expected.end() - 1, "killed");
        expected.push_back("snapshot");
        if (cycle == 1 || cycle == 4) expected.push_back(start);
    }
    expected.insert(expected.end(),
                    {"tick", "tick", "wait 2000 flag 1", "tick", "couninitialize", "exit 0"});
    EXPECT_EQ(CallsAfterReads(), expected);
    ASSERT_EQ(running.size(), 1u);
    ts::ProbeStart second = {};
    EXPECT_TRUE(ts::WaitUntil(
        [&] {
            for (const ts::ProbeStart& s : ts::ProbeStarts(program))
                if (s.pid == running[0]) second = s;
            return second.pid != 0;
        },
        15000));
    EXPECT_EQ(second.show, SW_SHOWNORMAL);
    ts::KillProcesses(name);
}

TEST_F(WorkPeriod, EmptyProgramNameStartsNothing) {
    const char* names[] = {"", "ProcessName"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        SetUp();
        WriteSettings(
            std::string("[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=") +
            name + "\r\nProcessPath=C:\\Tools\\app.exe\r\n");
        Run();
        EXPECT_EQ(Count("wait 10000 flag 0"), 6u);
        EXPECT_EQ(Count("snapshot"), 0u);
        EXPECT_EQ(CountStarting("start "), 0u);
    }
}

// The settings beside the executable are found whatever the folder is called
// and however long its path: the path goes to the system in UTF-16, as the
// system gave it, through a buffer that grows with it.
TEST_F(WorkPeriod, SettingsFoundInAnyFolder) {
    const std::wstring base = folder_.Path();
    struct Case {
        const char* what;
        std::wstring folder;
    };
    std::vector<Case> cases = {
        {"Korean, beyond code page 936", base + ts::Widen("한국어")},
        {"an emoji, beyond every ANSI code page", base + ts::Widen("emoji😀")},
        {"Chinese", base + ts::Widen("中文目录")},
    };
    for (Case& c : cases)
        ASSERT_TRUE(CreateDirectoryW(c.folder.c_str(), nullptr)) << c.what;
    // Executable paths about the buffer's first size of 512 units and beyond.
    // 256 and 257: settings paths of MAX_PATH - 1 and exactly MAX_PATH units.
    const size_t lengths[] = {256, 257, 300, 511, 512, 513, 1030, 2100};
    std::vector<std::unique_ptr<ts::TempFolder>> longFolders;
    for (size_t length : lengths) {
        longFolders.emplace_back(new ts::TempFolder());
        cases.push_back({"a long path", FolderForExePath(longFolders.back()->Path(), length)});
        ASSERT_EQ(cases.back().folder.size() + 11, length);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.folder.size() + 11) + " units");
        SetUp();
        ts::PretendModulePath(c.folder + L"\\Ravlok.exe");
        const std::wstring settings = c.folder + L"\\RavlokDat.ini";
        ts::WriteBytes(settings, "[SYSTEM]\r\nWorkTime=1\r\n");
        Run();
        EXPECT_EQ(CountStarting("box "), 0u) << "the settings were not found";
        EXPECT_EQ(Count("wait 10000 flag 0"), 6u) << "the work time was not read";
        if (settings.size() < MAX_PATH) {
            EXPECT_EQ(ts::Narrow(LastProfileFile), ts::Narrow(settings));
        } else {
            // The profile reader takes no longer path: it gets the short form.
            EXPECT_LT(LastProfileFile.size(), static_cast<size_t>(MAX_PATH));
            EXPECT_EQ(FileIdentity(LastProfileFile), FileIdentity(settings));
        }
    }
}

// While a Ravlok runs from a folder, a work period from that folder (in any
// letter case, through a link, another drive or its short name) ends at once and does nothing else;
// one from another folder runs; once that Ravlok has been ended from outside, its folder is free.
TEST_F(WorkPeriod, OneGuardPerFolder) {
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const std::wstring program = folder_ / (L"lockholder" + pid + L".exe");
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", program);
    ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder_ / L"Ravlok.exe");
    WriteSettings("[SYSTEM]\r\nWorkTime=5\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=x.exe\r\n"
                  "ProcessPath=\"" +
                  ts::Narrow(program, CP_ACP) + "\" --stay 120\r\n");
    ts::Child holder = ts::Child::Start(L"\"" + (folder_ / L"Ravlok.exe") + L"\"", folder_.Path());
    ASSERT_TRUE(holder.Started());
    // Its first start of the program shows that it runs its work period.
    ASSERT_TRUE(ts::WaitUntil([&] { return !ts::ProbeStarts(program).empty(); }, 30000));

    ts::TempFolder other;
    ts::WriteBytes(other / L"RavlokDat.ini", "[SYSTEM]\r\nWorkTime=0\r\n");
    std::wstring upper = folder_.Path();
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    std::wstring lower = folder_.Path();
    CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
    const ts::FolderLink link(folder_.Path());
    ASSERT_FALSE(link.Path().empty());
    const std::wstring z = ts::ZSpelling(folder_.Path());
    ASSERT_FALSE(z.empty());
    wchar_t shortForm[MAX_PATH] = L"";
    ASSERT_GT(GetShortPathNameW(folder_.Path().c_str(), shortForm, MAX_PATH), 0u);
    ASSERT_NE(ts::Narrow(shortForm), ts::Narrow(folder_.Path())) << "no short name to try";
    const Calls_t endsAtOnce = {"couninitialize", "exit 0"};
    struct Case {
        const char* what;
        std::wstring module;
        Calls_t calls;
    };
    const Case kCases[] = {
        {"same folder", folder_ / L"Ravlok.exe", endsAtOnce},
        {"same folder upper-cased", upper + L"Ravlok.exe", endsAtOnce},
        {"same folder lower-cased", lower + L"RAVLOK.EXE", endsAtOnce},
        {"same folder through a symbolic link", link.Path() + L"Ravlok.exe", endsAtOnce},
        {"same folder through drive Z:", z + L"Ravlok.exe", endsAtOnce},
        {"same folder by its short name", std::wstring(shortForm) + L"Ravlok.exe", endsAtOnce},
        {"another folder", other / L"Ravlok.exe",
         [] {
             Calls_t calls =
                 ThenOwnReads({"read SYSTEM/WorkTime", "read ErrorVisible/Mode",
                               "read ProcessSafe/Mode", "read SYSTEM/Log", "read SYSTEM/EventLog",
                               "read SYSTEM/Status", "read SYSTEM/Reload"},
                              false);
             calls.insert(calls.end(), {"tick", "tick", "tick", "wait 2000 flag 1", "tick",
                                        "couninitialize", "exit 0"});
             return calls;
         }()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Calls.clear();
        ts::PretendModulePath(c.module);
        Run();
        EXPECT_EQ(Calls, c.calls);
    }

    holder.Kill();
    ts::KillProcesses(program.substr(program.rfind(L'\\') + 1));
    Calls.clear();
    ts::PretendModulePath(folder_ / L"Ravlok.exe");
    Run();
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.front(), "read SYSTEM/WorkTime");
}

HANDLE WINAPI RefusedMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

DWORD WINAPI FailedWait(HANDLE, DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

// A folder lock that cannot be had for any reason but another Ravlok holding
// it: the guard runs as it would alone and the log says why, once.
TEST_F(WorkPeriod, ALockThatCannotBeHadIsToldAndTheGuardRuns) {
    WriteSettings("[SYSTEM]\r\nWorkTime=0\r\nLog=1\r\n");
    const std::wstring module = folder_ / L"Ravlok.exe";
    const WideText path(module.c_str(), static_cast<int>(module.size()));
    const WideText name = FolderLockName(path, FolderUnits(path));
    ASSERT_NE(name.Get(), nullptr);
    struct Case {
        const char* what;
        std::function<void()> steer;
        const char* line; // nullptr: none
    };
    HANDLE squatter = nullptr;
    const Case kCases[] = {
        {"the lock is had", [] {}, nullptr},
        {"another program holds the name as an event",
         [&] { squatter = CreateEventW(nullptr, TRUE, FALSE, name.Get()); }, "LockFailed code=6"},
        {"the lock cannot be made", [] { Sys.CreateMutexW = RefusedMutex; }, "LockFailed code=5"},
        {"the lock cannot be waited for", [] { Sys.WaitForSingleObject = FailedWait; },
         "LockFailed code=6"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        DeleteFileW((folder_ / L"RavlokLog.txt").c_str());
        c.steer();
        Run();
        if (squatter) CloseHandle(squatter);
        squatter = nullptr;
        EXPECT_EQ(Count("exit 0"), 1u);
        std::vector<std::string> events = ts::LoggedEvents(folder_ / L"RavlokLog.txt");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().rfind("Begin ", 0), 0u);
        events.erase(events.begin());
        Calls_t expected = {"End work period over, exit code 0"};
        if (c.line) expected.insert(expected.begin(), c.line);
        EXPECT_EQ(events, expected);
        ResetSystemCalls();
    }
}

TEST_F(WorkPeriod, TickCountWrappingInsideThePeriod) {
    Now = 0xFFFFFFFFu - 25000; // wraps between the third and fourth test
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\n");
    Run();
    EXPECT_EQ(Count("wait 10000 flag 0"), 6u);
    EXPECT_EQ(Count("exit 0"), 1u);
}

// The system's clock stands at 2026-01-02 03:04:05, and the time zone is UTC.
void WINAPI FixedSystemTime(LPFILETIME now) {
    SYSTEMTIME time = {2026, 1, 5, 2, 3, 4, 5, 0};
    SystemTimeToFileTime(&time, now);
}

BOOL WINAPI UtcAsLocal(const TIME_ZONE_INFORMATION*, const SYSTEMTIME* utc, LPSYSTEMTIME local) {
    *local = *utc;
    return TRUE;
}

void AtAFixedMoment() {
    Sys.GetSystemTimeAsFileTime = FixedSystemTime;
    Sys.SystemTimeToTzSpecificLocalTime = UtcAsLocal;
}

TEST_F(WorkPeriod, LimitsBeyondTheTickCountRange) {
    // 71583 minutes are more milliseconds than 32 bits hold: 429498 pauses.
    RecordCalls = false;
    WriteSettings("[SYSTEM]\r\nWorkTime=71583\r\n");
    Run();
    EXPECT_EQ(TimedOutWaits, 429498u + 1); // and the final 2-second pause
    EXPECT_EQ(ExitCode, 0);

    // The largest value never ends in practice: still going after a million cycles.
    SetUp();
    RecordCalls = false;
    PausesBeforeStop = 1000000;
    WriteSettings("[SYSTEM]\r\nWorkTime=2147483647\r\n");
    Run();
    EXPECT_EQ(Calls, (Calls_t{"stopped from outside"}));
    EXPECT_EQ(WorkEndFlag.load(), 0);
}

// The largest WorkTime, 2,147,483,647 minutes (about 4,083 years), neither
// cut short nor wrapped: with every pause taking about 46 days on the tick
// count, the period ends at the first test past its whole length, the
// 32,213th, and the Begin line says that date.
TEST_F(WorkPeriod, TheLargestWorkTimeLastsItsWholeLength) {
    constexpr DWORD kPauseOnTheTickMs = 4000000000;
    RecordCalls = false;
    ExtraPerWait = kPauseOnTheTickMs - kCyclePauseMs;
    PausesBeforeStop = 40000;
    AtAFixedMoment();
    WriteSettings("[SYSTEM]\r\nWorkTime=2147483647\r\nLog=1\r\n");
    Run();
    EXPECT_EQ(TimedOutWaits, 32213u + 1); // and the final 2-second pause
    EXPECT_EQ(ExitCode, 0);
    const std::vector<std::string> events = ts::LoggedEvents(folder_ / L"RavlokLog.txt");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("Begin Ravlok 1.0.0.0; WorkTime=2147483647 until "
                              "6109-01-25 05:11:05; ",
                              0),
              0u)
        << events[0];
    EXPECT_EQ(events[1], "End work period over, exit code 0");
}

TEST_F(WorkPeriod, CloserOnlyWhenExactlyOne) {
    const char* modes[] = {"0", "2", "-1", "1.4", "&H1"};
    const bool started[] = {false, false, false, true, true};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(modes[i]);
        SetUp();
        WriteSettings(std::string("[ErrorVisible]\r\nMode=") + modes[i] + "\r\n");
        Run();
        EXPECT_EQ(Count("thread stack 1048576 parameter 1 flags 0 closer"), started[i] ? 1u : 0u);
    }
}

TEST_F(WorkPeriod, PauseLastsItsTimeOnTheTickCount) {
    struct Case {
        const char* name;
        DWORD start;
        DWORD ms;
        std::vector<WaitStep> script;
        std::vector<DWORD> waits;
        DWORD lasted;
    };
    const DWORD kMessage = WAIT_OBJECT_0;
    const DWORD kTimeout = WAIT_TIMEOUT;
    const Case kCases[] = {
        {"nothing comes", 1000, 10000, {}, {10000}, 10000},
        {"messages inside, the last one in the last millisecond",
         1000,
         10000,
         {{1, kMessage}, {3999, kMessage}, {5999, kMessage}},
         {10000, 9999, 6000, 1},
         10000},
        {"woken with no time gone",
         1000,
         2000,
         {{0, kMessage}, {0, kMessage}},
         {2000, 2000, 2000},
         2000},
        {"timed out before the tick count showed it",
         1000,
         10000,
         {{9990, kTimeout}},
         {10000, 10},
         10000},
        {"woken late", 1000, 2000, {{2030, kTimeout}}, {2000}, 2030},
        {"tick count wraps inside",
         0xFFFFFFFFu - 100,
         10000,
         {{5000, kMessage}},
         {10000, 5000},
         10000},
        {"no time", 1000, 0, {}, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Now = c.start;
        Script = c.script;
        NextStep = 0;
        Waited.clear();
        Sys.WaitForSentMessages = ScriptedWait;
        PauseAnsweringSentMessages(c.ms);
        EXPECT_EQ(Waited, c.waits);
        EXPECT_EQ(NextStep, c.script.size());
        EXPECT_EQ(static_cast<DWORD>(Now - c.start), c.lasted);
    }
}

// Calls of one pause of length ms as the record shows them: a tick reading,
// then a wait for what is left each time a message comes in (answered as
// given) and once more to the end.
const std::string kQueryAnswered = "answered query reply 1";

Calls_t PauseCalls(DWORD ms, int flag, const std::vector<std::pair<DWORD, std::string>>& inside) {
    const std::string flagText = " flag " + std::to_string(flag);
    Calls_t calls = {"tick"};
    DWORD at = 0;
    for (const auto& arrival : inside) {
        calls.push_back("wait " + std::to_string(ms - at) + flagText);
        // A query notes when it came.
        if (arrival.second == kQueryAnswered) calls.push_back("tick");
        calls.insert(calls.end(), {arrival.second, "tick"});
        at = arrival.first;
    }
    calls.insert(calls.end(), {"wait " + std::to_string(ms - at) + flagText, "tick"});
    return calls;
}

TEST_F(WorkPeriod, InTheFormSentMessagesAreAnsweredInsideEachPauseAndPostedOnesWait) {
    WriteSettings(
        "[SYSTEM]\r\nWorkTime=1\r\n[ErrorVisible]\r\nMode=1\r\n[ProcessSafe]\r\nMode=1\r\n"
        "ProcessName=app.exe\r\nProcessPath=C:\\Tools\\app.exe\r\n");
    // One every 2 s at most, the last just before a pause is over; two in the final pause.
    struct Timed {
        DWORD at;
        UINT message;
        const char* name;
    };
    const std::vector<Timed> kInCycle = {
        {1000, WM_NULL, "null"}, {3000, WM_SETTINGCHANGE, "setting"},
        {5000, WM_NULL, "null"}, {7000, WM_NULL, "null"},
        {9000, WM_NULL, "null"}, {9999, WM_NULL, "null"}};
    const std::vector<Timed> kInEnd = {{1, WM_NULL, "null"}, {1500, WM_NULL, "null"}};
    auto answers = [](const std::vector<Timed>& timed) {
        std::vector<std::pair<DWORD, std::string>> answered;
        for (const Timed& t : timed)
            answered.push_back({t.at, std::string("answered ") + t.name + " reply 0"});
        return answered;
    };
    const auto inCycle = answers(kInCycle);
    const auto inEnd = answers(kInEnd);
    for (size_t pause = 1; pause <= 6; ++pause)
        for (const Timed& t : kInCycle)
            Arrivals.push_back({pause, t.at, t.message, 0, t.name});
    for (const Timed& t : kInEnd)
        Arrivals.push_back({7, t.at, t.message, 0, t.name});

    RunInForm();
    ASSERT_NE(GuardForm, nullptr);
    Calls_t expected = {"thread stack 1048576 parameter 1 flags 0 closer", "close thread", "tick"};
    for (int cycle = 0; cycle < 6; ++cycle) {
        expected.push_back("tick");
        const Calls_t pause = PauseCalls(10000, 0, inCycle);
        expected.insert(expected.end(), pause.begin(), pause.end());
        expected.insert(expected.end(), {"snapshot", "start C:\\Tools\\app.exe flags 1 show 1"});
    }
    expected.push_back("tick");
    const Calls_t end = PauseCalls(2000, 1, inEnd);
    expected.insert(expected.end(), end.begin(), end.end());
    expected.insert(expected.end(), {"couninitialize", "exit 0"});
    EXPECT_EQ(CallsAfterReads(), expected);

    // Every pause kept its length on the tick count.
    EXPECT_EQ(PauseStarts, (std::vector<DWORD>{1000, 11000, 21000, 31000, 41000, 51000, 61000}));
    EXPECT_EQ(NowAtExit, 63000u);
    EXPECT_EQ(NextArrival, Arrivals.size());
    EXPECT_EQ(ExitCode, 0);
    EXPECT_EQ(FlagAtExit, 1);
    // Not one of the messages posted meanwhile was taken from the queue.
    EXPECT_EQ(Posted(), Arrivals.size());
    EXPECT_EQ(PostedLeftInQueue, Posted());
}

TEST_F(WorkPeriod, InTheFormASessionEndStopsTheGuardUntilCalledOffAndEndsAtOnce) {
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=app.exe\r\n"
                  "ProcessPath=C:\\Tools\\app.exe\r\n");
    Arrivals = {
        {2, 3000, WM_QUERYENDSESSION, 0, "query"},
        {4, 4000, WM_ENDSESSION, FALSE, "called off"},
        {5, 1000, WM_QUERYENDSESSION, 0, "query"},
        {5, 6000, WM_ENDSESSION, TRUE, "end"},
    };
    RunInForm();
    ASSERT_NE(GuardForm, nullptr);
    const Calls_t guard = {"snapshot", "start C:\\Tools\\app.exe flags 1 show 1"};
    Calls_t expected = {"tick"};
    // While an end is pending, the check reads the clock to see how long ago
    // the last query came.
    auto cycle = [&](const Calls_t& pause, bool pending, bool guarded) {
        expected.push_back("tick");
        expected.insert(expected.end(), pause.begin(), pause.end());
        if (pending) expected.push_back("tick");
        if (guarded) expected.insert(expected.end(), guard.begin(), guard.end());
    };
    cycle(PauseCalls(10000, 0, {}), false, true);
    cycle(PauseCalls(10000, 0, {{3000, kQueryAnswered}}), true, false);
    cycle(PauseCalls(10000, 0, {}), true, false);
    cycle(PauseCalls(10000, 0, {{4000, "answered called off reply 0"}}), false, true);
    // The end comes 6 s into the fifth pause: no more waiting, not even the final pause.
    expected.insert(expected.end(), {"tick", "tick", "wait 10000 flag 0", "tick", kQueryAnswered,
                                     "tick", "wait 9000 flag 0", "couninitialize", "exit 0"});
    EXPECT_EQ(CallsAfterReads(), expected);
    EXPECT_EQ(NowAtExit, 1000u + 40000u + 6000u);
    EXPECT_EQ(ExitCode, 0);
    EXPECT_EQ(FlagAtExit, 1);
    EXPECT_EQ(PostedLeftInQueue, Posted());
}

// A start that succeeds with the id given, or fails with the error code given.
struct Outcome {
    DWORD pid;
    DWORD error;
};
std::vector<Outcome> Outcomes;
size_t NextOutcome;

BOOL WINAPI ScriptedCreateProcessW(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                                   LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                   LPSTARTUPINFOW, LPPROCESS_INFORMATION created) {
    Record("start " + ts::Narrow(commandLine ? commandLine : L""));
    const Outcome outcome = Outcomes.at(NextOutcome++);
    if (outcome.pid == 0) {
        SetLastError(outcome.error);
        return FALSE;
    }
    created->hProcess = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    created->hThread = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    created->dwProcessId = outcome.pid;
    return TRUE;
}

using ts::LoggedEvents;

std::string Message(DWORD code) {
    wchar_t text[kSystemMessageUnits];
    SystemMessage(code, text, kSystemMessageUnits);
    return ts::Narrow(text);
}

TEST_F(WorkPeriod, TheLogTellsEachStartAndEachRunOfLikeFailuresOnce) {
    // Six cycles, each starting the program since the snapshot finds nothing.
    Outcomes = {{0, ERROR_FILE_NOT_FOUND}, {0, ERROR_FILE_NOT_FOUND}, {1001, 0},
                {0, ERROR_ACCESS_DENIED},  {0, ERROR_ACCESS_DENIED},  {0, ERROR_FILE_NOT_FOUND}};
    NextOutcome = 0;
    Sys.CreateProcessW = ScriptedCreateProcessW;
    AtAFixedMoment();
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n[ProcessSafe]\r\nMode=1\r\n"
                  "ProcessName=app.exe\r\nProcessPath=C:\\Tools\\app.exe -x\r\n");
    Run();
    EXPECT_EQ(NextOutcome, 6u);
    const std::string command = "command line <C:\\Tools\\app.exe -x>";
    EXPECT_EQ(
        LoggedEvents(folder_ / L"RavlokLog.txt"),
        (Calls_t{
            "Begin Ravlok 1.0.0.0; WorkTime=1 until 2026-01-02 03:05:05; ErrorVisible Mode=0 "
            "Repeat=0 Title=\"\"; "
            "ProcessSafe Mode=1 ProcessName=\"app.exe\" ProcessPath=\"C:\\\\Tools\\\\app.exe -x\" "
            "Interval=10; Log=1; command line <C:\\Tools\\app.exe -x> in folder <C:\\Tools>",
            "StartFailed ProcessSafe code=2 message=\"" + Message(2) + "\" " + command,
            "FailedCycles ProcessSafe code=2 cycles=2", "Started ProcessSafe pid=1001 " + command,
            "StartFailed ProcessSafe code=5 message=\"" + Message(5) + "\" " + command,
            "FailedCycles ProcessSafe code=5 cycles=2",
            "StartFailed ProcessSafe code=2 message=\"" + Message(2) + "\" " + command,
            "FailedCycles ProcessSafe code=2 cycles=1", "End work period over, exit code 0"}));
    EXPECT_FALSE(Message(2).empty());
}

// The reports to the Application log, through stand-ins that record them.
std::vector<std::string> Reported;
size_t SourcesOpened;
DWORD SourceFailure;
HANDLE const kEventSource = reinterpret_cast<HANDLE>(0x5A5A);
// The source fails and leaves the last error 0.
constexpr DWORD kFailsWithoutCode = 0xFFFFFFFF;

HANDLE WINAPI FakeRegisterEventSource(LPCWSTR, LPCWSTR) {
    ++SourcesOpened;
    if (SourceFailure == 0) return kEventSource;
    SetLastError(SourceFailure == kFailsWithoutCode ? 0 : SourceFailure);
    return nullptr;
}

BOOL WINAPI FakeReportEvent(HANDLE, WORD type, WORD, DWORD id, PSID, WORD, DWORD, LPCWSTR* strings,
                            LPVOID) {
    Reported.push_back(std::to_string(id) + "/" + std::to_string(type) + " " +
                       ts::Narrow(strings[0]));
    return TRUE;
}

// EventLog=1 reports every event the log writes, with or without the file,
// and changes nothing else the work period does; a source that cannot be
// opened is one line in the file and nothing more.
TEST_F(WorkPeriod, EventLogOneReportsWhatTheLogWritesAndChangesNothingElse) {
    struct Case {
        const char* what;
        const char* keys;
        DWORD sourceFailure;
        bool file;
        bool reports;
    };
    const Case cases[] = {
        {"no key", "", 0, false, false},
        {"the file only", "Log=1\r\n", 0, true, false},
        {"both", "Log=1\r\nEventLog=1\r\n", 0, true, true},
        {"the reports only", "EventLog=1\r\n", 0, false, true},
        {"no source, with the file", "Log=1\r\nEventLog=1\r\n", ERROR_ACCESS_DENIED, true, false},
        {"no source, no file", "EventLog=1\r\n", ERROR_ACCESS_DENIED, false, false},
        // A failure is one, whatever the last error says.
        {"no source and no code", "Log=1\r\nEventLog=1\r\n", kFailsWithoutCode, true, false},
        {"EventLog=2", "Log=1\r\nEventLog=2\r\n", 0, true, false},
        {"EventLog=yes", "EventLog=yes\r\n", 0, false, false},
    };
    const std::string command = "command line <C:\\Tools\\app.exe -x>";
    const Calls_t logged = {
        "Begin Ravlok 1.0.0.0; WorkTime=1 until 2026-01-02 03:05:05; ErrorVisible Mode=0 "
        "Repeat=0 Title=\"\"; "
        "ProcessSafe Mode=1 ProcessName=\"app.exe\" ProcessPath=\"C:\\\\Tools\\\\app.exe -x\" "
        "Interval=10; Log=LOG; command line <C:\\Tools\\app.exe -x> in folder <C:\\Tools>",
        "StartFailed ProcessSafe code=2 message=\"" + Message(2) + "\" " + command,
        "FailedCycles ProcessSafe code=2 cycles=2",
        "Started ProcessSafe pid=1001 " + command,
        "StartFailed ProcessSafe code=5 message=\"" + Message(5) + "\" " + command,
        "FailedCycles ProcessSafe code=5 cycles=2",
        "StartFailed ProcessSafe code=2 message=\"" + Message(2) + "\" " + command,
        "FailedCycles ProcessSafe code=2 cycles=1",
        "End work period over, exit code 0"};
    // ID and type: information 4, warning 2, error 1.
    const char* ids[] = {"100/4 ", "201/1 ", "202/2 ", "200/4 ", "201/1 ",
                         "202/2 ", "201/1 ", "202/2 ", "101/4 "};
    Calls_t calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        DeleteFileW((folder_ / L"RavlokLog.txt").c_str());
        Reported.clear();
        SourcesOpened = 0;
        SourceFailure = c.sourceFailure;
        Sys.RegisterEventSourceW = FakeRegisterEventSource;
        Sys.ReportEventW = FakeReportEvent;
        Outcomes = {
            {0, ERROR_FILE_NOT_FOUND}, {0, ERROR_FILE_NOT_FOUND}, {1001, 0},
            {0, ERROR_ACCESS_DENIED},  {0, ERROR_ACCESS_DENIED},  {0, ERROR_FILE_NOT_FOUND}};
        NextOutcome = 0;
        Sys.CreateProcessW = ScriptedCreateProcessW;
        AtAFixedMoment();
        WriteSettings(std::string("[SYSTEM]\r\nWorkTime=1\r\n") + c.keys +
                      "[ProcessSafe]\r\nMode=1\r\nProcessName=app.exe\r\n"
                      "ProcessPath=C:\\Tools\\app.exe -x\r\n");
        Run();
        Calls_t events = logged;
        events[0].replace(events[0].find("LOG"), 3, c.file ? "1" : "0");
        if (c.file) {
            Calls_t lines = events;
            const DWORD code =
                c.sourceFailure == kFailsWithoutCode ? ERROR_INVALID_HANDLE : c.sourceFailure;
            if (code != 0)
                lines.insert(lines.begin() + 1, "EventLogFailed code=" + std::to_string(code) +
                                                    " message=\"" + Message(code) + "\"");
            EXPECT_EQ(LoggedEvents(folder_ / L"RavlokLog.txt"), lines);
        } else {
            EXPECT_FALSE(ts::Exists(folder_ / L"RavlokLog.txt"));
        }
        Calls_t reports;
        for (size_t i = 0; c.reports && i < events.size(); ++i)
            reports.push_back(ids[i] + events[i]);
        EXPECT_EQ(Reported, reports);
        EXPECT_EQ(SourcesOpened,
                  std::string(c.keys).find("EventLog=1") != std::string::npos ? 1u : 0u);
        // What the guard does is the same in every case.
        if (calls.empty()) calls = CallsAfterReads();
        EXPECT_EQ(CallsAfterReads(), calls);
    }
}

TEST_F(WorkPeriod, WithoutLogOneNoFileIsWritten) {
    const char* values[] = {nullptr, "", "0", "2", "Log", "yes"};
    for (const char* value : values) {
        SCOPED_TRACE(value ? value : "(missing)");
        SetUp();
        Outcomes = {{0, ERROR_FILE_NOT_FOUND}, {1001, 0}, {0, 5}, {0, 5}, {0, 5}, {0, 5}};
        NextOutcome = 0;
        Sys.CreateProcessW = ScriptedCreateProcessW;
        std::string settings = "[ErrorVisible]\r\nMode=1\r\nRepeat=1\r\nTitle=x\r\n"
                               "[ProcessSafe]\r\nMode=1\r\nProcessName=a.exe\r\n"
                               "ProcessPath=C:\\a.exe\r\n[SYSTEM]\r\nWorkTime=1\r\n";
        if (value) settings += std::string("Log=") + value + "\r\n";
        WriteSettings(settings);
        const std::set<std::string> before = fault::FolderState(folder_.Path());
        Run();
        EXPECT_EQ(NextOutcome, 6u);
        EXPECT_EQ(fault::FolderState(folder_.Path()), before);
    }
}

TEST_F(WorkPeriod, TheCloserIsToldItsSettingsBeforeItsThreadIsMade) {
    struct Case {
        const char* lines;
        const char* told;
    };
    const Case cases[] = {
        {"", "repeat 0"},
        {"Repeat=1\r\n", "repeat 1"},
        {"Repeat=1.0\r\n", "repeat 1"},
        {"Repeat=2\r\n", "repeat 2"},
        {"Title=Application Error\r\n", "repeat 0 [Application Error]"},
        {"Title=Application Error|Fatal\r\nRepeat=1\r\n", "repeat 1 [Application Error] [Fatal]"},
        {"Title=\r\n", "repeat 0"},
        {"Title=Title\r\n", "repeat 0"},
        {"Title=||a||b|\r\n", "repeat 0 [a] [b]"},
        {"Title= a | b \r\n", "repeat 0 [a ] [ b]"},
        {"Title=1|2|3|4|5|6|7|8|9\r\n", "repeat 0 [1] [2] [3] [4] [5] [6] [7] [8]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        SetUp();
        WriteSettings(std::string("[ErrorVisible]\r\nMode=1\r\n") + c.lines);
        Run();
        EXPECT_EQ(Count("thread stack 1048576 parameter 1 flags 0 closer"), 1u);
        EXPECT_EQ(CloserSeen, c.told);
    }
}

// A name that never matches what the path starts: the copy started last
// still runs, so nothing more is started, and the log says why once for
// each such copy.
TEST_F(WorkPeriod, TheLogHintsOnceAtANameThatDoesNotMatchTheRunningCopy) {
    const std::wstring program = folder_ / L"hint_probe.exe";
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", program);
    Sys.CreateProcessW = ::CreateProcessW;
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n[ProcessSafe]\r\nMode=1\r\n"
                  "ProcessName=hint_probe\r\nProcessPath=" +
                  ts::Narrow(program, CP_ACP) + " --stay 300\r\n");
    // The first copy is ended after the third pause: the next check starts another.
    FILETIME beforeKill = {}, afterKill = {};
    PauseHook = [&](size_t pause) {
        if (pause != 3) return;
        EXPECT_TRUE(ts::WaitUntil([&] { return !ts::ProbeStarts(program).empty(); }, 20000));
        GetSystemTimeAsFileTime(&beforeKill);
        ts::KillProcesses(L"hint_probe.exe");
        GetSystemTimeAsFileTime(&afterKill);
    };
    Run();
    EXPECT_TRUE(ts::WaitUntil([&] { return ts::ProbeStarts(program).size() >= 2; }, 20000));
    const std::vector<ts::ProbeStart> starts = ts::ProbeStarts(program);
    ts::KillProcesses(L"hint_probe.exe");
    ASSERT_EQ(starts.size(), 2u);
    std::vector<std::string> events = LoggedEvents(folder_ / L"RavlokLog.txt");
    ASSERT_FALSE(events.empty());
    events.erase(events.begin());
    // With the log on, the copy the guard holds is said to have ended, with
    // the code the test ended it with and the time it did, before the next
    // start.
    ASSERT_GE(events.size(), 3u);
    std::smatch parts;
    EXPECT_TRUE(std::regex_match(
        events[2], parts,
        std::regex("Exited ProcessSafe pid=" + std::to_string(starts[0].pid) +
                   " code=1 \\(0x00000001\\) ran=\\d+s ended=(\\d\\d:\\d\\d:\\d\\d)")))
        << events[2];
    EXPECT_TRUE(parts.empty() || ts::TimeOfDayWithin(parts[1].str(), beforeKill, afterKill))
        << events[2];
    events.erase(events.begin() + 2);
    const std::string started = " command line <" + ts::Narrow(program) + " --stay 300>";
    auto hint = [](DWORD pid) {
        return "Hint ProcessSafe no process is named \"hint_probe\", but pid=" +
               std::to_string(pid) +
               ", started last, still runs: ProcessName may not match the program ProcessPath "
               "starts";
    };
    EXPECT_EQ(events, (Calls_t{"Started ProcessSafe pid=" + std::to_string(starts[0].pid) + started,
                               hint(starts[0].pid),
                               "Started ProcessSafe pid=" + std::to_string(starts[1].pid) + started,
                               hint(starts[1].pid), "End work period over, exit code 0"}));
}

TEST_F(WorkPeriod, InTheFormTheLogTellsTheSessionEnd) {
    WriteSettings("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n");
    Arrivals = {
        {2, 3000, WM_QUERYENDSESSION, 0, "query"},
        {3, 4000, WM_ENDSESSION, FALSE, "called off"},
        {4, 1000, WM_QUERYENDSESSION, 0, "query"},
        {4, 6000, WM_ENDSESSION, TRUE, "end"},
    };
    RunInForm();
    ASSERT_NE(GuardForm, nullptr);
    EXPECT_EQ(ExitCode, 0);
    std::vector<std::string> events = LoggedEvents(folder_ / L"RavlokLog.txt");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().rfind("Begin ", 0), 0u);
    events.erase(events.begin());
    EXPECT_EQ(events, (Calls_t{"SessionEndAsked agreed; nothing is started until it is called off",
                               "SessionEndCalledOff guarding again from the next check",
                               "SessionEndAsked agreed; nothing is started until it is called off",
                               "SessionEnded", "End the session ended, exit code 0"}));
}

// A session end in the final pause ends the run at once, with the one End
// line the period's end wrote.
TEST_F(WorkPeriod, InTheFormASessionEndInTheFinalPauseWritesNoSecondEnd) {
    WriteSettings("[SYSTEM]\r\nWorkTime=0\r\nLog=1\r\n");
    Arrivals = {{1, 500, WM_ENDSESSION, TRUE, "end"}};
    RunInForm();
    ASSERT_NE(GuardForm, nullptr);
    EXPECT_EQ(ExitCode, 0);
    EXPECT_EQ(NextArrival, 1u) << "the end did not come in the final pause";
    std::vector<std::string> events = LoggedEvents(folder_ / L"RavlokLog.txt");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().rfind("Begin ", 0), 0u);
    events.erase(events.begin());
    EXPECT_EQ(events, (Calls_t{"End work period over, exit code 0"}));
}

// Queries that no end follows, as any program on the desktop can send them:
// the guard is held from the first until the first check 60 s or more after
// the last, and the log has a line for each change of state only.
TEST_F(WorkPeriod, InTheFormAQueryNeverEndedHoldsTheGuardUntilSixtySecondsAfterTheLast) {
    WriteSettings("[SYSTEM]\r\nWorkTime=2\r\nLog=1\r\n[ProcessSafe]\r\nMode=1\r\n"
                  "ProcessName=app.exe\r\nProcessPath=C:\\Tools\\app.exe\r\n");
    // Pause k runs from 1000 + 10000 (k - 1); its check comes at its end.
    Arrivals = {
        {2, 3000, WM_QUERYENDSESSION, 0, "query"},
        {2, 5000, WM_QUERYENDSESSION, 0, "query"},
        {3, 100, WM_QUERYENDSESSION, 0, "query"},
        // The last at 31001: 59999 ms before the ninth check, 69999 before the tenth.
        {4, 1, WM_QUERYENDSESSION, 0, "query"},
        // Afterwards, asked and called off; then called off with nothing pending.
        {11, 2000, WM_QUERYENDSESSION, 0, "query"},
        {11, 4000, WM_ENDSESSION, FALSE, "called off"},
        {12, 3000, WM_ENDSESSION, FALSE, "called off"},
    };
    RunInForm();
    ASSERT_NE(GuardForm, nullptr);
    EXPECT_EQ(NextArrival, Arrivals.size());
    EXPECT_EQ(ExitCode, 0);

    const Calls_t guard = {"snapshot", "start C:\\Tools\\app.exe flags 1 show 1"};
    const std::string calledOff = "answered called off reply 0";
    Calls_t expected = {"tick"};
    enum Check { Guarded, Held, TimedOut };
    // A check while an end is pending reads the clock; held, it starts nothing.
    auto cycle = [&](const std::vector<std::pair<DWORD, std::string>>& inside, Check check) {
        expected.push_back("tick");
        const Calls_t pause = PauseCalls(10000, 0, inside);
        expected.insert(expected.end(), pause.begin(), pause.end());
        if (check != Guarded) expected.push_back("tick");
        if (check != Held) expected.insert(expected.end(), guard.begin(), guard.end());
    };
    cycle({}, Guarded);
    cycle({{3000, kQueryAnswered}, {5000, kQueryAnswered}}, Held);
    cycle({{100, kQueryAnswered}}, Held);
    cycle({{1, kQueryAnswered}}, Held);
    for (int k = 5; k <= 9; ++k)
        cycle({}, Held);
    cycle({}, TimedOut);
    cycle({{2000, kQueryAnswered}, {4000, calledOff}}, Guarded);
    cycle({{3000, calledOff}}, Guarded);
    expected.push_back("tick");
    const Calls_t end = PauseCalls(2000, 1, {});
    expected.insert(expected.end(), end.begin(), end.end());
    expected.insert(expected.end(), {"couninitialize", "exit 0"});
    EXPECT_EQ(CallsAfterReads(), expected);

    std::vector<std::string> session;
    for (const std::string& event : LoggedEvents(folder_ / L"RavlokLog.txt"))
        if (event.rfind("SessionEnd", 0) == 0) session.push_back(event);
    EXPECT_EQ(session,
              (Calls_t{"SessionEndAsked agreed; nothing is started until it is called off",
                       "SessionEndTimedOut no end came within 60 s of the last query; guarding "
                       "again",
                       "SessionEndAsked agreed; nothing is started until it is called off",
                       "SessionEndCalledOff guarding again from the next check"}));
}

DWORD SessionClock;
size_t SessionClockReads;

DWORD WINAPI SessionTick() {
    ++SessionClockReads;
    return SessionClock;
}

// The hold counted from the last query, on the unsigned tick difference.
TEST(SessionEnd, HoldsTheGuardUntilSixtySecondsAfterTheLastQuery) {
    struct Case {
        const char* what;
        std::vector<DWORD> queries;
        DWORD check;
        bool held;
    };
    const DWORD wrap = 0xFFFFFFFFu - 100;
    const Case kCases[] = {
        {"no query", {}, 5000, false},
        {"59999 ms after", {1000}, 60999, true},
        {"60000 ms after", {1000}, 61000, false},
        {"counted from the last", {1000, 30000}, 61000, true},
        {"the last 60000 ms ago", {1000, 30000}, 90000, false},
        {"over a wrap, 59999 ms", {wrap}, wrap + 59999, true},
        {"over a wrap, 60000 ms", {wrap}, wrap + 60000, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ClearGuardState();
        Sys.GetTickCount = SessionTick;
        SessionClockReads = 0;
        for (DWORD query : c.queries) {
            SessionClock = query;
            EXPECT_EQ(AgreeToSessionEnd(), TRUE);
            EXPECT_EQ(SessionEndPending, 1);
        }
        SessionClock = c.check;
        const size_t readsBefore = SessionClockReads;
        EXPECT_EQ(SessionEndHoldsGuard(), c.held);
        EXPECT_EQ(SessionEndPending, c.held ? 1 : 0);
        // With no end pending the clock is not read at all.
        EXPECT_EQ(SessionClockReads - readsBefore, c.queries.empty() ? 0u : 1u);
        // Once let go, the guard stays free until the next query.
        if (!c.held) {
            EXPECT_FALSE(SessionEndHoldsGuard());
        }
        ResetSystemCalls();
    }
    ClearGuardState();
}

HANDLE WINAPI NoFolderOpen(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE model) {
    if (flags & FILE_FLAG_BACKUP_SEMANTICS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, security, disposition, flags, model);
}

BOOL WINAPI NoFileInformation(HANDLE, LPBY_HANDLE_FILE_INFORMATION) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

std::string LockNameFor(const std::wstring& exePath) {
    const WideText path(exePath.c_str(), static_cast<int>(exePath.size()));
    const WideText name = FolderLockName(path, FolderUnits(path));
    return name.Get() ? ts::Narrow(std::wstring(name.Get(), static_cast<size_t>(name.Size())))
                      : std::string();
}

// One folder, one lock, whatever path reaches it; where its identity cannot
// be read, its path upper-cased decides, as it did before. Always in the
// signed-in user's own namespace.
TEST(FolderLock, OneNamePerFolderWhateverItsSpelling) {
    ts::TempFolder folder;
    ts::TempFolder other;
    const ts::FolderLink link(folder.Path());
    ASSERT_FALSE(link.Path().empty());
    const std::wstring z = ts::ZSpelling(folder.Path());
    ASSERT_FALSE(z.empty());
    wchar_t shortForm[MAX_PATH] = L"";
    ASSERT_GT(GetShortPathNameW(folder.Path().c_str(), shortForm, MAX_PATH), 0u);
    std::wstring upper = folder.Path();
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    const std::wstring exe = L"Ravlok.exe";

    const std::string byIdentity = LockNameFor(folder / exe);
    EXPECT_EQ(byIdentity.rfind("Local\\RavlokFolderId-", 0), 0u) << byIdentity;
    EXPECT_EQ(LockNameFor(link.Path() + exe), byIdentity);
    EXPECT_EQ(LockNameFor(z + exe), byIdentity);
    EXPECT_EQ(LockNameFor(shortForm + exe), byIdentity);
    EXPECT_EQ(LockNameFor(upper + exe), byIdentity);
    const std::string another = LockNameFor(other / exe);
    EXPECT_EQ(another.rfind("Local\\RavlokFolderId-", 0), 0u) << another;
    EXPECT_NE(another, byIdentity);

    struct Failing {
        const char* what;
        void (*steer)();
    };
    const Failing kFailing[] = {
        {"the folder cannot be opened", [] { Sys.CreateFileW = NoFolderOpen; }},
        {"the folder's information cannot be read",
         [] { Sys.GetFileInformationByHandle = NoFileInformation; }},
    };
    for (const Failing& f : kFailing) {
        SCOPED_TRACE(f.what);
        f.steer();
        const std::string byPath = LockNameFor(folder / exe);
        EXPECT_EQ(byPath.rfind("Local\\RavlokFolder-", 0), 0u) << byPath;
        EXPECT_NE(byPath, byIdentity);
        EXPECT_EQ(LockNameFor(upper + exe), byPath) << "letter case still counts for nothing";
        EXPECT_NE(LockNameFor(link.Path() + exe), byPath) << "the path is all there is";
        EXPECT_NE(LockNameFor(other / exe), byPath);
        ResetSystemCalls();
    }
}

BY_HANDLE_FILE_INFORMATION SteeredIdentity;
BOOL WINAPI SteeredFileInformation(HANDLE, LPBY_HANDLE_FILE_INFORMATION info) {
    *info = SteeredIdentity;
    return TRUE;
}

// Every part of a folder's identity counts (the volume serial and both
// halves of the file index); a serial or an index of 0, which some file
// systems give every folder, tells nothing, and the path decides instead.
TEST(FolderLock, EveryPartOfTheIdentityCountsAndZeroTellsNothing) {
    ts::TempFolder folder;
    ts::TempFolder other;
    const std::wstring exe = L"Ravlok.exe";
    Sys.GetFileInformationByHandle = NoFileInformation;
    const std::string folderByPath = LockNameFor(folder / exe);
    const std::string otherByPath = LockNameFor(other / exe);
    ResetSystemCalls();
    ASSERT_NE(folderByPath, otherByPath);

    struct Identity {
        DWORD serial, high, low;
    };
    auto nameWith = [&](const Identity& id, const std::wstring& path) {
        SteeredIdentity = BY_HANDLE_FILE_INFORMATION();
        SteeredIdentity.dwVolumeSerialNumber = id.serial;
        SteeredIdentity.nFileIndexHigh = id.high;
        SteeredIdentity.nFileIndexLow = id.low;
        Sys.GetFileInformationByHandle = SteeredFileInformation;
        const std::string name = LockNameFor(path);
        ResetSystemCalls();
        return name;
    };
    const Identity kZero[] = {{0, 0, 7}, {0, 3, 0}, {0x1234, 0, 0}, {0, 0, 0}};
    for (const Identity& id : kZero) {
        SCOPED_TRACE(std::to_string(id.serial) + ":" + std::to_string(id.high) + ":" +
                     std::to_string(id.low));
        EXPECT_EQ(nameWith(id, folder / exe), folderByPath);
        EXPECT_EQ(nameWith(id, other / exe), otherByPath);
    }

    const Identity base = {0x1234, 1, 7};
    const std::string byIdentity = nameWith(base, folder / exe);
    EXPECT_EQ(byIdentity.rfind("Local\\RavlokFolderId-", 0), 0u) << byIdentity;
    EXPECT_EQ(nameWith(base, other / exe), byIdentity) << "the identity decides, not the path";
    const Identity kOthers[] = {
        {0x5678, 1, 7}, // another volume
        {0x1234, 2, 7}, // another high half of the index
        {0x1234, 1, 8}, // another low half
        {0x1234, 1, 0}, // a low half of 0 beside a high one is an index
    };
    std::vector<std::string> names = {byIdentity};
    for (const Identity& id : kOthers) {
        SCOPED_TRACE(std::to_string(id.serial) + ":" + std::to_string(id.high) + ":" +
                     std::to_string(id.low));
        const std::string name = nameWith(id, folder / exe);
        EXPECT_EQ(name.rfind("Local\\RavlokFolderId-", 0), 0u) << name;
        for (const std::string& seen : names)
            EXPECT_NE(name, seen);
        names.push_back(name);
    }
}

// A two-byte character whose second byte is "|" stays whole.
TEST(TitleMarkers, SplitAtCharactersNotBytes) {
    ASSERT_EQ(GetACP(), 936u);
    const std::string character = "\x81\x7C";
    ASSERT_TRUE(IsDBCSLeadByte(0x81));
    wchar_t decoded[4];
    ASSERT_EQ(MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, character.data(), 2, decoded, 4), 1);
    SetTitleMarkers(ts::T("a" + character + "b|c"));
    ASSERT_EQ(CloserSettings.TitleMarkerCount, 2);
    EXPECT_EQ(ts::S(CloserSettings.TitleMarkers[0]), "a" + character + "b");
    EXPECT_EQ(ts::S(CloserSettings.TitleMarkers[1]), "c");
    SetTitleMarkers(Text());
    EXPECT_EQ(CloserSettings.TitleMarkerCount, 0);
}

// A marker is found as whole characters of the code page: bytes that
// straddle two characters of the title are none.
TEST(TitleMarkers, MatchWholeCharactersOnly) {
    ASSERT_EQ(GetACP(), 936u);
    const std::string error = "\xB4\xED\xCE\xF3"; // 错误
    struct Case {
        const char* what;
        std::string title;
        std::string marker;
        bool holds;
    };
    const Case kCases[] = {
        {"the marker alone", error, error, true},
        {"inside a title", "x.exe " + error + " (5)", error, true},
        {"after two-byte characters", "\xB3\xCC\xD0\xF2" + error, error, true}, // 程序错误
        {"its second character", error, "\xCE\xF3", true},                      // 误
        {"across characters: 按砦蟀", "\xB0\xB4\xED\xCE\xF3\xB0", error, false},
        {"a trail byte taken for a lead", "\xB4" + error, "\xB4\xED", false},
        {"the built-in one across characters: 坝τ贸绦虼砦蟀",
         "\xB0" + std::string(ErrorTitleMarker) + "\xB0", ErrorTitleMarker, false},
        {"the built-in one whole", "a" + std::string(ErrorTitleMarker), ErrorTitleMarker, true},
        {"ASCII", "crash.exe - Application Error", "Application Error", true},
        {"longer than the title", "Error", "Application Error", false},
        {"the empty marker", "Error", "", false},
        {"a lone lead byte at the end", "ab\xB4", "\xB4", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TitleHoldsMarker(ts::T(c.title), c.marker.data(), c.marker.size()), c.holds);
    }
}

// A lead byte with nothing after it is a byte of the last marker like any other.
TEST(TitleMarkers, ALoneLeadByteAtTheEndStaysInTheLastMarker) {
    ASSERT_EQ(GetACP(), 936u);
    struct Case {
        std::string value;
        std::vector<std::string> markers;
    };
    const Case kCases[] = {
        {"abc\x81", {"abc\x81"}},
        {"x|abc\x81", {"x", "abc\x81"}},
        {"\x81", {"\x81"}},
        {"a|\x81", {"a", "\x81"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        SetTitleMarkers(ts::T(c.value));
        std::vector<std::string> markers;
        for (int32_t i = 0; i < CloserSettings.TitleMarkerCount; ++i)
            markers.push_back(ts::S(CloserSettings.TitleMarkers[i]));
        EXPECT_EQ(markers, c.markers);
    }
    SetTitleMarkers(Text());
}

} // namespace
