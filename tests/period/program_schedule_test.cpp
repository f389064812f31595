// Several guarded programs, each on its own interval: the work period run
// with a clock that moves only when the guard pauses, a process list the
// test holds, and a record of the pauses, the walks of the process list and
// the starts, in order. The settings are real files read by the system.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "guard/guarded_program.h"
#include "guard/program_environment.h"
#include "guard/local_time.h"
#include "guard/notify.h"
#include "guard/restart_times.h"
#include "guard/run_log.h"
#include "guard/session_end.h"
#include "guard/watched_copy.h"
#include "guard/work_period.h"
#include "platform/pause.h"
#include "platform/system.h"
#include "support/guard_thread.h"
#include "support/test_support.h"

namespace {

using Calls_t = std::vector<std::string>;

constexpr DWORD kStartTick = 5000;

Calls_t Calls;
DWORD Now;
DWORD ExtraPerWait; // the guard's own work after each pause
std::vector<std::string> Reads;
DWORD NowAtExit;
int ExitCode;

// The processes the walk of the process list finds: id and executable name.
struct Running {
    DWORD id;
    std::wstring name;
};
std::vector<Running> Processes;
size_t NextEntry;
HANDLE Snapshot;
// A start of a command line that holds this text fails; any other succeeds
// and the new process joins the list under the name given by its line.
std::string FailingStart;
DWORD NextId;

// What the windows of a process show at a moment of the loop, given when
// that process was started (both in ms since the loop began).
enum class Shows { Nothing, Answering, Hung, HiddenHung, OneHungOneAnswering };
std::function<Shows(DWORD started, DWORD now)> WindowsShow;
std::map<DWORD, DWORD> StartedAt;
// Processes that refuse to be ended.
std::set<DWORD> Refusing;
// Processes that go this long after they are ended (kNever: never), not at
// once.
std::map<DWORD, DWORD> GoesAfterEndMs;
// Called at the end of every pause with the loop's time.
std::function<void(DWORD now)> AfterPause;

// Every fake process the guard may open: an event of its own, set once it has
// ended, which each handle the guard gets to it duplicates, so that a wait on
// any of them sees the end. Times in ms since the loop began.
constexpr DWORD kNever = 0xFFFFFFFF;
struct FakeProcess {
    HANDLE ended = nullptr;
    DWORD startedAt = 0; // 0 too for one that ran before the loop
    DWORD endsAt = kNever;
    DWORD code = STILL_ACTIVE;
    bool gone = false;
    bool listedAfterEnd = false;
};
std::map<DWORD, FakeProcess> Lives;
// The process handles the guard holds now, and the most it held at a pause.
std::map<HANDLE, DWORD> Opened;
size_t MostHeld;
// How long the nth copy (from 0) of the program with that letter runs, and
// the code it ends with; kNever: it stays.
struct Life {
    DWORD runMs;
    DWORD code;
};
std::function<Life(char letter, int nth)> Lifetimes;
std::map<char, int> StartsOf;
// Processes that cannot be opened (another user's).
std::set<DWORD> Unopenable;
// Each start: the letter of its program and when it came.
std::vector<std::pair<char, DWORD>> StartTimes;
// Processes the first walk after their end still lists: those of Lingering
// are opened as any ended process is; those of Vanishing no longer are, as
// if their id named none.
std::set<DWORD> Lingering, Vanishing;

DWORD LoopNow() {
    return Now - kStartTick;
}

FakeProcess& LifeOf(DWORD pid) {
    FakeProcess& life = Lives[pid];
    if (!life.ended) life.ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return life;
}

// Every process whose end has come by now is gone from the walk.
void ApplyEnds() {
    for (auto& entry : Lives) {
        FakeProcess& life = entry.second;
        if (life.gone || life.endsAt > LoopNow()) continue;
        life.gone = true;
        SetEvent(life.ended);
        if (Lingering.count(entry.first) || Vanishing.count(entry.first)) continue;
        for (size_t i = 0; i < Processes.size(); ++i)
            if (Processes[i].id == entry.first)
                Processes.erase(Processes.begin() + static_cast<long>(i));
    }
}

// That process ends now, with that code.
void EndNow(DWORD pid, DWORD code = 1) {
    FakeProcess& life = LifeOf(pid);
    life.endsAt = LoopNow();
    life.code = code;
    ApplyEnds();
}

void NotePause() {
    if (Opened.size() > MostHeld) MostHeld = Opened.size();
}

// The access each handle was opened with: a wait on one opened to end its
// process is a wait for a copy asked to close.
std::map<HANDLE, DWORD> AccessOf;

HANDLE OpenedHandle(DWORD pid, DWORD access) {
    HANDLE handle = nullptr;
    DuplicateHandle(GetCurrentProcess(), LifeOf(pid).ended, GetCurrentProcess(), &handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    Opened[handle] = pid;
    AccessOf[handle] = access;
    return handle;
}

DWORD WINAPI FakeTick() {
    return Now;
}

// Each pause is one wait that runs its whole time.
DWORD WINAPI FakeWait(DWORD ms) {
    NotePause();
    Calls.push_back("pause " + std::to_string(ms));
    Now += ms + ExtraPerWait;
    ApplyEnds();
    if (AfterPause) AfterPause(LoopNow());
    return WAIT_TIMEOUT;
}

// The loop's pause watching its copies ends at the first end among them,
// "pause <ms> woken at <loop ms> by <pids>", or runs its whole time.
DWORD WatchedPause(const HANDLE* handles, DWORD count, DWORD ms, DWORD* ended) {
    NotePause();
    *ended = 0;
    DWORD first = kNever;
    for (DWORD i = 0; i < count; ++i) {
        const FakeProcess& life = Lives[Opened[handles[i]]];
        const DWORD at = life.endsAt < LoopNow() ? LoopNow() : life.endsAt;
        if (at <= LoopNow() + ms && at < first) first = at;
    }
    if (first == kNever) {
        Calls.push_back("pause " + std::to_string(ms));
        Now += ms + ExtraPerWait;
        ApplyEnds();
        if (AfterPause) AfterPause(LoopNow());
        return WAIT_TIMEOUT;
    }
    Now = kStartTick + first;
    ApplyEnds();
    std::string by;
    for (DWORD i = 0; i < count; ++i) {
        if (WaitForSingleObject(handles[i], 0) != WAIT_OBJECT_0) continue;
        *ended |= 1u << i;
        by += " " + std::to_string(Opened[handles[i]]);
    }
    Calls.push_back("pause " + std::to_string(ms) + " woken at " + std::to_string(first) + " by" +
                    by);
    if (AfterPause) AfterPause(LoopNow());
    return WAIT_OBJECT_0;
}

DWORD WINAPI RecordingRead(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer,
                           DWORD size, LPCWSTR file) {
    Reads.push_back(ts::Narrow(section) + "/" + ts::Narrow(key));
    return GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
}

HANDLE WINAPI FakeSnapshot(DWORD, DWORD) {
    Calls.push_back("walk");
    for (size_t i = 0; i < Processes.size();) {
        FakeProcess& life = LifeOf(Processes[i].id);
        if (life.gone && life.listedAfterEnd) {
            Processes.erase(Processes.begin() + static_cast<long>(i));
            continue;
        }
        life.listedAfterEnd = life.gone;
        ++i;
    }
    NextEntry = 0;
    Snapshot = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return Snapshot;
}

// Pids the walk does not see at a moment of the loop.
std::function<bool(DWORD pid, DWORD now)> WalkMisses;
// Where a process's executable lies, when not in C:\p.
std::map<DWORD, std::wstring> ImageOf;

BOOL Deliver(LPPROCESSENTRY32W entry) {
    while (NextEntry < Processes.size() && WalkMisses &&
           WalkMisses(Processes[NextEntry].id, LoopNow()))
        ++NextEntry;
    if (NextEntry >= Processes.size()) return FALSE;
    const Running& running = Processes[NextEntry++];
    entry->th32ProcessID = running.id;
    lstrcpynW(entry->szExeFile, running.name.c_str(), MAX_PATH);
    return TRUE;
}

// The process list read in one call: the same walk ("walk" as well), its
// entries laid out as the system lays them out, each name after its entry.
size_t ListWalks;
NTSTATUS WINAPI FakeProcessList(SYSTEM_INFORMATION_CLASS, PVOID buffer, ULONG size, PULONG needed) {
    ++ListWalks;
    CloseHandle(FakeSnapshot(0, 0));
    // First, as on Windows, the idle process: id 0, no name.
    std::vector<Running> listed = {{0, L""}};
    PROCESSENTRY32W entry = {};
    while (Deliver(&entry))
        listed.push_back({entry.th32ProcessID, entry.szExeFile});
    std::vector<ULONG> sizes;
    ULONG total = 0;
    for (const Running& running : listed) {
        const ULONG bytes = sizeof(SYSTEM_PROCESS_INFORMATION) +
                            static_cast<ULONG>((running.name.size() + 1) * sizeof(wchar_t));
        sizes.push_back((bytes + 7) & ~7UL);
        total += sizes.back();
    }
    *needed = total;
    if (total > size) return static_cast<NTSTATUS>(0xC0000004);
    BYTE* at = static_cast<BYTE*>(buffer);
    for (size_t i = 0; i < listed.size(); ++i) {
        auto* process = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(at);
        ZeroMemory(process, sizes[i]);
        process->NextEntryOffset = i + 1 < listed.size() ? sizes[i] : 0;
        process->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(listed[i].id));
        auto* name = reinterpret_cast<wchar_t*>(process + 1);
        lstrcpyW(name, listed[i].name.c_str());
        process->ImageName.Buffer = listed[i].name.empty() ? nullptr : name;
        process->ImageName.Length = static_cast<USHORT>(listed[i].name.size() * sizeof(wchar_t));
        process->ImageName.MaximumLength = process->ImageName.Length + sizeof(wchar_t);
        at += sizes[i];
    }
    return 0;
}

BOOL WINAPI FakeFirst(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    NextEntry = 0;
    return snapshot == Snapshot ? Deliver(entry) : FALSE;
}

BOOL WINAPI FakeNext(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return snapshot == Snapshot ? Deliver(entry) : FALSE;
}

// Creation times and the system's clock go with the loop's clock: a process
// is created at the loop time it was started.
constexpr ULONGLONG kLoopBeganFileTime = 133000000000000000ULL;
constexpr ULONGLONG kFileTimeUnitsPerMs = 10000;

FILETIME FileTimeAt(DWORD loopMs) {
    const ULONGLONG units = kLoopBeganFileTime + kFileTimeUnitsPerMs * loopMs;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

// What each start was given besides its command line: the start-up
// record's flags and window, the creation flags, the folder, and the
// environment block's entries (none: the guard's own environment).
struct StartGiven {
    DWORD startFlags;
    WORD show;
    DWORD creationFlags;
    std::string folder;
    bool environment;
    std::vector<std::string> entries;
};
std::vector<StartGiven> Given;

StartGiven GivenOf(const STARTUPINFOW* start, DWORD flags, LPCWSTR folder, LPVOID environment) {
    StartGiven given = {start->dwFlags,
                        start->wShowWindow,
                        flags,
                        folder ? ts::Narrow(folder) : "(none)",
                        environment != nullptr,
                        {}};
    for (auto at = static_cast<const wchar_t*>(environment); at && *at; at += wcslen(at) + 1)
        given.entries.push_back(ts::Narrow(at));
    return given;
}

// "C:\p\a.exe": started as a.exe.
BOOL WINAPI FakeCreateProcess(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                              LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID environment,
                              LPCWSTR folder, LPSTARTUPINFOW start, LPPROCESS_INFORMATION created) {
    std::wstring line = commandLine ? commandLine : L"";
    const std::string narrow = ts::Narrow(line);
    Calls.push_back("start " + narrow);
    Given.push_back(GivenOf(start, flags, folder, environment));
    if (!FailingStart.empty() && narrow.find(FailingStart) != std::string::npos) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Odd ids, 1001, 1003, ...: never a real process's, which are multiples
    // of 4, so never this test's own.
    created->dwProcessId = NextId;
    NextId += 2;
    const std::wstring name = line.substr(line.rfind(L'\\') + 1);
    Processes.push_back({created->dwProcessId, name});
    StartedAt[created->dwProcessId] = LoopNow();
    FakeProcess& life = LifeOf(created->dwProcessId);
    life.startedAt = LoopNow();
    const char letter = static_cast<char>(name[0]);
    StartTimes.push_back({letter, LoopNow()});
    if (Lifetimes) {
        const Life planned = Lifetimes(letter, StartsOf[letter]++);
        if (planned.runMs != kNever) {
            life.endsAt = LoopNow() + planned.runMs;
            life.code = planned.code;
        }
    }
    created->hProcess = OpenedHandle(created->dwProcessId, PROCESS_ALL_ACCESS);
    created->hThread = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return TRUE;
}

void WINAPI FakeSystemTime(LPFILETIME now) {
    *now = FileTimeAt(LoopNow());
}

// The top-level windows of the running processes: up to two each, told
// apart by their handle values, pid * 4 + window.
struct FakeWindow {
    DWORD pid;
    bool visible;
    bool hung;
};
std::map<HWND, FakeWindow> Windows;

HWND WindowHandle(DWORD pid, int index) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(pid * 4 + static_cast<DWORD>(index)));
}

BOOL WINAPI FakeEnumWindows(WNDENUMPROC callback, LPARAM context) {
    Calls.push_back("windows");
    Windows.clear();
    std::vector<HWND> order;
    for (const Running& running : Processes) {
        if (!StartedAt.count(running.id) || !WindowsShow) continue;
        const Shows shows = WindowsShow(StartedAt[running.id], LoopNow());
        // Visible, hung: one or two windows each.
        std::vector<std::pair<bool, bool>> made;
        if (shows == Shows::Answering) made.push_back({true, false});
        if (shows == Shows::Hung) {
            made.push_back({false, false});
            made.push_back({true, true});
        }
        if (shows == Shows::HiddenHung) made.push_back({false, true});
        if (shows == Shows::OneHungOneAnswering) {
            made.push_back({true, true});
            made.push_back({true, false});
        }
        for (size_t i = 0; i < made.size(); ++i) {
            const HWND window = WindowHandle(running.id, static_cast<int>(i));
            Windows[window] = {running.id, made[i].first, made[i].second};
            order.push_back(window);
        }
    }
    for (HWND window : order)
        if (!callback(window, context)) break;
    return TRUE;
}

DWORD WINAPI FakeWindowProcess(HWND window, LPDWORD pid) {
    *pid = Windows.count(window) ? Windows[window].pid : 0;
    return 1;
}

BOOL WINAPI FakeIsWindowVisible(HWND window) {
    return Windows.count(window) && Windows[window].visible;
}

BOOL WINAPI FakeIsHungAppWindow(HWND window) {
    return Windows.count(window) && Windows[window].hung;
}

int WINAPI FakeWindowText(HWND window, LPWSTR buffer, int units) {
    if (!Windows.count(window)) return 0;
    const std::wstring title = L"app " + std::to_wstring(Windows[window].pid);
    lstrcpynW(buffer, title.c_str(), units);
    return static_cast<int>(title.size());
}

// Processes that may be measured but not opened to be ended.
std::set<DWORD> Unendable;

