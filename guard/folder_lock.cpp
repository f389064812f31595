#include "guard/folder_lock.h"

#include <stdint.h>
#include <stdlib.h>

#include "guard/object_name.h"
#include "platform/system.h"
#include "platform/unique_handle.h"

namespace {

constexpr DWORD kModulePathFirstUnits = 512;
// The longest path the system gives: 32767 units and the ending zero.
constexpr DWORD kLongestPathUnits = 32768;
constexpr wchar_t kPathSeparator = L'\\';
constexpr wchar_t kSettingsFileName[] = L"RavlokDat.ini";

// A mutex name may hold no backslash after its namespace and is at most
// MAX_PATH long, so the folder goes into it as a hash.
constexpr wchar_t kFolderLockPrefix[] = L"Local\\RavlokFolder-";
constexpr wchar_t kFolderIdPrefix[] = L"Local\\RavlokFolderId-";
constexpr int kSerialDigits = 8;
constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Held from the start of the run to its end; NULL when not held.
HANDLE FolderLock;
// Why the lock could not be had when no other Ravlok holds it; 0 otherwise.
DWORD LockFailure;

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

namespace {

// The volume's serial number and the folder's file index: the same whichever
// path reaches the folder (a symbolic link, the short name, another drive
// letter for the same place); false when either is 0. Only a handle for reading attributes is asked
// for, shared with every other use of the folder.
bool FolderIdentity(const WideText& folder, uint64_t* volume, uint64_t* index) {
    const HANDLE opened = Sys.CreateFileW(folder.Get(), 0, kShareEverything, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    UniqueHandle handle(opened);
    if (!handle.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!Sys.GetFileInformationByHandle(handle.Get(), &info)) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // Some file systems give no serial, or no index, and then every folder on
    // them the same: a 0 tells nothing of the folder.
    return *volume != 0 && *index != 0;
}

} // namespace

// The folder's identity where the system gives one; otherwise a hash of the
// folder's path upper-cased, so that letter case does not tell two folders
// apart.
WideText FolderLockName(const WideText& modulePath, int folderUnits) {
    WideText folder(modulePath.Get(), folderUnits);
    WideText name;
    if (folderUnits > 0 && !folder.Get()) return name;
    uint64_t volume = 0;
    uint64_t index = 0;
    if (folderUnits > 0 && FolderIdentity(folder, &volume, &index)) {
        name.Append(kFolderIdPrefix,
                    static_cast<int>(sizeof kFolderIdPrefix / sizeof(wchar_t)) - 1);
        AppendHex(&name, volume, kSerialDigits);
        name.Append(L"-", 1);
        AppendHex(&name, index, kHashDigits);
        return name;
    }
    if (folderUnits > 0) CharUpperBuffW(folder.Get(), static_cast<DWORD>(folderUnits));
    const uint64_t hash = HashOfUnits(folder.Get(), static_cast<size_t>(folderUnits));
    name.Append(kFolderLockPrefix,
                static_cast<int>(sizeof kFolderLockPrefix / sizeof(wchar_t)) - 1);
    AppendHex(&name, hash, kHashDigits);
    return name;
}

// The folder's lock: a mutex in the logon session's namespace, so each signed-
// in user's desktop has a guard of its own. Owning it, not merely opening it,
// is what counts: two copies started at the same moment cannot both own it,
// and one that was ended from outside leaves it abandoned for the next to
// take. False when another Ravlok owns it.
bool TakeFolderLock(const WideText& modulePath, int folderUnits) {
    LockFailure = 0;
    const WideText name = FolderLockName(modulePath, folderUnits);
    if (!name.Get()) {
        LockFailure = ERROR_NOT_ENOUGH_MEMORY;
        return true;
    }
    // Without a lock to take (another program holds its name as another
    // kind of object, say) the guard runs as it would alone, and says so.
    HANDLE lock = Sys.CreateMutexW(nullptr, FALSE, name.Get());
    if (!lock) {
        LockFailure = GetLastError();
        return true;
    }
    const DWORD taken = Sys.WaitForSingleObject(lock, 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) {
        FolderLock = lock;
        return true;
    }
    if (taken != WAIT_TIMEOUT) LockFailure = GetLastError();
    Sys.CloseHandle(lock);
    return taken != WAIT_TIMEOUT;
}

DWORD FolderLockFailure() {
    return LockFailure;
}

void ReleaseFolderLock() {
    LockFailure = 0;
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
