// SPDX-License-Identifier: MIT
// TSV fields.
#ifndef RBEXPORT_FORMATS_TSV_H
#define RBEXPORT_FORMATS_TSV_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rbexport {

// Appends a field in TSV form: backslash, tab, LF and CR as \\, \t, \n and \r.
void AppendTsvField(std::string &out, std::string_view text);
constexpr size_t TsvFieldRoom(size_t size) { return 2 * size; }
char *TsvFieldChars(char *out, std::string_view text);

// Appends the header row's fields (the line's end is the writer's).
void AppendTsvHeader(std::string &out, const std::vector<std::string> &columns);

}  // namespace rbexport

#endif
