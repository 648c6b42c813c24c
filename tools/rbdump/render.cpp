// SPDX-License-Identifier: MIT
#include "render.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "date_time_format.h"
#include "rbhost/trace_text.h"
#include "rbhost/value_text.h"

namespace rbdump {

using rbhost::ColumnKind;

namespace {

// Whether the options' pattern writes the value: a date of years 1 to 9999, a time up to
// 24:00:00. Any other is written as DateText and TimeText write it (the number itself).
bool DateByPattern(int32_t julianDay, const RenderOptions &options) {
    // No pattern means the default form, so the year need not be worked out.
    if (options.dateFormat.empty()) return false;
    int64_t year = rbhost::CivilFromJulianDay(julianDay).year;
    return year >= 1 && year <= 9999;
}

bool TimeByPattern(uint32_t seconds, const RenderOptions &options) {
    // The limit itself is included: 86400 is 24 × 3600, so 24:00:00 goes through the pattern and
    // 86401 does not.
    return !options.timeFormat.empty() && seconds <= 86400;
}

} // namespace

std::string DateCellText(int32_t julianDay, const RenderOptions &options) {
    // A day the pattern cannot take falls back to DateText, so a column with a date format can
    // still hold cells in the default form.
    if (!DateByPattern(julianDay, options)) return rbhost::DateText(julianDay);
    std::string text;
    AppendDate(text, options.dateFormat, julianDay);
    return text;
}

std::string TimeCellText(uint32_t seconds, const RenderOptions &options) {
    if (!TimeByPattern(seconds, options)) return rbhost::TimeText(seconds);
    std::string text;
    AppendTime(text, options.timeFormat, seconds);
    return text;
}

void Warnings::Once(const std::string &key, const std::string &message) {
    // The key is recorded before the capture test, so repeats are dropped while capturing too.
    if (!once_.insert(key).second) return;
    // Captured here and not through Give, because Give stores an empty key and Replay could then
    // no longer drop repeats in the target.
    if (capturing_) {
        gathered_.push_back({key, message, true});
        return;
    }
    Give(message);
}

void Warnings::Give(const std::string &message) {
    if (capturing_) {
        // The empty key tells Replay to pass this on through Give, where equal messages are all
        // kept.
        gathered_.push_back({std::string(), message, true});
        return;
    }
    if (give_)
        give_(message);
    else
        std::fprintf(sink_, "rbdump: warning: %s\n", message.c_str());
    // Captured warnings return before this line, so they are counted by the object that finally
    // writes them out.
    ++given_;
}

void Warnings::Error(const std::string &text) {
    if (capturing_) {
        // Errors are gathered in the same list as warnings, marked false, so that Replay keeps the
        // order in which the two came.
        gathered_.push_back({std::string(), text, false});
        return;
    }
    // Errors do not add to given_, do not go through give_, and fall back to stderr when there is
    // no sink.
    std::fprintf(sink_ ? sink_ : stderr, "rbdump: %s\n", text.c_str());
}

void Warnings::Replay(Warnings &target) const {
    // Messages go out in the order they were gathered. Keyed ones pass through the target's Once,
    // so if two captures both hold the key "4GiB", the target gives that warning a single time.
    for (const Gathered &g : gathered_) {
        if (!g.onceKey.empty())
            target.Once(g.onceKey, g.text);
        else if (g.warning)
            target.Give(g.text);
        else
            target.Error(g.text);
    }
}

void Warnings::Add(size_t column, const std::string &kind, const std::string &message) {
    // The message is held, not given, because the record number and position are not known here;
    // WriteHeld adds them. seen_ drops a repeat of the same kind in the same column.
    if (seen_.insert({column, kind}).second) held_.push_back({column, message});
}

void Warnings::WriteHeld(const std::string &table, const std::vector<std::string> &columns,
                         uint64_t record, uint32_t position) {
    std::string shownTable = ListedName(table);
    for (const Held &held : held_) {
        // A column index past the names is shown as a number counted from 1: index 4 becomes "5".
        std::string column = held.column < columns.size() ? ListedName(columns[held.column])
                                                          : std::to_string(held.column + 1);
        Give(shownTable + ": column " + column + ", record " + std::to_string(record) +
             " (position " + std::to_string(position) + "): " + held.message);
    }
    // seen_ is left alone, so a later record of the same table does not bring the same warning
    // back; NextTable clears it.
    held_.clear();
}

void Warnings::NextTable() {
    // once_ is not cleared: keys given to Once hold across tables.
    seen_.clear();
    held_.clear();
}

namespace {

// Each value is written into the cell's own string, which keeps its storage from record to
// record: no value makes a string of its own.
void SetCell(Cell &cell, Cell::Type type, std::string_view text) {
    cell.type = type;
    cell.text.assign(text.data(), text.size());
    // Not plain: the text may hold bytes that an output format has to quote or escape.
    cell.plain = false;
}

// A cell whose text is to be written in place: the cell's string, emptied.
std::string &OpenCell(Cell &cell, Cell::Type type, bool plain) {
    cell.type = type;
    cell.plain = plain;
    // Clearing drops the last record's text, so the caller can append straight into the returned
    // string.
    cell.text.clear();
    return cell.text;
}

// Text from the chars routines of value_text.h: digits, signs, points, colons, dashes, letters,
// none of which any format quotes or escapes.
void SetPlain(Cell &cell, Cell::Type type, const char *text, const char *end) {
    OpenCell(cell, type, true).append(text, end);
}

void SetNumber(Cell &cell, std::integral auto value) {
    // to_chars writes no terminator; the end pointer it returns marks the length. -15 gives text +
    // 3.
    char text[rbhost::kValueCharsSize];
    SetPlain(cell, Cell::Type::Number, text, std::to_chars(text, text + sizeof text, value).ptr);
}

// nan, inf and -inf are strings (JSON has no such numbers).
template <typename T>
void SetFloating(Cell &cell, T value, char *(*chars)(char *, T)) {
    char text[rbhost::kValueCharsSize];
    // The cell type follows the value, not the column: 1.5 is a Number cell, while nan in the same
    // column is a String cell. Both are plain.
    SetPlain(cell, std::isfinite(value) ? Cell::Type::Number : Cell::Type::String, text,
             chars(text, value));
}

void SetHex(Cell &cell, const char *prefix, const uint8_t *bytes, size_t size) {
    std::string &text = OpenCell(cell, Cell::Type::String, false);
    text += prefix;
    rbhost::AppendHexBytes(text, bytes, size);
}

void RenderDecimal(const rbhost::Value &value, const RenderOptions &options, Warnings &warnings,
                   Cell &cell) {
    const PackedDecimal &packed = value.decimal;
    rbhost::DecimalDigits digits = rbhost::UnpackDecimal(packed);
    // An invalid decimal has no digits to show, so its 8 bytes are written instead: 16 hex digits
    // after "0x", 18 characters in all.
    if (!digits.valid) {
        warnings.Add(value.column, "decimal-invalid",
                     "a decimal value is not a valid packed decimal; it is written as "
                     "0x and its 8 bytes in hex");
        SetHex(cell, "0x", packed.bytes, 8);
        return;
    }
    // A warning alone: the value is still written below, with its digits as unpacked.
    if (digits.Truncated())
        warnings.Add(value.column, "decimal-truncated",
                     "a decimal value has more than 14 significant digits; the filter's packed "
                     "form keeps 14, so the last digits are written as 0");
    // The fixed buffer below has room for scales up to this limit; a larger scale takes the form
    // that makes its own string.
    if (options.decimalScale > rbhost::kDecimalCharsMaxScale) {
        SetCell(cell, Cell::Type::String, rbhost::DecimalText(digits, options.decimalScale));
        return;
    }
    char text[rbhost::kValueCharsSize];
    SetPlain(cell, Cell::Type::String, text,
             rbhost::DecimalChars(text, digits, options.decimalScale));
}

} // namespace

void RenderValue(const rbhost::Value &value, const RenderOptions &options, TextDecoder &decoder,
                 Warnings &warnings, Cell &cell) {
    // Null is settled first, for raw output too, so the code below can take the value's fields as
    // present.
    if (value.null) {
        OpenCell(cell, Cell::Type::Null, false);
        return;
    }
    if (options.raw) {
        switch (value.kind) {
        case ColumnKind::Integer: SetNumber(cell, value.integer); return;
        case ColumnKind::Time: SetNumber(cell, value.time); return;
        case ColumnKind::Real:
        case ColumnKind::Date:
        case ColumnKind::Decimal:
        case ColumnKind::Double: SetHex(cell, "", value.raw, value.rawSize); return;
        // Kinds with no raw form of their own, such as texts, leave this switch and are rendered
        // by the one below.
        default: break;
        }
    }
    char text[rbhost::kValueCharsSize];
    switch (value.kind) {
    case ColumnKind::Integer: SetNumber(cell, value.integer); break;
    case ColumnKind::Real: SetFloating(cell, value.real, rbhost::FloatChars); break;
    case ColumnKind::Double: SetFloating(cell, value.dbl, rbhost::DoubleChars); break;
    case ColumnKind::Date: {
        // The date is turned into its day number first, since the pattern test and both writers
        // work on that number.
        const int32_t day = rbhost::DateDayNumber(value.date);
        if (DateByPattern(day, options))
            AppendDate(OpenCell(cell, Cell::Type::String, false), options.dateFormat, day);
        else
            SetPlain(cell, Cell::Type::String, text, rbhost::DateChars(text, day));
        break;
    }
    case ColumnKind::Time:
        if (TimeByPattern(value.time, options))
            AppendTime(OpenCell(cell, Cell::Type::String, false), options.timeFormat, value.time);
        else
            SetPlain(cell, Cell::Type::String, text, rbhost::TimeChars(text, value.time));
        break;
    case ColumnKind::Decimal: RenderDecimal(value, options, warnings, cell); break;
    default: SetCell(cell, Cell::Type::String, decoder.Decode(value.text)); break;
    }
}

std::string DisplayName(std::string_view stored, TextDecoder &decoder) {
    // Trailing spaces alone are cut. "AB  " gives end = 1 and keeps 2 characters; a name of
    // nothing but spaces gives npos and becomes empty.
    size_t end = stored.find_last_not_of(' ');
    std::string_view trimmed =
        end == std::string_view::npos ? std::string_view() : stored.substr(0, end + 1);
    return std::string(decoder.Decode(trimmed));
}

std::string ListedName(std::string_view name) {
    // An empty name is shown as two quotes, so that it stays visible in a listing or a message.
    if (name.empty()) return "\"\"";
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up, and the
        // comparisons below would then fail.
        auto byte = static_cast<unsigned char>(name[i]);
        // C1 controls are U+0080 to U+009F: C2 80 to C2 9F.
        bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                  static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        switch (byte) {
        // The backslash is doubled so that an escape written here cannot be confused with the same
        // characters in the name. Each continue goes on with the outer loop.
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F || c1) {
            // A C1 control takes both its bytes, anything else one: C2 85 becomes \xc2\x85.
            for (size_t n = c1 ? 2 : 1; n > 0; --n, ++i) {
                auto b = static_cast<unsigned char>(name[i]);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 15];
            }
            // The inner loop has moved i past the last byte and the outer loop adds one more, so
            // one is taken back. For C2 85 at index 3, i goes to 5, back to 4, and on to 5.
            --i;
            continue;
        }
        out += name[i];
    }
    return out;
}

