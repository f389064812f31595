#include "guard/work_period.h"

#include "guard/error_dialog_closer.h"
#include "guard/folder_lock.h"
#include "guard/number.h"
#include "guard/process_actions.h"
#include "guard/run_log.h"
#include "guard/session_end.h"
#include "guard/settings.h"
#include "platform/pause.h"
#include "platform/system.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

#include <stdlib.h>

GuardSettingsRecord GuardSettings;
std::atomic<int32_t> WorkEndFlag{0};

namespace {

// Code page 936: "没有发现RavlokDat.ini" and "错误提示".
constexpr char kMissingSettingsText[] = "\xC3\xBB\xD3\xD0\xB7\xA2\xCF\xD6RavlokDat.ini";
constexpr char kMissingSettingsCaption[] = "\xB4\xED\xCE\xF3\xCC\xE1\xCA\xBE";
constexpr UINT kMissingSettingsStyle = MB_OK | MB_ICONHAND | MB_SYSTEMMODAL;

constexpr char kSystemSection[] = "SYSTEM";
constexpr char kWorkTimeKey[] = "WorkTime";
constexpr char kErrorVisibleSection[] = "ErrorVisible";
constexpr char kProcessSafeSection[] = "ProcessSafe";
constexpr char kModeKey[] = "Mode";
constexpr char kProcessNameKey[] = "ProcessName";
constexpr char kProcessPathKey[] = "ProcessPath";
constexpr char kLogKey[] = "Log";
constexpr char kRepeatKey[] = "Repeat";
constexpr char kTitleKey[] = "Title";
constexpr char kVersion[] = RAVLOK_VERSION_TEXT;

constexpr int32_t kSwitchedOn = 1;
constexpr int32_t kStartShown = 0;
constexpr SIZE_T kCloserStackBytes = 0x100000;
constexpr UINT_PTR kCloserParameter = 1;

// The process the guard started last; id 0 when none.
StartedProcess LastStarted;

int32_t ReadNumber(const wchar_t* path, const char* section, const char* key) {
    return NumberFromText(ReadIniValue(path, Text(section), Text(key)));
}

void ReadSettings(const wchar_t* path) {
    GuardSettings.WorkTime = ReadNumber(path, kSystemSection, kWorkTimeKey);
    GuardSettings.ErrorVisibleMode = ReadNumber(path, kErrorVisibleSection, kModeKey);
    GuardSettings.ProcessSafeMode = ReadNumber(path, kProcessSafeSection, kModeKey);
    if (GuardSettings.ProcessSafeMode == kSwitchedOn) {
        GuardSettings.ProcessName =
            ReadIniValue(path, Text(kProcessSafeSection), Text(kProcessNameKey));
        GuardSettings.ProcessPath =
            ReadIniValue(path, Text(kProcessSafeSection), Text(kProcessPathKey));
    }
    // The keys of our own come after the first five, so their reads change
    // nothing before them.
    GuardSettings.LogMode = ReadNumber(path, kSystemSection, kLogKey);
    if (GuardSettings.ErrorVisibleMode == kSwitchedOn) {
        GuardSettings.ErrorVisibleRepeat = ReadNumber(path, kErrorVisibleSection, kRepeatKey);
        GuardSettings.ErrorVisibleTitle =
            ReadIniValue(path, Text(kErrorVisibleSection), Text(kTitleKey));
    }
}

// The command line and the folder go in angle brackets, which no Windows path
// holds, since a command line may hold quotes of its own.
void LogBegin() {
    const Text commandLine = CommandLineFor(GuardSettings.ProcessPath);
    const Text folder = WorkingFolder(GuardSettings.ProcessPath);
    LogEvent("Begin",
             "Ravlok %s; WorkTime=%d; ErrorVisible Mode=%d Repeat=%d Title=\"%t\"; "
             "ProcessSafe Mode=%d ProcessName=\"%t\" ProcessPath=\"%t\"; Log=%d; "
             "command line <%t> in folder <%t>",
             kVersion, GuardSettings.WorkTime, GuardSettings.ErrorVisibleMode,
             GuardSettings.ErrorVisibleRepeat, &GuardSettings.ErrorVisibleTitle,
             GuardSettings.ProcessSafeMode, &GuardSettings.ProcessName, &GuardSettings.ProcessPath,
             GuardSettings.LogMode, &commandLine, &folder);
}

// A start that fails the same way every cycle is logged once, and once more
// when it stops failing that way, with the number of cycles it lasted.
DWORD FailureCode = 0;
int32_t FailureCycles = 0;

void EndFailureRun() {
    if (FailureCycles == 0) return;
    LogEvent("FailedCycles", "code=%u cycles=%d", FailureCode, FailureCycles);
    FailureCode = 0;
    FailureCycles = 0;
}

void LogStartFailure(DWORD code) {
    if (FailureCycles > 0 && code == FailureCode) {
        ++FailureCycles;
        return;
    }
    EndFailureRun();
    wchar_t message[kSystemMessageUnits];
    SystemMessage(code, message, kSystemMessageUnits);
    const Text commandLine = CommandLineFor(GuardSettings.ProcessPath);
    LogEvent("StartFailed", "code=%u message=\"%w\" command line <%t>", code, message,
             &commandLine);
    FailureCode = code;
    FailureCycles = 1;
}

void StartCloser() {
    // Detached at once: the process end takes the thread with it.
    CloserSettings.Repeat = GuardSettings.ErrorVisibleRepeat;
    SetTitleMarkers(GuardSettings.ErrorVisibleTitle);
    UniqueHandle closer(Sys.CreateThread(nullptr, kCloserStackBytes, ErrorDialogCloser,
                                         reinterpret_cast<LPVOID>(kCloserParameter), 0, nullptr));
}

// Starts the guarded program and remembers which process that was (none when
// the start failed); the log tells the start or why it failed.
void StartGuardedProgram() {
    DWORD error = 0;
    const int32_t started =
        StartProcess(GuardSettings.ProcessPath, kStartShown, &LastStarted, &error);
    if (!RunLogOn()) return;
    if (started == 0) {
        LogStartFailure(error);
        return;
    }
    EndFailureRun();
    const Text commandLine = CommandLineFor(GuardSettings.ProcessPath);
    LogEvent("Started", "pid=%d command line <%t>", started, &commandLine);
}

// The process started last still runs, yet the name finds nothing: once for
// that process, the log says the name may not match what the path starts.
StartedProcess Hinted;

void HintNameMismatch() {
    if (!RunLogOn()) return;
    if (IsSameProcess(Hinted, LastStarted)) return;
    Hinted = LastStarted;
    LogEvent("Hint",
             "no process is named \"%t\", but pid=%u, started last, still runs: "
             "ProcessName may not match the program ProcessPath starts",
             &GuardSettings.ProcessName, LastStarted.id);
}

// With no name the guard cannot tell whether its program runs, so it starts
// nothing rather than another copy every cycle. A name that never matches what
// the path starts (a launcher, a name written wrong) finds nothing either; the
// copy started last then still runs and no other is started beside it.
void GuardProgram() {
    if (GuardSettings.ProcessSafeMode != kSwitchedOn || GuardSettings.ProcessName.Empty()) return;
    if (FindProcessByName(GuardSettings.ProcessName) != 0) return;
    if (StillRuns(LastStarted)) {
        HintNameMismatch();
        return;
    }
    StartGuardedProgram();
}

} // namespace

