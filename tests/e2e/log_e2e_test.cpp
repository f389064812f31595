// The log of the real Ravlok.exe where others decide what it holds: dialog
// titles written to plant lines of their own, and a disk that runs full and
// gets its space back while Ravlok logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

constexpr DWORD kClosedMs = 20000;
// A line follows its close at once; only a loaded machine keeps it waiting.
constexpr DWORD kLineMs = 20000;
const std::string kMark = "\xEF\xBB\xBF";
// "应用程序错误" as UTF-8: the built-in marker, which the 936 prefix's titles hold.
const std::string kMarker = "应用程序错误";
const std::regex kOwnLine("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (Begin|Closed) .*");
const std::string kClosedStart = "Closed pid=";

using ts::Quoted;

// The lines of a log after its mark, split only at CR LF; false (with a
// failure) when the mark is missing, a mark stands inside, or the last line
// has no end.
bool SplitLog(const std::string& bytes, size_t from, std::vector<std::string>* lines) {
    if (bytes.rfind(kMark, 0) != 0) {
        ADD_FAILURE() << "no byte-order mark at the start";
        return false;
    }
    if (bytes.find(kMark, 1) != std::string::npos) {
        ADD_FAILURE() << "a mark inside the log";
        return false;
    }
    size_t at = from;
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the log ends inside a line: " << bytes.substr(at);
            return false;
        }
        lines->push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return true;
}

bool IsClosedLine(const std::string& line) {
    return line.size() > 20 && line.compare(20, kClosedStart.size(), kClosedStart) == 0;
}

size_t ClosedLines(const std::vector<std::string>& lines) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), IsClosedLine));
}

TEST(ForgedTitles, TheLogHoldsOnlyItsOwnLinesAndEachTitleReadsBack) {
    ASSERT_EQ(GetACP(), 936u);
    const std::vector<std::string> titles = {
        "x - " + kMarker + "\r\n2099-01-01 00:00:00 End work period over, exit code 0",
        "a\" answered=no title=\"b - " + kMarker,
        "C:\\Tools\\\"app\".exe\t- " + kMarker + "\n\x01\x7F\\",
    };
    std::vector<ts::WindowLine> lines;
    for (const std::string& title : titles)
        lines.push_back({"dialog", "keep", title});
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make(lines));

    ts::TempFolder folder;
    ts::CopyInto(ts::BinFolder() + L"Ravlok.exe", folder / L"Ravlok.exe");
    ts::WriteBytes(folder / L"RavlokDat.ini",
                   "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n[ErrorVisible]\r\nMode=1\r\n");
    ts::Child ravlok = ts::Child::Start(Quoted(folder / L"Ravlok.exe"), folder.Path());
    ASSERT_TRUE(ravlok.Started());
    ASSERT_TRUE(ts::WaitUntil([&] { return made.Closes() == titles.size(); }, kClosedMs));
    // Each close is logged once the dialog has answered it.
    std::vector<std::string> logged;
    ts::WaitUntil(
        [&] {
            logged.clear();
            const std::string bytes = ts::ReadBytes(folder / L"RavlokLog.txt");
            return bytes.size() > kMark.size() && SplitLog(bytes, kMark.size(), &logged) &&
                   ClosedLines(logged) == titles.size();
        },
        kLineMs);
    ravlok.Kill();

    for (const std::string& line : logged)
        std::cout << "  " << line << "\n";
    ASSERT_EQ(logged.size(), 1 + titles.size()) << "the Begin line and one a close";
    std::vector<std::string> readBack;
    for (const std::string& line : logged) {
        EXPECT_TRUE(std::regex_match(line, kOwnLine)) << line;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        const size_t field = line.find(" title=\"");
        if (!IsClosedLine(line)) continue;
        ASSERT_NE(field, std::string::npos) << line;
        EXPECT_EQ(line.find(" title=\"", field + 1), std::string::npos) << "a second title field";
        size_t end = 0;
        readBack.push_back(ts::ReadQuotedField(line, field + 8, &end));
        EXPECT_EQ(end, line.size()) << "the title field ends the line: " << line;
    }
    std::vector<std::string> expected = titles;
    std::sort(expected.begin(), expected.end());
    std::sort(readBack.begin(), readBack.end());
    EXPECT_EQ(readBack, expected);
}

// --- a full disk ---

// The small file system made before the test by the build machine, with
// Ravlok.exe on it; with its trailing backslash.
std::wstring SmallDisk() {
    return ts::MachineFolder(L"RAVLOK_SMALL_DISK");
}

