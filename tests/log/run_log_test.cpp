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

const std::string kMark = "\xEF\xBB\xBF";
// Bound on a line given up because the log cannot be written.
constexpr DWORD kGiveUpBoundMs = kLogBusyWaitMs + 800;

std::vector<SYSTEMTIME> Times;
size_t NextTime;

void WINAPI SteppedLocalTime(LPSYSTEMTIME time) {
    *time = Times[NextTime < Times.size() ? NextTime++ : Times.size() - 1];
}

struct FileCall {
    std::wstring path;
    DWORD access;
    DWORD share;
    DWORD disposition;
};
std::vector<FileCall> Opens;
size_t Writes;

HANDLE WINAPI RecordingCreateFile(LPCWSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE model) {
    Opens.push_back({path, access, share, disposition});
    return CreateFileW(path, access, share, security, disposition, flags, model);
}

BOOL WINAPI RecordingWriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                               LPOVERLAPPED overlapped) {
    ++Writes;
    return WriteFile(file, bytes, size, written, overlapped);
}

BOOL WINAPI DiskFull(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    ++Writes;
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

class RunLog : public ::testing::Test {
  protected:
    void SetUp() override {
        StopRunLog();
        Opens.clear();
        Writes = 0;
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
    ASSERT_EQ(GetACP(), 936u);
    Times = {{2026, 1, 5, 2, 3, 4, 5, 999}, {2026, 12, 4, 31, 23, 59, 59, 0}};
    NextTime = 0;
    Sys.GetLocalTime = SteppedLocalTime;
    Start();
    ASSERT_TRUE(RunLogOn());
    const Text title = ts::T(ts::Narrow(ts::Widen("crash.exe - 应用程序错误"), 936));
    LogEvent("Closed", "n=%d u=%u s=%s t=\"%t\" w=\"%w\" 100%%", -5, 4000000000u, "plain", &title,
             L"\x5BBD\x5B57\x7B26");
    LogEvent("End", "");
    EXPECT_EQ(ts::ReadBytes(Log()), kMark + "2026-01-02 03:04:05 Closed n=-5 u=4000000000 s=plain "
                                            "t=\"crash.exe - 应用程序错误\" w=\"宽字符\" 100%\r\n"
                                            "2026-12-31 23:59:59 End\r\n");
}

TEST_F(RunLog, WithoutStartNothingIsWritten) {
    const std::set<std::string> before = fault::FolderState(folder_.Path());
    Sys.CreateFileW = RecordingCreateFile;
    EXPECT_FALSE(RunLogOn());
    LogEvent("Begin", "x=%d", 1);
    EXPECT_TRUE(Opens.empty());
    EXPECT_EQ(fault::FolderState(folder_.Path()), before);
}

TEST_F(RunLog, EachLineIsOneOpenForAppendingOneWriteAndNoHandleKept) {
    Start();
    LogEvent("Begin", "");
    Sys.CreateFileW = RecordingCreateFile;
    Sys.WriteFile = RecordingWriteFile;
    const std::vector<std::string> handlesBefore = ts::OwnHandles();
    for (int i = 0; i < 3; ++i)
        LogEvent("Started", "pid=%d", i);
    EXPECT_EQ(ts::OwnHandles(), handlesBefore);
    ASSERT_EQ(Opens.size(), 3u);
    EXPECT_EQ(Writes, 3u);
    for (const FileCall& open : Opens) {
        EXPECT_EQ(open.path, Log());
        // Appending only: every write goes to the end, whatever came before it.
        EXPECT_TRUE(open.access & FILE_APPEND_DATA);
        EXPECT_FALSE(open.access & FILE_WRITE_DATA);
        // Readers, movers and deleters are never shut out.
        EXPECT_TRUE(open.share & FILE_SHARE_READ);
        EXPECT_TRUE(open.share & FILE_SHARE_DELETE);
    }
    EXPECT_EQ(ts::ReadLines(Log()).size(), 4u);
}

TEST_F(RunLog, TheLogCanBeReadMovedAndDeletedWhileRavlokRuns) {
    Start();
    LogEvent("One", "");
    // A reader that keeps the file open, as a viewer following it would.
    HANDLE reader = CreateFileW(Log().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    LogEvent("Two", "");
    CloseHandle(reader);
    ASSERT_TRUE(MoveFileW(Log().c_str(), (folder_ / L"kept.txt").c_str()));
    LogEvent("Three", "");
    const std::vector<std::string> kept = ts::ReadLines(folder_ / L"kept.txt");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NE(kept[1].find(" Two"), std::string::npos);
    const std::string fresh = ts::ReadBytes(Log());
    EXPECT_EQ(fresh.rfind(kMark, 0), 0u) << "a new log starts with its mark";
    EXPECT_NE(fresh.find(" Three\r\n"), std::string::npos);
    ASSERT_TRUE(DeleteFileW(Log().c_str()));
    LogEvent("Four", "");
    EXPECT_EQ(ts::ReadLines(Log()).size(), 1u);
}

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
        if (c.olderOldLog) ts::WriteBytes(OldLog(), "older\r\n");
        Start();
        LogEvent("Started", "pid=%d", 42);
        const std::string log = ts::ReadBytes(Log());
        if (c.movedAside) {
            EXPECT_EQ(ts::ReadBytes(OldLog()), before);
            ASSERT_EQ(log.rfind(kMark, 0), 0u);
            EXPECT_NE(log.find(" Started pid=42\r\n"), std::string::npos);
            EXPECT_EQ(ts::ReadLines(Log()).size(), 1u);
        } else {
            EXPECT_FALSE(ts::Exists(OldLog()));
            EXPECT_EQ(log.substr(0, before.size()), before);
            EXPECT_EQ(log.size(), before.size() + std::string(" Started pid=42\r\n").size() + 19);
        }
    }
}

// Whole lines of the form every line has, and where each thread's lines went.
void CheckWholeLines(const std::string& bytes, std::map<std::string, int>* seen) {
    ASSERT_EQ(bytes.rfind(kMark, 0), 0u);
    EXPECT_EQ(bytes.find(kMark, 1), std::string::npos) << "a mark inside the log";
    const std::regex whole(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (Filler \\d+x*|Line t\\d n\\d+)");
    size_t at = kMark.size();
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        const std::string line = bytes.substr(at, end - at);
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        const size_t tag = line.find(" Line ");
        if (tag != std::string::npos) ++(*seen)[line.substr(tag + 6)];
        at = end + 2;
    }
}

constexpr int kWriters = 4;
constexpr int kLinesEach = 300;
HANDLE Go = nullptr;

DWORD WINAPI Writer(LPVOID parameter) {
    const int thread = static_cast<int>(reinterpret_cast<INT_PTR>(parameter));
    WaitForSingleObject(Go, INFINITE);
    for (int n = 0; n < kLinesEach; ++n)
        LogEvent("Line", "t%d n%d", thread, n);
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
        ASSERT_GE(old.size(), before.size());
        EXPECT_EQ(old.substr(0, before.size()), before) << "the old log starts as the log did";
        std::map<std::string, int> seen;
        ASSERT_NO_FATAL_FAILURE(CheckWholeLines(old, &seen));
        ASSERT_NO_FATAL_FAILURE(CheckWholeLines(log, &seen));
        EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach)) << "lines lost";
        for (const auto& line : seen)
            EXPECT_EQ(line.second, 1) << line.first;
        EXPECT_LT(log.size(), static_cast<size_t>(kLogLimitBytes)) << "moved aside only once";
    }
}

