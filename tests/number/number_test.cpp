// The number reader of settings values: every rule, as a table of value texts.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "guard/number.h"
#include "support/test_support.h"

namespace {

// The reader's answer for a value that does not fit. It is also the true value of "-2147483648",
// so the result alone cannot tell the two apart; the table expects the same number for both.
constexpr int32_t kOutOfRange = INT32_MIN;

// The text is a std::string and so carries its own length, which lets a row contain zero bytes.
struct Case {
    std::string text;
    int32_t expected;
};

// Builds rows too long to write out, such as a thousand zeros after the point. A count of 0 gives
// the empty text.
std::string Repeat(const std::string& part, size_t count) {
    std::string result;
    for (size_t i = 0; i < count; ++i)
        result += part;
    return result;
}

// Shows control and high bytes of a row readably in the trace.
std::string Visible(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown = "\"";
    // The bytes are taken as unsigned. As signed characters those from 0x80 up would be negative,
    // and the shift below would index kHex out of its range.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xF];
        }
    }
    return shown + "\"";
}

// For decimals the reader takes the longest beginning that makes a number and ignores the rest:
// "1e2e3" gives 100, and "5e+" gives 5 because an exponent without digits does not count. Rounding
// comes after the exponent is applied, with exact halves going to the even neighbour: "25e-1" is
// 2.5 and gives 2, "35e-1" is 3.5 and gives 4. The range is judged after rounding, so
// "2147483647.49999" still fits and "2147483647.5" does not.
std::vector<Case> Cases() {
    // In the rows with a radix the leading zeros matter. "&HFFFF" fills 16 bits with the top one
    // set and reads as -1, while "&H0FFFF" and, through its mark, "&HFFFF&" give 65535. Octal
    // agrees: "&177777" is -1 and "&0177777" is 65535. Too large a value has two outcomes: within
    // 64 bits, as "&H100000000", it is out of range, but beyond 64 bits, as "&H10000000000000000",
    // the result is 0.
    return {
        // The documented table.
        {"30", 30},
        {"+30", 30},
        {"-30", -30},
        {"30min", 30},
        {"1,5", 1},
        {"1.5", 2},
        {"2.5", 2},
        {"0.5", 0},
        {".5", 0},
        {"-1.5", -2},
        {"1e2", 100},
        {"1D2", 100},
        {"5e", 5},
        {"0x10", 0},
        {"- 5", 0},
        {"--5", 0},
        {"abc", 0},
        {"", 0},
        {"&H10", 16},
        {"&h1f", 31},
        {"&B101", 5},
        {"&O17", 15},
        {"&17", 15},
        {"&HFFFF", -1},
        {"&H0FFFF", 65535},
        {"&HFFFF&", 65535},
        {"&HFFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"2147483648", kOutOfRange},
        {"1e10", kOutOfRange},

        // Signs and points.
        {"+-5", 0},
        {"-+5", 0},
        {"5-", 5},
        {"-0", 0},
        {"00030", 30},
        {"5.", 5},
        {".", 0},
        {"-.", 0},
        {"+", 0},
        {"-.5e1", -5},
        {"1.5.5", 2},
        {"3 0", 3},
        {"-&H10", 0},

        // Exponents: all four letters, signs, letters without digits.
        {"1E2", 100},
        {"1d2", 100},
        {"1e+2", 100},
        {"1D+2", 100},
        {"150e-2", 2},
        {"250d-2", 2},
        {"1E-2", 0},
        {"1.2e1", 12},
        {".5e1", 5},
        {"5.e1", 50},
        {"1e009", 1000000000},
        {"1e0010", kOutOfRange},
        {"5E", 5},
        {"5D", 5},
        {"5d", 5},
        {"5e+", 5},
        {"5e-", 5},
        {"5D-x", 5},
        {"5e+-2", 5},
        {"1e2.5", 100},
        {"1e2e3", 100},
        {"e5", 0},
        {".e5", 0},
        {"-e5", 0},
        {"2.147483647e9", 2147483647},

        // Only 18 significant digits count; later ones are dropped, not rounded.
        {"0.500000000000000001", 1},
        {"0.5000000000000000001", 0},
        {"2.5000000000000000001", 2},
        {"1.4999999999999999999", 1},
        {"-2.5000000000000000009", -2},
        // Leading zeros and zeros right after the point are not counted.
        {Repeat("0", 30) + "2.5000000000000000001", 2},
        {Repeat("0", 30) + "2.50000000000000001", 3},
        {"0.00000000000000000000000000000000015e34", 2},
        {"0.0000000000000000000025e22", 25},
        // Dropped digits still move the point.
        {"3000000000000000000000e-21", 3},
        {"123456789012345678901234567890e-21", 123456789},
        {"1234567890123456789012345e-16", 123456789},
        {"21474836470000000000000e-13", 2147483647},
        {"21474836480000000000000e-13", kOutOfRange},
        {"0." + Repeat("0", 1000) + "15e1001", 2},
        {Repeat("9", 1000) + "e-1000", 1},

        // Exact halves go to the even neighbour, at every size.
        {"3.5", 4},
        {"4.5", 4},
        {"25e-1", 2},
        {"35e-1", 4},
        {"-0.5", 0},
        {"-2.5", -2},
        {"-3.5", -4},
        {"-0.4999999", 0},
        {"0.5000001", 1},
        {"999999.5", 1000000},
        {"1000000.5", 1000000},
        {"1000001.5", 1000002},
        {"-1000001.5", -1000002},
        {"1000000.500000001", 1000001},
        {"2147483645.5", 2147483646},
        {"2147483646.5", 2147483646},
        {"2147483646.5000001", 2147483647},
        {"2147483647.49999", 2147483647},
        {"-2147483646.5", -2147483646},
        {"-2147483647.5", -2147483648},
        {"-2147483647.4", -2147483647},

        // Outside 32 bits, on both sides.
        {"2147483647.5", kOutOfRange},
        {"2147483647.5e0", kOutOfRange},
        {"21474836475e-1", kOutOfRange},
        {"2147483648.4", kOutOfRange},
        {"4294967296", kOutOfRange},
        {"-2147483647", -2147483647},
        {"-2147483648", -2147483648},
        {"-2147483648.5", -2147483648},
        {"-2147483648.6", kOutOfRange},
        {"-2147483649", kOutOfRange},
        {"-1e10", kOutOfRange},
        {"99999999999999999999999999", kOutOfRange},

        // Huge exponents do not wrap.
        {"1e999999999999", kOutOfRange},
        {"-1e999999999999", kOutOfRange},
        {"0e999999999999", 0},
        {"0.0e99999999999999999999999999", 0},
        {"1e-999999999999", 0},
        {"1e-99999999999999999999999999999999999", 0},
        {"5e18446744073709551616", kOutOfRange},
        {"5e-18446744073709551616", 0},

        // Only space, tab, carriage return and line feed are skipped.
        {" 30", 30},
        {"\t30", 30},
        {"\r\n30", 30},
        {" \t\r\n -30", -30},
        {" \t &H10", 16},
        {"30 ", 30},
        {" \t\r\n", 0},
        {"\v30", 0},
        {"\f30", 0},
        {"\xA0"
         "30",
         0},
        {"- 30", 0},

        // Radix bases and digits.
        {"&h10", 16},
        {"&o17", 15},
        {"&Q17", 15},
        {"&q17", 15},
        {"&b11", 3},
        {"&H", 0},
        {"&", 0},
        {"&X1", 0},
        {"&8", 0},
        {"&78", 7},
        {"&B102", 2},
        {"&H1G", 1},
        {"&H 10", 0},
        {"&H-1", 0},
        {"&&H10", 0},
        {"&HaBcD&", 43981},
        {"&Hz", 0},

        // Type marks and the sign rules: 16 bits.
        {"&H7FFF", 32767},
        {"&H8000", -32768},
        {"&HaBcD", -21555},
        {"&H8000%", -32768},
        {"&HFFFF%", -1},
        {"&HFFFF&&", 65535},
        {"&HFFFF?", 65535},
        {"&HFFFF??", 65535},
        {"&HFFFF???", 65535},
        {"&HFFFF????", 65535},
        {"&HFFFF &", -1},
        {"&HFFFF%&", -1},
        {"&HFFFF&?", 65535},
        {"&177777", -1},
        {"&0177777", 65535},
        {"&H0FFFF%", 65535},
        {"&H10000", 65536},
        {"&H18000", 98304},
        {"&H1FFFF", 131071},
        {"&H00000000000000000000FFFF", 65535},
        // 32 bits.
        {"&H80000000", -2147483648},
        {"&H80000001", -2147483647},
        {"&H80000001&", -2147483647},
        {"&H80000001%", -2147483647},
        {"&H80000001&&", kOutOfRange},
        {"&HFFFFFFFE&", -2},
        {"&HFFFFFFFE&&", kOutOfRange},
        {"&HFFFFFFFF&&&", kOutOfRange},
        {"&HFFFFFFFE?", kOutOfRange},
        {"&H0FFFFFFFE", kOutOfRange},
        {"&H7FFFFFFF", 2147483647},
        {"&H100000000", kOutOfRange},
        // 64 bits, read as signed.
        {"&HFFFFFFFFFFFFFFFF", -1},
        {"&HFFFFFFFFFFFFFFFF&&", -1},
        {"&HFFFFFFFF80000001", -2147483647},
        {"&HFFFFFFFF80000000", -2147483648},
        {"&HFFFFFFFF7FFFFFFF", kOutOfRange},
        {"&HFFFFFFFFFFFF8000", -32768},
        {"&H0FFFFFFFFFFFFFFFF", -1},
        {"&H8000000000000000", kOutOfRange},
        // Question marks: 0 once bit 63 is set.
        {"&HFFFFFFFFFFFFFFFF?", 0},
        {"&HFFFFFFFFFFFFFFFF???", 0},
        {"&H8000000000000000??", 0},
        {"&H7FFFFFFFFFFFFFFF?", kOutOfRange},
        {"&H000000007FFFFFFF?", 2147483647},
        // Exactly 64 bits is fine, one more gives 0.
        {"&B" + Repeat("1", 64), -1},
        {"&B1" + Repeat("0", 63) + "?", 0},
        {"&B0" + Repeat("0", 62) + "1111111111111111", 65535},
        {"&O1777777777777777777777", -1},
        {"&H10000000000000000", 0},
        {"&HFFFFFFFFFFFFFFFF0", 0},
        {"&H1FFFFFFFFFFFFFFFF&&", 0},
        {"&B1" + Repeat("0", 64), 0},
        {"&O2000000000000000000000", 0},
        {"&2000000000000000000000?", 0},
    };
}

TEST(NumberFromText, ReadsEveryRule) {
    // The vector is a temporary, but a range-based for keeps it alive until the loop ends, so the
    // references into it stay valid.
    for (const Case& c : Cases()) {
        // Names the row in a failure message. Many rows differ only in blanks or control bytes,
        // which would not show if printed raw.
        SCOPED_TRACE(Visible(c.text));
        // An EXPECT and not an ASSERT, so one wrong row does not hide the results of those after
        // it.
        EXPECT_EQ(NumberFromText(ts::T(c.text)), c.expected);
    }
}

// Both entry points read the same bytes; a zero byte and the high bytes of a
// double-byte code page end a number like any other character.
TEST(NumberFromText, BytesAndTextAgreeOnZeroAndHighBytes) {
    // Rows with a zero byte give their length, because a std::string made from a plain literal
    // would stop at the zero. The literals are split so that an escape does not swallow the digits
    // after it: without the split, "\0" followed by "34" would be read as the single octal escape
    // \034. The first row is thus five bytes, '1', '2', zero, '3', '4', and reads as 12.
    const Case kCases[] = {
        {std::string("12\0"
                     "34",
                     5),
         12},
        {std::string("\0"
                     "12",
                     3),
         0},
        {std::string(" \0 12", 5), 0},
        {std::string("&H1\0"
                     "F",
                     4),
         1},
        {std::string("1.\0"
                     "5",
                     4),
         1},
        {"1\xB0", 1},
        {"\xB0"
         "1",
         0},
        {"-\xB0"
         "1",
         0},
        {"&H1\xB0", 1},
        {"&\xB0", 0},
        {"1\xB2"
         "5",
         1},
        {"\xD6\xD0"
         "5",
         0},
        {"5\xD6\xD0", 5},
        {"1e\xB0"
         "2",
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(Visible(c.text));
        // The length goes along with the pointer, so the bytes behind a zero are within the
        // reader's reach and it must stop there by its own rule.
        EXPECT_EQ(NumberFromBytes(c.text.data(), c.text.size()), c.expected);
        // The same row as a Text must give the same number, so the two entry points cannot drift
        // apart on these bytes.
        EXPECT_EQ(NumberFromText(ts::T(c.text)), c.expected);
    }
    // The length is the limit and not the terminator: two of four digits are handed over, and the
    // reader must not look at the 3 that follows.
    EXPECT_EQ(NumberFromBytes("1234", 2), 12);
    // With length 0 a null pointer is allowed and reads as 0, the same result as for the empty
    // text.
    EXPECT_EQ(NumberFromBytes(nullptr, 0), 0);
}

} // namespace
