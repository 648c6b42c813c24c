// SPDX-License-Identifier: MIT
#include "source/database.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "rbfilter.h"
#include "report/error.h"
#include "tables/names.h"

namespace rbexport {

ReaderDatabase::ReaderDatabase(const std::string &db, const std::optional<std::string> &schema,
                               uint16_t fileType, Warnings &warnings)
    : path_(db) {
    // The reader reads both file types alike; any other is refused, as the filter refuses it.
    if (fileType != FILE_TYPE_RBASE && fileType != FILE_TYPE_RBASE_5000)
        throw ExportError(ErrorKind::Refused, db + ": file type " + std::to_string(fileType) +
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
    // The schema file the reader looked for or read, which the messages name.
    const std::string tried = db_ != nullptr ? rbr_schema_path(db_) : std::string();
    rbr_close(db_);
    db_ = nullptr;
    switch (status) {
        case RBR_DATA_NOT_OPENED:
            if (error == ENOENT)
                throw ExportError(ErrorKind::NotFound, db + ": no such file", status);
            throw ExportError(ErrorKind::NotFound, message, status);  // "DB: cannot open: why"
        case RBR_SCHEMA_NOT_FOUND: {
            throw ExportError(ErrorKind::Schema,
                              tried +
                                  ": schema file not opened: no such file, in any "
                                  "case (the catalog of " +
                                  db + " must lie beside it, or be named with --schema)",
                              status);
        }
        case RBR_CHANGED: throw ExportError(ErrorKind::Changed, message, status);
        case RBR_SCHEMA_AMBIGUOUS: {
            // The reader's hint names its own argument; here the option that names the file.
            std::string said = message;
            const std::string readers = "(name one with the schema path)";
            if (const size_t at = said.rfind(readers); at != std::string::npos)
                said.replace(at, readers.size(), "(name one with --schema FILE)");
            throw ExportError(ErrorKind::Schema, said, status);
        }
        case RBR_SCHEMA_NOT_OPENED: throw ExportError(ErrorKind::Schema, message, status);
        case RBR_BAD_NAME:
            throw ExportError(ErrorKind::Refused,
                              db + ": name refused: the fifth character from the end "
                                   "must be '2' (the schema file has '1' there)",
                              status);
        case RBR_NO_TABLES: {
            throw ExportError(ErrorKind::Refused,
                              tried +
                                  ": schema file refused: it lists no user table "
                                  "or its catalog cannot be read",
                              status);
        }
        case RBR_NO_MEMORY: throw ExportError(ErrorKind::Failure, db + ": out of memory", status);
        default: throw ExportError(ErrorKind::Failure, message, status);
    }
}

ReaderDatabase::~ReaderDatabase() { rbr_close(db_); }

std::string ReaderDatabase::DisplayName(int index, TextDecoder &decoder) const {
    return rbexport::DisplayName(table(index).stored_name, decoder);
}

std::vector<std::string> ReaderDatabase::Headers(int index, TextDecoder &decoder,
                                                 const std::vector<std::string> &reserved) const {
    const rbr_table &t = table(index);
    std::vector<std::string_view> stored;
    stored.reserve(static_cast<size_t>(t.column_count));
    for (int i = 0; i < t.column_count; ++i) stored.emplace_back(t.columns[i].stored_name);
    return ColumnHeaders(stored, decoder, reserved);
}

int ReaderDatabase::Find(const std::string &name, TextDecoder &decoder) const {
    const std::string wanted = AsciiLower(name);
    for (int i = 0; i < tableCount(); ++i)
        if (AsciiLower(DisplayName(i, decoder)) == wanted) return i;
    return -1;
}

uint64_t ReaderDatabase::ForEachRow(int index, TextDecoder &decoder, Warnings &warnings,
                                    const std::function<void(rbr_cursor *)> &row) const {
    return StepRows(index, decoder, warnings, [&](rbr_cursor *cursor) {
        if (row) row(cursor);
    });
}

Cursor ReaderDatabase::OpenCursor(int index) const {
    rbr_cursor *cursor = nullptr;
    if (rbr_cursor_open(db_, index, 0, &cursor) != RBR_OK)
        throw ExportError(ErrorKind::Failure, path_ + ": out of memory", RBR_NO_MEMORY);
    return Cursor(cursor);
}

void ReaderDatabase::CloseCursor(int index, TextDecoder &decoder, Cursor cursor, int status,
                                 uint64_t rows, Warnings &warnings) const {
    const bool countShort = rbr_cursor_count_short(cursor.get()) != 0;
    cursor.reset();
    TableEnded(index, decoder, status, rows, countShort, warnings);
}

void ReaderDatabase::TableEnded(int index, TextDecoder &decoder, int status, uint64_t rows,
                                bool countShort, Warnings &warnings) const {
    const std::string name = ListedName(DisplayName(index, decoder));
    if (status == RBR_CHANGED)
        throw ExportError(ErrorKind::Changed, path_ + ": the data file changed while it was read",
                          RBR_CHANGED);
    if (status == RBR_DAMAGED)
        throw ExportError(ErrorKind::Failure,
                          path_ + ": table " + name + " is damaged after " + std::to_string(rows) +
                              " of its " + std::to_string(table(index).record_count) +
                              " records: its record chain leaves the data file, comes "
                              "back on itself, or a record runs past the file's end",
                          RBR_DAMAGED);
    if (countShort)
        warnings.Once("count-short:" + std::to_string(index),
                      name + ": " + CountShortText(table(index).record_count));
}

std::string CountShortText(uint64_t storedCount) {
    return "the stored record count of " + std::to_string(storedCount) +
           " is short: the record chain goes on with more records, which are not read";
}

}  // namespace rbexport
