// SPDX-License-Identifier: MIT
// Rows of the exact-value reader rendered as text for the text formats: each column's rule,
// chosen once for a table, and every field of a row handed to a field writer by it.
#ifndef RBEXPORT_ROWS_ROW_PLAN_H
#define RBEXPORT_ROWS_ROW_PLAN_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/decimal_digits.h"
#include "rbfilter_reader.h"
#include "report/warnings.h"
#include "values/field_writer.h"
#include "values/inline.h"
#include "values/render.h"
#include "values/text_encoding.h"
#include "values/value_text.h"

namespace rbexport {

// The warning of a text that holds bytes its character set does not define (or, where the
// target takes no NUL, a NUL): each is written as U+FFFD.
inline constexpr std::string_view kTextReplacedMessage =
    "a text holds bytes that are not characters of its character set (or a NUL, which the "
    "target cannot hold); each is written as U+FFFD";

// Every field of the cursor's current row into values (RBR_MAX_COLUMNS of them), each with the
// value and status its getter gives, by one rbr_get_row call.
void ReadRow(rbr_cursor *cursor, const rbr_table &table, rbr_value *values);

// Renders field `column` of the cursor's current row, whose value ReadRow gave, into cell: the
// rendering rules of RenderValue, applied to the exact values. false when the field's text lies
// outside the data file (the table is damaged).
bool RenderField(rbr_cursor *cursor, const rbr_table &table, int column, const rbr_value &value,
                 const RenderOptions &options, TextDecoder &decoder, Warnings &warnings,
                 Cell &cell);

// How a column's fields are rendered under the options: chosen once for a table.
enum class FieldRule : uint8_t {
    Integer,      // the number
    Real,         // the shortest text that reads back to the value; nan, inf, -inf
    Double,       // the same
    Date,         // YYYY-MM-DD (years 1 to 9999), else the day number
    DatePattern,  // --date-format
    Time,         // HH:MM:SS (up to 24:00:00), else the seconds
    TimePattern,  // --time-format
    Seconds,      // --raw: a time as its number of seconds
    Decimal,      // the digits, with --decimal-scale of them after a point
    Text,         // decoded to UTF-8
    StoredHex,    // --raw: the stored bytes in hex
};
FieldRule RuleFor(int type, const RenderOptions &options);

// The rules of every column of a table, and the rendering of its rows by them. Each field is
// handed to fields (a RowFields, or anything with Null, Number, Plain and Text) as the
// rendered text and its kind: a number, a plain string (no byte any format quotes or escapes),
// or a text (see RowFields).
class RowPlan {
public:
    RowPlan(const rbr_table &table, const RenderOptions &options);
    // Every field of the current row in column order; the column whose text lies outside the
    // data file (the table is damaged, and the fields after it are not given), or -1.
    // A text whose bytes became U+FFFD is warned of (WarnReplaced): the decoder's count is read
    // once a row, and only a row that changed it is looked at again.
    template <FieldWriter Fields>
    int Render(rbr_cursor *cursor, TextDecoder &decoder, Warnings &warnings, Fields &fields) const {
        const uint64_t replaced = decoder.replacements();
        // Every field of the row in one call; each value and status is its getter's.
        rbr_value values[RBR_MAX_COLUMNS];
        const int count = static_cast<int>(rules_.size());
        if (rbr_get_row(cursor, values, count) == RBR_MISUSE) [[unlikely]]
            for (int c = 0; c < count; ++c) values[c] = rbr_value{{0}, 0, RBR_MISUSE, 0};
        for (int c = 0; c < count; ++c)
            if (!RenderOne(rules_[static_cast<size_t>(c)], values[c], cursor, c, options_, decoder,
                           warnings, fields))
                return c;
        if (decoder.replacements() != replaced) [[unlikely]]
            WarnReplaced(cursor, decoder, warnings);
        return -1;
    }

