// SPDX-License-Identifier: MIT
// Fixed-size field decoders.
//
//   type      bytes  null when                      value passed
//   integer   4      0x7FFFFFFF                     the assembled int32
//   real      4      FF FF FF 7F                    the 4 bytes as read
//   date      4      FF FF FF 7F                    the 4 bytes as read
//   time      4      above 86400 (unsigned)         the assembled uint32
//   decimal   8      w1 == 0x7FFF                   the 8-byte packed decimal
//   double    8      first four bytes FF FF FF 7F   the 8 bytes as read
//
// A byte fetched past the end of the data file is -1: a kept byte becomes 0xFF, and a number
// built from fetches gets -1 * 2^(8k) for its byte k.
#include "output/fixed_decoders.h"

#include <bit>
#include <cstring>

#include "input/buffered_stream.h"
#include "output/so_calls.h"
#include "output/stored_forms.h"

namespace rbf {

void DecodeInteger(ProcData *proc) {
    PassInteger(SlotCalls{proc}, StreamGetNumber(proc->priv.work.stream, 4));
}

void DecodeTime(ProcData *proc) {
    PassTime(SlotCalls{proc}, StreamGetNumber(proc->priv.work.stream, 4));
}

void DecodeReal(ProcData *proc) {
    uint8_t bytes[4];
    StreamGetBytes(proc->priv.work.stream, bytes, sizeof bytes);
    PassStoredBytes<4>(SlotCalls{proc}, bytes);
}

void DecodeDate(ProcData *proc) { DecodeReal(proc); }

void DecodeDouble(ProcData *proc) {
    uint8_t bytes[8];
    StreamGetBytes(proc->priv.work.stream, bytes, sizeof bytes);
    PassStoredBytes<8>(SlotCalls{proc}, bytes);
}

void DecodeDecimal(ProcData *proc) {
    BufferedStream *stream = proc->priv.work.stream;
    int16_t words[4];
    if (stream->unread >= static_cast<int32_t>(sizeof words)) {
        ReadDecimalWords(stream->nextByte, words);
        stream->nextByte += sizeof words;
        stream->unread -= static_cast<int32_t>(sizeof words);
    } else {
        for (int16_t &word : words) word = static_cast<int16_t>(StreamGetNumber(stream, 2));
    }
    PassDecimal(SlotCalls{proc}, words);
}

void PackDamagedDecimal(const int16_t words[4], uint8_t result[8], bool negative) {
    // Digit by digit, a digit outside 0-9 stored as kDecimalBadDigit.
    int digits[kDecimalDigits];
    DecimalDigitsOf(words, digits);
    int leadingZeros = 0;
    int stored = 0;
    bool significant = false;
    for (int digit : digits) {
        if (!significant) {
            if (digit == 0) {
                ++leadingZeros;
                continue;
            }
            significant = true;
        }
        if (stored == kDecimalMaxDigits) continue;
        uint8_t nibble = digit >= 0 && digit <= 9 ? static_cast<uint8_t>(digit) : kDecimalBadDigit;
        result[1 + stored / 2] |= stored % 2 == 0 ? static_cast<uint8_t>(nibble << 4) : nibble;
        ++stored;
    }
    result[0] = static_cast<uint8_t>(kDecimalExponentBase - leadingZeros +
                                     (negative ? kDecimalNegative : 0));
}

}  // namespace rbf
