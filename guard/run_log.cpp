#include "guard/run_log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "platform/system.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kLineEnd[] = "\r\n";
constexpr DWORD kBusyPauseMs = 1;
// Writers take turns: one open for writing at a time, readers and renames
// always allowed. An append by several writers at once loses lines under
// some Windows API implementations.
constexpr DWORD kWriterShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Set once before a second thread exists; read-only afterwards.
wchar_t* LogPath = nullptr;
FILE_RENAME_INFO* MoveAsideInfo = nullptr;
DWORD MoveAsideInfoBytes = 0;

wchar_t* JoinPath(const wchar_t* folder, size_t units, const wchar_t* name) {
    const size_t nameUnits = wcslen(name);
    wchar_t* path = static_cast<wchar_t*>(malloc((units + nameUnits + 1) * sizeof(wchar_t)));
    if (!path) return nullptr;
    memcpy(path, folder, units * sizeof(wchar_t));
    memcpy(path + units, name, (nameUnits + 1) * sizeof(wchar_t));
    return path;
}

// The rename record that moves the log onto the old log's name.
FILE_RENAME_INFO* RenameInfo(const wchar_t* target, DWORD* bytes) {
    const DWORD nameBytes = static_cast<DWORD>(wcslen(target) * sizeof(wchar_t));
    *bytes = static_cast<DWORD>(sizeof(FILE_RENAME_INFO)) + nameBytes;
    FILE_RENAME_INFO* info = static_cast<FILE_RENAME_INFO*>(calloc(1, *bytes));
    if (!info) return nullptr;
    info->ReplaceIfExists = TRUE;
    info->FileNameLength = nameBytes;
    memcpy(info->FileName, target, nameBytes);
    return info;
}

void AppendUtf8(Text* line, const wchar_t* units, int count) {
    if (!units || count <= 0) return;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, units, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(bytes)));
    if (!buffer) return;
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, units, count, buffer, bytes, nullptr, nullptr);
    if (written > 0) line->Append(buffer, static_cast<size_t>(written));
    free(buffer);
}

void AppendAscii(Text* line, const char* text) {
    if (text) line->Append(text, strlen(text));
}

void AppendFormatted(Text* line, const char* format, va_list fields) {
    for (const char* at = format; *at; ++at) {
        if (*at != '%' || at[1] == '\0') {
            line->Append(at, 1);
            continue;
        }
        char number[16];
        switch (*++at) {
        case 'd': {
            wsprintfA(number, "%d", va_arg(fields, int32_t));
            AppendAscii(line, number);
            break;
        }
        case 'u': {
            wsprintfA(number, "%lu", static_cast<unsigned long>(va_arg(fields, DWORD)));
            AppendAscii(line, number);
            break;
        }
        case 's': {
            AppendAscii(line, va_arg(fields, const char*));
            break;
        }
        case 't': {
            const Text* text = va_arg(fields, const Text*);
            WideText wide(*text);
            AppendUtf8(line, wide.Get(), wide.Size());
            break;
        }
        case 'w': {
            const wchar_t* wide = va_arg(fields, const wchar_t*);
            if (wide) AppendUtf8(line, wide, static_cast<int>(wcslen(wide)));
            break;
        }
        default: line->Append(at, 1); break;
        }
    }
}

bool Oversized(HANDLE file) {
    LARGE_INTEGER size = {};
    return GetFileSizeEx(file, &size) && size.QuadPart >= kLogLimitBytes;
}

// Renames the log that is there now, if it is still past the limit, to the
// old log's name, replacing that. The rename goes through a handle of the
// very file whose size was looked at: when another writer has moved it aside
// and a new log has started, the new one is seen small and stays; when both
// hold the same big file, the second rename finds it under the target name
// already and changes nothing.
void MoveAside() {
    if (!MoveAsideInfo) return;
    UniqueHandle file(Sys.CreateFileW(LogPath, DELETE | FILE_READ_ATTRIBUTES, kAnyShare, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || !Oversized(file.Get())) return;
    SetFileInformationByHandle(file.Get(), FileRenameInfo, MoveAsideInfo, MoveAsideInfoBytes);
}

// One open for appending, one write, one close. A new file gets the
// byte-order mark in the same write as its first line.
void WriteLine(const Text& line) {
    const DWORD began = ::GetTickCount();
    bool movedAside = false;
    for (;;) {
        UniqueHandle file(Sys.CreateFileW(LogPath, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                          kWriterShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
        if (!file.Valid()) {
            // The other thread is writing its line; anything else is given up.
            if (GetLastError() != ERROR_SHARING_VIOLATION ||
                ::GetTickCount() - began >= kLogBusyWaitMs)
                return;
            ::Sleep(kBusyPauseMs);
            continue;
        }
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(file.Get(), &size)) return;
        if (size.QuadPart >= kLogLimitBytes && !movedAside) {
            // Closed first: a log held open for writing cannot be renamed.
            CloseHandle(file.Release());
            MoveAside();
            movedAside = true;
            continue;
        }
        Text bytes;
        if (size.QuadPart == 0) bytes.Append(kByteOrderMark, sizeof kByteOrderMark - 1);
        if (!bytes.Append(line)) return;
        DWORD written = 0;
        Sys.WriteFile(file.Get(), bytes.Data(), static_cast<DWORD>(bytes.Size()), &written,
                      nullptr);
        return;
    }
}

} // namespace

void StartRunLog(const wchar_t* folder, size_t units) {
    StopRunLog();
    if (!folder) return;
    LogPath = JoinPath(folder, units, kLogFileName);
    wchar_t* oldPath = JoinPath(folder, units, kOldLogFileName);
    if (oldPath) MoveAsideInfo = RenameInfo(oldPath, &MoveAsideInfoBytes);
    free(oldPath);
}

bool RunLogOn() {
    return LogPath != nullptr;
}

void LogEvent(const char* word, const char* format, ...) {
    if (!LogPath) return;
    SYSTEMTIME now = {};
    Sys.GetLocalTime(&now);
    char stamp[32];
    wsprintfA(stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour,
              now.wMinute, now.wSecond);
    Text line;
    AppendAscii(&line, stamp);
    AppendAscii(&line, word);
    if (format && *format) {
        line.Append(" ", 1);
        va_list fields;
        va_start(fields, format);
        AppendFormatted(&line, format, fields);
        va_end(fields);
    }
    if (!line.Append(kLineEnd, sizeof kLineEnd - 1)) return;
    WriteLine(line);
}

void SystemMessage(DWORD code, wchar_t* buffer, DWORD units) {
    if (units == 0) return;
    DWORD got = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buffer, units, nullptr);
    if (got >= units) got = units - 1;
    // The system ends its messages with a line end, which would break the line.
    for (DWORD at = 0; at < got; ++at)
        if (buffer[at] == L'\r' || buffer[at] == L'\n') buffer[at] = L' ';
    while (got > 0 && buffer[got - 1] == L' ')
        --got;
    buffer[got] = L'\0';
}

void StopRunLog() {
    free(LogPath);
    LogPath = nullptr;
    free(MoveAsideInfo);
    MoveAsideInfo = nullptr;
    MoveAsideInfoBytes = 0;
}
