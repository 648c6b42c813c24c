// SPDX-License-Identifier: MIT
// A decimal (its units of 10^-scale, as rbr_get_decimal_units gives them) as the SQLite file of
// the SQLite export holds it, for the rbase module's values, comparisons and JSON records.
#ifndef RBEXPORT_SQLITE_VTAB_DECIMAL_NUMBER_H
#define RBEXPORT_SQLITE_VTAB_DECIMAL_NUMBER_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "sql/dialect.h"

namespace rbexport {

// The decimal as text ("-12.34", "0.05", "7" at scale 0) at out (40 bytes at most), as
// rbr_get_decimal_text writes it; returns its end.
inline char *DecimalChars(int64_t units, int scale, char *out) {
    const bool negative = units < 0;
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    char digits[24];
    const size_t count =
        static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    const size_t fraction = static_cast<size_t>(scale);
    if (negative) *out++ = '-';
    if (count <= fraction) {
        // One zero before the point, and zeros after it up to the digits.
        *out++ = '0';
        if (fraction > 0) *out++ = '.';
        for (size_t i = count; i < fraction; ++i) *out++ = '0';
        std::memcpy(out, digits, count);
        return out + count;
    }
    std::memcpy(out, digits, count - fraction);
    out += count - fraction;
    if (fraction == 0) return out;
    *out++ = '.';
    std::memcpy(out, digits + count - fraction, fraction);
    return out + fraction;
}

// The SQLite export's form of the decimal (SqliteDecimalFormOf): a whole one an INTEGER, one
// whose digits a double keeps a REAL, any other the TEXT of its digits.
struct DecimalNumber {
    SqliteDecimalForm form = SqliteDecimalForm::Integer;
    int64_t whole = 0;
    double real = 0;
    std::string_view text;  // Text: in the buffer given
    bool integer() const { return form == SqliteDecimalForm::Integer; }
};

// text: 40 bytes, which a Text's digits are written into.
inline DecimalNumber DecimalNumberOf(int64_t units, int scale, char *text) {
    DecimalNumber number;
    const uint64_t magnitude =
        units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    // Below 10^15 (15 significant digits at most) the rule's answer follows from the digits
    // without their text: a whole one is an INTEGER, any other the REAL nearest it, which one
    // division of two exact doubles gives (both are below 2^53). The test holds it to the rule.
    if (magnitude < 1000000000000000ull) {
        if (scale == 0) {
            number.whole = units;
            return number;
        }
        static constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
        const double quotient = static_cast<double>(units) / kPowers[scale];
        // Whole only when the division is: half the quotient's last place is less than
        // 1 / 10^scale, the least distance from a quotient with a fraction to a whole one.
        if (quotient == std::trunc(quotient)) {
            number.whole = static_cast<int64_t>(quotient);
            return number;
        }
        number.form = SqliteDecimalForm::Real;
        number.real = quotient;
        return number;
    }
    const char *end = DecimalChars(units, scale, text);
    number.text = std::string_view(text, static_cast<size_t>(end - text));
    number.form = SqliteDecimalFormOf(number.text, number.whole, &number.real);
    return number;
}

}  // namespace rbexport

#endif
