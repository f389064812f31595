/*
 * Converts between ANSI and UTF-16 in two passes: a call without a buffer measures, a second one
 * fills a block of that size. Counts are passed explicitly, so zeros inside a text survive and the
 * converters add no terminator. A failed measurement or allocation yields no text.
 */
#include "platform/wide_text.h"

#include <stdlib.h>
#include <string.h>

WideText::WideText(const Text& text) {
    if (text.Empty()) return;
    const int bytes = static_cast<int>(text.Size());
    const int units = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.Data(), bytes, nullptr, 0);
    if (units <= 0) return;
    // The extra unit holds the zero that the conversion leaves out.
    units_ = static_cast<wchar_t*>(malloc((static_cast<size_t>(units) + 1) * sizeof(wchar_t)));
    if (!units_) return;
    size_ = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.Data(), bytes, units_, units);
    units_[size_] = L'\0';
}

WideText::~WideText() {
    free(units_);
}

WideText& WideText::operator=(WideText&& other) noexcept {
    if (this != &other) {
        free(units_);
        units_ = other.units_;
        size_ = other.size_;
        other.units_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

bool WideText::Append(const wchar_t* units, int count) {
    if (count <= 0) return true;
    const size_t grownUnits = static_cast<size_t>(size_) + static_cast<size_t>(count);
    wchar_t* grown = static_cast<wchar_t*>(realloc(units_, (grownUnits + 1) * sizeof(wchar_t)));
    if (!grown) {
        // realloc leaves the old block alive when it fails, so it is freed here before the pointer
        // is dropped.
        free(units_);
        units_ = nullptr;
        size_ = 0;
        return false;
    }
    // With 3 units held and 2 added, the new ones land at 3 and 4 and the zero at 5, in a block of
    // 6.
    memcpy(grown + size_, units, static_cast<size_t>(count) * sizeof(wchar_t));
    grown[grownUnits] = L'\0';
    units_ = grown;
    size_ = static_cast<int>(grownUnits);
    return true;
}

Text TextFromWide(const wchar_t* units, int count) {
    Text result;
    if (!units || count <= 0) return result;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, units, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return result;
    // No room for a zero: Assign copies by count and adds its own.
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(bytes)));
    if (!buffer) return result;
    const int written =
        WideCharToMultiByte(CP_ACP, 0, units, count, buffer, bytes, nullptr, nullptr);
    if (written > 0) result.Assign(buffer, static_cast<size_t>(written));
    free(buffer);
    return result;
}
