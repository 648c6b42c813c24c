// SPDX-License-Identifier: MIT
#include "formats/csv.h"

#include <array>
#include <bit>
#include <cstring>

#include "formats/append_with.h"

namespace rbexport {
namespace {

// The bytes that make a CSV field need quotes.
constexpr std::array<bool, 256> kCsvQuoted = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {',', '"', '\r', '\n'}) table[c] = true;
    return table;
}();

// Where the first byte that needs quotes lies in text, or text.size(). Sixteen bytes are
// tested at a time where the machine has the instructions for it; a text of 16 bytes or more
// ends with the last 16 of it, the bytes before them already clear.
size_t FirstCsvQuoted(std::string_view text) {
    size_t i = 0;
#if defined(__SSE2__)
    if (text.size() >= 16) {
        const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
        auto hits = [&](size_t at) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
            __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote)),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        for (; i + 16 <= text.size(); i += 16)
            if (unsigned mask = hits(i); mask != 0) return i + std::countr_zero(mask);
        if (i == text.size()) return i;
        size_t last = text.size() - 16;
        unsigned mask = hits(last);
        return mask != 0 ? last + std::countr_zero(mask) : text.size();
    }
#endif
    while (i < text.size() && !kCsvQuoted[static_cast<unsigned char>(text[i])]) ++i;
    return i;
}

}  // namespace

char *CsvFieldChars(char *out, std::string_view text, bool quoteEmpty) {
    size_t first = FirstCsvQuoted(text);
    if (first == text.size() && !(quoteEmpty && text.empty())) {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }
    // As it is up to the first quote (most quoted fields hold a comma and no quote), then with
    // quotes doubled.
    const void *quote =
        first < text.size() ? std::memchr(text.data() + first, '"', text.size() - first) : nullptr;
    const size_t plain = quote != nullptr
                             ? static_cast<size_t>(static_cast<const char *>(quote) - text.data())
                             : text.size();
    *out++ = '"';
    if (plain != 0) std::memcpy(out, text.data(), plain);
    out += plain;
    for (size_t i = plain; i < text.size(); ++i) {
        *out++ = text[i];
        if (text[i] == '"') *out++ = '"';
    }
    *out++ = '"';
    return out;
}

void AppendCsvField(std::string &out, std::string_view text, bool quoteEmpty) {
    AppendWith(out, CsvFieldRoom(text.size()),
               [&](char *at) { return CsvFieldChars(at, text, quoteEmpty); });
}

void AppendCsvFieldWith(std::string &out, std::string_view text, char delimiter, bool quoteAll,
                        bool quoteEmpty) {
    if (delimiter == ',' && !quoteAll) {
        AppendCsvField(out, text, quoteEmpty);
        return;
    }
    bool quote = quoteAll || (quoteEmpty && text.empty());
    for (size_t i = 0; i < text.size() && !quote; ++i)
        quote = text[i] == delimiter || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
    if (!quote) {
        out.append(text);
        return;
    }
    out += '"';
    for (char c : text) {
        out += c;
        if (c == '"') out += c;
    }
    out += '"';
}

void AppendCsvHeader(std::string &out, const std::vector<std::string> &columns, char delimiter,
                     bool quoteAll) {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += delimiter;
        AppendCsvFieldWith(out, columns[i], delimiter, quoteAll, false);
    }
}

}  // namespace rbexport
