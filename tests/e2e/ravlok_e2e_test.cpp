// The real Ravlok.exe, each run in a temporary folder of its own with its own
// settings file, watched from outside as a user's desktop would see it.
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <tlhelp32.h>

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kFormStyle = 0x86CF0000;
constexpr DWORD kFormExStyle = 0x00010100;
constexpr int kFormWidth = 500;
constexpr int kFormHeight = 310;
constexpr int kMessageTextId = 0xFFFF;
// Long enough that a message held by the form shows how long it waited.
constexpr UINT kSendTimeoutMs = 4000;
constexpr DWORD kAnswerBoundMs = 1000;
constexpr DWORD kSendEveryMs = 500;
constexpr DWORD kSendGapBoundMs = 2000;
constexpr DWORD kCycleMs = 10000;
constexpr DWORD kCheckSlackMs = 1500;

// A copy of Ravlok.exe in a fresh folder, with the settings given (none for
// nullptr), started with the command line tail and show command given.
struct RavlokRun {
    ts::TempFolder folder;
    ts::Child ravlok;
    DWORD started = 0;

    explicit RavlokRun(const char* settings, const std::wstring& tail = L"",
                       WORD show = SW_SHOWNORMAL) {
        const std::wstring exe = folder / L"Ravlok.exe";
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", exe);
        if (settings) ts::WriteBytes(folder / L"RavlokDat.ini", settings);
        started = GetTickCount();
        ravlok = ts::Child::Start(L"\"" + exe + L"\"" + tail, folder.Path(), show);
    }
    DWORD Elapsed() const { return GetTickCount() - started; }
};

std::wstring TextOf(HWND window) {
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, 512);
    return text;
}

uint64_t CreatedAt(HANDLE process) {
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

constexpr wchar_t kWineDesktopProcess[] = L"explorer.exe";

// Every process running now, from one snapshot.
std::vector<PROCESSENTRY32W> RunningProcesses() {
    std::vector<PROCESSENTRY32W> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        processes.push_back(entry);
    CloseHandle(snapshot);
    return processes;
}

// The processes the child started. A process whose parent id is the child's
// but that is older than it was started by an earlier process given the same
// id, which ended.
std::vector<std::string> ChildrenOf(const ts::Child& child) {
    std::vector<std::string> children;
    const uint64_t born = CreatedAt(child.Process());
    for (const PROCESSENTRY32W& entry : RunningProcesses()) {
        if (entry.th32ParentProcessID != child.Id()) continue;
        // Wine's desktop process ends when no program has a window for a
        // moment, and the next program to make one starts it again.
        if (lstrcmpiW(entry.szExeFile, kWineDesktopProcess) == 0) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        const uint64_t created = process ? CreatedAt(process) : 0;
        if (process) CloseHandle(process);
        // One that cannot be asked counts: it may be the child's.
        if (created == 0 || created >= born)
            children.push_back(ts::Narrow(entry.szExeFile) + " " +
                               std::to_string(entry.th32ProcessID));
    }
    return children;
}

// One message sent to a window as another program sends it.
struct Answer {
    LRESULT sent;
    DWORD_PTR reply;
    DWORD tookMs;
};

Answer Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Answer answer = {0, 0, 0};
    const DWORD start = GetTickCount();
    answer.sent = SendMessageTimeoutW(window, message, wParam, lParam, SMTO_BLOCK, kSendTimeoutMs,
                                      &answer.reply);
    answer.tookMs = GetTickCount() - start;
    return answer;
}

constexpr UINT kQuietAskMs = 200;
constexpr int kClassNameUnits = 64;

struct QuietWindows {
    DWORD ravlok = 0;
    // Read once for every quiet window's image.
    std::vector<PROCESSENTRY32W> processes;
    bool ravloks = false;
    std::string names;
};

std::string ImageOf(const QuietWindows& quiet, DWORD pid) {
    for (const PROCESSENTRY32W& entry : quiet.processes)
        if (entry.th32ProcessID == pid) return ts::Narrow(entry.szExeFile);
    return "?";
}