// A process started or listed can be opened, one that ended too.
HANDLE WINAPI FakeOpenProcess(DWORD access, BOOL, DWORD pid) {
    bool listed = Lives.count(pid) != 0;
    for (const Running& running : Processes)
        listed = listed || running.id == pid;
    if (Unopenable.count(pid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!listed || (Vanishing.count(pid) && Lives[pid].gone)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((access & PROCESS_TERMINATE) && Unendable.count(pid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return OpenedHandle(pid, access);
}

BOOL WINAPI FakeCloseHandle(HANDLE handle) {
    Opened.erase(handle);
    AccessOf.erase(handle);
    return CloseHandle(handle);
}

// The times of a process that has ended cannot be read.
bool EndTimesUnread;

BOOL WINAPI FakeProcessTimes(HANDLE process, LPFILETIME created, LPFILETIME exited, LPFILETIME,
                             LPFILETIME) {
    if (!Opened.count(process) || (EndTimesUnread && Lives[Opened[process]].gone)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD pid = Opened[process];
    const FakeProcess& life = Lives[pid];
    *created = FileTimeAt(StartedAt.count(pid) ? StartedAt[pid] : life.startedAt);
    *exited = life.gone ? FileTimeAt(life.endsAt) : FILETIME{};
    return TRUE;
}

BOOL WINAPI FakeExitCode(HANDLE process, LPDWORD code) {
    if (!Opened.count(process)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const FakeProcess& life = Lives[Opened[process]];
    *code = life.gone ? life.code : STILL_ACTIVE;
    return TRUE;
}

BOOL WINAPI FakeImageName(HANDLE process, DWORD, LPWSTR buffer, PDWORD units) {
    for (const Running& running : Processes) {
        if (!Opened.count(process) || running.id != Opened[process]) continue;
        const std::wstring path =
            ImageOf.count(running.id) ? ImageOf[running.id] : L"C:\\p\\" + running.name;
        lstrcpynW(buffer, path.c_str(), static_cast<int>(*units));
        *units = static_cast<DWORD>(path.size());
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL WINAPI FakeTerminate(HANDLE process, UINT code) {
    const DWORD pid = Opened.count(process) ? Opened[process] : 0;
    if (Refusing.count(pid)) {
        Calls.push_back("end " + std::to_string(pid) + " refused");
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Calls.push_back("end " + std::to_string(pid));
    if (!GoesAfterEndMs.count(pid)) {
        EndNow(pid, code);
        return TRUE;
    }
    FakeProcess& life = LifeOf(pid);
    if (GoesAfterEndMs[pid] != kNever) life.endsAt = LoopNow() + GoesAfterEndMs[pid];
    life.code = code;
    return TRUE;
}

// --- a copy asked to close, its size, the local time ---

// How long after the request a copy closes; 0: as the request is posted,
// before the wait begins; negative: never.
std::function<int(DWORD pid)> ClosesAfterMs;
// Called at the start of each pause that waits for a copy asked to close.
std::function<void()> DuringCloseWait;
// A copy's commit charge in bytes; negative: it cannot be read.
std::function<long long(DWORD pid)> CommitOf;
// The commit charge in 64 bits, as Windows 10 gives it; unset: the system
// has no such call (Windows 7, Wine 8). Below 0: the call fails.
std::function<long long(DWORD pid)> WholeCommitOf;
// The local time at the start of the loop (ms since 1601), moved by the
// loop's clock and by ClockShiftMs, which a test sets to turn the clock.
unsigned long long LocalBaseMs;
long long ClockShiftMs;
size_t LocalTimeReads;

// A copy that closes when asked ends as a program that exits does.
void EndFake(DWORD pid) {
    EndNow(pid, 0);
}

// A copy that closes some time after the request ends then, on the loop's
// clock, with code 0.
BOOL WINAPI FakePost(HWND window, UINT message, WPARAM, LPARAM) {
    const DWORD pid = Windows.count(window) ? Windows[window].pid : 0;
    if (message != WM_CLOSE || pid == 0) return FALSE;
    Calls.push_back("ask " + std::to_string(pid));
    const int after = ClosesAfterMs ? ClosesAfterMs(pid) : -1;
    if (after == 0) EndFake(pid);
    if (after > 0) {
        LifeOf(pid).endsAt = LoopNow() + static_cast<DWORD>(after);
        LifeOf(pid).code = 0;
    }
    return TRUE;
}

// The loop's pause watches the copies asked to close beside the others.
DWORD WINAPI FakeWaitOrEnds(const HANDLE* handles, DWORD count, DWORD ms, DWORD* ended) {
    bool closing = false;
    for (DWORD i = 0; i < count; ++i)
        closing = closing || (AccessOf[handles[i]] & PROCESS_TERMINATE);
    if (closing && DuringCloseWait) DuringCloseWait();
    return WatchedPause(handles, count, ms, ended);
}

BOOL WINAPI FakeMemory(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD) {
    const DWORD pid = Opened.count(process) ? Opened[process] : 0;
    Calls.push_back("measure " + std::to_string(pid));
    const long long bytes = CommitOf ? CommitOf(pid) : 0;
    if (bytes < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    counters->PagefileUsage = static_cast<SIZE_T>(bytes);
    return TRUE;
}

BOOL WINAPI FakeWholeMemory(HANDLE process, int what, LPVOID into, DWORD size) {
    if (!WholeCommitOf || what != kProcessAppMemoryInfo || size != sizeof(AppMemoryInformation)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    const DWORD pid = Opened.count(process) ? Opened[process] : 0;
    Calls.push_back("measure whole " + std::to_string(pid));
    const long long bytes = WholeCommitOf(pid);
    if (bytes < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *static_cast<AppMemoryInformation*>(into) = {};
    static_cast<AppMemoryInformation*>(into)->PrivateCommitUsage = static_cast<ULONG64>(bytes);
    return TRUE;
}

void WINAPI FakeLocalTime(LPSYSTEMTIME now) {
    ++LocalTimeReads;
    const unsigned long long ms =
        LocalBaseMs +
        static_cast<unsigned long long>(static_cast<long long>(LoopNow()) + ClockShiftMs);
    const unsigned long long units = ms * 10000;
    FILETIME time = {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    FileTimeToSystemTime(&time, now);
}

// A moment of the processes' clock in local time: the loop began at
// LocalBaseMs (the turns of the clock a test makes are not the zone's).
BOOL WINAPI FakeLocalOf(const TIME_ZONE_INFORMATION*, const SYSTEMTIME* utc, LPSYSTEMTIME local) {
    FILETIME units = {};
    if (!SystemTimeToFileTime(utc, &units)) return FALSE;
    const long long loopMs = static_cast<long long>(
        ((static_cast<unsigned long long>(units.dwHighDateTime) << 32) | units.dwLowDateTime) /
            kFileTimeUnitsPerMs -
        kLoopBeganFileTime / kFileTimeUnitsPerMs);
    const unsigned long long localUnits =
        (LocalBaseMs + static_cast<unsigned long long>(loopMs)) * kFileTimeUnitsPerMs;
    const FILETIME time = {static_cast<DWORD>(localUnits), static_cast<DWORD>(localUnits >> 32)};
    return FileTimeToSystemTime(&time, local);
}

// "HH:MM:SS" of a moment of the loop in local time.
std::string LocalTimeOfDay(DWORD loopMs) {
    const unsigned long long units = (LocalBaseMs + loopMs) * kFileTimeUnitsPerMs;
    const FILETIME time = {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME local = {};
    FileTimeToSystemTime(&time, &local);
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u", local.wHour, local.wMinute, local.wSecond);
    return text;
}

// Ms since 1601 of a local date and time.
unsigned long long LocalMs(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    FILETIME units = {};
    SystemTimeToFileTime(&time, &units);
    return ((static_cast<unsigned long long>(units.dwHighDateTime) << 32) | units.dwLowDateTime) /
           10000;
}

// --- the status file as each write left it ---

using StatusSections = std::map<std::string, std::map<std::string, std::string>>;

// A status file as an INI reader takes it; empty when it is not one: no
// byte-order mark, a line without its end, a key outside a section.
StatusSections ParseStatus(const std::wstring& path) {
    StatusSections sections;
    const std::string bytes = ts::ReadBytes(path);
    if (bytes.size() < 2 || bytes.size() % 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return {};
    const std::string text = ts::Narrow(
        std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2));
    std::string current;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) return {};
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line.empty()) continue;
        if (line.front() == '[') {
            current = line.substr(1, line.size() - 2);
            sections[current];
        } else if (current.empty() || line.find('=') == std::string::npos) {
            return {};
        } else {
            sections[current][line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return sections;
}

// Every write of the status file, and each change of a state it shows:
// "<loop ms> <section> <state>[ <pid>]".
std::vector<StatusSections> StatusWrites;
Calls_t StateChanges;
std::map<std::string, std::string> SeenStates;
// A move that fails with this error (0: none).
DWORD FailingMove;

BOOL WINAPI CapturingMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (FailingMove != 0) {
        SetLastError(FailingMove);
        return FALSE;
    }
    const StatusSections status = ParseStatus(from);
    if (status.empty()) ADD_FAILURE() << "a status file that is not whole";
    StatusWrites.push_back(status);
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> inOrder(status.begin(),
                                                                                    status.end());
    // Ravlok's own section first, as the file has it.
    std::stable_partition(inOrder.begin(), inOrder.end(),
                          [](const auto& section) { return section.first == "Ravlok"; });
    for (const auto& section : inOrder) {
        const auto& keys = section.second;
        std::string state = keys.count("State") ? keys.at("State") : "?";
        if (section.first != "Ravlok" && keys.count("Pid") && keys.at("Pid") != "0")
            state += " " + keys.at("Pid");
        if (SeenStates[section.first] == state) continue;
        SeenStates[section.first] = state;
        StateChanges.push_back(std::to_string(LoopNow()) + " " + section.first + " " + state);
    }
    return MoveFileExW(from, to, flags);
}

void WINAPI NoUninitialize() {}

void WINAPI EndGuardThread(UINT code) {
    ExitCode = static_cast<int>(code);
    NowAtExit = Now;
    ExitThread(0);
}

class ProgramSchedule : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearGuardState();
        Calls.clear();
        Reads.clear();
        Processes.clear();
        FailingStart.clear();
        Now = kStartTick;
        ExtraPerWait = 0;
        NowAtExit = 0;
        ExitCode = -1;
        NextId = 1001;
        Snapshot = nullptr;
        WindowsShow = nullptr;
        StartedAt.clear();
        Refusing.clear();
        GoesAfterEndMs.clear();
        AfterPause = nullptr;
        Windows.clear();
        ForgetFakeProcesses();
        MostHeld = 0;
        Lifetimes = nullptr;
        StartsOf.clear();
        Unopenable.clear();
        StartTimes.clear();
        Given.clear();
        ClosesAfterMs = nullptr;
        DuringCloseWait = nullptr;
        CommitOf = nullptr;
        WholeCommitOf = nullptr;
        Unendable.clear();
        LocalBaseMs = LocalMs(2026, 12, 20, 12, 0, 0);
        ClockShiftMs = 0;
        EndTimesUnread = false;
        LocalTimeReads = 0;
        WalkMisses = nullptr;
        ImageOf.clear();
        Lingering.clear();
        Vanishing.clear();
        ListWalks = 0;
        DeleteFileW((folder_ / L"RavlokLog.txt").c_str());
        ts::PretendModulePath(folder_ / L"Ravlok.exe");
        Sys.GetTickCount = FakeTick;
        Sys.WaitForSentMessages = FakeWait;
        Sys.GetPrivateProfileStringW = RecordingRead;
        Sys.CreateToolhelp32Snapshot = FakeSnapshot;
        Sys.Process32FirstW = FakeFirst;
        Sys.Process32NextW = FakeNext;
        Sys.NtQuerySystemInformation = FakeProcessList;
        Sys.CreateProcessW = FakeCreateProcess;
        Sys.CoUninitialize = NoUninitialize;
        Sys.ExitProcess = EndGuardThread;
        Sys.EnumWindows = FakeEnumWindows;
        Sys.GetWindowThreadProcessId = FakeWindowProcess;
        Sys.IsWindowVisible = FakeIsWindowVisible;
        Sys.IsHungAppWindow = FakeIsHungAppWindow;
        Sys.GetWindowTextW = FakeWindowText;
        Sys.OpenProcess = FakeOpenProcess;
        Sys.QueryFullProcessImageNameW = FakeImageName;
        Sys.TerminateProcess = FakeTerminate;
        Sys.CloseHandle = FakeCloseHandle;
        Sys.GetExitCodeProcess = FakeExitCode;
        Sys.PostMessageW = FakePost;
        Sys.WaitForSentMessagesOrEnds = FakeWaitOrEnds;
        Sys.K32GetProcessMemoryInfo = FakeMemory;
        Sys.GetProcessInformation = FakeWholeMemory;
        Sys.GetLocalTime = FakeLocalTime;
        Sys.SystemTimeToTzSpecificLocalTime = FakeLocalOf;
        Sys.GetProcessTimes = FakeProcessTimes;
        Sys.GetSystemTimeAsFileTime = FakeSystemTime;
        Sys.MoveFileExW = CapturingMove;
        StatusWrites.clear();
        StateChanges.clear();
        SeenStates.clear();
        FailingMove = 0;
    }
    void TearDown() override {
        ClearGuardState();
        ResetSystemCalls();
        ForgetFakeProcesses();
    }
    // Closes what the guard left open (nothing, after a whole period) and
    // the processes' own events.
    static void ForgetFakeProcesses() {
        for (const auto& opened : Opened)
            CloseHandle(opened.first);
        Opened.clear();
        AccessOf.clear();
        for (const auto& life : Lives)
            CloseHandle(life.second.ended);
        Lives.clear();
    }

    void Run(const std::string& settings) {
        ts::WriteBytes(folder_ / L"RavlokDat.ini", settings);
        ASSERT_TRUE(ts::RunWorkPeriodOnThread(60000));
        EXPECT_EQ(ExitCode, 0);
        EXPECT_TRUE(Opened.empty()) << Opened.size() << " process handles left open";
    }

    // Milliseconds from the start of the loop to its end (the final pause not counted).
    DWORD LoopLasted() const { return NowAtExit - kStartTick - kEndPauseMs - ExtraPerWait; }

    // Every Exited line tells when its process ended, in local time: its
    // ended= is checked against the fake process's end and then left out.
    std::vector<std::string> LogEvents() const {
        std::vector<std::string> events = ts::LoggedEvents(folder_ / L"RavlokLog.txt");
        const std::regex exited("Exited \\w+ pid=(\\d+) .* ran=\\w+( ended=([\\w:]+)).*");
        for (std::string& event : events) {
            std::smatch parts;
            if (event.rfind("Exited ", 0) != 0) continue;
            if (!std::regex_match(event, parts, exited)) {
                ADD_FAILURE() << "no ended= in " << event;
                continue;
            }
            const DWORD pid = static_cast<DWORD>(std::stoul(parts[1].str()));
            const std::string ended = Lives.count(pid) && Lives[pid].gone && !EndTimesUnread
                                          ? LocalTimeOfDay(Lives[pid].endsAt)
                                          : "unknown";
            EXPECT_EQ(parts[3].str(), ended) << event;
            event.erase(static_cast<size_t>(parts.position(2)),
                        static_cast<size_t>(parts.length(2)));
        }
        return events;
    }

    ts::TempFolder folder_;
};

// A section guarding C:\p\<letter>.exe under its own name.
std::string Section(const std::string& section, char letter, const std::string& more = "") {
    const std::string exe = std::string(1, letter) + ".exe";
    return "[" + section + "]\r\nMode=1\r\nProcessName=" + exe + "\r\nProcessPath=C:\\p\\" + exe +
           "\r\n" + more;
}

// A round as the record shows it: the pause, then, when any program is due,
// one walk and the start of each due program (none of them runs).
struct Round {
    DWORD pause;
    const char* due; // letters of the programs due, in the order of their sections
    int times;
};

Calls_t Expected(const std::vector<Round>& rounds) {
    Calls_t calls;
    for (const Round& round : rounds) {
        for (int i = 0; i < round.times; ++i) {
            calls.push_back("pause " + std::to_string(round.pause));
            if (*round.due) calls.push_back("walk");
            for (const char* letter = round.due; *letter; ++letter)
                calls.push_back(std::string("start C:\\p\\") + *letter + ".exe");
        }
    }
    calls.push_back("pause " + std::to_string(kEndPauseMs));
    return calls;
}

TEST_F(ProgramSchedule, PausesAndChecksForEachSchedule) {
    struct Case {
        const char* what;
        std::string settings;
        DWORD extraPerWait;
        std::vector<Round> rounds;
        DWORD loopLasted;
    };
    const std::string minute = "[SYSTEM]\r\nWorkTime=1\r\n";
    const Case kCases[] = {
        {"one program, no Interval: the design's cycle",
         minute + Section("ProcessSafe", 'a'),
         0,
         {{10000, "a", 6}},
         60000},
        {"two programs, no Interval: one walk a round for both",
         minute + Section("ProcessSafe", 'a') + Section("ProcessSafe2", 'b'),
         0,
         {{10000, "ab", 6}},
         60000},
        {"Interval=1",
         minute + Section("ProcessSafe", 'a', "Interval=1\r\n"),
         0,
         {{1000, "a", 60}},
         60000},
        {"Interval=2 beside the default: both in every fifth round",
         minute + Section("ProcessSafe", 'a', "Interval=2\r\n") + Section("ProcessSafe2", 'b'),
         0,
         {{2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1},
          {2000, "a", 4},
          {2000, "ab", 1}},
         60000},
        // The next check would be due at 63 s, past the end: the pause that
        // reaches it ends the period, and nothing is checked after the end.
        {"Interval=7",
         minute + Section("ProcessSafe", 'a', "Interval=7\r\n"),
         0,
         {{7000, "a", 8}, {7000, "", 1}},
         63000},
        {"Interval=9",
         minute + Section("ProcessSafe", 'a', "Interval=9\r\n"),
         0,
         {{9000, "a", 6}, {9000, "", 1}},
         63000},
        {"Interval=59 beside Interval=61: the one at 61 s is past the end",
         minute + Section("ProcessSafe", 'a', "Interval=59\r\n") +
             Section("ProcessSafe2", 'b', "Interval=61\r\n"),
         0,
         {{10000, "", 5}, {9000, "a", 1}, {2000, "", 1}},
         61000},
        {"Interval=7 beside the default: each pause ends at the next check due",
         minute + Section("ProcessSafe", 'a', "Interval=7\r\n") + Section("ProcessSafe2", 'b'),
         0,
         {{7000, "a", 1},
          {3000, "b", 1},
          {4000, "a", 1},
          {6000, "b", 1},
          {1000, "a", 1},
          {7000, "a", 1},
          {2000, "b", 1},
          {5000, "a", 1},
          {5000, "b", 1},
          {2000, "a", 1},
          {7000, "a", 1},
          {1000, "b", 1},
          {6000, "a", 1},
          {4000, "b", 1}},
         60000},
        {"Interval=10 written out",
         minute + Section("ProcessSafe", 'a', "Interval=10\r\n"),
         0,
         {{10000, "a", 6}},
         60000},
        {"Interval=3600 alone: nothing due, still a test every 10 s",
         minute + Section("ProcessSafe", 'a', "Interval=3600\r\n"),
         0,
         {{10000, "", 6}},
         60000},
        {"Interval=20 and 30 in sections 2 and 5: both due at 60 s",
         minute + Section("ProcessSafe2", 'a', "Interval=20\r\n") +
             Section("ProcessSafe5", 'b', "Interval=30\r\n"),
         0,
         {{10000, "", 1},
          {10000, "a", 1},
          {10000, "b", 1},
          {10000, "a", 1},
          {10000, "", 1},
          {10000, "ab", 1}},
         60000},
        {"Interval=45: the period's end between two checks",
         minute + Section("ProcessSafe", 'a', "Interval=45\r\n"),
         0,
         {{10000, "", 4}, {5000, "a", 1}, {10000, "", 2}},
         65000},
        // Tests at 0, 13, 26, 39, 52 and 65 s, as with the design's cycle;
        // the pause that ends at 65 s ends past the period: no check then.
        {"slow checks, every interval 10: each pause still 10 s",
         minute + Section("ProcessSafe", 'a') + Section("ProcessSafe3", 'b'),
         3000,
         {{10000, "ab", 4}, {10000, "", 1}},
         65000},
        // Tests every 2.3 s: the 27th, at 62.1 s, is past the limit.
        {"slow rounds never split programs of one interval",
         minute + Section("ProcessSafe", 'a', "Interval=2\r\n") +
             Section("ProcessSafe8", 'b', "Interval=2\r\n"),
         300,
         {{2000, "ab", 26}, {2000, "", 1}},
         62100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FailingStart = ".exe"; // none of them starts, so each check shows as a start
        ExtraPerWait = c.extraPerWait;
        Run(c.settings);
        const Calls_t expected = Expected(c.rounds);
        EXPECT_EQ(Calls, expected);
        for (size_t i = 0; i < Calls.size() && i < expected.size(); ++i) {
            if (Calls[i] != expected[i]) {
                ADD_FAILURE() << "call " << i << ": " << Calls[i] << " instead of " << expected[i];
                break;
            }
        }
        EXPECT_EQ(LoopLasted(), c.loopLasted);
    }
}

// Running programs are looked up in the one walk of their round; one that
// cannot start changes nothing for the others, and each is started again
// at its own next check once it is gone.
TEST_F(ProgramSchedule, EachProgramOnItsOwn) {
    FailingStart = "b.exe";
    Processes = {{500, L"system.exe"}, {501, L"C.EXE"}};
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', "Interval=5\r\n") +
        Section("ProcessSafe2", 'b') + "[ProcessSafe3]\r\nMode=0\r\nProcessName=d.exe\r\n" +
        "ProcessPath=C:\\p\\d.exe\r\n" + Section("ProcessSafe5", 'c'));
    // a is started at 5 s and found from then on; b fails at every one of
    // its checks; c runs (under its name in capitals) and is never started.
    Calls_t expected = {"pause 5000", "walk", "start C:\\p\\a.exe"};
    for (int round = 0; round < 6; ++round) {
        expected.insert(expected.end(), {"pause 5000", "walk", "start C:\\p\\b.exe"});
        if (round < 5) expected.insert(expected.end(), {"pause 5000", "walk"});
    }
    expected.push_back("pause 2000");
    EXPECT_EQ(Calls, expected);

    const std::string failed = "StartFailed ProcessSafe2 code=2 message=\"";
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(
        events[0],
        "Begin Ravlok 1.0.0.0; WorkTime=1 until 2026-12-20 12:01:00; ErrorVisible Mode=0 Repeat=0 "
        "Title=\"\"; "
        "ProcessSafe Mode=1 ProcessName=\"a.exe\" ProcessPath=\"C:\\\\p\\\\a.exe\" Interval=5; "
        "Log=1; command line <C:\\p\\a.exe> in folder <C:\\p>; "
        "ProcessSafe2 Mode=1 ProcessName=\"b.exe\" ProcessPath=\"C:\\\\p\\\\b.exe\" "
        "Interval=10 command line <C:\\p\\b.exe> in folder <C:\\p>; "
        "ProcessSafe5 Mode=1 ProcessName=\"c.exe\" ProcessPath=\"C:\\\\p\\\\c.exe\" "
        "Interval=10 command line <C:\\p\\c.exe> in folder <C:\\p>");
    EXPECT_EQ(events[1], "Started ProcessSafe pid=1001 command line <C:\\p\\a.exe>");
    EXPECT_EQ(events[2].rfind(failed, 0), 0u) << events[2];
    EXPECT_EQ(events[3], "FailedCycles ProcessSafe2 code=2 cycles=6");
    EXPECT_EQ(events[4], "End work period over, exit code 0");
}

// All eight guarded: the Begin line holds each, in the order of the sections,
// with its Interval always and its HangRestart beside it when that is on.
TEST_F(ProgramSchedule, TheBeginLineListsEveryGuardedProgram) {
    std::string settings = "[SYSTEM]\r\nWorkTime=0\r\nLog=1\r\n";
    std::string expected = "Begin Ravlok 1.0.0.0; WorkTime=0 until 2026-12-20 12:00:00; "
                           "ErrorVisible Mode=0 Repeat=0 "
                           "Title=\"\"; ProcessSafe Mode=1 ProcessName=\"a.exe\" "
                           "ProcessPath=\"C:\\\\p\\\\a.exe\" Interval=10 HangRestart=5; Log=1; "
                           "command line <C:\\p\\a.exe> in folder <C:\\p>";
    settings += Section("ProcessSafe", 'a', "HangRestart=4\r\nInterval=10\r\n");
    for (int i = 2; i <= kMostPrograms; ++i) {
        const std::string section = "ProcessSafe" + std::to_string(i);
        const char letter = static_cast<char>('a' + i - 1);
        const std::string exe = std::string("C:\\p\\") + letter + ".exe";
        settings += Section(section, letter, "Interval=" + std::to_string(i) + "\r\n");
        // In a quoted value the log doubles every backslash.
        const std::string quotedExe = std::string("C:\\\\p\\\\") + letter + ".exe";
        expected += "; " + section + " Mode=1 ProcessName=\"" + letter + ".exe\" ProcessPath=\"" +
                    quotedExe + "\" Interval=" + std::to_string(i) + " command line <" + exe +
                    "> in folder <C:\\p>";
    }
    Run(settings);
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], expected);
    EXPECT_EQ(events[1], "Ignored ProcessSafe HangRestart=\"4\": 5 used");
}

// Values not taken as written, a guarded section without a name and a
// section named like a program's that is none of the eight are each told
// once, after the Begin line, which shows every value used; a section with
// both keys of our own shows both.
TEST_F(ProgramSchedule, WhatWasNotTakenIsToldOnce) {
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
        Section("ProcessSafe", 'a', "Interval=0\r\nHangRestart=3601\r\n") +
        "[ProcessSafe2]\r\nMode=1\r\nProcesName=b.exe\r\nProcessPath=C:\\p\\b.exe\r\n" +
        Section("ProcessSafe3", 'c', "Interval=abc\r\nHangRestart=2\r\n") +
        Section("ProcessSafe4", 'd', "Interval=3601\r\nHangRestart=99999999999\r\n") +
        Section("ProcessSafe5", 'e', "Interval=7\r\nHangRestart=10\r\n") +
        Section("ProcessSafe6", 'f', "Interval=1.4\r\nHangRestart=0\r\n") +
        Section("ProcessSafe7", 'g', "Interval=\r\nHangRestart=abc\r\n") +
        Section("ProcessSafe9", 'h') + Section("processsafe10", 'i') +
        Section("PROCESSSAFE8", 'j', "Mode=0\r\n"));
    const std::vector<std::string> events = LogEvents();
    ASSERT_GE(events.size(), 9u);
    const std::string begin = events[0];
    for (const char* shown :
         {"ProcessSafe Mode=1 ProcessName=\"a.exe\" ProcessPath=\"C:\\\\p\\\\a.exe\" Interval=10 "
          "HangRestart=3600; ",
          "; ProcessSafe2 Mode=1 ProcessName=\"\" ProcessPath=\"C:\\\\p\\\\b.exe\" Interval=10 "
          "command",
          "ProcessPath=\"C:\\\\p\\\\c.exe\" Interval=10 HangRestart=5 command",
          "ProcessPath=\"C:\\\\p\\\\d.exe\" Interval=10 command",
          "ProcessPath=\"C:\\\\p\\\\e.exe\" Interval=7 HangRestart=10 command",
          "ProcessPath=\"C:\\\\p\\\\f.exe\" Interval=1 command",
          "ProcessPath=\"C:\\\\p\\\\g.exe\" Interval=10 command"}) {
        SCOPED_TRACE(shown);
        EXPECT_NE(begin.find(shown), std::string::npos) << begin;
    }
    // A number past 32 bits reads as the number rule's -2147483648: off.
    const Calls_t notes = {
        "Ignored ProcessSafe Interval=\"0\": 10 used",
        "Ignored ProcessSafe HangRestart=\"3601\": 3600 used",
        "NoName ProcessSafe2: ProcessName is empty, nothing is started",
        "Ignored ProcessSafe3 Interval=\"abc\": 10 used",
        "Ignored ProcessSafe3 HangRestart=\"2\": 5 used",
        "Ignored ProcessSafe4 Interval=\"3601\": 10 used",
        "Ignored ProcessSafe4 HangRestart=\"99999999999\": 0 used",
        "Ignored ProcessSafe9: only ProcessSafe to ProcessSafe8 are read",
        "Ignored processsafe10: only ProcessSafe to ProcessSafe8 are read",
    };
    EXPECT_EQ(Calls_t(events.begin() + 1, events.begin() + 1 + notes.size()), notes);
    for (size_t i = 1 + notes.size(); i < events.size(); ++i) {
        EXPECT_NE(events[i].rfind("Ignored", 0), 0u) << events[i];
        EXPECT_NE(events[i].rfind("NoName", 0), 0u) << events[i];
        EXPECT_EQ(events[i].find("C:\\p\\b.exe"), std::string::npos) << "started " << events[i];
    }
}

// --- a program whose windows stop answering ---

// Every copy is started answering and hangs 5 s after its start.
Shows HungFiveSecondsIn(DWORD started, DWORD now) {
    return now >= started + 5000 ? Shows::Hung : Shows::Answering;
}

// Answering at the check 10 s after its start, hung from 15 s on.
Shows HungFifteenSecondsIn(DWORD started, DWORD now) {
    return now >= started + 15000 ? Shows::Hung : Shows::Answering;
}

// The record of a minute: each pause, and at each check the walk, the look at
// the windows of the copy found, an end and a start.
struct HangCase {
    const char* what;
    std::string keys; // of [ProcessSafe]
    std::function<Shows(DWORD, DWORD)> shows;
    std::set<DWORD> refusing;
    Calls_t calls;
    Calls_t log; // after Begin, before End
    int workTime = 1;
    std::function<void()> steer = nullptr;
};

Calls_t Checks(DWORD pause, const Calls_t& inEach, int times) {
    Calls_t calls;
    for (int i = 0; i < times; ++i) {
        calls.push_back("pause " + std::to_string(pause));
        for (const std::string& call : inEach)
            calls.push_back(call);
    }
    return calls;
}

Calls_t Join(std::initializer_list<Calls_t> parts) {
    Calls_t calls;
    for (const Calls_t& part : parts)
        calls.insert(calls.end(), part.begin(), part.end());
    calls.push_back("pause 2000");
    return calls;
}

std::string HungLine(DWORD pid, int seconds) {
    return "Hung ProcessSafe pid=" + std::to_string(pid) + " seconds=" + std::to_string(seconds) +
           " title=\"app " + std::to_string(pid) + "\"";
}

std::string StartedLine(DWORD pid) {
    return "Started ProcessSafe pid=" + std::to_string(pid) + " command line <C:\\p\\a.exe>";
}

// With the log on, the end of a copy the guard holds is logged, also one it
// ended (code 1) or one that closed when asked (code 0).
std::string EndedLine(DWORD pid, int ranSeconds, DWORD code = 1) {
    return "Exited ProcessSafe pid=" + std::to_string(pid) + " code=" + std::to_string(code) +
           " (0x0000000" + std::to_string(code) + ") ran=" + std::to_string(ranSeconds) + "s";
}

TEST_F(ProgramSchedule, HungCopiesEndedAfterHangRestartOfHungChecks) {
    const Calls_t start = {"walk", "start C:\\p\\a.exe"};
    const Calls_t look = {"walk", "windows"};
    auto endAndStart = [](DWORD pid) {
        return Calls_t{"walk", "windows", "end " + std::to_string(pid), "start C:\\p\\a.exe"};
    };
    const HangCase kCases[] = {
        // Started at 10 s, answering at 20, hung from 25 s: hung at 30, for
        // 10 s at 40, ended and started again; the next copy answers at 50
        // and is hung from 60 s.
        {"HangRestart=10",
         "HangRestart=10\r\n",
         HungFifteenSecondsIn,
         {},
         Join({Checks(10000, start, 1), Checks(10000, look, 2), Checks(10000, endAndStart(1001), 1),
               Checks(10000, look, 2)}),
         {StartedLine(1001), HungLine(1001, 10), EndedLine(1001, 30), StartedLine(1003)}},
        // Hung for its first 25 s while it loads, then answering: never seen
        // answering before, and younger than 60 s, it does not count as hung.
        {"slow to start: hung while it loads",
         "HangRestart=5\r\n",
         [](DWORD started, DWORD now) {
             return now < started + 25000 ? Shows::Hung : Shows::Answering;
         },
         {},
         Join({Checks(10000, start, 1), Checks(10000, look, 5)}),
         {StartedLine(1001)}},
        // Never answering: the count starts 60 s after its creation, at 70 s.
        {"never answering: counted from 60 s after its creation",
         "HangRestart=10\r\n",
         [](DWORD, DWORD) { return Shows::Hung; },
         {},
         Join({Checks(10000, start, 1), Checks(10000, look, 6), Checks(10000, endAndStart(1001), 1),
               Checks(10000, look, 4)}),
         {StartedLine(1001), HungLine(1001, 10), EndedLine(1001, 70), StartedLine(1003)},
         2},
        // Not seen at 12 s: its count starts anew when it is back at 14 s.
        {"gone from one check and back",
         "HangRestart=5\r\nInterval=2\r\n",
         [](DWORD started, DWORD now) {
             return started == 2000 ? HungFiveSecondsIn(started, now) : Shows::Answering;
         },
         {},
         Join({Checks(2000, start, 1), Checks(2000, look, 4), Checks(2000, {"walk"}, 1),
               Checks(2000, look, 3), Checks(2000, endAndStart(1001), 1), Checks(2000, look, 20)}),
         {StartedLine(1001),
          "Hint ProcessSafe no process is named \"a.exe\", but pid=1001, started last, still "
          "runs: ProcessName may not match the program ProcessPath starts",
          HungLine(1001, 6), EndedLine(1001, 18), StartedLine(1003)},
         1,
         [] { WalkMisses = [](DWORD pid, DWORD now) { return pid == 1001 && now == 12000; }; }},
        // A copy of the name from another folder, running before Ravlok:
        // guarded as running, hung, and never ended.
        {"another program of the name",
         "HangRestart=5\r\n",
         [](DWORD, DWORD now) { return now <= 10000 ? Shows::Answering : Shows::Hung; },
         {},
         Join({Checks(10000, look, 3), Checks(10000, {"walk"}, 3)}),
         {"NotOurs ProcessSafe pid=600 image=<D:\\other\\a.exe>"},
         1,
         [] {
             Processes = {{600, L"a.exe"}};
             StartedAt[600] = 0;
             ImageOf[600] = L"D:\\other\\a.exe";
         }},
        // Checks every 2 s: hung from 7 s, so at 8, 10, 12 and 14 s; ended at
        // 14 s, 6 s after the first check that found it hung.
        {"HangRestart=5, Interval=2",
         "HangRestart=5\r\nInterval=2\r\n",
         HungFiveSecondsIn,
         {},
         Join({Checks(2000, start, 1), Checks(2000, look, 5), Checks(2000, endAndStart(1001), 1),
               Checks(2000, look, 5), Checks(2000, endAndStart(1003), 1), Checks(2000, look, 5),
               Checks(2000, endAndStart(1005), 1), Checks(2000, look, 5),
               Checks(2000, endAndStart(1007), 1), Checks(2000, look, 5)}),
         {StartedLine(1001), HungLine(1001, 6), EndedLine(1001, 12), StartedLine(1003),
          HungLine(1003, 6), EndedLine(1003, 12), StartedLine(1005), HungLine(1005, 6),
          EndedLine(1005, 12), StartedLine(1007), HungLine(1007, 6), EndedLine(1007, 12),
          StartedLine(1009)}},
        // Answering at the check at 12 s: the count starts anew at 14 s.
        {"answering once in between",
         "HangRestart=5\r\nInterval=2\r\n",
         [](DWORD started, DWORD now) {
             if (started == 2000 && now == 12000) return Shows::Answering;
             return HungFiveSecondsIn(started, now);
         },
         {},
         Join({Checks(2000, start, 1), Checks(2000, look, 8), Checks(2000, endAndStart(1001), 1),
               Checks(2000, look, 5), Checks(2000, endAndStart(1003), 1), Checks(2000, look, 5),
               Checks(2000, endAndStart(1005), 1), Checks(2000, look, 5),
               Checks(2000, endAndStart(1007), 1), Checks(2000, look, 2)}),
         {StartedLine(1001), HungLine(1001, 6), EndedLine(1001, 18), StartedLine(1003),
          HungLine(1003, 6), EndedLine(1003, 12), StartedLine(1005), HungLine(1005, 6),
          EndedLine(1005, 12), StartedLine(1007), HungLine(1007, 6), EndedLine(1007, 12),
          StartedLine(1009)}},
        {"no visible window is never hung",
         "HangRestart=5\r\n",
         [](DWORD, DWORD) { return Shows::HiddenHung; },
         {},
         Join({Checks(10000, start, 1), Checks(10000, look, 5)}),
         {StartedLine(1001)}},
        {"no window at all",
         "HangRestart=5\r\n",
         [](DWORD, DWORD) { return Shows::Nothing; },
         {},
         Join({Checks(10000, start, 1), Checks(10000, look, 5)}),
         {StartedLine(1001)}},
        {"one window hung, another answering",
         "HangRestart=5\r\n",
         [](DWORD, DWORD) { return Shows::OneHungOneAnswering; },
         {},
         Join({Checks(10000, start, 1), Checks(10000, look, 5)}),
         {StartedLine(1001)}},
        // Not ended: logged once, and its windows are not looked at again.
        {"a copy that cannot be ended",
         "HangRestart=10\r\n",
         HungFifteenSecondsIn,
         {1001},
         Join({Checks(10000, start, 1), Checks(10000, look, 2),
               Checks(10000, {"walk", "windows", "end 1001 refused"}, 1),
               Checks(10000, {"walk"}, 2)}),
         {StartedLine(1001), HungLine(1001, 10),
          "EndFailed ProcessSafe pid=1001 code=5 rule=HangRestart"}},
        {"without HangRestart the windows are never looked at",
         "",
         HungFiveSecondsIn,
         {},
         Join({Checks(10000, start, 1), Checks(10000, {"walk"}, 5)}),
         {StartedLine(1001)}},
    };
    for (const HangCase& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        WindowsShow = c.shows;
        Refusing = c.refusing;
        if (c.steer) c.steer();
        Run("[SYSTEM]\r\nWorkTime=" + std::to_string(c.workTime) + "\r\nLog=1\r\n" +
            Section("ProcessSafe", 'a', c.keys));
        EXPECT_EQ(Calls, c.calls);
        for (size_t i = 0; i < Calls.size() && i < c.calls.size(); ++i) {
            if (Calls[i] != c.calls[i]) {
                ADD_FAILURE() << "call " << i << ": " << Calls[i] << " instead of " << c.calls[i];
                break;
            }
        }
        std::vector<std::string> events = LogEvents();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(), "End work period over, exit code 0");
        EXPECT_EQ(Calls_t(events.begin() + 1, events.end() - 1), c.log);
    }
}

// Two sections naming one executable each keep a copy of their own: a copy
// another section started does not count for this one, and the one this
// section started comes first, wherever it stands in the process list.
TEST_F(ProgramSchedule, TwoSectionsOfOneNameEachKeepTheirOwnCopy) {
    const Calls_t walk = {"walk"};
    const Calls_t start = {"walk", "start C:\\p\\a.exe"};
    const Calls_t look = {"walk", "windows"};
    struct Case {
        const char* what;
        std::string keys1, keys2;
        std::function<void()> steer;
        Calls_t calls;
    };
    const Case kCases[] = {
        // The first's copy runs from 2 s; the second starts its own at 10 s.
        {"different intervals", "Interval=2\r\n", "", nullptr,
         Join({Checks(2000, start, 1), Checks(2000, walk, 3), Checks(2000, start, 1),
               Checks(2000, walk, 25)})},
        // Both start at 10 s; the second's copy, ended just before the check
        // at 20 s, is started again then, beside the first's.
        {"the same interval, the second's copy ended", "", "",
         [] {
             AfterPause = [](DWORD now) {
                 if (now != 20000) return;
                 EndNow(1003);
             };
         },
         Join({Checks(10000, {"walk", "start C:\\p\\a.exe", "start C:\\p\\a.exe"}, 1),
               Checks(10000, start, 1), Checks(10000, walk, 4)})},
        // The first's copy, started at 5 s, answers and stands first in the
        // list; the second's, started at 10 s, hangs at 25 s and is ended.
        {"the second's copy hung behind the first's answering one", "Interval=5\r\n",
         "HangRestart=5\r\n",
         [] {
             WindowsShow = [](DWORD started, DWORD now) {
                 return started == 10000 && now >= 25000 ? Shows::Hung : Shows::Answering;
             };
         },
         Join({Checks(5000, start, 1), Checks(5000, start, 1), Checks(5000, walk, 1),
               Checks(5000, look, 1), Checks(5000, walk, 1), Checks(5000, look, 1),
               Checks(5000, walk, 1),
               Checks(5000, {"walk", "windows", "end 1003", "start C:\\p\\a.exe"}, 1),
               Checks(5000, walk, 1), Checks(5000, look, 1), Checks(5000, walk, 1),
               Checks(5000, look, 1)})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.steer) c.steer();
        Run("[SYSTEM]\r\nWorkTime=1\r\n" + Section("ProcessSafe", 'a', c.keys1) +
            Section("ProcessSafe2", 'a', c.keys2));
        EXPECT_EQ(Calls, c.calls);
        for (size_t i = 0; i < Calls.size() && i < c.calls.size(); ++i) {
            if (Calls[i] != c.calls[i]) {
                ADD_FAILURE() << "call " << i << ": " << Calls[i] << " instead of " << c.calls[i];
                break;
            }
        }
    }
}

// While a session end is pending nothing is looked at, ended or started, and
// a copy hung before counts anew once the end is called off.
TEST_F(ProgramSchedule, ASessionEndPendingEndsNothingAndTheCountStartsAnew) {
    // Answering at its first check, 5 s after its start; hung from 6 s on.
    WindowsShow = [](DWORD started, DWORD now) {
        return now >= started + 6000 ? Shows::Hung : Shows::Answering;
    };
    AfterPause = [](DWORD now) {
        if (now == 15000) AgreeToSessionEnd();
        if (now == 35000) ResumeAfterCancelledSessionEnd();
    };
    Run("[SYSTEM]\r\nWorkTime=1\r\n" +
        Section("ProcessSafe", 'a', "HangRestart=10\r\nInterval=5\r\n"));
    const Calls_t start = {"walk", "start C:\\p\\a.exe"};
    const Calls_t look = {"walk", "windows"};
    auto endAndStart = [](DWORD pid) {
        return Calls_t{"walk", "windows", "end " + std::to_string(pid), "start C:\\p\\a.exe"};
    };
    // Started at 5 s, answering at 10 s; nothing checked from 15 to 30 s;
    // hung anew at 35 s, ended at 45 s; the next copy answers at 50 s and is
    // hung from 55 s.
    EXPECT_EQ(Calls, Join({Checks(5000, start, 1), Checks(5000, look, 1),
                           Checks(5000, Calls_t(), 4), Checks(5000, look, 2),
                           Checks(5000, endAndStart(1001), 1), Checks(5000, look, 3)}));
}

// --- a copy that has grown too large, asked to close first ---

constexpr long long kMiB = 1 << 20;

std::string MemoryLine(DWORD pid, int mib, int limit) {
    return "Memory ProcessSafe pid=" + std::to_string(pid) + " commit=" + std::to_string(mib) +
           " MiB limit=" + std::to_string(limit) + " MiB";
}

std::string PeriodOverLine(DWORD pid) {
    return "Restart ProcessSafe pid=" + std::to_string(pid) + " left: the work period is over";
}

// A minute with Interval=20: the copy started at 20 s is too large at 40 s.
// Its close is a due time of the schedule: the pause ends when the copy
// closes or at the deadline, when it is ended, and the start follows in
// that round. A check at 60 s finds the period over and leaves the copy as
// it is.
TEST_F(ProgramSchedule, ACopyPastItsMemoryLimitIsAskedToCloseThenEnded) {
    struct Case {
        const char* what;
        std::string keys;
        Shows shows;
        int closesAfterMs;
        std::set<DWORD> refusing, unendable;
        bool sessionEndInTheWait;
        Calls_t fromForty; // after the walk at 40 s, up to the final pause
        Calls_t log;       // after Begin, before End
    };
    const std::string limit = "MemoryRestart=32\r\n";
    const std::string startA = "start C:\\p\\a.exe";
    const Case kCases[] = {
        {"closes in time",
         limit,
         Shows::Answering,
         500,
         {},
         {},
         false,
         {"measure 1001", "windows", "ask 1001", "pause 10000 woken at 40500 by 1001", "walk",
          startA, "pause 10000", "pause 9500", "walk", "measure 1003"},
         {StartedLine(1001), MemoryLine(1001, 64, 32),
          "Restart ProcessSafe pid=1001 closed after 500 ms", EndedLine(1001, 20, 0),
          StartedLine(1003), MemoryLine(1003, 64, 32), PeriodOverLine(1003)}},
        {"ends between the request and the wait",
         limit,
         Shows::Answering,
         0,
         {},
         {},
         false,
         {"measure 1001", "windows", "ask 1001", startA, "pause 10000", "pause 10000", "walk",
          "measure 1003"},
         {StartedLine(1001), MemoryLine(1001, 64, 32),
          "Restart ProcessSafe pid=1001 closed after 0 ms", EndedLine(1001, 20, 0),
          StartedLine(1003), MemoryLine(1003, 64, 32), PeriodOverLine(1003)}},
        {"ignores the request",
         limit + "CloseWait=5\r\n",
         Shows::Answering,
         -1,
         {},
         {},
         false,
         {"measure 1001", "windows", "ask 1001", "pause 5000", "end 1001", "walk", startA,
          "pause 10000", "pause 5000", "walk", "measure 1003"},
         {StartedLine(1001), MemoryLine(1001, 64, 32),
          "Restart ProcessSafe pid=1001 ended: not closed within 5 s", EndedLine(1001, 25),
          StartedLine(1003), MemoryLine(1003, 64, 32), PeriodOverLine(1003)}},
        {"has no window to ask",
         limit,
         Shows::Nothing,
         -1,
         {},
         {},
         false,
         {"measure 1001", "windows", "end 1001", startA, "pause 10000", "pause 10000", "walk",
          "measure 1003"},
         {StartedLine(1001), MemoryLine(1001, 64, 32),
          "Restart ProcessSafe pid=1001 ended: no visible window to ask", EndedLine(1001, 20),
          StartedLine(1003), MemoryLine(1003, 64, 32), PeriodOverLine(1003)}},
        // Logged once, then left alone: not measured again.
        {"cannot be opened to be ended",
         limit,
         Shows::Answering,
         -1,
         {},
         {1001},
         false,
         {"measure 1001", "pause 10000", "pause 10000", "walk"},
         {StartedLine(1001), MemoryLine(1001, 64, 32),
          "EndFailed ProcessSafe pid=1001 code=5 rule=MemoryRestart"}},
        {"refuses to be ended",
         limit + "CloseWait=5\r\n",
         Shows::Answering,
         -1,
         {1001},
         {},
         false,
         {"measure 1001", "windows", "ask 1001", "pause 5000", "end 1001 refused", "pause 10000",
          "pause 5000", "walk"},
         {StartedLine(1001), MemoryLine(1001, 64, 32),
          "EndFailed ProcessSafe pid=1001 code=5 rule=MemoryRestart"}},
        // Nothing is ended or started while the end is pending, and the
        // check at 60 s is not made.
        {"a session end comes while it is asked",
         limit + "CloseWait=5\r\n",
         Shows::Answering,
         -1,
         {},
         {},
         true,
         {"measure 1001", "windows", "ask 1001", "pause 5000", "pause 10000", "pause 5000"},
         {StartedLine(1001), MemoryLine(1001, 64, 32),
          "SessionEndAsked agreed; nothing is started until it is called off",
          "Restart ProcessSafe pid=1001 left: a session end is pending"}},
        {"a session end comes while it closes",
         limit,
         Shows::Answering,
         500,
         {},
         {},
         true,
         {"measure 1001", "windows", "ask 1001", "pause 10000 woken at 40500 by 1001",
          "pause 10000", "pause 9500"},
         {StartedLine(1001), MemoryLine(1001, 64, 32),
          "SessionEndAsked agreed; nothing is started until it is called off",
          "Restart ProcessSafe pid=1001 closed after 500 ms", EndedLine(1001, 20, 0)}},
        // 20 s of the period are left at 40 s: the wait stops there.
        {"the period ends while it is asked",
         limit + "CloseWait=30\r\n",
         Shows::Answering,
         -1,
         {},
         {},
         false,
         {"measure 1001", "windows", "ask 1001", "pause 10000", "pause 10000"},
         {StartedLine(1001), MemoryLine(1001, 64, 32), PeriodOverLine(1001)}},
        {"below the limit: never asked",
         "MemoryRestart=256\r\n",
         Shows::Answering,
         500,
         {},
         {},
         false,
         {"measure 1001", "pause 10000", "pause 10000", "walk", "measure 1001"},
         {StartedLine(1001)}},
        {"without the key nothing is measured",
         "CloseWait=5\r\n",
         Shows::Answering,
         500,
         {},
         {},
         false,
         {"pause 10000", "pause 10000", "walk"},
         {StartedLine(1001)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const Shows shows = c.shows;
        WindowsShow = [shows](DWORD, DWORD) { return shows; };
        const int closesAfter = c.closesAfterMs;
        ClosesAfterMs = [closesAfter](DWORD) { return closesAfter; };
        CommitOf = [](DWORD) { return 64 * kMiB; };
        Refusing = c.refusing;
        Unendable = c.unendable;
        if (c.sessionEndInTheWait) DuringCloseWait = [] { AgreeToSessionEnd(); };
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
            Section("ProcessSafe", 'a', "Interval=20\r\n" + c.keys));
        Calls_t expected = {"pause 10000", "pause 10000", "walk", startA,
                            "pause 10000", "pause 10000", "walk"};
        expected.insert(expected.end(), c.fromForty.begin(), c.fromForty.end());
        expected.push_back("pause 2000");
        EXPECT_EQ(Calls, expected);
        std::vector<std::string> events = LogEvents();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(Calls_t(events.begin() + 1, events.end() - 1), c.log);
    }
}

// Two programs: while a's copy is asked to close, or ended and not yet gone,
// b is checked, woken and started as if no close were running. b's first
// copy ends by itself at 45 s (ExitRestart), 21.5 s in the rows of an end
// that waits for the copy to go.
TEST_F(ProgramSchedule, OtherProgramsAreGuardedWhileACopyCloses) {
    struct Case {
        const char* what;
        std::string keysA;
        DWORD bEndsAt;
        std::function<void()> steer;
        Calls_t calls;
        Calls_t log; // after Begin, before End
        // Rounds that start a program again after an end, which read the
        // process list in one call.
        size_t listWalks;
    };
    const std::string ignoredThirty = "MemoryRestart=32\r\nCloseWait=30\r\n";
    auto startedB = [](DWORD pid) {
        return "Started ProcessSafe2 pid=" + std::to_string(pid) + " command line <C:\\p\\b.exe>";
    };
    auto exitedB = [](DWORD pid, int ran) {
        return "Exited ProcessSafe2 pid=" + std::to_string(pid) +
               " code=3 (0x00000003) ran=" + std::to_string(ran) + "s";
    };
    auto restartA = [](DWORD pid, const std::string& how) {
        return "Restart ProcessSafe pid=" + std::to_string(pid) + " " + how;
    };
    // Only a's first copy is too large; it has no window to ask and goes
    // 3 s after it is ended, or never.
    auto noWindowGoesAfter = [](DWORD ms) {
        return [ms] {
            WindowsShow = [](DWORD, DWORD) { return Shows::Nothing; };
            CommitOf = [](DWORD pid) { return pid == 1001 ? 64 * kMiB : kMiB; };
            GoesAfterEndMs[1001] = ms;
        };
    };
    const std::string startA = "start C:\\p\\a.exe", startB = "start C:\\p\\b.exe";
    const Calls_t startBoth = {"walk", startA, startB};
    const Case kCases[] = {
        // Asked at 20 s and given 30 s; b's end at 45 s wakes the pause and b
        // is back at once; a is ended at 50 s and started in that round.
        {"b ends while a is asked to close",
         ignoredThirty,
         45000,
         nullptr,
         Join({Checks(10000, startBoth, 1),
               Checks(10000, {"walk", "measure 1001", "windows", "ask 1001"}, 1),
               Checks(10000, {"walk"}, 2),
               {"pause 10000 woken at 45000 by 1003", "walk", startB, "pause 5000", "end 1001",
                "walk", startA},
               Checks(10000, {"walk", "measure 1007"}, 1)}),
         {StartedLine(1001), startedB(1003), MemoryLine(1001, 64, 32), exitedB(1003, 35),
          startedB(1005), restartA(1001, "ended: not closed within 30 s"), EndedLine(1001, 40),
          StartedLine(1007), MemoryLine(1007, 64, 32), PeriodOverLine(1007)},
         2},
        // Ended at 20 s, gone at 23 s: b is woken and started at 21.5 s.
        {"b ends while a's ended copy is waited for",
         "MemoryRestart=32\r\n",
         21500,
         noWindowGoesAfter(3000),
         Join({Checks(10000, startBoth, 1),
               Checks(10000, {"walk", "measure 1001", "windows", "end 1001"}, 1),
               {"pause 5000 woken at 21500 by 1003", "walk", startB,
                "pause 3500 woken at 23000 by 1001", "walk", startA},
               Checks(7000, {"walk", "measure 1007"}, 1),
               Checks(10000, {"walk", "measure 1007"}, 3)}),
         {StartedLine(1001), startedB(1003), MemoryLine(1001, 64, 32), exitedB(1003, 11),
          startedB(1005), restartA(1001, "ended: no visible window to ask"), EndedLine(1001, 13),
          StartedLine(1007)},
         2},
        // Still there 5 s after its end: left alone from then on.
        {"a's ended copy is not gone within 5 s",
         "MemoryRestart=32\r\n",
         21500,
         noWindowGoesAfter(kNever),
         Join({Checks(10000, startBoth, 1),
               Checks(10000, {"walk", "measure 1001", "windows", "end 1001"}, 1),
               {"pause 5000 woken at 21500 by 1003", "walk", startB, "pause 3500"},
               Checks(5000, {"walk"}, 1),
               Checks(10000, {"walk"}, 3)}),
         {StartedLine(1001), startedB(1003), MemoryLine(1001, 64, 32), exitedB(1003, 11),
          startedB(1005), "EndFailed ProcessSafe pid=1001 code=258 rule=MemoryRestart"},
         1},
        // Pending from 40 s: neither is started, and a is left as it is.
        {"a session end pending during the close",
         ignoredThirty,
         45000,
         [] {
             AfterPause = [](DWORD now) {
                 if (now == 40000) AgreeToSessionEnd();
             };
         },
         Join({Checks(10000, startBoth, 1),
               Checks(10000, {"walk", "measure 1001", "windows", "ask 1001"}, 1),
               Checks(10000, {"walk"}, 1),
               {"pause 10000", "pause 10000 woken at 45000 by 1003", "pause 5000", "pause 10000"}}),
         {StartedLine(1001), startedB(1003), MemoryLine(1001, 64, 32),
          "SessionEndAsked agreed; nothing is started until it is called off", exitedB(1003, 35),
          restartA(1001, "left: a session end is pending")},
         0},
        // Asked at 40 s, 20 s before the end: left at 60 s, when b is checked.
        {"the period ends during the close",
         "Interval=20\r\n" + ignoredThirty,
         45000,
         nullptr,
         Join({Checks(10000, {"walk", startB}, 1),
               Checks(10000, {"walk", startA}, 1),
               Checks(10000, {"walk"}, 1),
               Checks(10000, {"walk", "measure 1003", "windows", "ask 1003"}, 1),
               {"pause 10000 woken at 45000 by 1001", "walk", startB},
               Checks(5000, {"walk"}, 1),
               Checks(10000, {"walk"}, 1)}),
         {"Started ProcessSafe2 pid=1001 command line <C:\\p\\b.exe>", StartedLine(1003),
          MemoryLine(1003, 64, 32), exitedB(1001, 35), startedB(1005),
          "Restart ProcessSafe pid=1003 left: the work period is over"},
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
        ClosesAfterMs = [](DWORD) { return -1; };
        CommitOf = [](DWORD) { return 64 * kMiB; };
        const DWORD bEndsAt = c.bEndsAt;
        Lifetimes = [bEndsAt](char letter, int nth) {
            return Life{letter == 'b' && nth == 0 ? bEndsAt - 10000 : kNever, 3};
        };
        if (c.steer) c.steer();
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', c.keysA) +
            Section("ProcessSafe2", 'b', "ExitRestart=1\r\n"));
        EXPECT_EQ(Calls, c.calls);
        for (size_t i = 0; i < Calls.size() && i < c.calls.size(); ++i) {
            if (Calls[i] != c.calls[i]) {
                ADD_FAILURE() << "call " << i << ": " << Calls[i] << " instead of " << c.calls[i];
                break;
            }
        }
        std::vector<std::string> events = LogEvents();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(), "End work period over, exit code 0");
        EXPECT_EQ(Calls_t(events.begin() + 1, events.end() - 1), c.log);
        EXPECT_EQ(ListWalks, c.listWalks);
    }
}

// The charge against the limit, byte for byte, at the check at 40 s of a
// copy started at 20 s: exactly the limit is left alone, one byte more is
// past it and shown rounded up. A charge read whole (the system's 64-bit
// figure) is taken as it is, past 4 GiB too; the counters are read where the
// whole figure cannot be. Full counters are how WOW64 shows a 64-bit copy's
// charge past 4 GiB: past every limit, shown as "4096+".
TEST_F(ProgramSchedule, TheMemoryLimitByteForByteAndChargesPastFourGiB) {
    constexpr long long kNoWholeCall = -2;
    constexpr long long kFullCounter = 0xFFFFFFFFLL;
    struct Case {
        const char* what;
        int limitMiB;
        long long whole; // kNoWholeCall: the system has no such call
        long long counters;
        const char* commit; // the Memory line's figure; nullptr: left alone
        Calls_t measured;   // the calls that read the charge
    };
    const Case kCases[] = {
        {"exactly the limit", 32, kNoWholeCall, 32 * kMiB, nullptr, {"measure 1001"}},
        {"a byte past it", 32, kNoWholeCall, 32 * kMiB + 1, "33", {"measure 1001"}},
        {"a MiB and a byte past it", 32, kNoWholeCall, 33 * kMiB + 1, "34", {"measure 1001"}},
        {"read whole past 4 GiB", 1000, 4400 * kMiB + 1, 1, "4401", {"measure whole 1001"}},
        {"read whole, small, the counters not read",
         1000,
         64 * kMiB,
         kFullCounter,
         nullptr,
         {"measure whole 1001"}},
        {"the whole figure refused: the counters",
         32,
         -1,
         64 * kMiB,
         "64",
         {"measure whole 1001", "measure 1001"}},
        {"full counters: past every limit",
         4095,
         kNoWholeCall,
         kFullCounter,
         "4096+",
         {"measure 1001"}},
        {"the last page below 4 GiB, rounded up",
         4095,
         kNoWholeCall,
         kFullCounter - 4095,
         "4096",
         {"measure 1001"}},
        {"4095 MiB exactly", 4095, kNoWholeCall, 4095 * kMiB, nullptr, {"measure 1001"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        WindowsShow = [](DWORD, DWORD) { return Shows::Nothing; };
        const long long counters = c.counters;
        CommitOf = [counters](DWORD) { return counters; };
        const long long whole = c.whole;
        if (whole != kNoWholeCall) WholeCommitOf = [whole](DWORD) { return whole; };
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
            Section("ProcessSafe", 'a',
                    "Interval=20\r\nMemoryRestart=" + std::to_string(c.limitMiB) + "\r\n"));
        // The measure at 40 s, the first after the start.
        Calls_t fromForty(Calls.begin() + 7, Calls.end());
        ASSERT_GE(fromForty.size(), c.measured.size());
        EXPECT_EQ(Calls_t(fromForty.begin(), fromForty.begin() + c.measured.size()), c.measured);
        std::vector<std::string> memory;
        for (const std::string& event : LogEvents())
            if (event.rfind("Memory ", 0) == 0) memory.push_back(event);
        if (!c.commit) {
            EXPECT_TRUE(memory.empty()) << memory[0];
            continue;
        }
        ASSERT_FALSE(memory.empty());
        EXPECT_EQ(memory[0], std::string("Memory ProcessSafe pid=1001 commit=") + c.commit +
                                 " MiB limit=" + std::to_string(c.limitMiB) + " MiB");
    }
}

// The Begin line shows the keys that were taken, each in its place; a value
// outside its range is said once.
TEST_F(ProgramSchedule, TheBeginLineShowsTheNewKeys) {
    Run("[SYSTEM]\r\nWorkTime=0\r\nLog=1\r\n" +
        Section("ProcessSafe", 'a',
                "MemoryRestart=512\r\nRestartAt=04:00|3:00|01:30\r\nCloseWait=30\r\n"
                "HangRestart=8\r\n") +
        Section("ProcessSafe2", 'b', "MemoryRestart=4096\r\nRestartAt=24:00\r\nCloseWait=10\r\n") +
        Section("ProcessSafe3", 'c', "CloseWait=601\r\nMemoryRestart=0\r\n"));
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_NE(events[0].find("ProcessPath=\"C:\\\\p\\\\a.exe\" Interval=10 HangRestart=8 "
                             "MemoryRestart=512 RestartAt=04:00|01:30 CloseWait=30; Log=1;"),
              std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("ProcessPath=\"C:\\\\p\\\\b.exe\" Interval=10 command line"),
              std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("ProcessPath=\"C:\\\\p\\\\c.exe\" Interval=10 command line"),
              std::string::npos)
        << events[0];
    EXPECT_EQ(events[1], "Ignored ProcessSafe2 MemoryRestart=\"4096\": 0 used");
    EXPECT_EQ(events[2], "Ignored ProcessSafe3 CloseWait=\"601\": 10 used");
}

// Output and its limit in the Begin line of the programs that have them; a later section that names
// the file of an earlier one, however it spells it, goes without it, and that is said once with the
// other values not taken.
TEST_F(ProgramSchedule, TheBeginLineShowsOutput) {
    const std::string sameFile = ts::Narrow(folder_ / L"OUT.TXT", CP_ACP);
    Run("[SYSTEM]\r\nWorkTime=0\r\nLog=1\r\n" + Section("ProcessSafe", 'a', "Output=out.txt\r\n") +
        Section("ProcessSafe2", 'b', "Output=.\\sub\\..\\Out.txt\r\nOutputLimit=3\r\n") +
        Section("ProcessSafe3", 'c', "Output=" + sameFile + "\r\n") +
        Section("ProcessSafe4", 'd', "Output=logs\\d.txt\r\nOutputLimit=4095\r\n") +
        Section("ProcessSafe5", 'e', "OutputLimit=0\r\n") +
        Section("ProcessSafe6", 'f', "Output=f.txt\r\nOutputLimit=4096\r\n"));
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 6u);
    const struct {
        char letter;
        const char* values;
    } kShown[] = {
        {'a', " Interval=10 Output=\"out.txt\" OutputLimit=10; Log=1;"},
        {'b', " Interval=10 command line"},
        {'c', " Interval=10 command line"},
        {'d', " Interval=10 Output=\"logs\\\\d.txt\" OutputLimit=4095 command line"},
        {'e', " Interval=10 command line"},
        {'f', " Interval=10 Output=\"f.txt\" OutputLimit=10 command line"},
    };
    for (const auto& shown : kShown) {
        const std::string part =
            std::string("ProcessPath=\"C:\\\\p\\\\") + shown.letter + ".exe\"" + shown.values;
        EXPECT_NE(events[0].find(part), std::string::npos) << part << "\n" << events[0];
    }
    EXPECT_EQ(events[1], "Ignored ProcessSafe2 Output=\".\\\\sub\\\\..\\\\Out.txt\": 0 used");
    // In a quoted value the log doubles every backslash.
    std::string quoted;
    for (char c : sameFile)
        quoted += c == '\\' ? "\\\\" : std::string(1, c);
    EXPECT_EQ(events[2], "Ignored ProcessSafe3 Output=\"" + quoted + "\": 0 used");
    EXPECT_EQ(events[3], "Ignored ProcessSafe5 OutputLimit=\"0\": 10 used");
    EXPECT_EQ(events[4], "Ignored ProcessSafe6 OutputLimit=\"4096\": 10 used");
}

// Stand-ins for a copy's job: an event in its place, and each call noted.
HANDLE WINAPI FakeJob(LPSECURITY_ATTRIBUTES, LPCWSTR) {
    Calls.push_back("job");
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}
BOOL WINAPI FakeAssign(HANDLE, HANDLE) {
    return TRUE;
}
DWORD WINAPI FakeResume(HANDLE) {
    return 1;
}
BOOL WINAPI FakeEndJob(HANDLE, UINT) {
    Calls.push_back("tree end");
    return TRUE;
}

// With Tree=1 the hung copy the guard started is ended with its tree; a
// copy of the name the guard did not start (one started by hand after the
// guard's own copies ended, whose job the record still holds) is ended alone.
TEST_F(ProgramSchedule, OnlyTheCopyTheGuardStartedIsEndedWithItsTree) {
    struct Case {
        const char* what;
        std::function<void()> steer;
        const char* firstEnd;
        bool treeEnded;
    };
    const Case kCases[] = {
        {"the copy it started hangs", [] { WindowsShow = HungFifteenSecondsIn; }, "end 1001", true},
        {"a copy started by hand hangs",
         [] {
             // The guard's copies end 2 s in; one started by hand at 15 s is
             // found then, answering, and hung from 30 s on.
             Lifetimes = [](char, int) { return Life{2000u, 0}; };
             WindowsShow = [](DWORD started, DWORD now) {
                 return started == 15000 && now >= 30000 ? Shows::Hung : Shows::Answering;
             };
             AfterPause = [](DWORD now) {
                 if (now != 15000) return;
                 Processes.push_back({900, L"a.exe"});
                 StartedAt[900] = now;
                 LifeOf(900).startedAt = now;
             };
         },
         "end 900", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Sys.CreateJobObjectW = FakeJob;
        Sys.AssignProcessToJobObject = FakeAssign;
        Sys.ResumeThread = FakeResume;
        Sys.TerminateJobObject = FakeEndJob;
        c.steer();
        Run("[SYSTEM]\r\nWorkTime=1\r\n" +
            Section("ProcessSafe", 'a', "HangRestart=5\r\nInterval=5\r\nTree=1\r\n"));
        const auto end = std::find_if(Calls.begin(), Calls.end(), [](const std::string& call) {
            return call.rfind("end ", 0) == 0;
        });
        ASSERT_NE(end, Calls.end()) << "nothing was ended";
        EXPECT_EQ(*end, c.firstEnd);
        EXPECT_NE(std::find(Calls.begin(), end, "job"), end) << "no job was made before the end";
        EXPECT_EQ(end + 1 != Calls.end() && end[1] == "tree end", c.treeEnded);
        // Each tree ended follows the end of a copy.
        for (auto call = Calls.begin(); call != Calls.end(); ++call)
            if (*call == "tree end") {
                EXPECT_TRUE(call != Calls.begin() && call[-1].rfind("end ", 0) == 0);
            }
        TearDown();
    }
}

HANDLE WINAPI NoJob(LPSECURITY_ATTRIBUTES, LPCWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// Tree in the Begin line of the program that has it, and a value that is
// neither 0 nor 1 said once as off. A job that cannot be made is said once,
// however many copies are started without it, each as without the key.
TEST_F(ProgramSchedule, TheBeginLineShowsTreeAndACopyWithoutItsJobRunsAsWithoutOne) {
    Sys.CreateJobObjectW = NoJob;
    // Each copy ends 2 s after its start, and is started again at the next check.
    Lifetimes = [](char, int) { return Life{2000, 0}; };
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', "Tree=1\r\n") +
        Section("ProcessSafe2", 'b', "Tree=2\r\n") + Section("ProcessSafe3", 'c'));
    const std::vector<std::string> events = LogEvents();
    ASSERT_GE(events.size(), 3u);
    EXPECT_NE(events[0].find("ProcessPath=\"C:\\\\p\\\\a.exe\" Interval=10 Tree=1; Log=1;"),
              std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("ProcessPath=\"C:\\\\p\\\\b.exe\" Interval=10 command line"),
              std::string::npos)
        << events[0];
    EXPECT_EQ(events[1], "Ignored ProcessSafe2 Tree=\"2\": 0 used");
    std::map<std::string, int> said;
    for (const std::string& event : events)
        ++said[event.substr(0, event.find(" pid="))];
    EXPECT_EQ(said["NoTree ProcessSafe code=5"], 1);
    EXPECT_EQ(said.count("NoTree ProcessSafe2 code=5"), 0u);
    EXPECT_GE(said["Started ProcessSafe"], 5);
    EXPECT_EQ(said["Started ProcessSafe"], said["Started ProcessSafe3"]);
}

// Whichever rule asks, a copy of another program of the same name (another
// folder's) is neither measured again, asked nor ended: said once, left alone.
TEST_F(ProgramSchedule, TheNewRulesLeaveACopyOfAnotherProgramAlone) {
    for (const char* keys : {"MemoryRestart=32\r\n", "RestartAt=03:00\r\n"}) {
        SCOPED_TRACE(keys);
        SetUp();
        Processes = {{900, L"a.exe"}};
        StartedAt[900] = 0;
        ImageOf[900] = L"D:\\elsewhere\\a.exe";
        WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
        CommitOf = [](DWORD) { return 64 * kMiB; };
        LocalBaseMs = LocalMs(2026, 12, 20, 2, 59, 50);
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
            Section("ProcessSafe", 'a', std::string("Interval=20\r\n") + keys));
        for (const std::string& call : Calls) {
            EXPECT_NE(call.rfind("ask ", 0), 0u) << call;
            EXPECT_NE(call.rfind("end ", 0), 0u) << call;
            EXPECT_NE(call.rfind("start ", 0), 0u) << call;
        }
        const std::vector<std::string> events = LogEvents();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1], "NotOurs ProcessSafe pid=900 image=<D:\\elsewhere\\a.exe>");
    }
}

// A copy whose size cannot be read is checked as without the limit, and the
// log says so once for that copy.
TEST_F(ProgramSchedule, ACopyThatCannotBeMeasuredIsSaidOnce) {
    WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
    CommitOf = [](DWORD) { return -1LL; };
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
        Section("ProcessSafe", 'a', "MemoryRestart=32\r\n"));
    EXPECT_EQ(Calls, Join({Checks(10000, {"walk", "start C:\\p\\a.exe"}, 1),
                           Checks(10000, {"walk", "measure 1001"}, 5)}));
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2],
              "MemoryUnread ProcessSafe pid=1001 code=5: checked as without MemoryRestart");
}

// --- a fresh start at a time of day ---

// The local time the check sees, turned by the test; the log lines of a
// period tell which checks found a time come.
TEST_F(ProgramSchedule, ATimeOfDayComesOnceAtTheFirstCheckAtOrAfterIt) {
    struct Turn {
        DWORD atMs; // on the loop's clock
        long long byMs;
    };
    struct Case {
        const char* what;
        std::string keys;
        unsigned long long startsAt;
        int workMinutes;
        std::vector<Turn> turns;
        Calls_t log;
        int closesAfterMs = 0; // -1: never
        std::set<DWORD> refusing = {};
    };
    const long long hour = 3600000;
    const long long day = 24 * hour;
    auto scheduled = [](DWORD pid, const char* at) {
        return "Scheduled ProcessSafe pid=" + std::to_string(pid) + " at " + at;
    };
    auto closed = [](DWORD pid) {
        return "Restart ProcessSafe pid=" + std::to_string(pid) + " closed after 0 ms";
    };
    const Case kCases[] = {
        // Checks at 02:59:05, :15, ... 03:00:05: the last of them.
        {"the time comes between two checks",
         "RestartAt=03:00\r\n",
         LocalMs(2026, 12, 20, 2, 58, 55),
         2,
         {},
         {StartedLine(1001), scheduled(1001, "03:00"), closed(1001), EndedLine(1001, 60, 0),
          StartedLine(1003)}},
        {"midnight",
         "RestartAt=00:00\r\n",
         LocalMs(2026, 12, 31, 23, 59, 15),
         2,
         {},
         {StartedLine(1001), scheduled(1001, "00:00"), closed(1001), EndedLine(1001, 40, 0),
          StartedLine(1003)}},
        // Checks at 23:58:30 and 00:00:30 of the next day.
        {"a time passed in the night between two checks",
         "RestartAt=23:59\r\nInterval=120\r\n",
         LocalMs(2026, 2, 28, 23, 56, 30),
         5,
         {},
         {StartedLine(1001), scheduled(1001, "23:59"), closed(1001), EndedLine(1001, 120, 0),
          StartedLine(1003)}},
        // Set two hours on at 20 s: 03:00 and 04:00 have both come, once.
        {"a clock set forward past two times",
         "RestartAt=03:00|04:00\r\n",
         LocalMs(2026, 12, 20, 2, 58, 55),
         2,
         {{20000, 2 * hour}},
         {StartedLine(1001), scheduled(1001, "04:00"), closed(1001), EndedLine(1001, 10, 0),
          StartedLine(1003)}},
        // Set back two minutes at 40 s: 03:00 comes round again, not again
        // the same day.
        {"a clock set back",
         "RestartAt=03:00\r\n",
         LocalMs(2026, 12, 20, 2, 59, 35),
         3,
         {{40000, -120000}},
         {StartedLine(1001), scheduled(1001, "03:00"), closed(1001), EndedLine(1001, 20, 0),
          StartedLine(1003)}},
        {"a period that starts after the time",
         "RestartAt=03:00\r\n",
         LocalMs(2026, 12, 20, 3, 0, 30),
         2,
         {},
         {StartedLine(1001)}},
        // The next day's 03:00 comes at the first check after the clock
        // reaches it.
        {"a period that starts after the time waits for the next day's",
         "RestartAt=03:00\r\n",
         LocalMs(2026, 12, 20, 3, 0, 30),
         2,
         {{40000, day - 60000}},
         {StartedLine(1001), scheduled(1001, "03:00"), closed(1001), EndedLine(1001, 30, 0),
          StartedLine(1003)}},
        // The first check, at 03:00:05, finds no copy: the start is the fresh one.
        {"no copy runs when the time comes",
         "RestartAt=03:00\r\n",
         LocalMs(2026, 12, 20, 2, 59, 55),
         2,
         {},
         {StartedLine(1001)}},
        {"two times between two checks: once",
         "RestartAt=03:00|03:01\r\nInterval=120\r\n",
         LocalMs(2026, 12, 20, 2, 57, 30),
         5,
         {},
         {StartedLine(1001), scheduled(1001, "03:01"), closed(1001), EndedLine(1001, 120, 0),
          StartedLine(1003)}},
        // Neither closed nor ended: said once, with its rule, and left alone.
        {"a copy that cannot be ended",
         "RestartAt=03:00\r\n",
         LocalMs(2026, 12, 20, 2, 58, 55),
         2,
         {},
         {StartedLine(1001), scheduled(1001, "03:00"),
          "EndFailed ProcessSafe pid=1001 code=5 rule=RestartAt"},
         -1,
         {1001}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
        const int closesAfter = c.closesAfterMs;
        ClosesAfterMs = [closesAfter](DWORD) { return closesAfter; };
        Refusing = c.refusing;
        LocalBaseMs = c.startsAt;
        const std::vector<Turn> turns = c.turns;
        AfterPause = [turns](DWORD now) {
            for (const Turn& turn : turns)
                if (now == turn.atMs) ClockShiftMs += turn.byMs;
        };
        Run("[SYSTEM]\r\nWorkTime=" + std::to_string(c.workMinutes) + "\r\nLog=1\r\n" +
            Section("ProcessSafe", 'a', c.keys));
        std::vector<std::string> events = LogEvents();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(Calls_t(events.begin() + 1, events.end() - 1), c.log);
    }
}

// Without RestartAt the guard never reads the local time (the log alone does).
TEST_F(ProgramSchedule, TheClockIsReadOnlyForTimesOfDay) {
    WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
    Run("[SYSTEM]\r\nWorkTime=1\r\n" + Section("ProcessSafe", 'a', "MemoryRestart=32\r\n"));
    EXPECT_EQ(LocalTimeReads, 0u);
    SetUp();
    Run("[SYSTEM]\r\nWorkTime=1\r\n" + Section("ProcessSafe", 'a', "RestartAt=03:00\r\n"));
    // Once as the period begins, then once at each check.
    EXPECT_EQ(LocalTimeReads, 7u);
}

// --- a program back the moment its copy ends (ExitRestart) ---

std::string Start(char letter) {
    return std::string("start C:\\p\\") + letter + ".exe";
}

// The Exited lines of a log, each as "ran <s>" and " next <s>" when the next
// start waits.
Calls_t Ends(const std::vector<std::string>& events, std::vector<std::string>* codes) {
    const std::regex exited("Exited ProcessSafe\\d? pid=\\d+ code=(\\d+) \\(0x([0-9A-F]{8})\\) "
                            "ran=(\\d+)s( next start in (\\d+) s)?");
    Calls_t ends;
    for (const std::string& event : events) {
        std::smatch parts;
        if (event.rfind("Exited ", 0) != 0) continue;
        if (!std::regex_match(event, parts, exited)) {
            ADD_FAILURE() << "not an Exited line: " << event;
            continue;
        }
        codes->push_back(parts[1].str() + "/" + parts[2].str());
        std::string end = "ran " + parts[3].str();
        if (parts[4].matched) end += " next " + parts[5].str();
        ends.push_back(end);
    }
    return ends;
}

Life EveryCopy(DWORD runMs, DWORD code, char, int) {
    return {runMs, code};
}

// At the loop time at, a copy of a.exe that no start made appears with that
// id and ends at endsAt with code 9; listed once more after its end when
// in is given (Lingering or Vanishing).
void AppearsAt(DWORD now, DWORD at, DWORD pid, DWORD endsAt, std::set<DWORD>* in) {
    if (now != at) return;
    Processes.push_back({pid, L"a.exe"});
    StartedAt[pid] = at;
    FakeProcess& life = LifeOf(pid);
    life.startedAt = at;
    life.endsAt = endsAt;
    life.code = 9;
    if (in) in->insert(pid);
}

TEST_F(ProgramSchedule, EndsAndTheWaitsBeforeTheNextStart) {
    using namespace std::placeholders;
    struct Case {
        const char* what;
        std::string keys; // of [ProcessSafe], guarding a.exe
        bool log;
        std::function<Life(char, int)> lifetimes;
        std::function<void()> before; // after SetUp, before the run
        std::function<void(DWORD)> afterPause;
        std::vector<DWORD> starts; // seconds into the loop
        Calls_t ends;
        const char* code; // of every end, "decimal/hex"
        size_t mostHeld;
        Calls_t otherLines; // the lines neither Begin, Started, Exited nor End
    };
    const std::vector<DWORD> everyCheck = {10, 20, 30, 40, 50, 60};
    std::vector<DWORD> everyTwo;
    for (DWORD at = 2; at <= 60; at += 2)
        everyTwo.push_back(at);
    const Case kCases[] = {
        // 1, 2, 4 s after its ends, then at the regular checks, which come
        // before the wait of 4, 8 or 10 s is over.
        {"quick ends in a row",
         "ExitRestart=1\r\n",
         true,
         std::bind(EveryCopy, 2000, 3, _1, _2),
         nullptr,
         nullptr,
         {10, 13, 17, 20, 30, 40, 50, 60},
         {"ran 2 next 1", "ran 2 next 2", "ran 2 next 1", "ran 2 next 8", "ran 2 next 8",
          "ran 2 next 8", "ran 2 next 8"},
         "3/00000003",
         1,
         {}},
        // Never later than the checks without the key at 20, 30, 40, 50 and
        // 60 s: ended at 18.2 s, the start waits for the check at 20 s, not
        // for the 8 s after the fourth quick end.
        {"a copy that ends 0.3 s after each start",
         "ExitRestart=1\r\n",
         true,
         std::bind(EveryCopy, 300, 3, _1, _2),
         nullptr,
         nullptr,
         {10, 11, 13, 17, 20, 30, 40, 50, 60},
         {"ran 0 next 1", "ran 0 next 2", "ran 0 next 4", "ran 0 next 2", "ran 0 next 10",
          "ran 0 next 10", "ran 0 next 10", "ran 0 next 10"},
         "3/00000003",
         1,
         {}},
        {"a run of 10 s or more starts the count anew",
         "ExitRestart=1\r\n",
         true,
         [](char, int nth) {
             const DWORD runs[] = {2000, 2000, 12000, 2000};
             return Life{nth < 4 ? runs[nth] : kNever, 3};
         },
         nullptr,
         nullptr,
         {10, 13, 17, 29, 32},
         {"ran 2 next 1", "ran 2 next 2", "ran 12", "ran 2 next 1"},
         "3/00000003",
         1,
         {}},
        // 10 s exactly is no quick end: started again at once.
        {"a run of exactly 10 s is no quick end",
         "ExitRestart=1\r\n",
         true,
         [](char, int nth) {
             const DWORD runs[] = {2000, 10000, 2000};
             return Life{nth < 3 ? runs[nth] : kNever, 3};
         },
         nullptr,
         nullptr,
         {10, 13, 23, 26},
         {"ran 2 next 1", "ran 10", "ran 2 next 1"},
         "3/00000003",
         1,
         {}},
        // From the second end on the wait of 2 s is cut at the next check,
        // 1 s after the end: started at every check.
        {"Interval=2: the next check cuts the wait",
         "ExitRestart=1\r\nInterval=2\r\n",
         true,
         std::bind(EveryCopy, 1000, 3, _1, _2),
         nullptr,
         nullptr,
         everyTwo,
         Calls_t(29, "ran 1 next 1"),
         "3/00000003",
         1,
         {}},
        // The start due at 13 s is held back; the first check after the
        // call-off starts it.
        {"a session end pending during the wait",
         "ExitRestart=1\r\n",
         true,
         [](char, int nth) {
             return Life{nth == 0 ? 2000 : kNever, 3};
         },
         nullptr,
         [](DWORD now) {
             if (now == 12000) AgreeToSessionEnd();
             if (now == 20000) ResumeAfterCancelledSessionEnd();
         },
         {10, 20},
         {"ran 2 next 1"},
         "3/00000003",
         1,
         {"SessionEndAsked agreed; nothing is started until it is called off",
          "SessionEndCalledOff guarding again from the next check"}},
        // Checks every 7 s: the end at 58 s puts the next start at the
        // check at 63 s, past the period.
        {"the period ends during the wait",
         "ExitRestart=1\r\nInterval=7\r\n",
         true,
         std::bind(EveryCopy, 2000, 3, _1, _2),
         nullptr,
         nullptr,
         {7, 10, 14, 20, 28, 35, 42, 49, 56},
         {"ran 2 next 1", "ran 2 next 2", "ran 2 next 4", "ran 2 next 6", "ran 2 next 5",
          "ran 2 next 5", "ran 2 next 5", "ran 2 next 5", "ran 2 next 5"},
         "3/00000003",
         1,
         {}},
        // The end is seen at the next check, which starts the program.
        {"without ExitRestart the log tells the end at the next check",
         "",
         true,
         std::bind(EveryCopy, 3000, 9, _1, _2),
         nullptr,
         nullptr,
         everyCheck,
         {"ran 3", "ran 3", "ran 3", "ran 3", "ran 3"},
         "9/00000009",
         1,
         {}},
        {"without ExitRestart and the log no process is held",
         "",
         false,
         std::bind(EveryCopy, 3000, 9, _1, _2),
         nullptr,
         nullptr,
         everyCheck,
         {},
         "",
         0,
         {}},
        // Ended at 22 s and listed once more by the walk that follows: that
        // walk passes over the copy held, which is started again at once.
        {"the walk still lists the ended copy, no longer opened",
         "ExitRestart=1\r\n",
         true,
         [](char, int nth) {
             return Life{nth == 0 ? 12000 : kNever, 3};
         },
         [] { Vanishing = {1001}; },
         nullptr,
         {10, 22},
         {"ran 12"},
         "3/00000003",
         1,
         {}},
        // Another copy of the name, seen at 20 s, ends with the held one at
        // 22 s; the walk after the end still lists it. Not opened, or opened
        // ended, it is no copy that runs: the program is started at once.
        {"a copy the walk lists that ended since, no longer opened",
         "ExitRestart=1\r\n",
         true,
         [](char, int nth) {
             return Life{nth == 0 ? 12000 : kNever, 3};
         },
         nullptr,
         [](DWORD now) { AppearsAt(now, 20000, 600, 22000, &Vanishing); },
         {10, 22},
         {"ran 12"},
         "3/00000003",
         1,
         {}},
        {"a copy the walk lists that ended since, opened ended",
         "ExitRestart=1\r\n",
         true,
         [](char, int nth) {
             return Life{nth == 0 ? 12000 : kNever, 3};
         },
         nullptr,
         [](DWORD now) { AppearsAt(now, 20000, 600, 22000, &Lingering); },
         {10, 22},
         {"ran 12"},
         "3/00000003",
         1,
         {}},
        // Another user's copy, refused at 10 s, ends at 25 s; from 30 s its
        // id names a copy that can be held, killed at 45 s: started at once.
        {"a later copy given the id of one refused is held",
         "ExitRestart=1\r\n",
         true,
         nullptr,
         [] {
             Processes = {{500, L"a.exe"}};
             Unopenable = {500};
             LifeOf(500).endsAt = 25000;
             LifeOf(500).code = 9;
         },
         [](DWORD now) {
             if (now != 30000) return;
             Unopenable.clear();
             CloseHandle(Lives[500].ended);
             Lives.erase(500);
             AppearsAt(now, 30000, 500, 45000, nullptr);
         },
         {45},
         {"ran 15"},
         "9/00000009",
         1,
         {"NoWatch ProcessSafe pid=500 code=5"}},
        // A copy found at 10 s ends the moment the check at 20 s is over: the
        // pause after that round lasts no time, and the start is made at
        // 20 s all the same, not at the check at 30 s.
        {"a copy that ends as its check is over",
         "ExitRestart=1\r\n",
         true,
         nullptr,
         nullptr,
         [](DWORD now) {
             AppearsAt(now, 10000, 600, kNever, nullptr);
             if (now == 20000) LifeOf(600).endsAt = 20000;
         },
         {20},
         {"ran 10"},
         "9/00000009",
         1,
         {}},
        // Another user's copy: checked by the interval, said once.
        {"a copy that cannot be opened",
         "ExitRestart=1\r\n",
         true,
         nullptr,
         [] {
             Processes = {{500, L"a.exe"}};
             Unopenable = {500};
             LifeOf(500).endsAt = 25000;
             LifeOf(500).code = 9;
         },
         nullptr,
         {30},
         {},
         "",
         1,
         {"NoWatch ProcessSafe pid=500 code=5"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Lifetimes = c.lifetimes;
        AfterPause = c.afterPause;
        if (c.before) c.before();
        Run(std::string("[SYSTEM]\r\nWorkTime=1\r\n") + (c.log ? "Log=1\r\n" : "") +
            Section("ProcessSafe", 'a', c.keys));
        std::vector<DWORD> starts;
        for (const auto& start : StartTimes)
            starts.push_back(start.second / 1000);
        EXPECT_EQ(starts, c.starts);
        const std::vector<std::string> events = LogEvents();
        std::vector<std::string> codes;
        EXPECT_EQ(Ends(events, &codes), c.ends);
        for (const std::string& code : codes)
            EXPECT_EQ(code, c.code);
        EXPECT_EQ(MostHeld, c.mostHeld);
        Calls_t others;
        for (const std::string& event : events) {
            if (event.rfind("Begin ", 0) == 0 || event.rfind("Started ", 0) == 0 ||
                event.rfind("Exited ", 0) == 0 || event.rfind("End ", 0) == 0)
                continue;
            others.push_back(event);
        }
        EXPECT_EQ(others, c.otherLines);
        if (c.log) {
            ASSERT_FALSE(events.empty());
            EXPECT_NE(events[0].find(c.keys.empty() ? "Log=1" : "ExitRestart=1"), std::string::npos)
                << events[0];
        }
    }
}

// Under load the walk may still list a copy whose process has ended. Such a
// copy is not held: its end would wake every pause at once. Here the walk
// lists it up to 25 s; with ExitRestart it counts as no copy, so the check
// at 10 s starts the program, and that copy is the first held.
TEST_F(ProgramSchedule, ACopyTheWalkListsAfterItsEndIsNotHeld) {
    Processes = {{500, L"a.exe"}};
    FakeProcess& ended = LifeOf(500);
    ended.endsAt = 0;
    ended.code = 9;
    ended.gone = true;
    SetEvent(ended.ended);
    WalkMisses = [](DWORD pid, DWORD now) { return pid == 500 && now >= 25000; };
    bool heldEnded = false;
    AfterPause = [&heldEnded](DWORD) {
        for (const auto& opened : Opened)
            heldEnded = heldEnded || opened.second == 500;
    };
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', "ExitRestart=1\r\n"));
    // No copy runs: the program is started at the first check, and its copy
    // is the one held.
    EXPECT_EQ(Calls, Join({Checks(10000, {"walk", Start('a')}, 1), Checks(10000, {"walk"}, 5)}));
    EXPECT_FALSE(heldEnded) << "the ended copy was held";
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], StartedLine(1001));
}

// ExitRestart is on only for a value that reads as 1. Any other is off: the
// copy that ends 3 s after its start is started again at the next check,
// and without the log no process is held; a value that reads as neither 0
// nor 1 is said once ("0.4" reads as 0, "1.5" as 2, "0.6" as 1).
TEST_F(ProgramSchedule, ExitRestartIsOnOnlyForOne) {
    struct Case {
        const char* value;
        bool on;
        const char* used; // the Ignored line's value used; nullptr: no line
    };
    const Case kCases[] = {
        {"2", false, "0"},      {"-1", false, "0"},   {"0.4", false, nullptr}, {"1.5", false, "0"},
        {"on", false, nullptr}, {"1", true, nullptr}, {"0.6", true, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        for (const bool log : {true, false}) {
            SetUp();
            Lifetimes = [](char, int) { return Life{3000, 9}; };
            Run(std::string("[SYSTEM]\r\nWorkTime=1\r\n") + (log ? "Log=1\r\n" : "") +
                Section("ProcessSafe", 'a', std::string("ExitRestart=") + c.value + "\r\n"));
            if (!log) {
                EXPECT_EQ(MostHeld, c.on ? 1u : 0u) << "processes held without the log";
                continue;
            }
            std::vector<DWORD> starts;
            for (const auto& start : StartTimes)
                starts.push_back(start.second / 1000);
            if (c.on) {
                EXPECT_EQ(starts[1], 14u) << "started again 1 s after the quick end at 13 s";
            } else {
                EXPECT_EQ(starts, (std::vector<DWORD>{10, 20, 30, 40, 50, 60}));
            }
            const std::vector<std::string> events = LogEvents();
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(events[0].find("ExitRestart=1") != std::string::npos, c.on) << events[0];
            Calls_t ignored;
            for (const std::string& event : events)
                if (event.rfind("Ignored ", 0) == 0) ignored.push_back(event);
            Calls_t expected;
            if (c.used)
                expected.push_back(std::string("Ignored ProcessSafe ExitRestart=\"") + c.value +
                                   "\": " + c.used + " used");
            EXPECT_EQ(ignored, expected);
        }
    }
}

// With the log and without ExitRestart the copy held ends at 13 s, and by
// the check at 20 s another process of the name runs (a person started one):
// the check takes that one, and the end of the first is still told.
TEST_F(ProgramSchedule, AnEndIsToldThoughAnotherCopyOfTheNameRunsByTheNextCheck) {
    Lifetimes = [](char, int nth) { return Life{nth == 0 ? 3000 : kNever, 9}; };
    AfterPause = [](DWORD now) {
        if (now == 20000) Processes.push_back({500, L"a.exe"});
    };
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', ""));
    EXPECT_EQ(Calls, Join({Checks(10000, {"walk", Start('a')}, 1), Checks(10000, {"walk"}, 5)}));
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1], StartedLine(1001));
    EXPECT_EQ(events[2], EndedLine(1001, 3, 9));
}

// A copy that Ravlok itself ends for a rule is no quick end of the program,
// however soon after its start: with Interval=5 each check finds the copy
// started 5 s before past its limit, ends it and starts the program again in
// the same check.
TEST_F(ProgramSchedule, ACopyEndedForARuleIsNoQuickEnd) {
    WindowsShow = [](DWORD, DWORD) { return Shows::Nothing; };
    CommitOf = [](DWORD) { return 64 * kMiB; };
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
        Section("ProcessSafe", 'a', "Interval=5\r\nExitRestart=1\r\nMemoryRestart=32\r\n"));
    std::vector<DWORD> starts;
    for (const auto& start : StartTimes)
        starts.push_back(start.second / 1000);
    EXPECT_EQ(starts, (std::vector<DWORD>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}));
    std::vector<std::string> codes;
    const Calls_t ends = Ends(LogEvents(), &codes);
    EXPECT_EQ(ends, Calls_t(10, "ran 5")) << "no wait after an end Ravlok made";
}

