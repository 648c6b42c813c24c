// SPDX-License-Identifier: MIT
// Stored values as text: packed decimals, Julian day numbers, seconds, shortest floats.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "values/value_text.h"

namespace {

// Each test sets a table of stored forms or number values against the exact text expected, and the
// date, time and float tests then sweep long ranges against a second way of getting the same text.
// Decimals pass through two steps, unpacking into digits and a validity flag, then writing with a
// scale. Floating-point checks share one path: edge values and seeded random values go to the
// routine for their width and are compared with std::to_chars. Packed leaves the bytes it is not
// given at zero, and its list must not be longer than the byte array.
PackedDecimal Packed(std::initializer_list<uint8_t> bytes) {
    PackedDecimal p{};
    size_t i = 0;
    for (uint8_t b : bytes) p.bytes[i++] = b;
    return p;
}

TEST(HostValueText, PackedDecimalsGiveEveryStoredDigit) {
    struct Case {
        PackedDecimal packed;
        const char *text;
        // Digits to place after the point; the stored bytes carry no scale, so the same bytes give
        // -12345678 at 0 and -123456.78 at 2.
        int scale;
        // True when byte 0 counts more digits than the bytes after it hold; such a value still
        // unpacks as valid.
        bool truncated;
    };
    // In these rows the top bit of byte 0 is the sign and the rest, less 0x36, is the digit count:
    // 0x3E gives 8 digits, 0xBE the same 8 with a minus, and 0x36 none, which reads as 0. Digits
    // follow two to a byte, high nibble first, so an odd count leaves the last low nibble unused,
    // as in 0x37 0x50 for 5.
    const Case cases[] = {
        {Packed({0x36}), "0", 0, false},
        {Packed({0x37, 0x50}), "5", 0, false},
        {Packed({0xB7, 0x50}), "-5", 0, false},
        {Packed({0x3E, 0x12, 0x34, 0x56, 0x78}), "12345678", 0, false},
        {Packed({0xBE, 0x12, 0x34, 0x56, 0x78}), "-12345678", 0, false},
        {Packed({0x43, 0x40, 0x00, 0x30, 0x00, 0x20, 0x00, 0x10}), "4000300020001", 0, false},
        {Packed({0x44, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}), "99999999999999", 0, false},
        // 15 digits counted, 14 stored: the last is written as 0.
        {Packed({0x45, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}), "999999999999990", 0, true},
        {Packed({0xBE, 0x12, 0x34, 0x56, 0x78}), "-123456.78", 2, false},
        {Packed({0x37, 0x50}), "0.05", 2, false},
        {Packed({0x36}), "0.00", 2, false},
        {Packed({0x45, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}), "99999999999.9990", 4, true},
        // The widest texts: every digit after the point, and a scale beyond the 16 digits.
        {Packed({0xB7, 0x50}), "-0.0000000000000005", 16, false},
        {Packed({0xB7, 0x50}), "-0.0000000000000000000000000000000000000005", 40, false},
    };
    for (const Case &c : cases) {
        rbexport::DecimalDigits digits = rbexport::UnpackDecimal(c.packed);
        EXPECT_TRUE(digits.valid) << c.text;
        EXPECT_EQ(digits.Truncated(), c.truncated) << c.text;
        EXPECT_EQ(rbexport::DecimalText(digits, c.scale), c.text);
    }
    // Byte 0 out of range, and a nibble that is no digit.
    EXPECT_FALSE(rbexport::UnpackDecimal(Packed({0x50})).valid);
    // One below 0x36, the lowest byte 0 that is accepted.
    EXPECT_FALSE(rbexport::UnpackDecimal(Packed({0x35})).valid);
    // 0x38 counts two digits, so the nibble A falls inside the count and spoils the value.
    EXPECT_FALSE(rbexport::UnpackDecimal(Packed({0x38, 0x1A})).valid);
    // An invalid value is written as empty text, which keeps it apart from a stored zero, "0".
    EXPECT_EQ(rbexport::DecimalText(rbexport::UnpackDecimal(Packed({0x38, 0x1A}))), "");
}

TEST(HostValueText, JulianDayNumbersAndCivilDates) {
    struct Case {
        int64_t jdn;
        const char *iso;
    };
    const Case anchors[] = {
        {2440588, "1970-01-01"}, {2451545, "2000-01-01"}, {2299161, "1582-10-15"},
        {2451604, "2000-02-29"}, {1721426, "0001-01-01"}, {5373484, "9999-12-31"},
    };
    for (const Case &c : anchors) EXPECT_EQ(rbexport::DateText(static_cast<int32_t>(c.jdn)), c.iso);
    // Outside years 1 to 9999 the day number itself.
    EXPECT_EQ(rbexport::DateText(1721425), "1721425");
    EXPECT_EQ(rbexport::DateText(0), "0");
    EXPECT_EQ(rbexport::DateText(-5), "-5");
    // Both directions agree over a long run of days, across century and leap rules.
    for (int64_t jdn = 2300000; jdn < 2600000; jdn += 7) {
        rbexport::CivilDate d = rbexport::CivilFromJulianDay(jdn);
        // ASSERT ends the test at the first mismatch, where EXPECT could report tens of thousands
        // of days.
        ASSERT_EQ(rbexport::JulianDayFromCivil(d.year, d.month, d.day), jdn);
        ASSERT_GE(d.day, 1u);
        ASSERT_LE(d.day, 31u);
    }
    // The text is the civil date with zero-padded fields, every 11th day from year 1 to 9999.
    for (int64_t jdn = 1721426; jdn <= 5373484; jdn += 11) {
        rbexport::CivilDate d = rbexport::CivilFromJulianDay(jdn);
        char expected[16];
        // The last step lands on 5373481, three days short of the end of year 9999; the anchor row
        // above covers the final day.
        std::snprintf(expected, sizeof(expected), "%04d-%02u-%02u", static_cast<int>(d.year),
                      d.month, d.day);
        ASSERT_EQ(rbexport::DateText(static_cast<int32_t>(jdn)), expected) << jdn;
    }
    uint8_t stored[4] = {0x4C, 0x3E, 0x25, 0x00};  // 2440780 little-endian
    EXPECT_EQ(rbexport::DateDayNumber(stored), 2440780);
}

TEST(HostValueText, SecondsAsClockTime) {
    EXPECT_EQ(rbexport::TimeText(0), "00:00:00");
    EXPECT_EQ(rbexport::TimeText(3661), "01:01:01");
    EXPECT_EQ(rbexport::TimeText(86399), "23:59:59");
    // A full day is still clock text; one second more falls back to the plain number.
    EXPECT_EQ(rbexport::TimeText(86400), "24:00:00");
    EXPECT_EQ(rbexport::TimeText(86401), "86401");
    EXPECT_EQ(rbexport::TimeText(45296), "12:34:56");
    for (uint32_t s = 0; s <= 86400; ++s) {
        char expected[16];
        std::snprintf(expected, sizeof(expected), "%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
        ASSERT_EQ(rbexport::TimeText(s), expected) << s;
    }
}

// The widest texts, through the routines that write into a buffer and those that return a string.
TEST(HostValueText, CharsFormsAtTheirWidest) {
    struct Case {
        std::string text, chars;
    };
    // The routine's return value marks where the text ends, so the buffer needs no terminator. The
    // buffer has exactly the size callers are told to use, which the longest texts here, such as
    // the 24 characters of -DBL_MAX, must fit.
    auto chars = [](auto routine, auto value) {
        char buffer[rbexport::kValueCharsSize];
        return std::string(buffer, routine(buffer, value));
    };
    const Case cases[] = {
        {rbexport::DateText(INT32_MIN), "-2147483648"},
        {rbexport::DateText(INT32_MAX), "2147483647"},
        {rbexport::TimeText(UINT32_MAX), "4294967295"},
        {chars(rbexport::DateChars, INT32_MIN), "-2147483648"},
        {chars(rbexport::DateChars, 5373484), "9999-12-31"},
        {chars(rbexport::TimeChars, UINT32_MAX), "4294967295"},
        {chars(rbexport::TimeChars, 86400u), "24:00:00"},
        {chars(rbexport::DoubleChars, -DBL_MAX), "-1.7976931348623157e+308"},
        {chars(rbexport::FloatChars, -std::numeric_limits<float>::infinity()), "-inf"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.text, c.chars);
}

TEST(HostValueText, FloatingPointIsShortestAndReadsBack) {
    EXPECT_EQ(rbexport::FloatText(0.1f), "0.1");
    EXPECT_EQ(rbexport::DoubleText(0.1), "0.1");
    EXPECT_EQ(rbexport::FloatText(-0.0f), "-0");
    EXPECT_EQ(rbexport::FloatText(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(rbexport::DoubleText(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(rbexport::DoubleText(std::nan("")), "nan");
    for (float f : {1.5f, 3.14159274f, FLT_MAX, FLT_MIN, 1e-45f, 123456.789f, -2.5e-7f}) {
        std::string text = rbexport::FloatText(f);
        // No listed value is zero, so a parse that fails and leaves this untouched also fails the
        // comparison.
        float back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, f) << text;
    }
    for (double d : {0.3, 1e300, 5e-324, -123456789.0123456789, DBL_MAX}) {
        std::string text = rbexport::DoubleText(d);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, d) << text;
    }
    // The sign of a NaN is dropped, while that of zero and infinity is kept.
    EXPECT_EQ(rbexport::DoubleText(-std::nan("")), "nan");
    EXPECT_EQ(rbexport::DoubleText(-2.2250738585072014e-308), "-2.2250738585072014e-308");
    EXPECT_EQ(rbexport::FloatText(-1.17549435e-38f), "-1.1754944e-38");
    // Little-endian again: the bytes make 0x3F800000, which is 1.0f.
    uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(rbexport::RealFromBytes(one), 1.0f);
    uint8_t two[8] = {0, 0, 0, 0, 0, 0, 0, 0x40};
    EXPECT_EQ(rbexport::DoubleFromBytes(two), 2.0);
}

// FloatText and DoubleText are std::to_chars's shortest text for every finite value: the short
// decimals that most stored values are (prices, measures), the neighbours of the limits of the
// shorter path (the exponent-form thresholds, powers of two and of ten, 2^24 and 2^53, the
// smallest and largest values), and random bit patterns of both widths.
template <typename T>
std::string ToChars(T value) {
    // With no format given, std::to_chars picks the shorter of fixed and exponent form, and fixed
    // on a tie. It writes no terminator, so the string is cut at the returned pointer.
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

template <typename T>
std::string Shortest(T value) {
    // A float must not take the double routine: widened, 0.1f would print as 0.10000000149011612.
    if constexpr (std::is_same_v<T, float>) return rbexport::FloatText(value);
    else return rbexport::DoubleText(value);
}

template <typename T>
std::vector<T> EdgeValues() {
    using limits = std::numeric_limits<T>;
    std::vector<T> values = {
        T(0), -T(0), limits::min(), limits::max(), limits::denorm_min(), limits::epsilon()};
    // The digit count moves the point where exponent form wins: 1e-04 is shorter than 0.0001, but
    // 1.2e-04 only ties with 0.00012, so that one stays fixed.
    for (int e = -45; e <= 40; ++e) {
        values.push_back(static_cast<T>(std::pow(10.0L, e)));        // 1e15 and 1e16, 0.0001, ...
        values.push_back(static_cast<T>(1.2 * std::pow(10.0L, e)));  // 0.00012 against 1.2e-04
        values.push_back(static_cast<T>(123 * std::pow(10.0L, e)));
    }
    // For float the ends of this range become infinity or zero; the caller skips what is not
    // finite.
    for (int e = -160; e <= 160; ++e) values.push_back(std::ldexp(T(1), e));
    for (int e : {7, 23, 24, 25, 52, 53, 54, 59, 60}) {
        values.push_back(std::ldexp(T(1), e) - 1);
        values.push_back(std::ldexp(T(3), -e));
    }
    // Taken before the loop because the list grows inside it; the neighbours must not get
    // neighbours of their own.
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i) {
        values.push_back(std::nextafter(values[i], limits::infinity()));
        values.push_back(std::nextafter(values[i], -limits::infinity()));
    }
    // The list now holds count originals and two neighbours for each, hence count * 3; negating
    // them doubles it.
    for (size_t i = 0; i < count * 3; ++i) values.push_back(-values[i]);
    return values;
}

// Bits must be the unsigned type of T's width, or std::bit_cast does not compile.
template <typename T, typename Bits>
void ExpectShortestAsToChars(uint64_t seed) {
    for (T value : EdgeValues<T>()) {
        if (std::isfinite(value)) {
            ASSERT_EQ(Shortest(value), ToChars(value));
        }
    }
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(seed);
    for (int i = 0; i < 1000000; ++i) {
        // Random bits spread over all exponents, including subnormals, and also form NaNs and
        // infinities, which are skipped.
        const T pattern = std::bit_cast<T>(static_cast<Bits>(random()));
        if (std::isfinite(pattern)) {
            ASSERT_EQ(Shortest(pattern), ToChars(pattern));
        }
        // A whole number of hundredths, thousandths...: the stored value of a short decimal.
        const auto decimals = static_cast<int>(random() % 9);
        // From -10^12 up to 10^12 - 1; units 123456 with decimals 2 give 1234.56.
        const auto units = static_cast<int64_t>(random() % 2000000000000) - 1000000000000;
        const T scaled = static_cast<T>(static_cast<double>(units) / std::pow(10.0, decimals));
        ASSERT_EQ(Shortest(scaled), ToChars(scaled));
        // The remainder stays below 2^24 and the divisor is at most 10^8, so both are exact even
        // as float and the quotient is rounded only once. The scaled value above, for float, is
        // rounded in double first.
        const T shorter = static_cast<T>(units % 10000000) / static_cast<T>(std::pow(10, decimals));
        ASSERT_EQ(Shortest(shorter), ToChars(shorter));
    }
}

TEST(HostValueText, FloatAndDoubleTextIsToCharsShortest) {
    // A failed ASSERT leaves only the helper it is in, so the double run still happens after a
    // float failure.
    ExpectShortestAsToChars<float, uint32_t>(17);
    ExpectShortestAsToChars<double, uint64_t>(29);
}

}  // namespace
