#include "guard/own_files.h"

#include <stdlib.h>

#include <utility>

#include "guard/run_log.h"
#include "guard/settings.h"
#include "platform/system.h"
#include "platform/unique_handle.h"

namespace {

constexpr char kSystemSection[] = "SYSTEM";
constexpr wchar_t kSeparator = L'\\';
constexpr wchar_t kOtherSeparator = L'/';
constexpr wchar_t kDriveMark = L':';
// The file that shows a folder takes new files: one name per process, so
// that two Ravloks sharing the folder never meet on it.
constexpr wchar_t kWriteProbeFormat[] = L"RavlokWrite-%lu.tmp";
constexpr size_t kWriteProbeUnits = 32;
constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Text FolderSetting;
// With its trailing separator; Ready once it can be written to.
WideText Folder;
bool Ready = false;
DWORD Failure = 0;

bool IsSeparator(wchar_t c) {
    return c == kSeparator || c == kOtherSeparator;
}

// "C:\..." and "\\server\share\..." stand for themselves; any other path is
// taken from Ravlok's folder.
bool IsAbsolute(const WideText& path) {
    const wchar_t* at = path.Get();
    if (path.Size() >= 2 && IsSeparator(at[0]) && IsSeparator(at[1])) return true;
    return path.Size() >= 3 && at[1] == kDriveMark && IsSeparator(at[2]);
}

// The full path with "." and ".." folded and one separator at its end.
WideText FullFolder(const WideText& path) {
    WideText result;
    const DWORD units = GetFullPathNameW(path.Get(), 0, nullptr, nullptr);
    if (units == 0) return result;
    wchar_t* buffer = static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t)));
    if (!buffer) return result;
    DWORD written = GetFullPathNameW(path.Get(), units, buffer, nullptr);
    if (written > 0 && written < units) {
        if (!IsSeparator(buffer[written - 1])) buffer[written++] = kSeparator;
        result.Append(buffer, static_cast<int>(written));
    }
    free(buffer);
    return result;
}

// The folder as the system names it: the trailing separator cut off (but a
// drive's root keeps it). True when it was cut; the caller puts it back.
bool CutEndSeparator(WideText& folder) {
    wchar_t* path = folder.Get();
    const int last = folder.Size() - 1;
    if (last < 1 || !IsSeparator(path[last]) || path[last - 1] == kDriveMark) return false;
    path[last] = L'\0';
    return true;
}

// Makes each missing folder of the path in turn. Only the end counts: a
// folder above that cannot be made (one not to be read, a share's root) is
// no failure when the folder itself is there. The error is the deepest
// level's that failed.
DWORD MakeFolder(WideText& folder) {
    wchar_t* path = folder.Get();
    DWORD error = 0;
    // The first part is the drive or the server: nothing to make there.
    int at = 0;
    while (at < folder.Size() && IsSeparator(path[at]))
        ++at;
    while (at < folder.Size() && !IsSeparator(path[at]))
        ++at;
    for (++at; at < folder.Size(); ++at) {
        if (!IsSeparator(path[at])) continue;
        const wchar_t separator = path[at];
        path[at] = L'\0';
        if (!CreateDirectoryW(path, nullptr)) {
            const DWORD made = GetLastError();
            if (made != ERROR_ALREADY_EXISTS) error = made;
        }
        path[at] = separator;
    }
    const bool cut = CutEndSeparator(folder);
    const DWORD attributes = Sys.GetFileAttributesW(path);
    const DWORD missing = GetLastError();
    if (cut) path[folder.Size() - 1] = kSeparator;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    if (error != 0) return error;
    return attributes == INVALID_FILE_ATTRIBUTES ? missing : ERROR_DIRECTORY;
}

// A file made in the folder and removed as its handle closes.
DWORD TryWriting(const WideText& folder) {
    wchar_t name[kWriteProbeUnits];
    wsprintfW(name, kWriteProbeFormat, static_cast<unsigned long>(GetCurrentProcessId()));
    WideText probe(folder.Get(), folder.Size());
    if (!probe.Append(name, lstrlenW(name))) return ERROR_NOT_ENOUGH_MEMORY;
    UniqueHandle file(
        Sys.CreateFileW(probe.Get(), GENERIC_WRITE, kShareEverything, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file.Valid() ? 0 : GetLastError();
}

DWORD ReadyNamedFolder(const WideText& modulePath, int folderUnits) {
    const WideText named = ExpandedVariables(WideText(FolderSetting));
    if (!named.Get()) return ERROR_NOT_ENOUGH_MEMORY;
    WideText path;
    if (IsAbsolute(named)) {
        path.Append(named.Get(), named.Size());
    } else {
        path.Append(modulePath.Get(), folderUnits);
        path.Append(named.Get(), named.Size());
    }
    Folder = FullFolder(path);
    if (!Folder.Get()) {
        const DWORD error = path.Get() ? ERROR_INVALID_NAME : ERROR_NOT_ENOUGH_MEMORY;
        Folder = std::move(path);
        return error;
    }
    const DWORD error = MakeFolder(Folder);
    return error != 0 ? error : TryWriting(Folder);
}

} // namespace

void ReadOwnFilesFolder(const wchar_t* profilePath) {
    FolderSetting = ReadIniText(profilePath, kSystemSection, kLogFolderKey);
}

const Text& OwnFilesFolderSetting() {
    return FolderSetting;
}

DWORD ReadyOwnFilesFolder(const WideText& modulePath, int folderUnits) {
    Folder = WideText();
    Ready = false;
    Failure = 0;
    // Without the key the folder is Ravlok's own, as it always was: nothing
    // is made or tried there.
    if (FolderSetting.Empty()) {
        Folder.Append(modulePath.Get(), folderUnits);
        Ready = Folder.Get() != nullptr;
        return 0;
    }
    Failure = ReadyNamedFolder(modulePath, folderUnits);
    Ready = Failure == 0;
    return Failure;
}

const wchar_t* OwnFilesFolder(size_t* units) {
    *units = Ready ? static_cast<size_t>(Folder.Size()) : 0;
    return Ready ? Folder.Get() : nullptr;
}

void LogOwnFilesFolderFailure() {
    if (Failure == 0) return;
    // Told as the Begin line tells a folder.
    const bool cut = CutEndSeparator(Folder);
    LogEvent(Event::LogFailed, "code=%u folder=<%w>", Failure, Folder.Get());
    if (cut) Folder.Get()[Folder.Size() - 1] = kSeparator;
    Failure = 0;
}

void ClearOwnFilesFolder() {
    FolderSetting.Clear();
    Folder = WideText();
    Ready = false;
    Failure = 0;
}
