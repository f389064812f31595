// What the tests share: temporary folders, files written byte for byte, the
// helper programs, waiting for a sign instead of a fixed time.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace ts {

// UTF-8 source text to UTF-16 and to the bytes of a code page.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide, UINT codePage = CP_UTF8);
// A program text from bytes, and back.
inline Text T(const std::string& bytes) {
    return Text(bytes.data(), bytes.size());
}
inline std::string S(const Text& text) {
    return std::string(text.Data(), text.Size());
}

// Folder of the running test executable, with its trailing backslash; the
// helper programs and Ravlok.exe are built into the same folder.
std::wstring BinFolder();

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // With a trailing backslash.
    const std::wstring& Path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }

  private:
    std::wstring path_;
};

// A path in double quotes, as a command line names a program.
std::wstring Quoted(const std::wstring& path);

void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
void CopyInto(const std::wstring& from, const std::wstring& to);
void RemoveTree(const std::wstring& path);

// Polls until the condition holds; false when the time ran out first.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD stepMs = 20);

// CreateProcessW, tried again while it fails with ERROR_INTERNAL_ERROR: Wine's
// own start of a program fails so on a loaded machine when the new process
// is lost before it runs any of its code (nothing of it ran, so nothing is
// repeated). Every other failure is returned at once. environment is the new
// process's environment block (NULL: this process's).
BOOL CreateProcessAgainWhenLost(std::wstring commandLine, BOOL inheritHandles, DWORD flags,
                                const wchar_t* folder, STARTUPINFOW* start,
                                PROCESS_INFORMATION* info, void* environment = nullptr);

// A started process; ended (if still running) and closed on destruction.
class Child {
  public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();
    bool Started() const { return info_.hProcess != nullptr; }
    DWORD Id() const { return info_.dwProcessId; }
    HANDLE Process() const { return info_.hProcess; }
    // The exit code, or STILL_ACTIVE when it had not ended in time.
    DWORD WaitExit(DWORD timeoutMs) const;
    void Kill();

    static Child Start(const std::wstring& commandLine, const std::wstring& folder = L"",
                       WORD show = SW_SHOWNORMAL);

  private:
    PROCESS_INFORMATION info_ = {};
};

// The process with that id has ended, or no process has the id.
bool Gone(DWORD id);

// Ids of the running processes with that executable name (any case), in the
// order of a fresh snapshot taken with those flags.
std::vector<DWORD> ProcessIds(const std::wstring& exeName,
                              DWORD snapshotFlags = TH32CS_SNAPPROCESS);
void KillProcesses(const std::wstring& exeName);

// Lines of a helper's log file (UTF-8), without their line ends.
std::vector<std::string> ReadLines(const std::wstring& path);

// The lines of Ravlok's log without its byte-order mark and without the time
// stamp ("YYYY-MM-DD hh:mm:ss ") each line starts with.
std::vector<std::string> LoggedEvents(const std::wstring& log);
// Those of its events that are lines of one kind ("<word> ...").
std::vector<std::string> LoggedEventsOf(const std::wstring& log, const std::string& word);

// A helper's "<pid> <kind> <Unix ns>" lines of one kind, as (pid, ns).
std::vector<std::pair<DWORD, unsigned long long>> HelperMoments(const std::wstring& helperLog,
                                                                const std::string& kind);

// Whether a logged local time of day, "HH:MM:SS", lies from the moment
// before to the moment after (system times; the local times of day as this
// process's time zone tells them, a second's rounding aside).
bool TimeOfDayWithin(const std::string& time, const FILETIME& before, const FILETIME& after);

// Whether the local time of day "HH:MM:SS" first comes no later than second
// (less than half a day before it, over midnight too).
bool TimeOfDayNotAfter(const std::string& first, const std::string& second);

