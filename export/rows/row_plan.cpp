// SPDX-License-Identifier: MIT
#include "rows/row_plan.h"

namespace rbexport {
namespace {

// A field as a cell of its own, for callers that render one field at a time.
struct CellFields {
    Cell &cell;
    // The bytes are copied into the cell's own string, so NumberWith and PlainWith can pass a view
    // of a buffer on their stack. Type, text and plain are all overwritten, and a cell reused for
    // the next field keeps none of them.
    void Set(Cell::Type type, std::string_view text, bool plain) {
        cell.type = type;
        cell.text.assign(text.data(), text.size());
        cell.plain = plain;
    }
    void Null() { Set(Cell::Type::Null, {}, false); }
    void Number(std::string_view text) { Set(Cell::Type::Number, text, true); }
    void Plain(std::string_view text) { Set(Cell::Type::String, text, true); }
    void Text(std::string_view text) { Set(Cell::Type::String, text, false); }
    void StoredText(std::string_view bytes, TextDecoder &decoder) { Text(decoder.Decode(bytes)); }
    template <typename Write>
    void NumberWith(Write write) {
        // write puts its characters at the pointer it is given and returns the one past the last,
        // so the length is their difference: for 42 it returns text + 2. It must stay within
        // kValueCharsSize bytes.
        char text[rbexport::kValueCharsSize];
        Number({text, static_cast<size_t>(write(text) - text)});
    }
    template <typename Write>
    void PlainWith(Write write) {
        char text[rbexport::kValueCharsSize];
        Plain({text, static_cast<size_t>(write(text) - text)});
    }
};

static_assert(FieldWriter<CellFields>);

}  // namespace

// raw is tested before the patterns, so it wins when a date or time format is set as well. Under
// raw a time becomes a number of seconds, while the other types that change become hex.
FieldRule RuleFor(int type, const RenderOptions &options) {
    switch (type) {
        case RBR_INTEGER: return FieldRule::Integer;  // integers are their own raw form
        case RBR_REAL: return options.raw ? FieldRule::StoredHex : FieldRule::Real;
        case RBR_DOUBLE: return options.raw ? FieldRule::StoredHex : FieldRule::Double;
        case RBR_DATE:
            if (options.raw) return FieldRule::StoredHex;
            return options.dateFormat.empty() ? FieldRule::Date : FieldRule::DatePattern;
        case RBR_TIME:
            if (options.raw) return FieldRule::Seconds;
            return options.timeFormat.empty() ? FieldRule::Time : FieldRule::TimePattern;
        case RBR_DECIMAL: return options.raw ? FieldRule::StoredHex : FieldRule::Decimal;
        default: return FieldRule::Text;  // texts are bytes, raw or not
    }
}

// options_ is a reference, so the options must outlive the plan. The rules are fixed here, but
// Render still reads the scale and the patterns from options_ for each row.
RowPlan::RowPlan(const rbr_table &table, const RenderOptions &options) : options_(options) {
    for (int c = 0; c < table.column_count; ++c)
        rules_.push_back(RuleFor(table.columns[c].type, options));
}

std::string RowPlan::StoredHex(rbr_cursor *cursor, int column) {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    rbr_get_stored(cursor, column, &bytes, &length);
    return rbexport::HexBytes(bytes, length);
}

std::string RowPlan::BadDecimal(rbr_cursor *cursor, int column, Warnings &warnings) {
    // Warnings keeps views of the kind and the message, so both have to be literals.
    warnings.Add(static_cast<size_t>(column), "decimal-invalid",
                 "a decimal value is not a valid decimal; it is written as 0x and its 8 "
                 "stored bytes in hex");
    return "0x" + StoredHex(cursor, column);
}

// Render only knows that the decoder's count moved somewhere in the row, so each text column is
// decoded once more to find which one moved it. This second pass moves the count again, so only
// the difference around a call has meaning, not the total.
void RowPlan::WarnReplaced(rbr_cursor *cursor, TextDecoder &decoder, Warnings &warnings) const {
    for (int c = 0; c < static_cast<int>(rules_.size()); ++c) {
        const char *bytes = nullptr;
        size_t length = 0;
        if (rules_[static_cast<size_t>(c)] != FieldRule::Text ||
            rbr_get_text(cursor, c, &bytes, &length) != RBR_OK)
            continue;
        const uint64_t replaced = decoder.replacements();
        decoder.Decode(std::string_view(bytes, length));
        if (decoder.replacements() != replaced)
            warnings.Add(static_cast<size_t>(c), "text-replaced", kTextReplacedMessage);
    }
}

void ReadRow(rbr_cursor *cursor, const rbr_table &table, rbr_value *values) {
    // After a misuse every value still gets a definite status. As it is neither RBR_OK nor
    // RBR_NULL, RenderOne returns false for a text and writes a decimal through BadDecimal.
    if (rbr_get_row(cursor, values, table.column_count) == RBR_MISUSE)
        for (int c = 0; c < table.column_count; ++c) values[c] = rbr_value{{0}, 0, RBR_MISUSE, 0};
}

// The count is compared around this one field, so the column is already known and no second decode
// is needed. When the result is false, nothing was written and cell still holds what it held
// before.
bool RenderField(rbr_cursor *cursor, const rbr_table &table, int column, const rbr_value &value,
                 const RenderOptions &options, TextDecoder &decoder, Warnings &warnings,
                 Cell &cell) {
    CellFields fields{cell};
    const uint64_t replaced = decoder.replacements();
    const bool read = RowPlan::RenderOne(RuleFor(table.columns[column].type, options), value,
                                         cursor, column, options, decoder, warnings, fields);
    if (decoder.replacements() != replaced)
        warnings.Add(static_cast<size_t>(column), "text-replaced", kTextReplacedMessage);
    return read;
}

}  // namespace rbexport