BOOL CALLBACK AddQuietWindow(HWND window, LPARAM lParam) {
    DWORD_PTR reply = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, kQuietAskMs, &reply)) return TRUE;
    QuietWindows& quiet = *reinterpret_cast<QuietWindows*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    quiet.ravloks = quiet.ravloks || pid == quiet.ravlok;
    wchar_t className[kClassNameUnits] = L"";
    GetClassNameW(window, className, kClassNameUnits);
    quiet.names +=
        " " + ImageOf(quiet, pid) + ":" + std::to_string(pid) + ":" + ts::Narrow(className);
    return TRUE;
}

// The top-level windows that do not answer at once: what held a slow broadcast.
QuietWindows FindQuietWindows(DWORD ravlok) {
    QuietWindows quiet;
    quiet.ravlok = ravlok;
    quiet.processes = RunningProcesses();
    EnumWindows(AddQuietWindow, reinterpret_cast<LPARAM>(&quiet));
    return quiet;
}

// What other programs meet while they send to the hidden form: a plain
// message and a settings change sent to the form, a settings-change broadcast
// to every top-level window, and whether the system takes the form for hung.
// A broadcast waits on every window of the desktop in turn: one held up while
// a window of another program (Wine's desktop process, seen on two busy
// processors) does not answer, and none of Ravlok's, is named and left out of
// the broadcast's bound and of the gap between rounds.
class Senders {
  public:
    Senders(HWND form, const RavlokRun& run) : form_(form), run_(run) {}

    // Sends a round when the last is kSendEveryMs ago; false once the form is gone.
    bool Round() {
        if (gone_ || (rounds_ > 0 && GetTickCount() - lastTick_ < kSendEveryMs)) return !gone_;
        const Answer direct = Send(form_, WM_NULL, 0, 0);
        if (!direct.sent && !IsWindow(form_)) {
            gone_ = true;
            return false;
        }
        const LPARAM environment = reinterpret_cast<LPARAM>(L"Environment");
        const Answer setting = Send(form_, WM_SETTINGCHANGE, 0, environment);
        const Answer broadcast = Send(HWND_BROADCAST, WM_SETTINGCHANGE, 0, environment);
        DWORD heldElsewhereMs = 0;
        if (broadcast.tookMs > kAnswerBoundMs) {
            const QuietWindows quiet = FindQuietWindows(run_.ravlok.Id());
            ravlokQuiet_ += quiet.ravloks ? 1 : 0;
            if (!quiet.names.empty() && !quiet.ravloks) {
                heldElsewhereMs = broadcast.tookMs;
                heldElsewhere_ += " " + std::to_string(broadcast.tookMs) + " ms:" + quiet.names;
            } else {
                slowestBroadcastMs_ = std::max(slowestBroadcastMs_, broadcast.tookMs);
                notAnswering_ += quiet.names.empty() ? " none" : quiet.names;
            }
        } else {
            slowestBroadcastMs_ = std::max(slowestBroadcastMs_, broadcast.tookMs);
        }
        const bool hung = IsHungAppWindow(form_) != FALSE;
        const DWORD now = GetTickCount();
        if (rounds_ > 0) longestGapMs_ = std::max(longestGapMs_, now - lastTick_ - heldElsewhereMs);
        lastTick_ = now;
        ++rounds_;
        lastRoundMs_ = run_.Elapsed();
        unanswered_ += direct.sent && setting.sent ? 0 : 1;
        slowestFormMs_ = std::max({slowestFormMs_, direct.tookMs, setting.tookMs});
        hung_ += hung ? 1 : 0;
        return true;
    }

    void ExpectAnsweredThroughout() const {
        std::printf("%d rounds; slowest answer of the form %lu ms, of the broadcast %lu ms; "
                    "longest gap %lu ms; last round at %lu ms; held by another program:%s\n",
                    rounds_, slowestFormMs_, slowestBroadcastMs_, longestGapMs_, lastRoundMs_,
                    heldElsewhere_.empty() ? " never" : heldElsewhere_.c_str());
        EXPECT_EQ(unanswered_, 0) << rounds_ << " rounds";
        EXPECT_LE(slowestFormMs_, kAnswerBoundMs);
        EXPECT_LE(slowestBroadcastMs_, kAnswerBoundMs) << "windows not answering:" << notAnswering_;
        EXPECT_EQ(ravlokQuiet_, 0);
        EXPECT_EQ(hung_, 0);
        EXPECT_LE(longestGapMs_, kSendGapBoundMs);
        // The rounds reached into the final pause.
        EXPECT_GE(lastRoundMs_, 60000u);
    }

