// The settings file read through the real profile reader, from real files.
#include <gtest/gtest.h>

#include "guard/program_settings.h"
#include "guard/settings.h"
#include "support/test_support.h"

using ts::S;
using ts::T;

namespace {

// Each test writes a settings file as raw bytes into its own temporary folder, reads it back with
// ReadIniValue, and compares the text with fixed expectations. Absent files, sections, keys and
// values must all read as empty text, so a caller cannot tell them apart by the result. Further
// tests cover the length limit, code page and UTF-16 files, and FileExists. The last test reads
// the shipped sample instead of a file of its own. PathText lends out the string's own buffer, so
// its pointer holds only while that string lives, for a temporary until the full expression ends.
const wchar_t* PathText(const std::wstring& path) {
    return path.c_str();
}

// ProcessName and ProcessPath each hold a word that matches their own key, one in the same case
// and one in lower case. Spaced has blanks on both sides of the equals sign and after the value,
// to show that they are trimmed.
const char kSample[] = "[SYSTEM]\r\n"
                       "WorkTime=480\r\n"
                       "Empty=\r\n"
                       "[ErrorVisible]\r\n"
                       "Mode=1\r\n"
                       "[ProcessSafe]\r\n"
                       "Mode=1\r\n"
                       "ProcessName=ProcessName\r\n"
                       "ProcessPath=processpath\r\n"
                       "Spaced =  C:\\Tools\\app.exe  \r\n";

TEST(ReadIniValue, ValuesAndTheirAbsence) {
    ts::TempFolder folder;
    const std::wstring file = folder / L"RavlokDat.ini";
    ts::WriteBytes(file, kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"SYSTEM", "WorkTime", "480"},
        {"ErrorVisible", "Mode", "1"},
        {"SYSTEM", "Missing", ""},                     // key missing
        {"NoSuchSection", "WorkTime", ""},             // section missing
        {"SYSTEM", "Empty", ""},                       // empty value
        {"ProcessSafe", "ProcessName", ""},            // the key's own name reads as no value
        {"ProcessSafe", "ProcessPath", "processpath"}, // the same word in another case stays
        {"ProcessSafe", "Spaced", "C:\\Tools\\app.exe"},
    };
    // The file is written once and only read here, so the rows do not depend on their order.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(S(ReadIniValue(PathText(file), T(c.section), T(c.key))), c.expected);
    }
}

TEST(ReadIniValue, MissingFileGivesEmptyText) {
    ts::TempFolder folder;
    EXPECT_EQ(S(ReadIniValue(PathText(folder / L"RavlokDat.ini"), T("SYSTEM"), T("WorkTime"))), "");
}

TEST(ReadIniValue, LongValueIsCutTo65535Characters) {
    ts::TempFolder folder;
    const std::wstring file = folder / L"RavlokDat.ini";
    // A run of one letter would hide a shifted or repeated piece, so every thousandth character is
    // a marker. At 27000 it is 'b', since 27 % 26 = 1.
    std::string value(70000, 'x');
    for (size_t i = 0; i < value.size(); i += 1000)
        value[i] = static_cast<char>('a' + (i / 1000) % 26);
    ts::WriteBytes(file, "[SYSTEM]\r\nWorkTime=" + value + "\r\n");
    const std::string read = S(ReadIniValue(PathText(file), T("SYSTEM"), T("WorkTime")));
    // The value is cut rather than refused: 70000 characters go in, the first 65535 come out and
    // the last 4465 are lost.
    EXPECT_EQ(read.size(), 65535u);
    EXPECT_EQ(read, value.substr(0, 65535));
}

TEST(ReadIniValue, AnsiFileGivesCodePageBytes) {
    // The expected bytes hold only under code page 936, so another system code page stops the test
    // here.
    ASSERT_EQ(GetACP(), 936u);
    ts::TempFolder folder;
    const std::wstring file = folder / L"RavlokDat.ini";
    const std::string name = ts::Narrow(ts::Widen("记事本.exe"), 936);
    ts::WriteBytes(file, "[ProcessSafe]\r\nProcessName=" + name + "\r\n");
    EXPECT_EQ(S(ReadIniValue(PathText(file), T("ProcessSafe"), T("ProcessName"))), name);
    // Pins the input itself: three characters of two bytes each, then the four of ".exe", ten
    // bytes in all.
    EXPECT_EQ(name, "\xBC\xC7\xCA\xC2\xB1\xBE.exe");
}

