#include "guard/process_actions.h"

#include <string.h>

#include "platform/system.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

namespace {

// Heap list, processes, threads and modules; only the processes are read.
constexpr DWORD kSnapshotAll = 0xF;
constexpr DWORD kProcessEntrySize = 556;
constexpr wchar_t kWidePathSeparator = L'\\';
constexpr size_t kExeNameUnits = MAX_PATH;
// Enough to read the executable's path, to end the process and to wait for it.
constexpr DWORD kEndAccess = PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr UINT kEndedExitCode = 1;
// Room for the path of a program found by name alone, past MAX_PATH.
constexpr DWORD kImagePathUnits = MAX_PATH * 4;
// The process list read in one call: the status of a buffer too small, the
// room added to what the system said it needed, and the calls tried.
constexpr NTSTATUS kListTooSmall = static_cast<NTSTATUS>(0xC0000004);
constexpr ULONG kListSlackBytes = 16384;
constexpr int kListTries = 3;
// The size the last call needed (a first guess before any).
ULONG ListBytes = 65536;

#if !defined(_WIN64)
static_assert(sizeof(PROCESSENTRY32W) == kProcessEntrySize, "a 32-bit process entry");
#endif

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

// One walk's searches: each name upper-cased and converted once.
struct Walking {
    const NameSearch* searches;
    int count;
    int32_t* ids;
    WideText targets[kMostNamesPerWalk];
    int looking;
};

// One process the walk lists, by its executable's name in the walk's own
// copy of the list: upper-cased there once and held against every name
// whose search goes on. False once every search is done.
bool TakeEntry(Walking& walk, wchar_t* candidate, size_t units, DWORD id) {
    CharUpperBuffW(candidate, static_cast<DWORD>(units));
    for (int i = 0; i < walk.count; ++i) {
        const NameSearch& search = walk.searches[i];
        int32_t& found = walk.ids[i];
        if (!walk.targets[i].Get() || SearchDone(search, found)) continue;
        if (!SameUnits(candidate, units, walk.targets[i]) || PassedOver(search, id)) continue;
        if (found != 0 && id != search.preferred) continue;
        found = static_cast<int32_t>(id);
        if (SearchDone(search, found)) --walk.looking;
    }
    return walk.looking > 0;
}

// The process list in one call, into a buffer of the size the last call
// needed; false when it cannot be read so.
bool WalkProcessList(Walking& walk) {
    for (int tries = 0; tries < kListTries; ++tries) {
        BYTE* list = static_cast<BYTE*>(Sys.HeapAlloc(GetProcessHeap(), 0, ListBytes));
        if (!list) return false;
        ULONG needed = 0;
        const NTSTATUS status =
            Sys.NtQuerySystemInformation(SystemProcessInformation, list, ListBytes, &needed);
        if (status == 0) {
            for (BYTE* at = list;;) {
                auto* process = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(at);
                const DWORD id =
                    static_cast<DWORD>(reinterpret_cast<UINT_PTR>(process->UniqueProcessId));
                if (!TakeEntry(walk, process->ImageName.Buffer,
                               process->ImageName.Length / sizeof(wchar_t), id) ||
                    process->NextEntryOffset == 0)
                    break;
                at += process->NextEntryOffset;
            }
        }
        HeapFree(GetProcessHeap(), 0, list);
        if (status == 0) return true;
        if (status != kListTooSmall) return false;
        // Processes may start before the next call: room for more.
        ListBytes = needed + kListSlackBytes;
    }
    return false;
}

} // namespace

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

// The walk ends when every search is done.
void FindProcessesBySearch(const NameSearch* searches, int count, int32_t* ids, Walk how) {
    Walking walk = {searches, count > kMostNamesPerWalk ? kMostNamesPerWalk : count, ids, {}, 0};
    for (int i = 0; i < walk.count; ++i) {
        ids[i] = 0;
        if (searches[i].name) walk.targets[i] = WideText(UpperName(*searches[i].name));
        if (walk.targets[i].Get()) ++walk.looking;
    }
    if (walk.looking == 0) return;
    if (how == Walk::ProcessList && WalkProcessList(walk)) return;

    UniqueHandle snapshot(Sys.CreateToolhelp32Snapshot(kSnapshotAll, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = kProcessEntrySize;
    for (BOOL more = Sys.Process32FirstW(snapshot.Get(), &entry); more;
         more = Sys.Process32NextW(snapshot.Get(), &entry)) {
        size_t units = 0;
        while (units < kExeNameUnits && entry.szExeFile[units] != L'\0')
            ++units;
        if (!TakeEntry(walk, entry.szExeFile, units, entry.th32ProcessID)) break;
    }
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
    return EndOpenedProcess(process.Get(), waitMs);
}