  private:
    HWND form_;
    const RavlokRun& run_;
    bool gone_ = false;
    int rounds_ = 0;
    DWORD lastTick_ = 0;
    DWORD lastRoundMs_ = 0;
    int unanswered_ = 0;
    int hung_ = 0;
    int ravlokQuiet_ = 0;
    DWORD slowestFormMs_ = 0;
    DWORD slowestBroadcastMs_ = 0;
    DWORD longestGapMs_ = 0;
    std::string heldElsewhere_;
    std::string notAnswering_;
};

// A copy of the probe helper as the guarded program, in a folder of its own.
struct GuardedProgram {
    ts::TempFolder programs;
    std::wstring folder;
    std::wstring path;

    explicit GuardedProgram(const std::wstring& name) {
        ts::KillProcesses(name);
        folder = programs / L"tools";
        CreateDirectoryW(folder.c_str(), nullptr);
        path = folder + L"\\" + name;
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", path);
    }
    size_t Starts() const { return ts::ProbeStarts(path).size(); }
};

HWND FormOf(const RavlokRun& run) {
    HWND form = nullptr;
    ts::WaitUntil(
        [&] {
            return (form = ts::WindowOf(run.ravlok.Id(), L"FORM_RAVLOK_FORM1_CLASS:0")) != nullptr;
        },
        20000);
    return form;
}

TEST(Ravlok, MissingSettingsShowsOneSystemModalBoxThenEnds) {
    RavlokRun run(nullptr);
    ASSERT_TRUE(run.ravlok.Started());
    // The box's window exists a moment before its caption and controls do.
    HWND box = nullptr;
    ASSERT_TRUE(ts::WaitUntil(
        [&] {
            box = ts::WindowOf(run.ravlok.Id(), L"#32770");
            return box && IsWindowVisible(box) && GetDlgItem(box, IDOK);
        },
        20000));
    EXPECT_EQ(TextOf(box), ts::Widen("错误提示"));
    EXPECT_TRUE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST); // system-modal
    EXPECT_EQ(TextOf(GetDlgItem(box, kMessageTextId)), ts::Widen("没有发现RavlokDat.ini"));

    int buttons = 0, icons = 0;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64] = L"";
        GetClassNameW(child, name, 64);
        if (lstrcmpiW(name, L"Button") == 0) ++buttons;
        if (lstrcmpiW(name, L"Static") == 0 &&
            (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            ++icons;
    }
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(icons, 1);
    HWND ok = GetDlgItem(box, IDOK);
    ASSERT_NE(ok, nullptr);
    // The box waits for its user.
    EXPECT_EQ(run.ravlok.WaitExit(1000), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(ChildrenOf(run.ravlok), std::vector<std::string>());

    PostMessageW(ok, BM_CLICK, 0, 0);
    EXPECT_EQ(run.ravlok.WaitExit(10000), 0u);
    EXPECT_FALSE(ts::Exists(run.folder / L"RavlokDat.ini"));
}

// One minute guarding a helper, the closer on: found missing and started
// after the first pause, started again after it is killed, the hidden form
// there throughout and answering every message sent to it.
TEST(Ravlok, OneMinuteGuardingAProgramAnsweringSentMessages) {
    const std::wstring guarded = L"e2e_guarded.exe";
    GuardedProgram program(guarded);
    const std::string settings = "[SYSTEM]\r\nWorkTime=1\r\n[ErrorVisible]\r\nMode=1\r\n"
                                 "[ProcessSafe]\r\nMode=1\r\nProcessName=E2E_GUARDED.EXE\r\n"
                                 "ProcessPath=" +
                                 ts::Narrow(program.path, CP_ACP) + " --stay 300\r\n";
    RavlokRun run(settings.c_str());
    ASSERT_TRUE(run.ravlok.Started());

    HWND form = FormOf(run);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(TextOf(form), L"Form1");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE)), kFormStyle);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(form, GWL_EXSTYLE)), kFormExStyle);
    RECT rect = {};
    GetWindowRect(form, &rect);
    EXPECT_EQ(rect.right - rect.left, kFormWidth);
    EXPECT_EQ(rect.bottom - rect.top, kFormHeight);

    Senders senders(form, run);
    bool everVisible = false;
    auto watchForm = [&] {
        everVisible = everVisible || IsWindowVisible(form);
        senders.Round();
        return false;
    };
    auto starts = [&] { return program.Starts(); };

    ASSERT_TRUE(ts::WaitUntil([&] { return watchForm() || starts() >= 1; }, 20000, 50));
    const DWORD firstStart = run.Elapsed();
    EXPECT_GE(firstStart, 9000u);
    EXPECT_LE(firstStart, 14000u);
    const ts::ProbeStart first = ts::ProbeStarts(program.path).front();
    EXPECT_EQ(ts::Widen(first.folder), program.folder);
    // Started with STARTF_USESHOWWINDOW and a normal window (the probe logs -1
    // without the flag).
    EXPECT_EQ(first.show, SW_SHOWNORMAL);
    EXPECT_EQ(starts(), 1u);

    // Killed: back within one cycle.
    ts::KillProcesses(guarded);
    const DWORD killedAt = run.Elapsed();
    ASSERT_TRUE(ts::WaitUntil([&] { return watchForm() || starts() >= 2; }, 15000, 50));
    EXPECT_LE(run.Elapsed() - killedAt, 10500u + 1000u);
    EXPECT_NE(ts::ProbeStarts(program.path)[1].pid, first.pid);

    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(ts::WaitUntil(
        [&] {
            watchForm();
            return (code = run.ravlok.WaitExit(0)) != STILL_ACTIVE;
        },
        70000, 50));
    EXPECT_EQ(code, 0u);
    EXPECT_GE(run.Elapsed(), 61500u);
    EXPECT_LE(run.Elapsed(), 66000u);
    EXPECT_FALSE(everVisible);
    senders.ExpectAnsweredThroughout();
    // Still running: the guard leaves its program as it is.
    EXPECT_EQ(ts::ProcessIds(guarded).size(), 1u);
    EXPECT_EQ(starts(), 2u);
    ts::KillProcesses(guarded);
}

