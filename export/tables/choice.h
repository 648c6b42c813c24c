// SPDX-License-Identifier: MIT
// Which tables an export takes: the TABLE arguments matched against the tables' display names
// (without regard to ASCII case, each table at most once, in database order), and the streams
// that hold one table.
#ifndef RBEXPORT_TABLES_CHOICE_H
#define RBEXPORT_TABLES_CHOICE_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "source/database.h"
#include "values/text_encoding.h"

namespace rbexport {

// The names asked for, matched as tables come past one by one (in database order): for a
// source that does not list its tables before it reads them.
class TableChoice {
public:
    explicit TableChoice(const std::vector<std::string> &names);
    // No names were given: every table is taken.
    bool all() const { return wanted_.empty(); }
    // Whether the table of this display name is taken: every table when no names were given,
    // else the first table each name matches.
    bool Take(const std::string &displayName);
    // Every name has matched a table.
    bool Done() const { return !all() && found_.size() == wanted_.size(); }
    // The names asked for that match no table of those taken so far, in the order given.
    // Throws the ExportError (UnknownTable) for the first of them, if any.
    void RequireFound(const std::string &db) const;
    // Distinct names asked for.
    size_t size() const { return wanted_.size(); }

private:
    std::vector<std::string> names_;
    std::set<std::string> wanted_;
    std::set<std::string> found_;
};

// The tables of an open database that the names choose (TableChoice's rule), or all of them;
// a name that matches no table is an ExportError with ErrorKind::UnknownTable.
std::vector<int> ChooseTables(const ReaderDatabase &db, TextDecoder &decoder,
                              const std::vector<std::string> &names);

// CSV and TSV on standard output hold one table. The check before the database is read:
// several names are refused (ErrorKind::Usage).
void CheckOneTableNames(const TableChoice &choice);
// The check once the database's tables are known, when no names were given: a database of
// several tables is refused (ErrorKind::Usage).
void CheckOneTableDatabase(const std::string &db, size_t tables);

}  // namespace rbexport

#endif
