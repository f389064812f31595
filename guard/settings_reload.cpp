#include "guard/settings_reload.h"

#include <string.h>

#include <utility>

#include "guard/guarded_program.h"
#include "guard/run_log.h"
#include "guard/status_file.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

namespace {

constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr size_t kSeparatorBytes = 2; // "; " before each part
constexpr char kNothingChanged[] = "nothing changed";

// What a look at the file sees: any difference is a change.
struct FileStamp {
    FILETIME written;
    DWORD sizeHigh;
    DWORD sizeLow;
    DWORD error;
};

// What a change in the folder is: the file written, resized, made, removed
// or renamed; the subtree is not watched.
constexpr DWORD kFolderChanges =
    FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME;

// Owner of a change notification, which has a close call of its own.
class ChangeNotice {
  public:
    constexpr ChangeNotice() = default;
    ChangeNotice(const ChangeNotice&) = delete;
    ChangeNotice& operator=(const ChangeNotice&) = delete;
    ~ChangeNotice() { Reset(); }

    bool Valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return Valid() ? handle_ : nullptr; }
    // Closes the notification held, if any, and holds the one given.
    void Reset(HANDLE handle = nullptr) {
        if (Valid()) Sys.FindCloseChangeNotification(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

const wchar_t* Path = nullptr;
ChangeNotice Notice;
FileStamp Seen = {};
// A change seen and not yet read: since when, on the work period's clock.
bool Pending = false;
int64_t ChangedAtMs = 0;
bool FailureTold = false;

FileStamp Look() {
    FileStamp stamp = {};
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (Sys.GetFileAttributesExW(Path, GetFileExInfoStandard, &data)) {
        stamp.written = data.ftLastWriteTime;
        stamp.sizeHigh = data.nFileSizeHigh;
        stamp.sizeLow = data.nFileSizeLow;
    } else {
        stamp.error = GetLastError();
    }
    return stamp;
}

// The notification on the folder that holds the file; none (the file looked
// at every second) where the system refuses one.
HANDLE OpenNotice() {
    int folderUnits = 0;
    for (int i = 0; Path[i]; ++i)
        if (Path[i] == L'\\' || Path[i] == L'/') folderUnits = i;
    if (folderUnits == 0) return nullptr;
    // A drive's root keeps its backslash: "C:" alone is a current folder.
    if (folderUnits == 2 && Path[1] == L':') ++folderUnits;
    const WideText folder(Path, folderUnits);
    if (!folder.Get()) return nullptr;
    return Sys.FindFirstChangeNotificationW(folder.Get(), FALSE, kFolderChanges);
}

// A file that cannot be opened for reading would read as one without any
// key, and so switch every program off.
DWORD OpenFailure() {
    UniqueHandle file(Sys.CreateFileW(Path, GENERIC_READ, kShareEverything, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.Valid() ? 0 : GetLastError();
}

// A file that cannot be read (held by an editor, gone for now) is tried
// again at every look until it is read.
void Reload(int64_t clockMs) {
    const DWORD failure = OpenFailure();
    if (failure != 0) {
        if (!FailureTold) LogEvent(Event::ReloadFailed, "code=%u", failure);
        FailureTold = true;
        return;
    }
    Pending = false;
    FailureTold = false;
    GuardSettingsRecord fresh = ReadReloadedKeys(Path);
    // A log switched on tells of the reload already, one switched off still.
    SwitchLogsOn(fresh);
    Text details;
    bool changed[kMostPrograms] = {};
    for (int i = 0; i < kMostPrograms; ++i) {
        ProgramSettings program = ReadProgramSettings(Path, ProgramSection(i));
        for (int earlier = 0; earlier < i; ++earlier)
            DropSharedOutput(program, Programs[earlier].settings);
        changed[i] = TakeFreshSettings(Programs[i], program, clockMs, &details);
    }
    ResolveAfters();
    TakeReloadedKeys(fresh, &details);
    for (int i = 0; i < kMostPrograms; ++i)
        if (changed[i] && IsGuarded(Programs[i])) AppendProgramPart(&details, Programs[i].settings);
    LogEventDetails(Event::Reloaded, details.Empty() ? Text(kNothingChanged)
                                                     : Text(details.Data() + kSeparatorBytes,
                                                            details.Size() - kSeparatorBytes));
    for (int i = 0; i < kMostPrograms; ++i)
        if (changed[i]) LogSettingsNotes(Programs[i].settings);
    SwitchLogsOff();
    if (StatusFileOn()) WriteStatusFile();
}

} // namespace

void BeginReloads(const wchar_t* path) {
    Path = path;
    // Opened before the first look: a change after it is not missed.
    Notice.Reset(OpenNotice());
    Seen = Look();
    Pending = false;
    FailureTold = false;
}

void StopReloads() {
    Path = nullptr;
    Pending = false;
    Notice.Reset();
}

HANDLE SettingsChangeNotice() {
    return Notice.Get();
}

int64_t ReloadPauseMs(int64_t clockMs, int64_t pauseMs) {
    if (!Path || (Notice.Valid() && !Pending)) return pauseMs;
    int64_t lookMs = Pending ? ChangedAtMs + kReloadSettleMs - clockMs : kReloadLookMs;
    if (lookMs <= 0) lookMs = kReloadLookMs;
    return lookMs < pauseMs ? lookMs : pauseMs;
}

void LookForSettingsChange(int64_t clockMs) {
    if (!Path) return;
    // Rearmed before the look, so that a change after the look signals it
    // again; one that cannot be rearmed gives way to the looks every second.
    if (Notice.Valid() && Sys.WaitForSingleObject(Notice.Get(), 0) == WAIT_OBJECT_0 &&
        !Sys.FindNextChangeNotification(Notice.Get()))
        Notice.Reset();
    const FileStamp now = Look();
    if (memcmp(&now, &Seen, sizeof now) != 0) {
        Seen = now;
        Pending = true;
        ChangedAtMs = clockMs;
        return;
    }
    if (!Pending || clockMs - ChangedAtMs < kReloadSettleMs) return;
    Reload(clockMs);
}
