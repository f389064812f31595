#include "guard/folder_lock.h"

#include <stdint.h>
#include <stdlib.h>

#include "platform/system.h"

namespace {

constexpr DWORD kModulePathFirstUnits = 512;
// The longest path the system gives: 32767 units and the ending zero.
constexpr DWORD kLongestPathUnits = 32768;
constexpr wchar_t kPathSeparator = L'\\';
constexpr wchar_t kSettingsFileName[] = L"RavlokDat.ini";

// A mutex name may hold no backslash after its namespace and is at most
// MAX_PATH long, so the folder goes into it as a hash.
constexpr wchar_t kFolderLockPrefix[] = L"Local\\RavlokFolder-";
constexpr int kFolderLockNameUnits = 64;
constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr int kHashDigits = 16;
constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

// Held from the start of the run to its end; NULL when not held.
HANDLE FolderLock;

} // namespace

// The executable's full path as the system gives it, in UTF-16. A call that
// cuts the path fills the whole buffer, so the buffer grows until it does not.
WideText ModulePath() {
    for (DWORD capacity = kModulePathFirstUnits; capacity <= kLongestPathUnits; capacity *= 2) {
        wchar_t* buffer = static_cast<wchar_t*>(malloc(capacity * sizeof(wchar_t)));
        if (!buffer) break;
        const DWORD units = Sys.GetModuleFileNameW(nullptr, buffer, capacity);
        WideText path;
        if (units < capacity) path.Append(buffer, static_cast<int>(units));
        free(buffer);
        if (units < capacity) return path;
    }
    return WideText();
}

// Units of the folder part, up to and including the last separator.
int FolderUnits(const WideText& path) {
    int units = path.Size();
    while (units > 0 && path.Get()[units - 1] != kPathSeparator)
        --units;
    return units;
}

// The folder's lock: a mutex in the logon session's namespace, named after the
// folder upper-cased, so that letter case does not tell two folders apart.
// Owning it, not merely opening it, is what counts: two copies started at the
// same moment cannot both own it, and one that was ended from outside leaves
// it abandoned for the next to take. False when another Ravlok owns it.
bool TakeFolderLock(const WideText& modulePath, int folderUnits) {
    WideText folder(modulePath.Get(), folderUnits);
    if (folderUnits > 0 && !folder.Get()) return true;
    if (folderUnits > 0) CharUpperBuffW(folder.Get(), static_cast<DWORD>(folderUnits));
    uint64_t hash = kFnvOffsetBasis;
    for (int at = 0; at < folderUnits; ++at) {
        const unsigned unit = folder.Get()[at];
        hash = (hash ^ (unit & 0xFF)) * kFnvPrime;
        hash = (hash ^ (unit >> 8)) * kFnvPrime;
    }
    wchar_t name[kFolderLockNameUnits];
    int used = 0;
    for (const wchar_t* at = kFolderLockPrefix; *at; ++at)
        name[used++] = *at;
    for (int digit = kHashDigits - 1; digit >= 0; --digit)
        name[used++] = kHexDigits[(hash >> (4 * digit)) & 0xF];
    name[used] = L'\0';

    HANDLE lock = Sys.CreateMutexW(nullptr, FALSE, name);
    // Without a lock to take the guard runs as it would alone.
    if (!lock) return true;
    const DWORD taken = Sys.WaitForSingleObject(lock, 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) {
        FolderLock = lock;
        return true;
    }
    Sys.CloseHandle(lock);
    return taken != WAIT_TIMEOUT;
}

void ReleaseFolderLock() {
    if (!FolderLock) return;
    Sys.CloseHandle(FolderLock);
    FolderLock = nullptr;
}

// The executable's folder with its trailing separator, then the file name;
// UTF-16 throughout, so any folder the system can name is found.
WideText SettingsPath(const WideText& modulePath, int folderUnits) {
    WideText path(modulePath.Get(), folderUnits);
    path.Append(kSettingsFileName,
                static_cast<int>(sizeof kSettingsFileName / sizeof(wchar_t)) - 1);
    return path;
}

// The path the profile reader is given. It takes no path of MAX_PATH units or
// more, so a longer one goes to it in its short form (the same file, still in
// UTF-16) when the system has one that fits; otherwise as it is.
WideText ProfilePath(const WideText& settingsPath) {
    if (settingsPath.Size() >= MAX_PATH) {
        wchar_t shortPath[MAX_PATH];
        const DWORD units = Sys.GetShortPathNameW(settingsPath.Get(), shortPath, MAX_PATH);
        if (units > 0 && units < MAX_PATH) return WideText(shortPath, static_cast<int>(units));
    }
    return WideText(settingsPath.Get(), settingsPath.Size());
}
