// SPDX-License-Identifier: MIT
// Field values as text, and the quoting rules of the output formats.
#ifndef RBDUMP_RENDER_H
#define RBDUMP_RENDER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "rbhost/session.h"
#include "text_encoding.h"

// For the small routines of the per-field path, which the compiler would otherwise call.
#if defined(__GNUC__)
#  define RBDUMP_INLINE [[gnu::always_inline]] inline
#else
#  define RBDUMP_INLINE inline
#endif

namespace rbdump {

struct RenderOptions {
    bool raw = false;       // --raw: stored values unchanged (hex bytes, integers)
    int decimalScale = 0;   // --decimal-scale: digits after the decimal point
    std::string dateFormat; // --date-format: a pattern for dates of years 1 to 9999; empty: ISO
    std::string timeFormat; // --time-format: a pattern for times up to 24:00:00; empty: ISO
};

// A date or time by the options' pattern, or by DateText / TimeText without one.
std::string DateCellText(int32_t julianDay, const RenderOptions &options);
std::string TimeCellText(uint32_t seconds, const RenderOptions &options);

// One rendered field. Number cells are written bare in JSON; String cells quoted.
struct Cell {
    enum class Type { Null, Number, String };
    Type type = Type::Null;
    std::string text;
    // text is not empty and holds no byte that any format quotes or escapes (a number, date,
    // time or decimal): the writers copy it as it is.
    bool plain = false;
};

// Warnings for stderr. A value's warning is held until the end of its record, when Flush says
// where the value lies; each kind is given once per column of a table, for the first value that
// has it. Warnings about a file or a table as a whole are given at once, once per run.
class Warnings {
public:
    explicit Warnings(std::FILE *sink = stderr) : sink_(sink) {}
    // Each warning handed to give instead, without the "rbdump: warning: " before it (for
    // callers that pass warnings on, or gather them on another thread).
    explicit Warnings(std::function<void(const std::string &message)> give)
        : sink_(nullptr), give_(std::move(give)) {}
    // "rbdump: warning: message", the first time key is given.
    void Once(const std::string &key, const std::string &message);
    // kind names the trouble (one word); message says what it is and what was written instead.
    void Add(size_t column, const std::string &kind, const std::string &message);
    // Writes the held warnings: "rbdump: warning: TABLE: column NAME, record N (position P):
    // message"; N counts the table's records from 1, P is the record's position in the data
    // file. columns are the names the values' column indexes stand for. Names are written as
    // ListedName writes them.
    void Flush(const std::string &table, const std::vector<std::string> &columns, uint64_t record,
               uint32_t position) {
        if (!held_.empty()) WriteHeld(table, columns, record, position); // once per record
    }
    // The next table: its columns' warnings are given again.
    void NextTable();
    int count() const { return given_; }

    // A table exported on a thread of its own gathers what it would write, warnings and error
    // lines alike, from Capture on; Replay gives it, in the order it came, through target, as
    // if target had been given it then (a warning given once is given once in all; a warning
    // goes to target's callback or stream like one of its own).
    void Capture() { capturing_ = true; }
    // "rbdump: text" as an error line (no warning): written now (to stderr when warnings go to
    // a callback), or gathered when capturing.
    void Error(const std::string &text);
    void Replay(Warnings &target) const;

private:
    void WriteHeld(const std::string &table, const std::vector<std::string> &columns,
                   uint64_t record, uint32_t position);
    // A warning's message: handed to give_, or written to sink_ after "rbdump: warning: "; or
    // gathered when capturing.
    void Give(const std::string &message);

    struct Gathered {
        std::string onceKey; // a warning given once: its key
        std::string text;    // a warning's message, or an error line's text
        bool warning = false;
    };
    bool capturing_ = false;
    std::vector<Gathered> gathered_;

    struct Held {
        size_t column;
        std::string message;
    };
    std::FILE *sink_;
    std::function<void(const std::string &message)> give_;
    std::set<std::string> once_;
    std::set<std::pair<size_t, std::string>> seen_; // of this table: column and kind
    std::vector<Held> held_;
    int given_ = 0;
};

// Renders one value into cell (whose text storage is reused).
void RenderValue(const rbhost::Value &value, const RenderOptions &options, TextDecoder &decoder,
                 Warnings &warnings, Cell &cell);

// A name as stored (trailing spaces included) as display text: trailing spaces removed, then
// decoded.
std::string DisplayName(std::string_view stored, TextDecoder &decoder);

// The section's column names for headers and JSON keys: display names, "column_N" (counted
// from 1) for a name that is empty, and "_2", "_3", ... appended to a name already taken (by an
// earlier column or by one of reserved), so that every name is unique (compared without regard
// to ASCII case).
std::vector<std::string> ColumnHeaders(const rbhost::Section &section, TextDecoder &decoder,
                                       const std::vector<std::string> &reserved = {});
// The same rule for any list of names: emptyPrefix + N (counted from 1) for an empty name, and
// "_2", "_3", ... appended to a name already taken (by an earlier name or by one of reserved).
std::vector<std::string> UniqueNames(std::vector<std::string> names, const std::string &emptyPrefix,
                                     const std::vector<std::string> &reserved = {});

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
RBDUMP_INLINE unsigned CsvScan(const char *bytes, size_t size) {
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
// Appends a field in TSV form: backslash, tab, LF and CR as \\, \t, \n and \r.
void AppendTsvField(std::string &out, std::string_view text);
constexpr size_t TsvFieldRoom(size_t size) { return 2 * size; }
char *TsvFieldChars(char *out, std::string_view text);
// Appends a JSON string with its quotes: '"', '\' and control characters escaped; other bytes
// unchanged.
void AppendJsonString(std::string &out, std::string_view text);
constexpr size_t JsonStringRoom(size_t size) { return 6 * size + 2; }
char *JsonStringChars(char *out, std::string_view text);

// A name as a listing shows it on one line: backslash, tab, LF and CR as \\, \t, \n and \r, every
// other control character (C0, DEL, C1) as \xNN per byte; an empty name as "".
std::string ListedName(std::string_view name);

// The columns that UTF-8 text takes on a terminal: East Asian wide and fullwidth characters 2,
// combining marks and zero-width characters 0, others 1 (a byte that is not UTF-8 counts 1).
size_t DisplayWidth(std::string_view text);

// ASCII lower case, for comparing table names.
std::string AsciiLower(std::string_view text);

} // namespace rbdump

#endif
