// SPDX-License-Identifier: MIT
#include "typed_rows.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "exit_codes.h"
#include "render.h"
#include "sql_dialect.h"

namespace rbdump {

// Returns table indexes in the database's order, whatever the order of names. Names are compared
// without regard to ASCII case, and an empty list selects all tables.
std::vector<int> ChooseTables(const ReaderDatabase &db, TextDecoder &decoder,
                              const std::vector<std::string> &names) {
    std::vector<int> chosen;
    if (names.empty()) {
        for (int i = 0; i < db.tableCount(); ++i) chosen.push_back(i);
        return chosen;
    }
    std::set<std::string> wanted;
    for (const std::string &name : names) wanted.insert(AsciiLower(name));
    std::set<std::string> found;
    for (int i = 0; i < db.tableCount(); ++i) {
        std::string key = AsciiLower(db.DisplayName(i, decoder));
        // Where several tables share a name, only the first is chosen; a name given twice also
        // selects its table once.
        if (wanted.count(key) != 0 && found.insert(key).second) chosen.push_back(i);
    }
    // Walks the names as given, so the error quotes the first missing one in the user's own
    // spelling.
    for (const std::string &name : names)
        if (found.count(AsciiLower(name)) == 0)
            throw DumpError(kExitUnknownTable, db.path() + ": no table named " + name);
    return chosen;
}

// Returns one entry for each index in tables, at the same position. Table names are made unique
// among these tables only, so a name can depend on which tables were chosen.
std::vector<TableNames> NamesFor(const ReaderDatabase &db, const std::vector<int> &tables,
                                 TextDecoder &decoder, bool withColumns) {
    std::vector<std::string> tableNames;
    std::vector<TableNames> out;
    for (int index : tables) {
        // Collected in a list of their own because UniqueNames has to see them all together; the
        // loop below puts them back by position.
        tableNames.push_back(db.DisplayName(index, decoder));
        out.push_back({{}, withColumns ? db.Headers(index, decoder) : std::vector<std::string>{}});
    }
    tableNames = UniqueNames(std::move(tableNames), "table_");
    for (size_t i = 0; i < out.size(); ++i) out[i].table = std::move(tableNames[i]);
    return out;
}

// Opens a cursor on one table, which the destructor closes. The database and the decoder are held
// by reference and must outlive this object. A negative decimal scale counts as 0.
TypedRows::TypedRows(const ReaderDatabase &db, int table, TextDecoder &decoder, int decimalScale,
                     Warnings &warnings, bool withRealText)
    : db_(db), index_(table), table_(db.table(table)), decoder_(decoder),
      scale_(decimalScale < 0 ? 0 : decimalScale), realText_(withRealText), warnings_(warnings) {
    warnings_.NextTable();
    int status = rbr_cursor_open(db.get(), table, 0, &cursor_);
    if (status != RBR_OK)
        throw DumpError(kExitFailure, db.path() + ": " +
                                          ListedName(db.DisplayName(table, decoder)) + ": " +
                                          rbr_status_text(status));
}

TypedRows::~TypedRows() { rbr_cursor_close(cursor_); }

// Moves to the next row and returns false at the end of the table. Get may be called only after a
// true result.
bool TypedRows::Next() {
    int status = rbr_step(cursor_);
    if (status == RBR_ROW) return true;
    // Done and changed are passed on as they are; any other status is reported as damage. The
    // cursor's row number and its short-count flag tell TableEnded how far the reading came.
    db_.TableEnded(index_, decoder_,
                   status == RBR_DONE || status == RBR_CHANGED ? status : RBR_DAMAGED,
                   rbr_cursor_row(cursor_), rbr_cursor_count_short(cursor_) != 0, warnings_);
    return false;
}

// Reads one field of the current row. The result refers to the single value_, and its text to
// buffers shared by all columns, so both hold only until the next call. The kind starts as Null
// and changes only when a value was read, which is how empty and unreadable fields come out as
// Null.
const TypedValue &TypedRows::Get(int column) {
    TypedValue &v = value_;
    v.kind = TypedValue::Kind::Null;
    v.finite = true;
    v.text = {};
    int status = RBR_MISUSE;
    switch (table_.columns[column].type) {
    case RBR_INTEGER: {
        int32_t value = 0;
        status = rbr_get_integer(cursor_, column, &value);
        if (status == RBR_OK) {
            v.kind = TypedValue::Kind::Integer;
            v.integer = value;
        }
        break;
    }
    case RBR_REAL:
    case RBR_DOUBLE: {
        bool single = table_.columns[column].type == RBR_REAL;
        float f = 0;
        double d = 0;
        status = single ? rbr_get_real(cursor_, column, &f) : rbr_get_double(cursor_, column, &d);
        if (status != RBR_OK) break;
        v.kind = TypedValue::Kind::Real;
        v.single = single;
        v.stored = f;
        double value = single ? static_cast<double>(f) : d;
        // Infinities and NaN keep the kind Real but are marked by finite and carry a name as text,
        // so that a caller can choose how to write them.
        v.finite = std::isfinite(value);
        if (!v.finite) {
            v.real = value;
            v.text = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
            break;
        }
        // A double already is the value to hand out, so the text is made only when the caller
        // asked for it. A 32-bit value always goes through its text.
        if (!single && !realText_) {
            v.real = d;
            break;
        }
        // The shortest text that reads back to the stored value; a 32-bit value then becomes
        // the double that text stands for, 0.1 rather than 0.100000001490116.
        std::to_chars_result end = single ? std::to_chars(buffer_, buffer_ + sizeof(buffer_), f)
                                          : std::to_chars(buffer_, buffer_ + sizeof(buffer_), d);
        v.text = std::string_view(buffer_, static_cast<size_t>(end.ptr - buffer_));
        // Reading the text back rounds to the nearest double, where a plain cast would carry over
        // the binary error of the float.
        if (single)
            std::from_chars(buffer_, end.ptr, v.real);
        else
            v.real = d;
        break;
    }
    case RBR_DECIMAL: {
        size_t length = 0;
        status = rbr_get_decimal_text(cursor_, column, scale_, buffer_, sizeof(buffer_), &length);
        if (status == RBR_OK) {
            v.kind = TypedValue::Kind::Decimal;
            // buffer_ holds the digits; the view must be used before another field is read.
            v.text = std::string_view(buffer_, length);
        } else if (status == RBR_BAD_VALUE) {
            // The kind is still Null here, and RBR_BAD_VALUE passes the check at the end, so the
            // row goes on with a NULL in this column.
            warnings_.Add(static_cast<size_t>(column), "sql-decimal",
                          "a decimal's stored form is not a decimal number; it is "
                          "written as NULL");
        }
        break;
    }
    case RBR_DATE: {
        int32_t year = 0;
        int month = 0, day = 0;
        status = rbr_get_date_ymd(cursor_, column, &year, &month, &day);
        if (status != RBR_OK) break;
        if (IsoDate(year, month, day, buffer_)) {
            v.kind = TypedValue::Kind::Date;
            // The ISO form has a fixed length of ten characters, such as 2024-03-09.
            v.text = std::string_view(buffer_, 10);
        } else {
            warnings_.Add(static_cast<size_t>(column), "sql-date",
                          "a date's year is outside 1 to 9999; it is written as NULL");
        }
        break;
    }
    case RBR_TIME: {
        uint32_t seconds = 0;
        status = rbr_get_time(cursor_, column, &seconds);
        if (status != RBR_OK) break;
        if (IsoTime(seconds, buffer_)) {
            v.kind = TypedValue::Kind::Time;
            // Eight characters, such as 07:05:00.
            v.text = std::string_view(buffer_, 8);
        } else {
            warnings_.Add(static_cast<size_t>(column), "sql-time",
                          "a time lies past 24:00:00; it is written as NULL");
        }
        break;
    }
    default: {
        const char *bytes = nullptr;
        size_t length = 0;
        status = rbr_get_text(cursor_, column, &bytes, &length);
        // Unlike a bad decimal, date or time, this ends the export, and the message names the row.
        // It is tested before the general check below, which would give only the status text.
        if (status == RBR_DAMAGED)
            throw DumpError(kExitFailure, db_.path() + ": table " +
                                              ListedName(db_.DisplayName(index_, decoder_)) +
                                              ": row " + std::to_string(rbr_cursor_row(cursor_)) +
                                              ": a text lies outside the data file");
        if (status != RBR_OK) break;
        v.kind = TypedValue::Kind::Text;
        // Two buffers may be involved: the decoder's own, and scratch_, which is handed to
        // ValidText. A later decode can overwrite the first.
        v.text = ValidText(decoder_.Decode(std::string_view(bytes, length)), scratch_);
        break;
    }
    }
    // An empty field and a bad value are both returned as Null; any other status is a failure of
    // the read itself.
    if (status != RBR_OK && status != RBR_NULL && status != RBR_BAD_VALUE)
        throw DumpError(kExitFailure, db_.path() + ": table " +
                                          ListedName(db_.DisplayName(index_, decoder_)) + ": " +
                                          rbr_status_text(status));
    return v;
}

} // namespace rbdump
