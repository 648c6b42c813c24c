// SPDX-License-Identifier: MIT
// The schema file that lies beside the data file: opened through the data file's HostFile,
// held in a BufferedStream whose buffer is never used, read in raw 512-byte blocks.
#ifndef RBFILTER_INPUT_COMPANION_FILE_H
#define RBFILTER_INPUT_COMPANION_FILE_H

#include <cstdint>

#include "proc_data.h"

namespace rbf {

// By path first, then by bare name with OPEN_RELATED; null on failure.
HostFile *OpenCompanionFile(HostFile *parent, const char *name);
BufferedStream *OpenCompanionStream(BufferedStream *data, const char *name);
// 0 when proc's schema holds the schema file's stream; -1 (schema all-ones) otherwise.
int16_t OpenSchema(const char *name, ProcData *proc);
// Frees the schema stream and closes the schema file, once: schema is left empty.
int16_t CloseSchema(ProcData *proc);
// Up to 512 bytes at the schema file's position into proc's block. Returns the bytes the read
// delivered, 0 when it failed; bytes of the block beyond them keep what they held.
uint16_t ReadSchemaBlock(BufferedStream *schema, ProcData *proc);
// Whether proc holds an open schema file.
bool SchemaIsOpen(const ProcData *proc);

}  // namespace rbf

#endif
