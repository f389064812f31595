#include "support/test_support.h"

#include "platform/system.h"

#include <stdio.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

namespace ts {

// The first call measures and the second converts. The explicit length keeps a terminating zero
// out of the count, and empty text returns early because the conversion treats a length of 0 as an
// error.
std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const std::wstring& wide, UINT codePage) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], n,
                        nullptr, nullptr);
    return bytes;
}

// Keeps the last backslash, so a file name can be appended directly. A path without one gives an
// empty string, since npos + 1 is 0.
std::wstring BinFolder() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring full(path, n);
    return full.substr(0, full.find_last_of(L'\\') + 1);
}

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static LONG counter = 0;
    // The counter rises on each attempt, so a name that is already taken is followed by a
    // different one even within the same tick. The name carries its trailing backslash into path_.
    for (;;) {
        wchar_t name[64];
        wsprintfW(name, L"ravlok-%lu-%lu-%ld\\", GetCurrentProcessId(), GetTickCount(),
                  InterlockedIncrement(&counter));
        std::wstring candidate = std::wstring(base) + name;
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    RemoveTree(path_);
}

// Empties the folder before removing it, because RemoveDirectoryW takes only empty folders. One
// trailing backslash is dropped first so that the search pattern and the child paths get a single
// separator.
void RemoveTree(const std::wstring& path) {
    std::wstring folder = path;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            // Following these two entries would recurse into the same folder again or climb into
            // its parent.
            if (name == L"." || name == L"..") continue;
            std::wstring child = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else {
                // DeleteFileW refuses read-only files, so the attributes are reset first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// Replaces an existing file. A failed ASSERT returns from here but not from the caller.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

std::string ReadBytes(const std::wstring& path) {
    // Sharing for writing lets a log be read while another process still has it open. A file that
    // cannot be opened reads as empty, just like an empty one.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so both conditions are needed to
    // stop.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

bool Exists(const std::wstring& path) {
    // True for folders as well as files.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CopyInto(const std::wstring& from, const std::wstring& to) {
    ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << Narrow(from) << " -> " << Narrow(to);
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD stepMs) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 0x20, or 32 ms.
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        // Asks once more after the time is up, for a change that came during the last sleep. With
        // a timeout of 0 the condition is still tried.
        if (GetTickCount() - start >= timeoutMs) return condition();
        Sleep(stepMs);
    }
}

namespace {

// Five tries have four pauses between them, so a start that keeps failing sleeps 800 ms in all.
constexpr int kStartTries = 5;
constexpr DWORD kStartAgainMs = 200;
// A process that is ended goes at once; only a machine under load keeps the
// end waiting for seconds. What follows needs it gone (its files closed, its
// windows away), so the wait is for that, bounded only against a hang.
constexpr DWORD kEndedMs = 60000;

} // namespace

BOOL CreateProcessAgainWhenLost(std::wstring commandLine, BOOL inheritHandles, DWORD flags,
                                const wchar_t* folder, STARTUPINFOW* start,
                                PROCESS_INFORMATION* info, void* environment) {
    for (int attempt = 1;; ++attempt) {
        // CreateProcessW may write into the line it is given: a fresh copy each time.
        std::wstring line = commandLine;
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, inheritHandles, flags, environment,
                           folder, start, info))
            return TRUE;
        // Taken before printf or another call can change it, and set again before returning so
        // that the caller can report it.
        const DWORD error = GetLastError();
        // Only this one error is worth another try; a missing program, for example, fails at once.
        if (error != ERROR_INTERNAL_ERROR || attempt == kStartTries) {
            SetLastError(error);
            return FALSE;
        }
        printf("start %d of %s lost by Wine (error %lu), tried again\n", attempt,
               Narrow(commandLine).c_str(), error);
        Sleep(kStartAgainMs);
    }
}

// The source is emptied so that just one object ends the process and closes its handles.
Child::Child(Child&& other) noexcept : info_(other.info_) {
    other.info_ = {};
}

Child& Child::operator=(Child&& other) noexcept {
    // The process held so far is ended before the new one is taken over. Without this check,
    // assigning a Child to itself would end its own process.
    if (this != &other) {
        this->~Child();
        info_ = other.info_;
        other.info_ = {};
    }
    return *this;
}

Child::~Child() {
    // Nothing to do for a Child that never started or was moved from.
    if (!info_.hProcess) return;
    // Must come before the handles are closed, since ending the process and waiting for it both
    // need them.
    Kill();
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
    info_ = {};
}

