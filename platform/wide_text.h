// Text crosses the system-call edge here and nowhere else: a UTF-16 copy for
// one call going in, an ANSI text coming out, both through CP_ACP.
#pragma once

#include <windows.h>

#include "platform/text.h"

// A writable UTF-16 copy of a text, NULL for the empty text (and when the
// copy cannot be made), zero-terminated otherwise.
class WideText {
  public:
    WideText() = default;
    explicit WideText(const Text& text);
    // UTF-16 units as they are, for text that must never pass through the
    // ANSI code page (a path the system gave).
    WideText(const wchar_t* units, int count) { Append(units, count); }
    WideText(WideText&& other) noexcept : units_(other.units_), size_(other.size_) {
        other.units_ = nullptr;
        other.size_ = 0;
    }
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;
    WideText& operator=(WideText&& other) noexcept;
    ~WideText();

    wchar_t* Get() const { return units_; }
    int Size() const { return size_; }

    // On a failing allocation the text is left empty (NULL), so a later call
    // sees no text rather than part of one.
    bool Append(const wchar_t* units, int count);

  private:
    wchar_t* units_ = nullptr;
    int size_ = 0;
};

// count UTF-16 units as an ANSI text; a character the code page lacks becomes
// the system's default character.
Text TextFromWide(const wchar_t* units, int count);
