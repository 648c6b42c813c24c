// SPDX-License-Identifier: MIT
// Typed rows from the exact-value reader, for the exports into other databases: tables chosen
// by name, names made unique, and each field as a value that SQL, COPY and SQLite can take.
#ifndef RBEXPORT_ROWS_TYPED_ROWS_H
#define RBEXPORT_ROWS_TYPED_ROWS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rbfilter_reader.h"
#include "report/error.h"
#include "report/warnings.h"
#include "source/database.h"
#include "values/text_encoding.h"

namespace rbexport {

// Names for another database, made unique as every export makes them: decoded display names,
// "table_N" / "column_N" (counted from 1) for an empty one, "_2", "_3", ... for one taken.
struct TableNames {
    std::string table;
    std::vector<std::string> columns;
};
// The columns' names keep the reading's extra columns (ReadChoice::ExtraColumns) free, and do
// not hold them. Without withColumns only the table names are made (columns stays empty): a caller
// that goes through the tables one at a time takes each one's column names then
// (ReaderDatabase::Headers).
std::vector<TableNames> NamesFor(const ReaderDatabase &db, const std::vector<int> &tables,
                                 TextDecoder &decoder, bool withColumns = true);

// One field of the current row.
struct TypedValue {
    enum class Kind { Null, Integer, Real, Decimal, Date, Time, Text };
    Kind kind = Kind::Null;
    int64_t integer = 0;    // Integer
    double real = 0;        // Real: for a 32-bit column the double nearest its shortest text
    std::string_view text;  // Real: the shortest text ("nan", "inf", "-inf" when not finite);
                            // Decimal: its digits; Date, Time: ISO; Text: valid UTF-8 (ValidText)
    bool finite = true;     // Real
    bool single = false;    // Real: a 32-bit column, whose value is `stored`
    float stored = 0;
    int32_t day = 0;   // Date outside 1 to 9999 (everyDate): its Julian day number
    int32_t year = 0;  // Date: its year (text is empty outside 1 to 9999)
};

// Steps one table and reads each field. A value that no target can hold is given as Null with
// a warning added to warnings for its column (Warnings::Add; the caller flushes them after each
// row with record() and position()): a date whose year is outside 1 to 9999, a time past
// 24:00:00, a damaged decimal. The table's end gives the warnings of ReaderDatabase::TableEnded.
class TypedRows {
public:
    // decimalScale < 0 is read as 0.
    // withRealText false: a double column's value comes without its text (SQLite binds the
    // number itself). withNul: texts keep their NULs (ValidText's keepNul), for a writer that
    // escapes them. warnings starts a new table (Warnings::NextTable).
    // everyDate: a date of any year comes as a Date (text empty outside 1 to 9999), for a
    // writer that states such dates itself or warns for them.
    TypedRows(const ReaderDatabase &db, int table, TextDecoder &decoder, int decimalScale,
              Warnings &warnings, bool withRealText = true, bool withNul = false,
              bool everyDate = false);
    TypedRows(const TypedRows &) = delete;
    TypedRows &operator=(const TypedRows &) = delete;

    // The next row: false once the table is done. A damaged table's end is as
    // ReaderDatabase::TableEnded says: a damage line, or with stopOnDamage a ExportError.
    bool Next();
    // error, thrown by Get, is a damaged field (a text outside the data file) and the read
    // goes on past damage: the table is reported damaged after the rows before this one, and
    // Next gives no more rows. false when error ends the export instead.
    bool RowDamaged(const ExportError &error);
    // A dead record whose fields cannot be decoded: Get gives each field as Null.
    bool notDecoded() const { return RowNotDecoded(cursor_.get()); }
    rbr_cursor *cursor() const { return cursor_.get(); }
    // The field's value, valid until the next Get or Next.
    const TypedValue &Get(int column);
    const rbr_table &table() const { return table_; }
    // The current row, counted from 1, and where its record lies in the data file.
    uint32_t record() const { return rbr_cursor_row(cursor_.get()); }
    uint32_t position() const { return rbr_cursor_position(cursor_.get()); }

private:
    const ReaderDatabase &db_;
    int index_;
    const rbr_table &table_;
    TextDecoder &decoder_;
    int scale_;
    bool realText_;
    bool nul_;
    bool everyDate_;
    Warnings &warnings_;
    Cursor cursor_;
    bool ended_ = false;
    uint32_t lastOnChain_ = 0;
    uint64_t salvaged_ = 0;
    TypedValue value_;
    std::string scratch_;
    char buffer_[40] = {};
};

}  // namespace rbexport

#endif
