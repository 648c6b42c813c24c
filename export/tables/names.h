// SPDX-License-Identifier: MIT
// Names as a database stores them, made into display text, headers and keys: decoded display
// names, unique names, names as a listing shows them, and their width on a terminal.
#ifndef RBEXPORT_TABLES_NAMES_H
#define RBEXPORT_TABLES_NAMES_H

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "values/text_encoding.h"

namespace rbexport {

// A name as stored (trailing spaces included) as display text: trailing spaces removed, then
// decoded.
std::string DisplayName(std::string_view stored, TextDecoder &decoder);

// Column names for headers and JSON keys, from the names as stored: display names, "column_N"
// (counted from 1) for a name that is empty, and "_2", "_3", ... appended to a name already taken
// (by an earlier column or by one of reserved), so that every name is unique (compared without
// regard to ASCII case).
std::vector<std::string> ColumnHeaders(const std::vector<std::string_view> &storedNames,
                                       TextDecoder &decoder,
                                       const std::vector<std::string> &reserved = {});
// "_2", "_3", ... appended to a name already taken (by an earlier name or by one of reserved).
std::vector<std::string> UniqueNames(std::vector<std::string> names, const std::string &emptyPrefix,
                                     const std::vector<std::string> &reserved = {});
// The same, reserved being names already lowered by AsciiLower (a set that a caller keeps
// across calls: many databases' tables in one file).
std::vector<std::string> UniqueNames(std::vector<std::string> names, const std::string &emptyPrefix,
                                     const std::set<std::string> &reserved);

// A name as a listing shows it on one line: backslash, tab, LF and CR as \\, \t, \n and \r, every
// other control character (C0, DEL, C1) as \xNN per byte; an empty name as "".
std::string ListedName(std::string_view name);

// The columns that UTF-8 text takes on a terminal: East Asian wide and fullwidth characters 2,
// combining marks and zero-width characters 0, others 1 (a byte that is not UTF-8 counts 1).
size_t DisplayWidth(std::string_view text);

// ASCII lower case, for comparing table names.
std::string AsciiLower(std::string_view text);

}  // namespace rbexport

#endif
