// SPDX-License-Identifier: MIT
// The schema file for the catalog code: found beside the data file by the naming rule, and
// opened as a HostFile of the reader's own, so that the filter's open and table loading read it
// exactly as they read it for a host.
#ifndef RBFILTER_READER_SCHEMA_FILE_H
#define RBFILTER_READER_SCHEMA_FILE_H

#include <string>

#include "rbfilter.h"

namespace rbf::reader {

// The schema file's name for a data file's: the "2" at the fifth character from the end (the
// first, for names shorter than five) becomes "1". false when that character is not "2".
bool SchemaNameFor(const std::string &dataPath, std::string &schemaPath);

enum class LookupResult { Found, Missing, Ambiguous };

// The schema file beside the data file: the exact name when it exists, else the one entry of
// its directory whose name matches it without regard to ASCII case. On Ambiguous, `other` is the
// second name that matches and `path` the first.
LookupResult FindSchemaFile(const std::string &schemaPath, std::string &path, std::string &other);

// A HostFile whose only operation is Open: it opens a file by its path (OPEN_PATH) as a HostFile
// over the C library's file functions, and refuses OPEN_RELATED. It is the parent that the
// catalog code opens the schema file through; after a failed open, errno says why.
HostFile OpeningHostFile();

}  // namespace rbf::reader

#endif
