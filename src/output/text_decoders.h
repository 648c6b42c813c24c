// SPDX-License-Identifier: MIT
// Decoders of the two text column types. Values go to the host in pieces of at most 128 bytes
// held in textBuf: the first through RTN_TEXT, further ones through RTN_TEXT_MORE.
#ifndef RBFILTER_OUTPUT_TEXT_DECODERS_H
#define RBFILTER_OUTPUT_TEXT_DECODERS_H

#include <cstdint>

#include "proc_data.h"

namespace rbf {

// The field of columns[columnIndex], stored in the record in width bytes (at least 4).
void DecodeText(ProcData *proc);
// A 4-byte descriptor in the record; the text lies at base + 2 * offset, base being the
// record's position less 2. The stream ends right after the descriptor.
void DecodeVarText(uint32_t base, ProcData *proc);

// Bytes kept of a piece of n bytes under each decoder's trimming rule.
uint32_t TrimText(const char *piece, uint32_t n);
uint32_t TrimVarText(const char *piece, uint32_t n);

}  // namespace rbf

#endif
