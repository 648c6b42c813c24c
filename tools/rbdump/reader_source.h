// SPDX-License-Identifier: MIT
// tables, schema and export read the database through the exact-value reader: values exactly as
// stored. The routine table stays the source of trace and of export --as-host.
#ifndef RBDUMP_READER_SOURCE_H
#define RBDUMP_READER_SOURCE_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rbfilter_reader.h"
#include "rbhost/value_text.h"
#include "render.h"
#include "text_encoding.h"

namespace rbdump {

// An open database; the constructor throws the DumpError that says why it cannot be opened.
class ReaderDatabase {
public:
    // A data file above 4 GiB, of which only the first 4 GiB can be reached, gives a warning.
    ReaderDatabase(const std::string &db, const std::optional<std::string> &schema,
                   uint16_t fileType, Warnings &warnings);
    ~ReaderDatabase();
    ReaderDatabase(const ReaderDatabase &) = delete;
    ReaderDatabase &operator=(const ReaderDatabase &) = delete;

    rbr_db *get() const { return db_; }
    const std::string &path() const { return path_; }
    int tableCount() const { return rbr_table_count(db_); }
    const rbr_table &table(int index) const { return *rbr_table_at(db_, index); }
    const rbr_settings &settings() const { return *rbr_db_settings(db_); }
    // The table's name as display text (pad spaces removed, decoded).
    std::string DisplayName(int index, TextDecoder &decoder) const;
    // The columns' names for headers and keys, by the rules of ColumnHeaders.
    std::vector<std::string> Headers(int index, TextDecoder &decoder,
                                     const std::vector<std::string> &reserved = {}) const;
    // The first table whose display name equals name without regard to ASCII case, or -1.
    int Find(const std::string &name, TextDecoder &decoder) const;

    // Steps through every row of a table, calling row() on each, and returns the number of
    // rows. A damaged table is a DumpError; a chain that goes on past the stored record count
    // gives one warning that names the table and the count. The table is named as listings
    // write names (ListedName).
    uint64_t ForEachRow(int index, TextDecoder &decoder, Warnings &warnings,
                        const std::function<void(rbr_cursor *)> &row) const;
    // The same with row called directly, for a caller that does its work per row.
    template <typename Row>
    uint64_t StepRows(int index, TextDecoder &decoder, Warnings &warnings, Row &&row) const {
        rbr_cursor *cursor = OpenCursor(index);
        uint64_t rows = 0;
        int status;
        try {
            while ((status = rbr_step(cursor)) == RBR_ROW) {
                ++rows;
                row(cursor);
            }
        } catch (...) {
            rbr_cursor_close(cursor);
            throw;
        }
        CloseCursor(index, decoder, cursor, status, rows, warnings);
        return rows;
    }
    // The end of a table's rows, for a caller that steps a cursor itself: status is what the
    // last rbr_step gave, rows the rows read. The same DumpError and warning as ForEachRow.
    void TableEnded(int index, TextDecoder &decoder, int status, uint64_t rows, bool countShort,
                    Warnings &warnings) const;

private:
    rbr_cursor *OpenCursor(int index) const;
    // Closes the cursor, then as TableEnded.
    void CloseCursor(int index, TextDecoder &decoder, rbr_cursor *cursor, int status, uint64_t rows,
                     Warnings &warnings) const;

    std::string path_;
    rbr_db *db_ = nullptr;
};

// Renders field `column` of the cursor's current row into cell: the rendering rules of
// RenderValue, applied to the exact values. false when the field's text lies outside the data
// file (the table is damaged).
bool RenderField(rbr_cursor *cursor, const rbr_table &table, int column,
                 const RenderOptions &options, TextDecoder &decoder, Warnings &warnings,
                 Cell &cell);

// How a column's fields are rendered under the options: chosen once for a table.
enum class FieldRule : uint8_t {
    Integer,     // the number
    Real,        // the shortest text that reads back to the value; nan, inf, -inf
    Double,      // the same
    Date,        // YYYY-MM-DD (years 1 to 9999), else the day number
    DatePattern, // --date-format
    Time,        // HH:MM:SS (up to 24:00:00), else the seconds
    TimePattern, // --time-format
    Seconds,     // --raw: a time as its number of seconds
    Decimal,     // the digits, with --decimal-scale of them after a point
    Text,        // decoded to UTF-8
    StoredHex,   // --raw: the stored bytes in hex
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
    template <typename Fields>
    int Render(rbr_cursor *cursor, TextDecoder &decoder, Warnings &warnings, Fields &fields) const {
        for (int c = 0; c < static_cast<int>(rules_.size()); ++c)
            if (!RenderOne(rules_[static_cast<size_t>(c)], cursor, c, options_, decoder, warnings,
                           fields))
                return c;
        return -1;
    }