    // One field by its rule, from its value as rbr_get_row gives it (a decimal's text and the
    // rarer rules' bytes from the cursor); false when its text lies outside the data file.
    // Inlined into the row's loop, where it is all the work per field.
    template <FieldWriter Fields>
    RBEXPORT_INLINE static bool RenderOne(FieldRule rule, const rbr_value &value,
                                          rbr_cursor *cursor, int column,
                                          const RenderOptions &options, TextDecoder &decoder,
                                          Warnings &warnings, Fields &fields);

private:
    // The texts of the rarer rules, whose strings are made here.
    static std::string StoredHex(rbr_cursor *cursor, int column);
    static std::string BadDecimal(rbr_cursor *cursor, int column, Warnings &warnings);
    // The text columns of the row whose bytes the decoder cannot decode, each warned of.
    void WarnReplaced(rbr_cursor *cursor, TextDecoder &decoder, Warnings &warnings) const;

    std::vector<FieldRule> rules_;
    const RenderOptions &options_;
};

template <FieldWriter Fields>
bool RowPlan::RenderOne(FieldRule rule, const rbr_value &value, rbr_cursor *cursor, int column,
                        const RenderOptions &options, TextDecoder &decoder, Warnings &warnings,
                        Fields &fields) {
    // A field's status is RBR_NULL for a null field, which is where rbr_is_null says 1.
    const bool null = value.status == RBR_NULL;
    switch (rule) {
        case FieldRule::Integer: {
            if (null) fields.Null();
            else
                fields.NumberWith([integer = value.v.integer](char *at) {
                    return std::to_chars(at, at + rbexport::kValueCharsSize, integer).ptr;
                });
            return true;
        }
        case FieldRule::Real:
        case FieldRule::Double: {
            if (null) {
                fields.Null();
                return true;
            }
            // nan, inf and -inf are strings (JSON has no such numbers). A float widens exactly:
            // FloatChars gets it back.
            const double number = rule == FieldRule::Real ? value.v.real : value.v.real64;
            auto write = [number, rule](char *at) {
                return rule == FieldRule::Real
                           ? rbexport::FloatChars(at, static_cast<float>(number))
                           : rbexport::DoubleChars(at, number);
            };
            if (std::isfinite(number)) fields.NumberWith(write);
            else fields.PlainWith(write);
            return true;
        }
        case FieldRule::Date:
        case FieldRule::DatePattern: {
            const int32_t day = value.v.day_number;
            if (null) fields.Null();
            else if (rule == FieldRule::Date)
                fields.PlainWith([day](char *at) { return rbexport::DateChars(at, day); });
            else fields.Text(DateCellText(day, options));
            return true;
        }
        case FieldRule::Time:
        case FieldRule::TimePattern:
        case FieldRule::Seconds: {
            const uint32_t seconds = value.v.seconds;
            if (null) fields.Null();
            else if (rule == FieldRule::Seconds)
                fields.NumberWith([seconds](char *at) {
                    return std::to_chars(at, at + rbexport::kValueCharsSize, seconds).ptr;
                });
            else if (rule == FieldRule::Time)
                fields.PlainWith([seconds](char *at) { return rbexport::TimeChars(at, seconds); });
            else fields.Text(TimeCellText(seconds, options));
            return true;
        }
        case FieldRule::Decimal: {
            const int scale = options.decimalScale;
            if (scale < 0 || scale > rbf::kDecimalDigits) [[unlikely]]
                fields.Text(
                    BadDecimal(cursor, column, warnings));  // the reader takes no such scale
            else if (null) fields.Null();
            else if (value.status != RBR_OK) fields.Text(BadDecimal(cursor, column, warnings));
            else  // the reader's own decimal text (rbr_decimal_units_text's), from the units
                fields.PlainWith([units = value.v.units, scale](char *at) {
                    return at + rbf::DecimalUnitsText(units, scale, at);
                });
            return true;
        }
        case FieldRule::StoredHex:
            if (rbr_is_null(cursor, column)) fields.Null();
            else fields.Text(StoredHex(cursor, column));
            return true;
        case FieldRule::Text: break;
    }
    if (null) {
        fields.Null();
        return true;
    }
    if (value.status != RBR_OK) return false;
    fields.StoredText(std::string_view(value.v.bytes, value.length), decoder);
    return true;
}

}  // namespace rbexport

#endif