// A copy that ends in the middle of a pause is checked and started at once;
// the program due later keeps its time, and shares the next round's walk.
TEST_F(ProgramSchedule, AnEndWakesThePauseAndMovesNoOtherCheck) {
    Processes = {{500, L"b.exe"}};
    Lifetimes = [](char, int nth) { return Life{nth == 0 ? 3000 : kNever, 3}; };
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', "ExitRestart=1\r\n") +
        Section("ProcessSafe2", 'b', "Interval=7\r\n"));
    const Calls_t expected = {"pause 7000", "walk",       "pause 3000",
                              "walk",       Start('a'),   "pause 4000 woken at 13000 by 1001",
                              "pause 1000", "walk",       Start('a'),
                              "pause 6000", "walk",       "pause 1000",
                              "walk",       "pause 7000", "walk",
                              "pause 2000", "walk",       "pause 5000",
                              "walk",       "pause 5000", "walk",
                              "pause 2000", "walk",       "pause 7000",
                              "walk",       "pause 1000", "walk",
                              "pause 6000", "walk",       "pause 4000",
                              "walk",       "pause 2000"};
    EXPECT_EQ(Calls, expected);
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1], StartedLine(1001));
    EXPECT_EQ(events[2],
              "Exited ProcessSafe pid=1001 code=3 (0x00000003) ran=3s next start in 1 s");
    EXPECT_EQ(events[3], StartedLine(1003));
    // The start after the end reads the process list in one call; the
    // checks take the snapshot.
    EXPECT_EQ(ListWalks, 1u);
}

