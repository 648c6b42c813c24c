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

#include <array>
#include <bit>
#include <cstring>

#include "input/buffered_stream.h"
#include "output/so_calls.h"

namespace rbf {
namespace {

constexpr uint32_t kIntegerNull = 0x7FFFFFFF;
constexpr uint32_t kTimeMax = 86400;
constexpr uint8_t kRealNull[4] = {0xFF, 0xFF, 0xFF, 0x7F};
constexpr uint16_t kDecimalNullWord = 0x7FFF;
constexpr int kDecimalMaxDigits = 14;
constexpr uint8_t kDecimalExponentBase = 0x46;  // 54 + 16 digits
constexpr uint8_t kDecimalNegative = 0x80;
// Nibble stored for a digit outside 0-9, which only a damaged field gives: not a BCD digit,
// so a host can tell the value is damaged and it never reads as another valid number.
constexpr uint8_t kDecimalBadDigit = 0xF;

// Two decimal digits, 0 to 99, as one packed BCD byte.
constexpr auto kBcdPairs = [] {
    std::array<uint8_t, 100> pairs{};
    for (int n = 0; n < 100; ++n) pairs[n] = static_cast<uint8_t>((n / 10) << 4 | n % 10);
    return pairs;
}();

void PassField(ProcData *proc, const void *value) {
    CallSo<SoFieldRtn>(proc, RTN_FIELD, value);
}

void DecodeFourBytes(ProcData *proc) {
    uint8_t bytes[4];
    StreamGetBytes(proc->priv.work.stream, bytes, sizeof bytes);
    PassField(proc, std::memcmp(bytes, kRealNull, sizeof bytes) == 0 ? nullptr : bytes);
}

}  // namespace

void DecodeInteger(ProcData *proc) {
    uint32_t value = StreamGetNumber(proc->priv.work.stream, 4);
    int32_t integer = static_cast<int32_t>(value);
    PassField(proc, value == kIntegerNull ? nullptr : &integer);
}

void DecodeTime(ProcData *proc) {
    uint32_t value = StreamGetNumber(proc->priv.work.stream, 4);
    PassField(proc, value > kTimeMax ? nullptr : &value);
}

void DecodeReal(ProcData *proc) { DecodeFourBytes(proc); }

void DecodeDate(ProcData *proc) { DecodeFourBytes(proc); }

void DecodeDouble(ProcData *proc) {
    uint8_t bytes[8];
    StreamGetBytes(proc->priv.work.stream, bytes, sizeof bytes);
    PassField(proc, std::memcmp(bytes, kRealNull, sizeof kRealNull) == 0 ? nullptr : bytes);
}

void DecodeDecimal(ProcData *proc) {
    BufferedStream *stream = proc->priv.work.stream;
    int16_t words[4];
    for (int16_t &word : words) word = static_cast<int16_t>(StreamGetNumber(stream, 2));

    uint8_t result[8] = {};
    if (static_cast<uint16_t>(words[1]) == kDecimalNullWord) {
        PassField(proc, nullptr);
        return;
    }
    bool negative = words[0] < 0 || words[1] < 0;
    if (negative)
        for (int16_t &word : words) word = static_cast<int16_t>(-static_cast<int32_t>(word));
    PackDecimal(words, result, negative);
    PassField(proc, result);
}

void PackDecimal(const int16_t words[4], uint8_t result[8], bool negative) {
    // Every word 0 to 9999, as in every undamaged field: the 16 digits as one 64-bit BCD number
    // whose leading zero digits are counted and shifted out at once.
    if (static_cast<uint16_t>(words[0]) <= 9999 && static_cast<uint16_t>(words[1]) <= 9999 &&
        static_cast<uint16_t>(words[2]) <= 9999 && static_cast<uint16_t>(words[3]) <= 9999) {
        uint64_t bcd = 0;
        for (int w = 3; w >= 0; --w) {
            const auto word = static_cast<uint32_t>(static_cast<uint16_t>(words[w]));
            const uint32_t high = word / 100;
            bcd = bcd << 16 | uint64_t{kBcdPairs[high]} << 8 | kBcdPairs[word - 100 * high];
        }
        const int leadingZeros = bcd == 0 ? 16 : std::countl_zero(bcd) / 4;
        const uint64_t digits = leadingZeros == 16 ? 0 : bcd << (4 * leadingZeros);
        // Most significant digit first: bytes 1 to 7 are the top seven bytes of digits, so the
        // 15th and 16th digits are dropped.
        for (int i = 0; i < 7; ++i) result[1 + i] = static_cast<uint8_t>(digits >> (56 - 8 * i));
        result[0] = static_cast<uint8_t>(kDecimalExponentBase - leadingZeros +
                                         (negative ? kDecimalNegative : 0));
        return;
    }
    // A damaged field: digit by digit, a digit outside 0-9 stored as kDecimalBadDigit.
    constexpr int kDivisors[4] = {1000, 100, 10, 1};
    int leadingZeros = 0;
    int stored = 0;
    bool significant = false;
    for (int w = 3; w >= 0; --w) {
        int word = words[w];
        for (int divisor : kDivisors) {
            int digit = word / divisor;
            word -= digit * divisor;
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
    }
    result[0] = static_cast<uint8_t>(kDecimalExponentBase - leadingZeros +
                                     (negative ? kDecimalNegative : 0));
}

}  // namespace rbf