namespace {

struct Range {
    // Both ends belong to the range; a single code point has first equal to last.
    char32_t first, last;
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
    for (const Range &range : ranges)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

} // namespace

size_t DisplayWidth(std::string_view text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        // The lead byte gives the sequence length. 0 marks a byte from 0x80 to 0xBF, which cannot
        // start a character.
        auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
        // The shift leaves the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for
        // 4. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        // The length is checked against the text's end before the loop reads on, so a sequence cut
        // off at the end counts as invalid.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        if (!valid) {
            // A bad byte counts as one column and i moves by that byte alone, so a good character
            // right after it is still recognised.
            ++width;
            ++i;
            continue;
        }
        i += length;
        // Zero width is tested first, then wide; the rest take one column. E6 97 A5 decodes to
        // 0x65E5, which lies in 0x4E00 to 0x9FFF and counts 2.
        width += InRanges(kZeroWidth, c) ? 0 : InRanges(kWide, c) ? 2 : 1;
    }
    return width;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    // Bytes outside A to Z stay as they are, so UTF-8 sequences remain whole and the result does
    // not depend on the locale.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> ColumnHeaders(const rbhost::Section &section, TextDecoder &decoder,
                                       const std::vector<std::string> &reserved) {
    std::vector<std::string> names;
    // One name is pushed for each column, empty ones too, so a name's index stays the column's
    // index.
    for (const rbhost::Column &column : section.columns)
        names.push_back(DisplayName(column.name, decoder));
    return UniqueNames(std::move(names), "column_", reserved);
}