// Two copies that end together are handled in one round with one walk.
TEST_F(ProgramSchedule, CopiesEndingTogetherShareOneRound) {
    Lifetimes = [](char, int nth) { return Life{nth == 0 ? 12000 : kNever, 9}; };
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', "ExitRestart=1\r\n") +
        Section("ProcessSafe2", 'b', "ExitRestart=1\r\n"));
    const Calls_t expected = {"pause 10000",
                              "walk",
                              Start('a'),
                              Start('b'),
                              "pause 10000",
                              "walk",
                              "pause 10000 woken at 22000 by 1001 1003",
                              "walk",
                              Start('a'),
                              Start('b'),
                              "pause 8000",
                              "walk",
                              "pause 10000",
                              "walk",
                              "pause 10000",
                              "walk",
                              "pause 10000",
                              "walk",
                              "pause 2000"};
    EXPECT_EQ(Calls, expected);
    EXPECT_EQ(MostHeld, 2u);
    std::vector<std::string> ends;
    for (const std::string& event : LogEvents())
        if (event.rfind("Exited ", 0) == 0) ends.push_back(event);
    EXPECT_EQ(ends, (Calls_t{"Exited ProcessSafe pid=1001 code=9 (0x00000009) ran=12s",
                             "Exited ProcessSafe2 pid=1003 code=9 (0x00000009) ran=12s"}));
}

