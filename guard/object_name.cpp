#include "guard/object_name.h"

namespace {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

} // namespace

uint64_t HashOfUnits(const wchar_t* units, size_t count) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(units);
    uint64_t hash = kFnvOffsetBasis;
    for (size_t at = 0; at < count * sizeof(wchar_t); ++at)
        hash = (hash ^ bytes[at]) * kFnvPrime;
    return hash;
}

void AppendHex(WideText* name, uint64_t value, int digits) {
    wchar_t text[kHashDigits];
    for (int digit = 0; digit < digits; ++digit)
        text[digit] = kHexDigits[(value >> (4 * (digits - 1 - digit))) & 0xF];
    name->Append(text, digits);
}
