// SPDX-License-Identifier: MIT
// Stored values as numbers and text: packed decimals, day numbers, seconds, floating point.
#ifndef RBEXPORT_VALUES_VALUE_TEXT_H
#define RBEXPORT_VALUES_VALUE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/calendar.h"
#include "rbfilter.h"

namespace rbexport {

// The most digits a packed decimal stores; byte 0 may count up to 16.
inline constexpr int kPackedDigitsStored = 14;

// What a packed decimal holds.
struct DecimalDigits {
    bool valid = false;     // byte 0 counts 0 to 16 digits and every stored nibble is 0 to 9
    bool negative = false;  // byte 0 has 0x80
    int counted = 0;        // significant digits that byte 0 counts
    std::string digits;     // the stored digits, most significant first; empty for zero
    // Byte 0 counts digits that the packed form could not store (15 or 16 significant digits).
    bool Truncated() const { return counted > static_cast<int>(digits.size()); }
};

DecimalDigits UnpackDecimal(const PackedDecimal &packed);

// The value as a decimal number: "-1234", "0". Digits counted but not stored are written as 0.
// A scale above 0 puts a decimal point that many digits from the right: "-12.34", "0.05".
// An invalid packed form gives "".
std::string DecimalText(const DecimalDigits &decimal, int scale = 0);

// The calendar of day numbers (format/calendar.h).
using rbf::format::CivilDate;
using rbf::format::CivilFromJulianDay;
using rbf::format::JulianDayFromCivil;

// A date field's 4 bytes read as a little-endian signed 32-bit day number.
int32_t DateDayNumber(const uint8_t bytes[4]);
// The Julian day number as "YYYY-MM-DD" when its year is 1 to 9999, else the number itself.
std::string DateText(int32_t julianDay);

// Seconds since midnight as "HH:MM:SS" for 0 to 86400 (86400 is "24:00:00"); a larger value as
// the number itself.
std::string TimeText(uint32_t seconds);

// Little-endian IEEE 754 binary32 and binary64.
float RealFromBytes(const uint8_t bytes[4]);
double DoubleFromBytes(const uint8_t bytes[8]);

// The shortest text that reads back to the same value (std::to_chars); non-finite values are
// "nan", "inf" and "-inf".
std::string FloatText(float value);
std::string DoubleText(double value);

// The texts of DateText, TimeText, FloatText and DoubleText written at out, which has room for
// kValueCharsSize bytes; each returns the end of what it wrote. For a writer that renders
// every field of a table and keeps no string per value.
constexpr size_t kValueCharsSize = 32;
char *DateChars(char *out, int32_t julianDay);
// DecimalText's text, at out. With a scale up to kDecimalCharsMaxScale it fits in
// kValueCharsSize bytes (16 digits, a sign and a point, or "-0." and 16 digits); a larger scale
// needs that many bytes more.
constexpr int kDecimalCharsMaxScale = 16;
char *DecimalChars(char *out, const DecimalDigits &decimal, int scale = 0);
char *TimeChars(char *out, uint32_t seconds);
char *FloatChars(char *out, float value);
char *DoubleChars(char *out, double value);

// Appends the bytes as lower-case hex, two digits each, in the order given: "01000000".
inline void AppendHexBytes(std::string &out, const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) {
        out += "0123456789abcdef"[bytes[i] >> 4];
        out += "0123456789abcdef"[bytes[i] & 15];
    }
}
inline std::string HexBytes(const void *data, size_t size) {
    std::string out;
    out.reserve(size * 2);
    AppendHexBytes(out, data, size);
    return out;
}

}  // namespace rbexport

#endif