// --- another Ravlok guarding the same program ---

// How another Ravlok holds the lock of a program's check: not at all; for its
// own check, in which it starts a copy and then lets go; past every wait,
// until the loop's time given; or not since it was ended holding it.
enum class OtherHolds { Nothing, WhileItStarts, Until, Abandoned };
struct OtherLock {
    OtherHolds holds = OtherHolds::Nothing;
    DWORD untilMs = 0;
};
std::map<char, OtherLock> OtherLocks;
// The locks the guard made, each the mutex of its own, unnamed so that no
// other test meets it, known by the letter of its program.
std::map<HANDLE, char> LockOf;
DWORD NextOtherId;

DWORD WINAPI TakeAndEnd(LPVOID lock) {
    return WaitForSingleObject(lock, INFINITE);
}

HANDLE WINAPI FakeCreateLock(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
    char letter = '?';
    for (const GuardedProgram& program : Programs) {
        const wchar_t* lockName = program.settings.start.lockName.Get();
        if (lockName && name && wcscmp(lockName, name) == 0)
            letter = program.settings.name.Data()[0];
    }
    if (letter == '?') return CreateMutexW(nullptr, FALSE, name);
    const HANDLE lock = CreateMutexW(nullptr, FALSE, nullptr);
    LockOf[lock] = letter;
    if (OtherLocks[letter].holds == OtherHolds::Abandoned) {
        // Taken by a thread that ends without letting go.
        const HANDLE taker = CreateThread(nullptr, 0, TakeAndEnd, lock, 0, nullptr);
        WaitForSingleObject(taker, INFINITE);
        CloseHandle(taker);
    }
    return lock;
}

// A wait on a lock: "lock a" for a look, "lock a waits 2000" for a wait.
DWORD WINAPI FakeWaitForLock(HANDLE handle, DWORD ms) {
    if (!LockOf.count(handle)) return WaitForSingleObject(handle, ms);
    const char letter = LockOf[handle];
    Calls.push_back(std::string("lock ") + letter + (ms ? " waits " + std::to_string(ms) : ""));
    OtherLock& other = OtherLocks[letter];
    if (other.holds == OtherHolds::Until && LoopNow() < other.untilMs) {
        Now += ms;
        return WAIT_TIMEOUT;
    }
    if (other.holds == OtherHolds::WhileItStarts) {
        if (ms == 0) return WAIT_TIMEOUT;
        const DWORD pid = NextOtherId;
        NextOtherId += 2;
        Processes.push_back({pid, std::wstring(1, static_cast<wchar_t>(letter)) + L".exe"});
        LifeOf(pid).startedAt = LoopNow();
        other.holds = OtherHolds::Nothing;
    }
    return WaitForSingleObject(handle, 0);
}

BOOL WINAPI FakeReleaseLock(HANDLE handle) {
    if (LockOf.count(handle)) Calls.push_back(std::string("unlock ") + LockOf[handle]);
    return ReleaseMutex(handle);
}

BOOL WINAPI FakeCloseLock(HANDLE handle) {
    LockOf.erase(handle);
    return FakeCloseHandle(handle);
}

// The check of a program and its start hold a lock that another Ravlok
// guarding the same program holds for its own: taken before the round's
// walk, in the order of the locks' names, waited for at most 2 s in all a
// round, and let go after the starts. A program whose lock another holds past
// that is left to it for the round: not walked for, not started.
// [ProcessSafe] to [ProcessSafe3] guarding the programs of those letters.
std::string ThreeSections(const std::string& letters) {
    return Section("ProcessSafe", letters[0]) + Section("ProcessSafe2", letters[1]) +
           Section("ProcessSafe3", letters[2]);
}

// The three programs a, b and c in the order of their sections, a's and b's
// locks held past the wait at the first check: c alone is checked and
// started then, a and b at the second; the locks taken in the order of their
// names, b, c, a, and let go in the order of the sections.
Calls_t TwoOfThreeHeld(const std::string& letters) {
    Calls_t starts, unlocks;
    for (char letter : letters) {
        if (letter != 'c') starts.push_back(Start(letter));
        unlocks.push_back(std::string("unlock ") + letter);
    }
    const Calls_t locks = {"lock b", "lock c", "lock a", "walk"};
    Calls_t second = locks, later = locks;
    second.insert(second.end(), starts.begin(), starts.end());
    second.insert(second.end(), unlocks.begin(), unlocks.end());
    later.insert(later.end(), unlocks.begin(), unlocks.end());
    return Join(
        {Checks(10000,
                {"lock b", "lock b waits 2000", "lock c", "lock a", "walk", Start('c'), "unlock c"},
                1),
         Checks(10000, second, 1), Checks(10000, later, 4)});
}

TEST_F(ProgramSchedule, AnotherRavlokCheckingTheProgramIsWaitedForAndItsCopyTaken) {
    const Calls_t checkedAfterStart = {"lock a", "walk", "unlock a"};
    const std::map<char, OtherLock> twoHeld = {{'a', {OtherHolds::Until, 15000}},
                                               {'b', {OtherHolds::Until, 15000}}};
    struct Case {
        const char* what;
        std::string sections;
        std::map<char, OtherLock> others;
        Calls_t calls;
        size_t started;
    };
    const Case kCases[] = {
        {"no other Ravlok: the lock is taken before the walk and let go after the start",
         Section("ProcessSafe", 'a'),
         {},
         Join({Checks(10000, {"lock a", "walk", Start('a'), "unlock a"}, 1),
               Checks(10000, checkedAfterStart, 5)}),
         1},
        {"the other starts its copy while this one waits: that copy is found, none started",
         Section("ProcessSafe", 'a'),
         {{'a', {OtherHolds::WhileItStarts, 0}}},
         Join({Checks(10000, {"lock a", "lock a waits 2000", "walk", "unlock a"}, 1),
               Checks(10000, checkedAfterStart, 5)}),
         0},
        {"held past the wait at the first two checks: left to the other until it lets go",
         Section("ProcessSafe", 'a'),
         {{'a', {OtherHolds::Until, 25000}}},
         Join({Checks(10000, {"lock a", "lock a waits 2000"}, 2),
               Checks(10000, {"lock a", "walk", Start('a'), "unlock a"}, 1),
               Checks(10000, checkedAfterStart, 3)}),
         1},
        {"abandoned by a Ravlok ended in its check: taken",
         Section("ProcessSafe", 'a'),
         {{'a', {OtherHolds::Abandoned, 0}}},
         Join({Checks(10000, {"lock a", "walk", Start('a'), "unlock a"}, 1),
               Checks(10000, checkedAfterStart, 5)}),
         1},
        // The locks' names put b's first, then c's, then a's: taken in that
        // order whatever the order of the sections.
        {"two held past the wait: one wait for both, the third checked", ThreeSections("abc"),
         twoHeld, TwoOfThreeHeld("abc"), 3},
        {"the same in the other order of the sections", ThreeSections("cba"), twoHeld,
         TwoOfThreeHeld("cba"), 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        OtherLocks = c.others;
        LockOf.clear();
        NextOtherId = 2001;
        Sys.CreateMutexW = FakeCreateLock;
        Sys.WaitForSingleObject = FakeWaitForLock;
        Sys.ReleaseMutex = FakeReleaseLock;
        Sys.CloseHandle = FakeCloseLock;
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + c.sections);
        EXPECT_EQ(Calls, c.calls);
        for (size_t i = 0; i < Calls.size() && i < c.calls.size(); ++i) {
            if (Calls[i] != c.calls[i]) {
                ADD_FAILURE() << "call " << i << ": " << Calls[i] << " instead of " << c.calls[i];
                break;
            }
        }
        size_t started = 0;
        for (const std::string& event : LogEvents())
            started += event.rfind("Started ", 0) == 0;
        EXPECT_EQ(started, c.started);
        ClearGuardState();
        EXPECT_TRUE(LockOf.empty()) << "a lock left open";
    }
}

// A copy that ended between two checks is logged at the later one, with the
// local time it ended (ended=), not the time of the check the line's stamp
// gives; where the system does not tell the times, both are unknown.
TEST_F(ProgramSchedule, AnEndSeenAtALaterCheckCarriesTheTimeItEnded) {
    struct Case {
        const char* what;
        bool timesUnread;
        std::string line;
    };
    const Case kCases[] = {
        {"the times read", false,
         "2026-12-20 12:00:20 Exited ProcessSafe pid=1001 code=3 (0x00000003) ran=2s "
         "ended=12:00:12"},
        {"the times of the ended process unread", true,
         "2026-12-20 12:00:20 Exited ProcessSafe pid=1001 code=3 (0x00000003) ran=unknown "
         "ended=unknown"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EndTimesUnread = c.timesUnread;
        Lifetimes = [](char, int nth) { return Life{nth == 0 ? 2345 : kNever, 3}; };
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a'));
        std::vector<std::string> ends;
        for (const std::string& line : ts::ReadLines(folder_ / L"RavlokLog.txt"))
            if (line.find(" Exited ") != std::string::npos) ends.push_back(line);
        EXPECT_EQ(ends, Calls_t{c.line});
    }
}

// A launcher (l.exe) that hands over to the program of the name (a.exe) and
// ends 12 ms after its start, started when the start held back after a quick
// end is due, 5 ms before a regular check: that check's walk finds no a.exe
// while the launcher still runs. Nothing is started then and no Hint is
// said; the program the launcher left is found at the next check and taken.
// A copy that keeps running under another name is hinted at once it has run
// as long as a quick end lasts.
TEST_F(ProgramSchedule, NoHintForALauncherAboutToHandOver) {
    struct Case {
        const char* what;
        DWORD launcherRunsMs;
        Calls_t lines;
    };
    const std::string launcher = " command line <C:\\p\\l.exe>";
    const std::string hint =
        "Hint ProcessSafe no process is named \"a.exe\", but pid=1003, started "
        "last, still runs: ProcessName may not match the program ProcessPath "
        "starts";
    const Case kCases[] = {
        {"a launcher that lives 12 ms",
         12,
         {"Started ProcessSafe pid=1001" + launcher,
          "Exited ProcessSafe pid=1001 code=0 (0x00000000) ran=0s next start in 1 s",
          "Started ProcessSafe pid=1003" + launcher,
          "Exited ProcessSafe pid=1003 code=0 (0x00000000) ran=0s next start in 2 s"}},
        {"a copy that never hands over",
         kNever,
         {"Started ProcessSafe pid=1001" + launcher,
          "Exited ProcessSafe pid=1001 code=0 (0x00000000) ran=0s next start in 1 s",
          "Started ProcessSafe pid=1003" + launcher, hint}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const DWORD launcherRunsMs = c.launcherRunsMs;
        Lifetimes = [launcherRunsMs](char, int nth) {
            return Life{nth == 0 ? 995u : launcherRunsMs, 0};
        };
        // The program the second launcher starts runs from its end on.
        AfterPause = [](DWORD now) {
            if (Lives.count(2001) || !Lives.count(1003) || !Lives[1003].gone) return;
            Processes.push_back({2001, L"a.exe"});
            LifeOf(2001).startedAt = now;
        };
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n[ProcessSafe]\r\nMode=1\r\n"
            "ProcessName=a.exe\r\nProcessPath=C:\\p\\l.exe\r\nInterval=2\r\nExitRestart=1\r\n");
        std::vector<std::string> events = LogEvents();
        ASSERT_GE(events.size(), 2u);
        events.erase(events.begin());
        events.pop_back();
        EXPECT_EQ(events, c.lines);
        EXPECT_EQ(StartTimes, (std::vector<std::pair<char, DWORD>>{{'l', 2000}, {'l', 3995}}));
    }
}

TEST(ProgramSettings, QuickEndWaits) {
    struct Case {
        int32_t quickEnds;
        int32_t interval;
        int32_t wait;
    };
    const Case kCases[] = {{0, 10, 0},       {1, 10, 1},
                           {2, 10, 2},       {3, 10, 4},
                           {4, 10, 8},       {5, 10, 10},
                           {40, 10, 10},     {1, 1, 1},
                           {2, 1, 1},        {2, 2, 2},
                           {3, 2, 2},        {13, 3600, 3600},
                           {12, 3600, 2048}, {2147483647, 3600, 3600},
                           {-1, 10, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.quickEnds) +
                     " quick ends, Interval=" + std::to_string(c.interval));
        EXPECT_EQ(QuickEndWaitSeconds(c.quickEnds, c.interval), c.wait);
    }
}

// --- reading the keys of our own ---

TEST(ProgramSettings, IntervalAndHangRestartValues) {
    struct Case {
        const char* value; // nullptr: no key
        int32_t interval;
        int32_t hangRestart;
    };
    const Case kCases[] = {
        {nullptr, 10, 0},
        {"", 10, 0},
        {"1", 1, 5},
        {"2", 2, 5},
        {"4", 4, 5},
        {"5", 5, 5},
        {"7", 7, 7},
        {"3600", 3600, 3600},
        {"3601", 10, 3600},
        {"99999", 10, 3600},
        {"0", 10, 0},
        {"-1", 10, 0},
        {"abc", 10, 0},
        {"1.4", 1, 5},
        {"9.5", 10, 10},
        {"&H10", 16, 16},
        {"Interval", 10, 0},
        {"99999999999", 10, 0},
        {"-99999999999", 10, 0},
    };
    ts::TempFolder folder;
    const std::wstring path = folder / L"RavlokDat.ini";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value ? c.value : "(no key)");
        std::string settings;
        for (const char* section : {"ProcessSafe", "ProcessSafe4"}) {
            settings += std::string("[") + section + "]\r\nMode=1\r\nProcessName=a.exe\r\n";
            if (c.value) settings += std::string("Interval=") + c.value + "\r\n";
            if (c.value) settings += std::string("HangRestart=") + c.value + "\r\n";
        }
        ts::WriteBytes(path, settings);
        ClearPrograms();
        ReadFirstProgram(path.c_str());
        ReadMorePrograms(path.c_str());
        for (int i : {0, 3}) {
            SCOPED_TRACE(Programs[i].settings.section);
            EXPECT_EQ(Programs[i].settings.intervalSeconds, c.interval);
            EXPECT_EQ(Programs[i].settings.hangRestartSeconds, c.hangRestart);
        }
    }
    ClearPrograms();
}

