// SPDX-License-Identifier: MIT
#include "values/render.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstring>

#include "values/date_time_format.h"
#include "values/value_text.h"

namespace rbexport {

using ColumnKind = FilterValue::Kind;

namespace {

// Whether the options' pattern writes the value: a date of years 1 to 9999, a time up to
// 24:00:00. Any other is written as DateText and TimeText write it (the number itself).
bool DateByPattern(int32_t julianDay, const RenderOptions &options) {
    if (options.dateFormat.empty()) return false;
    int64_t year = rbexport::CivilFromJulianDay(julianDay).year;
    return year >= 1 && year <= 9999;
}

bool TimeByPattern(uint32_t seconds, const RenderOptions &options) {
    return !options.timeFormat.empty() && seconds <= 86400;
}

}  // namespace

std::string DateCellText(int32_t julianDay, const RenderOptions &options) {
    if (!DateByPattern(julianDay, options)) return rbexport::DateText(julianDay);
    std::string text;
    AppendDate(text, options.dateFormat, julianDay);
    return text;
}

std::string TimeCellText(uint32_t seconds, const RenderOptions &options) {
    if (!TimeByPattern(seconds, options)) return rbexport::TimeText(seconds);
    std::string text;
    AppendTime(text, options.timeFormat, seconds);
    return text;
}

namespace {

// Each value is written into the cell's own string, which keeps its storage from record to
// record: no value makes a string of its own.
void SetCell(Cell &cell, Cell::Type type, std::string_view text) {
    cell.type = type;
    cell.text.assign(text.data(), text.size());
    cell.plain = false;
}

// A cell whose text is to be written in place: the cell's string, emptied.
std::string &OpenCell(Cell &cell, Cell::Type type, bool plain) {
    cell.type = type;
    cell.plain = plain;
    cell.text.clear();
    return cell.text;
}

// Text from the chars routines of value_text.h: digits, signs, points, colons, dashes, letters,
// none of which any format quotes or escapes.
void SetPlain(Cell &cell, Cell::Type type, const char *text, const char *end) {
    OpenCell(cell, type, true).append(text, end);
}

void SetNumber(Cell &cell, std::integral auto value) {
    char text[rbexport::kValueCharsSize];
    SetPlain(cell, Cell::Type::Number, text, std::to_chars(text, text + sizeof text, value).ptr);
}

// nan, inf and -inf are strings (JSON has no such numbers).
template <typename T>
void SetFloating(Cell &cell, T value, char *(*chars)(char *, T)) {
    char text[rbexport::kValueCharsSize];
    SetPlain(cell, std::isfinite(value) ? Cell::Type::Number : Cell::Type::String, text,
             chars(text, value));
}

void SetHex(Cell &cell, const char *prefix, const uint8_t *bytes, size_t size) {
    std::string &text = OpenCell(cell, Cell::Type::String, false);
    text += prefix;
    rbexport::AppendHexBytes(text, bytes, size);
}

void RenderDecimal(const FilterValue &value, const RenderOptions &options, Warnings &warnings,
                   Cell &cell) {
    const PackedDecimal &packed = value.decimal;
    rbexport::DecimalDigits digits = rbexport::UnpackDecimal(packed);
    if (!digits.valid) {
        warnings.Add(value.column, "decimal-invalid",
                     "a decimal value is not a valid packed decimal; it is written as "
                     "0x and its 8 bytes in hex");
        SetHex(cell, "0x", packed.bytes, 8);
        return;
    }
    if (digits.Truncated())
        warnings.Add(value.column, "decimal-truncated",
                     "a decimal value has more than 14 significant digits; the filter's packed "
                     "form keeps 14, so the last digits are written as 0");
    if (options.decimalScale > rbexport::kDecimalCharsMaxScale) {
        SetCell(cell, Cell::Type::String, rbexport::DecimalText(digits, options.decimalScale));
        return;
    }
    char text[rbexport::kValueCharsSize];
    SetPlain(cell, Cell::Type::String, text,
             rbexport::DecimalChars(text, digits, options.decimalScale));
}

}  // namespace

void RenderValue(const FilterValue &value, const RenderOptions &options, TextDecoder &decoder,
                 Warnings &warnings, Cell &cell) {
    if (value.null) {
        OpenCell(cell, Cell::Type::Null, false);
        return;
    }
    if (options.raw) {
        switch (value.kind) {
            case ColumnKind::Integer: SetNumber(cell, value.integer); return;
            case ColumnKind::Time: SetNumber(cell, value.time); return;
            case ColumnKind::Real:
            case ColumnKind::Date:
            case ColumnKind::Decimal:
            case ColumnKind::Double: SetHex(cell, "", value.raw, value.rawSize); return;
            default: break;
        }
    }
    char text[rbexport::kValueCharsSize];
    switch (value.kind) {
        case ColumnKind::Integer: SetNumber(cell, value.integer); break;
        case ColumnKind::Real: SetFloating(cell, value.real, rbexport::FloatChars); break;
        case ColumnKind::Double: SetFloating(cell, value.dbl, rbexport::DoubleChars); break;
        case ColumnKind::Date: {
            const int32_t day = rbexport::DateDayNumber(value.date);
            if (DateByPattern(day, options))
                AppendDate(OpenCell(cell, Cell::Type::String, false), options.dateFormat, day);
            else SetPlain(cell, Cell::Type::String, text, rbexport::DateChars(text, day));
            break;
        }
        case ColumnKind::Time:
            if (TimeByPattern(value.time, options))
                AppendTime(OpenCell(cell, Cell::Type::String, false), options.timeFormat,
                           value.time);
            else SetPlain(cell, Cell::Type::String, text, rbexport::TimeChars(text, value.time));
            break;
        case ColumnKind::Decimal: RenderDecimal(value, options, warnings, cell); break;
        default: SetCell(cell, Cell::Type::String, decoder.Decode(value.text)); break;
    }
}

}  // namespace rbexport
