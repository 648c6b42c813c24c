// SPDX-License-Identifier: MIT
// SQL scripts for other databases: INSERT statements in a transaction per table (every
// dialect), and PostgreSQL's COPY blocks, written from typed rows.
#ifndef RBEXPORT_SQL_STATEMENTS_H
#define RBEXPORT_SQL_STATEMENTS_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/stream.h"
#include "report/warnings.h"
#include "rows/typed_rows.h"
#include "source/database.h"
#include "sql/dialect.h"
#include "values/text_encoding.h"

namespace rbexport {

struct SqlExportOptions {
    bool copy = false;  // --format pgcopy, else --format sql
    SqlDialect dialect = SqlDialect::Sqlite;
    std::vector<std::string> tables;
    std::optional<std::string> outputDir;
    bool force = false;  // files under outputDir that are there are replaced
    int decimalScale = -1;
    int jobs = 1;  // --jobs: tables written on up to this many threads; the output is the same
};

// Rows per INSERT statement, and the size past which a statement ends before that.
inline constexpr int kRowsPerInsert = 500;
inline constexpr size_t kInsertBytes = 1 << 20;

// Tables without columns have no place in SQLite or MySQL: they are left out, with a warning
// once.
std::vector<int> WithColumns(const ReaderDatabase &db, std::vector<int> tables,
                             TextDecoder &decoder, Warnings &warnings);

// What a script in the dialect begins with: the settings that its values are read under.
const char *ScriptHead(SqlDialect dialect);

// Writes one table as INSERT statements in one transaction, or as a COPY block (options.copy).
// eachRow, when given, runs before each row is read. tableNames: the table's name, and its
// columns' names or none, which are then made here: a table's column names are held only while
// it is written.
void WriteSqlTable(const ReaderDatabase &db, int index, const TableNames &tableNames,
                   const SqlExportOptions &options, TextDecoder &decoder, Warnings &warnings,
                   Output &out, const std::function<void()> &eachRow = {});

}  // namespace rbexport

#endif
