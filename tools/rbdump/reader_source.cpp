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

void SetCell(Cell &cell, Cell::Type type, std::string_view text) {
    cell.type = type;
    cell.text.assign(text.data(), text.size());
    cell.plain = false;
}

void SetNull(Cell &cell) {
    cell.type = Cell::Type::Null;
    cell.text.clear();
    cell.plain = false;
}

// A value's text from the chars routines of value_text.h, kept in the cell's own string.
void SetPlain(Cell &cell, Cell::Type type, const char *text, const char *end) {
    cell.type = type;
    cell.text.assign(text, end);
    cell.plain = true;
}

template <typename T>
void SetNumber(Cell &cell, T value) {
    char text[rbhost::kValueCharsSize];
    SetPlain(cell, Cell::Type::Number, text, std::to_chars(text, text + sizeof text, value).ptr);
}

// nan, inf and -inf are strings (JSON has no such numbers).
template <typename T>
void SetFloating(Cell &cell, T value) {
    char text[rbhost::kValueCharsSize];
    char *end = sizeof(T) == sizeof(float) ? rbhost::FloatChars(text, static_cast<float>(value))
                                           : rbhost::DoubleChars(text, static_cast<double>(value));
    SetPlain(cell, std::isfinite(value) ? Cell::Type::Number : Cell::Type::String, text, end);
}

std::string StoredHex(rbr_cursor *cursor, int column) {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    rbr_get_stored(cursor, column, &bytes, &length);
    return rbhost::HexBytes(bytes, length);
}

} // namespace

