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

#include <bit>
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

inline constexpr int kDecimalMaxDigits = 14;
inline constexpr uint8_t kDecimalExponentBase = 0x46;  // 54 + 16 digits
inline constexpr uint8_t kDecimalNegative = 0x80;
// Nibble stored for a digit outside 0-9, which only a damaged field gives: not a BCD digit,
// so a host can tell the value is damaged and it never reads as another valid number.
inline constexpr uint8_t kDecimalBadDigit = 0xF;

// PackDecimal for words of which one at least lies outside 0 to 9999 (a damaged field).
void PackDamagedDecimal(const int16_t words[4], uint8_t result[8], bool negative);

// Packs four base-10000 digit groups (w0 least significant) into the 8-byte packed decimal.
// result must be zero on entry.
inline void PackDecimal(const int16_t words[4], uint8_t result[8], bool negative) {
    if (!DecimalWordsValid(words)) {
        PackDamagedDecimal(words, result, negative);
        return;
    }
    // Every word 0 to 9999, as in every undamaged field: the 16 digits as one 64-bit BCD number
    // whose leading zero digits are counted and shifted out at once.
    const uint64_t bcd = DecimalBcd(words);
    const int leadingZeros = bcd == 0 ? 16 : std::countl_zero(bcd) / 4;
    const uint64_t digits = leadingZeros == 16 ? 0 : bcd << (4 * leadingZeros);
    // Most significant digit first: bytes 1 to 7 are the top seven bytes of digits, so the
    // 15th and 16th digits are dropped. The eight bytes are put together in a register and
    // stored at once, so that a routine that loads them as one word reads them from one store.
    const uint64_t bigEndian = __builtin_bswap64(digits);
    const auto exponent = static_cast<uint8_t>(kDecimalExponentBase - leadingZeros +
                                               (negative ? kDecimalNegative : 0));
    const uint64_t packed = bigEndian << 8 | exponent;
    std::memcpy(result, &packed, sizeof packed);
}

// Each Pass routine sends its value through out (SlotCalls or ResolvedCalls, so_calls.h).

// COL_INTEGER from its four bytes as a little-endian number.
template <typename Out>
inline void PassInteger(const Out &out, uint32_t value) {
    int32_t integer = static_cast<int32_t>(value);
    out.Field(IntegerIsNull(value) ? nullptr : &integer);
}

// COL_TIME from its four bytes as a little-endian number.
template <typename Out>
inline void PassTime(const Out &out, uint32_t value) {
    out.Field(TimeIsNull(value) ? nullptr : &value);
}

// COL_REAL and COL_DATE (n 4), COL_DOUBLE (n 8): the stored bytes as they are. The host is
// given a copy of its own, never a pointer into the data stream's buffer.
template <uint32_t n, typename Out>
inline void PassStoredBytes(const Out &out, const uint8_t *stored) {
    uint8_t bytes[n];
    std::memcpy(bytes, stored, n);
    out.Field(FourBytesAreNull(bytes) ? nullptr : bytes);
}

// A decimal's four 16-bit words, w0 first, from its eight stored bytes.
inline void ReadDecimalWords(const uint8_t *stored, int16_t words[4]) {
    for (int w = 0; w < 4; ++w) words[w] = ReadI16(stored + 2 * w);
}

// COL_DECIMAL from its four 16-bit words, w0 first.
template <typename Out>
inline void PassDecimal(const Out &out, int16_t words[4]) {
    if (DecimalIsNull(words)) {
        out.Field(nullptr);
        return;
    }
    const bool negative = DecimalIsNegative(words);
    DecimalMagnitudeWords(words, negative);
    uint8_t result[8] = {};
    PackDecimal(words, result, negative);
    out.Field(result);
}

}  // namespace rbf

#endif