TEST(ReadIniValue, Utf16FileWithByteOrderMark) {
    ts::TempFolder folder;
    const std::wstring file = folder / L"RavlokDat.ini";
    const std::wstring content = L"\xFEFF[ProcessSafe]\r\nMode=1\r\nProcessPath=" +
                                 ts::Widen("C:\\工具\\app.exe") +
                                 L"\r\n[SYSTEM]\r\nWorkTime=30\r\n";
    // The text is written as its bytes in memory, two for each wchar_t, so the mark comes first in
    // the file and nothing is converted on the way.
    ts::WriteBytes(file,
                   std::string(reinterpret_cast<const char*>(content.data()), content.size() * 2));
    EXPECT_EQ(S(ReadIniValue(PathText(file), T("SYSTEM"), T("WorkTime"))), "30");
    EXPECT_EQ(S(ReadIniValue(PathText(file), T("ProcessSafe"), T("ProcessPath"))),
              ts::Narrow(ts::Widen("C:\\工具\\app.exe"), 936));
}

// A command line keeps the quotes the file writes around it, where the
// reader alone drops a pair that encloses the whole value; every other rule
// of a value holds as ReadIniValue has it.
TEST(ReadIniValueAsWritten, KeepsTheQuotesTheFileWrites) {
    ts::TempFolder folder;
    const std::wstring file = folder / L"RavlokDat.ini";
    std::string longQuoted = "\"" + std::string(70000, 'x') + "\"";
    ts::WriteBytes(file, "[Other]\r\nPath=\"C:\\other.exe\" \"a\"\r\n"
                         "[ProcessSafe]\r\n"
                         "; Quoted=\"C:\\commented.exe\" \"x\"\r\n"
                         "Quoted=\"C:\\a b\\p.exe\" \"--config=C:\\a b.json\"\r\n"
                         "Whole=\"C:\\a b\\p.exe\"\r\n"
                         "Single='C:\\p.exe' 'x'\r\n"
                         "Mixed=\"C:\\p.exe' \r\n"
                         "Inner=C:\\p.exe \"x\"\r\n"
                         "Plain=C:\\p.exe -x\r\n"
                         "  Spaced   =   \"C:\\p.exe\" \"x\"   \r\n"
                         "CASE=\"C:\\p.exe\" \"upper\"\r\n"
                         "Twice=\"C:\\first.exe\" \"1\"\r\n"
                         "Twice=\"C:\\second.exe\" \"2\"\r\n"
                         "Empty=\r\n"
                         "Quotes=\"\"\r\n"
                         "Lone=\"\r\n"
                         "Name=\"Name\"\r\n"
                         "Self=Self\r\n"
                         "Long=" +
                             longQuoted + "\r\n");
    struct Case {
        const char* key;
        const char* expected;
    };
    const Case kCases[] = {
        {"Quoted", "\"C:\\a b\\p.exe\" \"--config=C:\\a b.json\""},
        {"Whole", "\"C:\\a b\\p.exe\""},
        {"Single", "'C:\\p.exe' 'x'"},
        {"Mixed", "\"C:\\p.exe'"},
        {"Inner", "C:\\p.exe \"x\""},
        {"Plain", "C:\\p.exe -x"},
        {"Spaced", "\"C:\\p.exe\" \"x\""},
        {"case", "\"C:\\p.exe\" \"upper\""},
        {"Twice", "\"C:\\first.exe\" \"1\""},
        {"Path", ""},    // in another section only
        {"Missing", ""}, // no such key
        {"Empty", ""},
        {"Quotes", ""}, // the reader's empty value
        {"Lone", "\""},
        {"Name", ""}, // the reader's value is the key's own name
        {"Self", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(S(ReadIniValueAsWritten(PathText(file), T("ProcessSafe"), T(c.key))), c.expected);
    }
    const std::string cut = S(ReadIniValueAsWritten(PathText(file), T("ProcessSafe"), T("Long")));
    EXPECT_EQ(cut.size(), 65535u);
    EXPECT_EQ(cut, S(ReadIniValue(PathText(file), T("ProcessSafe"), T("Long"))));
    EXPECT_EQ(
        S(ReadIniValueAsWritten(PathText(folder / L"none.ini"), T("ProcessSafe"), T("Quoted"))),
        "");
}

// A section longer than the first room the lines are read into is read
// again into more.
TEST(ReadIniValueAsWritten, ALongSectionIsReadWhole) {
    ts::TempFolder folder;
    const std::wstring file = folder / L"RavlokDat.ini";
    std::string filler;
    for (int i = 0; i < 3; ++i)
        filler += "Filler" + std::to_string(i) + "=" + std::string(60000, 'f') + "\r\n";
    ts::WriteBytes(file, "[ProcessSafe]\r\n" + filler + "Quoted=\"C:\\a b\\p.exe\" \"x\"\r\n");
    EXPECT_EQ(S(ReadIniValueAsWritten(PathText(file), T("ProcessSafe"), T("Quoted"))),
              "\"C:\\a b\\p.exe\" \"x\"");
}

TEST(FileExists, FilesAndFoldersExist) {
    ts::TempFolder folder;
    ts::WriteBytes(folder / L"RavlokDat.ini", "");
    ASSERT_TRUE(CreateDirectoryW((folder / L"sub").c_str(), nullptr));
    EXPECT_EQ(FileExists(PathText(folder / L"RavlokDat.ini")), 1);
    // A folder counts as existing, so a result of 1 does not prove that the path can be read as a
    // file.
    EXPECT_EQ(FileExists(PathText(folder / L"sub")), 1);
    EXPECT_EQ(FileExists(PathText(folder / L"nothing.ini")), 0);
    EXPECT_EQ(FileExists(nullptr), 0);
}

} // namespace

