// SPDX-License-Identifier: MIT
// JSON strings, for JSON and NDJSON rows and member names.
#ifndef RBEXPORT_FORMATS_JSON_H
#define RBEXPORT_FORMATS_JSON_H

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rbexport {

// Appends a JSON string with its quotes: '"', '\' and control characters escaped; other bytes
// unchanged.
void AppendJsonString(std::string &out, std::string_view text);
constexpr size_t JsonStringRoom(size_t size) { return 6 * size + 2; }
char *JsonStringChars(char *out, std::string_view text);

// What goes before each column's value in a row object: ',' (but before the first member of the
// row) and the column's name as a member name.
std::vector<std::string> JsonMemberPrefixes(const std::vector<std::string> &columns,
                                            bool memberBefore);

// A table's member name in the object of a shared JSON stream, unlike those taken before (which
// it joins): "_2", "_3", ... after a name already taken.
std::string UniqueJsonMember(const std::string &tableName, std::set<std::string> &taken);

}  // namespace rbexport

#endif
