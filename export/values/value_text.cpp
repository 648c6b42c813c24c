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

namespace rbexport {
namespace {

constexpr int kPackedBias = 0x36;      // byte 0 of zero
constexpr int kPackedMaxCounted = 16;  // four words of four digits
constexpr uint8_t kPackedNegative = 0x80;
constexpr uint32_t kSecondsPerDay = 86400;

template <typename T>
char *ShortestChars(char *out, T value) {
    std::string_view text;
    if (std::isnan(value)) text = "nan";
    else if (std::isinf(value)) text = value < 0 ? "-inf" : "inf";
    else return std::to_chars(out, out + kValueCharsSize, value).ptr;
    return std::copy(text.begin(), text.end(), out);
}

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
