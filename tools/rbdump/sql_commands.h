// SPDX-License-Identifier: MIT
// The commands that take data into other databases: schema --sql, export --format sql and
// --format pgcopy, and the machine-readable listings tables --json, tables -1, schema --json.
// They read the database through the exact-value reader.
#ifndef RBDUMP_SQL_COMMANDS_H
#define RBDUMP_SQL_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "sql_dialect.h"

namespace rbdump {

struct SqlSchemaOptions {
    SqlDialect dialect = SqlDialect::Sqlite;
    std::vector<std::string> tables; // empty: every table
    int decimalScale = -1;           // -1: --decimal-scale not given
    bool drop = false;
};

struct SqlExportOptions {
    bool copy = false; // --format pgcopy, else --format sql
    SqlDialect dialect = SqlDialect::Sqlite;
    std::vector<std::string> tables;
    std::optional<std::string> outputDir;
    int decimalScale = -1;
    int jobs = 1; // --jobs: tables written on up to this many threads; the output is the same
};

// Rows per INSERT statement, and the size past which a statement ends before that.
inline constexpr int kRowsPerInsert = 500;
inline constexpr size_t kInsertBytes = 1 << 20;

int CommandSqlSchema(Context &context, const std::string &db, const SqlSchemaOptions &options);
int CommandSqlExport(Context &context, const std::string &db, const SqlExportOptions &options);

// tables --json and schema --json: the database as one JSON object (see docs/rbdump.md).
// jobs: tables whose records are counted at once, each on a thread of its own.
int CommandTablesJson(Context &context, const std::string &db, int jobs = 1);
int CommandSchemaJson(Context &context, const std::string &db,
                      const std::vector<std::string> &tables, int decimalScale);

} // namespace rbdump

#endif
