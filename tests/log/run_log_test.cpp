// The run log on real files in a temporary folder that the program believes
// it runs from: the form of its lines, one open and one write per line, the
// move aside past the limit, two threads writing at once, and a log that
// cannot be written.
#include "guard/run_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fault/fault_support.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace {

// The three bytes of the UTF-8 byte order mark. The tests expect it once, at the very start of a
// log, so a log's first line begins at offset 3.
const std::string kMark = "\xEF\xBB\xBF";
// Bound on a line given up because the log cannot be written.
constexpr DWORD kGiveUpBoundMs = kLogBusyWaitMs + 800;

// Script for the replaced clock, shared by the tests through these globals. Times must hold at
// least one entry before SteppedLocalTime is installed, because the index of its last entry is
// what the clock falls back on.
std::vector<SYSTEMTIME> Times;
size_t NextTime;

// Hands out the entries of Times in order and then repeats the last one. With a single entry all
// lines therefore carry the same stamp, which lets a test compare whole files byte for byte.
void WINAPI SteppedLocalTime(LPSYSTEMTIME time) {
    *time = Times[NextTime < Times.size() ? NextTime++ : Times.size() - 1];
}

// The arguments of one CreateFileW call that the tests judge. The path is copied, so it outlives
// the caller's buffer.
struct FileCall {
    std::wstring path;
    DWORD access;
    DWORD share;
    DWORD disposition;
};
std::vector<FileCall> Opens;
size_t Writes;
// Writes whose OVERLAPPED offset has all bits set in both halves, which is how Win32 is asked to
// write at the end of the file, wherever that is at that moment.
size_t WritesToTheEnd;

// Notes the call and passes it on unchanged, so the file really is opened. It calls the API itself
// and not the entry in Sys, which would lead straight back here.
HANDLE WINAPI RecordingCreateFile(LPCWSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE model) {
    Opens.push_back({path, access, share, disposition});
    return CreateFileW(path, access, share, security, disposition, flags, model);
}

BOOL WINAPI RecordingWriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                               LPOVERLAPPED overlapped) {
    ++Writes;
    // The comparison adds 1 or 0. A null overlapped ends it early and counts as a write that is
    // not to the end.
    WritesToTheEnd +=
        overlapped && overlapped->Offset == 0xFFFFFFFF && overlapped->OffsetHigh == 0xFFFFFFFF;
    return WriteFile(file, bytes, size, written, overlapped);
}

