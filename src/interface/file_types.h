// SPDX-License-Identifier: MIT
// The filter's file-type table: ten 44-byte entries, the first two filled, the rest zero.
#ifndef RBFILTER_INTERFACE_FILE_TYPES_H
#define RBFILTER_INTERFACE_FILE_TYPES_H

#include <cstdint>

#include "rbfilter.h"

namespace rbf {

inline constexpr int kFileTypeEntries = 10;
inline constexpr int kFileTypesFilled = 2;
inline constexpr uint8_t kFileTypeKind = RBF_FILE_INFO_MARKER;

inline constexpr FileTypeEntry kFileTypes[kFileTypeEntries] = {
    {FILE_TYPE_RBASE, kFileTypeKind, "RBase "},
    {FILE_TYPE_RBASE_5000, kFileTypeKind, "RBase 5000"},
};
static_assert(sizeof kFileTypes == 440, "the file-type table is 440 bytes");

// The filled entry for a file type id, or null.
inline const FileTypeEntry *FindFileType(uint16_t id) {
    for (int i = 0; i < kFileTypesFilled; ++i)
        if (kFileTypes[i].id == id) return &kFileTypes[i];
    return nullptr;
}

}  // namespace rbf

#endif