TEST(ProgramSettings, MemoryRestartAndCloseWaitValues) {
    struct Case {
        const char* value; // nullptr: no key
        int32_t memoryRestart;
        int32_t closeWait;
    };
    const Case kCases[] = {
        {nullptr, 0, 10},         {"", 0, 10},       {"0", 0, 10},     {"1", 1, 1},
        {"32", 32, 32},           {"600", 600, 600}, {"601", 601, 10}, {"4095", 4095, 10},
        {"4096", 0, 10},          {"-1", 0, 10},     {"abc", 0, 10},   {"64 MiB", 64, 64},
        {"0.5", 0, 10},           {"1.5", 2, 2},     {"&H20", 32, 32}, {"99999999999", 0, 10},
        {"MemoryRestart", 0, 10},
    };
    ts::TempFolder folder;
    const std::wstring path = folder / L"RavlokDat.ini";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value ? c.value : "(no key)");
        std::string settings;
        for (const char* section : {"ProcessSafe", "ProcessSafe6"}) {
            settings += std::string("[") + section + "]\r\nMode=1\r\nProcessName=a.exe\r\n";
            if (c.value) settings += std::string("MemoryRestart=") + c.value + "\r\n";
            if (c.value) settings += std::string("CloseWait=") + c.value + "\r\n";
        }
        ts::WriteBytes(path, settings);
        ClearPrograms();
        ReadFirstProgram(path.c_str());
        ReadMorePrograms(path.c_str());
        for (int i : {0, 5}) {
            SCOPED_TRACE(Programs[i].settings.section);
            EXPECT_EQ(Programs[i].settings.memoryRestartMiB, c.memoryRestart);
            EXPECT_EQ(Programs[i].settings.closeWaitSeconds, c.closeWait);
        }
    }
    ClearPrograms();
}

// The times that count, as the Begin line shows them.
TEST(ProgramSettings, RestartAtTimes) {
    struct Case {
        const char* value;
        const char* shown;
    };
    const Case kCases[] = {
        {"03:00", " RestartAt=03:00"},
        {"00:00", " RestartAt=00:00"},
        {"23:59", " RestartAt=23:59"},
        {"03:00|15:00", " RestartAt=03:00|15:00"},
        {"15:00|03:00", " RestartAt=15:00|03:00"},
        {"03:00 | 15:00", " RestartAt=03:00|15:00"},
        {"01:00|02:00|03:00|04:00", " RestartAt=01:00|02:00|03:00|04:00"},
        {"01:00|02:00|03:00|04:00|05:00", " RestartAt=01:00|02:00|03:00|04:00"},
        {"03:00|03:00|04:00", " RestartAt=03:00|04:00"},
        {"03:00|03:00|03:00|03:00|04:00", " RestartAt=03:00|04:00"},
        {"3:00", ""},
        {"24:00", ""},
        {"03:60", ""},
        {"0300", ""},
        {"03 :00", ""},
        {"03: 00", ""},
        {"03:00:00", ""},
        {"3:00|24:00|12:30", " RestartAt=12:30"},
        {"03:00|", " RestartAt=03:00"},
        {"|03:00", " RestartAt=03:00"},
        {"03:00||04:00", " RestartAt=03:00|04:00"},
        {"03:00;04:00", ""},
        {"a3:00", ""},
        {"-1:00", ""},
        {"\xA3\xB0\xA3\xB3:00", ""}, // full-width digits of code page 936
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        const RestartTimes times = RestartTimesFromText(ts::T(c.value));
        char shown[kRestartTimesTextBytes];
        DescribeRestartTimes(times, shown);
        EXPECT_EQ(std::string(shown), c.shown);
    }
    // Read from a real file: the same as the text gives.
    ts::TempFolder folder;
    const std::wstring path = folder / L"RavlokDat.ini";
    ts::WriteBytes(path, "[ProcessSafe3]\r\nMode=1\r\nProcessName=a.exe\r\n"
                         "RestartAt=  04:30|3:00|04:30|23:15  \r\n");
    ClearPrograms();
    ReadFirstProgram(path.c_str());
    ReadMorePrograms(path.c_str());
    Text own;
    AppendOwnValues(Programs[2].settings, &own);
    EXPECT_EQ(ts::S(own), " Interval=10 RestartAt=04:30|23:15");
    ClearPrograms();
}