// STILL_ACTIVE stands for a process that has not ended in time. A bound of 0 makes this a plain
// poll, which MadeWindows::Make uses.
DWORD Child::WaitExit(DWORD timeoutMs) const {
    if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

void Child::Kill() {
    // A wait of 0 that times out means the process still runs. One that already ended is left
    // alone. TerminateProcess returns before the process is gone, hence the second wait.
    if (info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 1);
        if (WaitForSingleObject(info_.hProcess, kEndedMs) != WAIT_OBJECT_0)
            ADD_FAILURE() << "process " << info_.dwProcessId << " not gone " << kEndedMs
                          << " ms after it was ended";
    }
}

Child Child::Start(const std::wstring& commandLine, const std::wstring& folder, WORD show) {
    Child child;
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    // Without this flag the child would ignore the show value. An empty folder is passed as null,
    // which starts the child in the current folder of the test.
    start.dwFlags = STARTF_USESHOWWINDOW;
    start.wShowWindow = show;
    if (!CreateProcessAgainWhenLost(commandLine, FALSE, 0,
                                    folder.empty() ? nullptr : folder.c_str(), &start,
                                    &child.info_)) {
        ADD_FAILURE() << "could not start " << Narrow(commandLine) << ": " << GetLastError();
        // Leaves a Child without a process, which the destructor skips.
        child.info_ = {};
    }
    return child;
}