BOOL WINAPI NotCalled(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    ADD_FAILURE() << "a write to a log that could not be opened";
    return FALSE;
}

TEST_F(RunLog, ALogThatCannotBeWrittenIsGivenUpAtOnce) {
    struct Case {
        const char* what;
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
        RemoveDirectoryW(Log().c_str());
        DeleteFileW(Log().c_str());
        HANDLE holder = c.block();
        const std::wstring folder = folder_ / c.folder;
        StartRunLog(folder.c_str(), folder.size());
        Sys.WriteFile = NotCalled;
        const DWORD began = GetTickCount();
        LogEvent("Begin", "x=%d", 1);
        EXPECT_LE(GetTickCount() - began, kGiveUpBoundMs);
        Sys.WriteFile = ::WriteFile;
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        EXPECT_FALSE(ts::Exists(folder_ / L"gone"));
    }
    // A write the disk refuses changes nothing after it.
    RemoveDirectoryW(Log().c_str());
    Start();
    Sys.WriteFile = DiskFull;
    LogEvent("Begin", "x=%d", 1);
    EXPECT_EQ(Writes, 1u);
    Sys.WriteFile = ::WriteFile;
    LogEvent("End", "");
    const std::vector<std::string> lines = ts::ReadLines(Log());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" End"), std::string::npos);
}

TEST(SystemMessage, OneLineOfTheSystemsText) {
    wchar_t message[kSystemMessageUnits];
    SystemMessage(ERROR_FILE_NOT_FOUND, message, kSystemMessageUnits);
    wchar_t expected[kSystemMessageUnits] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ERROR_FILE_NOT_FOUND, 0, expected, kSystemMessageUnits, nullptr);
    std::wstring text = expected;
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
