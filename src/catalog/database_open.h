// SPDX-License-Identifier: MIT
// Opening a database's catalog: the schema file, its header and settings, the first user table.
#ifndef RBFILTER_CATALOG_DATABASE_OPEN_H
#define RBFILTER_CATALOG_DATABASE_OPEN_H

#include <cstdint>

#include "proc_data.h"

namespace rbf {

inline constexpr int16_t kCatalogNotOpened = -5;  // the schema file could not be opened
inline constexpr int16_t kCatalogRefused = -2;    // no settings block, or no user table

// Opens the schema file by schemaName through the HostFile of proc's data stream (stream),
// reads its header and settings block into the working fields and loads the first user table
// (LoadTable from tableIndex). proc's private part must be cleared before. 0 when done, with
// the schema file open; kCatalogNotOpened or kCatalogRefused, with it closed, otherwise.
int16_t OpenCatalog(const char *schemaName, ProcData *proc);

}  // namespace rbf

#endif
