// SPDX-License-Identifier: MIT
// The stored forms of the column types, as rules on bytes: where a field ends, which bytes are
// null, how a decimal's words give its sign and digits, where a variable text lies and how long
// it is, where the trailing spaces of a text begin. The field decoders (which fetch through the
// data stream and call the host) and the exact-value reader (which reads the mapped file) are
// both built on these, so the format is defined here once.
//
//   type      bytes  null when
//   integer   4      0x7FFFFFFF
//   real      4      FF FF FF 7F
//   date      4      FF FF FF 7F
//   time      4      above 86400 (unsigned)
//   decimal   8      w1 == 0x7FFF
//   double    8      first four bytes FF FF FF 7F
//   text      width, at least 4   first two bytes FF FF
//   vartext   4 (descriptor)      never
#ifndef RBFILTER_OUTPUT_STORED_FORMS_H
#define RBFILTER_OUTPUT_STORED_FORMS_H

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "byte_order.h"
#include "format/decimal_digits.h"
#include "rbfilter.h"

namespace rbf {

// ------------------------------------------------------------------ field sizes

inline constexpr int32_t kTextMinSize = 4;
inline constexpr uint32_t kVarTextDescriptorSize = 4;

// Bytes a field of a column takes in the record, by the column's absolute type and width.
constexpr uint32_t StoredFieldSize(int absoluteType, int16_t width) {
    switch (absoluteType) {
        case COL_INTEGER:
        case COL_REAL:
        case COL_DATE:
        case COL_TIME:
        case COL_VARTEXT: return 4;
        case COL_DECIMAL:
        case COL_DOUBLE: return 8;
        default: return width < kTextMinSize ? kTextMinSize : static_cast<uint32_t>(width);
    }
}

// ------------------------------------------------------------------ null markers

inline constexpr uint32_t kIntegerNull = 0x7FFFFFFF;
inline constexpr uint32_t kTimeMax = 86400;
inline constexpr uint8_t kFourByteNull[4] = {0xFF, 0xFF, 0xFF, 0x7F};
inline constexpr uint8_t kTextNullByte = 0xFF;

constexpr bool IntegerIsNull(uint32_t value) { return value == kIntegerNull; }
constexpr bool TimeIsNull(uint32_t value) { return value > kTimeMax; }
// COL_REAL and COL_DATE; for COL_DOUBLE its first four bytes.
inline bool FourBytesAreNull(const uint8_t *bytes) {
    return ReadU32(bytes) == ReadU32(kFourByteNull);
}
constexpr bool TextIsNull(uint8_t first, uint8_t second) {
    return first == kTextNullByte && second == kTextNullByte;
}

// ------------------------------------------------------------------ decimals

inline constexpr uint16_t kDecimalNullWord = 0x7FFF;

constexpr bool DecimalIsNull(const int16_t words[4]) {
    return static_cast<uint16_t>(words[1]) == kDecimalNullWord;
}

// The sign step: a decimal field's four words (w0 least significant) are a negative value when
// w0 or w1 is below 0, and then every word is negated, so that an undamaged field has every word
// in 0 to 9999. DecimalMagnitudeWords takes the step with no branch: the signs of stored values
// follow no pattern, so a branch on one would be mispredicted about every other decimal; each
// word is negated (its bits inverted and 1 added) or kept by a mask of the sign.
constexpr bool DecimalIsNegative(const int16_t words[4]) { return words[0] < 0 || words[1] < 0; }
constexpr void DecimalMagnitudeWords(int16_t words[4], bool negative) {
    const int32_t mask = -static_cast<int32_t>(negative);
    for (int i = 0; i < 4; ++i) words[i] = static_cast<int16_t>((words[i] ^ mask) - mask);
}

constexpr bool DecimalWordsValid(const int16_t words[4]) {
    return static_cast<uint16_t>(words[0]) <= 9999 && static_cast<uint16_t>(words[1]) <= 9999 &&
           static_cast<uint16_t>(words[2]) <= 9999 && static_cast<uint16_t>(words[3]) <= 9999;
}

// The same steps on the four words read as one little-endian 64-bit number (w0 in its low 16
// bits), all four words at once and with no branch: for a reader that takes a field's eight
// bytes in one load. Bit 15 of each 16-bit lane is kept apart so that no carry crosses a word.
inline constexpr uint64_t kDecimalLaneLow = 0x7FFF7FFF7FFF7FFFull;
inline constexpr uint64_t kDecimalLaneHigh = ~kDecimalLaneLow;

constexpr uint64_t DecimalWordBits(const uint8_t bytes[8]) {
    return uint64_t{ReadU32(bytes)} | uint64_t{ReadU32(bytes + 4)} << 32;
}
constexpr bool DecimalBitsNull(uint64_t bits) { return (bits >> 16 & 0xFFFF) == kDecimalNullWord; }
constexpr bool DecimalBitsNegative(uint64_t bits) { return ((bits >> 15 | bits >> 31) & 1) != 0; }
// DecimalMagnitudeWords on the 64-bit form: each word's bits inverted and 1 added when negative,
// the carry out of a word's low 15 bits going into its bit 15 alone.
constexpr uint64_t DecimalMagnitudeBits(uint64_t bits, bool negative) {
    const uint64_t invert = 0 - uint64_t{negative};
    const uint64_t x = bits ^ invert;
    return ((x & kDecimalLaneLow) + (0x0001000100010001ull & invert)) ^ (x & kDecimalLaneHigh);
}
// DecimalWordsValid: a word above 9999 has bit 15 set, or its low 15 bits reach bit 15 when
// 32768 - 10000 is added to them.
constexpr bool DecimalBitsValid(uint64_t bits) {
    return ((((bits & kDecimalLaneLow) + 0x58F058F058F058F0ull) | bits) & kDecimalLaneHigh) == 0;
}

// The digits of any four words, most significant first, four from each word (w3 first), by
// division: thousands, hundreds, tens, ones. Words outside 0 to 9999 (a damaged field) give
// digits outside 0 to 9.
inline void DecimalDigitsOf(const int16_t words[4], int digits[kDecimalDigits]) {
    constexpr int kDivisors[4] = {1000, 100, 10, 1};
    int at = 0;
    for (int w = 3; w >= 0; --w) {
        int word = words[w];
        for (int divisor : kDivisors) {
            int digit = word / divisor;
            word -= digit * divisor;
            digits[at++] = digit;
        }
    }
}

// ------------------------------------------------------------------ variable texts

inline constexpr int16_t kVarTextRaw = 4;

// A COL_VARTEXT descriptor: the text starts 2 x offset bytes after byte 8 of the record, that is
// at base + 2 x offset with base the record's position less 2.
struct VarTextDescriptor {
    uint16_t offset;
    int16_t length;
};

constexpr VarTextDescriptor ParseVarTextDescriptor(const uint8_t bytes[4]) {
    return {ReadU16(bytes), ReadI16(bytes + 2)};
}

constexpr uint32_t VarTextStart(uint32_t base, uint16_t offset) { return base + 2u * offset; }

// The length rule: a length of 4 is four bytes given as they are (empty when the first is 0xFF,
// the rest then unread); 0 or below is empty; any other length is that many bytes.
enum class VarTextForm : uint8_t { Raw4, Empty, Bytes };
constexpr VarTextForm VarTextFormOf(int16_t length) {
    return length == kVarTextRaw ? VarTextForm::Raw4
           : length <= 0         ? VarTextForm::Empty
                                 : VarTextForm::Bytes;
}
constexpr bool VarTextRaw4IsEmpty(uint8_t first) { return first == kTextNullByte; }

// ------------------------------------------------------------------ trailing spaces

// The highest index from 1 to n - 1 whose byte is not a space, or 0; byte 0 is not examined.
inline uint32_t LastNonSpace(const char *text, uint32_t n) {
    // Eight bytes at a time from the end while all eight lie at index 1 or above: the highest
    // byte that is not a space is the most significant nonzero byte of the word XOR spaces
    // (bytes are little-endian in the word).
    constexpr uint64_t kSpaces = 0x2020202020202020ull;
    uint32_t i = n;
    for (; i >= 9; i -= 8) {
        uint64_t word;
        std::memcpy(&word, text + i - 8, sizeof word);
        const uint64_t diff = word ^ kSpaces;
        if (diff != 0) return i - 1 - static_cast<uint32_t>(std::countl_zero(diff)) / 8;
    }
    // Bytes 1 to i - 1 left, and the text at least 9 bytes long: the word of bytes 1 to 8 takes
    // them all at once, its bytes from i on being spaces already found.
    if (n >= 9 && i > 1) {
        uint64_t word;
        std::memcpy(&word, text + 1, sizeof word);
        const uint64_t diff = word ^ kSpaces;
        return diff == 0 ? 0 : 8 - static_cast<uint32_t>(std::countl_zero(diff)) / 8;
    }
    while (i-- > 1)
        if (text[i] != ' ') return i;
    return 0;
}

// LastNonSpace of a text of n bytes, 1 to kSpaceBlock, where the kSpaceBlock bytes from text on
// may all be read (those from n on are not looked at): the bytes are compared 16 at a time and
// the answer is taken from the mask of those that are not spaces, so that no branch depends on
// the text's bytes. Blocks of 16 past the text are compared too unless byLength is set, when
// only those that the text reaches into are: for a length that is the same from one call to the
// next (a fixed text's), since the choice is a branch on n. Without SSE2 it is LastNonSpace.
inline constexpr uint32_t kSpaceBlock = 64;
#if defined(__SSE2__)
namespace detail {
// Bit i set for each byte i of the kSpaceBlock from text on that is a space (only those of the
// blocks the text reaches into with byLength; the other bits are then clear).
template <bool byLength>
inline uint64_t SpaceBitsInBlock(const char *text, uint32_t n) {
    const __m128i spaces = _mm_set1_epi8(' ');
    const auto spaceBits = [&](uint32_t k) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16 * k));
        const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, spaces)));
        return static_cast<uint64_t>(bits) << (16 * k);
    };
    uint64_t isSpace = spaceBits(0);
    if (!byLength || n > 16) isSpace |= spaceBits(1);
    if (!byLength || n > 32) isSpace |= spaceBits(2) | spaceBits(3);
    return isSpace;
}
// Bits 0 to n - 1 (2 << 63 is 0 in 64 bits, so n = 64 keeps every bit).
constexpr uint64_t BlockBitsBelow(uint32_t n) { return (uint64_t{2} << (n - 1)) - 1; }
}  // namespace detail
#endif
template <bool byLength = false>
inline uint32_t LastNonSpaceInBlock(const char *text, uint32_t n) {
#if defined(__SSE2__)
    const uint64_t isSpace = detail::SpaceBitsInBlock<byLength>(text, n);
    const uint64_t others = ~isSpace & detail::BlockBitsBelow(n) & ~uint64_t{1};
    return 63 - static_cast<uint32_t>(std::countl_zero(others | 1));
#else
    return LastNonSpace(text, n);
#endif
}

// The bytes of a text of n bytes less all its trailing spaces; a text of only spaces keeps none.
inline uint32_t WithoutTrailingSpaces(const char *text, uint32_t n) {
    if (n == 0) return 0;
    const uint32_t last = LastNonSpace(text, n);
    return last == 0 && text[0] == ' ' ? 0 : last + 1;
}

// WithoutTrailingSpaces of a text of n bytes, 1 to kSpaceBlock, where the kSpaceBlock bytes from
// text on may all be read, as LastNonSpaceInBlock finds it: from the mask of the bytes that are
// not spaces, byte 0 among them, with no branch on the text.
template <bool byLength = false>
inline uint32_t TrimmedLengthInBlock(const char *text, uint32_t n) {
#if defined(__SSE2__)
    const uint64_t kept = ~detail::SpaceBitsInBlock<byLength>(text, n) & detail::BlockBitsBelow(n);
    // The highest byte kept, plus one; none kept is 0 (kept | 1 spares the count a zero test).
    return 63 - static_cast<uint32_t>(std::countl_zero(kept | 1)) + (kept != 0 ? 1 : 0);
#else
    return WithoutTrailingSpaces(text, n);
#endif
}

}  // namespace rbf

#endif
