#include "guard/program_environment.h"

#include <windows.h>

#include <stdlib.h>

namespace {

constexpr wchar_t kNameEnd = L'=';
// The block ends with an empty entry.
constexpr wchar_t kBlockEnd[] = L"";

// Units of an entry's name, up to its '='. A name may begin with '=' (the
// current folder of a drive, "=C:=C:\work"), so the search starts past it.
int NameUnits(const wchar_t* entry) {
    int units = 1;
    while (entry[units] != L'\0' && entry[units] != kNameEnd)
        ++units;
    return units;
}

int CompareNames(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, NameUnits(a), b, NameUnits(b), TRUE) - CSTR_EQUAL;
}

// Appends "NAME=" and the value expanded, zero-ended ("NAME=" alone for a
// removal); false when it could not.
bool AppendChange(WideText& changes, const TextPiece& pair) {
    const WideText written(Text(pair.bytes, pair.size));
    if (!written.Get()) return false;
    const int name = NameUnits(written.Get()) + 1;
    const wchar_t* value = written.Get() + name;
    const DWORD units = ExpandEnvironmentStringsW(value, nullptr, 0);
    wchar_t* expanded = static_cast<wchar_t*>(malloc(units * sizeof(wchar_t)));
    const bool appended = expanded && ExpandEnvironmentStringsW(value, expanded, units) == units &&
                          changes.Append(written.Get(), name) &&
                          changes.Append(expanded, static_cast<int>(units));
    free(expanded);
    return appended;
}

int CountEntries(const wchar_t* entries, const wchar_t** list) {
    int count = 0;
    for (const wchar_t* at = entries; at && *at; at += lstrlenW(at) + 1)
        if (list)
            list[count++] = at;
        else
            ++count;
    return count;
}

// In order of name, and of place among entries of one name (an insertion
// sort keeps it), so that the first of each name is the one that counts; a
// removal among the changes (its value empty) counts as no entry, while the
// guard's own environment may hold a variable with an empty value.
WideText BlockOf(const wchar_t** list, int count, const WideText& changes) {
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && CompareNames(list[j - 1], list[j]) > 0; --j) {
            const wchar_t* moved = list[j];
            list[j] = list[j - 1];
            list[j - 1] = moved;
        }
    WideText block;
    bool whole = true;
    for (int i = 0; i < count; ++i) {
        const int units = lstrlenW(list[i]);
        const bool removal = list[i] >= changes.Get() && list[i] < changes.Get() + changes.Size() &&
                             units == NameUnits(list[i]) + 1;
        if ((i > 0 && CompareNames(list[i - 1], list[i]) == 0) || removal) continue;
        whole = whole && block.Append(list[i], units + 1);
    }
    if (!whole || !block.Append(kBlockEnd, 1)) return WideText();
    return block;
}

} // namespace

WideText EnvironmentBlock(const TextPiece* pairs, int count) {
    if (count > kMostEnvironmentPairs) count = kMostEnvironmentPairs;
    // The pairs first, the last written first, so that it counts.
    WideText changes;
    bool whole = true;
    for (int i = count - 1; i >= 0; --i)
        whole = whole && AppendChange(changes, pairs[i]);
    wchar_t* own = GetEnvironmentStringsW();
    const int changed = CountEntries(changes.Get(), nullptr);
    const size_t entries = static_cast<size_t>(changed + CountEntries(own, nullptr));
    const wchar_t** list = static_cast<const wchar_t**>(malloc(entries * sizeof(wchar_t*)));
    WideText block;
    if (whole && list) {
        CountEntries(changes.Get(), list);
        CountEntries(own, list + changed);
        block = BlockOf(list, static_cast<int>(entries), changes);
    }
    free(list);
    if (own) FreeEnvironmentStringsW(own);
    return block;
}
