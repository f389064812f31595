#include "guard/process_identity.h"

#include <string.h>

#include "guard/program_path.h"
#include "platform/system.h"
#include "platform/wide_text.h"

namespace {

// Enough to read a process's creation time and its executable's path.
constexpr DWORD kStampAccess = PROCESS_QUERY_LIMITED_INFORMATION;
// The guard starts programs from paths CreateProcessW takes, shorter than
// MAX_PATH; the room beyond that is for a program found by name alone.
constexpr DWORD kImagePathUnits = MAX_PATH * 4;
constexpr int64_t kFileTimeUnitsPerMs = 10000;
constexpr DWORD kFullPathUnits = MAX_PATH * 4;
constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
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

} // namespace

WideText UpperFullPath(const wchar_t* path) {
    wchar_t full[kFullPathUnits];
    const DWORD units = GetFullPathNameW(path, kFullPathUnits, full, nullptr);
    if (units == 0 || units >= kFullPathUnits) return WideText();
    CharUpperBuffW(full, units);
    return WideText(full, static_cast<int>(units));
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
    // A creation after now (the clock set back) is no age yet. The division
    // is unsigned: the program needs no signed 64-bit division.
    const uint64_t units =
        static_cast<uint64_t>(FileTimeUnits(now)) - static_cast<uint64_t>(created);
    return FileTimeUnits(now) < created ? 0 : static_cast<int64_t>(units / kFileTimeUnitsPerMs);
}

int64_t FileTimeUnits(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

UniqueHandle OpenToWatch(DWORD processId, DWORD* error) {
    UniqueHandle process(Sys.OpenProcess(kWatchAccess, FALSE, processId));
    if (!process.Valid()) *error = OpenFailure();
    return process;
}

DWORD OpenFailure() {
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_PARAMETER ? ERROR_NOT_FOUND : error;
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
