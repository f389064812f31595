#include "guard/work_period.h"

#include "guard/guard_actions.h"
#include "guard/number.h"
#include "guard/session_end.h"
#include "guard/settings.h"
#include "platform/pause.h"
#include "platform/system.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

GuardSettingsRecord GuardSettings;
std::atomic<int32_t> WorkEndFlag{0};

namespace {

constexpr DWORD kModulePathUnits = 264;
constexpr DWORD kModulePathUsed = 260;
constexpr wchar_t kPathSeparator = L'\\';
constexpr char kSettingsFileName[] = "RavlokDat.ini";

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

constexpr int32_t kSwitchedOn = 1;
constexpr int32_t kStartShown = 0;
constexpr SIZE_T kCloserStackBytes = 0x100000;
constexpr UINT_PTR kCloserParameter = 1;

// The executable's folder with its trailing separator, then the file name.
Text SettingsPath() {
    wchar_t module[kModulePathUnits];
    DWORD units = Sys.GetModuleFileNameW(nullptr, module, kModulePathUnits);
    if (units > kModulePathUsed) units = kModulePathUsed;
    DWORD folderUnits = units;
    while (folderUnits > 0 && module[folderUnits - 1] != kPathSeparator)
        --folderUnits;
    Text path = TextFromWide(module, static_cast<int>(folderUnits));
    path.Append(kSettingsFileName, sizeof kSettingsFileName - 1);
    return path;
}

int32_t ReadNumber(const Text& path, const char* section, const char* key) {
    return NumberFromText(ReadIniValue(path, Text(section), Text(key)));
}

void ReadSettings(const Text& path) {
    GuardSettings.WorkTime = ReadNumber(path, kSystemSection, kWorkTimeKey);
    GuardSettings.ErrorVisibleMode = ReadNumber(path, kErrorVisibleSection, kModeKey);
    GuardSettings.ProcessSafeMode = ReadNumber(path, kProcessSafeSection, kModeKey);
    if (GuardSettings.ProcessSafeMode == kSwitchedOn) {
        GuardSettings.ProcessName =
            ReadIniValue(path, Text(kProcessSafeSection), Text(kProcessNameKey));
        GuardSettings.ProcessPath =
            ReadIniValue(path, Text(kProcessSafeSection), Text(kProcessPathKey));
    }
}

void StartCloser() {
    // Detached at once: the process end takes the thread with it.
    UniqueHandle closer(Sys.CreateThread(nullptr, kCloserStackBytes, ErrorDialogCloser,
                                         reinterpret_cast<LPVOID>(kCloserParameter), 0, nullptr));
}

// With no name the guard cannot tell whether its program runs, so it starts
// nothing rather than another copy every cycle.
void GuardProgram() {
    if (GuardSettings.ProcessSafeMode != kSwitchedOn || GuardSettings.ProcessName.Empty()) return;
    if (FindProcessByName(GuardSettings.ProcessName) == 0)
        StartProcess(GuardSettings.ProcessPath, kStartShown);
}

} // namespace

int32_t RunWorkPeriod(HWND*, int32_t) {
    const Text settingsPath = SettingsPath();
    if (FileExists(settingsPath) == 0) {
        WideText text{Text(kMissingSettingsText)};
        WideText caption{Text(kMissingSettingsCaption)};
        Sys.MessageBoxW(nullptr, text.Get(), caption.Get(), kMissingSettingsStyle);
        EndProgram(0);
        return 0;
    }

    ReadSettings(settingsPath);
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
        if (SessionEndPending == 0) GuardProgram();
    }

    WorkEndFlag.store(1);
    PauseAnsweringSentMessages(kEndPauseMs);
    EndProgram(0);
    return 0;
}

void EndProgram(UINT exitCode) {
    GuardSettings.ProcessName.Clear();
    GuardSettings.ProcessPath.Clear();
    Sys.CoUninitialize();
    Sys.ExitProcess(exitCode);
}

void ClearGuardState() {
    GuardSettings.WorkTime = 0;
    GuardSettings.ErrorVisibleMode = 0;
    GuardSettings.ProcessSafeMode = 0;
    GuardSettings.ProcessName.Clear();
    GuardSettings.ProcessPath.Clear();
    WorkEndFlag.store(0);
    SessionEndPending = 0;
}
