// The reports to the Application log beside the run log: every kind reported
// with its ID, its type and the very text of its line, reports without the
// file, a source that cannot be opened, a report that fails or is slow, and
// strings past what the log takes. The event log calls are stand-ins that
// record what they are given; the file log is real.
#include "guard/event_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard/run_log.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace {

HANDLE const kSource = reinterpret_cast<HANDLE>(0x5A5A);
// Bounds the waits on other threads, so that a lock-up shows as a failed check after ten seconds
// instead of a run that hangs.
constexpr DWORD kThreadBoundMs = 10000;

// One call of FakeReport. The string is a copy, so it can be compared after the caller's buffer
// has gone; it stays empty when the call brings no string.
struct Report {
    WORD type;
    WORD category;
    DWORD id;
    WORD strings;
    std::wstring string;
    DWORD thread;
};

// The stand-ins are called from more than one thread in one test.
CRITICAL_SECTION Guard;
// Appended to and copied under Guard. The tests clear it without the lock, at points where they
// have no second thread running.
std::vector<Report> Reports;
std::vector<std::wstring> SourcesOpened;
size_t SourcesClosed;
// Zero lets the source open; any other value makes FakeRegister fail with it as the last error.
DWORD OpenFailure;
// What FakeReport answers. The call is recorded either way, so failed reports can be counted too.
BOOL ReportResult;
// When set, a report made on this thread waits for Release.
DWORD HeldThread;
// Held tells the test that the slow report has been recorded and is now waiting; Release lets it
// go on. Both exist only in the slow-report test and are not touched while HeldThread is 0.
HANDLE Held;
HANDLE Release;

// Gives a copy taken under the lock, so a test can look through it while another thread still
// reports.
std::vector<Report> Made() {
    EnterCriticalSection(&Guard);
    std::vector<Report> made = Reports;
    LeaveCriticalSection(&Guard);
    return made;
}

// A failing open is recorded as well. The last error is set just before the return, after the
// push_back, so that nothing in between can change the code the caller reads.
HANDLE WINAPI FakeRegister(LPCWSTR server, LPCWSTR source) {
    EXPECT_EQ(server, nullptr) << "the log of this computer";
    SourcesOpened.push_back(source ? source : L"(null)");
    if (OpenFailure == 0) return kSource;
    SetLastError(OpenFailure);
    return nullptr;
}

BOOL WINAPI FakeReport(HANDLE source, WORD type, WORD category, DWORD id, PSID user, WORD strings,
                       DWORD dataSize, LPCWSTR* string, LPVOID data) {
    EXPECT_EQ(source, kSource);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(dataSize, 0u);
    EXPECT_EQ(data, nullptr);
    Report report{type, category, id, strings, L"", GetCurrentThreadId()};
    if (strings > 0 && string && string[0]) report.string = string[0];
    EnterCriticalSection(&Guard);
    Reports.push_back(report);
    LeaveCriticalSection(&Guard);
    if (HeldThread != 0 && GetCurrentThreadId() == HeldThread) {
        SetEvent(Held);
        WaitForSingleObject(Release, kThreadBoundMs);
    }
    return ReportResult;
}

// Counts the closes, so that a test can tell one close of an opened source from none after a
// failed open.
BOOL WINAPI FakeDeregister(HANDLE source) {
    EXPECT_EQ(source, kSource);
    ++SourcesClosed;
    return TRUE;
}

// The file's lines are compared as UTF-8 while reports are UTF-16; this brings a report to the
// form of the lines.
std::string Utf8(const std::wstring& wide) {
    return ts::Narrow(wide);
}

class EventReports : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitializeCriticalSection(&Guard); }
    static void TearDownTestSuite() { DeleteCriticalSection(&Guard); }
    void SetUp() override {
        Reports.clear();
        SourcesOpened.clear();
        SourcesClosed = 0;
        OpenFailure = 0;
        ReportResult = TRUE;
        HeldThread = 0;
        Sys.RegisterEventSourceW = FakeRegister;
        Sys.ReportEventW = FakeReport;
        Sys.DeregisterEventSource = FakeDeregister;
    }
    void TearDown() override {
        StopRunLog();
        StopEventReports();
        ResetSystemCalls();
    }

    // Not part of SetUp, because some tests need reports without a file log, or events logged
    // before it starts.
    void StartFileLog() { StartRunLog(folder_.Path().c_str(), folder_.Path().size()); }
    std::wstring Log() const { return folder_ / L"RavlokLog.txt"; }

    ts::TempFolder folder_;
};

