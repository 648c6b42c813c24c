// SPDX-License-Identifier: MIT
// A database's tables written into a new SQLite database file, through libsqlite3: typed
// columns, one prepared INSERT per table, one transaction per table. rbdump's sqlite command and
// the Python binding call ExportToSqlite.
#ifndef RBEXPORT_SQLITE_SQLITE_EXPORT_H
#define RBEXPORT_SQLITE_SQLITE_EXPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report/error.h"
#include "source/database.h"

namespace rbexport {

struct SqliteExportOptions {
    std::vector<std::string> tables;  // display names, without regard to ASCII case; empty: all
    std::string schema;               // the schema file; empty: the one beside the data file
    std::string encoding = "CP850";   // the database's text: an iconv name, or "raw"
    int decimalScale = -1;            // digits after the point of decimals; -1: the database's
    bool force = false;               // replace an existing file
    // How the caller names force, in the message that refuses an existing file.
    std::string forceName = "--force";
    // Tables read and converted on up to this many threads while one writes them (SQLite has
    // one writer); the file is the same for every number.
    int jobs = 1;
    // The rows read beyond the live records, _position and _state, and what a damaged table
    // costs: by default only itself (its rows before the damage are written, and the tables
    // after it), each damaged table a line of the summary.
    ReadChoice reading;
    // Each warning once per call; empty: on stderr as "rbdump: warning: ...".
    std::function<void(const std::string &message)> warning;
};

struct SqliteExportSummary {
    int tables = 0;
    uint64_t rows = 0;
    // One line per damaged table, in table order: what was read of it, and where and why it
    // broke (empty when no table is damaged).
    std::vector<TableDamage> damaged;
};

// Writes the tables of the database whose data file is dbPath into a new SQLite file outPath,
// with the column types of `rbdump schema --sql sqlite` and the values of `rbdump export
// --format sql --dialect sqlite`. The file is written under a temporary name beside outPath and
// renamed to it only when complete, so that a failed or interrupted run leaves nothing under
// outPath; an existing outPath is refused unless options.force. Failures throw
// rbexport::ExportError (a std::runtime_error) carrying the kind of failure, the reader's status
// behind it where there is one, and a one-line message.
SqliteExportSummary ExportToSqlite(const std::string &dbPath, const std::string &outPath,
                                   const SqliteExportOptions &options);

// Several databases written into one new SQLite file, as ExportToSqlite writes one: the tables
// of each under its prefix ("PREFIX_TABLE", with "_2", "_3", ... after a name already taken),
// and a table _database with a row for each database written: its data file ("database", as
// given), its "prefix" and how many "tables" it gave. Each data file's schema file is the one
// beside it (options.schema is not used). The databases are opened a few ahead of the one
// written, and every table is read by one set of up to options.jobs threads, started as the
// writer waits for a table none has taken up. A database that cannot be read costs only itself:
// the tables it had made are dropped, failed(k, why) is told, and the others are written; a
// failure of the file itself (or an interrupt) ends the export as ExportToSqlite's does.
struct SqliteSource {
    std::string path;    // the data file
    std::string prefix;  // before each of its tables' names
};
SqliteExportSummary ExportManyToSqlite(
    const std::vector<SqliteSource> &sources, const std::string &outPath,
    const SqliteExportOptions &options,
    const std::function<void(size_t k, const ExportError &why)> &failed);

}  // namespace rbexport

#endif
