#include "guard/settings_reload.h"

#include <string.h>

#include <utility>

#include "guard/guarded_program.h"
#include "guard/run_log.h"
#include "guard/status_file.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "platform/unique_handle.h"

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

const wchar_t* Path = nullptr;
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
    Seen = Look();
    Pending = false;
    FailureTold = false;
}

void StopReloads() {
    Path = nullptr;
    Pending = false;
}

int64_t ReloadPauseMs(int64_t clockMs, int64_t pauseMs) {
    if (!Path) return pauseMs;
    int64_t lookMs = Pending ? ChangedAtMs + kReloadSettleMs - clockMs : kReloadLookMs;
    if (lookMs <= 0) lookMs = kReloadLookMs;
    return lookMs < pauseMs ? lookMs : pauseMs;
}

void LookForSettingsChange(int64_t clockMs) {
    if (!Path) return;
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