// Every kind of the table goes both ways, its report the line's text after
// the time stamp, with the same escapes; details made in pieces too.
TEST_F(EventReports, EveryKindIsReportedWithItsIdItsTypeAndTheTextOfItsLine) {
    StartFileLog();
    ASSERT_EQ(StartEventReports(), 0u);
    EXPECT_EQ(SourcesOpened, std::vector<std::wstring>{L"Ravlok"});
    const std::wstring title = L"a\"b\\c\r\n\x5BBD\x5B57 \xD83D\xDE00";
    // The word is also passed as the first detail, which is why the first line expected below
    // reads "Begin Begin" and ends with n=100, the ID of that kind.
    for (const EventKind& row : kEventKinds)
        LogEvent(row.kind, "%s title=\"%w\" n=%u", row.word, title.c_str(), row.id);
    // This event comes after one for each row, so it is the line and report at index
    // kEventKindCount. Its tab is expected as the text \x09.
    Text details;
    AppendLogDetails(&details, "<%w>", L"\x7A0B\x5E8F\t");
    LogEventDetails(Event::Begin, details);

    const std::vector<std::string> lines = ts::LoggedEvents(Log());
    const std::vector<Report> made = Made();
    ASSERT_EQ(lines.size(), kEventKindCount + 1);
    // Has to stop the test when it fails, since the loop uses one index for both lists.
    ASSERT_EQ(made.size(), lines.size());
    for (size_t i = 0; i < made.size(); ++i) {
        const EventKind& row = i < kEventKindCount ? kEventKinds[i] : KindOf(Event::Begin);
        SCOPED_TRACE(row.word);
        EXPECT_EQ(made[i].id, row.id);
        EXPECT_EQ(made[i].type, row.type);
        EXPECT_EQ(made[i].category, 0);
        EXPECT_EQ(made[i].strings, 1);
        EXPECT_EQ(Utf8(made[i].string), lines[i]);
        // With 0 as its start, rfind can match only at the beginning, so this checks that the line
        // opens with the kind's word and a space.
        EXPECT_EQ(lines[i].rfind(std::string(row.word) + " ", 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines[0], "Begin Begin title=\"a\\\"b\\\\c\\r\\n宽字 😀\" n=100");
    EXPECT_EQ(lines.back(), "Begin <程序\\x09>");
}

// Every kind's ID and type as the README gives them to a collector's rules:
// information for the normal course, a warning for what to look at, an error
// for what failed.
TEST_F(EventReports, TheTypesTellTheNormalCourseWhatToLookAtAndWhatFailed) {
    struct Case {
        Event kind;
        DWORD id;
        WORD type;
    };
    constexpr WORD kInfo = EVENTLOG_INFORMATION_TYPE;
    constexpr WORD kWarn = EVENTLOG_WARNING_TYPE;
    constexpr WORD kFail = EVENTLOG_ERROR_TYPE;
    // IDs and types are written out instead of taken from kEventKinds, so that changing one there
    // fails here until this table is changed too.
    const Case cases[] = {
        {Event::Begin, 100, kInfo},
        {Event::End, 101, kInfo},
        {Event::LockFailed, 102, kFail},
        {Event::Reloaded, 103, kInfo},
        {Event::ReloadFailed, 104, kFail},
        {Event::Started, 200, kInfo},
        {Event::StartFailed, 201, kFail},
        {Event::FailedCycles, 202, kWarn},
        {Event::Hint, 203, kWarn},
        {Event::Hung, 204, kWarn},
        {Event::EndFailed, 205, kFail},
        {Event::NotOurs, 206, kWarn},
        {Event::NoName, 207, kWarn},
        {Event::Ignored, 208, kWarn},
        {Event::Memory, 209, kWarn},
        {Event::Scheduled, 210, kWarn},
        {Event::Restart, 211, kWarn},
        {Event::MemoryUnread, 212, kFail},
        {Event::Exited, 213, kWarn},
        {Event::NoWatch, 214, kFail},
        {Event::OutputFailed, 215, kFail},
        {Event::OutputRollFailed, 216, kFail},
        {Event::NotifyFailed, 217, kFail},
        {Event::NoTree, 218, kFail},
        {Event::Waiting, 219, kInfo},
        {Event::Stopped, 220, kInfo},
        {Event::Close, 221, kInfo},
        {Event::Closed, 300, kInfo},
        {Event::SessionEndAsked, 400, kInfo},
        {Event::SessionEndCalledOff, 401, kInfo},
        {Event::SessionEndTimedOut, 402, kWarn},
        {Event::SessionEnded, 403, kInfo},
        {Event::RollFailed, 500, kFail},
        {Event::EventLogFailed, 501, kFail},
        {Event::LogFailed, 502, kFail},
        {Event::StatusFailed, 503, kFail},
    };
    // Marks the kinds that have a row above, so a kind added to kEventKinds without one is named
    // by the last loop.
    std::vector<bool> seen(kEventKindCount, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(KindOf(c.kind).word);
        EXPECT_EQ(KindOf(c.kind).id, c.id);
        EXPECT_EQ(KindOf(c.kind).type, c.type);
        seen[static_cast<size_t>(c.kind)] = true;
    }
    for (size_t i = 0; i < kEventKindCount; ++i)
        EXPECT_TRUE(seen[i]) << kEventKinds[i].word << " has no row here";
}

TEST_F(EventReports, WithoutTheFileLogOnlyReportsAreMade) {
    ASSERT_EQ(StartEventReports(), 0u);
    // Reports alone count as the run log being on; once they stop, with no file log either, it is
    // off again.
    EXPECT_TRUE(RunLogOn());
    LogEvent(Event::Started, "ProcessSafe pid=%d", 7);
    LogEvent(Event::End, "");
    EXPECT_FALSE(ts::Exists(Log()));
    const std::vector<Report> made = Made();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].string, L"Started ProcessSafe pid=7");
    // With empty details the text is the bare word, with no space after it.
    EXPECT_EQ(made[1].string, L"End");
    StopEventReports();
    EXPECT_EQ(SourcesClosed, 1u);
    EXPECT_FALSE(RunLogOn());
}

