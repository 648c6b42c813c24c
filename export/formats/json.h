// SPDX-License-Identifier: MIT
// JSON strings, for JSON and NDJSON rows and member names.
#ifndef RBEXPORT_FORMATS_JSON_H
#define RBEXPORT_FORMATS_JSON_H

#include <cstddef>
#include <string>
#include <string_view>

namespace rbexport {

// Appends a JSON string with its quotes: '"', '\' and control characters escaped; other bytes
// unchanged.
void AppendJsonString(std::string &out, std::string_view text);
constexpr size_t JsonStringRoom(size_t size) { return 6 * size + 2; }
char *JsonStringChars(char *out, std::string_view text);

}  // namespace rbexport

#endif
