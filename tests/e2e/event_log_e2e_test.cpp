// The reports to the Application log from the real Ravlok.exe. Wine's event
// log functions are stubs that print what they are given on standard error
// when the process runs with WINEDEBUG=+eventlog: the type and the event ID
// of each report on a "fixme:advapi:ReportEventW" line, its string on an
// "eventlog:ReportEventW" line after it, each line after the id of the
// thread that printed it. A process Wine starts writes to its parent's
// standard error, which tools/wine-run.sh names in %RAVLOK_OUTPUT_FILE%.
// Two one-minute runs side by side, with EventLog=1 and without it, each
// guarding programs of its own names.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "guard/event_kinds.h"
#include "support/test_support.h"

namespace {

constexpr DWORD kPeriodBoundMs = 120000;
constexpr DWORD kStartBoundMs = 40000;
constexpr DWORD kPollMs = 50;
constexpr wchar_t kDebugVariable[] = L"WINEDEBUG=";
constexpr wchar_t kEventLogDebug[] = L"WINEDEBUG=+eventlog";
constexpr wchar_t kOutputVariable[] = L"RAVLOK_OUTPUT_FILE";

using ts::Quoted;

// This process's environment with the debug channels of the event log on.
std::wstring EventLogEnvironment() {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* at = strings; *at; at += wcslen(at) + 1)
        if (_wcsnicmp(at, kDebugVariable, wcslen(kDebugVariable)) != 0)
            block += std::wstring(at) + L'\0';
    FreeEnvironmentStringsW(strings);
    block += std::wstring(kEventLogDebug) + L'\0';
    return block + L'\0';
}

// One report as Wine printed it: type, ID and the string, decoded.
struct Printed {
    unsigned type;
    unsigned id;
    std::string level; // the class of the string's line: trace, warn or err
    std::string text;  // UTF-8
    bool cut;          // Wine prints only the start of a long string
};

// A string as Wine's debug output writes it: L"...", with \\, \", \n, \r,
// \t and \XXXX for any other unit outside printable ASCII.
std::string Decoded(const std::string& quoted) {
    std::wstring wide;
    for (size_t at = 0; at < quoted.size(); ++at) {
        const char c = quoted[at];
        if (c != '\\' || at + 1 >= quoted.size()) {
            wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
            continue;
        }
        const char e = quoted[++at];
        if (e == 'n')
            wide += L'\n';
        else if (e == 'r')
            wide += L'\r';
        else if (e == 't')
            wide += L'\t';
        else if (e == '"' || e == '\\')
            wide += static_cast<wchar_t>(e);
        else {
            wide += static_cast<wchar_t>(std::stoul(quoted.substr(at, 4), nullptr, 16));
            at += 3;
        }
    }
    return ts::Narrow(wide);
}

// What the thread printed of the event log: its reports, in order, and how
// many sources it opened. Lines of the event log by any other thread are
// counted in *others.
std::vector<Printed> PrintedReports(const std::string& output, DWORD thread, size_t* sourcesOpened,
                                    size_t* others) {
    static const std::regex report(
        "^fixme:advapi:ReportEventW \\([^,]*,0x([0-9a-f]+),0x[0-9a-f]+,0x([0-9a-f]+),.*");
    static const std::regex string(
        "^(trace|warn|err):eventlog:ReportEventW L\"(.*)\"(\\.\\.\\.)?\\r?$");
    static const std::regex source("^fixme:advapi:RegisterEventSourceW .*");
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%04lx:", static_cast<unsigned long>(thread));
    std::vector<Printed> printed;
    *sourcesOpened = 0;
    *others = 0;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        at = end + 1;
        const bool eventLog = line.find("ReportEventW") != std::string::npos ||
                              line.find("RegisterEventSource") != std::string::npos;
        if (line.rfind(prefix, 0) != 0) {
            *others += eventLog;
            continue;
        }
        line.erase(0, strlen(prefix));
        std::smatch m;
        if (std::regex_match(line, m, source)) ++*sourcesOpened;
        if (std::regex_match(line, m, report)) {
            printed.push_back({static_cast<unsigned>(std::stoul(m[1], nullptr, 16)),
                               static_cast<unsigned>(std::stoul(m[2], nullptr, 16)), "", "",
                               false});
        } else if (std::regex_match(line, m, string) && !printed.empty()) {
            printed.back().level = m[1];
            printed.back().text = Decoded(m[2]);
            printed.back().cut = m[3].matched;
        }
    }
    return printed;
}

// A copy of Ravlok.exe in a folder of its own, started with the event log's
// debug channels on.
struct RavlokRun {
    ts::TempFolder folder;
    PROCESS_INFORMATION info = {};

    ~RavlokRun() {
        if (!info.hProcess) return;
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }

