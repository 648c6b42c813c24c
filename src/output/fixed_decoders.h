// SPDX-License-Identifier: MIT
// Decoders of the six fixed-size column types. Each is called with the data stream on the
// field's first byte, consumes exactly the field's 4 or 8 bytes and makes one RTN_FIELD call.
//
// A decoder is two steps: its bytes fetched through the data stream, then the value made of
// them passed on (the Pass routines below). The read loop, when the buffer holds a record's
// fixed part, takes the bytes from the buffer itself and ends in the same Pass routine, so
// each type is decoded by one piece of code whichever way its bytes came.
#ifndef RBFILTER_OUTPUT_FIXED_DECODERS_H
#define RBFILTER_OUTPUT_FIXED_DECODERS_H

#include <cstdint>
#include <cstring>

#include "output/so_calls.h"
#include "output/stored_forms.h"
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

inline void PassField(ProcData *proc, const void *value) {
    CallSo<SoFieldRtn>(proc, RTN_FIELD, value);
}

// COL_INTEGER from its four bytes as a little-endian number.
inline void PassInteger(ProcData *proc, uint32_t value) {
    int32_t integer = static_cast<int32_t>(value);
    PassField(proc, IntegerIsNull(value) ? nullptr : &integer);
}

// COL_TIME from its four bytes as a little-endian number.
inline void PassTime(ProcData *proc, uint32_t value) {
    PassField(proc, TimeIsNull(value) ? nullptr : &value);
}

// COL_REAL and COL_DATE (n 4), COL_DOUBLE (n 8): the stored bytes as they are. The host is
// given a copy of its own, never a pointer into the data stream's buffer.
template <uint32_t n>
inline void PassStoredBytes(ProcData *proc, const uint8_t *stored) {
    uint8_t bytes[n];
    std::memcpy(bytes, stored, n);
    PassField(proc, FourBytesAreNull(bytes) ? nullptr : bytes);
}

// A decimal's four 16-bit words, w0 first, from its eight stored bytes.
inline void ReadDecimalWords(const uint8_t *stored, int16_t words[4]) {
    for (int w = 0; w < 4; ++w) words[w] = ReadI16(stored + 2 * w);
}

// COL_DECIMAL from its four 16-bit words, w0 first.
inline void PassDecimal(ProcData *proc, int16_t words[4]) {
    if (DecimalIsNull(words)) {
        PassField(proc, nullptr);
        return;
    }
    uint8_t result[8] = {};
    const bool negative = DecimalIsNegative(words);
    if (negative) NegateDecimalWords(words);
    PackDecimal(words, result, negative);
    PassField(proc, result);
}

}  // namespace rbf

#endif