std::vector<std::string> UniqueNames(std::vector<std::string> names, const std::string &emptyPrefix,
                                     const std::vector<std::string> &reserved) {
    // Holds names in lower case, so two names that differ in ASCII case alone count as the same.
    std::set<std::string> taken;
    for (const std::string &name : reserved) taken.insert(AsciiLower(name));
    for (size_t i = 0; i < names.size(); ++i) {
        // An empty name gets its position counted from 1, so the third column becomes "column_3".
        std::string name = names[i].empty() ? emptyPrefix + std::to_string(i + 1) : names[i];
        std::string unique = name;
        // Numbers are tried from 2 until one is free, against names given earlier as well. "ID",
        // "id", "ID_2" become "ID", "id_2", "ID_2_2".
        for (int n = 2; taken.count(AsciiLower(unique)) != 0; ++n)
            unique = name + "_" + std::to_string(n);
        taken.insert(AsciiLower(unique));
        names[i] = std::move(unique);
    }
    return names;
}

namespace {

// The bytes that make a CSV field need quotes.
constexpr std::array<bool, 256> kCsvQuoted = [] {
    std::array<bool, 256> table{};
    // The index is unsigned, so bytes from 0x80 up cannot index before the table; lookups need the
    // same cast.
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
        // Bit k of the result stands for the byte at + k, so the count of trailing zeros gives the
        // first hit. Sixteen bytes are read from at, so at + 16 must not pass the end of the text.
        auto hits = [&](size_t at) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
            __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote)),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        for (; i + 16 <= text.size(); i += 16)
            if (unsigned mask = hits(i); mask != 0) return i + std::countr_zero(mask);
        // The length was a multiple of 16, so all of it has been tested.
        if (i == text.size()) return i;
        // The last block overlaps the one before. With 20 bytes, 0 to 15 are clear and this one
        // reads 4 to 19, so a hit can come from 16 to 19 alone.
        size_t last = text.size() - 16;
        unsigned mask = hits(last);
        return mask != 0 ? last + std::countr_zero(mask) : text.size();
    }