// The probe helper writes one line per start into <its exe>.log:
// "<pid>|<wShowWindow>|<tick>|<current folder>|<command line>"; with --env
// its environment too (ProbeEnvironment).
struct ProbeStart {
    DWORD pid;
    int show;
    DWORD tick;
    std::string folder;
    std::string commandLine;
};
std::vector<ProbeStart> ProbeStarts(const std::wstring& probeExe);
// The variables a probe started with --env had, "NAME=value" each.
std::vector<std::string> ProbeEnvironment(const std::wstring& probeExe, DWORD pid);

// The top-level window of that class made by that process (only a visible
// one when asked), or NULL.
HWND WindowOf(DWORD process, const wchar_t* className, bool visibleOnly = false);

// Whole log lines after mark, of exactly that many bytes in all, mark included.
std::string LogFiller(const std::string& mark, size_t bytes);

// A quoted field of a log line read back as a reader of the log would, from
// its first character at to the first quote not escaped, escapes undone;
// *end is set to just past that quote (npos when there is none).
std::string ReadQuotedField(const std::string& line, size_t at, size_t* end);

} // namespace ts

namespace ts {

// The handles this process holds, each as "<value>/<object type>", read from
// the system's handle list: GetProcessHandleCount reports 0 under Wine 8.
std::vector<std::string> OwnHandles();
DWORD OwnHandleCount();

} // namespace ts

namespace ts {

// One window for the window_maker helper: kind "dialog" (class "#32770"), "lookalike" (class
// "#32770Tool") or "plain", shown, or "hidden-dialog" and "hidden-plain", never shown; behaviour
// "destroy", "keep" or "hang"; the title in UTF-8.
struct WindowLine {
    const char* kind;
    const char* behaviour;
    std::string title;
};

// Top-level windows of another process, made in line order so that the last
// line stands highest in the Z-order.
class MadeWindows {
  public:
    // False (with a failure) when the helper did not make them all.
    bool Make(const std::vector<WindowLine>& lines);
    HWND operator[](size_t index) const { return windows_[index]; }
    size_t Size() const { return windows_.size(); }
    // Whether window index handled a WM_CLOSE.
    bool Closed(size_t index) const;
    // How many WM_CLOSE the windows have handled in all.
    size_t Closes() const;

  private:
    TempFolder folder_;
    Child child_;
    std::vector<HWND> windows_;
};

} // namespace ts

namespace ts {

// Makes the program see itself run from path: Sys.GetModuleFileNameW answers
// with it until ResetSystemCalls().
void PretendModulePath(const std::wstring& path);

} // namespace ts

namespace ts {

// Under Wine: the Linux path of a Windows path, and the same place spelt
// through drive Z:, which is the Linux root. Empty when Wine gives none.
std::string UnixPath(const std::wstring& path);
std::wstring ZSpelling(const std::wstring& path);

// A folder the build machine made for the test (a ctest fixture) and named in
// the environment variable given, as Wine's drive Z: reaches it, with its
// trailing backslash; empty when the variable is not set.
std::wstring MachineFolder(const wchar_t* variable);

// A symbolic link made on the Linux side (the Wine in use makes none that
// opens) beside the target folder, with a fresh name; the link alone is
// removed on destruction, never what it points to.
class FolderLink {
  public:
    explicit FolderLink(const std::wstring& folder);
    ~FolderLink();
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;
    // With a trailing backslash; empty when the link could not be made.
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

} // namespace ts

namespace ts {

// Runs of the real program side by side: each is watched by a thread of its
// own that steers it to its end (its Steer()), so a suite's minutes overlap.
template <typename Run> DWORD WINAPI SteerRun(LPVOID parameter) {
    static_cast<Run*>(parameter)->Steer();
    return 0;
}

struct SideBySide {
    std::vector<HANDLE> threads;

    template <typename Run> void Watch(Run* run) {
        threads.push_back(CreateThread(nullptr, 0, SteerRun<Run>, run, 0, nullptr));
    }
    // Whether the watch of run number index (in the order watched) ended
    // within boundMs.
    bool Done(size_t index, DWORD boundMs) const;
    // Waits up to boundMs for each watch and closes them all.
    void JoinAll(DWORD boundMs);
};

} // namespace ts