// The system's session end played from outside: Ravlok agrees at once and
// then starts nothing, guards again when the end is called off, and ends
// with the session.
TEST(Ravlok, SessionEndStopsTheGuardUntilCalledOffAndEndsTheRunAtOnce) {
    const std::wstring guarded = L"e2e_session.exe";
    GuardedProgram program(guarded);
    const std::string settings = "[SYSTEM]\r\nWorkTime=5\r\n[ProcessSafe]\r\nMode=1\r\n"
                                 "ProcessName=e2e_session.exe\r\nProcessPath=" +
                                 ts::Narrow(program.path, CP_ACP) + " --stay 300\r\n";
    RavlokRun run(settings.c_str());
    ASSERT_TRUE(run.ravlok.Started());
    HWND form = FormOf(run);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(ts::WaitUntil([&] { return program.Starts() >= 1; }, 20000, 50));

    const Answer query = Send(form, WM_QUERYENDSESSION, 0, 0);
    EXPECT_NE(query.sent, 0);
    EXPECT_EQ(query.reply, static_cast<DWORD_PTR>(TRUE));
    EXPECT_LE(query.tookMs, kAnswerBoundMs);

    // Killed while the session is ending: left alone over two whole cycles.
    ts::KillProcesses(guarded);
    EXPECT_FALSE(
        ts::WaitUntil([&] { return program.Starts() >= 2; }, 2 * kCycleMs + kCheckSlackMs, 50));
    EXPECT_EQ(run.ravlok.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));

    const Answer calledOff = Send(form, WM_ENDSESSION, FALSE, 0);
    const DWORD calledOffAt = run.Elapsed();
    EXPECT_NE(calledOff.sent, 0);
    EXPECT_LE(calledOff.tookMs, kAnswerBoundMs);
    ASSERT_TRUE(ts::WaitUntil([&] { return program.Starts() >= 2; }, kCycleMs + kCheckSlackMs, 50));
    const DWORD restartedMs = run.Elapsed() - calledOffAt;
    EXPECT_LE(restartedMs, kCycleMs + kCheckSlackMs);

    EXPECT_EQ(Send(form, WM_QUERYENDSESSION, 0, 0).reply, static_cast<DWORD_PTR>(TRUE));
    const DWORD endAt = GetTickCount();
    Send(form, WM_ENDSESSION, TRUE, 0); // no answer: the process ends while handling it
    EXPECT_EQ(run.ravlok.WaitExit(kAnswerBoundMs), 0u);
    const DWORD endedMs = GetTickCount() - endAt;
    EXPECT_LE(endedMs, kAnswerBoundMs);
    std::printf("session end: agreed in %lu ms, called off in %lu ms, program started again "
                "%lu ms later, ended %lu ms after the end of the session\n",
                query.tookMs, calledOff.tookMs, restartedMs, endedMs);
    EXPECT_EQ(program.Starts(), 2u);
    EXPECT_EQ(ts::ProcessIds(guarded).size(), 1u);
    ts::KillProcesses(guarded);
}

