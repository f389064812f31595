#include "guard/program_start.h"

#include <string.h>

#include "guard/copy_tree.h"
#include "guard/program_path.h"
#include "platform/system.h"

namespace {

constexpr DWORD kStartupInfoSize = 68;
constexpr DWORD kStartFlags = STARTF_USESHOWWINDOW;
constexpr int32_t kHidden = 1;
// A copy appends to its output file whatever the file pointer says, and the
// file can be read, tailed, moved or deleted while it writes.
constexpr DWORD kOutputAccess = FILE_APPEND_DATA;
constexpr DWORD kOutputShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr wchar_t kNulDevice[] = L"NUL";
constexpr DWORD kInputShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kOutputFlags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
// One attribute, the list of the handles the copy inherits: 32 bytes in a
// 32-bit process, more in a 64-bit one.
constexpr DWORD kOneAttribute = 1;
constexpr size_t kAttributeListBytes = 64;
constexpr wchar_t kOldMark[] = L".old";
constexpr size_t kOldMarkUnits = sizeof kOldMark / sizeof(wchar_t) - 1;
constexpr size_t kOldNameUnits = MAX_PATH + kOldMarkUnits;

#if !defined(_WIN64)
static_assert(sizeof(STARTUPINFOW) == kStartupInfoSize, "a 32-bit start-up record");
#endif

// The standard handles of a copy with an output file, inheritable, and the
// list that lets it inherit those two and nothing else of the guard's; all
// of them let go as the start is over, when the copy has its own.
struct OutputHandles {
    // The output file and the NUL device.
    HANDLE listed[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    alignas(8) unsigned char listBytes[kAttributeListBytes];
    bool listMade = false;

    LPPROC_THREAD_ATTRIBUTE_LIST List() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes);
    }
    ~OutputHandles() {
        if (listMade) DeleteProcThreadAttributeList(List());
        for (HANDLE handle : listed)
            if (handle != INVALID_HANDLE_VALUE) Sys.CloseHandle(handle);
    }
};

// A file past its limit becomes the old one, replacing it: 0 when it was
// moved or needs no move (below the limit, or no file yet), else the error.
// "player.txt" moves aside as "player.old.txt", "player" as "player.old".
DWORD RollOutput(const StartPlan& plan) {
    const wchar_t* path = plan.output.Get();
    WIN32_FILE_ATTRIBUTE_DATA file;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &file)) return 0;
    if (file.nFileSizeHigh == 0 && file.nFileSizeLow <= plan.outputLimitBytes) return 0;
    // The extension: from the last dot after the last separator, if any.
    size_t units = 0;
    size_t stem = 0;
    for (; path[units] != L'\0'; ++units)
        if (path[units] == L'\\' || path[units] == L'.') stem = path[units] == L'.' ? units : 0;
    if (stem == 0) stem = units;
    wchar_t old[kOldNameUnits];
    memcpy(old, path, stem * sizeof(wchar_t));
    memcpy(old + stem, kOldMark, kOldMarkUnits * sizeof(wchar_t));
    memcpy(old + stem + kOldMarkUnits, path + stem, (units - stem + 1) * sizeof(wchar_t));
    if (Sys.MoveFileExW(path, old, MOVEFILE_REPLACE_EXISTING)) return 0;
    return GetLastError();
}

// Opens the output file and the input and lists them as the only handles
// the copy inherits: 0, or the error that leaves the copy without them.
DWORD OpenOutput(const StartPlan& plan, OutputHandles& handles) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    handles.listed[0] = Sys.CreateFileW(plan.output.Get(), kOutputAccess, kOutputShare,
                                        &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handles.listed[0] == INVALID_HANDLE_VALUE) return GetLastError();
    handles.listed[1] = Sys.CreateFileW(kNulDevice, GENERIC_READ, kInputShare, &inheritable,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handles.listed[1] == INVALID_HANDLE_VALUE) return GetLastError();
    SIZE_T bytes = sizeof handles.listBytes;
    if (!Sys.InitializeProcThreadAttributeList(handles.List(), kOneAttribute, 0, &bytes))
        return GetLastError();
    handles.listMade = true;
    if (!Sys.UpdateProcThreadAttribute(handles.List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       handles.listed, sizeof handles.listed, nullptr, nullptr))
        return GetLastError();
    return 0;
}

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

