/*
 * Builds a table of damaged or unusual settings files, each a description, a function that creates
 * it at a given path, and the settings expected to be read from it. The writers use fixed content,
 * so the expected values hold on every run. Where a file yields no value, the table expects 0 for
 * a number and an empty string for a name or path.
 */
#include "hostile_files.h"

#include <windows.h>

#include "support/test_support.h"

namespace fault {

namespace {

constexpr size_t kBinaryBytes = 64 * 1024;
constexpr size_t kLongLineBytes = 1024 * 1024;
// The expected part of the 1048576-byte ProcessName in LongLines; the rest is cut off.
constexpr size_t kLongestValue = 65535;

// The same bytes on every run: a linear congruential sequence. The first byte
// is no byte-order mark, so the reader takes the file as ANSI text.
std::string BinaryBytes() {
    std::string bytes(kBinaryBytes, '\0');
    unsigned state = 12345;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps here by definition. The lowest bits of such a sequence repeat
        // quickly, bit 0 simply alternating, so the byte is taken from bits 16 to 23.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    bytes[0] = '\x01';
    return bytes;
}

void Binary(const std::wstring& path) {
    ts::WriteBytes(path, BinaryBytes());
}

// The line end after the bytes lets [ErrorVisible] start its own line. Its Mode=1 differs from the
// 0 of a missing key, so it shows that the sections were still found.
void BinaryThenSections(const std::wstring& path) {
    ts::WriteBytes(path,
                   BinaryBytes() + "\r\n[ErrorVisible]\r\nMode=1\r\n[SYSTEM]\r\nWorkTime=0\r\n");
}

// ProcessPath follows the overlong name to show that cutting the value does not lose the next key.
void LongLines(const std::wstring& path) {
    ts::WriteBytes(path,
                   std::string(kLongLineBytes, 'x') +
                       "\r\n[SYSTEM]\r\nWorkTime=0\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=" +
                       std::string(kLongLineBytes, 'n') + "\r\nProcessPath=C:\\Tools\\app.exe\r\n");
}

void NoSections(const std::wstring& path) {
    ts::WriteBytes(path, "WorkTime=5\r\nMode=1\r\nProcessName=app.exe\r\n"
                         "ProcessPath=C:\\Tools\\app.exe\r\n");
}

// Each repeat has a different value, so the result tells which was read: WorkTime 0 is the first,
// 5 the repeated key, 7 the repeated section.
void DuplicateKeys(const std::wstring& path) {
    ts::WriteBytes(path, "[SYSTEM]\r\nWorkTime=0\r\nWorkTime=5\r\n"
                         "[ErrorVisible]\r\nMode=1\r\nMode=0\r\n"
                         "[ProcessSafe]\r\nMode=1\r\nMode=0\r\n"
                         "ProcessName=first.exe\r\nProcessName=second.exe\r\n"
                         "ProcessPath=C:\\first.exe\r\nProcessPath=C:\\second.exe\r\n"
                         "[SYSTEM]\r\nWorkTime=7\r\n");
}

void Folder(const std::wstring& path) {
    CreateDirectoryW(path.c_str(), nullptr);
}

void Empty(const std::wstring& path) {
    ts::WriteBytes(path, "");
}

// SeenSettings starts its numbers at -1, so an expected 0 also proves that the settings were
// captured.
SeenSettings Values(int workTime, int errorVisible, int processSafe, const std::string& name = "",
                    const std::string& path = "") {
    SeenSettings seen;
    seen.WorkTime = workTime;
    seen.ErrorVisibleMode = errorVisible;
    seen.ProcessSafeMode = processSafe;
    seen.ProcessName = name;
    seen.ProcessPath = path;
    return seen;
}

} // namespace

const std::vector<HostileFile>& HostileFiles() {
    // Built on the first call and kept, so the returned reference stays valid between tests.
    static const std::vector<HostileFile> files = {
        {"binary bytes", Binary, Values(0, 0, 0)},
        {"binary bytes in front of the sections", BinaryThenSections, Values(0, 1, 0)},
        {"1 MiB lines", LongLines,
         Values(0, 0, 1, std::string(kLongestValue, 'n'), "C:\\Tools\\app.exe")},
        {"no sections", NoSections, Values(0, 0, 0)},
        {"duplicate keys and sections: the first wins", DuplicateKeys,
         Values(0, 1, 1, "first.exe", "C:\\first.exe")},
        {"a folder named RavlokDat.ini", Folder, Values(0, 0, 0)},
        {"an empty file", Empty, Values(0, 0, 0)},
    };
    return files;
}

} // namespace fault
