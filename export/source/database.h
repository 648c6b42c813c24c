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
#include "report/error.h"
#include "report/warnings.h"
#include "values/text_encoding.h"

namespace rbexport {

// A cursor closed when its owner goes.
struct CursorClose {
    void operator()(rbr_cursor *cursor) const { rbr_cursor_close(cursor); }
};
using Cursor = std::unique_ptr<rbr_cursor, CursorClose>;

// What a read takes from each table beyond its live records, and what a damaged table costs.
// Set on a database before its tables are read (ReaderDatabase::SetReading).
struct ReadChoice {
    // RBR_PAST_COUNT, RBR_DELETED, RBR_SALVAGE: the cursor's recovery flags.
    unsigned recovery = 0;
    // Every row carries its record's position in the data file (_position).
    bool position = false;
    // A damaged table ends the run, as before recovery was built: its rows are not all
    // written and the tables after it not at all.
    bool stopOnDamage = false;

    bool withPosition() const { return position || recovery != 0; }
    bool withState() const { return recovery != 0; }
    // The columns a row carries after the table's own: "_position", then "_state".
    std::vector<std::string> ExtraColumns() const;
};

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
    void SetReading(const ReadChoice &choice) { reading_ = choice; }
    const ReadChoice &reading() const { return reading_; }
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
    // rows. A damaged table is one line of warnings.Damaged, after the rows that could be read
    // (or, with reading().stopOnDamage, a ExportError); a chain that goes on past the stored
    // record count gives one warning that names the table and the count (none when the rows
    // past it are read). The table is named as listings write names (ListedName).
    uint64_t ForEachRow(int index, TextDecoder &decoder, Warnings &warnings,
                        const std::function<void(rbr_cursor *)> &row) const;
    // The same with row called directly, for a caller that does its work per row.
    template <typename Row>
    uint64_t StepRows(int index, TextDecoder &decoder, Warnings &warnings, Row &&row) const {
        Cursor cursor = OpenCursor(index);
        uint64_t rows = 0;
        uint32_t lastOnChain = 0;
        uint64_t salvaged = 0;
        int status;
        try {
            while ((status = rbr_step(cursor.get())) == RBR_ROW) {
                ++rows;
                if (rbr_cursor_state(cursor.get()) != RBR_STATE_SALVAGED)
                    lastOnChain = rbr_cursor_position(cursor.get());
                else ++salvaged;
                row(cursor.get());
            }
        } catch (const ExportError &error) {
            // A row whose field lies outside the file: the rows before it are what is read.
            if (error.status() != RBR_DAMAGED || reading_.stopOnDamage) throw;
            FieldDamaged(index, decoder, rows - 1, rbr_cursor_position(cursor.get()), error.what(),
                         warnings);
            return rows - 1;
        }
        CloseCursor(index, decoder, std::move(cursor), status, rows, warnings, lastOnChain,
                    salvaged);
        return rows;
    }
    // The end of a table's rows, for a caller that steps a cursor itself: status is what the
    // last rbr_step gave, rows the rows read. The same ExportError, damage line and warning as
    // ForEachRow; true when the table is damaged.
    // lastOnChain: the position of the last row read on the table's chain (not salvaged), 0
    // when none was: where the chain broke.
    // salvaged: how many of rows were salvaged (RBR_SALVAGE), not read on the chain.
    bool TableEnded(int index, TextDecoder &decoder, int status, uint64_t rows, bool countShort,
                    Warnings &warnings, uint32_t lastOnChain = 0, uint64_t salvaged = 0) const;
    // A table found damaged while its fields were read (a text outside the data file), after
    // rows rows: as TableEnded for a damaged chain, with why the text that says what broke.
    // position: where the record lies whose field could not be read.
    void FieldDamaged(int index, TextDecoder &decoder, uint64_t rows, uint32_t position,
                      const std::string &why, Warnings &warnings) const;

    // A cursor over the table, with reading()'s recovery flags; an ExportError when there is no
    // memory for one.
    Cursor OpenCursor(int index) const;

private:
    // Closes the cursor, then as TableEnded.
    void CloseCursor(int index, TextDecoder &decoder, Cursor cursor, int status, uint64_t rows,
                     Warnings &warnings, uint32_t lastOnChain, uint64_t salvaged) const;

    std::string path_;
    rbr_db *db_ = nullptr;
    ReadChoice reading_;
};

// A row's extra columns (ReadChoice::ExtraColumns), written by fields (a FieldWriter): the
// record's position as a number, its state's name as a plain string.
template <typename Fields>
void PutExtraColumns(const ReadChoice &choice, rbr_cursor *cursor, Fields &fields) {
    if (!choice.withPosition()) return;
    fields.Number(std::to_string(rbr_cursor_position(cursor)));
    if (choice.withState()) fields.Plain(rbr_state_name(rbr_cursor_state(cursor)));
}

// Whether the cursor's row is a dead record whose fields cannot be decoded: each of them is
// written as null, never guessed, and the row's _state says why.
inline bool RowNotDecoded(rbr_cursor *cursor) {
    return rbr_cursor_state(cursor) == RBR_STATE_DEAD_UNREAD;
}

// The messages of a database that cannot be opened, the same whether the reader or the filter
// opens it, each with the hint for the next step.
// DB's name has no '2' at the fifth character from the end: when it has '1' there, it is a
// schema file's name, and the data file beside it (when there is one) is named.
std::string DataFileNameRefused(const std::string &db);
// DB is a directory: a data file it holds is named, or it is said to hold none.
std::string DirectoryGivenAsDataFile(const std::string &db);
// The directory's own data files (not its subdirectories'): the files with '2' at the fifth
// character from the end of their names whose schema file lies beside them (in any case), in
// the byte order of their names, each as the directory's path and its name.
std::vector<std::string> DataFilesIn(const std::string &directory);
// "DIR: is a directory, and holds no data file (...)".
std::string NoDataFileIn(const std::string &directory);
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
