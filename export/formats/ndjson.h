// SPDX-License-Identifier: MIT
// NDJSON rows: one JSON object per line, its strings those of JSON (formats/json.h); on a stream
// that carries several tables each row names its table first.
#ifndef RBEXPORT_FORMATS_NDJSON_H
#define RBEXPORT_FORMATS_NDJSON_H

#include <string>

namespace rbexport {

// The member of an NDJSON row on a shared stream that names its table.
inline constexpr const char *kTableMember = "_table";

// What opens a row object: '{', and on a shared stream the table member with tableKey (the
// table's name as a JSON string).
std::string NdjsonRowOpen(const std::string &tableKey, bool sharedStream);

}  // namespace rbexport

#endif
