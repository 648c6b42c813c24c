// SPDX-License-Identifier: MIT
// CSV fields (RFC 4180, and the dialects of --delimiter and --quote all).
#ifndef RBEXPORT_FORMATS_CSV_H
#define RBEXPORT_FORMATS_CSV_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "values/inline.h"

namespace rbexport {

// Appends a field in CSV form: in double quotes, with quotes doubled, when it holds a comma,
// a quote, CR or LF; as it is otherwise. quoteEmpty writes an empty field as "".
void AppendCsvField(std::string &out, std::string_view text, bool quoteEmpty = false);
// The same written at out, which has room for CsvFieldRoom(text.size()) bytes; returns the end
// of what it wrote.
constexpr size_t CsvFieldRoom(size_t size) { return 2 * size + 2; }
char *CsvFieldChars(char *out, std::string_view text, bool quoteEmpty);
// What CsvCopyScan finds: a byte that makes a CSV field need quotes, a byte above 0x7F.
inline constexpr unsigned kCsvScanQuoted = 1, kCsvScanAbove7F = 2;
#if defined(__SSE2__)
// The two kinds found so far in blocks of bytes; the bytes of a block that are not the text's
// are zeros, which are neither kind.
struct CsvScanned {
    __m128i quoted = _mm_setzero_si128(), all = _mm_setzero_si128();
    RBEXPORT_INLINE void Test(__m128i block) {
        const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
        quoted = _mm_or_si128(
            quoted,
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, quote)),
                         _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
        all = _mm_or_si128(all, block);
    }
    RBEXPORT_INLINE void Copy16(char *to, const char *from) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), bytes);
        Test(bytes);
    }
    RBEXPORT_INLINE void Copy8(char *to, const char *from) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to), bytes);
        Test(bytes);
    }
    RBEXPORT_INLINE void Copy4(char *to, const char *from) {
        uint32_t word = 0;
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
        Test(_mm_cvtsi32_si128(static_cast<int>(word)));
    }
};
#endif

// Copies size bytes from `from` to `to` and tests them for both kinds at once, in the registers
// that copy them: the test does not read back what the copy has just stored (which would wait
// for the stores), and no byte past either end is read or written.
RBEXPORT_INLINE unsigned CsvCopyScan(char *to, const char *from, size_t size) {
#if defined(__SSE2__)
    CsvScanned scanned;
    // Blocks of 16, 8 or 4 bytes, the last one ending where the text ends (overlapping the one
    // before it where the size is not a multiple).
    if (size >= 16) {
        for (size_t i = 0; i + 16 < size; i += 16) scanned.Copy16(to + i, from + i);
        scanned.Copy16(to + size - 16, from + size - 16);
    } else if (size >= 8) {
        scanned.Copy8(to, from);
        scanned.Copy8(to + size - 8, from + size - 8);
    } else if (size >= 4) {
        scanned.Copy4(to, from);
        scanned.Copy4(to + size - 4, from + size - 4);
    } else if (size > 0) {
        // The first, middle and last byte: every byte of one to three.
        const size_t middle = size / 2;
        to[0] = from[0];
        to[middle] = from[middle];
        to[size - 1] = from[size - 1];
        scanned.Test(_mm_cvtsi32_si128(static_cast<int>(
            static_cast<unsigned char>(from[0]) | static_cast<unsigned char>(from[middle]) << 8 |
            static_cast<unsigned char>(from[size - 1]) << 16)));
    }
    return (_mm_movemask_epi8(scanned.quoted) != 0 ? kCsvScanQuoted : 0) |
           (_mm_movemask_epi8(scanned.all) != 0 ? kCsvScanAbove7F : 0);
#else
    if (size > 0) std::memcpy(to, from, size);
    unsigned found = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = from[i];
        if (c == ',' || c == '"' || c == '\r' || c == '\n') found |= kCsvScanQuoted;
        if (static_cast<unsigned char>(c) >= 0x80) found |= kCsvScanAbove7F;
    }
    return found;
#endif
}
// The same with another delimiter, which then takes the comma's place among the bytes that need
// quotes; quoteAll quotes every field.
void AppendCsvFieldWith(std::string &out, std::string_view text, char delimiter, bool quoteAll,
                        bool quoteEmpty);

// Appends the header row's fields (the line's end is the writer's): each column name as a field
// of the dialect.
void AppendCsvHeader(std::string &out, const std::vector<std::string> &columns, char delimiter,
                     bool quoteAll);

}  // namespace rbexport

#endif
