// SPDX-License-Identifier: MIT
// Field values as text: the options of their rendering, and the values of the filter's routine
// table (export --as-host) rendered into cells.
#ifndef RBEXPORT_VALUES_RENDER_H
#define RBEXPORT_VALUES_RENDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rbfilter.h"
#include "report/warnings.h"
#include "values/text_encoding.h"

namespace rbexport {

struct RenderOptions {
    bool raw = false;        // --raw: stored values unchanged (hex bytes, integers)
    int decimalScale = 0;    // --decimal-scale: digits after the decimal point
    std::string dateFormat;  // --date-format: a pattern for dates of years 1 to 9999; empty: ISO
    std::string timeFormat;  // --time-format: a pattern for times up to 24:00:00; empty: ISO
};

// A date or time by the options' pattern, or by DateText / TimeText without one.
std::string DateCellText(int32_t julianDay, const RenderOptions &options);
std::string TimeCellText(uint32_t seconds, const RenderOptions &options);

// One rendered field. Number cells are written bare in JSON; String cells quoted.
struct Cell {
    enum class Type { Null, Number, String };
    Type type = Type::Null;
    std::string text;
    // text is not empty and holds no byte that any format quotes or escapes (a number, date,
    // time or decimal): the writers copy it as it is.
    bool plain = false;
};

// A value as the filter's routine table hands it to a host, for the exports that read through
// the filter (export --as-host): the host fills one per field and renders it.
struct FilterValue {
    enum class Kind : uint8_t { Integer, Real, Date, Time, Decimal, Double, Text };
    size_t column = 0;  // the column's index, which its warnings name
    Kind kind = Kind::Text;
    bool null = false;
    int32_t integer = 0;      // Integer
    float real = 0;           // Real
    uint8_t date[4] = {};     // Date: the 4 stored bytes
    uint32_t time = 0;        // Time: seconds since midnight
    PackedDecimal decimal{};  // Decimal
    double dbl = 0;           // Double
    std::string_view text;    // Text: the stored bytes, every piece joined
    uint8_t raw[8] = {};      // every kind but Text: the bytes the filter pointed at
    uint8_t rawSize = 0;
};

// Renders one value into cell (whose text storage is reused).
void RenderValue(const FilterValue &value, const RenderOptions &options, TextDecoder &decoder,
                 Warnings &warnings, Cell &cell);

}  // namespace rbexport

#endif
