// The program's text: a counted byte string in the system's ANSI code page.
// Kept free of Windows headers so the pure byte logic also builds natively.
#pragma once

#include <stddef.h>

class Text {
  public:
    Text() = default;
    Text(const char* bytes, size_t size) { Assign(bytes, size); }
    explicit Text(const char* zeroTerminated);
    Text(const Text& other) { Assign(other.bytes_, other.size_); }
    Text(Text&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    Text& operator=(const Text& other);
    Text& operator=(Text&& other) noexcept;
    ~Text() { Clear(); }

    // Never NULL; the bytes are always followed by a zero byte.
    const char* Data() const { return bytes_ ? bytes_ : ""; }
    char* MutableData() { return bytes_; }
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

    // On a failing allocation the text is left empty: callers see "no value".
    void Assign(const char* bytes, size_t size);
    bool Append(const char* bytes, size_t size);
    bool Append(const Text& other) { return Append(other.Data(), other.Size()); }
    void Clear();

  private:
    char* bytes_ = nullptr;
    size_t size_ = 0;
};

// Same length and the same bytes.
bool operator==(const Text& a, const Text& b);
inline bool operator!=(const Text& a, const Text& b) {
    return !(a == b);
}

// 1-based position of the first occurrence of needle in haystack, 0 when absent.
size_t FindBytes(const Text& haystack, const char* needle, size_t needleSize);

// The first count bytes of a text (all of it when count is larger).
Text LeftBytes(const Text& text, size_t count);

// A list of pieces, "a|b|c", one piece at a time: from *at (0 for the first)
// to the next '|' or the end, without the blanks (space, tab) around it;
// *at moves past the separator. False once every piece has been given; the
// empty text, and the text after a last '|', give one empty piece.
struct TextPiece {
    const char* bytes = nullptr;
    size_t size = 0;
};
bool NextPiece(const Text& list, size_t* at, TextPiece* piece);
inline TextPiece PieceOf(const Text& text) {
    return TextPiece{text.Data(), text.Size()};
}
