#include "guard/number.h"

namespace {

constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kTab = 0x09;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;

constexpr unsigned char kRadixPrefix = '&';
constexpr unsigned char kPlus = '+';
constexpr unsigned char kMinus = '-';
constexpr unsigned char kPoint = '.';
constexpr unsigned char kAmpersandMark = '&';
constexpr unsigned char kQuestionMark = '?';
constexpr int kMaxAmpersandMarks = 2;
constexpr int kMaxQuestionMarks = 3;

constexpr int kDecimalBase = 10;
constexpr int kHexBase = 16;
constexpr int kBinaryBase = 2;
constexpr int kOctalBase = 8;
// Letters are digits from 10 upwards; anything else is above every base.
constexpr int kFirstLetterDigit = 10;
constexpr int kNotADigit = 36;

// More digits than this are dropped: the mantissa stays below 10^18 < 2^63.
constexpr int kMaxSignificantDigits = 18;
constexpr int kLargestPowerOfTen = 18;
// A mantissa of at least 1 times 10^10 is beyond 32 bits.
constexpr int64_t kLargestInRangeScale = 9;
// Exponents and point shifts stop growing here: far past any value that can
// round into 32 bits, and two of them still add up without overflow.
constexpr int64_t kScaleCap = 100000000000000000; // 10^17

constexpr uint64_t kMaxPositiveMagnitude = 2147483647u;
constexpr uint64_t kMaxNegativeMagnitude = 2147483648u;
constexpr int32_t kOutOfRange = INT32_MIN;

constexpr uint64_t k16BitMax = 0xFFFFu;
constexpr uint64_t k16BitSign = 0x8000u;
constexpr int64_t k16BitSpan = 0x10000;
constexpr uint64_t k32BitMax = 0xFFFFFFFFu;
constexpr uint64_t k32BitSign = 0x80000000u;
constexpr int64_t k32BitSpan = 0x100000000;
constexpr uint64_t k64BitSign = 0x8000000000000000u;

struct Cursor {
    const unsigned char* at;
    const unsigned char* end;
    bool AtEnd() const { return at == end; }
};

bool IsBlank(unsigned char c) {
    return c == kSpace || c == kTab || c == kCarriageReturn || c == kLineFeed;
}

bool IsDecimalDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool IsExponentLetter(unsigned char c) {
    return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

int DigitValue(unsigned char c) {
    if (IsDecimalDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + kFirstLetterDigit;
    if (c >= 'a' && c <= 'z') return c - 'a' + kFirstLetterDigit;
    return kNotADigit;
}

int64_t Capped(int64_t scale) {
    if (scale > kScaleCap) return kScaleCap;
    if (scale < -kScaleCap) return -kScaleCap;
    return scale;
}

uint64_t PowerOfTen(int64_t exponent) {
    uint64_t power = 1;
    for (int64_t i = 0; i < exponent; ++i)
        power *= kDecimalBase;
    return power;
}

int32_t SignedInRange(bool negative, uint64_t magnitude) {
    if (negative) {
        if (magnitude > kMaxNegativeMagnitude) return kOutOfRange;
        return static_cast<int32_t>(0 - static_cast<int64_t>(magnitude));
    }
    if (magnitude > kMaxPositiveMagnitude) return kOutOfRange;
    return static_cast<int32_t>(magnitude);
}

int32_t Int32InRange(int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX) return kOutOfRange;
    return static_cast<int32_t>(value);
}

// Two's complement reading of 64 bits, without relying on an out-of-range cast.
int64_t AsSigned64(uint64_t value) {
    if (value & k64BitSign) return -static_cast<int64_t>(~value) - 1;
    return static_cast<int64_t>(value);
}

// mantissa * 10^scale rounded half to even, worked out exactly.
//
// This matches working it out in extended precision (64-bit mantissa) for
// every result inside 32 bits. A mantissa below 10^18 and the powers of ten
// up to 10^18 are exact there, so the only error is the one rounding of the
// product or quotient v, at most |v| * 2^-64. A product is an integer: inside
// 32 bits it is exact, outside it stays outside. A quotient v = m / 10^k (k <= 18) that
// is not a half lies at least 10^-k from one, while its error is below
// 10^(18-k) * 2^-64 < 0.06 * 10^-k, so both round to the same integer; a
// half of 32-bit size is exact in both. Beyond 10^k with k > 18 both give 0.
int32_t DecimalToInt32(bool negative, uint64_t mantissa, int64_t scale) {
    if (mantissa == 0) return 0;
    uint64_t magnitude;
    if (scale >= 0) {
        if (scale > kLargestInRangeScale) return kOutOfRange;
        uint64_t power = PowerOfTen(scale);
        if (mantissa > kMaxNegativeMagnitude / power) return kOutOfRange;
        magnitude = mantissa * power;
    } else {
        // mantissa < 10^18, so a larger divisor leaves less than 0.1.
        if (-scale > kLargestPowerOfTen) return 0;
        uint64_t divisor = PowerOfTen(-scale);
        magnitude = mantissa / divisor;
        uint64_t twiceRest = (mantissa % divisor) * 2;
        if (twiceRest > divisor || (twiceRest == divisor && (magnitude & 1))) ++magnitude;
    }
    return SignedInRange(negative, magnitude);
}

int32_t ReadDecimal(Cursor& text) {
    bool negative = false;
    if (*text.at == kPlus || *text.at == kMinus) {
        negative = *text.at == kMinus;
        ++text.at;
    }

    uint64_t mantissa = 0;
    int significant = 0;
    int64_t scale = 0;
    bool anyDigit = false;
    bool pointSeen = false;
    for (; !text.AtEnd(); ++text.at) {
        unsigned char c = *text.at;
        if (c == kPoint) {
            if (pointSeen) break;
            pointSeen = true;
            continue;
        }
        if (!IsDecimalDigit(c)) break;
        anyDigit = true;
        int digit = c - '0';
        if (significant == 0 && digit == 0) {
            if (pointSeen) scale = Capped(scale - 1);
        } else if (significant < kMaxSignificantDigits) {
            mantissa = mantissa * kDecimalBase + static_cast<uint64_t>(digit);
            ++significant;
            if (pointSeen) scale = Capped(scale - 1);
        } else if (!pointSeen) {
            // Dropped, yet still a place before the point.
            scale = Capped(scale + 1);
        }
    }

    int64_t exponent = 0;
    if (!text.AtEnd() && IsExponentLetter(*text.at)) {
        ++text.at;
        bool exponentNegative = false;
        if (!text.AtEnd() && (*text.at == kPlus || *text.at == kMinus)) {
            exponentNegative = *text.at == kMinus;
            ++text.at;
        }
        for (; !text.AtEnd() && IsDecimalDigit(*text.at); ++text.at) {
            exponent = Capped(exponent * kDecimalBase + (*text.at - '0'));
        }
        if (exponentNegative) exponent = -exponent;
    }

    if (!anyDigit) return 0;
    return DecimalToInt32(negative, mantissa, scale + exponent);
}

int BaseFromLetter(unsigned char c) {
    switch (c) {
    case 'H':
    case 'h': return kHexBase;
    case 'B':
    case 'b': return kBinaryBase;
    case 'O':
    case 'o':
    case 'Q':
    case 'q': return kOctalBase;
    default: return 0;
    }
}

int CountMarks(Cursor& text, unsigned char mark, int most) {
    int count = 0;
    while (count < most && !text.AtEnd() && *text.at == mark) {
        ++count;
        ++text.at;
    }
    return count;
}

int32_t ReadRadix(Cursor& text) {
    ++text.at;
    if (text.AtEnd()) return 0;
    int base = BaseFromLetter(*text.at);
    if (base != 0) {
        ++text.at;
    } else {
        // No base letter: octal, and this character is already a digit.
        base = kOctalBase;
    }

    uint64_t value = 0;
    bool anyDigit = false;
    bool firstDigitZero = false;
    bool tooWide = false;
    for (; !text.AtEnd(); ++text.at) {
        int digit = DigitValue(*text.at);
        if (digit >= base) break;
        if (!anyDigit) firstDigitZero = digit == 0;
        anyDigit = true;
        uint64_t unsignedDigit = static_cast<uint64_t>(digit);
        if (value > (UINT64_MAX - unsignedDigit) / static_cast<uint64_t>(base)) {
            tooWide = true;
        } else {
            value = value * static_cast<uint64_t>(base) + unsignedDigit;
        }
    }
    if (!anyDigit || tooWide) return 0;

    // Of the type marks only ampersands and question marks change the sign
    // rules; a percent sign reads like no mark.
    int ampersands = CountMarks(text, kAmpersandMark, kMaxAmpersandMarks);
    int questions = ampersands == 0 ? CountMarks(text, kQuestionMark, kMaxQuestionMarks) : 0;

    int64_t signedValue;
    if (questions > 0) {
        signedValue = (value & k64BitSign) ? 0 : static_cast<int64_t>(value);
    } else if (firstDigitZero) {
        signedValue = AsSigned64(value);
    } else if (value <= k16BitMax && (value & k16BitSign) && ampersands == 0) {
        signedValue = static_cast<int64_t>(value) - k16BitSpan;
    } else if (value <= k32BitMax && (value & k32BitSign) && ampersands != kMaxAmpersandMarks) {
        signedValue = static_cast<int64_t>(value) - k32BitSpan;
    } else {
        signedValue = AsSigned64(value);
    }
    return Int32InRange(signedValue);
}

} // namespace

int32_t NumberFromBytes(const char* bytes, size_t size) {
    if (!bytes) return 0;
    Cursor text = {reinterpret_cast<const unsigned char*>(bytes),
                   reinterpret_cast<const unsigned char*>(bytes) + size};
    while (!text.AtEnd() && IsBlank(*text.at))
        ++text.at;
    if (text.AtEnd()) return 0;
    if (*text.at == kRadixPrefix) return ReadRadix(text);
    return ReadDecimal(text);
}

int32_t NumberFromText(const Text& text) {
    return NumberFromBytes(text.Data(), text.Size());
}