    // One field by its rule; false when its text lies outside the data file. Inlined into the
    // row's loop, where it is all the work per field.
    template <typename Fields>
    RBDUMP_INLINE static bool RenderOne(FieldRule rule, rbr_cursor *cursor, int column,
                                        const RenderOptions &options, TextDecoder &decoder,
                                        Warnings &warnings, Fields &fields);

private:
    // The texts of the rarer rules, whose strings are made here.
    static std::string StoredHex(rbr_cursor *cursor, int column);
    static std::string BadDecimal(rbr_cursor *cursor, int column, Warnings &warnings);

    std::vector<FieldRule> rules_;
    const RenderOptions &options_;
};

template <typename Fields>
bool RowPlan::RenderOne(FieldRule rule, rbr_cursor *cursor, int column,
                        const RenderOptions &options, TextDecoder &decoder, Warnings &warnings,
                        Fields &fields) {
    // Each getter answers RBR_NULL for a null field, which is where rbr_is_null says 1.
    switch (rule) {
    case FieldRule::Integer: {
        int32_t value = 0;
        if (rbr_get_integer(cursor, column, &value) == RBR_NULL)
            fields.Null();
        else
            fields.NumberWith([value](char *at) {
                return std::to_chars(at, at + rbhost::kValueCharsSize, value).ptr;
            });
        return true;
    }
    case FieldRule::Real:
    case FieldRule::Double: {
        // nan, inf and -inf are strings (JSON has no such numbers).
        double value = 0;
        if (rule == FieldRule::Real) {
            float real = 0;
            if (rbr_get_real(cursor, column, &real) == RBR_NULL) {
                fields.Null();
                return true;
            }
            value = real; // exactly: FloatChars gets the float back
        } else if (rbr_get_double(cursor, column, &value) == RBR_NULL) {
            fields.Null();
            return true;
        }
        auto write = [value, rule](char *at) {
            return rule == FieldRule::Real ? rbhost::FloatChars(at, static_cast<float>(value))
                                           : rbhost::DoubleChars(at, value);
        };
        if (std::isfinite(value))
            fields.NumberWith(write);
        else
            fields.PlainWith(write);
        return true;
    }
    case FieldRule::Date:
    case FieldRule::DatePattern: {
        int32_t day = 0;
        if (rbr_get_date(cursor, column, &day) == RBR_NULL)
            fields.Null();
        else if (rule == FieldRule::Date)
            fields.PlainWith([day](char *at) { return rbhost::DateChars(at, day); });
        else
            fields.Text(DateCellText(day, options));
        return true;
    }
    case FieldRule::Time:
    case FieldRule::TimePattern:
    case FieldRule::Seconds: {
        uint32_t seconds = 0;
        if (rbr_get_time(cursor, column, &seconds) == RBR_NULL)
            fields.Null();
        else if (rule == FieldRule::Seconds)
            fields.NumberWith([seconds](char *at) {
                return std::to_chars(at, at + rbhost::kValueCharsSize, seconds).ptr;
            });
        else if (rule == FieldRule::Time)
            fields.PlainWith([seconds](char *at) { return rbhost::TimeChars(at, seconds); });
        else
            fields.Text(TimeCellText(seconds, options));
        return true;
    }
    case FieldRule::Decimal: {
        char text[rbhost::kValueCharsSize];
        size_t length = 0;
        const int status =
            rbr_get_decimal_text(cursor, column, options.decimalScale, text, sizeof text, &length);
        if (status == RBR_NULL)
            fields.Null();
        else if (status != RBR_OK)
            fields.Text(BadDecimal(cursor, column, warnings));
        else if (length == 0)
            fields.Text({});
        else // a fixed copy of the whole buffer: length is less than its size
            fields.PlainWith([&text, length](char *at) {
                std::memcpy(at, text, sizeof text);
                return at + length;
            });
        return true;
    }
    case FieldRule::StoredHex:
        if (rbr_is_null(cursor, column))
            fields.Null();
        else
            fields.Text(StoredHex(cursor, column));
        return true;
    case FieldRule::Text: break;
    }
    const char *bytes = nullptr;
    size_t length = 0;
    const int status = rbr_get_text(cursor, column, &bytes, &length);
    if (status == RBR_NULL) {
        fields.Null();
        return true;
    }
    if (status != RBR_OK) return false;
    fields.StoredText(std::string_view(bytes, length), decoder);
    return true;
}

} // namespace rbdump

#endif