void PlanStart(StartPlan& plan, const Text& path, int32_t hideFlag) {
    PlanCommandLine(plan, path);
    plan.folder = WideText(WorkingFolder(path));
    plan.show = static_cast<WORD>(hideFlag == kHidden ? SW_HIDE : SW_SHOWNORMAL);
    plan.creationFlags = NORMAL_PRIORITY_CLASS;
}

StartPlan PlanStart(const Text& path, int32_t hideFlag) {
    StartPlan plan;
    PlanStart(plan, path, hideFlag);
    return plan;
}

// The line left as written is the path itself.
void RenewStartPlan(StartPlan& plan) {
    if (!plan.namedNoFile) return;
    const Text path = plan.commandLine;
    PlanCommandLine(plan, path);
}

// Without an output file or a tree these are the very calls of a plain
// start: a 68-byte start-up record, no handle inherited, the plan's flags.
int32_t StartPlanned(const StartPlan& plan, StartedProcess* started, DWORD* error,
                     UniqueHandle* watch, StartExtras* extras) {
    if (started) *started = StartedProcess();
    StartExtras ownExtras;
    StartExtras& made = extras ? *extras : ownExtras;
    WideText commandLine(plan.wideCommandLine.Get(), plan.wideCommandLine.Size());
    // No command line names no program; Wine's CreateProcessW faults on a NULL one.
    if (!commandLine.Get()) {
        if (error) *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    STARTUPINFOEXW start = {};
    start.StartupInfo.cb = kStartupInfoSize;
    start.StartupInfo.dwFlags = kStartFlags;
    start.StartupInfo.wShowWindow = plan.show;
    DWORD flags = plan.creationFlags;
    UniqueHandle job;
    if (plan.tree) job = MakeCopyJob(&made.errors[kTreePart]);
    // It runs once it is in its job.
    if (job.Valid()) flags |= CREATE_SUSPENDED;
    PROCESS_INFORMATION created = {};
    {
        OutputHandles handles;
        if (plan.output.Get()) {
            made.errors[kRollPart] = RollOutput(plan);
            made.errors[kOutputPart] = OpenOutput(plan, handles);
        }
        const bool output = plan.output.Get() && made.errors[kOutputPart] == 0;
        if (output) {
            start.StartupInfo.cb = sizeof start;
            start.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
            start.StartupInfo.hStdOutput = handles.listed[0];
            start.StartupInfo.hStdError = handles.listed[0];
            start.StartupInfo.hStdInput = handles.listed[1];
            start.lpAttributeList = handles.List();
            flags |= kOutputFlags;
        }
        // Either way the handles go at the end of this block: the copy has
        // its own to the file and the device now.
        if (!Sys.CreateProcessW(nullptr, commandLine.Get(), nullptr, nullptr, output, flags,
                                plan.environment.Get(), plan.folder.Get(), &start.StartupInfo,
                                &created)) {
            if (error) *error = GetLastError();
            return 0;
        }
    }
    const DWORD failure =
        job.Valid() ? RunInJob(&job, created.hProcess, created.hThread, &made.errors[kTreePart])
                    : 0;
    if (failure == 0) {
        if (started) RecordStart(created, started);
        if (watch) *watch = UniqueHandle(Sys.OpenProcess(kWatchAccess, FALSE, created.dwProcessId));
        made.job = UniqueHandle(job.Release());
    }
    Sys.CloseHandle(created.hProcess);
    Sys.CloseHandle(created.hThread);
    if (failure == 0) return static_cast<int32_t>(created.dwProcessId);
    if (error) *error = failure;
    return 0;
}

int32_t StartProcess(const Text& path, int32_t hideFlag) {
    return StartProcess(path, hideFlag, nullptr);
}

int32_t StartProcess(const Text& path, int32_t hideFlag, StartedProcess* started, DWORD* error,
                     UniqueHandle* watch) {
    return StartPlanned(PlanStart(path, hideFlag), started, error, watch);
}
