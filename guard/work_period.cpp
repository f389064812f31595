#include "guard/work_period.h"

#include "guard/error_dialog_closer.h"
#include "guard/folder_lock.h"
#include "guard/guarded_program.h"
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
constexpr char kModeKey[] = "Mode";
constexpr char kLogKey[] = "Log";
constexpr char kRepeatKey[] = "Repeat";
constexpr char kTitleKey[] = "Title";
constexpr char kVersion[] = RAVLOK_VERSION_TEXT;

constexpr int32_t kSwitchedOn = 1;
constexpr SIZE_T kCloserStackBytes = 0x100000;
constexpr UINT_PTR kCloserParameter = 1;

void ReadSettings(const wchar_t* path) {
    GuardSettings.WorkTime = ReadIniNumber(path, kSystemSection, kWorkTimeKey);
    GuardSettings.ErrorVisibleMode = ReadIniNumber(path, kErrorVisibleSection, kModeKey);
    ReadFirstProgram(path);
    // The keys of our own come after the first five, so their reads change
    // nothing before them.
    GuardSettings.LogMode = ReadIniNumber(path, kSystemSection, kLogKey);
    if (GuardSettings.ErrorVisibleMode == kSwitchedOn) {
        GuardSettings.ErrorVisibleRepeat = ReadIniNumber(path, kErrorVisibleSection, kRepeatKey);
        GuardSettings.ErrorVisibleTitle =
            ReadIniValue(path, Text(kErrorVisibleSection), Text(kTitleKey));
    }
    ReadMorePrograms(path);
}

constexpr char kBeginFormat[] =
    "Ravlok %s; WorkTime=%d; ErrorVisible Mode=%d Repeat=%d Title=\"%t\"; "
    "ProcessSafe Mode=%d ProcessName=\"%t\" ProcessPath=\"%t\"%s; Log=%d; "
    "command line <%t> in folder <%t>";
// A guarded program after [ProcessSafe]: its part of the Begin line.
constexpr char kMoreProgramFormat[] = "; %s Mode=%d ProcessName=\"%t\" ProcessPath=\"%t\"%s "
                                      "command line <%t> in folder <%t>";
constexpr size_t kBeginFormatBytes =
    sizeof kBeginFormat + (kMostPrograms - 1) * (sizeof kMoreProgramFormat - 1);

// The values and the command line and folder of one program, held for the
// Begin line.
struct ProgramPart {
    const char* section = "";
    int32_t mode = 0;
    const Text* name = nullptr;
    const Text* path = nullptr;
    char ownValues[kOwnValuesBytes] = {};
    Text commandLine;
    Text folder;
};

void DescribeProgram(const GuardedProgram& program, ProgramPart* part) {
    part->section = program.section;
    part->mode = program.mode;
    part->name = &program.name;
    part->path = &program.path;
    DescribeOwnValues(program, part->ownValues);
    part->commandLine = CommandLineFor(program.path);
    part->folder = WorkingFolder(program.path);
}

// The command line and the folder go in angle brackets, which no Windows path
// holds, since a command line may hold quotes of its own. [ProcessSafe] keeps
// its place in the line; every other guarded program follows at its end.
void LogBegin() {
    ProgramPart parts[kMostPrograms];
    DescribeProgram(Programs[0], &parts[0]);
    int more = 0;
    char format[kBeginFormatBytes];
    lstrcpyA(format, kBeginFormat);
    for (int i = 1; i < kMostPrograms; ++i) {
        if (!IsGuarded(Programs[i])) continue;
        DescribeProgram(Programs[i], &parts[++more]);
        lstrcatA(format, kMoreProgramFormat);
    }
    // Fields for every part there can be; the format names only those there are.
    ProgramPart* p = parts;
    LogEvent("Begin", format, kVersion, GuardSettings.WorkTime, GuardSettings.ErrorVisibleMode,
             GuardSettings.ErrorVisibleRepeat, &GuardSettings.ErrorVisibleTitle, p[0].mode,
             p[0].name, p[0].path, p[0].ownValues, GuardSettings.LogMode, &p[0].commandLine,
             &p[0].folder,
             // The programs after [ProcessSafe], in the order of their sections.
             p[1].section, p[1].mode, p[1].name, p[1].path, p[1].ownValues, &p[1].commandLine,
             &p[1].folder, p[2].section, p[2].mode, p[2].name, p[2].path, p[2].ownValues,
             &p[2].commandLine, &p[2].folder, p[3].section, p[3].mode, p[3].name, p[3].path,
             p[3].ownValues, &p[3].commandLine, &p[3].folder, p[4].section, p[4].mode, p[4].name,
             p[4].path, p[4].ownValues, &p[4].commandLine, &p[4].folder, p[5].section, p[5].mode,
             p[5].name, p[5].path, p[5].ownValues, &p[5].commandLine, &p[5].folder, p[6].section,
             p[6].mode, p[6].name, p[6].path, p[6].ownValues, &p[6].commandLine, &p[6].folder,
             p[7].section, p[7].mode, p[7].name, p[7].path, p[7].ownValues, &p[7].commandLine,
             &p[7].folder);
}