// Stands for a disk with no room at all: nothing reaches the file, the written count is zero and
// the call fails with ERROR_DISK_FULL.
BOOL WINAPI DiskFull(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    ++Writes;
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// The recorders above are globals that outlive a test, so they are emptied before each one. The
// log is stopped on both sides, so no test begins with the log still on, and the calls replaced in
// Sys are put back at the end. The folder is a member, and googletest builds a new fixture object
// for each test.
class RunLog : public ::testing::Test {
  protected:
    void SetUp() override {
        StopRunLog();
        Opens.clear();
        Writes = 0;
        WritesToTheEnd = 0;
    }
    void TearDown() override {
        StopRunLog();
        ResetSystemCalls();
    }

    // The log in the test's folder, as the work period gives it its own.
    void Start() { StartRunLog(folder_.Path().c_str(), folder_.Path().size()); }
    std::wstring Log() const { return folder_ / L"RavlokLog.txt"; }
    std::wstring OldLog() const { return folder_ / L"RavlokLog.old.txt"; }

    ts::TempFolder folder_;
};

TEST_F(RunLog, LinesAreStampedNamedAndWrittenAsUtf8) {
    // The title below is given as bytes of code page 936 while the log is expected in UTF-8. The
    // conversion depends on the ANSI code page of the process, so under another one the comparison
    // would mean nothing.
    ASSERT_EQ(GetACP(), 936u);
    // The fields run year, month, day of week, day, hour, minute, second, millisecond. The first
    // entry is thus 2 January, a Friday (5), at 03:04:05.999, and the expected stamp 03:04:05
    // shows that milliseconds are dropped and not rounded up.
    Times = {{2026, 1, 5, 2, 3, 4, 5, 999}, {2026, 12, 4, 31, 23, 59, 59, 0}};
    NextTime = 0;
    Sys.GetLocalTime = SteppedLocalTime;
    Start();
    ASSERT_TRUE(RunLogOn());
    const Text title = ts::T(ts::Narrow(ts::Widen("crash.exe - 应用程序错误"), 936));
    // One of each field kind. 4000000000 does not fit a signed 32-bit integer, so it would come
    // out negative if %u were read as %d, and the doubled percent sign must give a single one.
    LogEvent(Event::Closed, "n=%d u=%u s=%s t=\"%t\" w=\"%w\" 100%%", -5, 4000000000u, "plain",
             &title, L"\x5BBD\x5B57\x7B26");
    // With empty details the line must end right after the event's name, without a trailing space.
    LogEvent(Event::End, "");
    EXPECT_EQ(ts::ReadBytes(Log()), kMark + "2026-01-02 03:04:05 Closed n=-5 u=4000000000 s=plain "
                                            "t=\"crash.exe - 应用程序错误\" w=\"宽字符\" 100%\r\n"
                                            "2026-12-31 23:59:59 End\r\n");
}

TEST_F(RunLog, WithoutStartNothingIsWritten) {
    // The folder's state is compared as well as the recorded opens, so a file made by a way other
    // than Sys.CreateFileW would show too.
    const std::set<std::string> before = fault::FolderState(folder_.Path());
    Sys.CreateFileW = RecordingCreateFile;
    EXPECT_FALSE(RunLogOn());
    LogEvent(Event::Begin, "x=%d", 1);
    EXPECT_TRUE(Opens.empty());
    EXPECT_EQ(fault::FolderState(folder_.Path()), before);
}

TEST_F(RunLog, EachLineIsOneOpenForAppendingOneWriteAndNoHandleKept) {
    Start();
    // Written before the recorders go in, so creating the file and writing its mark stay out of
    // the counts. The three lines below then meet a log that already exists.
    LogEvent(Event::Begin, "");
    Sys.CreateFileW = RecordingCreateFile;
    Sys.WriteFile = RecordingWriteFile;
    // Taken after the first line and compared after three more, so a handle left open by any of
    // the three would show as a difference.
    const std::vector<std::string> handlesBefore = ts::OwnHandles();
    for (int i = 0; i < 3; ++i)
        LogEvent(Event::Started, "pid=%d", i);
    EXPECT_EQ(ts::OwnHandles(), handlesBefore);
    ASSERT_EQ(Opens.size(), 3u);
    EXPECT_EQ(Writes, 3u);
    // Appending only: every write goes to the end, whatever came before it;
    // the handle may write elsewhere only to cut a short write back.
    EXPECT_EQ(WritesToTheEnd, 3u);
    for (const FileCall& open : Opens) {
        EXPECT_EQ(open.path, Log());
        EXPECT_TRUE(open.access & FILE_APPEND_DATA);
        // Readers, movers and deleters are never shut out.
        EXPECT_TRUE(open.share & FILE_SHARE_READ);
        EXPECT_TRUE(open.share & FILE_SHARE_DELETE);
    }
    // Begin, written before the recorders, and the three Started lines.
    EXPECT_EQ(ts::ReadLines(Log()).size(), 4u);
}

TEST_F(RunLog, TheLogCanBeReadMovedAndDeletedWhileRavlokRuns) {
    Start();
    LogEvent(Event::Begin, "");
    // A reader that keeps the file open, as a viewer following it would.
    HANDLE reader = CreateFileW(Log().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Written while the reader still has the file open; it must arrive as the second line of the
    // file that is later moved.
    LogEvent(Event::Started, "");
    CloseHandle(reader);
    ASSERT_TRUE(MoveFileW(Log().c_str(), (folder_ / L"kept.txt").c_str()));
    // The name is free after the move, so this line has to create the file again. Had the log kept
    // a handle, the line would have followed the moved file into kept.txt.
    LogEvent(Event::Hung, "");
    const std::vector<std::string> kept = ts::ReadLines(folder_ / L"kept.txt");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NE(kept[1].find(" Started"), std::string::npos);
    const std::string fresh = ts::ReadBytes(Log());
    // rfind with position 0 can match at the very start only, so this is a test for a prefix.
    EXPECT_EQ(fresh.rfind(kMark, 0), 0u) << "a new log starts with its mark";
    EXPECT_NE(fresh.find(" Hung\r\n"), std::string::npos);
    ASSERT_TRUE(DeleteFileW(Log().c_str()));
    LogEvent(Event::End, "");
    EXPECT_EQ(ts::ReadLines(Log()).size(), 1u);
}

// The size is judged before the new line is added. At limit - 1 the line still goes into the same
// log and carries it past the limit; at exactly the limit the log is moved aside first and the
// line opens a new one.
TEST_F(RunLog, PastTheLimitTheLogBecomesTheOldLogAndANewOneStarts) {
    struct Case {
        const char* what;
        size_t size;
        bool olderOldLog;
        bool movedAside;
    };
    const size_t limit = static_cast<size_t>(kLogLimitBytes);
    const Case cases[] = {
        {"just below the limit", limit - 1, false, false},
        {"at the limit", limit, false, true},
        {"past it, an older old log there", limit + 5000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(Log().c_str());
        DeleteFileW(OldLog().c_str());
        const std::string before = ts::LogFiller(kMark, c.size);
        ts::WriteBytes(Log(), before);
        // This file must be gone afterwards: the old log is expected to hold the big log's bytes
        // alone, so the move replaces what was there.
        if (c.olderOldLog) ts::WriteBytes(OldLog(), "older\r\n");
        Start();
        LogEvent(Event::Started, "pid=%d", 42);
        const std::string log = ts::ReadBytes(Log());
        if (c.movedAside) {
            EXPECT_EQ(ts::ReadBytes(OldLog()), before);
            ASSERT_EQ(log.rfind(kMark, 0), 0u);
            EXPECT_NE(log.find(" Started pid=42\r\n"), std::string::npos);
            EXPECT_EQ(ts::ReadLines(Log()).size(), 1u);
        } else {
            EXPECT_FALSE(ts::Exists(OldLog()));
            EXPECT_EQ(log.substr(0, before.size()), before);
            // The real clock runs here, so the stamp's text is unknown but its length is not: 19
            // characters as in "2026-01-02 03:04:05". With the 17 bytes of " Started pid=42" and
            // its line end, the log grows by 36.
            EXPECT_EQ(log.size(), before.size() + std::string(" Started pid=42\r\n").size() + 19);
        }
    }
}

// What is escaped depends on what stands before the field. After a quote, backslashes, quotes and
// control characters are escaped, so the field can be read back. In angle brackets backslashes and
// quotes stay and control characters become \xNN. In other places line ends are still escaped, but
// quotes and backslashes stay as they are.
TEST_F(RunLog, DetailsNeverEndALineNorAQuotedField) {
    struct Case {
        const char* what;
        const char* format; // one text field
        char field;         // 't', 'w' or 's'
        std::string value;  // UTF-8
        std::string details;
    };
    const Case cases[] = {
        {"a title that plants a line", "pid=1 answered=yes title=\"%t\"", 't',
         "x - 应用程序错误\r\n2099-01-01 00:00:00 End work period over, exit code 0",
         R"(pid=1 answered=yes title="x - 应用程序错误\r\n2099-01-01 00:00:00 End work period )"
         R"(over, exit code 0")"},
        {"a title that ends its field early", "title=\"%t\"", 't',
         R"(a" answered=no title="b - 应用程序错误)",
         R"(title="a\" answered=no title=\"b - 应用程序错误")"},
        {"a quoted path", "ProcessPath=\"%t\";", 't', R"(C:\Tools\app.exe -x)",
         R"(ProcessPath="C:\\Tools\\app.exe -x";)"},
        // In angle brackets a path stays as written, and a control character
        // is only ever \xNN: "\t" there is the folder "\tools", never a tab.
        {"a path in angle brackets", "command line <%t>", 't', "C:\\Tools\\a\"b\tc.exe",
         R"(command line <C:\Tools\a"b\x09c.exe>)"},
        {"a folder named \\tools in angle brackets", "in folder <%t>", 't', R"(C:\tools\new)",
         R"(in folder <C:\tools\new>)"},
        {"line ends in angle brackets", "command line <%w>", 'w', "a\r\nb\x7F",
         R"(command line <a\x0D\x0Ab\x7F>)"},
        {"a wide message, every kind of control", "message=\"%w\"", 'w',
         "\x01\x1B\x1F\x7F tab\tlf\ncr\r \\\"", R"(message="\x01\x1B\x1F\x7F tab\tlf\ncr\r \\\"")"},
        {"a field not right after a quote", "x=%w \"%%\"", 'w', R"(a"b\c)", R"(x=a"b\c "%")"},
        {"program text", "reason %s.", 's', "over\r\nnow", R"(reason over\r\nnow.)"},
        {"quoted program text", "r=\"%s\"", 's', R"(a"\)", R"(r="a\"\\")"},
        {"nothing to escape", "title=\"%t\"", 't', "宽 - 应用程序错误 (2)",
         "title=\"宽 - 应用程序错误 (2)\""},
    };
    Times = {{2026, 1, 5, 2, 3, 4, 5, 0}};
    NextTime = 0;
    Sys.GetLocalTime = SteppedLocalTime;
    Start();
    for (const Case& c : cases) {
        // A %t field takes a Text in the ANSI code page and a %w field a wide string. Both are
        // made from the same UTF-8 value, so the expected details can be written in UTF-8 for all
        // kinds.
        const Text ansi = ts::T(ts::Narrow(ts::Widen(c.value), CP_ACP));
        const std::wstring wide = ts::Widen(c.value);
        // LogEvent takes its arguments after the format untyped, so the argument passed has to
        // match the letter in the row's format.
        if (c.field == 't') LogEvent(Event::Closed, c.format, &ansi);
        if (c.field == 'w') LogEvent(Event::Closed, c.format, wide.c_str());
        if (c.field == 's') LogEvent(Event::Closed, c.format, c.value.c_str());
    }
    const std::string bytes = ts::ReadBytes(Log());
    ASSERT_EQ(bytes.rfind(kMark, 0), 0u);
    // Walks the file line by line beside the table. A value that managed to end its line early
    // would shift all later rows against their expected text.
    size_t at = kMark.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        EXPECT_EQ(line, "2026-01-02 03:04:05 Closed " + c.details);
        // The search above stops at the pair, so a lone carriage return or line feed inside the
        // line is caught here.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        const std::string format = c.format;
        const size_t field = format.find('%');
        // Only a field right after a quote can be read back. The check for a position above 0
        // keeps the look at the character before it inside the string.
        if (field > 0 && format[field - 1] == '"') {
            size_t fieldEnd = 0;
            // 27 is the length of "2026-01-02 03:04:05 Closed ": 19 for the stamp, 6 for the name
            // and two spaces. The format's text before the field is copied as it stands, so with
            // title="%t" the field is at 7 in the format and at 34 in the line.
            EXPECT_EQ(ts::ReadQuotedField(line, 27 + field, &fieldEnd), c.value) << "read back";
            // Skips the two characters of the field and its closing quote. For ProcessPath="%t";
            // what must remain is the semicolon, which shows that the reader stopped at the true
            // end of the field.
            EXPECT_EQ(line.substr(fieldEnd), format.substr(field + 3)) << "what follows it";
        }
    }
    // Nothing may follow the last row's line, so the file holds one line for each row and no more.
    EXPECT_EQ(at, bytes.size());
}

// The disk takes the first PartBytes of a write (never all of it) and is
// then full; the write says so, or (as some file systems do) says it is done.
DWORD PartBytes;
bool PartToldDone;

// Puts the first bytes on the disk for real, through the API itself and with the caller's own
// offset, so the file is left holding a true fragment for the log to remove.
BOOL WINAPI PartWriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
    ++Writes;
    DWORD part = 0;
    // At most size - 1 bytes are taken, so even a PartBytes larger than the line leaves the write
    // incomplete.
    const DWORD take = PartBytes < size ? PartBytes : size - 1;
    if (take > 0) WriteFile(file, bytes, take, &part, overlapped);
    *written = part;
    if (PartToldDone) return TRUE;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// After a short write the file must be back at its former length, whether the call failed or
// claimed success with a smaller count. For a new log the mark and the first line go out in one
// write: a part of 2 cuts the 3-byte mark, and a part of 12 leaves the mark and the 9 characters
// "2026-01-0".
TEST_F(RunLog, AWriteTheDiskTakesOnlyPartOfIsCutBackToWholeLines) {
    struct Case {
        const char* what;
        bool existing; // a log of whole lines there before
        DWORD part;
        bool toldDone;
    };
    const Case cases[] = {
        {"a line cut inside", true, 30, false},
        {"a line cut inside, the write told done", true, 30, true},
        {"all but its line end", true, 24, false},
        {"a new log, its mark cut", false, 2, false},
        {"a new log, its line cut", false, 12, false},
        {"a new log, its line cut, the write told done", false, 12, true},
        {"a new log, nothing written", false, 0, false},
    };
    Times = {{2026, 1, 5, 2, 3, 4, 5, 0}};
    Sys.GetLocalTime = SteppedLocalTime;
    const std::string before = ts::LogFiller(kMark, 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextTime = 0;
        DeleteFileW(Log().c_str());
        if (c.existing) ts::WriteBytes(Log(), before);
        Start();
        PartBytes = c.part;
        PartToldDone = c.toldDone;
        Sys.WriteFile = PartWriteFile;
        Writes = 0;
        LogEvent(Event::Begin, "x=%d", 1);
        // The rest of the line is not tried again: one event, one write, even when it fell short.
        EXPECT_EQ(Writes, 1u);
        const std::string kept = c.existing ? before : "";
        EXPECT_EQ(ts::ReadBytes(Log()), kept) << "only whole lines stay";
        Sys.WriteFile = ::WriteFile;
        // Shows that the cut left the log usable. On an existing log this line follows the old
        // ones directly; on a new one the mark has to come again, because the first attempt left
        // nothing behind.
        LogEvent(Event::Started, "pid=%d", 7);
        EXPECT_EQ(ts::ReadBytes(Log()),
                  (c.existing ? before : kMark) + "2026-01-02 03:04:05 Started pid=7\r\n");
    }
}

// Held open by another program that lets nobody delete or replace it.
HANDLE HoldWithoutDelete(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Counts the recorded opens that ask for DELETE access, the right needed to rename a file through
// its handle. Opens for appending alone do not count.
size_t MoveTries() {
    size_t tries = 0;
    for (const FileCall& open : Opens)
        tries += (open.access & DELETE) != 0;
    return tries;
}

TEST_F(RunLog, ALogPastTheLimitThatCannotBeMovedTakesItsLinesAndSaysSoOnce) {
    Times = {{2026, 1, 5, 2, 3, 4, 5, 0}};
    Sys.GetLocalTime = SteppedLocalTime;
    const std::string stamp = "2026-01-02 03:04:05 ";
    const std::string big = ts::LogFiller(kMark, static_cast<size_t>(kLogLimitBytes) + 100);
    ts::WriteBytes(Log(), big);
    ts::WriteBytes(OldLog(), "older\r\n");
    HANDLE holder = HoldWithoutDelete(OldLog());
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // What the system says to a move onto it.
    ASSERT_FALSE(MoveFileExW(Log().c_str(), OldLog().c_str(), MOVEFILE_REPLACE_EXISTING));
    // Read at once, since a later system call may overwrite the thread's last error.
    const DWORD code = GetLastError();
    ASSERT_NE(code, 0u);
    Start();
    Sys.CreateFileW = RecordingCreateFile;
    constexpr int kLines = 5;
    std::string lines;
    for (int n = 0; n < kLines; ++n) {
        LogEvent(Event::Hint, "n%d", n);
        lines += stamp + "Hint n" + std::to_string(n) + "\r\n";
    }
    EXPECT_EQ(MoveTries(), static_cast<size_t>(kLines)) << "one try to move it a line";
    EXPECT_EQ(ts::ReadBytes(OldLog()), "older\r\n");
    // The failure is told on a line of its own ahead of the first line that met it. The four lines
    // after it try the move again and fail again, but add no second notice.
    const std::string told = stamp + "RollFailed code=" + std::to_string(code) + "\r\n";
    EXPECT_EQ(ts::ReadBytes(Log()), big + told + lines);

    // Let go: the next line moves the log aside and starts a new one.
    CloseHandle(holder);
    LogEvent(Event::Hint, "n%d", kLines);
    EXPECT_EQ(ts::ReadBytes(OldLog()), big + told + lines);
    EXPECT_EQ(ts::ReadBytes(Log()), kMark + stamp + "Hint n5\r\n");

    // Past the limit and held again later: told again, once.
    ts::WriteBytes(Log(), big);
    holder = HoldWithoutDelete(OldLog());
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    LogEvent(Event::Hint, "n%d", 6);
    LogEvent(Event::Hint, "n%d", 7);
    CloseHandle(holder);
    EXPECT_EQ(ts::ReadBytes(Log()), big + told + stamp + "Hint n6\r\n" + stamp + "Hint n7\r\n");
}

// The other writer, after this one found the log past the limit and before
// it moves the log: it has moved the log aside itself and, when asked, has
// started a new one.
bool OtherStartsANewLog;
// Opens with DELETE access made by the log under test. The first one triggers the other writer's
// move, so the count also tells how often the log tried.
int OtherMoves;
// A replaced system call is a plain function without a place for the test's own data, so the paths
// reach it through globals.
std::wstring PinLog, PinOldLog;
const std::string kOtherLine = "2026-01-01 00:00:00 Started pid=1\r\n";

// Acts between the log's decision to move and the open it needs for that, the moment when the
// decision can be out of date. The call then goes on to the real API and finds either the other
// writer's small new log or no file at all.
HANDLE WINAPI OtherWriterFirst(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
    if ((access & DELETE) && OtherMoves++ == 0) {
        MoveFileExW(PinLog.c_str(), PinOldLog.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (OtherStartsANewLog) ts::WriteBytes(PinLog, kMark + kOtherLine);
    }
    return CreateFileW(path, access, share, security, disposition, flags, model);
}

// Were the stale decision carried out, the small new log would replace the big one as the old log
// and its lines would be lost. The log must notice the change, leave the old log as it is and add
// its line to whatever stands under the name now, creating the file with its mark if there is
// none.
TEST_F(RunLog, TwoWritersAtTheLimitNeverMoveANewLogOverTheOld) {
    Times = {{2026, 1, 5, 2, 3, 4, 5, 0}};
    Sys.GetLocalTime = SteppedLocalTime;
    const std::string big = ts::LogFiller(kMark, static_cast<size_t>(kLogLimitBytes) + 100);
    const std::string line = "2026-01-02 03:04:05 Hint n1\r\n";
    for (bool newLog : {true, false}) {
        SCOPED_TRACE(newLog ? "a new log started" : "no new log yet");
        DeleteFileW(Log().c_str());
        DeleteFileW(OldLog().c_str());
        ts::WriteBytes(Log(), big);
        PinLog = Log();
        PinOldLog = OldLog();
        OtherStartsANewLog = newLog;
        OtherMoves = 0;
        NextTime = 0;
        Start();
        Sys.CreateFileW = OtherWriterFirst;
        LogEvent(Event::Hint, "n%d", 1);
        Sys.CreateFileW = ::CreateFileW;
        EXPECT_EQ(OtherMoves, 1);
        EXPECT_EQ(ts::ReadBytes(OldLog()), big) << "the old log holds the big one";
        EXPECT_EQ(ts::ReadBytes(Log()), kMark + (newLog ? kOtherLine : "") + line);
    }
}

// Whole lines of the form every line has, and where each thread's lines went.
void CheckWholeLines(const std::string& bytes, std::map<std::string, int>* seen) {
    ASSERT_EQ(bytes.rfind(kMark, 0), 0u);
    // The search begins past the first byte, so the mark at the start does not match. A second one
    // would mean that two writers both took the log for new.
    EXPECT_EQ(bytes.find(kMark, 1), std::string::npos) << "a mark inside the log";
    // The filler lines and the writers' own are the only forms let through, so a RollFailed line
    // would fail the test as well. The thread number is a single digit here, which holds as long
    // as kWriters is at most 10.
    const std::regex whole(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (Filler \\d+x*|Hint t\\d n\\d+)");
    size_t at = kMark.size();
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        const std::string line = bytes.substr(at, end - at);
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        const size_t tag = line.find(" Hint ");
        // Skips the 6 characters of " Hint " and counts the rest.
        if (tag != std::string::npos) ++(*seen)[line.substr(tag + 6)];
        at = end + 2;
    }
}

constexpr int kWriters = 4;
constexpr int kLinesEach = 300;
// Holds the writers back until all of them exist, so that they reach the limit together and not
// one after another.
HANDLE Go = nullptr;

// The thread's number travels in the pointer itself, so nothing has to be kept alive for the
// thread.
DWORD WINAPI Writer(LPVOID parameter) {
    const int thread = static_cast<int>(reinterpret_cast<INT_PTR>(parameter));
    WaitForSingleObject(Go, INFINITE);
    for (int n = 0; n < kLinesEach; ++n)
        LogEvent(Event::Hint, "t%d n%d", thread, n);
    return 0;
}

TEST_F(RunLog, WritersAtOnceAcrossTheLimitLoseAndMixNothing) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DeleteFileW(Log().c_str());
        DeleteFileW(OldLog().c_str());
        // About a third of the lines fit below the limit.
        const std::string before =
            ts::LogFiller(kMark, static_cast<size_t>(kLogLimitBytes) - 15000);
        ts::WriteBytes(Log(), before);
        Start();
        // Manual reset and not signalled: a single SetEvent lets all four threads go, where an
        // automatic event would release one.
        Go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE threads[kWriters];
        for (int t = 0; t < kWriters; ++t)
            threads[t] =
                CreateThread(nullptr, 0, Writer, reinterpret_cast<LPVOID>(INT_PTR{t}), 0, nullptr);
        SetEvent(Go);
        EXPECT_EQ(WaitForMultipleObjects(kWriters, threads, TRUE, 60000), WAIT_OBJECT_0);
        for (HANDLE thread : threads)
            CloseHandle(thread);
        CloseHandle(Go);

        const std::string old = ts::ReadBytes(OldLog());
        const std::string log = ts::ReadBytes(Log());
        // Comes before the substr check: an old log that is missing or short stops the test here
        // with its size shown.
        ASSERT_GE(old.size(), before.size());
        EXPECT_EQ(old.substr(0, before.size()), before) << "the old log starts as the log did";
        std::map<std::string, int> seen;
        ASSERT_NO_FATAL_FAILURE(CheckWholeLines(old, &seen));
        ASSERT_NO_FATAL_FAILURE(CheckWholeLines(log, &seen));
        // 4 writers with 300 lines each give 1200 different keys. Fewer means a lost line; the
        // loop below finds one written twice.
        EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach)) << "lines lost";
        for (const auto& line : seen)
            EXPECT_EQ(line.second, 1) << line.first;
        EXPECT_LT(log.size(), static_cast<size_t>(kLogLimitBytes)) << "moved aside only once";
    }
}