TEST_F(EventReports, ASourceThatCannotBeOpenedGivesNoReports) {
    OpenFailure = ERROR_ACCESS_DENIED;
    EXPECT_EQ(StartEventReports(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(EventReportsOn());
    EXPECT_FALSE(RunLogOn());
    // Neither log is on yet, so this event leaves no trace; the file below holds only the "End"
    // logged after its start.
    LogEvent(Event::Started, "pid=%d", 1);
    StartFileLog();
    LogEvent(Event::End, "");
    EXPECT_TRUE(Made().empty());
    EXPECT_EQ(ts::LoggedEvents(Log()), std::vector<std::string>{"End"});
    StopEventReports();
    EXPECT_EQ(SourcesClosed, 0u) << "nothing to close";
}

TEST_F(EventReports, AReportThatFailsIsDroppedAndTriedNoMore) {
    StartFileLog();
    ASSERT_EQ(StartEventReports(), 0u);
    // Set after the start, so the source opens normally and only the reports fail. Three events
    // must give exactly three calls: a retry would give more, and switching off after the first
    // failure would give one.
    ReportResult = FALSE;
    for (int i = 0; i < 3; ++i)
        LogEvent(Event::Started, "pid=%d", i);
    ASSERT_EQ(Made().size(), 3u) << "one call an event";
    EXPECT_EQ(Made()[2].string, L"Started pid=2");
    EXPECT_EQ(ts::LoggedEvents(Log()).size(), 3u);
}

// A report that never comes back on one thread: another thread's events
// still get their lines and their reports.
DWORD WINAPI LogClosed(LPVOID) {
    LogEvent(Event::Closed, "pid=%u", 1u);
    return 0;
}

DWORD WINAPI LogStarted(LPVOID) {
    LogEvent(Event::Started, "pid=%u", 2u);
    return 0;
}

TEST_F(EventReports, ASlowReportHoldsUpNoOtherThread) {
    StartFileLog();
    ASSERT_EQ(StartEventReports(), 0u);
    Held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Created suspended so that HeldThread is set before the thread can log. If it ran at once,
    // its report might pass FakeReport's check and never be held.
    HANDLE closer = CreateThread(nullptr, 0, LogClosed, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(closer, nullptr);
    HeldThread = GetThreadId(closer);
    ResumeThread(closer);
    ASSERT_EQ(WaitForSingleObject(Held, kThreadBoundMs), WAIT_OBJECT_0);
    HANDLE other = CreateThread(nullptr, 0, LogStarted, nullptr, 0, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WaitForSingleObject(other, kThreadBoundMs), WAIT_OBJECT_0);
    // A wait of zero only asks whether the thread has ended. It has not, so the other thread
    // finished while this report was still held.
    EXPECT_EQ(WaitForSingleObject(closer, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The line of the held report is already in the file, which shows that a line is written
    // before its report is made.
    EXPECT_EQ(ts::LoggedEvents(Log()), (std::vector<std::string>{"Closed pid=1", "Started pid=2"}));
    SetEvent(Release);
    EXPECT_EQ(WaitForSingleObject(closer, kThreadBoundMs), WAIT_OBJECT_0);
    const std::vector<Report> made = Made();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].string, L"Started pid=2");
    CloseHandle(other);
    CloseHandle(closer);
    CloseHandle(Held);
    CloseHandle(Release);
}

TEST_F(EventReports, AStringPastWhatTheLogTakesIsCutOnAWholeCharacter) {
    struct Case {
        const char* what;
        size_t plainUnits; // after "Hint ", before a character of two units
        size_t reported;
    };
    const size_t most = static_cast<size_t>(kMostReportUnits);
    const size_t word = 5; // "Hint "
    // The text is "Hint " (5 units), the plain units, a pair of 2 and "yz". With most - 7 plain
    // units the pair ends exactly at the limit and only "yz" is cut. With most - 6, one unit is
    // left, too little for the pair, so most - 1 are reported. With most - 5 the plain units fill
    // the limit and the pair is dropped whole.
    const Case cases[] = {
        {"all of it fits", most - word - 2, most},
        {"the pair would be split", most - word - 1, most - 1},
        {"the pair falls past the end", most - word, most},
    };
    ASSERT_EQ(StartEventReports(), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves only this case's report, so that the count of one and index 0 hold in each round.
        Reports.clear();
        const std::wstring details = std::wstring(c.plainUnits, L'x') + L"\xD83D\xDE00" + L"yz";
        LogEvent(Event::Hint, "%w", details.c_str());
        ASSERT_EQ(Made().size(), 1u);
        const std::wstring& string = Made()[0].string;
        EXPECT_EQ(string.size(), c.reported);
        EXPECT_EQ(string, (L"Hint " + details).substr(0, c.reported));
    }
}

// The log past its limit and its old log held: the line that tells of it and
// its report come before the event's own.
TEST_F(EventReports, ALogThatCannotBeMovedAsideIsReportedBeforeTheEvent) {
    ts::WriteBytes(Log(), ts::LogFiller("\xEF\xBB\xBF", static_cast<size_t>(kLogLimitBytes) + 10));
    const std::wstring old = folder_ / L"RavlokLog.old.txt";
    ts::WriteBytes(old, "older\r\n");
    // Sharing leaves out FILE_SHARE_DELETE, so while this handle is open Windows lets nobody
    // delete, rename or replace the old log. That is what makes moving the full log aside fail.
    HANDLE holder = CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    StartFileLog();
    ASSERT_EQ(StartEventReports(), 0u);
    LogEvent(Event::Started, "pid=%d", 3);
    CloseHandle(holder);
    const std::vector<std::string> lines = ts::LoggedEvents(Log());
    ASSERT_GE(lines.size(), 2u);
    const std::vector<Report> made = Made();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].id, KindOf(Event::RollFailed).id);
    EXPECT_EQ(made[0].type, EVENTLOG_ERROR_TYPE);
    // The log was not moved, so its earlier content may still come before the new lines; they are
    // therefore counted from the end.
    EXPECT_EQ(Utf8(made[0].string), lines[lines.size() - 2]);
    // Only the start is compared, as the code that follows is the system's answer to the failed
    // move.
    EXPECT_EQ(made[0].string.rfind(L"RollFailed code=", 0), 0u);
    EXPECT_EQ(made[1].string, L"Started pid=3");
    EXPECT_EQ(lines.back(), "Started pid=3");
}

} // namespace