namespace {

// The sample shipped with the program reads as it says.
TEST(SampleSettings, ReadsAsDocumented) {
    std::wstring sample = ts::Widen(RAVLOK_SAMPLE_SETTINGS);
    for (wchar_t& c : sample)
        if (c == L'/') c = L'\\';
    // Under Wine the build tree's Unix path is on drive Z:.
    if (!sample.empty() && sample[0] == L'\\') sample = L"Z:" + sample;
    const wchar_t* path = sample.c_str();
    ASSERT_EQ(FileExists(path), 1);
    EXPECT_EQ(S(ReadIniValue(path, T("SYSTEM"), T("WorkTime"))), "1");
    EXPECT_EQ(S(ReadIniValue(path, T("ErrorVisible"), T("Mode"))), "1");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("Mode"))), "1");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("ProcessName"))), "notepad.exe");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("ProcessPath"))),
              "C:\\windows\\system32\\notepad.exe");
    // The settings of our own are there to be found, and off.
    EXPECT_EQ(S(ReadIniValue(path, T("SYSTEM"), T("Log"))), "0");
    EXPECT_EQ(S(ReadIniValue(path, T("SYSTEM"), T("EventLog"))), "0");
    EXPECT_EQ(S(ReadIniValue(path, T("SYSTEM"), T("Status"))), "0");
    EXPECT_EQ(S(ReadIniValue(path, T("SYSTEM"), T("Reload"))), "0");
    EXPECT_EQ(S(ReadIniValue(path, T("ErrorVisible"), T("Repeat"))), "0");
    EXPECT_EQ(S(ReadIniValue(path, T("ErrorVisible"), T("Title"))), "");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("MemoryRestart"))), "0");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("RestartAt"))), "");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("CloseWait"))), "10");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("Output"))), "");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("OutputLimit"))), "10");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("Notify"))), "");
    EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T("Tree"))), "0");
    // The keys of how a program is started are there, empty: the design's
    // start, with nothing said about them.
    for (const char* key :
         {"Show", "Folder", "Environment", "StartDelay", "After", "StopCodes", "CloseAtEnd"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(S(ReadIniValue(path, T("ProcessSafe"), T(key))), "");
    }
    ProgramSettings settings = ReadProgramSettings(path, "ProcessSafe");
    EXPECT_EQ(settings.ignoredCount, 0);
    EXPECT_EQ(settings.start.show, SW_SHOWNORMAL);
    EXPECT_EQ(settings.start.creationFlags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(settings.start.environment.Get(), nullptr);
    EXPECT_EQ(ts::Narrow(std::wstring(settings.start.folder.Get())), "C:\\windows\\system32");
    EXPECT_EQ(settings.startDelaySeconds, kNoStartDelay);
    EXPECT_EQ(settings.after, kNoAfter);
    EXPECT_EQ(settings.stopCodeCount, 0);
    EXPECT_EQ(settings.closeAtEnd, 0);
    ReleaseSettingsTexts(settings);
}

} // namespace