// Takes the place of WriteFile where the open must fail, so an attempt to write through a bad
// handle fails the test.
BOOL WINAPI NotCalled(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    ADD_FAILURE() << "a write to a log that could not be opened";
    return FALSE;
}

TEST_F(RunLog, ALogThatCannotBeWrittenIsGivenUpAtOnce) {
    struct Case {
        const char* what;
        // Runs inside the loop, after the clean-up, so each obstacle is set up for its own round
        // only. INVALID_HANDLE_VALUE means that there is nothing to close.
        std::function<HANDLE()> block; // what stands in the way; a handle to close after
        const wchar_t* folder;         // under the test's folder
    };
    const Case cases[] = {
        {"a folder of the log's name",
         [&] {
             CreateDirectoryW(Log().c_str(), nullptr);
             return INVALID_HANDLE_VALUE;
         },
         L""},
        {"held open by another program that shares nothing",
         [&] {
             return CreateFileW(Log().c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
         },
         L""},
        {"a folder that no longer exists", [&] { return INVALID_HANDLE_VALUE; }, L"gone\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The round before may have left a folder or a file under this name. Both removals are
        // tried, and the one that does not apply fails without effect.
        RemoveDirectoryW(Log().c_str());
        DeleteFileW(Log().c_str());
        HANDLE holder = c.block();
        const std::wstring folder = folder_ / c.folder;
        StartRunLog(folder.c_str(), folder.size());
        Sys.WriteFile = NotCalled;
        const DWORD began = GetTickCount();
        LogEvent(Event::Begin, "x=%d", 1);
        // The difference is unsigned, so it stays right even if the tick count wraps to zero
        // between the two readings.
        EXPECT_LE(GetTickCount() - began, kGiveUpBoundMs);
        Sys.WriteFile = ::WriteFile;
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        // The log must not create a missing folder in order to write into it.
        EXPECT_FALSE(ts::Exists(folder_ / L"gone"));
    }
    // A write the disk refuses changes nothing after it.
    RemoveDirectoryW(Log().c_str());
    // Points the log back at the test's own folder, since the last round had started it in one
    // that does not exist.
    Start();
    Sys.WriteFile = DiskFull;
    LogEvent(Event::Begin, "x=%d", 1);
    // NotCalled does not count, so this is the one write of this event: a full disk is not tried a
    // second time.
    EXPECT_EQ(Writes, 1u);
    Sys.WriteFile = ::WriteFile;
    LogEvent(Event::End, "");
    const std::vector<std::string> lines = ts::ReadLines(Log());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" End"), std::string::npos);
}

// The expected text is asked from the system and not spelled out, so the test holds in any display
// language. Only the line end and spaces at its tail are taken off.
TEST(SystemMessage, OneLineOfTheSystemsText) {
    wchar_t message[kSystemMessageUnits];
    SystemMessage(ERROR_FILE_NOT_FOUND, message, kSystemMessageUnits);
    wchar_t expected[kSystemMessageUnits] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ERROR_FILE_NOT_FOUND, 0, expected, kSystemMessageUnits, nullptr);
    std::wstring text = expected;
    // Without this, a failed FormatMessageW would leave the expected text empty and the comparison
    // could pass with nothing in it.
    ASSERT_FALSE(text.empty());
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    EXPECT_EQ(std::wstring(message), text);
    EXPECT_EQ(std::wstring(message).find_first_of(L"\r\n"), std::wstring::npos);
    // A code the system has no text for gives the empty text.
    SystemMessage(0x2FFFFFFF, message, kSystemMessageUnits);
    EXPECT_EQ(std::wstring(message), L"");
}

} // namespace
