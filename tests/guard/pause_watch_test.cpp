// The pause that watches processes, on real processes of the probe helper:
// it ends the moment one of them ends, reports every one that has ended,
// answers sent messages meanwhile, and lasts its whole time otherwise.
#include "platform/pause.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kLongPauseMs = 20000;
constexpr DWORD kShortPauseMs = 400;
constexpr DWORD kKillAfterMs = 300;
constexpr DWORD kEndedMs = 5000;
constexpr UINT kAsked = WM_APP + 1;
constexpr LRESULT kAnswer = 0x5A5A;

ts::Child Probe() {
    ts::Child child =
        ts::Child::Start(ts::Quoted(ts::BinFolder() + L"probe_app.exe") + L" --stay 120");
    EXPECT_TRUE(child.Started());
    return child;
}

struct Kill {
    HANDLE process;
    DWORD killedAt;
};

DWORD WINAPI KillLater(LPVOID parameter) {
    Kill* kill = static_cast<Kill*>(parameter);
    Sleep(kKillAfterMs);
    kill->killedAt = GetTickCount();
    TerminateProcess(kill->process, 9);
    return 0;
}

TEST(PauseWatching, EndsTheMomentAWatchedProcessEnds) {
    ts::Child running = Probe();
    ts::Child killed = Probe();
    ASSERT_TRUE(running.Started() && killed.Started());
    const HANDLE watched[] = {running.Process(), killed.Process()};
    Kill kill = {killed.Process(), 0};
    HANDLE killer = CreateThread(nullptr, 0, KillLater, &kill, 0, nullptr);
    ASSERT_NE(killer, nullptr);
    const DWORD start = GetTickCount();
    const Woken woken = PauseWatching(watched, 2, kLongPauseMs);
    const DWORD returned = GetTickCount();
    WaitForSingleObject(killer, INFINITE);
    CloseHandle(killer);
    printf("killed %lu ms in, the pause said %lu ms and returned %lu ms after the kill\n",
           kill.killedAt - start, woken.pausedMs, returned - kill.killedAt);
    EXPECT_EQ(woken.endedMask, 2u);
    EXPECT_GE(woken.pausedMs, kill.killedAt - start);
    EXPECT_LE(woken.pausedMs, returned - start);
    EXPECT_LT(woken.pausedMs, kLongPauseMs);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(killed.Process(), &code));
    EXPECT_EQ(code, 9u);
}

// Processes that have ended before the pause: one wake-up names them all.
TEST(PauseWatching, ReportsEveryProcessThatHasEnded) {
    ts::Child children[3] = {Probe(), Probe(), Probe()};
    for (int i : {0, 2}) {
        TerminateProcess(children[i].Process(), 9);
        ASSERT_EQ(WaitForSingleObject(children[i].Process(), kEndedMs), WAIT_OBJECT_0);
    }
    const HANDLE watched[] = {children[0].Process(), children[1].Process(), children[2].Process()};
    const Woken woken = PauseWatching(watched, 3, kLongPauseMs);
    EXPECT_EQ(woken.endedMask, 5u);
    EXPECT_LT(woken.pausedMs, kLongPauseMs);
}

TEST(PauseWatching, LastsItsWholeTimeWhenNothingEnds) {
    ts::Child running = Probe();
    const HANDLE watched[] = {running.Process()};
    const DWORD start = GetTickCount();
    const Woken woken = PauseWatching(watched, 1, kShortPauseMs);
    EXPECT_GE(GetTickCount() - start, kShortPauseMs);
    EXPECT_EQ(woken.endedMask, 0u);
    EXPECT_EQ(woken.pausedMs, kShortPauseMs);
}

// The calling thread's window answers another thread's message while the
// pause watches a process, and the pause goes on to its end.
LRESULT CALLBACK Answering(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAsked) return kAnswer;
    return DefWindowProcW(window, message, wParam, lParam);
}

struct Asking {
    HWND window;
    DWORD_PTR answer;
    LRESULT sent;
    DWORD answeredAt;
};