int32_t RunWorkPeriod(HWND*, int32_t) {
    const WideText modulePath = ModulePath();
    const int folderUnits = FolderUnits(modulePath);
    // Another Ravlok already guards from this folder: nothing more to do.
    if (!TakeFolderLock(modulePath, folderUnits)) {
        EndProgram(0);
        return 0;
    }

    const WideText settingsPath = SettingsPath(modulePath, folderUnits);
    if (FileExists(settingsPath.Get()) == 0) {
        WideText text{Text(kMissingSettingsText)};
        WideText caption{Text(kMissingSettingsCaption)};
        Sys.MessageBoxW(nullptr, text.Get(), caption.Get(), kMissingSettingsStyle);
        EndProgram(0);
        return 0;
    }

    ReadSettings(ProfilePath(settingsPath).Get());
    if (GuardSettings.LogMode == kSwitchedOn) {
        StartRunLog(modulePath.Get(), static_cast<size_t>(folderUnits));
        LogBegin();
    }
    if (GuardSettings.ErrorVisibleMode == kSwitchedOn) StartCloser();

    // The elapsed time adds up the unsigned differences of successive
    // readings in 64 bits, so a wrap of the 32-bit tick count changes nothing.
    const int64_t limit = kMsPerMinute * GuardSettings.WorkTime;
    DWORD lastTick = Sys.GetTickCount();
    int64_t elapsed = 0;
    for (;;) {
        const DWORD now = Sys.GetTickCount();
        elapsed += static_cast<DWORD>(now - lastTick);
        lastTick = now;
        if (elapsed >= limit) break;
        PauseAnsweringSentMessages(kCyclePauseMs);
        if (!SessionEndHoldsGuard()) GuardProgram();
    }

    WorkEndFlag.store(1);
    LogPeriodEnd("work period over");
    PauseAnsweringSentMessages(kEndPauseMs);
    EndProgram(0);
    return 0;
}

void LogPeriodEnd(const char* reason) {
    EndFailureRun();
    LogEvent("End", "%s, exit code 0", reason);
}

void EndProgram(UINT exitCode) {
    GuardSettings.ProcessName.Clear();
    GuardSettings.ProcessPath.Clear();
    GuardSettings.ErrorVisibleTitle.Clear();
    ReleaseFolderLock();
    Sys.CoUninitialize();
    Sys.ExitProcess(exitCode);
}

void ClearGuardState() {
    GuardSettings.WorkTime = 0;
    GuardSettings.ErrorVisibleMode = 0;
    GuardSettings.ProcessSafeMode = 0;
    GuardSettings.ProcessName.Clear();
    GuardSettings.ProcessPath.Clear();
    LastStarted = StartedProcess();
    ReleaseFolderLock();
    Hinted = StartedProcess();
    GuardSettings.LogMode = 0;
    GuardSettings.ErrorVisibleRepeat = 0;
    GuardSettings.ErrorVisibleTitle.Clear();
    CloserSettings.Repeat = 0;
    SetTitleMarkers(Text());
    FailureCode = 0;
    FailureCycles = 0;
    StopRunLog();
    WorkEndFlag.store(0);
    SessionEndPending = 0;
}
