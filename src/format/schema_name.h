// SPDX-License-Identifier: MIT
// The schema file's name from the data file's: the data file has '2' as its fifth character from
// the end (the first character of a shorter name), the schema file '1' in its place. Header-only,
// for the filter, the reader and the reference host alike.
#ifndef RBF_FORMAT_SCHEMA_NAME_H
#define RBF_FORMAT_SCHEMA_NAME_H

#include <cstddef>

namespace rbf::format {

// Where the digit that tells the two files apart lies in a name of size characters.
constexpr std::size_t SchemaDigitAt(std::size_t size) { return size >= 5 ? size - 5 : 0; }

// Whether the name is a data file's, whose schema file's name it can give.
constexpr bool IsDataFileName(const char *name, std::size_t size) {
    return size != 0 && name[SchemaDigitAt(size)] == '2';
}

// Turns a data file's name (IsDataFileName) into its schema file's, in place.
constexpr void MakeSchemaName(char *name, std::size_t size) { name[SchemaDigitAt(size)] = '1'; }

}  // namespace rbf::format

#endif
