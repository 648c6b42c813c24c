// SPDX-License-Identifier: MIT
// The arguments of the rbase virtual tables: the data file, the table, and the options, as
// CREATE VIRTUAL TABLE ... USING rbase(...) gives them (one raw SQL token each) and as the
// table-valued form's options string holds them. Nothing here knows SQLite.
#ifndef RBEXPORT_SQLITE_VTAB_ARGUMENTS_H
#define RBEXPORT_SQLITE_VTAB_ARGUMENTS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rbexport {

struct RbaseArguments {
    std::string db;                   // the data file
    std::string table;                // the table, by the name rbase_attach gives it
    std::string schema;               // schema=FILE; empty: the one beside the data file
    std::string encoding = "CP850";   // encoding=NAME: an iconv name, or raw
    std::optional<int> decimalScale;  // decimal_scale=N, 0 to 16; none: the database's setting
    unsigned flags = 0;               // past_count, deleted, salvage, recover (all three)
};

// A raw argument without its SQL quotes: 'x' and "x" with their quote doubled inside, `x`, [x];
// any other text with the spaces around it removed.
std::string Dequoted(std::string_view raw);

// Reads the arguments in order: the first two that are not key=value are the data file and
// the table (db= and table= name them too); the others are options:
//   encoding=NAME  schema=FILE  decimal_scale=N  past_count  deleted  salvage  recover
// A value may be quoted. Returns an empty string, or the message that says what is wrong.
std::string ParseRbaseArguments(const std::vector<std::string_view> &raw, RbaseArguments &out);

// The table-valued form's options: the same options, separated by commas, in one string.
std::string ParseRbaseOptions(std::string_view options, RbaseArguments &out);

}  // namespace rbexport

#endif