DWORD WINAPI Ask(LPVOID parameter) {
    Asking* asking = static_cast<Asking*>(parameter);
    asking->sent = SendMessageTimeoutW(asking->window, kAsked, 0, 0, SMTO_BLOCK, kLongPauseMs,
                                       &asking->answer);
    asking->answeredAt = GetTickCount();
    return 0;
}

TEST(PauseWatching, AnswersSentMessagesMeanwhile) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = Answering;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"RavlokPauseWatchTest";
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    // Message-only: no top-level window joins the shared desktop.
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ts::Child running = Probe();
    const HANDLE watched[] = {running.Process()};
    Asking asking = {window, 0, 0, 0};
    HANDLE asker = CreateThread(nullptr, 0, Ask, &asking, 0, nullptr);
    ASSERT_NE(asker, nullptr);
    const DWORD pauseMs = 1500;
    const DWORD start = GetTickCount();
    const Woken woken = PauseWatching(watched, 1, pauseMs);
    const DWORD ended = GetTickCount();
    WaitForSingleObject(asker, INFINITE);
    CloseHandle(asker);
    DestroyWindow(window);
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
    EXPECT_NE(asking.sent, 0);
    EXPECT_EQ(asking.answer, static_cast<DWORD_PTR>(kAnswer));
    EXPECT_LT(asking.answeredAt, ended) << "answered only after the pause";
    EXPECT_GE(ended - start, pauseMs);
    EXPECT_EQ(woken.endedMask, 0u);
    EXPECT_EQ(woken.pausedMs, pauseMs);
}

// A wait the system refuses (a handle that is no process) does not spin:
// the rest of the pause is spent without the processes.
int RefusedWaits;
DWORD WINAPI CountedWait(const HANDLE* handles, DWORD count, DWORD ms, DWORD* ended) {
    ++RefusedWaits;
    *ended = 0;
    return MsgWaitForMultipleObjectsEx(count, handles, ms, QS_SENDMESSAGE, 0);
}

TEST(PauseWatching, ARefusedWaitStillLastsThePause) {
    // A value the system never gives out as a handle.
    const HANDLE watched[] = {reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x7FFFFFFC))};
    RefusedWaits = 0;
    Sys.WaitForSentMessagesOrEnds = CountedWait;
    const DWORD start = GetTickCount();
    const Woken woken = PauseWatching(watched, 1, kShortPauseMs);
    const DWORD lasted = GetTickCount() - start;
    ResetSystemCalls();
    EXPECT_EQ(RefusedWaits, 1);
    EXPECT_GE(lasted, kShortPauseMs);
    EXPECT_EQ(woken.endedMask, 0u);
    EXPECT_EQ(woken.pausedMs, kShortPauseMs);
}

// A tick that has jumped past the end of the pause by the time an end is
// reported (a machine that stalled): the pause lasted what was asked, never
// more, so that no schedule moves past the time it was given.
DWORD JumpedTick;
DWORD WINAPI JumpingTick() {
    return JumpedTick;
}
DWORD WINAPI EndPastThePause(const HANDLE*, DWORD, DWORD ms, DWORD* ended) {
    JumpedTick += ms + kLongPauseMs;
    *ended = 1;
    return WAIT_OBJECT_0;
}

TEST(PauseWatching, APauseWokenLateLastedWhatWasAsked) {
    // The stand-in wait reports it ended; it is never waited on.
    const HANDLE watched[] = {GetCurrentProcess()};
    JumpedTick = 0xFFFFF000; // across the tick count's wrap, too
    Sys.GetTickCount = JumpingTick;
    Sys.WaitForSentMessagesOrEnds = EndPastThePause;
    const Woken woken = PauseWatching(watched, 1, kShortPauseMs);
    ResetSystemCalls();
    EXPECT_EQ(woken.endedMask, 1u);
    EXPECT_EQ(woken.pausedMs, kShortPauseMs);
}

} // namespace