// No time to work: the period is over at once, so the closer finishes the
// first dialog it meets, sees the end and stops; the process ends 2 seconds
// after the period.
TEST(Ravlok, NoWorkTimeStillClosesTheTopErrorDialog) {
    ts::MadeWindows windows;
    // The last line stands highest: the error dialog is the first one the pass meets.
    ASSERT_TRUE(windows.Make({{"dialog", "keep", "crash.exe - 应用程序错误"},
                              {"dialog", "destroy", "app.exe - 应用程序错误"}}));
    RavlokRun run("[SYSTEM]\r\nWorkTime=0\r\n[ErrorVisible]\r\nMode=1\r\n");
    ASSERT_TRUE(run.ravlok.Started());
    EXPECT_EQ(run.ravlok.WaitExit(20000), 0u);
    const DWORD took = run.Elapsed();
    EXPECT_GE(took, 1900u);
    EXPECT_LE(took, 6000u);
    EXPECT_TRUE(windows.Closed(1));
    EXPECT_FALSE(IsWindow(windows[1]));
    // Below it the pass had already seen the end of the period.
    EXPECT_FALSE(windows.Closed(0));
}

// Settings that guard a probe copy of its own name, started with --stay.
std::string GuardingSettings(const std::wstring& name, const std::wstring& path, int workTime) {
    return "[SYSTEM]\r\nWorkTime=" + std::to_string(workTime) +
           "\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=" + ts::Narrow(name, CP_ACP) +
           "\r\nProcessPath=\"" + ts::Narrow(path, CP_ACP) + "\" --stay 120\r\n";
}

constexpr DWORD kSecondEndsMs = 3000;
constexpr DWORD kFirstStartMs = 16000;
constexpr int kTries = 4;

