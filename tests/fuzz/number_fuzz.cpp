// Properties of the settings-value number reader that must hold for any input:
// the two entry points agree, what follows a number does not change it, texts
// written from a known number read back as that number, and plain decimal
// texts agree with an 80-bit long double reference. Any miss traps.
#include <float.h>
#include <inttypes.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "guard/number.h"

namespace {

constexpr int32_t kOutOfRange = INT32_MIN;
// Bytes that end every form of number: not blank, digit, letter, sign,
// point or type mark.
constexpr char kSeparators[] = {'\0', ',', ';', '#', '/', ':', ')', '\xB0', '\xFF', '\x7F'};
constexpr int kMaxSignificantDigits = 18;
constexpr int kMaxLeadingZeros = 3;
constexpr int kMaxDroppedDigits = 3;
constexpr int kExponentRange = 40;

std::string Visible(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        char hex[8];
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

int32_t Read(const std::string& text) {
    return NumberFromBytes(text.data(), text.size());
}

int32_t InRange(int64_t value) {
    return value < INT32_MIN || value > INT32_MAX ? kOutOfRange : static_cast<int32_t>(value);
}

void Expect(const char* rule, const std::string& text, int32_t expected) {
    int32_t got = Read(text);
    if (got == expected) return;
    fprintf(stderr, "%s: \"%s\" read %" PRId32 ", expected %" PRId32 "\n", rule,
            Visible(text).c_str(), got, expected);
    __builtin_trap();
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Next32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Next();
        return value;
    }
    uint64_t Next64() { return static_cast<uint64_t>(Next32()) << 32 | Next32(); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Anything, as long as the reader stops at the separator in front of it.
void CheckWholeInput(const std::string& input, const std::string& tail) {
    int32_t value = Read(input);
    if (NumberFromText(Text(input.data(), input.size())) != value) {
        fprintf(stderr, "text and bytes differ on \"%s\"\n", Visible(input).c_str());
        __builtin_trap();
    }
    Expect("leading blanks", " \t\r\n" + input, value);
    Expect("separator ends the number", input + tail, value);

    unsigned char first = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    if ((first >= '0' && first <= '9') || first == '.') {
        Expect("plus sign", "+" + input, value);
        // A magnitude that rounds to 2^31 or more reads as out of range with
        // either sign, and -2^31 itself is that same value.
        Expect("minus sign", "-" + input, value == kOutOfRange ? kOutOfRange : -value);
    }
}

int32_t ChooseValue(Bytes& bytes) {
    int32_t sign = (bytes.Next() & 1) ? -1 : 1;
    int32_t near = static_cast<int32_t>(bytes.Next()) - 128;
    switch (bytes.Next() % 6) {
    case 0: return near;
    case 1: return INT32_MAX - (near + 128);
    case 2: return INT32_MIN + (near + 128);
    case 3: return sign * (0x8000 + near);
    case 4: return sign * (0x10000 + near);
    default: return static_cast<int32_t>(bytes.Next32());
    }
}

// v with a fraction after it: ties to even, the rest to nearest.
int32_t RoundedWithFraction(int32_t v, bool half, bool aboveHalf) {
    int64_t magnitude = v < 0 ? -static_cast<int64_t>(v) : v;
    if (aboveHalf || (half && (magnitude & 1))) ++magnitude;
    return InRange(v < 0 ? -magnitude : magnitude);
}

void CheckDecimalOf(int32_t v, const std::string& tail) {
    std::string text = Format("%" PRId32, v);
    Expect("decimal", text, v);
    Expect("decimal with tail", text + tail, v);
    for (const char* blank : {" ", "\t", "\r", "\n"})
        Expect("blank first", blank + text, v);
    for (const char* other : {"\v", "\f", "\xA0", "\x85"})
        Expect("not a blank", other + text, 0);
    Expect("zero exponent", text + "e0", v);
    Expect("zero exponent, sign", text + "D+0", v);
    Expect("point and exponent", text + "00000.e-5", v);
    Expect("exponent letter alone", text + "d", v);

    // The digits with the point after the first one, and the exponent to undo it.
    size_t firstDigit = v < 0 ? 1 : 0;
    size_t places = text.size() - firstDigit - 1;
    std::string scientific = text.substr(0, firstDigit + 1) + "." + text.substr(firstDigit + 1) +
                             Format("E+%zu", places);
    Expect("scientific", scientific, v);

    Expect("half", text + ".5", RoundedWithFraction(v, true, false));
    Expect("half, zeros", text + ".50000", RoundedWithFraction(v, true, false));
    // Past 18 significant digits the 1 is dropped, so this is still a half.
    Expect("half, digit dropped", text + ".5" + std::string(20, '0') + "1",
           RoundedWithFraction(v, true, false));
    // The 18th significant digit still counts, the 19th no longer.
    size_t integerDigits = v == 0 ? 0 : text.size() - firstDigit;
    std::string toEighteenth(kMaxSignificantDigits - 2 - integerDigits, '0');
    Expect("18th digit counts", text + ".5" + toEighteenth + "1",
           RoundedWithFraction(v, false, true));
    Expect("19th digit dropped", text + ".5" + toEighteenth + "09",
           RoundedWithFraction(v, true, false));
    // Dropped digits still stand for places before the point.
    Expect("dropped digits move the point", text + std::string(20, '0') + "e-20", v);
    Expect("dropped digits, above half", text + "98765432109876543210" + "D-20",
           RoundedWithFraction(v, false, true));
    Expect("below half", text + ".49999", RoundedWithFraction(v, false, false));
    Expect("above half", text + ".500001", RoundedWithFraction(v, false, true));
}

void CheckRadixOf(int32_t v, const std::string& tail) {
    uint32_t bits = static_cast<uint32_t>(v);
    if (v < 0) {
        // 32 bits with bit 31 set read as negative unless two ampersands follow.
        Expect("hex", Format("&H%" PRIX32, bits), v);
        Expect("hex, one ampersand", Format("&h%" PRIx32 "&", bits), v);
        Expect("hex, percent", Format("&H%" PRIX32 "%%", bits), v);
        Expect("hex, two ampersands", Format("&H%" PRIX32 "&&", bits), kOutOfRange);
        Expect("hex, question mark", Format("&H%" PRIX32 "?", bits), kOutOfRange);
        Expect("hex, leading zero", Format("&H0%" PRIX32, bits), kOutOfRange);
        Expect("hex, 64 bits", Format("&HFFFFFFFF%08" PRIX32 "??", bits), 0);
        Expect("hex, 64 bits signed", Format("&HFFFFFFFF%08" PRIX32, bits), v);
        Expect("octal", Format("&O%" PRIo32, bits), v);
        Expect("octal, no letter", Format("&%" PRIo32, bits), v);
        Expect("octal, 64 bits", Format("&Q%" PRIo64, static_cast<uint64_t>(int64_t{v})), v);
    } else {
        bool sixteenBitNegative = bits >= 0x8000 && bits <= 0xFFFF;
        Expect("hex", Format("&H%" PRIX32, bits), sixteenBitNegative ? v - 0x10000 : v);
        Expect("hex, percent", Format("&H%" PRIX32 "%%", bits),
               sixteenBitNegative ? v - 0x10000 : v);
        Expect("hex, one ampersand", Format("&H%" PRIX32 "&", bits), v);
        Expect("hex, two ampersands", Format("&h%" PRIx32 "&&", bits), v);
        Expect("hex, question marks", Format("&H%" PRIX32 "???", bits), v);
        Expect("hex, leading zero", Format("&H0%" PRIX32, bits), v);
        Expect("octal, leading zero", Format("&0%" PRIo32, bits), v);
        Expect("octal, ampersand", Format("&o%" PRIo32 "&", bits), v);
    }
    std::string binary;
    for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1)
        binary += (bits & bit) ? '1' : '0';
    // A leading 0 makes a non-negative value 64-bit signed; bit 31 set with
    // one ampersand stays the negative 32-bit reading.
    Expect("binary, 32 digits", "&B" + binary + "&", v);
    Expect("binary, 32 digits, tail", "&b" + binary + "&" + tail, v);
}

// Any 64 bits in hex, with the sign rules written out once more here.
void CheckWideRadix(uint64_t bits, const std::string& tail) {
    std::string digits = Format("%" PRIX64, bits);
    int64_t asSigned = static_cast<int64_t>(bits);
    int64_t plain = asSigned;
    if (bits <= 0xFFFF && (bits & 0x8000)) {
        plain = asSigned - 0x10000;
    } else if (bits <= 0xFFFFFFFFu && (bits & 0x80000000u)) {
        plain = asSigned - 0x100000000;
    }
    Expect("wide hex", "&H" + digits, InRange(plain));
    Expect("wide hex, tail", "&H" + digits + tail, InRange(plain));
    Expect("wide hex, leading zeros", "&H000" + digits, InRange(asSigned));
    Expect("wide hex, question mark", "&H" + digits + "?", asSigned < 0 ? 0 : InRange(asSigned));
    if (bits >> 60 != 0) Expect("wide hex, 65 bits or more", "&H" + digits + "0&&", 0);
}

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
int32_t RoundedReference(long double value) {
    long double rounded = rintl(value); // the default mode: nearest, ties to even
    if (rounded < -2147483648.0L || rounded > 2147483647.0L) return kOutOfRange;
    return static_cast<int32_t>(rounded);
}

// Digits past the 18th significant one are read as if they were zeros.
std::string KeptDigits(const std::string& digits) {
    std::string kept = digits;
    int significant = 0;
    for (char& c : kept) {
        if (significant == 0 && c == '0') continue;
        if (++significant > kMaxSignificantDigits) c = '0';
    }
    return kept;
}

// A plain decimal text, its significant digits beyond the 18th turned into
// zeros, against the C library's parse into 80-bit long double and against
// the product or quotient of the mantissa and a power of ten in long double.
void CheckAgainstLongDouble(Bytes& bytes) {
    std::string sign = "";
    switch (bytes.Next() % 3) {
    case 1: sign = "+"; break;
    case 2: sign = "-"; break;
    default: break;
    }
    std::string digits(bytes.Next() % (kMaxLeadingZeros + 1), '0');
    int count = 1 + bytes.Next() % (kMaxSignificantDigits + kMaxDroppedDigits);
    for (int i = 0; i < count; ++i)
        digits += static_cast<char>('0' + bytes.Next() % 10);
    std::string kept = KeptDigits(digits);
    size_t point = bytes.Next() % (digits.size() + 2); // past the end: no point
    std::string written = digits;
    std::string reference = kept;
    int64_t scale = 0;
    if (point <= digits.size()) {
        written.insert(point, ".");
        reference.insert(point, ".");
        scale = -static_cast<int64_t>(digits.size() - point);
    }

    uint8_t exponentForm = bytes.Next();
    int exponent = static_cast<int>(bytes.Next() % (2 * kExponentRange + 1)) - kExponentRange;
    std::string exponentText;
    if (exponentForm % 4 == 1) {
        exponentText = std::string(1, "EeDd"[exponentForm / 4 % 4]); // letter without digits
        exponent = 0;
    } else if (exponentForm % 4 != 0) {
        bool plus = exponent >= 0 && (exponentForm & 0x40);
        exponentText = Format("%c%s%d", "EeDd"[exponentForm / 4 % 4], plus ? "+" : "", exponent);
    } else {
        exponent = 0;
    }
    std::string text = sign + written + exponentText;
    std::string library = sign + reference + Format("e%d", exponent);

    int32_t exact = Read(text);
    int32_t parsed = RoundedReference(strtold(library.c_str(), nullptr));
    if (exact != parsed) {
        fprintf(stderr, "\"%s\" read %" PRId32 ", strtold(\"%s\") rounds to %" PRId32 "\n",
                text.c_str(), exact, library.c_str(), parsed);
        __builtin_trap();
    }

    // At most 18 significant digits are left once the trailing zeros go.
    size_t last = kept.find_last_not_of('0');
    std::string mantissaDigits = last == std::string::npos ? "0" : kept.substr(0, last + 1);
    uint64_t mantissa = strtoull(mantissaDigits.c_str(), nullptr, 10);
    scale += exponent + static_cast<int64_t>(kept.size() - mantissaDigits.size());
    if (last == std::string::npos) scale = 0;
    long double power = 1.0L;
    for (int64_t i = 0; i < (scale < 0 ? -scale : scale); ++i)
        power *= 10.0L;
    long double value = scale < 0 ? mantissa / power : mantissa * power;
    int32_t extended = RoundedReference(sign == "-" ? -value : value);
    if (exact != extended) {
        fprintf(stderr,
                "\"%s\" read %" PRId32 ", %" PRIu64 "e%" PRId64 " in long double %" PRId32 "\n",
                text.c_str(), exact, mantissa, scale, extended);
        __builtin_trap();
    }
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    Bytes bytes(data, size);
    std::string tail(1, kSeparators[bytes.Next() % sizeof kSeparators]);
    tail += input;

    CheckWholeInput(input, tail);
    int32_t v = ChooseValue(bytes);
    CheckDecimalOf(v, tail);
    CheckRadixOf(v, tail);
    CheckWideRadix(bytes.Next64(), tail);
#if defined(__x86_64__) && LDBL_MANT_DIG == 64
    CheckAgainstLongDouble(bytes);
#endif
    return 0;
}