ReaderDatabase::ReaderDatabase(const std::string &db, const std::optional<std::string> &schema,
                               uint16_t fileType, Warnings &warnings)
    : path_(db) {
    // The reader reads both file types alike; any other is refused, as the filter refuses it.
    if (fileType != FILE_TYPE_RBASE && fileType != FILE_TYPE_RBASE_5000)
        throw DumpError(kExitRefused, db + ": file type " + std::to_string(fileType) +
                                          " refused (the filter reads 1210 and 1211)");
    const int status = rbr_open(db.c_str(), schema ? schema->c_str() : nullptr, 0, &db_);
    if (status == RBR_OK) {
        if (rbr_data_truncated(db_))
            warnings.Once("4GiB", db + ": the data file is larger than 4 GiB; records and texts "
                                       "past 4 GiB cannot be read");
        return;
    }
    const std::string message = db_ != nullptr ? rbr_errmsg(db_) : rbr_status_text(status);
    const int error = rbr_errno(db_);
    rbr_close(db_);
    db_ = nullptr;
    switch (status) {
    case RBR_DATA_NOT_OPENED:
        if (error == ENOENT) throw DumpError(kExitNotFound, db + ": no such file");
        throw DumpError(kExitNotFound, db + ": cannot open: " + std::strerror(error));
    case RBR_SCHEMA_NOT_FOUND: {
        std::string named = rbhost::SchemaNameFor(db).value_or("?");
        throw DumpError(kExitSchema, named +
                                         ": schema file not opened: no such file, in any "
                                         "case (the catalog of " +
                                         db + " must lie beside it, or be named with --schema)");
    }
    case RBR_SCHEMA_AMBIGUOUS:
    case RBR_SCHEMA_NOT_OPENED: throw DumpError(kExitSchema, message);
    case RBR_BAD_NAME:
        throw DumpError(kExitRefused, db + ": name refused: the fifth character from the end "
                                           "must be '2' (the schema file has '1' there)");
    case RBR_NO_TABLES: {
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
    return rbdump::DisplayName(table(index).stored_name, decoder);
}

std::vector<std::string> ReaderDatabase::Headers(int index, TextDecoder &decoder,
                                                 const std::vector<std::string> &reserved) const {
    // ColumnHeaders works on a section: only the names are needed.
    rbhost::Section section;
    const rbr_table &t = table(index);
    section.columns.resize(static_cast<size_t>(t.column_count));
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
    rbr_cursor *cursor = nullptr;
    if (rbr_cursor_open(db_, index, 0, &cursor) != RBR_OK)
        throw DumpError(kExitFailure, path_ + ": out of memory");
    uint64_t rows = 0;
    int status;
    try {
        while ((status = rbr_step(cursor)) == RBR_ROW) {
            ++rows;
            if (row) row(cursor);
        }
    } catch (...) {
        rbr_cursor_close(cursor);
        throw;
    }
    const bool countShort = rbr_cursor_count_short(cursor) != 0;
    rbr_cursor_close(cursor);
    TableEnded(index, decoder, status, rows, countShort, warnings);
    return rows;
}

void ReaderDatabase::TableEnded(int index, TextDecoder &decoder, int status, uint64_t rows,
                                bool countShort, Warnings &warnings) const {
    const std::string name = ListedName(DisplayName(index, decoder));
    if (status == RBR_DAMAGED)
        throw DumpError(kExitFailure, path_ + ": table " + name + " is damaged after " +
                                          std::to_string(rows) + " of its " +
                                          std::to_string(table(index).record_count) +
                                          " records: its record chain leaves the data file, comes "
                                          "back on itself, or a record runs past the file's end");
    if (countShort)
        warnings.Once("count-short:" + std::to_string(index),
                      name + ": the stored record count of " +
                          std::to_string(table(index).record_count) +
                          " is short: the record chain goes on with more records, which are "
                          "not read");
}

bool RenderField(rbr_cursor *cursor, const rbr_table &table, int column,
                 const RenderOptions &options, TextDecoder &decoder, Warnings &warnings,
                 Cell &cell) {
    const int type = table.columns[column].type;
    if (options.raw) {
        switch (type) {
        case RBR_REAL:
        case RBR_DATE:
        case RBR_DECIMAL:
        case RBR_DOUBLE:
            if (rbr_is_null(cursor, column))
                SetNull(cell);
            else
                SetCell(cell, Cell::Type::String, StoredHex(cursor, column));
            return true;
        default: break; // integers and seconds are their own raw form; texts are bytes
        }
    }
    // Each getter answers RBR_NULL for a null field, which is where rbr_is_null says 1.
    switch (type) {
    case RBR_INTEGER: {
        int32_t value = 0;
        if (rbr_get_integer(cursor, column, &value) == RBR_NULL)
            SetNull(cell);
        else
            SetNumber(cell, value);
        return true;
    }
    case RBR_REAL: {
        float value = 0;
        if (rbr_get_real(cursor, column, &value) == RBR_NULL)
            SetNull(cell);
        else
            SetFloating(cell, value);
        return true;
    }
    case RBR_DOUBLE: {
        double value = 0;
        if (rbr_get_double(cursor, column, &value) == RBR_NULL)
            SetNull(cell);
        else
            SetFloating(cell, value);
        return true;
    }
    case RBR_DATE: {
        int32_t day = 0;
        char text[rbhost::kValueCharsSize];
        if (rbr_get_date(cursor, column, &day) == RBR_NULL)
            SetNull(cell);
        else if (options.dateFormat.empty())
            SetPlain(cell, Cell::Type::String, text, rbhost::DateChars(text, day));
        else
            SetCell(cell, Cell::Type::String, DateCellText(day, options));
        return true;
    }
    case RBR_TIME: {
        uint32_t seconds = 0;
        char text[rbhost::kValueCharsSize];
        if (rbr_get_time(cursor, column, &seconds) == RBR_NULL)
            SetNull(cell);
        else if (options.raw)
            SetNumber(cell, seconds);
        else if (options.timeFormat.empty())
            SetPlain(cell, Cell::Type::String, text, rbhost::TimeChars(text, seconds));
        else
            SetCell(cell, Cell::Type::String, TimeCellText(seconds, options));
        return true;
    }
    case RBR_DECIMAL: {
        char text[32];
        size_t length = 0;
        const int status =
            rbr_get_decimal_text(cursor, column, options.decimalScale, text, sizeof text, &length);
        if (status == RBR_NULL) {
            SetNull(cell);
            return true;
        }
        if (status == RBR_OK) {
            if (length == 0)
                SetCell(cell, Cell::Type::String, {});
            else
                SetPlain(cell, Cell::Type::String, text, text + length);
            return true;
        }
        warnings.Add(static_cast<size_t>(column), "decimal-invalid",
                     "a decimal value is not a valid decimal; it is written as 0x and its 8 "
                     "stored bytes in hex");
        SetCell(cell, Cell::Type::String, "0x" + StoredHex(cursor, column));
        return true;
    }
    default: {
        const char *bytes = nullptr;
        size_t length = 0;
        const int status = rbr_get_text(cursor, column, &bytes, &length);
        if (status == RBR_NULL) {
            SetNull(cell);
            return true;
        }
        if (status != RBR_OK) return false;
        SetCell(cell, Cell::Type::String, decoder.Decode(std::string_view(bytes, length)));
        return true;
    }
    }
}

} // namespace rbdump