// Two copies started together from one folder: one guards, the other ends at
// once with exit code 0; copies in two folders both run. All tries at once.
TEST(Ravlok, OneCopyPerFolder) {
    struct Try {
        ts::TempFolder folder;
        std::wstring program;
        ts::Child copies[2];
        DWORD started = 0;
    };
    std::vector<std::unique_ptr<Try>> tries;
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    // The last two tries stand for two folders of one copy each.
    for (int i = 0; i < kTries + 2; ++i) {
        std::unique_ptr<Try> t(new Try);
        const std::wstring name = L"percopy" + pid + L"-" + std::to_wstring(i) + L".exe";
        t->program = t->folder / name;
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", t->program);
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", t->folder / L"Ravlok.exe");
        ts::WriteBytes(t->folder / L"RavlokDat.ini", GuardingSettings(name, t->program, 1));
        tries.push_back(std::move(t));
    }
    for (int i = 0; i < kTries + 2; ++i) {
        Try& t = *tries[static_cast<size_t>(i)];
        t.started = GetTickCount();
        const int copies = i < kTries ? 2 : 1;
        for (int c = 0; c < copies; ++c)
            t.copies[c] =
                ts::Child::Start(L"\"" + (t.folder / L"Ravlok.exe") + L"\"", t.folder.Path());
    }
    for (int i = 0; i < kTries; ++i) {
        SCOPED_TRACE("try " + std::to_string(i));
        Try& t = *tries[static_cast<size_t>(i)];
        ASSERT_TRUE(t.copies[0].Started() && t.copies[1].Started());
        int ended = -1;
        ASSERT_TRUE(ts::WaitUntil(
            [&] {
                for (int c = 0; c < 2; ++c)
                    if (t.copies[c].WaitExit(0) != STILL_ACTIVE) ended = c;
                return ended >= 0;
            },
            kSecondEndsMs + 2000, 10));
        printf("try %d: the second copy ended after %lu ms\n", i, GetTickCount() - t.started);
        EXPECT_LE(GetTickCount() - t.started, kSecondEndsMs);
        EXPECT_EQ(t.copies[ended].WaitExit(0), 0u);
        EXPECT_EQ(t.copies[1 - ended].WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
    }
    for (int i = kTries; i < kTries + 2; ++i) {
        SCOPED_TRACE("folder " + std::to_string(i - kTries));
        EXPECT_EQ(tries[static_cast<size_t>(i)]->copies[0].WaitExit(kSecondEndsMs),
                  static_cast<DWORD>(STILL_ACTIVE));
    }
    // The guarded program is started once in each folder, after the first pause.
    for (auto& t : tries)
        EXPECT_TRUE(
            ts::WaitUntil([&] { return !ts::ProbeStarts(t->program).empty(); }, kFirstStartMs));
    Sleep(1000); // a second start by a second guard would come at the same moment
    for (size_t i = 0; i < tries.size(); ++i) {
        SCOPED_TRACE("folder " + std::to_string(i));
        EXPECT_EQ(ts::ProbeStarts(tries[i]->program).size(), 1u);
        ts::KillProcesses(tries[i]->program.substr(tries[i]->program.rfind(L'\\') + 1));
    }
}

// Executable paths of the running processes with that name.
std::vector<std::wstring> RunningFrom(const std::wstring& exeName, const std::wstring& folder) {
    std::vector<std::wstring> found;
    for (DWORD id : ts::ProcessIds(exeName)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (!process) continue;
        wchar_t path[MAX_PATH * 2] = L"";
        DWORD size = MAX_PATH * 2;
        if (QueryFullProcessImageNameW(process, 0, path, &size) &&
            lstrcmpiW(std::wstring(path).substr(0, folder.size()).c_str(), folder.c_str()) == 0)
            found.push_back(path);
        CloseHandle(process);
    }
    return found;
}

// Two storms that must not happen, run side by side for a minute: a guard
// whose path names Ravlok.exe itself, and one whose name never matches what
// its path starts.
TEST(Ravlok, NoStartStorm) {
    // Ravlok guarding "itself" under a name that never runs.
    ts::TempFolder selfFolder;
    const std::wstring selfExe = selfFolder / L"Ravlok.exe";
    ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", selfExe);
    ts::WriteBytes(selfFolder / L"RavlokDat.ini",
                   "[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=app.exe\r\n"
                   "ProcessPath=" +
                       ts::Narrow(selfExe, CP_ACP) + "\r\n");
    // A probe guarded under a name with a folder in it: never found.
    ts::TempFolder guardFolder;
    const std::wstring name = L"storm" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::wstring program = guardFolder / name;
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", program);
    ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", guardFolder / L"Ravlok.exe");
    ts::WriteBytes(guardFolder / L"RavlokDat.ini",
                   "[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=" +
                       ts::Narrow(program, CP_ACP) + "\r\nProcessPath=\"" +
                       ts::Narrow(program, CP_ACP) + "\" --stay 300\r\n");

    const DWORD started = GetTickCount();
    ts::Child self = ts::Child::Start(L"\"" + selfExe + L"\"", selfFolder.Path());
    ts::Child guard =
        ts::Child::Start(L"\"" + (guardFolder / L"Ravlok.exe") + L"\"", guardFolder.Path());
    ASSERT_TRUE(self.Started() && guard.Started());

    size_t most = 0;
    std::vector<std::wstring> seen;
    DWORD killedAt = 0;
    DWORD restartedAfter = 0;
    size_t startsWhileRunning = 0;
    ASSERT_TRUE(ts::WaitUntil(
        [&] {
            const std::vector<std::wstring> now = RunningFrom(L"Ravlok.exe", selfFolder.Path());
            most = std::max(most, now.size());
            const size_t starts = ts::ProbeStarts(program).size();
            const DWORD elapsed = GetTickCount() - started;
            // Three cycles of the first copy running, then it is killed.
            if (killedAt == 0 && elapsed >= 42000) {
                startsWhileRunning = starts;
                ts::KillProcesses(name);
                killedAt = elapsed;
            }
            if (killedAt != 0 && restartedAfter == 0 && starts >= 2)
                restartedAfter = elapsed - killedAt;
            return self.WaitExit(0) != STILL_ACTIVE && guard.WaitExit(0) != STILL_ACTIVE;
        },
        80000, 10));
    const size_t starts = ts::ProbeStarts(program).size();
    ts::KillProcesses(name);
    printf("at most %zu Ravlok processes from one folder; %zu starts while the copy ran, the next "
           "%lu ms after the kill\n",
           most, startsWhileRunning, restartedAfter);
    EXPECT_EQ(self.WaitExit(0), 0u);
    EXPECT_EQ(guard.WaitExit(0), 0u);
    EXPECT_LE(most, 2u);
    EXPECT_GE(most, 1u);
    EXPECT_EQ(startsWhileRunning, 1u);
    EXPECT_GT(restartedAfter, 0u) << "not started again after the kill";
    EXPECT_LE(restartedAfter, 11500u);
    EXPECT_EQ(starts, 2u);
}

// Marker dialogs of three helper processes, each destroyed by its close: one
// pass closes them all.
TEST(Ravlok, EveryMarkerDialogOfAPassIsClosed) {
    ts::MadeWindows windows[3];
    for (ts::MadeWindows& made : windows)
        ASSERT_TRUE(made.Make({{"dialog", "destroy", "app.exe - 应用程序错误"}}));
    RavlokRun run("[SYSTEM]\r\nWorkTime=1\r\n[ErrorVisible]\r\nMode=1\r\n");
    ASSERT_TRUE(run.ravlok.Started());
    EXPECT_TRUE(ts::WaitUntil(
        [&] { return windows[0].Closed(0) && windows[1].Closed(0) && windows[2].Closed(0); },
        20000));
    printf("all three closed after %lu ms\n", run.Elapsed());
    for (ts::MadeWindows& made : windows) {
        EXPECT_TRUE(made.Closed(0));
        // The helper logs the close just before it destroys the window.
        EXPECT_TRUE(ts::WaitUntil([&] { return !IsWindow(made[0]); }, 5000));
    }
    EXPECT_EQ(run.ravlok.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));
}

TEST(Ravlok, ArgumentsAndShowCommandChangeNothing) {
    struct Case {
        const wchar_t* tail;
        WORD show;
    };
    const Case cases[] = {
        {L"", SW_SHOWNORMAL},
        {L" --visible /show \"RavlokDat.ini\"", SW_SHOWMINIMIZED},
        {L" -x", SW_SHOWMAXIMIZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ts::Narrow(c.tail) + " show " + std::to_string(c.show));
        RavlokRun run("[SYSTEM]\r\nWorkTime=0\r\n", c.tail, c.show);
        ASSERT_TRUE(run.ravlok.Started());
        HWND form = nullptr;
        ASSERT_TRUE(ts::WaitUntil(
            [&] {
                return (form = ts::WindowOf(run.ravlok.Id(), L"FORM_RAVLOK_FORM1_CLASS:0")) !=
                       nullptr;
            },
            20000, 10));
        EXPECT_FALSE(IsWindowVisible(form));
        EXPECT_FALSE(IsIconic(form));
        EXPECT_EQ(run.ravlok.WaitExit(15000), 0u);
        // The 2-second wait after the end of the period.
        EXPECT_GE(run.Elapsed(), 1900u);
    }
}

} // namespace