// Writes a file until the disk takes nothing more; false when it never did.
bool FillDisk(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string chunk(4096, 'f');
    bool refused = false;
    for (DWORD size : {4096u, 512u, 1u}) {
        DWORD written = 0;
        while (WriteFile(file, chunk.data(), size, &written, nullptr) && written == size) {
        }
        refused = written < size;
    }
    CloseHandle(file);
    return refused;
}

constexpr size_t kDialogs = 10;
// Closes whose lines came while the disk was full, before space comes back.
constexpr size_t kClosesWhileFull = 4;
constexpr size_t kPage = 4096;
// Less room left in the log's last page than any line takes.
constexpr size_t kSlack = 40;

TEST(FullDisk, OnlyWholeLinesBeforeAndAfterSpaceComesBack) {
    ASSERT_EQ(GetACP(), 936u);
    const std::wstring disk = SmallDisk();
    ASSERT_FALSE(disk.empty()) << "the small disk was not made";
    ASSERT_TRUE(ts::Exists(disk + L"Ravlok.exe"));
    const std::wstring log = disk + L"RavlokLog.txt";
    const std::wstring filler = disk + L"filler.bin";
    ts::WriteBytes(disk + L"RavlokDat.ini", "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n"
                                            "[ErrorVisible]\r\nMode=1\r\n");
    std::vector<ts::WindowLine> lines;
    for (size_t i = 0; i < kDialogs; ++i)
        lines.push_back({"dialog", "keep", "disk" + std::to_string(i) + ".exe - " + kMarker});
    // Kept open: each run's one pass closes them all again.
    ts::MadeWindows made;
    ASSERT_TRUE(made.Make(lines));
    const std::regex closedLine("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Closed pid=\\d+ "
                                "answered=yes title=\"disk\\d\\.exe - 应用程序错误\"");

    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "a log with less room in its last page than a line" : "no log yet");
        // Nothing of the pass before may stay: its Ravlok is gone, and so its log.
        for (const std::wstring& file : {log, filler})
            ASSERT_TRUE(DeleteFileW(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
                << ts::Narrow(file) << ": " << GetLastError();
        const std::string before = existing ? ts::LogFiller(kMark, 2 * kPage - kSlack) : "";
        if (existing) ts::WriteBytes(log, before);
        ASSERT_TRUE(FillDisk(filler)) << "the disk never ran full";
        ULARGE_INTEGER free = {};
        ASSERT_TRUE(GetDiskFreeSpaceExW(disk.c_str(), &free, nullptr, nullptr));
        ASSERT_LT(free.QuadPart, kPage);

        const size_t closesBefore = made.Closes();
        const auto closes = [&] { return made.Closes() - closesBefore; };
        ts::Child ravlok = ts::Child::Start(Quoted(disk + L"Ravlok.exe"), disk);
        ASSERT_TRUE(ravlok.Started());
        // A close is logged before the closer's pause and the next close: the
        // Begin line and the lines of all closes but the last have been tried.
        ASSERT_TRUE(ts::WaitUntil([&] { return closes() >= kClosesWhileFull; }, kClosedMs));
        EXPECT_EQ(ts::ReadBytes(log), before) << "while the disk is full the log stays as it was";

        ASSERT_TRUE(DeleteFileW(filler.c_str()));
        // The closes after this one find space.
        const size_t closedWhenFreed = closes();
        ASSERT_TRUE(ts::WaitUntil([&] { return closes() == kDialogs; }, kClosedMs));
        const size_t from = existing ? before.size() : kMark.size();
        std::vector<std::string> logged;
        ts::WaitUntil(
            [&] {
                logged.clear();
                const std::string bytes = ts::ReadBytes(log);
                return bytes.size() > kMark.size() && SplitLog(bytes, from, &logged) &&
                       ClosedLines(logged) >= kDialogs - closedWhenFreed;
            },
            kLineMs);
        ravlok.Kill();

        const std::string bytes = ts::ReadBytes(log);
        EXPECT_EQ(bytes.substr(0, before.size()), before);
        logged.clear();
        ASSERT_TRUE(SplitLog(bytes, from, &logged));
        std::cout << "closed when space came back " << closedWhenFreed << " of " << kDialogs
                  << ", log lines after the full disk:\n";
        for (const std::string& line : logged) {
            std::cout << "  " << line << "\n";
            EXPECT_TRUE(std::regex_match(line, closedLine)) << line;
        }
        EXPECT_GE(logged.size(), kDialogs - closedWhenFreed) << "lines after space came back";
        EXPECT_LE(logged.size(), kDialogs - (kClosesWhileFull - 1))
            << "lines while the disk was full";
    }
}

} // namespace
