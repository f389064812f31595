#include "guard/run_log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "guard/event_reports.h"
#include "guard/local_time.h"
#include "platform/system.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kLineEnd[] = "\r\n";
constexpr char kQuote = '"';
constexpr char kOpeningBracket = '<';
constexpr char kEscape = '\\';
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr DWORD kBusyPauseMs = 1;
// Writers take turns: one open for writing at a time, readers and renames
// always allowed. An append by several writers at once loses lines under
// some Windows API implementations.
constexpr DWORD kWriterShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
// Cutting a short write back needs FILE_WRITE_DATA; with it a write goes
// where the offset says, and the offset given is always the end of the file.
constexpr DWORD kWriterAccess = FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES;
constexpr DWORD kWriteToEnd = 0xFFFFFFFF;
constexpr DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The closer and the main thread write one line at a time.
SRWLOCK OwnWriters = SRWLOCK_INIT;

// Set and cleared under OwnWriters (the settings file read again may switch
// the log on or off while the closer writes); read without it only to know
// whether to make a line at all.
wchar_t* volatile LogPath = nullptr;
FILE_RENAME_INFO* MoveAsideInfo = nullptr;
DWORD MoveAsideInfoBytes = 0;
// 1 while the log past the limit could not be moved aside and that was
// logged; the next failure is logged again only after a move or a small log.
volatile LONG RollFailureLogged = 0;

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

// Where a text field stands in its line.
enum class Field { Plain, Quoted, Bracketed };

// A detail is data, never layout: control characters, which could end the
// line, are written as escapes; in a quoted field a quote or a backslash is
// escaped too, so the field ends only at its closing quote and reads back.
// In angle brackets a path keeps its backslashes as written, so a control
// character there is only ever \xNN: "\t" is the folder "\tools".
void AppendEscaped(Text* line, const char* bytes, size_t size, Field field) {
    const bool quoted = field == Field::Quoted;
    const bool shortForms = field != Field::Bracketed;
    size_t plain = 0; // start of the run of bytes that need no escape
    for (size_t at = 0; at < size; ++at) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        const bool control = c < kFirstPrintable || c == kDelete;
        if (!control && !(quoted && (c == kQuote || c == kEscape))) continue;
        line->Append(bytes + plain, at - plain);
        plain = at + 1;
        char escape[4] = {kEscape, static_cast<char>(c), 0, 0};
        size_t escapeSize = 2;
        if (shortForms && c == '\r') {
            escape[1] = 'r';
        } else if (shortForms && c == '\n') {
            escape[1] = 'n';
        } else if (shortForms && c == '\t') {
            escape[1] = 't';
        } else if (control) {
            escape[1] = 'x';
            escape[2] = kHexDigits[c >> 4];
            escape[3] = kHexDigits[c & 0xF];
            escapeSize = 4;
        }
        line->Append(escape, escapeSize);
    }
    line->Append(bytes + plain, size - plain);
}

// UTF-8 keeps every byte below 0x80 for its own character, so the escapes
// can be made on the converted bytes.
void AppendUtf8(Text* line, const wchar_t* units, int count, Field field) {
    if (!units || count <= 0) return;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, units, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(bytes)));
    if (!buffer) return;
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, units, count, buffer, bytes, nullptr, nullptr);
    if (written > 0) AppendEscaped(line, buffer, static_cast<size_t>(written), field);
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
        // A field written right after a quote is a quoted value, one right
        // after an angle bracket a path or a command line.
        Field field = Field::Plain;
        if (at > format && at[-1] == kQuote) field = Field::Quoted;
        if (at > format && at[-1] == kOpeningBracket) field = Field::Bracketed;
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
            const char* text = va_arg(fields, const char*);
            if (text) AppendEscaped(line, text, strlen(text), field);
            break;
        }
        case 't': {
            const Text* text = va_arg(fields, const Text*);
            WideText wide(*text);
            AppendUtf8(line, wide.Get(), wide.Size(), field);
            break;
        }
        case 'w': {
            const wchar_t* wide = va_arg(fields, const wchar_t*);
            if (wide) AppendUtf8(line, wide, static_cast<int>(wcslen(wide)), field);
            break;
        }
        default: line->Append(at, 1); break;
        }
    }
}

// "<local date and time> " at the start of a line.
void AppendStamp(Text* line) {
    SYSTEMTIME now = {};
    Sys.GetLocalTime(&now);
    char stamp[kDateAndTimeBytes];
    FormatDateAndTime(now, stamp);
    AppendAscii(line, stamp);
    line->Append(" ", 1);
}

// "<word> <details>": what an event says, the same in its line of the log
// (after the time stamp) and in its report.
void FormatEvent(Text* event, Event kind, const char* format, va_list fields) {
    AppendAscii(event, KindOf(kind).word);
    if (format && *format) {
        event->Append(" ", 1);
        AppendFormatted(event, format, fields);
    }
}

void MakeEvent(Text* event, Event kind, const char* format, ...) {
    va_list fields;
    va_start(fields, format);
    FormatEvent(event, kind, format, fields);
    va_end(fields);
}

