// SPDX-License-Identifier: MIT
#include "values/value_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace rbexport {
namespace {

constexpr int kPackedBias = 0x36;      // byte 0 of zero
constexpr int kPackedMaxCounted = 16;  // four words of four digits
constexpr uint8_t kPackedNegative = 0x80;
constexpr uint32_t kSecondsPerDay = 86400;

// "00" to "99", two characters a number: one load for two digits.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs[static_cast<size_t>(2 * n)] = static_cast<char>('0' + n / 10);
        pairs[static_cast<size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

char *TwoDigits(char *out, unsigned value) {
    std::memcpy(out, kDigitPairs.data() + 2 * value, 2);
    return out + 2;
}

// 10^0 to 10^19.
constexpr auto kPowers = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t power = 1;
    for (uint64_t &p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// How many decimal digits value has (1 for 0).
int DigitCount(uint64_t value) {
    // floor(log10) from the bit width, or one more (1233 / 4096 is just above log10 2).
    const auto estimate = static_cast<size_t>((std::bit_width(value | 1) * 1233) >> 12);
    return static_cast<int>(estimate) + (value < kPowers[estimate] ? 0 : 1);
}

// The 8 digits of value (below 10^8) at out.
void EightDigits(char *out, uint32_t value) {
    const uint32_t high = value / 10000, low = value % 10000;
    TwoDigits(out, high / 100);
    TwoDigits(out + 2, high % 100);
    TwoDigits(out + 4, low / 100);
    TwoDigits(out + 6, low % 100);
}

// m * 10^exponent (m above 0) in the shorter of the fixed and the exponent form, fixed on a tie,
// as std::to_chars writes the shortest digits.
char *DecimalFormChars(char *out, uint64_t m, int exponent) {
    while (m % 10 == 0) {
        m /= 10;
        ++exponent;
    }
    char digits[20];
    const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
    const int power = n - 1 + exponent;  // of the exponent form
    const int magnitude = power < 0 ? -power : power;
    const int fixedSize = exponent >= 0 ? n + exponent : (n > -exponent ? n + 1 : 2 - exponent);
    const int exponentSize = n + (n > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
    if (fixedSize <= exponentSize) {
        if (exponent >= 0) {
            out = std::copy(digits, digits + n, out);
            return std::fill_n(out, exponent, '0');
        }
        const int whole = n + exponent;
        if (whole > 0) {
            out = std::copy(digits, digits + whole, out);
            *out++ = '.';
            return std::copy(digits + whole, digits + n, out);
        }
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -whole, '0');
        return std::copy(digits, digits + n, out);
    }
    *out++ = digits[0];
    if (n > 1) {
        *out++ = '.';
        out = std::copy(digits + 1, digits + n, out);
    }
    *out++ = 'e';
    *out++ = power < 0 ? '-' : '+';
    if (magnitude < 10) *out++ = '0';
    return std::to_chars(out, out + 3, magnitude).ptr;
}

// The layout of binary32 and binary64, and how many digits after the point the short form
// below tries before it leaves a value to std::to_chars.
template <typename T>
struct Binary;
template <>
struct Binary<float> {
    using Bits = uint32_t;
    static constexpr int kFractionBits = 23, kExponentBias = 127, kMaxDecimals = 12;
};
template <>
struct Binary<double> {
    using Bits = uint64_t;
    static constexpr int kFractionBits = 52, kExponentBias = 1023, kMaxDecimals = 18;
};

// The shortest text of most values from 2^-7 to 2^24 (float) or 2^53 (double) with few digits
// after the point, such as prices and measures, found without std::to_chars: the same text, or
// null for a value it leaves to std::to_chars.
//
// A value v = M * 2^-s (M with its leading bit, 1 <= s) reads back from every decimal within
// half a gap (2^-s) of it, the ends included when M is even. For d = 0, 1, 2, ... the two
// d-digit decimals either side of v are found exactly in integers (the digits of v after the
// point, one a step, and what is left of it), and the first d at which one of them reads back
// gives the fewest digits after the point, which is also the fewest significant digits: a
// shorter decimal would need fewer digits after the point, or a power of ten between it and
// that one within the same half gap, which has fewer too. Of the two, the nearer to v that
// reads back is the one std::to_chars writes, the nearest of the shortest (below a power of two
// the gap below is half as wide, so the nearer one need not read back). A value half way
// between two that do is left to std::to_chars, and so are values below 2^-7 (s above 59, where
// ten times what is left would not fit in 64 bits), and those that need more than kMaxDecimals
// digits after the point. Fixed or exponent form: the shorter, fixed on a tie, as
// std::to_chars chooses.
template <typename T>
char *ShortDecimalChars(char *out, T value) {
    using B = Binary<T>;
    const auto bits = std::bit_cast<typename B::Bits>(value);
    const int biased = static_cast<int>(bits >> B::kFractionBits) & (2 * B::kExponentBias + 1);
    const uint64_t fraction = bits & ((typename B::Bits{1} << B::kFractionBits) - 1);
    const int s = B::kExponentBias + B::kFractionBits - biased;
    if (biased == 0 || s < 1 || s > 59) return nullptr;
    const uint64_t mantissa = fraction | uint64_t{1} << B::kFractionBits;
    const bool even = (mantissa & 1) == 0;
    const int belowShift = fraction == 0 ? 2 : 1;
    const uint64_t gap = uint64_t{1} << s, half = gap >> 1;
    // After d steps, v * 10^d is whole * 10^d + digits and rest / 2^s: the decimals below and
    // above v lie rest and gap - rest from it, in units of 2^-s / 10^d, and half a gap is
    // 10^d / 2 of them.
    uint64_t whole = mantissa >> s, digits = 0, rest = mantissa & (gap - 1), pow10 = 1;
    auto within = [&](uint64_t times) { return times < pow10 || (even && times == pow10); };
    int d = 0;
    for (;; ++d) {
        const bool below = within(rest << belowShift), above = within(2 * (gap - rest));
        if (below || above) {
            if (below && above && rest == half) return nullptr;
            // One up: at d above 0 the last digit is not a 9, whose carry would end the digits
            // in a 0 and give a decimal of d - 1 digits after the point that reads back.
            if (above && (!below || rest > half)) ++(d == 0 ? whole : digits);
            break;
        }
        if (d == B::kMaxDecimals) return nullptr;
        rest *= 10;
        digits = digits * 10 + (rest >> s);
        rest &= gap - 1;
        pow10 *= 10;
    }
    if (d > 0 ? digits == 0 : whole == 0) return nullptr;  // not for a value that reads back
    if (value < 0) *out++ = '-';
    if (d > 0 && whole > 0) {
        // The fixed form is the shorter: the whole part, the point and d digits. Where they are
        // 17 digits at most and room is left for it, the digits of whole * 10^d + digits are
        // made 17 wide, zeros first, and the two parts copied out in fixed blocks of 16 (the
        // bytes past each part are overwritten or left past the end), with no branch on their
        // lengths.
        // Floats, whose parts are short, are written faster by the loops below.
        const int wholeCount = std::is_same_v<T, double> ? DigitCount(whole) : 17;
        if (wholeCount + d <= 17 && wholeCount <= 14 && d <= 16) {
            const uint64_t m = whole * kPowers[static_cast<size_t>(d)] + digits;
            char wide[40] = {};
            const uint64_t high = m / 100000000;
            wide[0] = static_cast<char>('0' + high / 100000000);
            EightDigits(wide + 1, static_cast<uint32_t>(high % 100000000));
            EightDigits(wide + 9, static_cast<uint32_t>(m % 100000000));
            std::memcpy(out, wide + 17 - d - wholeCount, 16);
            out += wholeCount;
            *out++ = '.';
            std::memcpy(out, wide + 17 - d, 16);
            return out + d;
        }
        out = std::to_chars(out, out + kValueCharsSize, whole).ptr;
        *out++ = '.';
        char *const end = out + d;
        char *at = end;
        for (; at - out >= 2; digits /= 100)
            TwoDigits(at -= 2, static_cast<unsigned>(digits % 100));
        if (at != out) *out = static_cast<char>('0' + digits);
        return end;
    }
    return DecimalFormChars(out, d == 0 ? whole : digits, -d);
}

template <typename T>
char *ShortestChars(char *out, T value) {
    std::string_view text;
    if (std::isnan(value)) text = "nan";
    else if (std::isinf(value)) text = value < 0 ? "-inf" : "inf";
    else {
        if (char *end = ShortDecimalChars(out, value)) return end;
        return std::to_chars(out, out + kValueCharsSize, value).ptr;
    }
    return std::copy(text.begin(), text.end(), out);
}

// The days of years 1 to 9999, which DateChars writes as dates.
constexpr int64_t kFirstDatedDay = JulianDayFromCivil(1, 1, 1);
constexpr int64_t kLastDatedDay = JulianDayFromCivil(9999, 12, 31);

template <typename Chars, typename Value>
std::string Text(Chars chars, Value value) {
    char buffer[kValueCharsSize];
    return std::string(buffer, chars(buffer, value));
}

}  // namespace

DecimalDigits UnpackDecimal(const PackedDecimal &packed) {
    DecimalDigits out;
    out.negative = (packed.bytes[0] & kPackedNegative) != 0;
    out.counted = (packed.bytes[0] & 0x7F) - kPackedBias;
    if (out.counted < 0 || out.counted > kPackedMaxCounted) {
        out.counted = 0;
        return out;
    }
    int stored = out.counted < kPackedDigitsStored ? out.counted : kPackedDigitsStored;
    char digits[kPackedDigitsStored];
    for (int i = 0; i < stored; ++i) {
        uint8_t byte = packed.bytes[1 + i / 2];
        int digit = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
        if (digit > 9) return out;
        digits[i] = static_cast<char>('0' + digit);
    }
    out.digits.assign(digits, static_cast<size_t>(stored));  // within the string's own storage
    out.valid = true;
    return out;
}

char *DecimalChars(char *out, const DecimalDigits &decimal, int scale) {
    if (!decimal.valid) return out;
    // The magnitude: the stored digits, then a 0 for each digit counted but not stored; "0"
    // when there is none.
    const std::string_view stored = decimal.digits;
    const size_t counted =
        decimal.Truncated() ? static_cast<size_t>(decimal.counted) : stored.size();
    const bool zero = counted == 0;
    const size_t length = zero ? 1 : counted;
    auto magnitude = [&](size_t from, size_t count) {
        for (size_t k = from; k < from + count; ++k) *out++ = k < stored.size() ? stored[k] : '0';
    };

    if (decimal.negative && !zero) *out++ = '-';
    if (scale <= 0) {
        magnitude(0, length);
        return out;
    }
    // Whole part (at least one digit), point, then exactly scale digits.
    const auto fraction = static_cast<size_t>(scale);
    if (length <= fraction) {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, fraction - length, '0');
        magnitude(0, length);
        return out;
    }
    magnitude(0, length - fraction);
    *out++ = '.';
    magnitude(length - fraction, fraction);
    return out;
}

std::string DecimalText(const DecimalDigits &decimal, int scale) {
    if (scale <= kDecimalCharsMaxScale) {
        char buffer[kValueCharsSize];
        return std::string(buffer, DecimalChars(buffer, decimal, scale));
    }
    std::string text(kValueCharsSize + static_cast<size_t>(scale), '\0');
    text.resize(static_cast<size_t>(DecimalChars(text.data(), decimal, scale) - text.data()));
    return text;
}

int32_t DateDayNumber(const uint8_t bytes[4]) {
    uint32_t value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                     uint32_t{bytes[3]} << 24;
    return static_cast<int32_t>(value);
}

char *DateChars(char *out, int32_t julianDay) {
    if (julianDay < kFirstDatedDay || julianDay > kLastDatedDay)
        return std::to_chars(out, out + kValueCharsSize, julianDay).ptr;
    const CivilDate date = CivilFromJulianDay(julianDay);
    auto year = static_cast<unsigned>(date.year);
    out = TwoDigits(out, year / 100);
    out = TwoDigits(out, year % 100);
    *out++ = '-';
    out = TwoDigits(out, date.month);
    *out++ = '-';
    return TwoDigits(out, date.day);
}

char *TimeChars(char *out, uint32_t seconds) {
    if (seconds > kSecondsPerDay) return std::to_chars(out, out + kValueCharsSize, seconds).ptr;
    out = TwoDigits(out, seconds / 3600);
    *out++ = ':';
    out = TwoDigits(out, seconds / 60 % 60);
    *out++ = ':';
    return TwoDigits(out, seconds % 60);
}

std::string DateText(int32_t julianDay) { return Text(DateChars, julianDay); }
std::string TimeText(uint32_t seconds) { return Text(TimeChars, seconds); }

float RealFromBytes(const uint8_t bytes[4]) {
    uint32_t bits = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                    uint32_t{bytes[3]} << 24;
    return std::bit_cast<float>(bits);
}

double DoubleFromBytes(const uint8_t bytes[8]) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
    return std::bit_cast<double>(bits);
}

char *FloatChars(char *out, float value) { return ShortestChars(out, value); }
char *DoubleChars(char *out, double value) { return ShortestChars(out, value); }
std::string FloatText(float value) { return Text(FloatChars, value); }
std::string DoubleText(double value) { return Text(DoubleChars, value); }

}  // namespace rbexport
