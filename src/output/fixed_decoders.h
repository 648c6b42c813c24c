// SPDX-License-Identifier: MIT
// Decoders of the six fixed-size column types. Each is called with the data stream on the
// field's first byte, consumes exactly the field's 4 or 8 bytes and makes one RTN_FIELD call.
#ifndef RBFILTER_OUTPUT_FIXED_DECODERS_H
#define RBFILTER_OUTPUT_FIXED_DECODERS_H

#include <cstdint>

#include "proc_data.h"

namespace rbf {

void DecodeInteger(ProcData *proc);
void DecodeReal(ProcData *proc);
void DecodeDate(ProcData *proc);
void DecodeTime(ProcData *proc);
void DecodeDecimal(ProcData *proc);
void DecodeDouble(ProcData *proc);

// Packs four base-10000 digit groups (w0 least significant) into the 8-byte packed decimal.
// result must be zero on entry.
void PackDecimal(const int16_t words[4], uint8_t result[8], bool negative);

}  // namespace rbf

#endif
