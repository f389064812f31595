#include "guard/program_environment.h"

#include <windows.h>

#include "guard/settings.h"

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

// Appends "NAME=" and the value expanded, zero-ended; "NAME=" alone for a
// removal, or a value that expands to nothing.
bool AppendChange(WideText& changes, const TextPiece& pair) {
    const WideText written(Text(pair.bytes, pair.size));
    if (!written.Get()) return false;
    const int name = NameUnits(written.Get()) + 1;
    const WideText value = ExpandedVariables(WideText(written.Get() + name, written.Size() - name));
    return changes.Append(written.Get(), name) && changes.Append(value.Get(), value.Size()) &&
           changes.Append(kBlockEnd, 1);
}

// Units of a block's entries, each with its ending zero.
int EntryUnits(const wchar_t* block) {
    const wchar_t* at = block;
    while (*at)
        at += lstrlenW(at) + 1;
    return static_cast<int>(at - block);
}

} // namespace

// The entries are taken in order of name, each time the least name past the
// one taken last; of entries of one name the first counts (the pairs come
// first, the last written first), and a removal among the pairs (its value
// empty) counts as no entry, while Ravlok's own environment may hold a
// variable with an empty value.
WideText EnvironmentBlock(const TextPiece* pairs, int count) {
    WideText all;
    bool whole = true;
    for (int i = count - 1; i >= 0; --i)
        whole = whole && AppendChange(all, pairs[i]);
    const int changed = all.Size();
    wchar_t* own = GetEnvironmentStringsW();
    whole = whole && own && all.Append(own, EntryUnits(own));
    if (own) FreeEnvironmentStringsW(own);
    const wchar_t* changesEnd = all.Get() + changed;
    WideText block;
    for (const wchar_t* last = nullptr; whole;) {
        const wchar_t* next = nullptr;
        for (const wchar_t* at = all.Get(); *at; at += lstrlenW(at) + 1)
            if ((!last || CompareNames(at, last) > 0) && (!next || CompareNames(at, next) < 0))
                next = at;
        if (!next) break;
        const int units = lstrlenW(next);
        if (next >= changesEnd || units != NameUnits(next) + 1)
            whole = block.Append(next, units + 1);
        last = next;
    }
    if (!whole || !block.Append(kBlockEnd, 1)) return WideText();
    return block;
}
