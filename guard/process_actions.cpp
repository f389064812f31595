#include "guard/process_actions.h"

#include <string.h>

#include "platform/system.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

namespace {

// Heap list, processes, threads and modules; only the processes are read.
constexpr DWORD kSnapshotAll = 0xF;
constexpr DWORD kProcessEntrySize = 556;
constexpr DWORD kStartupInfoSize = 68;
constexpr DWORD kStartFlags = STARTF_USESHOWWINDOW;
constexpr DWORD kCreationFlags = NORMAL_PRIORITY_CLASS;
constexpr char kPathSeparator = '\\';
constexpr char kQuote = '"';
constexpr wchar_t kWidePathSeparator = L'\\';
constexpr size_t kExeNameUnits = MAX_PATH;
// Enough to read the executable's path, to end the process and to wait for it.
constexpr DWORD kEndAccess = PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr UINT kEndedExitCode = 1;
// Enough to read the memory counters of another process.
constexpr DWORD kMeasureAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ;
// The guard starts programs from paths CreateProcessW takes, shorter than
// MAX_PATH; the room beyond that is for a program found by name alone.
constexpr DWORD kImagePathUnits = MAX_PATH * 4;
// Enough to read a process's creation time.
constexpr DWORD kStampAccess = PROCESS_QUERY_LIMITED_INFORMATION;
constexpr char kBlank = ' ';
constexpr char kExtensionMark = '.';
constexpr char kExeExtension[] = ".exe";
constexpr int64_t kFileTimeUnitsPerMs = 10000;
constexpr DWORD kFullPathUnits = MAX_PATH * 4;
constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

#if !defined(_WIN64)
static_assert(sizeof(PROCESSENTRY32W) == kProcessEntrySize, "a 32-bit process entry");
static_assert(sizeof(STARTUPINFOW) == kStartupInfoSize, "a 32-bit start-up record");
#endif

// 1-based position of the last path separator, stepping over two-byte
// characters so that a trail byte 0x5C is not taken for one; 0 when absent.
size_t LastSeparator(const char* bytes, size_t size) {
    size_t last = 0;
    for (size_t at = 0; at < size; ++at) {
        if (IsDBCSLeadByte(static_cast<BYTE>(bytes[at])) && at + 1 < size) {
            ++at;
        } else if (bytes[at] == kPathSeparator) {
            last = at + 1;
        }
    }
    return last;
}

bool NamesExistingFile(const Text& path) {
    WideText widePath(path);
    const DWORD attributes = Sys.GetFileAttributesW(widePath.Get());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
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

// A program name as it is compared, before its UTF-16 copy: upper-cased in
// the ANSI code page; empty for the empty name.
Text UpperName(const Text& name) {
    Text upper(name);
    if (upper.Empty()) return Text();
    CharUpperBuffA(upper.MutableData(), static_cast<DWORD>(upper.Size()));
    return upper;
}

// Whether units of an executable's name, already upper-cased, are the
// target's: the same length and the same units, no further folding.
bool SameUnits(const wchar_t* units, size_t count, const WideText& target) {
    return static_cast<int>(count) == target.Size() &&
           memcmp(units, target.Get(), count * sizeof(wchar_t)) == 0;
}

// The same, upper-casing the units here in place first.
bool SameUpperName(wchar_t* units, size_t count, const WideText& target) {
    CharUpperBuffW(units, static_cast<DWORD>(count));
    return SameUnits(units, count, target);
}

// Whether the executable of that process carries the target name.
bool ProcessIsNamed(HANDLE process, const WideText& target, DWORD* error) {
    wchar_t image[kImagePathUnits];
    DWORD units = kImagePathUnits;
    if (!Sys.QueryFullProcessImageNameW(process, 0, image, &units)) {
        *error = GetLastError();
        return false;
    }
    size_t name = units;
    while (name > 0 && image[name - 1] != kWidePathSeparator)
        --name;
    if (SameUpperName(image + name, units - name, target)) return true;
    *error = ERROR_NOT_FOUND;
    return false;
}

// A failed open: the system calls an id that names no process an invalid
// parameter.
DWORD OpenFailure() {
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_PARAMETER ? ERROR_NOT_FOUND : error;
}

int64_t FileTimeUnits(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

bool PassedOver(const NameSearch& search, DWORD id) {
    for (int i = 0; i < search.passedOverCount; ++i)
        if (search.passedOver[i] == id) return true;
    return false;
}

// A name's search is over once its preferred process is found, or, with none
// preferred, its first process.
bool SearchDone(const NameSearch& search, int32_t id) {
    if (id == 0) return false;
    return search.preferred == 0 || static_cast<DWORD>(id) == search.preferred;
}

// The full path of a file as the system spells it, upper-cased: two spellings
// of one path, letter case aside, read the same.
WideText UpperFullPath(const wchar_t* path) {
    wchar_t full[kFullPathUnits];
    const DWORD units = GetFullPathNameW(path, kFullPathUnits, full, nullptr);
    if (units == 0 || units >= kFullPathUnits) return WideText();
    CharUpperBuffW(full, units);
    return WideText(full, static_cast<int>(units));
}

// The volume serial number and file index of a file; false where the system
// gives none, or gives 0 for either, which tells nothing of the file.
bool FileIdentity(const wchar_t* path, uint64_t* volume, uint64_t* index) {
    UniqueHandle file(Sys.CreateFileW(path, 0, kShareEverything, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!Sys.GetFileInformationByHandle(file.Get(), &info)) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return *volume != 0 && *index != 0;
}

// The same file: by its full path, or else by its identity (a short name, a
// link, another drive letter for the same place).
bool SameFile(const wchar_t* a, const wchar_t* b) {
    const WideText fullA = UpperFullPath(a);
    const WideText fullB = UpperFullPath(b);
    if (fullA.Get() && fullB.Get() && fullA.Size() == fullB.Size() &&
        memcmp(fullA.Get(), fullB.Get(), fullA.Size() * sizeof(wchar_t)) == 0)
        return true;
    uint64_t volumeA = 0, indexA = 0, volumeB = 0, indexB = 0;
    return FileIdentity(a, &volumeA, &indexA) && FileIdentity(b, &volumeB, &indexB) &&
           volumeA == volumeB && indexA == indexB;
}

// The path as a program the system would run: with ".exe" added when its
// file name has no extension.
Text WithExtension(const char* bytes, size_t size) {
    Text program(bytes, size);
    const size_t separator = LastSeparator(bytes, size);
    if (memchr(bytes + separator, kExtensionMark, size - separator)) return program;
    program.Append(kExeExtension, sizeof kExeExtension - 1);
    return program;
}

} // namespace

// The folder in front of the program's last separator. A line that starts
// with a quote names its program inside the quotes; a path without any
// separator has no folder, and the new process keeps the guard's.
Text WorkingFolder(const Text& path) {
    const char* program = path.Data();
    size_t size = path.Size();
    if (size > 0 && program[0] == kQuote) {
        ++program;
        --size;
        const void* closing = memchr(program, kQuote, size);
        if (closing) size = static_cast<size_t>(static_cast<const char*>(closing) - program);
    }
    const size_t separator = LastSeparator(program, size);
    if (separator <= 1) return Text();
    return Text(program, separator - 1);
}

// A path that names a file is quoted, so blanks in it cannot make the system
// run a shorter name first; anything else is a command line as written.
Text CommandLineFor(const Text& path) {
    if (path.Empty() || path.Data()[0] == kQuote || !NamesExistingFile(path)) return path;
    Text quoted(&kQuote, 1);
    if (!quoted.Append(path) || !quoted.Append(&kQuote, 1)) return Text();
    return quoted;
}

int32_t FindProcessByName(const Text& name) {
    const Text* names[] = {&name};
    int32_t found = 0;
    FindProcessesByName(names, 1, &found);
    return found;
}

void FindProcessesByName(const Text* const* names, int count, int32_t* ids) {
    if (count > kMostNamesPerWalk) count = kMostNamesPerWalk;
    NameSearch searches[kMostNamesPerWalk];
    for (int i = 0; i < count; ++i)
        searches[i].name = names[i];
    FindProcessesBySearch(searches, count, ids);
}

// Each name is upper-cased and converted once; each entry of the walk is
// upper-cased once and held against every name whose search goes on. The
// walk ends when every search is done.
void FindProcessesBySearch(const NameSearch* searches, int count, int32_t* ids) {
    if (count > kMostNamesPerWalk) count = kMostNamesPerWalk;
    WideText targets[kMostNamesPerWalk];
    int looking = 0;
    for (int i = 0; i < count; ++i) {
        ids[i] = 0;
        targets[i] = WideText(UpperName(*searches[i].name));
        if (targets[i].Get()) ++looking;
    }
    if (looking == 0) return;

    UniqueHandle snapshot(Sys.CreateToolhelp32Snapshot(kSnapshotAll, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = kProcessEntrySize;
    for (BOOL more = Sys.Process32FirstW(snapshot.Get(), &entry); more;
         more = Sys.Process32NextW(snapshot.Get(), &entry)) {
        wchar_t candidate[kExeNameUnits];
        size_t units = 0;
        while (units < kExeNameUnits && entry.szExeFile[units] != L'\0') {
            candidate[units] = entry.szExeFile[units];
            ++units;
        }
        CharUpperBuffW(candidate, static_cast<DWORD>(units));
        const DWORD id = entry.th32ProcessID;
        for (int i = 0; i < count; ++i) {
            const NameSearch& search = searches[i];
            if (!targets[i].Get() || SearchDone(search, ids[i])) continue;
            if (!SameUnits(candidate, units, targets[i]) || PassedOver(search, id)) continue;
            if (ids[i] != 0 && id != search.preferred) continue;
            ids[i] = static_cast<int32_t>(id);
            if (SearchDone(search, ids[i])) --looking;
        }
        if (looking == 0) break;
    }
}

int32_t StartProcess(const Text& path, int32_t hideFlag) {
    return StartProcess(path, hideFlag, nullptr);
}

int32_t StartProcess(const Text& path, int32_t hideFlag, StartedProcess* started, DWORD* error,
                     UniqueHandle* watch) {
    if (started) *started = StartedProcess();
    STARTUPINFOW start = {};
    start.cb = kStartupInfoSize;
    start.dwFlags = kStartFlags;
    start.wShowWindow = static_cast<WORD>(hideFlag == 1 ? SW_HIDE : SW_SHOWNORMAL);
    PROCESS_INFORMATION created = {};

    WideText folder(WorkingFolder(path));
    WideText commandLine(CommandLineFor(path));
    // No command line names no program; Wine's CreateProcessW faults on a NULL one.
    if (!commandLine.Get()) {
        if (error) *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (!Sys.CreateProcessW(nullptr, commandLine.Get(), nullptr, nullptr, FALSE, kCreationFlags,
                            nullptr, folder.Get(), &start, &created)) {
        if (error) *error = GetLastError();
        return 0;
    }
    if (started) RecordStart(created, started);
    if (watch) *watch = UniqueHandle(Sys.OpenProcess(kWatchAccess, FALSE, created.dwProcessId));
    Sys.CloseHandle(created.hProcess);
    Sys.CloseHandle(created.hThread);
    return static_cast<int32_t>(created.dwProcessId);
}

bool IsSameProcess(const StartedProcess& a, const StartedProcess& b) {
    return a.id == b.id && SameTime(a.created, b.created);
}

bool StillRuns(const StartedProcess& started) {
    if (started.id == 0) return false;
    UniqueHandle process(Sys.OpenProcess(kWatchAccess, FALSE, started.id));
    if (!process.Valid()) return false;
    FILETIME created = {};
    FILETIME exited = {}, kernel = {}, user = {};
    if (!Sys.GetProcessTimes(process.Get(), &created, &exited, &kernel, &user)) return false;
    if (!SameTime(created, started.created)) return false;
    return Sys.WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

bool StampOf(DWORD processId, StartedProcess* stamp) {
    *stamp = StartedProcess();
    stamp->id = processId;
    UniqueHandle process(Sys.OpenProcess(kStampAccess, FALSE, processId));
    if (!process.Valid()) return false;
    FILETIME exited = {}, kernel = {}, user = {};
    if (Sys.GetProcessTimes(process.Get(), &stamp->created, &exited, &kernel, &user)) return true;
    stamp->created = FILETIME();
    return false;
}

int64_t AgeMs(const StartedProcess& process) {
    const int64_t created = FileTimeUnits(process.created);
    if (created == 0) return INT64_MAX;
    FILETIME now = {};
    Sys.GetSystemTimeAsFileTime(&now);
    return (FileTimeUnits(now) - created) / kFileTimeUnitsPerMs;
}

Text ProgramOf(const Text& path) {
    const char* line = path.Data();
    const size_t size = path.Size();
    if (size == 0) return Text();
    if (line[0] == kQuote) {
        const void* closing = memchr(line + 1, kQuote, size - 1);
        const size_t inside =
            closing ? static_cast<size_t>(static_cast<const char*>(closing) - line - 1) : size - 1;
        return Text(line + 1, inside);
    }
    if (NamesExistingFile(path)) return path;
    size_t firstBlank = 0;
    for (size_t at = 0; at <= size; ++at) {
        if (at < size && line[at] != kBlank) continue;
        if (firstBlank == 0) firstBlank = at;
        const Text program = WithExtension(line, at);
        if (NamesExistingFile(program)) return program;
    }
    return WithExtension(line, firstBlank);
}

DWORD RunsProgramOf(HANDLE process, const Text& path, Text* image) {
    if (image) image->Clear();
    wchar_t units[kImagePathUnits];
    DWORD size = kImagePathUnits;
    if (!Sys.QueryFullProcessImageNameW(process, 0, units, &size)) return GetLastError();
    WideText program(ProgramOf(path));
    if (program.Get() && SameFile(units, program.Get())) return 0;
    if (image) *image = TextFromWide(units, static_cast<int>(size));
    return kNotOurProgram;
}

DWORD ProcessRunsProgramOf(DWORD processId, const Text& path, Text* image) {
    if (image) image->Clear();
    UniqueHandle process(Sys.OpenProcess(kStampAccess, FALSE, processId));
    if (!process.Valid()) return OpenFailure();
    return RunsProgramOf(process.Get(), path, image);
}

UniqueHandle OpenCopyToEnd(DWORD processId, const Text& path, DWORD* refused, bool* gone,
                           Text* image) {
    *refused = 0;
    *gone = false;
    if (image) image->Clear();
    if (processId == 0) {
        *gone = true;
        return UniqueHandle();
    }
    UniqueHandle process(Sys.OpenProcess(kEndAccess, FALSE, processId));
    if (!process.Valid()) {
        const DWORD error = OpenFailure();
        *gone = error == ERROR_NOT_FOUND;
        if (!*gone) *refused = error;
        return UniqueHandle();
    }
    // A process that has ended is gone, whatever it was; the system would
    // refuse to end it again.
    if (Sys.WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) {
        *gone = true;
        return process;
    }
    *refused = RunsProgramOf(process.Get(), path, image);
    if (*refused != 0) return UniqueHandle();
    return process;
}

DWORD EndOpenedProcess(HANDLE process, DWORD waitMs) {
    if (!Sys.TerminateProcess(process, kEndedExitCode)) {
        const DWORD error = GetLastError();
        if (Sys.WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return 0;
        return error;
    }
    const DWORD waited = Sys.WaitForSingleObject(process, waitMs);
    if (waited == WAIT_OBJECT_0) return 0;
    return waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
}

DWORD EndProcessOf(DWORD processId, const Text& path, DWORD waitMs, Text* image) {
    DWORD refused = 0;
    bool gone = false;
    UniqueHandle process(OpenCopyToEnd(processId, path, &refused, &gone, image));
    if (refused != 0) return refused;
    if (gone) return 0;
    return EndOpenedProcess(process.Get(), waitMs);
}

DWORD EndProcessNamed(DWORD processId, const Text& name, DWORD waitMs) {
    WideText target(UpperName(name));
    if (!target.Get() || processId == 0) return ERROR_NOT_FOUND;
    UniqueHandle process(Sys.OpenProcess(kEndAccess, FALSE, processId));
    if (!process.Valid()) return OpenFailure();
    // A process that has ended is gone, whatever it was; the system would
    // refuse to end it again.
    if (Sys.WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return 0;
    DWORD error = 0;
    if (!ProcessIsNamed(process.Get(), target, &error)) return error;
    if (!Sys.TerminateProcess(process.Get(), kEndedExitCode)) {
        error = GetLastError();
        if (Sys.WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return 0;
        return error;
    }
    const DWORD waited = Sys.WaitForSingleObject(process.Get(), waitMs);
    if (waited == WAIT_OBJECT_0) return 0;
    return waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
}

UniqueHandle OpenToWatch(DWORD processId, DWORD* error) {
    UniqueHandle process(Sys.OpenProcess(kWatchAccess, FALSE, processId));
    if (!process.Valid()) *error = OpenFailure();
    return process;
}

DWORD ReadCommitCharge(DWORD processId, SIZE_T* bytes) {
    *bytes = 0;
    UniqueHandle process(Sys.OpenProcess(kMeasureAccess, FALSE, processId));
    if (!process.Valid()) return OpenFailure();
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!Sys.K32GetProcessMemoryInfo(process.Get(), &counters, sizeof counters))
        return GetLastError();
    *bytes = counters.PagefileUsage;
    return 0;
}
