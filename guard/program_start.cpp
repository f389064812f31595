#include "guard/program_start.h"

#include "guard/program_path.h"
#include "platform/system.h"

namespace {

constexpr DWORD kStartupInfoSize = 68;
constexpr DWORD kStartFlags = STARTF_USESHOWWINDOW;
constexpr int32_t kHidden = 1;

#if !defined(_WIN64)
static_assert(sizeof(STARTUPINFOW) == kStartupInfoSize, "a 32-bit start-up record");
#endif

// Without a creation time the process cannot be told from a later one with
// its id, so it is not recorded at all.
void RecordStart(const PROCESS_INFORMATION& created, StartedProcess* started) {
    FILETIME creation = {};
    FILETIME exited = {}, kernel = {}, user = {};
    if (!Sys.GetProcessTimes(created.hProcess, &creation, &exited, &kernel, &user)) return;
    started->id = created.dwProcessId;
    started->created = creation;
}

void PlanCommandLine(StartPlan& plan, const Text& path) {
    plan.commandLine = CommandLineFor(path, &plan.namedNoFile);
    plan.wideCommandLine = WideText(plan.commandLine);
}

} // namespace

StartPlan PlanStart(const Text& path, int32_t hideFlag) {
    StartPlan plan;
    PlanCommandLine(plan, path);
    plan.folder = WideText(WorkingFolder(path));
    plan.show = static_cast<WORD>(hideFlag == kHidden ? SW_HIDE : SW_SHOWNORMAL);
    plan.creationFlags = NORMAL_PRIORITY_CLASS;
    return plan;
}

// The line left as written is the path itself.
void RenewStartPlan(StartPlan& plan) {
    if (!plan.namedNoFile) return;
    const Text path = plan.commandLine;
    PlanCommandLine(plan, path);
}

int32_t StartPlanned(const StartPlan& plan, StartedProcess* started, DWORD* error,
                     UniqueHandle* watch) {
    if (started) *started = StartedProcess();
    STARTUPINFOW start = {};
    start.cb = kStartupInfoSize;
    start.dwFlags = kStartFlags;
    start.wShowWindow = plan.show;
    PROCESS_INFORMATION created = {};

    WideText commandLine(plan.wideCommandLine.Get(), plan.wideCommandLine.Size());
    // No command line names no program; Wine's CreateProcessW faults on a NULL one.
    if (!commandLine.Get()) {
        if (error) *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (!Sys.CreateProcessW(nullptr, commandLine.Get(), nullptr, nullptr, FALSE, plan.creationFlags,
                            nullptr, plan.folder.Get(), &start, &created)) {
        if (error) *error = GetLastError();
        return 0;
    }
    if (started) RecordStart(created, started);
    if (watch) *watch = UniqueHandle(Sys.OpenProcess(kWatchAccess, FALSE, created.dwProcessId));
    Sys.CloseHandle(created.hProcess);
    Sys.CloseHandle(created.hThread);
    return static_cast<int32_t>(created.dwProcessId);
}

int32_t StartProcess(const Text& path, int32_t hideFlag) {
    return StartProcess(path, hideFlag, nullptr);
}

int32_t StartProcess(const Text& path, int32_t hideFlag, StartedProcess* started, DWORD* error,
                     UniqueHandle* watch) {
    return StartPlanned(PlanStart(path, hideFlag), started, error, watch);
}