void StartCloser() {
    // Detached at once: the process end takes the thread with it.
    CloserSettings.Repeat = GuardSettings.ErrorVisibleRepeat;
    SetTitleMarkers(GuardSettings.ErrorVisibleTitle);
    UniqueHandle closer(Sys.CreateThread(nullptr, kCloserStackBytes, ErrorDialogCloser,
                                         reinterpret_cast<LPVOID>(kCloserParameter), 0, nullptr));
}

// The schedule. It runs on the loop's own clock, the sum of its pauses, as
// the 10-second cycle counts only its pause: a check that takes long delays
// the next round but never splits programs of one interval into rounds of
// their own, and each next check is counted from when the last was due.
bool IsDue(const GuardedProgram& program, int64_t clockMs) {
    return IsGuarded(program) && program.nextCheckMs <= clockMs;
}

int64_t IntervalMs(const GuardedProgram& program) {
    return kMsPerSecond * program.intervalSeconds;
}

// The first check of each program one interval after the loop begins.
void ScheduleFirstChecks() {
    for (GuardedProgram& program : Programs)
        program.nextCheckMs = IntervalMs(program);
}

// Until the next check that is due, and never longer than a cycle, so that
// the end of the period is seen as without any program.
DWORD PauseBeforeNextCheck(int64_t clockMs) {
    int64_t pause = kCyclePauseMs;
    for (const GuardedProgram& program : Programs)
        if (IsGuarded(program) && program.nextCheckMs - clockMs < pause)
            pause = program.nextCheckMs - clockMs;
    return pause > 0 ? static_cast<DWORD>(pause) : 0;
}

// One round: one walk of the process list for every program that is due,
// however many they are.
void CheckDuePrograms(int64_t clockMs) {
    GuardedProgram* due[kMostPrograms];
    const Text* names[kMostPrograms];
    int count = 0;
    for (GuardedProgram& program : Programs) {
        if (!IsDue(program, clockMs)) continue;
        due[count] = &program;
        names[count] = &program.name;
        ++count;
    }
    int32_t running[kMostPrograms];
    FindProcessesByName(names, count, running);
    for (int i = 0; i < count; ++i)
        CheckProgram(*due[i], running[i], clockMs);
}

// Checked or not (a session end pending), every program due now has its
// next check one interval on.
void MoveOnDuePrograms(int64_t clockMs) {
    for (GuardedProgram& program : Programs) {
        if (!IsDue(program, clockMs)) continue;
        if (program.checkedAtMs != clockMs) ForgetHang(program);
        while (IsDue(program, clockMs))
            program.nextCheckMs += IntervalMs(program);
    }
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
    int64_t clock = 0;
    ScheduleFirstChecks();
    for (;;) {
        const DWORD now = Sys.GetTickCount();
        elapsed += static_cast<DWORD>(now - lastTick);
        lastTick = now;
        if (elapsed >= limit) break;
        const DWORD pause = PauseBeforeNextCheck(clock);
        PauseAnsweringSentMessages(pause);
        clock += pause;
        if (!SessionEndHoldsGuard()) CheckDuePrograms(clock);
        MoveOnDuePrograms(clock);
    }

    WorkEndFlag.store(1);
    LogPeriodEnd("work period over");
    PauseAnsweringSentMessages(kEndPauseMs);
    EndProgram(0);
    return 0;
}

void EndWithSession() {
    // The system gives a session end only seconds: no 2-second pause.
    WorkEndFlag.store(1);
    LogEvent("SessionEnded", "");
    LogPeriodEnd("the session ended");
    EndProgram(0);
}

void LogPeriodEnd(const char* reason) {
    EndFailureRuns();
    LogEvent("End", "%s, exit code 0", reason);
}

void EndProgram(UINT exitCode) {
    ReleaseProgramTexts();
    GuardSettings.ErrorVisibleTitle.Clear();
    ReleaseFolderLock();
    Sys.CoUninitialize();
    Sys.ExitProcess(exitCode);
}

void ClearGuardState() {
    GuardSettings.WorkTime = 0;
    GuardSettings.ErrorVisibleMode = 0;
    ClearPrograms();
    ReleaseFolderLock();
    GuardSettings.LogMode = 0;
    GuardSettings.ErrorVisibleRepeat = 0;
    GuardSettings.ErrorVisibleTitle.Clear();
    CloserSettings.Repeat = 0;
    SetTitleMarkers(Text());
    StopRunLog();
    WorkEndFlag.store(0);
    SessionEndPending = 0;
}
