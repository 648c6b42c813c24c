// SPDX-License-Identifier: MIT
// A decimal's 16 digits as packed BCD, as characters and as text: the rules shared by the
// filter's decoder, the exact-value reader and the export library. Header-only and standalone:
// the stored forms of the fields (the sign step, the null word, which words are digits) are the
// filter's; this file starts from words already known to be 0 to 9999.
#ifndef RBF_FORMAT_DECIMAL_DIGITS_H
#define RBF_FORMAT_DECIMAL_DIGITS_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rbf {

inline constexpr int kDecimalDigits = 16;

namespace detail {
// Each number 0 to 9999 as its four decimal digits in packed BCD, the thousands in the top
// nibble: one load for a whole word of a decimal.
inline constexpr auto kBcdWords = [] {
    std::array<uint16_t, 10000> bcd{};
    for (int n = 0; n < 10000; ++n)
        bcd[n] = static_cast<uint16_t>((n / 1000) << 12 | (n / 100 % 10) << 8 | (n / 10 % 10) << 4 |
                                       n % 10);
    return bcd;
}();
}  // namespace detail

// The 16 digits of words that are all 0 to 9999 (DecimalWordsValid), as one 64-bit BCD number:
// the most significant digit in the top nibble.
inline uint64_t DecimalBcd(const int16_t words[4]) {
    uint64_t bcd = 0;
    for (int w = 3; w >= 0; --w)
        bcd = bcd << 16 | detail::kBcdWords[static_cast<uint16_t>(words[w])];
    return bcd;
}

// DecimalBcd of DecimalBitsValid bits.
inline uint64_t DecimalBitsBcd(uint64_t bits) {
    return uint64_t{detail::kBcdWords[bits >> 48]} << 48 |
           uint64_t{detail::kBcdWords[bits >> 32 & 0xFFFF]} << 32 |
           uint64_t{detail::kBcdWords[bits >> 16 & 0xFFFF]} << 16 |
           detail::kBcdWords[bits & 0xFFFF];
}

// The 16 digits of a DecimalBcd number, one a byte, most significant first, each byte
// `zero` plus its digit: 0 gives the digits' values, '0' their characters.
inline void SpreadDecimalBcd(uint64_t bcd, uint8_t zero, void *out) {
#if defined(__SSE2__)
    // Byte-swapped, the number's first byte holds the two most significant digits, the first
    // in its high nibble: the high nibbles and the low ones interleaved byte by byte are the
    // digits in order.
    const uint64_t swapped = __builtin_bswap64(bcd);
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&swapped));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i low = _mm_and_si128(x, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    const __m128i digits =
        _mm_or_si128(_mm_unpacklo_epi8(high, low), _mm_set1_epi8(static_cast<char>(zero)));
    _mm_storeu_si128(static_cast<__m128i *>(out), digits);
#else
    // Each half's eight nibbles spread to eight bytes, lowest nibble in the lowest byte; the
    // byte swap puts the most significant digit first.
    const uint64_t base = 0x0101010101010101ull * zero;
    for (int half = 0; half < 2; ++half) {
        uint64_t x = half == 0 ? bcd >> 32 : bcd & 0xFFFFFFFFu;
        x = (x | x << 16) & 0x0000FFFF0000FFFFull;
        x = (x | x << 8) & 0x00FF00FF00FF00FFull;
        x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
        x = __builtin_bswap64(x) | base;  // no digit reaches 0x10: or adds
        std::memcpy(static_cast<uint8_t *>(out) + 8 * half, &x, sizeof x);
    }
#endif
}

inline void DecimalBcdDigits(uint64_t bcd, uint8_t digits[kDecimalDigits]) {
    SpreadDecimalBcd(bcd, 0, digits);
}

