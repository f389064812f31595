#include "guard/settings.h"

#include <stdlib.h>
#include <string.h>

#include "guard/number.h"
#include "platform/system.h"
#include "platform/wide_text.h"

namespace {

// The profile reader gives at most this many characters, the ending zero included.
constexpr DWORD kValueBufferUnits = 65536;
constexpr DWORD kMostValueUnits = kValueBufferUnits - 1;
// A section's lines are read into room for the longest value and more; a
// section that fills its room is read again into four times as much, up to
// room for 64 of the longest values.
constexpr DWORD kFirstSectionUnits = 2 * kValueBufferUnits;
constexpr DWORD kMostSectionUnits = 64 * kValueBufferUnits;
constexpr DWORD kSectionGrowth = 4;
// The section reader tells a section cut short by this count below the room.
constexpr DWORD kSectionCutMark = 2;
constexpr wchar_t kKeyEnd = L'=';
constexpr wchar_t kDoubleQuote = L'"';
constexpr wchar_t kSingleQuote = L'\'';

// The value as the profile reader gives it, in buffer: its count of units,
// or -1 for the key's own name. The key itself is the default, so a missing
// file, section or key reads back as the key's own name.
int ReadValueUnits(const wchar_t* path, const WideText& section, const WideText& key,
                   wchar_t* buffer) {
    const DWORD count = Sys.GetPrivateProfileStringW(section.Get(), key.Get(), key.Get(), buffer,
                                                     kValueBufferUnits, path);
    const bool isKeyName = static_cast<int>(count) == key.Size() &&
                           (count == 0 || memcmp(buffer, key.Get(), count * sizeof(wchar_t)) == 0);
    return isKeyName ? -1 : static_cast<int>(count);
}

wchar_t AsciiUpper(wchar_t unit) {
    return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - L'a' + L'A') : unit;
}

// Whether a line of the section, "key=value", is the ASCII key's, letter
// case aside.
bool IsLineOf(const wchar_t* line, const WideText& key) {
    for (int at = 0; at < key.Size(); ++at)
        if (AsciiUpper(line[at]) != AsciiUpper(key.Get()[at])) return false;
    return line[key.Size()] == kKeyEnd;
}

// The section's lines, each "key=value" and zero-ended, as the profile
// reader gives them: the value as written, quotes and all. The units read,
// or 0 when there are none or they do not fit the largest room.
DWORD ReadSectionLines(const wchar_t* path, const WideText& section, wchar_t** lines) {
    *lines = nullptr;
    for (DWORD room = kFirstSectionUnits; room <= kMostSectionUnits; room *= kSectionGrowth) {
        free(*lines);
        *lines = static_cast<wchar_t*>(malloc(room * sizeof(wchar_t)));
        if (!*lines) return 0;
        const DWORD units = Sys.GetPrivateProfileSectionW(section.Get(), *lines, room, path);
        if (units + kSectionCutMark != room) return units;
    }
    return 0;
}

// The value of the key's first line as written (*written units of it, cut
// at 65535 as the reader cuts), when the reader's value is that one with a pair
// of enclosing quotes dropped; otherwise (nothing was dropped, or that line
// is not the one the reader took) nullptr.
const wchar_t* EnclosedAsWritten(const wchar_t* lines, DWORD units, const WideText& key,
                                 const wchar_t* value, int count, int* written) {
    for (DWORD at = 0; at < units && lines[at] != L'\0';) {
        const wchar_t* line = lines + at;
        const int size = static_cast<int>(wcslen(line));
        at += static_cast<DWORD>(size) + 1;
        if (size <= key.Size() || !IsLineOf(line, key)) continue;
        const wchar_t* raw = line + key.Size() + 1;
        const int rawSize = size - key.Size() - 1;
        const bool enclosed = rawSize == count + 2 && raw[0] == raw[rawSize - 1] &&
                              (raw[0] == kDoubleQuote || raw[0] == kSingleQuote) &&
                              memcmp(raw + 1, value, count * sizeof(wchar_t)) == 0;
        if (!enclosed) return nullptr;
        *written = rawSize < static_cast<int>(kMostValueUnits) ? rawSize : kMostValueUnits;
        return raw;
    }
    return nullptr;
}

} // namespace

int32_t FileExists(const wchar_t* path) {
    return Sys.GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

Text ReadIniValue(const wchar_t* path, const Text& section, const Text& key) {
    Text value;
    wchar_t* buffer = static_cast<wchar_t*>(malloc(kValueBufferUnits * sizeof(wchar_t)));
    if (!buffer) return value;
    const int count = ReadValueUnits(path, WideText(section), WideText(key), buffer);
    if (count >= 0) value = TextFromWide(buffer, count);
    free(buffer);
    return value;
}

// The reader decides what the value is, by the rules ReadIniValue keeps;
// the section's lines, read only for a value that is not empty, give back a
// pair of quotes it dropped.
Text ReadIniValueAsWritten(const wchar_t* path, const Text& section, const Text& key) {
    Text value;
    wchar_t* buffer = static_cast<wchar_t*>(malloc(kValueBufferUnits * sizeof(wchar_t)));
    if (!buffer) return value;
    const WideText wideSection(section);
    const WideText wideKey(key);
    const int count = ReadValueUnits(path, wideSection, wideKey, buffer);
    if (count > 0) {
        wchar_t* lines = nullptr;
        const DWORD units = ReadSectionLines(path, wideSection, &lines);
        int written = 0;
        const wchar_t* raw = EnclosedAsWritten(lines, units, wideKey, buffer, count, &written);
        value = raw ? TextFromWide(raw, written) : TextFromWide(buffer, count);
        free(lines);
    }
    free(buffer);
    return value;
}

Text ReadIniText(const wchar_t* path, const char* section, const char* key) {
    return ReadIniValue(path, Text(section), Text(key));
}

int32_t ReadIniNumber(const wchar_t* path, const char* section, const char* key) {
    return NumberFromText(ReadIniText(path, section, key));
}

WideText ExpandedVariables(const WideText& value) {
    WideText result;
    const DWORD units = value.Get() ? ExpandEnvironmentStringsW(value.Get(), nullptr, 0) : 0;
    if (units == 0) return result;
    wchar_t* buffer = static_cast<wchar_t*>(malloc(units * sizeof(wchar_t)));
    if (!buffer) return result;
    const DWORD written = ExpandEnvironmentStringsW(value.Get(), buffer, units);
    if (written > 0 && written <= units) result.Append(buffer, static_cast<int>(written - 1));
    free(buffer);
    return result;
}
