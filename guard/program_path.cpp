#include "guard/program_path.h"

#include <windows.h>
#include <string.h>

#include "platform/system.h"
#include "platform/wide_text.h"

namespace {

constexpr char kPathSeparator = '\\';
constexpr char kQuote = '"';
constexpr char kBlank = ' ';
constexpr char kExtensionMark = '.';
constexpr char kExeExtension[] = ".exe";
constexpr wchar_t kDriveMark = L':';
// A folder and a relative path after it, before the system folds them.
constexpr size_t kJoinedUnits = 2 * MAX_PATH;

// 1-based position of the last path separator, stepping over two-byte
// characters so that a trail byte 0x5C is not taken for one; 0 when absent.
size_t LastSeparator(const char* bytes, size_t size) {
    size_t last = 0;
    for (size_t at = 0; at < size; ++at) {
        if (IsDBCSLeadByte(static_cast<BYTE>(bytes[at])) && at + 1 < size) {
            ++at;
        } else if (bytes[at] == kPathSeparator) {
            last = at + 1;
        }
    }
    return last;
}

bool NamesExistingFile(const Text& path) {
    WideText widePath(path);
    const DWORD attributes = Sys.GetFileAttributesW(widePath.Get());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path as a program the system would run: with ".exe" added when its
// file name has no extension.
Text WithExtension(const char* bytes, size_t size) {
    Text program(bytes, size);
    const size_t separator = LastSeparator(bytes, size);
    if (memchr(bytes + separator, kExtensionMark, size - separator)) return program;
    program.Append(kExeExtension, sizeof kExeExtension - 1);
    return program;
}

} // namespace

Text CommandLineFor(const Text& path, bool* namedNoFile) {
    if (namedNoFile) *namedNoFile = false;
    if (path.Empty() || path.Data()[0] == kQuote) return path;
    if (!NamesExistingFile(path)) {
        if (namedNoFile) *namedNoFile = true;
        return path;
    }
    Text quoted(&kQuote, 1);
    if (!quoted.Append(path) || !quoted.Append(&kQuote, 1)) return Text();
    return quoted;
}

Text WorkingFolder(const Text& path) {
    const char* program = path.Data();
    size_t size = path.Size();
    if (size > 0 && program[0] == kQuote) {
        ++program;
        --size;
        const void* closing = memchr(program, kQuote, size);
        if (closing) size = static_cast<size_t>(static_cast<const char*>(closing) - program);
    }
    const size_t separator = LastSeparator(program, size);
    if (separator <= 1) return Text();
    return Text(program, separator - 1);
}

Text ProgramOf(const Text& path) {
    const char* line = path.Data();
    const size_t size = path.Size();
    if (size == 0) return Text();
    if (line[0] == kQuote) {
        const void* closing = memchr(line + 1, kQuote, size - 1);
        const size_t inside =
            closing ? static_cast<size_t>(static_cast<const char*>(closing) - line - 1) : size - 1;
        return Text(line + 1, inside);
    }
    if (NamesExistingFile(path)) return path;
    size_t firstBlank = 0;
    for (size_t at = 0; at <= size; ++at) {
        if (at < size && line[at] != kBlank) continue;
        if (firstBlank == 0) firstBlank = at;
        const Text program = WithExtension(line, at);
        if (NamesExistingFile(program)) return program;
    }
    return WithExtension(line, firstBlank);
}

// "C:\x", "C:x", "\\server\share\x" and "\x" name their place themselves.
WideText FullPathBeside(const wchar_t* besidePath, const Text& path) {
    const WideText written(path);
    if (!written.Get()) return WideText();
    const wchar_t* units = written.Get();
    // A path of one unit has its terminator in units[1].
    const bool placed = units[0] == L'\\' || units[0] == L'/' || units[1] == kDriveMark;
    const wchar_t* folderEnd = besidePath && !placed ? wcsrchr(besidePath, L'\\') : nullptr;
    const size_t folderUnits = folderEnd ? static_cast<size_t>(folderEnd - besidePath + 1) : 0;
    wchar_t joined[kJoinedUnits];
    if (folderUnits + static_cast<size_t>(written.Size()) >= kJoinedUnits) return WideText();
    memcpy(joined, besidePath, folderUnits * sizeof(wchar_t));
    memcpy(joined + folderUnits, units,
           (static_cast<size_t>(written.Size()) + 1) * sizeof(wchar_t));
    wchar_t full[MAX_PATH];
    const DWORD fullUnits = GetFullPathNameW(joined, MAX_PATH, full, nullptr);
    if (fullUnits == 0 || fullUnits >= MAX_PATH) return WideText();
    return WideText(full, static_cast<int>(fullUnits));
}
