// SPDX-License-Identifier: MIT
// A database opened through the exact-value reader, for every export that reads values exactly
// as stored: its tables, their names, and their rows stepped with the damage and short counts
// that a table's end reports.
#ifndef RBEXPORT_SOURCE_DATABASE_H
#define RBEXPORT_SOURCE_DATABASE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rbfilter_reader.h"
#include "report/warnings.h"
#include "values/text_encoding.h"

namespace rbexport {

// A cursor closed when its owner goes.
struct CursorClose {
    void operator()(rbr_cursor *cursor) const { rbr_cursor_close(cursor); }
};
using Cursor = std::unique_ptr<rbr_cursor, CursorClose>;

// An open database; the constructor throws the ExportError that says why it cannot be opened.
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
    // rows. A damaged table is a ExportError; a chain that goes on past the stored record count
    // gives one warning that names the table and the count. The table is named as listings
    // write names (ListedName).
    uint64_t ForEachRow(int index, TextDecoder &decoder, Warnings &warnings,
                        const std::function<void(rbr_cursor *)> &row) const;
    // The same with row called directly, for a caller that does its work per row.
    template <typename Row>
    uint64_t StepRows(int index, TextDecoder &decoder, Warnings &warnings, Row &&row) const {
        Cursor cursor = OpenCursor(index);
        uint64_t rows = 0;
        int status;
        while ((status = rbr_step(cursor.get())) == RBR_ROW) {
            ++rows;
            row(cursor.get());
        }
        CloseCursor(index, decoder, std::move(cursor), status, rows, warnings);
        return rows;
    }
    // The end of a table's rows, for a caller that steps a cursor itself: status is what the
    // last rbr_step gave, rows the rows read. The same ExportError and warning as ForEachRow.
    void TableEnded(int index, TextDecoder &decoder, int status, uint64_t rows, bool countShort,
                    Warnings &warnings) const;

private:
public:
    // A cursor over the table; an ExportError when there is no memory for one.
    Cursor OpenCursor(int index) const;

private:
    // Closes the cursor, then as TableEnded.
    void CloseCursor(int index, TextDecoder &decoder, Cursor cursor, int status, uint64_t rows,
                     Warnings &warnings) const;

    std::string path_;
    rbr_db *db_ = nullptr;
};

// The messages of a database that cannot be opened, the same whether the reader or the filter
// opens it, each with the hint for the next step.
// DB's name has no '2' at the fifth character from the end: when it has '1' there, it is a
// schema file's name, and the data file beside it (when there is one) is named.
std::string DataFileNameRefused(const std::string &db);
// DB is a directory: a data file it holds is named, or it is said to hold none.
std::string DirectoryGivenAsDataFile(const std::string &db);
// The schema file opened but gave no catalog: an empty file is said to be empty.
std::string SchemaFileRefused(const std::string &schema);

// The digits after the point that decimals are written with. given (0 to 16) is the user's
// choice; with none (given < 0) it is the database's decimal setting, or 0 for a setting outside
// 0 to 16, which gives one warning that names the database.
inline constexpr int kDatabaseDecimalScale = -1;
int DecimalScaleFor(const ReaderDatabase &db, int given, Warnings &warnings);
// The same from a decimal setting as a field definition hands it over (export --as-host).
int DecimalScaleOfSetting(const std::string &db, int setting, int given, Warnings &warnings);

// What every command says of a table whose stored record count is short (the record chain goes
// on past it): "the stored record count of N is short: ...", after the table's name.
std::string CountShortText(uint64_t storedCount);

}  // namespace rbexport

#endif