bool Gone(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

std::vector<DWORD> ProcessIds(const std::wstring& exeName, DWORD snapshotFlags) {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(snapshotFlags, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        // Names are compared without regard to case and without a path, so each running copy is
        // listed wherever it was started from.
        if (lstrcmpiW(entry.szExeFile, exeName.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

void KillProcesses(const std::wstring& exeName) {
    for (DWORD id : ProcessIds(exeName)) {
        // SYNCHRONIZE is needed for the wait below; PROCESS_TERMINATE alone would not allow it. A
        // process that cannot be opened, perhaps because it has just ended, is passed over.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (!process) continue;
        TerminateProcess(process, 1);
        if (WaitForSingleObject(process, kEndedMs) != WAIT_OBJECT_0)
            ADD_FAILURE() << Narrow(exeName) << " " << id << " not gone after it was ended";
        CloseHandle(process);
    }
}

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::string bytes = ReadBytes(path);
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        // Text without a line end is left out, so polling callers never see half a line: a, CR LF,
        // b, LF, c gives just a and b.
        if (end == std::string::npos) break; // a line still being written
        std::string line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

namespace {

std::string LocalTimeOfDay(const FILETIME& moment) {
    SYSTEMTIME utc = {}, local = {};
    FileTimeToSystemTime(&moment, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u", local.wHour, local.wMinute, local.wSecond);
    return text;
}

} // namespace

bool TimeOfDayWithin(const std::string& time, const FILETIME& before, const FILETIME& after) {
    const std::string from = LocalTimeOfDay(before);
    const std::string to = LocalTimeOfDay(after);
    // Past midnight in between, the day's end and its start both count.
    if (from > to) return time >= from || time <= to;
    return time >= from && time <= to;
}

bool TimeOfDayNotAfter(const std::string& first, const std::string& second) {
    constexpr int kSecondsPerDay = 86400;
    const auto seconds = [](const std::string& time) {
        return time.size() == 8 ? std::stoi(time.substr(0, 2)) * 3600 +
                                      std::stoi(time.substr(3, 2)) * 60 + std::stoi(time.substr(6))
                                : -kSecondsPerDay;
    };
    const int apart = (seconds(second) - seconds(first) + 2 * kSecondsPerDay) % kSecondsPerDay;
    return seconds(first) >= 0 && apart < kSecondsPerDay / 2;
}

std::vector<std::string> LoggedEvents(const std::wstring& log) {
    // A time stamp as LogFiller writes it, with the blank behind it: 10 + 1 + 8 + 1 bytes. Lines
    // no longer than this are kept whole.
    constexpr size_t kStampBytes = 20;
    std::vector<std::string> events;
    std::vector<std::string> lines = ReadLines(log);
    // The UTF-8 mark goes first; otherwise the first line would be cut three bytes too early. The
    // search is held to position 0, so the same bytes further on do not count.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
    for (const std::string& line : lines)
        events.push_back(line.size() > kStampBytes ? line.substr(kStampBytes) : line);
    return events;
}

std::vector<std::string> LoggedEventsOf(const std::wstring& log, const std::string& word) {
    std::vector<std::string> found;
    for (const std::string& event : LoggedEvents(log))
        if (event.rfind(word + " ", 0) == 0) found.push_back(event);
    return found;
}

std::vector<std::pair<DWORD, unsigned long long>> HelperMoments(const std::wstring& helperLog,
                                                                const std::string& kind) {
    std::vector<std::pair<DWORD, unsigned long long>> found;
    for (const std::string& line : ReadLines(helperLog)) {
        const size_t first = line.find(' ');
        const size_t second = line.rfind(' ');
        if (first == std::string::npos || line.substr(first + 1, second - first - 1) != kind)
            continue;
        found.push_back({static_cast<DWORD>(std::stoul(line.substr(0, first))),
                         std::stoull(line.substr(second + 1))});
    }
    return found;
}

std::vector<ProbeStart> ProbeStarts(const std::wstring& probeExe) {
    std::vector<ProbeStart> starts;
    for (const std::string& line : ReadLines(probeExe + L".log")) {
        size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
        size_t d = line.find('|', c + 1);
        if (d == std::string::npos) continue;
        starts.push_back({static_cast<DWORD>(std::stoul(line.substr(0, a))),
                          std::stoi(line.substr(a + 1, b - a - 1)),
                          static_cast<DWORD>(std::stoul(line.substr(b + 1, c - b - 1))),
                          line.substr(c + 1, d - c - 1), line.substr(d + 1)});
    }
    return starts;
}

std::vector<std::string> ProbeEnvironment(const std::wstring& probeExe, DWORD pid) {
    return ReadLines(probeExe + L"." + std::to_wstring(pid) + L".env");
}

namespace {

struct OwnedWindowSearch {
    DWORD process;
    const wchar_t* className;
    bool visibleOnly;
    HWND found;
};

// Returning FALSE ends the enumeration at the first match. The class name must match exactly, case
// included.
BOOL CALLBACK FindOwnedWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<OwnedWindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    if (owner == search->process && lstrcmpW(name, search->className) == 0 &&
        (!search->visibleOnly || IsWindowVisible(window))) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// EnumWindows visits top-level windows, so child windows are not found. Null when none matches.
HWND WindowOf(DWORD process, const wchar_t* className, bool visibleOnly) {
    OwnedWindowSearch search = {process, className, visibleOnly, nullptr};
    EnumWindows(FindOwnedWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string LogFiller(const std::string& mark, size_t bytes) {
    constexpr size_t kLine = 62;
    std::string text = mark;
    while (text.size() < bytes) {
        const size_t left = bytes - text.size();
        std::string line = "2026-01-01 00:00:00 Filler " + std::to_string(text.size());
        // The last line takes up the remainder so that the text ends exactly at the wanted size.
        // With 200 bytes and no mark the lines are 62, 62 and 76 bytes long, each counting its two
        // line-end bytes. A mark that already fills the size is returned as it is.
        line.resize((left < 2 * kLine ? left : kLine) - 2, 'x');
        text += line + "\r\n";
    }
    return text;
}

// Expects at to be behind the opening quote. On return end is one past the closing quote, or npos
// when the line stops without one.
std::string ReadQuotedField(const std::string& line, size_t at, size_t* end) {
    std::string value;
    for (; at < line.size() && line[at] != '"'; ++at) {
        // A backslash at the very end has nothing to escape and is kept. Elsewhere the character
        // behind it is consumed here, so an escaped quote does not end the field.
        if (line[at] != '\\' || at + 1 == line.size()) {
            value += line[at];
            continue;
        }
        const char c = line[++at];
        if (c == 'r') {
            value += '\r';
        } else if (c == 'n') {
            value += '\n';
        } else if (c == 't') {
            value += '\t';
        } else if (c == 'x' && at + 2 < line.size()) {
            // Two hex digits make one byte: 41 gives the letter A. Without two more characters in
            // the line the x is kept as a plain letter.
            value += static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else {
            value += c;
        }
    }
    *end = at < line.size() ? at + 1 : std::string::npos;
    return value;
}

} // namespace ts

namespace ts {

namespace {

// SystemExtendedHandleInformation and its records, as ntdll returns them.
constexpr ULONG kExtendedHandleInformation = 64;
// The answer to a buffer that is too small; OwnHandles then tries a bigger one.
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// The fields mirror the system's record byte for byte. Even the unused ones must stay, in this
// order, or each later entry would be read from the wrong place.
struct HandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};

struct HandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
    // Declared with one element, but count of them follow in the buffer.
    HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

} // namespace

std::vector<std::string> OwnHandles() {
    std::vector<std::string> own;
    const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) {
        ADD_FAILURE() << "NtQuerySystemInformation not found";
        return own;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(kExtendedHandleInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            // Doubled instead of sized from needed, because the system's list can grow again
            // before the next call.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) {
            ADD_FAILURE() << "handle list: status " << std::hex << status;
            return own;
        }
        break;
    }
    const HandleList* list = reinterpret_cast<const HandleList*>(buffer.data());
    const ULONG_PTR self = GetCurrentProcessId();
    for (ULONG_PTR i = 0; i < list->count; ++i) {
        const HandleEntry& entry = list->entries[i];
        // The list covers the whole system. Each own handle becomes its value and its type index,
        // so two lists can be compared and a value reused for another kind of object still
        // differs.
        if (entry.processId == self)
            own.push_back(std::to_string(entry.handle) + "/" +
                          std::to_string(entry.objectTypeIndex));
    }
    return own;
}

DWORD OwnHandleCount() {
    // A failed query gives 0 here, along with the test failure that OwnHandles has recorded.
    return static_cast<DWORD>(OwnHandles().size());
}

} // namespace ts

namespace ts {

namespace {

constexpr DWORD kWindowsReadyMs = 20000;

} // namespace

// Describes the windows in one file, starts the helper on it, and takes the window handles from
// the file the helper writes back.
bool MadeWindows::Make(const std::vector<WindowLine>& lines) {
    std::string description;
    for (const WindowLine& line : lines) {
        // Line ends and backslashes in a title as the helper reads them back.
        std::string title;
        // Escaping keeps each window on one line of the description, whatever its title holds. The
        // backslash is doubled so that a title with a real backslash and n is not taken for a line
        // end.
        for (char c : line.title)
            title += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
        description += std::string(line.kind) + " " + line.behaviour + " " + title + "\n";
    }
    WriteBytes(folder_ / L"windows.txt", description);
    child_ = Child::Start(L"\"" + BinFolder() + L"window_maker.exe\" \"" +
                          (folder_ / L"windows.txt") + L"\" \"" + (folder_ / L"ready.txt") +
                          L"\" \"" + (folder_ / L"close.log") + L"\"");
    if (!child_.Started()) return false;
    const bool ready = WaitUntil(
        [&] {
            // Also stops when the helper has exited, so a crash does not use up the whole time.
            // That is why the number of handles is checked again below.
            return ReadLines(folder_ / L"ready.txt").size() == lines.size() ||
                   child_.WaitExit(0) != STILL_ACTIVE;
        },
        kWindowsReadyMs);
    const std::vector<std::string> handles = ReadLines(folder_ / L"ready.txt");
    if (!ready || handles.size() != lines.size()) {
        ADD_FAILURE() << "the helper made no windows (exit " << child_.WaitExit(0) << ")";
        return false;
    }
    for (const std::string& handle : handles)
        windows_.push_back(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::stoul(handle))));
    return true;
}

size_t MadeWindows::Closes() const {
    // A log that does not exist yet counts as no closes.
    return ReadLines(folder_ / L"close.log").size();
}

bool MadeWindows::Closed(size_t index) const {
    const std::string mark = "close " + std::to_string(index);
    for (const std::string& line : ReadLines(folder_ / L"close.log"))
        if (line == mark) return true;
    return false;
}

} // namespace ts

namespace ts {

namespace {

// Kept outside the function because the entry in Sys is a plain function pointer with no room for
// a path of its own.
std::wstring PretendedModulePath;

// As the system answers: a path that does not fit is cut, ended by a zero in
// the buffer's last unit, and the whole buffer size is returned.
DWORD WINAPI PretendedModuleFileName(HMODULE, LPWSTR buffer, DWORD size) {
    const DWORD n = static_cast<DWORD>(PretendedModulePath.size());
    if (size == 0) return 0;
    // A path of 5 units returns 5 for a buffer of 5, where it is cut, and for one of 6, where it
    // fits. Callers tell the two apart by comparing the result with the buffer size.
    if (n >= size) {
        memcpy(buffer, PretendedModulePath.data(), (size - 1) * sizeof(wchar_t));
        buffer[size - 1] = L'\0';
        return size;
    }
    memcpy(buffer, PretendedModulePath.data(), n * sizeof(wchar_t));
    buffer[n] = L'\0';
    return n;
}

} // namespace

// The replacement ignores which module is asked for, and it stays in Sys until that entry is set
// again.
void PretendModulePath(const std::wstring& path) {
    PretendedModulePath = path;
    Sys.GetModuleFileNameW = PretendedModuleFileName;
}

} // namespace ts

namespace ts {

namespace {

constexpr DWORD kUnixToolMs = 10000;

// Wine starts a Linux program given by its Linux path, but gives no handle
// that can be waited on: the caller waits for the result itself.
void RunUnixTool(const std::string& commandLine) {
    std::wstring line = Widen(commandLine);
    // The program ends at the first blank, so its own path must not hold one. It is a copy,
    // because CreateProcessW may write into the line.
    const std::wstring program = line.substr(0, line.find(L' '));
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &start, &info)) {
        ADD_FAILURE() << "could not run " << commandLine << ": " << GetLastError();
        return;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

std::wstring WithoutSeparator(const std::wstring& path) {
    return !path.empty() && path.back() == L'\\' ? path.substr(0, path.size() - 1) : path;
}

} // namespace

// This export exists only in Wine's kernel32, so on Windows itself the result is empty.
std::string UnixPath(const std::wstring& path) {
    typedef char*(CDECL * UnixFileName)(LPCWSTR);
    const UnixFileName toUnix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return std::string();
    char* unix = toUnix(WithoutSeparator(path).c_str());
    if (!unix) return std::string();
    const std::string result = unix;
    // Wine allocates the name on the process heap and leaves freeing it to the caller, so it is
    // copied into result first.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

namespace {

// A Linux path as drive Z: spells it.
std::wstring OnDriveZ(const std::wstring& unix) {
    std::wstring z = L"Z:" + unix;
    for (wchar_t& c : z)
        if (c == L'/') c = L'\\';
    return z;
}

} // namespace

std::wstring ZSpelling(const std::wstring& path) {
    const std::string unix = UnixPath(path);
    if (unix.empty()) return std::wstring();
    std::wstring z = OnDriveZ(Widen(unix));
    // UnixPath drops the trailing separator, so it is put back when the given path had one.
    if (!path.empty() && path.back() == L'\\') z += L'\\';
    return z;
}

std::wstring MachineFolder(const wchar_t* variable) {
    wchar_t unix[MAX_PATH] = L"";
    // A variable that is unset or empty gives an empty result, not a bare drive. A value of /opt/x
    // gives Z:\opt\x\.
    if (!GetEnvironmentVariableW(variable, unix, MAX_PATH)) return L"";
    return OnDriveZ(unix) + L"\\";
}

// Makes the link beside the folder, named after it with a running number. The link's Linux path is
// put together from that of the parent and the last name.
FolderLink::FolderLink(const std::wstring& folder) {
    static LONG counter = 0;
    const std::wstring target = WithoutSeparator(folder);
    const std::wstring link = target + L"-link" + std::to_wstring(InterlockedIncrement(&counter));
    const std::string unixTarget = UnixPath(target);
    const std::string unixParent = UnixPath(link.substr(0, link.rfind(L'\\')));
    if (unixTarget.empty() || unixParent.empty()) {
        ADD_FAILURE() << "no Linux path for " << Narrow(target);
        return;
    }
    RunUnixTool("/bin/ln -s " + unixTarget + " " + unixParent + "/" +
                Narrow(link.substr(link.rfind(L'\\') + 1)));
    // RunUnixTool does not wait, so the link's appearance is the sign of success. The trailing
    // backslash asks for it as a folder.
    if (!WaitUntil([&] { return Exists(link + L"\\"); }, kUnixToolMs)) {
        ADD_FAILURE() << "no link made at " << Narrow(link);
        return;
    }
    // Set only once the link is there; the destructor takes an empty path to mean that nothing has
    // to be removed.
    path_ = link + L"\\";
}

FolderLink::~FolderLink() {
    if (path_.empty()) return;
    const std::wstring link = WithoutSeparator(path_);
    // Named without a trailing separator and removed without recursion, so the link goes and the
    // folder behind it keeps its contents.
    RunUnixTool("/bin/rm -f " + UnixPath(link.substr(0, link.rfind(L'\\'))) + "/" +
                Narrow(link.substr(link.rfind(L'\\') + 1)));
    EXPECT_TRUE(WaitUntil([&] { return !Exists(path_); }, kUnixToolMs)) << Narrow(link);
}

} // namespace ts

namespace ts {

// False for an index out of range or a thread that was not created, as well as for one still
// running after the bound.
bool SideBySide::Done(size_t index, DWORD boundMs) const {
    return index < threads.size() && threads[index] &&
           WaitForSingleObject(threads[index], boundMs) == WAIT_OBJECT_0;
}

void SideBySide::JoinAll(DWORD boundMs) {
    for (HANDLE thread : threads) {
        if (!thread) continue;
        // The bound holds for each thread, so three stuck threads take three times as long. One
        // that is still running then is not stopped; only its handle is given up.
        WaitForSingleObject(thread, boundMs);
        CloseHandle(thread);
    }
    // The handles are closed now; emptying the list keeps a second call from closing them again
    // and makes Done answer false.
    threads.clear();
}

} // namespace ts
