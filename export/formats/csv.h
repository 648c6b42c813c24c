// SPDX-License-Identifier: MIT
// CSV fields (RFC 4180, and the dialects of --delimiter and --quote all).
#ifndef RBEXPORT_FORMATS_CSV_H
#define RBEXPORT_FORMATS_CSV_H

#include <cstddef>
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
// What CsvScan finds: a byte that makes a CSV field need quotes, a byte above 0x7F.
inline constexpr unsigned kCsvScanQuoted = 1, kCsvScanAbove7F = 2;
// The bytes past the tested ones that CsvScan may read: they must be there, of any value.
inline constexpr size_t kCsvScanPadding = 16;
// Tests the size bytes at bytes for both kinds at once.
RBEXPORT_INLINE unsigned CsvScan(const char *bytes, size_t size) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    __m128i quoted = _mm_setzero_si128(), all = _mm_setzero_si128();
    auto test = [&](__m128i block) {
        quoted = _mm_or_si128(
            quoted,
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, quote)),
                         _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
        all = _mm_or_si128(all, block);
    };
    size_t i = 0;
    for (; i + 16 <= size; i += 16)
        test(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
    if (i < size) {
        // The bytes past the end tested as zeros, which are neither kind.
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        static constexpr char kKeep[32] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1};
        const __m128i keep =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKeep + 16 - (size - i)));
        test(_mm_and_si128(block, keep));
    }
    return (_mm_movemask_epi8(quoted) != 0 ? kCsvScanQuoted : 0) |
           (_mm_movemask_epi8(all) != 0 ? kCsvScanAbove7F : 0);
#else
    unsigned found = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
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
