// SPDX-License-Identifier: MIT
// The rbase module of SQLite: a database's tables as read-only virtual tables, read where they
// lie through the exact-value reader, with the column types and values of `rbdump sqlite`.
//
//   CREATE VIRTUAL TABLE t USING rbase('SHOP2.RBF', 'ORDERS'[, option...])
//       the table's columns, typed as rbdump sqlite types them; the rowid is the record's
//       position in the data file, and a hidden column _state holds the row's state
//   SELECT * FROM rbase('SHOP2.RBF', 'ORDERS'[, 'option, ...'])
//       the table-valued form: SQLite gives such a table one fixed set of columns, so each row
//       is one column `record`, a JSON object of the row's values (r.record ->> 'NAME')
//   SELECT rbase_attach('SHOP2.RBF', 'shop'[, 'option, ...'])
//       ATTACHes a new in-memory database as schema `shop` and makes in it a virtual table for
//       every table of the data file, named as rbdump sqlite names them; gives their number
//
// The sources are built twice: into the loadable extension librbfilter_sqlite (through the
// routines SQLite hands a loaded extension, sqlite3ext.h) and, with SQLITE_CORE, into rbdump,
// which registers the module on a connection of its own.
#ifndef RBEXPORT_SQLITE_VTAB_RBASE_MODULE_H
#define RBEXPORT_SQLITE_VTAB_RBASE_MODULE_H

#include <functional>
#include <string>

struct sqlite3;

namespace rbexport {

struct RbaseHooks {
    // Each warning of a value or a table (a date that no SQLite date holds, a short record
    // count); empty: sqlite3_log with SQLITE_WARNING.
    std::function<void(const std::string &message)> warning;
};

// Registers the rbase module and rbase_attach on the connection: SQLITE_OK or SQLite's status.
int RegisterRbase(sqlite3 *db, const RbaseHooks &hooks = {});

// CREATE VIRTUAL TABLE statements for every table of the data file (those with columns), named
// as rbdump sqlite names them, in schema (quoted here), each with the options as further
// arguments (raw SQL tokens). What rbase_attach runs after its ATTACH; rbdump sql runs them in
// main. Throws ExportError when the database cannot be opened.
std::string RbaseCreateStatements(const std::string &dbPath, const std::string &schema,
                                  const std::string &options, int *tables = nullptr);

}  // namespace rbexport

#endif
