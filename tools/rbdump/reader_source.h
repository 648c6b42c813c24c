// SPDX-License-Identifier: MIT
// tables, schema and export read the database through the exact-value reader: values exactly as
// stored. The routine table stays the source of trace and of export --as-host.
#ifndef RBDUMP_READER_SOURCE_H
#define RBDUMP_READER_SOURCE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rbfilter_reader.h"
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
    // The end of a table's rows, for a caller that steps a cursor itself: status is what the
    // last rbr_step gave, rows the rows read. The same DumpError and warning as ForEachRow.
    void TableEnded(int index, TextDecoder &decoder, int status, uint64_t rows, bool countShort,
                    Warnings &warnings) const;

private:
    std::string path_;
    rbr_db *db_ = nullptr;
};

// Renders field `column` of the cursor's current row into cell: the rendering rules of
// RenderValue, applied to the exact values. false when the field's text lies outside the data
// file (the table is damaged).
bool RenderField(rbr_cursor *cursor, const rbr_table &table, int column,
                 const RenderOptions &options, TextDecoder &decoder, Warnings &warnings,
                 Cell &cell);

} // namespace rbdump

#endif