#endif
    while (i < text.size() && !kCsvQuoted[static_cast<unsigned char>(text[i])]) ++i;
    return i;
}

} // namespace

namespace {

// The string forms write with the char forms into room made at the string's end.
template <typename Chars>
void AppendWith(std::string &out, size_t room, Chars chars) {
    const size_t start = out.size();
    // The room must cover the longest result, since chars writes without a bound. The resize may
    // move the storage, so the pointer is taken after it, and the source text must not lie inside
    // out.
    out.resize(start + room);
    // The string is cut back to the end that chars returned: with start 10, room 8 and 3
    // characters written, the size ends as 13.
    out.resize(static_cast<size_t>(chars(out.data() + start) - out.data()));
}

} // namespace

char *CsvFieldChars(char *out, std::string_view text, bool quoteEmpty) {
    size_t first = FirstCsvQuoted(text);
    // Written as it is when no byte needs quotes. An empty text also goes this way unless
    // quoteEmpty asks for a pair of quotes.
    if (first == text.size() && !(quoteEmpty && text.empty())) {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }
    *out++ = '"';
    // The bytes before the first hit hold no quote, so they are copied in one go; from there on
    // each quote is doubled. a"b becomes "a""b".
    std::memcpy(out, text.data(), first);
    out += first;
    for (size_t i = first; i < text.size(); ++i) {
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
    // The quick scan looks for the comma, so it serves that delimiter alone; any other needs the
    // loop below.
    if (delimiter == ',' && !quoteAll) {
        AppendCsvField(out, text, quoteEmpty);
        return;
    }
    // When this is already true the scan is skipped, as the result is known.
    bool quote = quoteAll || (quoteEmpty && text.empty());
    for (size_t i = 0; i < text.size() && !quote; ++i)
        quote = text[i] == delimiter || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
    // Without a delimiter, quote or line break the text goes out unchanged.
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

char *TsvFieldChars(char *out, std::string_view text) {
    // Each byte gives one or two bytes, so the buffer must hold twice the text's length. With tabs
    // and line breaks escaped, a field stays within its column and line.
    for (char c : text) {
        switch (c) {
        case '\\':
            *out++ = '\\';
            *out++ = '\\';
            break;
        case '\t':
            *out++ = '\\';
            *out++ = 't';
            break;
        case '\n':
            *out++ = '\\';
            *out++ = 'n';
            break;
        case '\r':
            *out++ = '\\';
            *out++ = 'r';
            break;
        default: *out++ = c; break;
        }
    }
    return out;
}

void AppendTsvField(std::string &out, std::string_view text) {
    AppendWith(out, TsvFieldRoom(text.size()), [&](char *at) { return TsvFieldChars(at, text); });
}

char *JsonStringChars(char *out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    *out++ = '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Set by the cases that have a two-character escape; the default branch writes its own
        // bytes and skips the lines that use this.
        char escaped = 0;
        switch (c) {
        case '"': escaped = '"'; break;
        case '\\': escaped = '\\'; break;
        case '\n': escaped = 'n'; break;
        case '\r': escaped = 'r'; break;
        case '\t': escaped = 't'; break;
        case '\b': escaped = 'b'; break;
        case '\f': escaped = 'f'; break;
        default:
            if (byte < 0x20) {
                std::memcpy(out, "\\u00", 4);
                out[4] = kHex[byte >> 4];
                out[5] = kHex[byte & 15];
                out += 6;
            } else {
                *out++ = c;
            }
            continue;
        }
        *out++ = '\\';
        *out++ = escaped;
    }
    *out++ = '"';
    return out;
}

void AppendJsonString(std::string &out, std::string_view text) {
    // The room has to allow for six characters for each byte and the two outer quotes, the longest
    // that JsonStringChars can write.
    AppendWith(out, JsonStringRoom(text.size()),
               [&](char *at) { return JsonStringChars(at, text); });
}

} // namespace rbdump
