// SPDX-License-Identifier: MIT
// SQL on a database where it lies, for rbdump sql: a new in-memory SQLite database in which
// every table of the data file is an rbase virtual table under its name (as rbdump sqlite names
// it), the statements run, and the last one's rows written in a text format or as a boxed table.
#ifndef RBEXPORT_SQLITE_VTAB_QUERY_H
#define RBEXPORT_SQLITE_VTAB_QUERY_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/stream.h"
#include "formats/format_writer.h"

namespace rbexport {

struct SqlQueryOptions {
    std::string schema;               // the schema file; empty: the one beside the data file
    std::string encoding = "CP850";   // the database's text: an iconv name, or "raw"
    std::optional<int> decimalScale;  // none: the database's decimal setting
    unsigned flags = 0;               // the reader's recovery flags
    WriterOptions writer;             // the format, for a result not boxed
    bool box = false;                 // a boxed table, for a terminal
    // Each warning; empty: on stderr as "rbdump: warning: ...".
    std::function<void(const std::string &message)> warning;
};

// Runs the statements of sql in order; the rows of the last one are written to out, the rows of
// any before it are not. A statement that SQLite cannot prepare is an ExportError of
// ErrorKind::Usage with SQLite's message; one that fails while it runs (a damaged table) is
// one of ErrorKind::Failure with SQLite's message, after the rows before it were written.
// Returns the rows written.
uint64_t RunSqlQuery(const std::string &dbPath, const std::string &sql,
                     const SqlQueryOptions &options, Output &out);

}  // namespace rbexport

#endif