    void Start(const std::string& settings) {
        ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
        ts::WriteBytes(folder / L"RavlokDat.ini", settings);
        STARTUPINFOW start = {};
        start.cb = sizeof start;
        std::wstring environment = EventLogEnvironment();
        ASSERT_TRUE(ts::CreateProcessAgainWhenLost(
            Quoted(folder / L"Ravlok.exe"), FALSE, CREATE_UNICODE_ENVIRONMENT,
            folder.Path().c_str(), &start, &info, &environment[0]))
            << GetLastError();
    }

    DWORD WaitEnd() const {
        if (WaitForSingleObject(info.hProcess, kPeriodBoundMs) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info.hProcess, &code);
        return code;
    }
    std::vector<std::string> LogEvents() const {
        return ts::LoggedEvents(folder / L"RavlokLog.txt");
    }
};

// A probe helper under a name of its own, and a path where nothing is.
struct Programs {
    ts::TempFolder folder;
    std::wstring name, path;

    explicit Programs(const std::wstring& exeName) : name(exeName), path(folder / exeName) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + L"probe_app.exe", path);
    }
    ~Programs() { ts::KillProcesses(name); }

    std::string Settings(const std::string& systemKeys) const {
        return "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" + systemKeys +
               "[ProcessSafe]\r\nMode=1\r\nProcessName=" + ts::Narrow(name) +
               "\r\nProcessPath=" + ts::Narrow(path) + " --stay 300\r\n" +
               "[ProcessSafe2]\r\nMode=1\r\nProcessName=" + ts::Narrow(name) + "_gone.exe" +
               "\r\nProcessPath=" + ts::Narrow(folder / L"no such folder\\gone.exe") + "\r\n";
    }
    // The first copy, once it runs, is ended: the next check starts another.
    void KillFirstCopy() const {
        ASSERT_TRUE(
            ts::WaitUntil([&] { return !ts::ProbeStarts(path).empty(); }, kStartBoundMs, kPollMs));
        ts::KillProcesses(name);
    }
    size_t Starts() const { return ts::ProbeStarts(path).size(); }
};

size_t CountStarting(const std::vector<std::string>& events, const std::string& word) {
    size_t n = 0;
    for (const std::string& event : events)
        n += event.rfind(word + " ", 0) == 0;
    return n;
}

const EventKind* KindOfLine(const std::string& event) {
    for (const EventKind& row : kEventKinds)
        if (event == row.word || event.rfind(std::string(row.word) + " ", 0) == 0) return &row;
    return nullptr;
}

TEST(EventLog, EachLoggedEventIsReportedWithItsKindAndWithoutTheKeyNothingIs) {
    wchar_t outputFile[MAX_PATH * 2] = L"";
    ASSERT_TRUE(GetEnvironmentVariableW(kOutputVariable, outputFile, MAX_PATH * 2))
        << "run through tools/wine-run.sh";
    Programs reported(L"evlog_on.exe");
    Programs silent(L"evlog_off.exe");
    RavlokRun on, off;
    on.Start(reported.Settings("EventLog=1\r\n"));
    off.Start(silent.Settings(""));
    reported.KillFirstCopy();
    silent.KillFirstCopy();
    EXPECT_EQ(on.WaitEnd(), 0u);
    EXPECT_EQ(off.WaitEnd(), 0u);
    EXPECT_GE(reported.Starts(), 2u);

    // With the key: one source, and every line of the log reported in its
    // order, with the ID and type of its kind and the line's text, all on
    // its one thread. Without it nothing of the event log at all.
    const std::string output = ts::ReadBytes(outputFile);
    const std::vector<std::string> events = on.LogEvents();
    size_t sources = 0, others = 0;
    const std::vector<Printed> printed =
        PrintedReports(output, on.info.dwThreadId, &sources, &others);
    EXPECT_EQ(sources, 1u);
    EXPECT_EQ(others, 0u) << output;
    ASSERT_EQ(printed.size(), events.size()) << output;
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(events[i]);
        const EventKind* kind = KindOfLine(events[i]);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(printed[i].id, kind->id);
        EXPECT_EQ(printed[i].type, kind->type);
        EXPECT_EQ(printed[i].level, kind->type == EVENTLOG_ERROR_TYPE     ? "err"
                                    : kind->type == EVENTLOG_WARNING_TYPE ? "warn"
                                                                          : "trace");
        if (printed[i].cut) {
            EXPECT_EQ(events[i].rfind(printed[i].text, 0), 0u) << printed[i].text;
        } else {
            EXPECT_EQ(printed[i].text, events[i]);
        }
    }
    EXPECT_EQ(CountStarting(events, "Started"), 2u);
    EXPECT_EQ(CountStarting(events, "StartFailed"), 1u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().rfind("Begin ", 0), 0u);
    EXPECT_EQ(events.back(), "End work period over, exit code 0");

    // The run without the key did the same.
    const std::vector<std::string> silentEvents = off.LogEvents();
    EXPECT_EQ(CountStarting(silentEvents, "Started"), 2u);
    ASSERT_FALSE(silentEvents.empty());
    EXPECT_EQ(silentEvents.back(), "End work period over, exit code 0");
}

} // namespace