// The rule on minutes alone: which moment counts, and once.
TEST(RestartTimesRule, EachMomentOnce) {
    struct Step {
        int64_t minute; // since the day the test counts from, 0 at its midnight
        int which;      // -1: nothing comes
    };
    struct Case {
        const char* what;
        const char* times;
        int64_t begins;
        std::vector<Step> checks;
    };
    const int64_t day = kMinutesPerDay;
    const Case kCases[] = {
        {"one time, day after day",
         "03:00",
         0,
         {{179, -1}, {180, 180}, {181, -1}, {day + 179, -1}, {day + 180, 180}}},
        {"begun at the time: the next day's", "03:00", 180, {{181, -1}, {day + 180, 180}}},
        {"begun a minute before", "03:00", 179, {{180, 180}}},
        {"two days pass between two checks: once",
         "03:00",
         0,
         {{2 * day + 600, 180}, {2 * day + 601, -1}}},
        {"set back an hour after the time", "03:00", 0, {{200, 180}, {140, -1}, {200, -1}}},
        {"set back over midnight",
         "03:00",
         day,
         {{day + 200, 180}, {day - 100, -1}, {day + 200, -1}, {2 * day + 180, 180}}},
        {"the later of two that came",
         "03:00|15:00",
         0,
         {{1000, 900}, {day + 100, -1}, {day + 180, 180}}},
        {"midnight itself", "00:00", 10, {{day - 1, -1}, {day, 0}, {day + 1, -1}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Counted from a Monday in 2026, as the clock gives minutes since 1601.
        const int64_t base = 213000 * day;
        const RestartTimes times = RestartTimesFromText(ts::T(c.times));
        int64_t done = BeginRestartTimes(times, base + c.begins);
        for (const Step& step : c.checks) {
            SCOPED_TRACE(step.minute);
            int which = -1;
            const bool came = RestartTimeHasCome(times, &done, base + step.minute, &which);
            EXPECT_EQ(came, step.which >= 0);
            if (came) {
                EXPECT_EQ(which, step.which);
            }
        }
    }
}

// A section counts only when its Mode reads as 1; one missing or switched
// off stops none after it, and the keys of a section not guarded are not read.
TEST(ProgramSettings, WhichSectionsAreGuardedAndWhatIsRead) {
    ts::TempFolder folder;
    const std::wstring path = folder / L"RavlokDat.ini";
    ts::WriteBytes(path,
                   "[ProcessSafe2]\r\nMode=2\r\nProcessName=two.exe\r\n"
                   "[ProcessSafe3]\r\nMode=0\r\nProcessName=three.exe\r\n"
                   "[ProcessSafe5]\r\nMode=1\r\nProcessName=five.exe\r\nProcessPath=C:\\5.exe\r\n"
                   "Interval=3\r\n"
                   "[ProcessSafe6]\r\nMode=1.4\r\nProcessName=six.exe\r\n"
                   "[ProcessSafe8]\r\nMode=1\r\nProcessName=eight.exe\r\nHangRestart=20\r\n");
    Reads.clear();
    Sys.GetPrivateProfileStringW = RecordingRead;
    ClearPrograms();
    ReadFirstProgram(path.c_str());
    ReadMorePrograms(path.c_str());
    ResetSystemCalls();
    Calls_t expected = {"ProcessSafe/Mode", "ProcessSafe2/Mode", "ProcessSafe3/Mode",
                        "ProcessSafe4/Mode"};
    for (const char* section : {"ProcessSafe5", "ProcessSafe6", "ProcessSafe7", "ProcessSafe8"}) {
        expected.push_back(std::string(section) + "/Mode");
        if (std::string(section) == "ProcessSafe7") continue;
        for (const char* key :
             {"ProcessName", "ProcessPath", "Interval", "HangRestart", "MemoryRestart", "RestartAt",
              "CloseWait", "ExitRestart", "Output", "OutputLimit", "Notify", "Tree", "Show",
              "Folder", "Environment", "StartDelay", "After", "StopCodes", "CloseAtEnd"})
            expected.push_back(std::string(section) + "/" + key);
    }
    EXPECT_EQ(Reads, expected);
    const bool guarded[kMostPrograms] = {false, false, false, false, true, true, false, true};
    const char* names[kMostPrograms] = {"", "", "", "", "five.exe", "six.exe", "", "eight.exe"};
    for (int i = 0; i < kMostPrograms; ++i) {
        SCOPED_TRACE(Programs[i].settings.section);
        EXPECT_EQ(IsGuarded(Programs[i]), guarded[i]);
        EXPECT_EQ(ts::S(Programs[i].settings.name), names[i]);
    }
    EXPECT_EQ(std::string(Programs[4].settings.section), "ProcessSafe5");
    EXPECT_EQ(ts::S(Programs[4].settings.path), "C:\\5.exe");
    EXPECT_EQ(Programs[4].settings.intervalSeconds, 3);
    EXPECT_EQ(Programs[7].settings.intervalSeconds, 10);
    EXPECT_EQ(Programs[7].settings.hangRestartSeconds, 20);
    ClearPrograms();
}

// --- the named states and the status file ---

// Each change of a program's state, from each of its causes, as the status
// file written at that change shows it.
TEST_F(ProgramSchedule, EveryChangeOfStateFromEachCause) {
    using namespace std::placeholders;
    struct Case {
        const char* what;
        std::string sections;
        std::function<Life(char, int)> lifetimes;
        std::function<void()> before;
        std::function<void(DWORD)> afterPause;
        Calls_t changes; // after "0 Ravlok guarding" and the programs' first "waiting"
    };
    const Case kCases[] = {
        // The failure at 20 s repeats the one at 10 s: nothing changes.
        {"a start, a start that fails again and again, then works",
         Section("ProcessSafe", 'a') + Section("ProcessSafe2", 'b'),
         nullptr,
         [] { FailingStart = "b.exe"; },
         [](DWORD now) {
             if (now == 30000) FailingStart.clear();
         },
         {"10000 ProcessSafe running 1001", "10000 ProcessSafe2 failed",
          "30000 ProcessSafe2 running 1003"}},
        // Ended after 12 s, started at once; then after 2 s, a quick end:
        // held back 1 s.
        {"a held copy ends, and a quick end holds the start back",
         Section("ProcessSafe", 'a', "ExitRestart=1\r\n"),
         [](char, int nth) {
             return Life{nth == 0 ? 12000u : nth == 1 ? 2000u : kNever, 9};
         },
         nullptr,
         nullptr,
         {"10000 ProcessSafe running 1001", "22000 ProcessSafe waiting",
          "22000 ProcessSafe running 1003", "24000 ProcessSafe waiting",
          "25000 ProcessSafe running 1005"}},
        // Not held: its end is seen at the next check, which starts it.
        {"a copy not held ends",
         Section("ProcessSafe", 'a'),
         std::bind(EveryCopy, 3000, 9, _1, _2),
         nullptr,
         nullptr,
         {"10000 ProcessSafe running 1001", "20000 ProcessSafe running 1003",
          "30000 ProcessSafe running 1005", "40000 ProcessSafe running 1007",
          "50000 ProcessSafe running 1009", "60000 ProcessSafe running 1011"}},
        {"a copy found running",
         Section("ProcessSafe", 'a'),
         nullptr,
         [] {
             Processes = {{500, L"a.exe"}};
         },
         nullptr,
         {"10000 ProcessSafe running 500"}},
        // Asked at its time of day, closed 2 s later.
        {"a copy asked to close at its time of day",
         Section("ProcessSafe", 'a', "RestartAt=12:00\r\n"),
         nullptr,
         [] {
             LocalBaseMs = LocalMs(2026, 12, 20, 11, 59, 35);
             WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
             ClosesAfterMs = [](DWORD) { return 2000; };
         },
         nullptr,
         {"10000 ProcessSafe running 1001", "30000 ProcessSafe closing 1001",
          "32000 ProcessSafe waiting", "32000 ProcessSafe running 1003"}},
        // Past its limit, not closed in time and not to be ended: left running.
        {"a copy asked to close that cannot be ended",
         Section("ProcessSafe", 'a', "MemoryRestart=100\r\nCloseWait=3\r\nInterval=20\r\n"),
         nullptr,
         [] {
             WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
             CommitOf = [](DWORD) { return 200 * kMiB; };
             ClosesAfterMs = [](DWORD) { return -1; };
             Refusing = {1001};
         },
         nullptr,
         {"20000 ProcessSafe running 1001", "40000 ProcessSafe closing 1001",
          "43000 ProcessSafe running 1001"}},
        // Hung from 6 s after its start, ended at once after 5 s of hung
        // checks: never closing.
        {"a hung copy",
         Section("ProcessSafe", 'a', "HangRestart=5\r\nInterval=5\r\n"),
         nullptr,
         [] {
             WindowsShow = [](DWORD started, DWORD now) {
                 return now >= started + 6000 ? Shows::Hung : Shows::Answering;
             };
         },
         nullptr,
         {"5000 ProcessSafe running 1001", "20000 ProcessSafe waiting",
          "20000 ProcessSafe running 1003", "35000 ProcessSafe waiting",
          "35000 ProcessSafe running 1005", "50000 ProcessSafe waiting",
          "50000 ProcessSafe running 1007"}},
        // Held for its StopCodes but not waited on: its end of 16 is seen at
        // the next check and leaves it stopped, until a copy the user
        // started just before 40 s is found.
        {"a copy ends with one of its StopCodes, then one is found running",
         Section("ProcessSafe", 'a', "StopCodes=0|0x10\r\n"),
         [](char, int nth) {
             return Life{nth == 0 ? 12000u : kNever, 16};
         },
         nullptr,
         [](DWORD now) {
             if (now != 40000) return;
             Processes.push_back({900, L"a.exe"});
             LifeOf(900).startedAt = 39000;
         },
         {"10000 ProcessSafe running 1001", "30000 ProcessSafe stopped",
          "40000 ProcessSafe running 900"}},
        // Its first copy ends unseen at 13 s, the one it waits for at 25 s:
        // at 30 s it waits while the other starts, and starts itself at 40 s.
        {"a program waiting for its After",
         Section("ProcessSafe", 'a', "After=ProcessSafe2\r\n") + Section("ProcessSafe2", 'b'),
         [](char letter, int nth) {
             if (nth > 0) return Life{kNever, 0};
             return Life{letter == 'a' ? 3000u : 15000u, 0};
         },
         nullptr,
         nullptr,
         {"10000 ProcessSafe2 running 1001", "20000 ProcessSafe running 1003",
          "30000 ProcessSafe waiting", "30000 ProcessSafe2 running 1005",
          "40000 ProcessSafe running 1007"}},
        // Asked as the held copy ends: a copy that runs stays running, a
        // failed program and the copy that ended are gone until the end is
        // called off; the start held back comes at the check after it.
        {"a session end pending, then called off",
         Section("ProcessSafe", 'a') + Section("ProcessSafe2", 'b') +
             Section("ProcessSafe3", 'c', "ExitRestart=1\r\n"),
         [](char letter, int nth) {
             return Life{letter == 'c' && nth == 0 ? 8000u : kNever, 3};
         },
         [] { FailingStart = "b.exe"; },
         [](DWORD now) {
             if (now == 18000) AgreeToSessionEnd();
             if (now == 30000) ResumeAfterCancelledSessionEnd();
         },
         {"10000 ProcessSafe running 1001", "10000 ProcessSafe2 failed",
          "10000 ProcessSafe3 running 1003", "18000 Ravlok ending", "18000 ProcessSafe2 gone",
          "18000 ProcessSafe3 gone", "30000 Ravlok guarding", "30000 ProcessSafe2 waiting",
          "30000 ProcessSafe3 waiting", "30000 ProcessSafe2 failed",
          "30000 ProcessSafe3 running 1005"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Lifetimes = c.lifetimes;
        AfterPause = c.afterPause;
        if (c.before) c.before();
        Run("[SYSTEM]\r\nWorkTime=1\r\nStatus=1\r\n" + c.sections);
        Calls_t expected = {"0 Ravlok guarding"};
        for (const char* section : {"ProcessSafe", "ProcessSafe2", "ProcessSafe3"})
            if (c.sections.find(std::string("[") + section + "]") != std::string::npos)
                expected.push_back(std::string("0 ") + section + " waiting");
        expected.insert(expected.end(), c.changes.begin(), c.changes.end());
        expected.push_back(std::to_string(LoopLasted() + kEndPauseMs) + " Ravlok ended");
        EXPECT_EQ(StateChanges, expected);
        ASSERT_FALSE(StatusWrites.empty());
        EXPECT_EQ(StatusWrites.back()["Ravlok"]["ExitCode"], "0");
    }
}

// The local time of a moment of the loop, as the status file writes it.
std::string StampAt(DWORD loopMs) {
    const FILETIME utc = FileTimeAt(loopMs);
    SYSTEMTIME local = {};
    char text[kDateAndTimeBytes] = "";
    if (LocalTimeOf(FileTimeUnits(utc), &local)) FormatDateAndTime(local, text);
    return text;
}

// The file after a copy killed with code 9 and a start that fails: every key
// of each section, exactly; the last write tells the end.
TEST_F(ProgramSchedule, TheStatusFileHoldsEveryKeyOfEachProgram) {
    Lifetimes = [](char letter, int nth) {
        return Life{letter == 'a' && nth == 0 ? 12000u : kNever, 9};
    };
    FailingStart = "b.exe";
    StatusSections at25;
    AfterPause = [&](DWORD now) {
        if (now == 25000) at25 = ParseStatus(folder_ / L"RavlokStatus.ini");
    };
    Run("[SYSTEM]\r\nWorkTime=2\r\nStatus=1\r\nLog=1\r\n" +
        Section("ProcessSafe", 'a', "ExitRestart=1\r\nInterval=5\r\n") +
        Section("ProcessSafe2", 'b', "Interval=5\r\n") + "[ProcessSafe3]\r\nMode=0\r\n");
    ASSERT_EQ(at25.size(), 3u) << "one section for Ravlok and each guarded program";
    std::map<std::string, std::string> ravlok = at25["Ravlok"];
    EXPECT_EQ(ravlok["Pid"], std::to_string(GetCurrentProcessId()));
    // As the Begin line gives it: "Begin Ravlok <version>; ...".
    const std::string begin = LogEvents().at(0);
    EXPECT_EQ("Begin Ravlok " + ravlok["Version"] + ";", begin.substr(0, begin.find(';') + 1));
    EXPECT_EQ(ravlok["Started"], StampAt(0));
    EXPECT_EQ(ravlok["Ends"], StampAt(120000));
    EXPECT_EQ(ravlok["State"], "guarding");
    EXPECT_EQ(ravlok.count("ExitCode"), 0u);
    const std::map<std::string, std::string> a = {
        {"State", "running"}, {"Pid", "1003"},       {"Since", StampAt(17000)},
        {"Starts", "2"},      {"LastExitCode", "9"}, {"LastEnd", StampAt(17000)},
        {"LastError", ""}};
    EXPECT_EQ(at25["ProcessSafe"], a);
    const std::map<std::string, std::string> b = {
        {"State", "failed"},  {"Pid", "0"},    {"Since", StampAt(5000)}, {"Starts", "0"},
        {"LastExitCode", ""}, {"LastEnd", ""}, {"LastError", "2"}};
    EXPECT_EQ(at25["ProcessSafe2"], b);
    EXPECT_EQ(StatusWrites.back()["Ravlok"]["State"], "ended");
    EXPECT_FALSE(ts::Exists(folder_ / L"RavlokStatus.new"));
    // Without the key no such file is made.
    SetUp();
    Run("[SYSTEM]\r\nWorkTime=1\r\n" + Section("ProcessSafe", 'a'));
    EXPECT_TRUE(StatusWrites.empty());
}

// Writes of the status file (UTF-16, its byte-order mark first) the disk
// takes only half of.
int ShortWrites;
BOOL WINAPI ShortWrite(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED at) {
    if (ShortWrites == 0 || size < 2 || memcmp(bytes, "\xFF\xFE", 2) != 0)
        return WriteFile(file, bytes, size, written, at);
    --ShortWrites;
    // A full disk takes part of it and says it succeeded.
    const BOOL wrote = WriteFile(file, bytes, size / 2, written, at);
    return wrote;
}

// A file that cannot be written is told once for each run of failures, the
// new file is never left behind, and the guard goes on.
TEST_F(ProgramSchedule, AStatusFileThatCannotBeWrittenIsToldOnce) {
    struct Case {
        const char* what;
        std::function<void(DWORD)> afterPause;
        Calls_t failures;
    };
    const Case kCases[] = {
        // Each write tried again for a while: the clock moves on meanwhile.
        {"a move refused for good",
         [](DWORD now) {
             if (now >= 10000) FailingMove = ERROR_ACCESS_DENIED;
         },
         {"StatusFailed code=5"}},
        // Works again at 30 s; refused again at 40 s: told again.
        {"two runs of failures",
         [](DWORD now) {
             FailingMove = now < 10000   ? 0
                           : now < 30000 ? ERROR_ACCESS_DENIED
                           : now < 40000 ? 0
                                         : ERROR_PATH_NOT_FOUND;
         },
         {"StatusFailed code=5", "StatusFailed code=3"}},
        {"a disk that takes part of each write",
         [](DWORD now) {
             if (now >= 10000) ShortWrites = 1000;
         },
         {"StatusFailed code=112"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ShortWrites = 0;
        Sys.WriteFile = ShortWrite;
        AfterPause = c.afterPause;
        // A start every 10 s: a change of state at each.
        Lifetimes = [](char, int) { return Life{5000, 3}; };
        Run("[SYSTEM]\r\nWorkTime=1\r\nStatus=1\r\nLog=1\r\n" +
            Section("ProcessSafe", 'a', "Interval=10\r\n"));
        Calls_t failures;
        for (const std::string& event : LogEvents())
            if (event.rfind("StatusFailed ", 0) == 0) failures.push_back(event);
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(StartTimes.size(), 6u) << "the guard went on";
        EXPECT_FALSE(ts::Exists(folder_ / L"RavlokStatus.new"));
        ShortWrites = 0;
    }
}

// --- Notify ---

TEST(NotifyCommandLine, EachWordTakesItsValue) {
    struct Case {
        std::string line;
        std::string expected;
    };
    const char* const values[4] = {"ProcessSafe2", "1003", "9", "exited"};
    // Code page 936: 0x81 begins a character whose second byte may be '{'.
    const bool doubleByte = GetACP() == 936;
    const Case kCases[] = {
        {"n.exe {section} {pid} {code} {reason}", "n.exe ProcessSafe2 1003 9 exited"},
        {"n.exe --at={pid}{pid} {reason}.", "n.exe --at=10031003 exited."},
        {"n.exe {sect} {PID} {} { pid} {pid", "n.exe {sect} {PID} {} { pid} {pid"},
        {"", ""},
        {"{code}", "9"},
        {"n.exe \x81{pid}", doubleByte ? "n.exe \x81{pid}"
                                       : "n.exe \x81"
                                         "1003"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ts::S(NotifyCommandLine(ts::T(c.line), values)), c.expected);
    }
}

// The Notify starts, "<loop s> <command line without C:\n\>".
Calls_t NotifyStarts;
BOOL WINAPI NotingStart(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                        LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                        LPCWSTR folder, LPSTARTUPINFOW start, LPPROCESS_INFORMATION created) {
    const std::string line = ts::Narrow(commandLine ? commandLine : L"");
    if (line.rfind("C:\\n\\", 0) == 0)
        NotifyStarts.push_back(std::to_string(LoopNow() / 1000) + " " + line.substr(5));
    return FakeCreateProcess(application, commandLine, process, thread, inherit, flags, environment,
                             folder, start, created);
}

// The Notify command lines started in a minute, each after the program's
// start it follows, by cause: "notify <section> <pid> <code> <reason>".
TEST_F(ProgramSchedule, NotifyFollowsEveryStartAfterAnEndAndEachNewFailure) {
    using namespace std::placeholders;
    const std::string notify = "Notify=C:\\n\\z.exe {section} {pid} {code} {reason}\r\n";
    struct Case {
        const char* what;
        std::string system;
        std::string keys;
        std::function<Life(char, int)> lifetimes;
        std::function<void()> before;
        std::function<void(DWORD)> afterPause;
        Calls_t notified; // "<loop s> <command line>"
        Calls_t failures; // NotifyFailed lines
    };
    const Case kCases[] = {
        {"no end: nothing", "", "", nullptr, nullptr, nullptr, {}, {}},
        {"ended by itself, held",
         "",
         "ExitRestart=1\r\n",
         [](char, int nth) {
             return Life{nth < 2 ? 12000u : kNever, 9};
         },
         nullptr,
         nullptr,
         {"22 z.exe ProcessSafe 1003 9 exited", "34 z.exe ProcessSafe 1007 9 exited"},
         {}},
        // Nothing holds the copy: its code is not known.
        {"ended by itself, not held",
         "",
         "",
         std::bind(EveryCopy, 23000, 9, _1, _2),
         nullptr,
         nullptr,
         {"40 z.exe ProcessSafe 1003  exited"},
         {}},
        // Once for the run of failures; nothing when it works again.
        {"a start that fails again and again",
         "",
         "",
         nullptr,
         [] { FailingStart = "a.exe"; },
         [](DWORD now) {
             if (now == 35000) FailingStart.clear();
         },
         {"10 z.exe ProcessSafe 0 2 failed"},
         {}},
        {"a hung copy",
         "Log=1\r\n",
         "HangRestart=5\r\nInterval=5\r\n",
         nullptr,
         [] {
             WindowsShow = [](DWORD started, DWORD now) {
                 return now >= started + 6000 ? Shows::Hung : Shows::Answering;
             };
         },
         nullptr,
         {"20 z.exe ProcessSafe 1003 1 hung", "35 z.exe ProcessSafe 1007 1 hung",
          "50 z.exe ProcessSafe 1011 1 hung"},
         {}},
        // Not held: the code of a copy the guard ended is not known either.
        {"past its memory limit",
         "",
         "MemoryRestart=100\r\nInterval=20\r\n",
         nullptr,
         [] {
             WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
             ClosesAfterMs = [](DWORD) { return 0; };
             CommitOf = [](DWORD) { return 200 * kMiB; };
         },
         nullptr,
         {"40 z.exe ProcessSafe 1003  memory"},
         {}},
        {"its time of day",
         "Log=1\r\n",
         "RestartAt=12:00\r\n",
         nullptr,
         [] {
             LocalBaseMs = LocalMs(2026, 12, 20, 11, 59, 35);
             WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
             ClosesAfterMs = [](DWORD) { return 0; };
         },
         nullptr,
         {"30 z.exe ProcessSafe 1003 0 scheduled"},
         {}},
        // Told once however often it fails; again after one that worked.
        {"a command that cannot be started",
         "Log=1\r\n",
         "ExitRestart=1\r\n",
         [](char letter, int) {
             return Life{letter == 'a' ? 12000u : kNever, 9};
         },
         [] { FailingStart = "z.exe"; },
         [](DWORD now) {
             if (now == 30000) FailingStart.clear();
             if (now == 40000) FailingStart = "z.exe";
         },
         {"22 z.exe ProcessSafe 1003 9 exited", "34 z.exe ProcessSafe 1005 9 exited",
          "46 z.exe ProcessSafe 1009 9 exited", "58 z.exe ProcessSafe 1011 9 exited"},
         {"NotifyFailed ProcessSafe code=2 command line <C:\\n\\z.exe ProcessSafe 1003 9 exited>",
          "NotifyFailed ProcessSafe code=2 command line <C:\\n\\z.exe ProcessSafe 1009 9 exited>"}},
        // Asked as the copy ends: the start it owes, and its Notify, come at
        // the first check after the call-off.
        {"a session end pending",
         "",
         "ExitRestart=1\r\n",
         [](char letter, int nth) {
             return Life{letter == 'a' && nth == 0 ? 12000u : kNever, 9};
         },
         nullptr,
         [](DWORD now) {
             if (now == 22000) AgreeToSessionEnd();
             if (now == 30000) ResumeAfterCancelledSessionEnd();
         },
         {"30 z.exe ProcessSafe 1003 9 exited"},
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        NotifyStarts.clear();
        Sys.CreateProcessW = NotingStart;
        Lifetimes = c.lifetimes;
        AfterPause = c.afterPause;
        if (c.before) c.before();
        Run("[SYSTEM]\r\nWorkTime=1\r\n" + c.system + Section("ProcessSafe", 'a', c.keys + notify));
        EXPECT_EQ(NotifyStarts, c.notified);
        // Each right after the start it follows.
        for (size_t i = 0; i < Calls.size(); ++i) {
            if (Calls[i].rfind("start C:\\n\\", 0) != 0) continue;
            EXPECT_TRUE(i > 0 && Calls[i - 1] == "start C:\\p\\a.exe") << i;
        }
        Calls_t failures;
        for (const std::string& event : LogEvents())
            if (event.rfind("NotifyFailed ", 0) == 0) failures.push_back(event);
        EXPECT_EQ(failures, c.failures);
    }
}

// --- the settings file read again ---

// The settings file as an edit leaves it, with a last-write time of its own
// (edits in one real moment still differ).
void EditSettings(const std::wstring& path, const std::string& bytes) {
    static ULONGLONG edits = 0;
    ts::WriteBytes(path, bytes);
    const ULONGLONG units = kLoopBeganFileTime + 10000000ULL * ++edits;
    const FILETIME written = {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
}

// Each kind of change of the file, made at a moment of the loop, and what
// follows: the starts ("<letter> <s>"), the lines of the reload, how long
// the loop lasted. A change is read once it has stayed 1 s: an edit at 20 s
// is in force from 21 s.
TEST_F(ProgramSchedule, EachKindOfChangeOfTheSettingsFile) {
    using namespace std::placeholders;
    const std::string system = "[SYSTEM]\r\nLog=1\r\nWorkTime=";
    // a guarded every 10 s, b switched off (every 3 s once on), c every 5 s
    // with ExitRestart.
    auto file = [&](const std::string& workTime, const std::string& a = "", const char* bMode = "0",
                    const char* cMode = "1", const std::string& more = "Reload=1\r\n") {
        return system + workTime + "\r\n" + more + Section("ProcessSafe", 'a', a) +
               "[ProcessSafe2]\r\nMode=" + bMode +
               "\r\nProcessName=b.exe\r\nProcessPath=C:\\p\\b.exe\r\nInterval=3\r\n" +
               "[ProcessSafe3]\r\nMode=" + cMode +
               "\r\nProcessName=c.exe\r\nProcessPath=C:\\p\\c.exe\r\nInterval=5\r\n"
               "ExitRestart=1\r\n";
    };
    struct Edit {
        DWORD atMs;
        std::string bytes; // "": the file is removed
    };
    struct Case {
        const char* what;
        std::string first;
        std::vector<Edit> edits;
        std::function<Life(char, int)> lifetimes;
        std::function<void(DWORD)> alsoAfterPause;
        Calls_t starts;
        Calls_t lines; // Reloaded, ReloadFailed and the session's, in order
        DWORD lasted;
    };
    const std::string bOn =
        "; ProcessSafe2 Mode=1 ProcessName=\"b.exe\" ProcessPath=\"C:\\\\p\\\\b.exe\" "
        "Interval=3 command line <C:\\p\\b.exe> in folder <C:\\p>";
    const std::string aPart =
        "; ProcessSafe Mode=1 ProcessName=\"a.exe\" ProcessPath=\"C:\\\\p\\\\a.exe\" ";
    const std::string aLine = "command line <C:\\p\\a.exe> in folder <C:\\p>";
    const Case kCases[] = {
        {"a program switched on: its first check one interval on",
         file("1"),
         {{20000, file("1", "", "1")}},
         nullptr,
         nullptr,
         {"c 5", "a 10", "b 24"},
         {"Reloaded ProcessSafe2 Mode 0 -> 1" + bOn},
         60000},
        // Read at 21 s: its first check is its StartDelay on, not an interval.
        {"a program switched on with a StartDelay",
         file("1"),
         {{20000,
           [&] {
               std::string edited = file("1", "", "1");
               const std::string b = "b.exe\r\nInterval=3\r\n";
               return edited.replace(edited.find(b), b.size(), b + "StartDelay=6\r\n");
           }()}},
         nullptr,
         nullptr,
         {"c 5", "a 10", "b 27"},
         {"Reloaded ProcessSafe2 Mode 0 -> 1" + bOn.substr(0, bOn.find(" command")) +
          " StartDelay=6" + bOn.substr(bOn.find(" command"))},
         60000},
        // Its copy ends at 30 s and is left ended; no handle of it stays.
        {"a program switched off: its copy left and let go",
         file("1"),
         {{20000, file("1", "", "0", "0")}},
         [](char letter, int) {
             return Life{letter == 'c' ? 25000u : kNever, 3};
         },
         [](DWORD now) {
             if (now != 25000) return;
             for (const auto& opened : Opened)
                 EXPECT_NE(opened.second, 1001u) << "the copy switched off is still held";
         },
         {"c 5", "a 10"},
         {"Reloaded ProcessSafe3 Mode 1 -> 0"},
         60000},
        // The old copy runs on; the new name's copy is started by its rules.
        {"another ProcessName and ProcessPath: a new program",
         file("1"),
         {{20000,
           system + "1\r\nReload=1\r\n" + Section("ProcessSafe", 'd') +
               "[ProcessSafe3]\r\nMode=1\r\nProcessName=c.exe\r\nProcessPath=C:\\p\\c.exe\r\n"
               "Interval=5\r\nExitRestart=1\r\n"}},
         nullptr,
         nullptr,
         {"c 5", "a 10", "d 31"},
         {"Reloaded ProcessSafe ProcessName \"a.exe\" -> \"d.exe\"; ProcessSafe ProcessPath "
          "\"C:\\\\p\\\\a.exe\" -> \"C:\\\\p\\\\d.exe\"; ProcessSafe Mode=1 ProcessName=\"d.exe\" "
          "ProcessPath=\"C:\\\\p\\\\d.exe\" Interval=10 command line <C:\\p\\d.exe> in folder "
          "<C:\\p>"},
         60000},
        // a's copies end with 3 after half a second: the one started at 20 s
        // is seen ended at 30 s under the StopCodes read at 21 s.
        {"the keys of a start: in force from the file read",
         file("1"),
         {{20000, file("1", "Show=hidden\r\nStopCodes=3\r\n")}},
         [](char letter, int) {
             return Life{letter == 'a' ? 500u : kNever, 3};
         },
         nullptr,
         {"c 5", "a 10", "a 20"},
         {"Reloaded ProcessSafe Show \"\" -> \"hidden\"; ProcessSafe StopCodes \"\" -> \"3\"" +
          aPart + "Interval=10 Show=hidden StopCodes=3 " + aLine},
         60000},
        // Its copies end at once: a start at every check, from 24 s every 3 s.
        {"a shorter Interval: in force from the next check",
         file("1"),
         {{20000, file("1", "Interval=3\r\n")}},
         [](char letter, int) {
             return Life{letter == 'a' ? 500u : kNever, 3};
         },
         nullptr,
         {"c 5", "a 10", "a 20", "a 24", "a 27", "a 30", "a 33", "a 36", "a 39", "a 42", "a 45",
          "a 48", "a 51", "a 54", "a 57", "a 60"},
         {"Reloaded ProcessSafe Interval 10 -> 3" + aPart + "Interval=3 " + aLine},
         60000},
        // For its next start; the copy that runs keeps its own output.
        {"an Output given",
         file("1"),
         {{20000, file("1", "Output=a.txt\r\n")}},
         nullptr,
         nullptr,
         {"c 5", "a 10"},
         {"Reloaded ProcessSafe Output \"\" -> \"a.txt\"" + aPart +
          "Interval=10 Output=\"a.txt\" OutputLimit=10 " + aLine},
         60000},
        // For its next start too; the copy that runs is not put in a job.
        {"Tree switched on",
         file("1"),
         {{20000, file("1", "Tree=1\r\n")}},
         nullptr,
         nullptr,
         {"c 5", "a 10"},
         {"Reloaded ProcessSafe Tree 0 -> 1" + aPart + "Interval=10 Tree=1 " + aLine},
         60000},
        {"WorkTime raised",
         file("1"),
         {{20000, file("2")}},
         nullptr,
         nullptr,
         {"c 5", "a 10"},
         {"Reloaded SYSTEM WorkTime 1 -> 2"},
         120000},
        {"WorkTime lowered",
         file("2"),
         {{30000, file("1")}},
         nullptr,
         nullptr,
         {"c 5", "a 10"},
         {"Reloaded SYSTEM WorkTime 2 -> 1"},
         60000},
        {"WorkTime lowered past the time gone by: the period ends at once",
         file("2"),
         {{30000, file("0")}},
         nullptr,
         nullptr,
         {"c 5", "a 10"},
         {"Reloaded SYSTEM WorkTime 2 -> 0"},
         31000},
        // Each part a second after the last: read once, 1 s after the third.
        {"a file written in three parts",
         file("1"),
         [&] {
             const std::string whole = file("2", "Interval=4\r\n", "1");
             const size_t third = whole.size() / 3;
             return std::vector<Edit>{{20000, whole.substr(0, third)},
                                      {21000, whole.substr(0, 2 * third)},
                                      {22000, whole}};
         }(),
         nullptr,
         nullptr,
         {"c 5", "a 10", "b 26"},
         {"Reloaded ProcessSafe Interval 10 -> 4; ProcessSafe2 Mode 0 -> 1; SYSTEM WorkTime 1 -> "
          "2" +
          aPart + "Interval=4 " + aLine + bOn},
         120000},
        // Tried again every second; told once; read once it is back.
        {"a file that cannot be read",
         file("1"),
         {{20000, ""}, {30000, file("1", "", "1")}},
         nullptr,
         nullptr,
         {"c 5", "a 10", "b 34"},
         {"ReloadFailed code=2", "Reloaded ProcessSafe2 Mode 0 -> 1" + bOn},
         60000},
        {"the same settings written again",
         file("1"),
         {{20000, file("1")}},
         nullptr,
         nullptr,
         {"c 5", "a 10"},
         {"Reloaded nothing changed"},
         60000},
        // The edit at 40 s is never read.
        {"Reload switched off",
         file("1"),
         {{20000, file("1", "", "1", "1", "Reload=0\r\n")},
          {40000, file("1", "", "1", "0", "Reload=0\r\n")}},
         nullptr,
         nullptr,
         {"c 5", "a 10", "b 24"},
         {"Reloaded ProcessSafe2 Mode 0 -> 1; SYSTEM Reload 1 -> 0" + bOn},
         60000},
        // Switched on while nothing may be started: its first start comes
        // at its first check after the call-off.
        {"a change while a session end is pending",
         file("1"),
         {{20000, file("1", "", "1")}},
         nullptr,
         [](DWORD now) {
             if (now == 15000) AgreeToSessionEnd();
             if (now == 35000) ResumeAfterCancelledSessionEnd();
         },
         {"c 5", "a 10", "b 36"},
         {"SessionEndAsked agreed; nothing is started until it is called off",
          "Reloaded ProcessSafe2 Mode 0 -> 1" + bOn,
          "SessionEndCalledOff guarding again from the next check"},
         60000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Lifetimes = c.lifetimes;
        std::vector<bool> made(c.edits.size(), false);
        const std::wstring path = folder_ / L"RavlokDat.ini";
        AfterPause = [&](DWORD now) {
            for (size_t i = 0; i < c.edits.size(); ++i) {
                if (made[i] || now < c.edits[i].atMs) continue;
                made[i] = true;
                if (c.edits[i].bytes.empty())
                    DeleteFileW(path.c_str());
                else
                    EditSettings(path, c.edits[i].bytes);
            }
            if (c.alsoAfterPause) c.alsoAfterPause(now);
        };
        Run(c.first);
        Calls_t starts;
        for (const auto& start : StartTimes)
            starts.push_back(std::string(1, start.first) + " " +
                             std::to_string(start.second / 1000));
        EXPECT_EQ(starts, c.starts);
        Calls_t lines;
        for (const std::string& event : LogEvents())
            if (event.rfind("Reload", 0) == 0 || event.rfind("Session", 0) == 0)
                lines.push_back(event);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(LoopLasted(), c.lasted);
    }
}

// A close in progress is a due time of the schedule like any other, and a
// change made meanwhile is read while it goes on: asked at 30 s, ended 10 s
// later; the file changed as the close's wait begins is seen at 31 s, read
// at 32 s, and the program it switches on is checked 2 s later, while the
// copy asked to close is still waited for.
TEST_F(ProgramSchedule, AChangeDuringACloseIsReadWhileItGoesOn) {
    LocalBaseMs = LocalMs(2026, 12, 20, 11, 59, 35);
    WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
    ClosesAfterMs = [](DWORD) { return -1; };
    const std::wstring path = folder_ / L"RavlokDat.ini";
    const std::string head = "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\nReload=1\r\n" +
                             Section("ProcessSafe", 'a', "RestartAt=12:00\r\n");
    bool edited = false;
    DuringCloseWait = [&] {
        if (edited) return;
        edited = true;
        EditSettings(path, head + Section("ProcessSafe2", 'b', "Interval=2\r\n"));
    };
    Run(head);
    EXPECT_TRUE(edited);
    Calls_t starts;
    for (const auto& start : StartTimes)
        starts.push_back(std::string(1, start.first) + " " + std::to_string(start.second / 1000));
    EXPECT_EQ(starts, (Calls_t{"a 10", "b 34", "a 40"}));
}

// The log and the status file switched on by the file read again, then off:
// the Reloaded line is told by the log either way, and nothing of either is
// written while it is off.
TEST_F(ProgramSchedule, TheLogAndTheStatusFileSwitchedByTheFile) {
    const std::wstring path = folder_ / L"RavlokDat.ini";
    auto file = [](const char* on) {
        return std::string("[SYSTEM]\r\nWorkTime=1\r\nReload=1\r\nLog=") + on + "\r\nStatus=" + on +
               "\r\n" + Section("ProcessSafe", 'a', "Interval=5\r\n");
    };
    Lifetimes = [](char, int) { return Life{3000, 3}; };
    size_t writesAt45 = 0;
    AfterPause = [&](DWORD now) {
        if (now == 20000) EditSettings(path, file("1"));
        if (now == 40000) EditSettings(path, file("0"));
        if (now == 45000) writesAt45 = StatusWrites.size();
    };
    Run(file("0"));
    const std::vector<std::string> events = LogEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "Reloaded SYSTEM Log 0 -> 1; SYSTEM Status 0 -> 1");
    EXPECT_EQ(events.back(), "Reloaded SYSTEM Log 1 -> 0; SYSTEM Status 1 -> 0");
    // Started at 25, 30, 35 and 40 s (the file of 40 s is read at 41 s).
    size_t started = 0;
    for (const std::string& event : events)
        started += event.rfind("Started ", 0) == 0;
    EXPECT_EQ(started, 4u);
    ASSERT_FALSE(StatusWrites.empty());
    EXPECT_EQ(StatusWrites.back()["Ravlok"]["State"], "guarding");
    EXPECT_EQ(StatusWrites.size(), writesAt45) << "written after it was switched off";
    EXPECT_TRUE(ts::Exists(folder_ / L"RavlokStatus.ini"));
}

// --- how a program is started, when first, and after which other ---

// The lines of a log that are neither Begin, Started, Exited, StartFailed,
// FailedCycles nor End.
Calls_t OtherLines(const std::vector<std::string>& events) {
    Calls_t others;
    for (const std::string& event : events) {
        const std::string word = event.substr(0, event.find(' '));
        if (word != "Begin" && word != "Started" && word != "Exited" && word != "End" &&
            word != "StartFailed" && word != "FailedCycles")
            others.push_back(event);
    }
    return others;
}

// Each start as "<letter> <seconds into the loop>".
Calls_t StartsBySecond() {
    Calls_t starts;
    for (const auto& start : StartTimes)
        starts.push_back(std::string(1, start.first) + " " + std::to_string(start.second / 1000));
    return starts;
}

// The name of an environment entry, up to its '=' (past a first one).
std::string EntryName(const std::string& entry) {
    return entry.substr(0, entry.find('=', 1));
}

std::string UpperName(const std::string& entry) {
    std::string name = EntryName(entry);
    for (char& c : name)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return name;
}

// The entries of this process's environment whose names are none of those.
std::multiset<std::string> OwnEntriesBut(const std::set<std::string>& names) {
    std::multiset<std::string> entries;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* at = own; *at; at += wcslen(at) + 1)
        if (!names.count(UpperName(ts::Narrow(at)))) entries.insert(ts::Narrow(at));
    FreeEnvironmentStringsW(own);
    return entries;
}

// A section without the start's keys is started as the design starts it;
// each Show word gives its window (and hidden no console window), a Folder
// its working folder (a relative one from Ravlok's), Environment the
// guard's environment with its pairs set, expanded or removed. A word or a
// pair that cannot be used is said once and changes nothing else.
TEST_F(ProgramSchedule, TheStartIsGivenWhatTheSectionSays) {
    SetEnvironmentVariableW(L"RAVLOK_BASE", L"base value");
    SetEnvironmentVariableW(L"RAVLOK_GONE", L"here before");
    // No full path shorter than MAX_PATH: left out, the exe's folder used.
    const std::string tooLong = "D:\\" + std::string(MAX_PATH, 'x');
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a') +
        Section("ProcessSafe2", 'b', "Show=hidden\r\nFolder=D:\\work\r\n") +
        Section("ProcessSafe3", 'c', "Show=MINIMIZED\r\nFolder=work\\sub\r\n") +
        Section("ProcessSafe4", 'd',
                "Show=Maximized\r\nEnvironment=RAVLOK_SET=1 | ravlok_expanded=<%RAVLOK_BASE%> | "
                "RAVLOK_GONE=\r\n") +
        Section("ProcessSafe5", 'e', "Show=normal\r\nFolder=\\\\server\\share\r\n") +
        Section("ProcessSafe6", 'f', "Show=sideways\r\nEnvironment=NO_EQUALS|=x|RAVLOK_OK=1\r\n") +
        Section("ProcessSafe7", 'g', "Folder=" + tooLong + "\r\n"));
    const std::set<std::string> dNames = {"RAVLOK_SET", "RAVLOK_EXPANDED", "RAVLOK_GONE"};
    const std::multiset<std::string> ownButD = OwnEntriesBut(dNames);
    std::multiset<std::string> ownAndOk = OwnEntriesBut({});
    ownAndOk.insert("RAVLOK_OK=1");
    SetEnvironmentVariableW(L"RAVLOK_BASE", nullptr);
    SetEnvironmentVariableW(L"RAVLOK_GONE", nullptr);

    const std::string home = ts::Narrow(folder_.Path());
    constexpr DWORD kDesigns = NORMAL_PRIORITY_CLASS;
    constexpr DWORD kWithBlock = NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT;
    struct Expected {
        WORD show;
        DWORD creationFlags;
        std::string folder;
    };
    const Expected kStarts[] = {
        {SW_SHOWNORMAL, kDesigns, "C:\\p"},
        {SW_HIDE, kDesigns | CREATE_NO_WINDOW, "D:\\work"},
        {SW_SHOWMINNOACTIVE, kDesigns, home + "work\\sub"},
        {SW_SHOWMAXIMIZED, kWithBlock, "C:\\p"},
        {SW_SHOWNORMAL, kDesigns, "\\\\server\\share"},
        {SW_SHOWNORMAL, kWithBlock, "C:\\p"},
        {SW_SHOWNORMAL, kDesigns, "C:\\p"},
    };
    ASSERT_EQ(Given.size(), 7u) << "each started once, at 10 s";
    for (size_t i = 0; i < Given.size(); ++i) {
        SCOPED_TRACE(std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(Given[i].startFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
        EXPECT_EQ(Given[i].show, kStarts[i].show);
        EXPECT_EQ(Given[i].creationFlags, kStarts[i].creationFlags);
        EXPECT_EQ(Given[i].folder, kStarts[i].folder);
        EXPECT_EQ(Given[i].environment,
                  (kStarts[i].creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    }

    // Sorted by name, letter case aside; the guard's own entries kept.
    const auto byName = [](const std::string& x, const std::string& y) {
        return UpperName(x) < UpperName(y);
    };
    const std::vector<std::string>& d = Given[3].entries;
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end(), byName));
    std::multiset<std::string> kept;
    std::vector<std::string> changed;
    for (const std::string& entry : d)
        (dNames.count(UpperName(entry)) ? changed.push_back(entry) : (void)kept.insert(entry));
    EXPECT_EQ(changed, (std::vector<std::string>{"ravlok_expanded=<base value>", "RAVLOK_SET=1"}));
    EXPECT_EQ(kept, ownButD);
    const std::vector<std::string>& f = Given[5].entries;
    EXPECT_TRUE(std::is_sorted(f.begin(), f.end(), byName));
    EXPECT_EQ(std::multiset<std::string>(f.begin(), f.end()), ownAndOk);

    const std::vector<std::string> events = LogEvents();
    ASSERT_GE(events.size(), 3u);
    for (const std::string& shown :
         {std::string("ProcessPath=\"C:\\\\p\\\\a.exe\" Interval=10; Log=1; command line "
                      "<C:\\p\\a.exe> in folder <C:\\p>; ProcessSafe2"),
          std::string("ProcessPath=\"C:\\\\p\\\\b.exe\" Interval=10 Show=hidden command line "
                      "<C:\\p\\b.exe> in folder <D:\\work>; "),
          "Interval=10 Show=minimized command line <C:\\p\\c.exe> in folder <" + home +
              "work\\sub>; ",
          std::string("Interval=10 Show=maximized Environment=\"RAVLOK_SET=1 | "
                      "ravlok_expanded=<%RAVLOK_BASE%> | RAVLOK_GONE=\" command line "
                      "<C:\\p\\d.exe> in folder <C:\\p>; "),
          std::string("Interval=10 Show=normal command line <C:\\p\\e.exe> in folder "
                      "<\\\\server\\share>; "),
          std::string("\\\\f.exe\" Interval=10 Environment=\"NO_EQUALS|=x|RAVLOK_OK=1\" command "
                      "line <C:\\p\\f.exe> in folder <C:\\p>")}) {
        SCOPED_TRACE(shown);
        EXPECT_NE(events[0].find(shown), std::string::npos) << events[0];
    }
    EXPECT_EQ(
        OtherLines(events),
        (Calls_t{"Ignored ProcessSafe6 Show=\"sideways\": not used",
                 "Ignored ProcessSafe6 Environment=\"NO_EQUALS\": not used",
                 "Ignored ProcessSafe6 Environment=\"=x\": not used",
                 "Ignored ProcessSafe7 Folder=\"D:\\\\" + tooLong.substr(3) + "\": not used"}));
}

// StartDelay is the program's first due time; the checks after it come
// every interval from there, and a program without it keeps its own.
TEST_F(ProgramSchedule, StartDelayIsTheFirstDueTime) {
    struct Case {
        const char* what;
        std::string sections;
        std::vector<Round> rounds;
        DWORD loopLasted;
        Calls_t notes;
    };
    const Case kCases[] = {
        {"StartDelay=2 with Interval=30",
         Section("ProcessSafe", 'a', "StartDelay=2\r\nInterval=30\r\n"),
         {{2000, "a", 1}, {10000, "", 2}, {10000, "a", 1}, {10000, "", 3}},
         62000,
         {}},
        {"StartDelay=15 with Interval=5: none before 15 s",
         Section("ProcessSafe", 'a', "StartDelay=15\r\nInterval=5\r\n"),
         {{10000, "", 1}, {5000, "a", 10}},
         60000,
         {}},
        // A pause of 0 ms does not wait at all.
        {"StartDelay=0: at once",
         Section("ProcessSafe", 'a', "StartDelay=0\r\n"),
         {{0, "a", 1}, {10000, "a", 6}},
         60000,
         {}},
        {"StartDelay=5 beside a program without it",
         Section("ProcessSafe", 'a', "StartDelay=5\r\n") + Section("ProcessSafe2", 'b'),
         {{5000, "a", 1},
          {5000, "b", 1},
          {5000, "a", 1},
          {5000, "b", 1},
          {5000, "a", 1},
          {5000, "b", 1},
          {5000, "a", 1},
          {5000, "b", 1},
          {5000, "a", 1},
          {5000, "b", 1},
          {5000, "a", 1},
          {5000, "b", 1}},
         60000,
         {}},
        {"StartDelay=3600: past the period",
         Section("ProcessSafe", 'a', "StartDelay=3600\r\n"),
         {{10000, "", 6}},
         60000,
         {}},
        {"StartDelay outside its range or not a number: one interval",
         Section("ProcessSafe", 'a', "StartDelay=3601\r\n") +
             Section("ProcessSafe2", 'b', "StartDelay=abc\r\n") +
             Section("ProcessSafe3", 'c', "StartDelay=1.5\r\n") +
             Section("ProcessSafe4", 'd', "StartDelay=-1\r\n"),
         {{10000, "abcd", 6}},
         60000,
         {"Ignored ProcessSafe StartDelay=\"3601\": not used",
          "Ignored ProcessSafe2 StartDelay=\"abc\": not used",
          "Ignored ProcessSafe3 StartDelay=\"1.5\": not used",
          "Ignored ProcessSafe4 StartDelay=\"-1\": not used"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FailingStart = ".exe"; // none of them starts, so each check shows as a start
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + c.sections);
        Calls_t expected = Expected(c.rounds);
        if (c.rounds[0].pause == 0) expected.erase(expected.begin());
        EXPECT_EQ(Calls, expected);
        EXPECT_EQ(LoopLasted(), c.loopLasted);
        EXPECT_EQ(OtherLines(LogEvents()), c.notes);
    }
}

// After holds a program's start back until the round's walk sees the other
// program's copy running; the wait is told once, an end of the other later
// ends nothing, and an After that cannot be waited for is said once and
// waits for nothing.
TEST_F(ProgramSchedule, AfterHoldsTheStartUntilTheOtherRuns) {
    using namespace std::placeholders;
    struct Case {
        const char* what;
        std::string sections;
        const char* failing;
        std::function<Life(char, int)> lifetimes;
        std::function<void(DWORD)> afterPause;
        Calls_t starts;
        Calls_t lines;
    };
    const std::string waiting = "Waiting ProcessSafe2 for ProcessSafe";
    const std::string other = Section("ProcessSafe", 'a', "StartDelay=15\r\nInterval=5\r\n");
    const std::string waiter = Section("ProcessSafe2", 'b', "Interval=1\r\nAfter=ProcessSafe\r\n");
    const Case kCases[] = {
        {"the other starts at 15 s: the waiting one at its next check",
         other + waiter,
         "",
         nullptr,
         nullptr,
         {"a 15", "b 16"},
         {waiting}},
        // a's first copy runs from 15 s to 27 s, b's from 16 s to 30 s: b is
        // left running without a, then waits anew until a is back at 35 s.
        {"the other gone again",
         Section("ProcessSafe", 'a', "StartDelay=15\r\nInterval=10\r\n") + waiter,
         "",
         [](char letter, int nth) {
             if (nth > 0) return Life{kNever, 0};
             return Life{letter == 'a' ? 12000u : 14000u, 0};
         },
         nullptr,
         {"a 15", "b 16", "a 35", "b 36"},
         {waiting, waiting}},
        {"a session end pending while waiting",
         other + waiter,
         "",
         nullptr,
         [](DWORD now) {
             if (now == 12000) AgreeToSessionEnd();
             if (now == 20000) ResumeAfterCancelledSessionEnd();
         },
         {"a 20", "b 21"},
         {waiting, "SessionEndAsked agreed; nothing is started until it is called off",
          "SessionEndCalledOff guarding again from the next check"}},
        {"the period ends while waiting", other + waiter, "a.exe", nullptr, nullptr, {}, {waiting}},
        {"a circle of two: both start at their first check",
         Section("ProcessSafe", 'a', "After=ProcessSafe2\r\n") +
             Section("ProcessSafe2", 'b', "After=processsafe\r\n"),
         "",
         nullptr,
         nullptr,
         {"a 10", "b 10"},
         {"Ignored ProcessSafe After=\"ProcessSafe2\": not used",
          "Ignored ProcessSafe2 After=\"processsafe\": not used"}},
        // d waits for a, which belongs to the circle and waits for nothing.
        {"a circle of three, and one after a member of it",
         Section("ProcessSafe", 'a', "After=ProcessSafe2\r\n") +
             Section("ProcessSafe2", 'b', "After=ProcessSafe3\r\n") +
             Section("ProcessSafe3", 'c', "After=ProcessSafe\r\n") +
             Section("ProcessSafe4", 'd', "Interval=1\r\nAfter=ProcessSafe\r\n"),
         "",
         nullptr,
         nullptr,
         {"a 10", "b 10", "c 10", "d 11"},
         {"Ignored ProcessSafe After=\"ProcessSafe2\": not used",
          "Ignored ProcessSafe2 After=\"ProcessSafe3\": not used",
          "Ignored ProcessSafe3 After=\"ProcessSafe\": not used",
          "Waiting ProcessSafe4 for ProcessSafe"}},
        {"its own section, an unknown name, a section not guarded",
         Section("ProcessSafe", 'a', "After=ProcessSafe\r\n") +
             Section("ProcessSafe2", 'b', "After=ProcessSafe9\r\n") +
             Section("ProcessSafe3", 'c', "After=ProcessSafe4\r\n") +
             "[ProcessSafe4]\r\nMode=0\r\nProcessName=d.exe\r\nProcessPath=C:\\p\\d.exe\r\n",
         "",
         nullptr,
         nullptr,
         {"a 10", "b 10", "c 10"},
         {"Ignored ProcessSafe After=\"ProcessSafe\": not used",
          "Ignored ProcessSafe2 After=\"ProcessSafe9\": not used",
          "Ignored ProcessSafe3 After=\"ProcessSafe4\": not used"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FailingStart = c.failing;
        Lifetimes = c.lifetimes;
        AfterPause = c.afterPause;
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + c.sections);
        EXPECT_EQ(StartsBySecond(), c.starts);
        EXPECT_EQ(OtherLines(LogEvents()), c.lines);
        for (const std::string& call : Calls)
            EXPECT_NE(call.rfind("end ", 0), 0u) << "an After ends nothing: " << call;
    }
}

// The walk of a round in which only the waiting program is due looks for
// the other's copy too: one walk, no check of the other, and the Begin line
// names the section waited for.
TEST_F(ProgramSchedule, TheWaitingProgramsRoundWalksOnceForBoth) {
    Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + Section("ProcessSafe", 'a', "Interval=30\r\n") +
        Section("ProcessSafe2", 'b', "Interval=20\r\nAfter=ProcessSafe\r\n"));
    EXPECT_EQ(Calls,
              Join({Checks(10000, {}, 1), Checks(10000, {"walk"}, 1),
                    Checks(10000, {"walk", Start('a')}, 1), Checks(10000, {"walk", Start('b')}, 1),
                    Checks(10000, {}, 1), Checks(10000, {"walk"}, 1)}));
    const std::vector<std::string> events = LogEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(
        events[0].find("ProcessPath=\"C:\\\\p\\\\b.exe\" Interval=20 After=ProcessSafe command"),
        std::string::npos)
        << events[0];
}

// A copy that ends by itself with one of the StopCodes leaves the program
// ended for the rest of the period (told once); any other code, or a code
// from an end of Ravlok's own, starts it again as before; a copy found
// running later is guarded again.
TEST_F(ProgramSchedule, StopCodesLeaveTheProgramEnded) {
    using namespace std::placeholders;
    struct Case {
        const char* what;
        std::string keys; // of [ProcessSafe], guarding a.exe
        bool log;
        std::function<Life(char, int)> lifetimes;
        std::function<void()> before;
        std::function<void(DWORD)> afterPause;
        std::vector<DWORD> starts; // seconds into the loop
        Calls_t lines;
        size_t mostHeld;
    };
    const std::vector<DWORD> everyCheck = {10, 20, 30, 40, 50, 60};
    const Case kCases[] = {
        {"StopCodes=0 without the log and ExitRestart: an end with 0",
         "StopCodes=0\r\n",
         false,
         std::bind(EveryCopy, 3000, 0, _1, _2),
         nullptr,
         nullptr,
         {10},
         {},
         1},
        {"StopCodes=0|0x10: an end with 16",
         "StopCodes=0|0x10\r\n",
         true,
         std::bind(EveryCopy, 3000, 16, _1, _2),
         nullptr,
         nullptr,
         {10},
         {"Stopped ProcessSafe pid=1001 code=16 (0x00000010)"},
         1},
        {"StopCodes=0: an end with 3 starts it again",
         "StopCodes=0\r\n",
         false,
         std::bind(EveryCopy, 3000, 3, _1, _2),
         nullptr,
         nullptr,
         everyCheck,
         {},
         1},
        {"with ExitRestart the end stops it too",
         "StopCodes=0\r\nExitRestart=1\r\n",
         true,
         std::bind(EveryCopy, 3000, 0, _1, _2),
         nullptr,
         nullptr,
         {10},
         {"Stopped ProcessSafe pid=1001 code=0 (0x00000000)"},
         1},
        {"ExitRestart with a code not listed",
         "StopCodes=0\r\nExitRestart=1\r\n",
         true,
         [](char, int nth) {
             return Life{nth == 0 ? 3000 : kNever, 7};
         },
         nullptr,
         nullptr,
         {10, 14},
         {},
         1},
        {"a hung copy ended by Ravlok with its own code 1",
         "StopCodes=1\r\nHangRestart=5\r\nInterval=5\r\n",
         true,
         nullptr,
         [] { WindowsShow = HungFifteenSecondsIn; },
         nullptr,
         {5, 25, 45},
         {HungLine(1001, 5), HungLine(1003, 5)},
         1},
        {"a copy asked to close for its size closes with 0",
         "StopCodes=0\r\nMemoryRestart=32\r\nInterval=25\r\n",
         true,
         nullptr,
         [] {
             WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
             CommitOf = [](DWORD) { return 64 * kMiB; };
             ClosesAfterMs = [](DWORD) { return 100; };
         },
         nullptr,
         {25, 50},
         {MemoryLine(1001, 64, 32), "Restart ProcessSafe pid=1001 closed after 100 ms"},
         // Two handles to the copy: the one held, the one its close waits on.
         2},
        // Stopped at 20 s; a copy the user starts just before 30 s is found
        // then, held, and ends with 0 at 42 s: stopped again at 50 s.
        {"a copy found running later is guarded again",
         "StopCodes=0\r\n",
         true,
         std::bind(EveryCopy, 3000, 0, _1, _2),
         nullptr,
         [](DWORD now) {
             if (now != 30000) return;
             Processes.push_back({700, L"a.exe"});
             LifeOf(700).startedAt = 29000;
             LifeOf(700).endsAt = 42000;
             LifeOf(700).code = 0;
         },
         {10},
         {"Stopped ProcessSafe pid=1001 code=0 (0x00000000)",
          "Stopped ProcessSafe pid=700 code=0 (0x00000000)"},
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Lifetimes = c.lifetimes;
        AfterPause = c.afterPause;
        if (c.before) c.before();
        Run(std::string("[SYSTEM]\r\nWorkTime=1\r\n") + (c.log ? "Log=1\r\n" : "") +
            Section("ProcessSafe", 'a', c.keys));
        std::vector<DWORD> starts;
        for (const auto& start : StartTimes)
            starts.push_back(start.second / 1000);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(OtherLines(LogEvents()), c.lines);
        EXPECT_EQ(MostHeld, c.mostHeld);
    }
}

// Each value of the new keys as the Begin line shows it, and each that is
// not used as the Ignored line tells it.
TEST_F(ProgramSchedule, TheBeginLineShowsTheStartKeys) {
    Run("[SYSTEM]\r\nWorkTime=0\r\nLog=1\r\n" +
        Section("ProcessSafe", 'a',
                "Show=HIDDEN\r\nStartDelay=3600\r\nAfter=ProcessSafe2\r\n"
                "StopCodes=0 | 0x10|4294967295|0xFFFFFFFE\r\n") +
        Section("ProcessSafe2", 'b',
                "Show=\r\nStartDelay=0\r\nStopCodes=-1|4294967296|0x|0x1G|1|2|3|4|5|6|7|8|9\r\n") +
        Section("ProcessSafe3", 'c', "Show=up\r\nStartDelay=\r\nStopCodes=||\r\nAfter=\r\n"));
    const std::vector<std::string> events = LogEvents();
    ASSERT_GE(events.size(), 2u);
    for (const char* shown :
         {"\\\\a.exe\" Interval=10 Show=hidden StartDelay=3600 After=ProcessSafe2 "
          "StopCodes=0|16|4294967295|4294967294; Log=1;",
          "\\\\b.exe\" Interval=10 StartDelay=0 StopCodes=1|2|3|4|5|6|7|8 command",
          "\\\\c.exe\" Interval=10 command"}) {
        SCOPED_TRACE(shown);
        EXPECT_NE(events[0].find(shown), std::string::npos) << events[0];
    }
    EXPECT_EQ(OtherLines(events),
              (Calls_t{"Ignored ProcessSafe2 StopCodes=\"-1\": not used",
                       "Ignored ProcessSafe2 StopCodes=\"4294967296\": not used",
                       "Ignored ProcessSafe2 StopCodes=\"0x\": not used",
                       "Ignored ProcessSafe2 StopCodes=\"0x1G\": not used",
                       "Ignored ProcessSafe2 StopCodes=\"9\": not used",
                       "Ignored ProcessSafe3 Show=\"up\": not used"}));
}

// The block on its own, against this process's environment: names compared
// letter case aside, the later of two pairs of one name counting, a variable
// of the guard's own with an empty value kept, a removal of a name not set
// changing nothing, and the block ending with an empty entry.
TEST(ProgramEnvironment, PairsOfOneNameRemovalsAndEmptyValues) {
    SetEnvironmentVariableW(L"RAVLOK_UNIT_EMPTY", L"");
    SetEnvironmentVariableW(L"RAVLOK_UNIT_CASE", L"before");
    const std::multiset<std::string> own = OwnEntriesBut({"RAVLOK_UNIT_CASE"});
    ASSERT_EQ(own.count("RAVLOK_UNIT_EMPTY="), 1u) << "the system keeps an empty value";
    const char* pairs[] = {"ravlok_unit_case=first", "RAVLOK_UNIT_CASE=second",
                           "RAVLOK_UNIT_NEVER_SET=", "RAVLOK_UNIT_NEW=a=b"};
    TextPiece pieces[4];
    for (int i = 0; i < 4; ++i)
        pieces[i] = TextPiece{pairs[i], strlen(pairs[i])};
    const WideText block = EnvironmentBlock(pieces, 4);
    SetEnvironmentVariableW(L"RAVLOK_UNIT_EMPTY", nullptr);
    SetEnvironmentVariableW(L"RAVLOK_UNIT_CASE", nullptr);
    ASSERT_NE(block.Get(), nullptr);
    ASSERT_GE(block.Size(), 2);
    EXPECT_EQ(block.Get()[block.Size() - 1], L'\0');
    EXPECT_EQ(block.Get()[block.Size() - 2], L'\0');
    std::vector<std::string> entries;
    for (const wchar_t* at = block.Get(); *at; at += wcslen(at) + 1)
        entries.push_back(ts::Narrow(at));
    std::multiset<std::string> expected = own;
    expected.insert("RAVLOK_UNIT_CASE=second");
    expected.insert("RAVLOK_UNIT_NEW=a=b");
    EXPECT_EQ(std::multiset<std::string>(entries.begin(), entries.end()), expected);
    EXPECT_TRUE(std::is_sorted(
        entries.begin(), entries.end(),
        [](const std::string& x, const std::string& y) { return UpperName(x) < UpperName(y); }));
}

// --- the period's end with CloseAtEnd ---

// A minute, a started at 10 s and running on: at the period's end its copy is
// asked to close and given its whole CloseWait, then ended, as for
// RestartAt; every program with the key is asked before any wait; without
// the key, or for a copy that does not run or runs another program, nothing
// is asked. The Close line tells how it went, the Exited line follows.
TEST_F(ProgramSchedule, CloseAtEndAsksEachCopyAtOnceThenEndsIt) {
    struct Case {
        const char* what;
        std::string sections;
        std::function<void()> before;
        Calls_t calls;
        Calls_t log; // after Begin, before End
    };
    const std::string startA = "start C:\\p\\a.exe";
    const std::string startB = "start C:\\p\\b.exe";
    const Calls_t running = Join({Checks(10000, {"walk", startA}, 1), Checks(10000, {"walk"}, 5)});
    // The calls of the minute, then those after the period's last round.
    auto endingWith = [&](const Calls_t& tail) {
        Calls_t calls(running.begin(), running.end() - 1);
        calls.insert(calls.end(), tail.begin(), tail.end());
        calls.push_back("pause 2000");
        return calls;
    };
    auto answering = [] { WindowsShow = [](DWORD, DWORD) { return Shows::Answering; }; };
    const std::string key = "CloseAtEnd=1\r\n";
    const Case kCases[] = {
        {"closes when asked",
         Section("ProcessSafe", 'a', key),
         [&] {
             answering();
             ClosesAfterMs = [](DWORD) { return 300; };
         },
         endingWith({"windows", "ask 1001", "pause 5000 woken at 60300 by 1001"}),
         {StartedLine(1001), "Close ProcessSafe pid=1001 closed after 300 ms",
          EndedLine(1001, 50, 0)}},
        {"ignores the request: ended after its CloseWait",
         Section("ProcessSafe", 'a', key + "CloseWait=3\r\n"),
         answering,
         endingWith({"windows", "ask 1001", "pause 3000", "end 1001"}),
         {StartedLine(1001), "Close ProcessSafe pid=1001 ended: not closed within 3 s",
          EndedLine(1001, 53)}},
        // The whole CloseWait, past the period's end, a pause of at most 5 s
        // at a time.
        {"the default CloseWait of 10 s",
         Section("ProcessSafe", 'a', key),
         answering,
         endingWith({"windows", "ask 1001", "pause 5000", "pause 5000", "end 1001"}),
         {StartedLine(1001), "Close ProcessSafe pid=1001 ended: not closed within 10 s",
          EndedLine(1001, 60)}},
        {"no visible window to ask: ended at once",
         Section("ProcessSafe", 'a', key),
         nullptr,
         endingWith({"windows", "end 1001"}),
         {StartedLine(1001), "Close ProcessSafe pid=1001 ended: no visible window to ask",
          EndedLine(1001, 50)}},
        // Both asked before either is waited for; b closes at 60.5 s, a is
        // ended at 63 s.
        {"two programs asked at once",
         Section("ProcessSafe", 'a', key + "CloseWait=3\r\n") + Section("ProcessSafe2", 'b', key),
         [&] {
             answering();
             ClosesAfterMs = [](DWORD pid) { return pid == 1003 ? 500 : -1; };
         },
         Join({Checks(10000, {"walk", startA, startB}, 1),
               Checks(10000, {"walk"}, 5),
               {"windows", "ask 1001", "windows", "ask 1003", "pause 3000 woken at 60500 by 1003",
                "pause 2500", "end 1001"}}),
         {StartedLine(1001), "Started ProcessSafe2 pid=1003 command line <C:\\p\\b.exe>",
          "Close ProcessSafe2 pid=1003 closed after 500 ms",
          "Exited ProcessSafe2 pid=1003 code=0 (0x00000000) ran=50s",
          "Close ProcessSafe pid=1001 ended: not closed within 3 s", EndedLine(1001, 53)}},
        // Asked, then the session end: nothing is ended; the system's end of
        // the session ends Ravlok.
        {"a session end comes while it is asked",
         Section("ProcessSafe", 'a', key + "CloseWait=3\r\n"),
         [&] {
             answering();
             DuringCloseWait = [] { AgreeToSessionEnd(); };
         },
         endingWith({"windows", "ask 1001", "pause 3000"}),
         {StartedLine(1001), "SessionEndAsked agreed; nothing is started until it is called off",
          "Close ProcessSafe pid=1001 left: a session end is pending"}},
        {"without the key the copy runs on",
         Section("ProcessSafe", 'a'),
         answering,
         running,
         {StartedLine(1001)}},
        {"CloseAtEnd=2 is not 1: the copy runs on",
         Section("ProcessSafe", 'a', "CloseAtEnd=2\r\n"),
         answering,
         running,
         {"Ignored ProcessSafe CloseAtEnd=\"2\": 0 used", StartedLine(1001)}},
        // Stopped at 20 s: no copy runs at the end.
        {"no copy runs at the end",
         Section("ProcessSafe", 'a', key + "StopCodes=0\r\n"),
         [&] {
             answering();
             Lifetimes = [](char, int) { return Life{5000, 0}; };
         },
         running,
         {StartedLine(1001), EndedLine(1001, 5, 0),
          "Stopped ProcessSafe pid=1001 code=0 (0x00000000)"}},
        {"a copy of another program is never asked",
         Section("ProcessSafe", 'a', key),
         [&] {
             answering();
             Processes = {{900, L"a.exe"}};
             StartedAt[900] = 0;
             ImageOf[900] = L"D:\\elsewhere\\a.exe";
         },
         Join({Checks(10000, {"walk"}, 6)}),
         {"NotOurs ProcessSafe pid=900 image=<D:\\elsewhere\\a.exe>"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.before) c.before();
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + c.sections);
        EXPECT_EQ(Calls, c.calls);
        std::vector<std::string> events = LogEvents();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(Calls_t(events.begin() + 1, events.end() - 1), c.log);
        EXPECT_EQ(events.back(), "End work period over, exit code 0");
    }
}

// A copy asked to close for its size at 40 s with CloseWait=30: without
// CloseAtEnd the period's end at 60 s leaves it as it is; with the key it
// gets its whole wait and is ended at 70 s.
TEST_F(ProgramSchedule, WithCloseAtEndTheEndCutsNoCloseInProgress) {
    for (const bool closeAtEnd : {false, true}) {
        SCOPED_TRACE(closeAtEnd ? "CloseAtEnd=1" : "without CloseAtEnd");
        SetUp();
        WindowsShow = [](DWORD, DWORD) { return Shows::Answering; };
        CommitOf = [](DWORD) { return 64 * kMiB; };
        Run("[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
            Section("ProcessSafe", 'a',
                    std::string("Interval=20\r\nMemoryRestart=32\r\nCloseWait=30\r\n") +
                        (closeAtEnd ? "CloseAtEnd=1\r\n" : "")));
        Calls_t expected = {"pause 10000", "pause 10000", "walk",        "start C:\\p\\a.exe",
                            "pause 10000", "pause 10000", "walk",        "measure 1001",
                            "windows",     "ask 1001",    "pause 10000", "pause 10000"};
        if (closeAtEnd) expected.insert(expected.end(), {"pause 5000", "pause 5000", "end 1001"});
        expected.push_back("pause 2000");
        EXPECT_EQ(Calls, expected);
        const std::vector<std::string> events = LogEvents();
        ASSERT_GE(events.size(), 2u);
        const Calls_t ending =
            closeAtEnd ? Calls_t{"Restart ProcessSafe pid=1001 ended: not closed within 30 s",
                                 EndedLine(1001, 50)}
                       : Calls_t{PeriodOverLine(1001)};
        Calls_t log = {StartedLine(1001), MemoryLine(1001, 64, 32)};
        log.insert(log.end(), ending.begin(), ending.end());
        EXPECT_EQ(Calls_t(events.begin() + 1, events.end() - 1), log);
    }
}

} // namespace
