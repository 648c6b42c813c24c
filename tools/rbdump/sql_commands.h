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
#include "sql/dialect.h"
#include "sql/statements.h"

namespace rbdump {

struct SqlSchemaOptions {
    SqlDialect dialect = SqlDialect::Sqlite;
    std::vector<std::string> tables;  // empty: every table
    int decimalScale = -1;            // -1: --decimal-scale not given
    bool drop = false;
};

int CommandSqlSchema(Context &context, const std::string &db, const SqlSchemaOptions &options);
int CommandSqlExport(Context &context, const std::string &db, const SqlExportOptions &options);

// tables --json and schema --json: the database as one JSON object (see docs/rbdump.md).
// jobs: tables whose records are counted at once, each on a thread of its own.
int CommandTablesJson(Context &context, const std::string &db, int jobs = 1);
int CommandSchemaJson(Context &context, const std::string &db,
                      const std::vector<std::string> &tables, int decimalScale);

}  // namespace rbdump

#endif
