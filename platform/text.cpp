#include "platform/text.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr char kPieceSeparator = '|';

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

Text::Text(const char* zeroTerminated) {
    Assign(zeroTerminated, zeroTerminated ? strlen(zeroTerminated) : 0);
}

Text& Text::operator=(const Text& other) {
    // Assign frees the old bytes before it copies, so a self-assignment would read freed memory.
    if (this != &other) Assign(other.bytes_, other.size_);
    return *this;
}

Text& Text::operator=(Text&& other) noexcept {
    if (this != &other) {
        Clear();
        bytes_ = other.bytes_;
        size_ = other.size_;
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void Text::Assign(const char* bytes, size_t size) {
    Clear();
    Append(bytes, size);
}

bool Text::Append(const char* bytes, size_t size) {
    if (size == 0) return true;
    char* grown = static_cast<char*>(realloc(bytes_, size_ + size + 1));
    // A failed realloc keeps the old block, so the text stays as it was.
    if (!grown) return false;
    memmove(grown + size_, bytes, size);
    size_ += size;
    grown[size_] = '\0';
    bytes_ = grown;
    return true;
}

void Text::Clear() {
    free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
}

bool operator==(const Text& a, const Text& b) {
    return a.Size() == b.Size() && memcmp(a.Data(), b.Data(), a.Size()) == 0;
}

size_t FindBytes(const Text& haystack, const char* needle, size_t needleSize) {
    if (needleSize == 0 || needleSize > haystack.Size()) return 0;
    const char* bytes = haystack.Data();
    // Finding "b" in "ab" matches at 1 and gives 2, which leaves 0 free for absent.
    for (size_t at = 0; at + needleSize <= haystack.Size(); ++at) {
        if (memcmp(bytes + at, needle, needleSize) == 0) return at + 1;
    }
    return 0;
}

Text LeftBytes(const Text& text, size_t count) {
    return Text(text.Data(), count < text.Size() ? count : text.Size());
}

bool NextPiece(const Text& list, size_t* at, TextPiece* piece) {
    if (*at > list.Size()) return false;
    const char* begin = list.Data() + *at;
    const char* end = list.Data() + list.Size();
    const char* stop = begin;
    while (stop < end && *stop != kPieceSeparator)
        ++stop;
    *at += static_cast<size_t>(stop - begin) + 1;
    while (begin < stop && IsBlank(*begin))
        ++begin;
    while (stop > begin && IsBlank(stop[-1]))
        --stop;
    piece->bytes = begin;
    piece->size = static_cast<size_t>(stop - begin);
    return true;
}