// The time stamp, the event and the line end; false when it could not be made.
bool AppendLine(Text* bytes, const Text& event) {
    AppendStamp(bytes);
    return bytes->Append(event) && bytes->Append(kLineEnd, sizeof kLineEnd - 1);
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
// already and changes nothing. 0 when the log was moved or needs no move,
// else the error code.
DWORD MoveAside() {
    if (!MoveAsideInfo) return ERROR_NOT_ENOUGH_MEMORY;
    UniqueHandle file(Sys.CreateFileW(LogPath, DELETE | FILE_READ_ATTRIBUTES, kAnyShare, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        // Moved aside by the other writer, and no new log yet.
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    if (!Oversized(file.Get())) return 0;
    if (SetFileInformationByHandle(file.Get(), FileRenameInfo, MoveAsideInfo, MoveAsideInfoBytes))
        return 0;
    return GetLastError();
}

// Only whole lines stay in the file: a write the disk took only part of is
// cut back to where it began, on the handle no other writer can open beside.
// A new file cut back to nothing stays empty and gets its mark with the next
// line.
void WriteWhole(HANDLE file, LARGE_INTEGER size, const Text& bytes) {
    OVERLAPPED toEnd = {};
    toEnd.Offset = kWriteToEnd;
    toEnd.OffsetHigh = kWriteToEnd;
    DWORD written = 0;
    const BOOL wrote =
        Sys.WriteFile(file, bytes.Data(), static_cast<DWORD>(bytes.Size()), &written, &toEnd);
    if (wrote && written == bytes.Size()) return;
    if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN)) SetEndOfFile(file);
}

// One open for appending, one write, one close. A new file gets the
// byte-order mark in the same write as its first line. A log past the limit
// that cannot be moved aside takes the line all the same, one try to move it
// per line; the first such failure is told by a line of its own, and its code
// returned for the report (else 0).
DWORD WriteLineAlone(const Text& line) {
    if (!LogPath) return 0;
    const DWORD began = ::GetTickCount();
    bool movedAside = false;
    DWORD rollFailure = 0;
    for (;;) {
        UniqueHandle file(Sys.CreateFileW(LogPath, kWriterAccess, kWriterShare, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid()) {
            // Another program holds the log for now; anything else is given up.
            if (GetLastError() != ERROR_SHARING_VIOLATION ||
                ::GetTickCount() - began >= kLogBusyWaitMs)
                return 0;
            ::Sleep(kBusyPauseMs);
            continue;
        }
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(file.Get(), &size)) return 0;
        if (size.QuadPart >= kLogLimitBytes && !movedAside) {
            // Closed first: a log held open for writing cannot be renamed.
            CloseHandle(file.Release());
            rollFailure = MoveAside();
            if (rollFailure == 0 || InterlockedExchange(&RollFailureLogged, 1) == 1)
                rollFailure = 0;
            movedAside = true;
            continue;
        }
        if (size.QuadPart < kLogLimitBytes && RollFailureLogged)
            InterlockedExchange(&RollFailureLogged, 0);
        Text bytes;
        if (size.QuadPart == 0) bytes.Append(kByteOrderMark, sizeof kByteOrderMark - 1);
        if (rollFailure != 0) {
            Text rollEvent;
            MakeEvent(&rollEvent, Event::RollFailed, "code=%u", rollFailure);
            if (!AppendLine(&bytes, rollEvent)) return 0;
        }
        if (!bytes.Append(line)) return 0;
        WriteWhole(file.Get(), size, bytes);
        return rollFailure;
    }
}

DWORD WriteLine(const Text& line) {
    // The guard's own threads take turns here without a time limit: on a busy
    // machine one of them can miss every turn of the share mode for longer
    // than the wait below, which is meant for other programs holding the log.
    AcquireSRWLockExclusive(&OwnWriters);
    const DWORD rollFailure = WriteLineAlone(line);
    ReleaseSRWLockExclusive(&OwnWriters);
    return rollFailure;
}

// One event both ways: its line in the file and its report, in the order
// they happened. The report is made after the file's lock is let go, so a
// slow report holds up no other thread's line.
void Send(Event kind, const Text& event) {
    // Empty only when it could not be made: every kind has a word.
    if (event.Empty()) return;
    DWORD rollFailure = 0;
    if (LogPath) {
        Text line;
        if (AppendLine(&line, event)) rollFailure = WriteLine(line);
    }
    if (rollFailure != 0) {
        Text rollEvent;
        MakeEvent(&rollEvent, Event::RollFailed, "code=%u", rollFailure);
        ReportEvent(Event::RollFailed, rollEvent);
    }
    ReportEvent(kind, event);
}

} // namespace

void StartRunLog(const wchar_t* folder, size_t units) {
    StopRunLog();
    if (!folder) return;
    wchar_t* oldPath = JoinPath(folder, units, kOldLogFileName);
    AcquireSRWLockExclusive(&OwnWriters);
    LogPath = JoinPath(folder, units, kLogFileName);
    if (oldPath) MoveAsideInfo = RenameInfo(oldPath, &MoveAsideInfoBytes);
    ReleaseSRWLockExclusive(&OwnWriters);
    free(oldPath);
}

bool RunLogOn() {
    return LogPath != nullptr || EventReportsOn();
}

void LogEvent(Event kind, const char* format, ...) {
    if (!RunLogOn()) return;
    Text event;
    va_list fields;
    va_start(fields, format);
    FormatEvent(&event, kind, format, fields);
    va_end(fields);
    Send(kind, event);
}

void AppendLogDetails(Text* details, const char* format, ...) {
    va_list fields;
    va_start(fields, format);
    AppendFormatted(details, format, fields);
    va_end(fields);
}

void LogEventDetails(Event kind, const Text& details) {
    if (!RunLogOn()) return;
    Text event;
    AppendAscii(&event, KindOf(kind).word);
    if (!details.Empty() && !(event.Append(" ", 1) && event.Append(details))) return;
    Send(kind, event);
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
    AcquireSRWLockExclusive(&OwnWriters);
    free(LogPath);
    LogPath = nullptr;
    free(MoveAsideInfo);
    MoveAsideInfo = nullptr;
    MoveAsideInfoBytes = 0;
    RollFailureLogged = 0;
    ReleaseSRWLockExclusive(&OwnWriters);
}
