#include "guard/settings.h"

#include <stdlib.h>
#include <string.h>

#include "guard/number.h"
#include "platform/system.h"
#include "platform/wide_text.h"

namespace {

// The profile reader gives at most this many characters, the ending zero included.
constexpr DWORD kValueBufferUnits = 65536;

} // namespace

int32_t FileExists(const wchar_t* path) {
    return Sys.GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

Text ReadIniValue(const wchar_t* path, const Text& section, const Text& key) {
    Text value;
    wchar_t* buffer = static_cast<wchar_t*>(malloc(kValueBufferUnits * sizeof(wchar_t)));
    if (!buffer) return value;
    WideText wideSection(section);
    WideText wideKey(key);
    // The key itself is the default, so a missing file, section or key reads
    // back as the key's own name.
    const DWORD count = Sys.GetPrivateProfileStringW(
        wideSection.Get(), wideKey.Get(), wideKey.Get(), buffer, kValueBufferUnits, path);
    const bool isKeyName =
        static_cast<int>(count) == wideKey.Size() &&
        (count == 0 || memcmp(buffer, wideKey.Get(), count * sizeof(wchar_t)) == 0);
    if (!isKeyName) value = TextFromWide(buffer, static_cast<int>(count));
    free(buffer);
    return value;
}

int32_t ReadIniNumber(const wchar_t* path, const char* section, const char* key) {
    return NumberFromText(ReadIniValue(path, Text(section), Text(key)));
}
