// SPDX-License-Identifier: MIT
#include "reader_source.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "exit_codes.h"
#include "rbhost/session.h"
#include "rbhost/trace_text.h"
#include "rbhost/value_text.h"

namespace rbdump {
namespace {

// A field as a cell of its own, for callers that render one field at a time.
struct CellFields {
    // The cell belongs to the caller and must outlive this adapter.
    Cell &cell;
    void Set(Cell::Type type, std::string_view text, bool plain) {
        cell.type = type;
        // The text is copied because the view may point into a buffer that ends with the calling
        // method, as in NumberWith.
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
        // The writer gets the start of the buffer and returns the end of what it wrote, so the
        // length is the difference: -12 gives 3.
        char text[rbhost::kValueCharsSize];
        Number({text, static_cast<size_t>(write(text) - text)});
    }
    template <typename Write>
    void PlainWith(Write write) {
        // The size must stay at least kValueCharsSize: the decimal rule in RowPlan::RenderOne
        // copies a whole buffer of that size into it, however short the digits are.
        char text[rbhost::kValueCharsSize];
        Plain({text, static_cast<size_t>(write(text) - text)});
    }
};

} // namespace

ReaderDatabase::ReaderDatabase(const std::string &db, const std::optional<std::string> &schema,
                               uint16_t fileType, Warnings &warnings)
    : path_(db) {
    // The reader reads both file types alike; any other is refused, as the filter refuses it.
    if (fileType != FILE_TYPE_RBASE && fileType != FILE_TYPE_RBASE_5000)
        throw DumpError(kExitRefused, db + ": file type " + std::to_string(fileType) +
                                          " refused (the filter reads 1210 and 1211)");
    // A null schema path means that none was named with --schema, and finding the file is left to
    // the reader.
    const int status = rbr_open(db.c_str(), schema ? schema->c_str() : nullptr, 0, &db_);
    if (status == RBR_OK) {
        if (rbr_data_truncated(db_))
            warnings.Once("4GiB", db + ": the data file is larger than 4 GiB; records and texts "
                                       "past 4 GiB cannot be read");
        return;
    }
    // The message and the error number are taken from the handle before it is closed below. A
    // failed open may leave no handle at all, and then the status alone supplies the text.
    const std::string message = db_ != nullptr ? rbr_errmsg(db_) : rbr_status_text(status);
    const int error = rbr_errno(db_);
    // The destructor does not run for an object whose constructor throws, so the handle has to be
    // released here.
    rbr_close(db_);
    db_ = nullptr;
    switch (status) {
    case RBR_DATA_NOT_OPENED:
        // Only a missing file gets this short wording; other reasons for a data file that cannot
        // be opened keep the reader's own message, with the same exit code.
        if (error == ENOENT) throw DumpError(kExitNotFound, db + ": no such file");
        throw DumpError(kExitNotFound, message); // "DB: cannot open: why"
    case RBR_SCHEMA_NOT_FOUND: {
        // The name is worked out from the database's name only for the message, with a question
        // mark when none can be derived.
        std::string named = rbhost::SchemaNameFor(db).value_or("?");
        throw DumpError(kExitSchema, named +
                                         ": schema file not opened: no such file, in any "
                                         "case (the catalog of " +
                                         db + " must lie beside it, or be named with --schema)");
    }
    case RBR_CHANGED: throw DumpError(kExitChanged, message);
    case RBR_SCHEMA_AMBIGUOUS:
    case RBR_SCHEMA_NOT_OPENED: throw DumpError(kExitSchema, message);
    case RBR_BAD_NAME:
        // For example, sales2.rbf has its 2 in fifth place from the end, and sales1.rbf is its
        // schema file.
        throw DumpError(kExitRefused, db + ": name refused: the fifth character from the end "
                                           "must be '2' (the schema file has '1' there)");
    case RBR_NO_TABLES: {
        // A schema file named by the user is the one reported; the derived name is used only
        // without one.
        std::string named = schema ? *schema : rbhost::SchemaNameFor(db).value_or("?");
        throw DumpError(kExitRefused, named +
                                          ": schema file refused: it lists no user table "
                                          "or its catalog cannot be read");
    }
    case RBR_NO_MEMORY: throw DumpError(kExitFailure, db + ": out of memory");
    default: throw DumpError(kExitFailure, message);
    }
}

ReaderDatabase::~ReaderDatabase() { rbr_close(db_); }

std::string ReaderDatabase::DisplayName(int index, TextDecoder &decoder) const {
    // The qualification is needed: inside the class, the plain name finds this member and hides
    // the free function of the same name.
    return rbdump::DisplayName(table(index).stored_name, decoder);
}

std::vector<std::string> ReaderDatabase::Headers(int index, TextDecoder &decoder,
                                                 const std::vector<std::string> &reserved) const {
    // ColumnHeaders works on a section: only the names are needed.
    rbhost::Section section;
    const rbr_table &t = table(index);
    section.columns.resize(static_cast<size_t>(t.column_count));
    // Names go in at their column's own index, still in stored form; decoding and the handling of
    // reserved names are left to ColumnHeaders.
    for (int i = 0; i < t.column_count; ++i) section.columns[i].name = t.columns[i].stored_name;
    return ColumnHeaders(section, decoder, reserved);
}

int ReaderDatabase::Find(const std::string &name, TextDecoder &decoder) const {
    const std::string wanted = AsciiLower(name);
    for (int i = 0; i < tableCount(); ++i)
        if (AsciiLower(DisplayName(i, decoder)) == wanted) return i;
    return -1;
}

uint64_t ReaderDatabase::ForEachRow(int index, TextDecoder &decoder, Warnings &warnings,
                                    const std::function<void(rbr_cursor *)> &row) const {
    // The test allows an empty function, which would throw if called. The rows are then only
    // stepped and counted, and the checks at the table's end still run.
    return StepRows(index, decoder, warnings, [&](rbr_cursor *cursor) {
        if (row) row(cursor);
    });
}

rbr_cursor *ReaderDatabase::OpenCursor(int index) const {
    rbr_cursor *cursor = nullptr;
    if (rbr_cursor_open(db_, index, 0, &cursor) != RBR_OK)
        throw DumpError(kExitFailure, path_ + ": out of memory");
    // The caller now owns the cursor. StepRows closes it itself when a row callback throws, and
    // through CloseCursor otherwise.
    return cursor;
}

void ReaderDatabase::CloseCursor(int index, TextDecoder &decoder, rbr_cursor *cursor, int status,
                                 uint64_t rows, Warnings &warnings) const {
    // Read before the close, since the cursor cannot be asked afterwards. The close in turn comes
    // before TableEnded, which may throw and would leave the cursor open.
    const bool countShort = rbr_cursor_count_short(cursor) != 0;
    rbr_cursor_close(cursor);
    TableEnded(index, decoder, status, rows, countShort, warnings);
}

void ReaderDatabase::TableEnded(int index, TextDecoder &decoder, int status, uint64_t rows,
                                bool countShort, Warnings &warnings) const {
    const std::string name = ListedName(DisplayName(index, decoder));
    // Change and damage both throw, so the short-count warning below is reached only when neither
    // was found.
    if (status == RBR_CHANGED)
        throw DumpError(kExitChanged, path_ + ": the data file changed while it was read");
    // The row count tells how far reading got: a chain that breaks after 40 records of a stored
    // 100 is reported as 40 of its 100 records.
    if (status == RBR_DAMAGED)
        throw DumpError(kExitFailure, path_ + ": table " + name + " is damaged after " +
                                          std::to_string(rows) + " of its " +
                                          std::to_string(table(index).record_count) +
                                          " records: its record chain leaves the data file, comes "
                                          "back on itself, or a record runs past the file's end");
    // The key carries the table's index, which keeps the warnings of two tables apart even if
    // their names are equal.
    if (countShort)
        warnings.Once("count-short:" + std::to_string(index),
                      name + ": the stored record count of " +
                          std::to_string(table(index).record_count) +
                          " is short: the record chain goes on with more records, which are "
                          "not read");
}

// The raw option is tested before the patterns, so a date or time pattern has no effect together
// with it. A type without a case of its own is read as text.
FieldRule RuleFor(int type, const RenderOptions &options) {
    switch (type) {
    case RBR_INTEGER: return FieldRule::Integer; // integers are their own raw form
    case RBR_REAL: return options.raw ? FieldRule::StoredHex : FieldRule::Real;
    case RBR_DOUBLE: return options.raw ? FieldRule::StoredHex : FieldRule::Double;
    case RBR_DATE:
        if (options.raw) return FieldRule::StoredHex;
        return options.dateFormat.empty() ? FieldRule::Date : FieldRule::DatePattern;
    case RBR_TIME:
        // Unlike the other types with a raw form, a time becomes a plain number of seconds and not
        // hex.
        if (options.raw) return FieldRule::Seconds;
        return options.timeFormat.empty() ? FieldRule::Time : FieldRule::TimePattern;
    case RBR_DECIMAL: return options.raw ? FieldRule::StoredHex : FieldRule::Decimal;
    default: return FieldRule::Text; // texts are bytes, raw or not
    }
}

// The options are held by reference, so they must outlive the plan. Each rule is stored at its
// column's index, and Render takes the number of fields from the length of this list.
RowPlan::RowPlan(const rbr_table &table, const RenderOptions &options) : options_(options) {
    for (int c = 0; c < table.column_count; ++c)
        rules_.push_back(RuleFor(table.columns[c].type, options));
}

std::string RowPlan::StoredHex(rbr_cursor *cursor, int column) {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    // The pointer refers to bytes that the reader holds; they are turned into hex at once, and
    // only the resulting string leaves this method.
    rbr_get_stored(cursor, column, &bytes, &length);
    return rbhost::HexBytes(bytes, length);
}

std::string RowPlan::BadDecimal(rbr_cursor *cursor, int column, Warnings &warnings) {
    // RenderOne comes here for any decimal status other than null or success. The field is still
    // written, so one bad value does not stop the row.
    warnings.Add(static_cast<size_t>(column), "decimal-invalid",
                 "a decimal value is not a valid decimal; it is written as 0x and its 8 "
                 "stored bytes in hex");
    // The prefix is added only here; the raw rule writes the same hex digits without it.
    return "0x" + StoredHex(cursor, column);
}

bool RenderField(rbr_cursor *cursor, const rbr_table &table, int column,
                 const RenderOptions &options, TextDecoder &decoder, Warnings &warnings,
                 Cell &cell) {
    // Looks up the rule again for each call, which suits single fields; whole rows go through a
    // RowPlan. When the result is false the cell has not been touched and still holds its earlier
    // content.
    CellFields fields{cell};
    return RowPlan::RenderOne(RuleFor(table.columns[column].type, options), cursor, column, options,
                              decoder, warnings, fields);
}

} // namespace rbdump