// The 16 digits of DecimalBitsValid bits, as SpreadDecimalBcd gives those of their DecimalBcd,
// by arithmetic on all four words at once with no table: each word's hundreds and its last two
// digits, then each of those eight numbers' tens and ones, every division a multiplication.
inline void DecimalBitsDigits(uint64_t bits, uint8_t zero, void *out) {
#if defined(__SSE2__)
    // The words most significant first; w / 100 is (w * 5243) >> 19 for every w below 43,699.
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&bits));
    const __m128i words = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(words, _mm_set1_epi16(5243)), 3);
    const __m128i rest = _mm_sub_epi16(words, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
    // Eight numbers of 0 to 99, most significant first; v / 10 is (v * 6554) >> 16 for each.
    const __m128i pairs = _mm_unpacklo_epi16(hundreds, rest);
    const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
    const __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
    // Each 16-bit lane the tens then the ones in its two bytes (little-endian): the digits in
    // order.
    const __m128i digits = _mm_or_si128(_mm_or_si128(tens, _mm_slli_epi16(ones, 8)),
                                        _mm_set1_epi8(static_cast<char>(zero)));
    _mm_storeu_si128(static_cast<__m128i *>(out), digits);
#else
    SpreadDecimalBcd(DecimalBitsBcd(bits), zero, out);
#endif
}

// The same digits as the characters '0' to '9'.
inline void DecimalBcdChars(uint64_t bcd, char chars[kDecimalDigits]) {
    SpreadDecimalBcd(bcd, '0', chars);
}

// The most characters of a decimal's text (DecimalText): a sign, a 0, the point and 16 digits.
inline constexpr int kDecimalTextMax = kDecimalDigits + 3;

// A decimal's text with `scale` (0 to kDecimalDigits) of its digits after a point, from its BCD
// digits: "-" for a negative value, the digits from the first that is not zero (keeping at least
// one before the point). Writes kDecimalTextMax bytes at most into out, no NUL; returns the
// text's length.
[[gnu::always_inline]] inline size_t DecimalText(uint64_t bcd, bool negative, int scale,
                                                 char *out) {
    // A leading 0 and the 16 digits as characters, each nibble of the BCD number spread to a
    // byte of its own; the text is then the digits from the first that is not zero.
    constexpr int kAll = kDecimalDigits + 1;
    char digits[kAll];
    digits[0] = '0';
    DecimalBcdChars(bcd, digits + 1);
    const int zeros = bcd == 0 ? kAll : 1 + std::countl_zero(bcd) / 4;  // leading, of digits
    const int first = zeros < kAll - 1 - scale ? zeros : kAll - 1 - scale;
    const auto whole = static_cast<size_t>(kAll - scale - first);
    const auto fraction = static_cast<size_t>(scale);
    char *at = out;
    if (negative) *at++ = '-';
    std::memcpy(at, digits + first, whole);
    at += whole;
    if (fraction > 0) {
        *at++ = '.';
        std::memcpy(at, digits + kAll - scale, fraction);
        at += fraction;
    }
    return static_cast<size_t>(at - out);
}

// The DecimalBitsValid bits of a magnitude of 0 to 10^16 - 1 units (the decimal's 16 digits as
// one whole number): its four words of four digits each, the least significant at bit 0.
inline uint64_t DecimalUnitsBits(uint64_t units) {
    // Two halves of eight digits, then each half's two words: the divisions of the halves do not
    // wait on each other.
    const auto high = static_cast<uint32_t>(units / 100000000);
    const auto low = static_cast<uint32_t>(units % 100000000);
    return uint64_t{high / 10000} << 48 | uint64_t{high % 10000} << 32 |
           uint64_t{low / 10000} << 16 | low % 10000;
}

// The DecimalText of a decimal's units (its 16 digits as one whole number, negative below zero,
// below 10^16 in magnitude) with `scale` digits after the point.
[[gnu::always_inline]] inline size_t DecimalUnitsText(int64_t units, int scale, char *out) {
    const uint64_t magnitude =
        units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    return DecimalText(DecimalBitsBcd(DecimalUnitsBits(magnitude)), units < 0, scale, out);
}

}  // namespace rbf

#endif
