// SPDX-License-Identifier: MIT
// The four text formats' documents: CSV, TSV, JSON and NDJSON tables, written row by row into an
// Output, field by field in place.
#ifndef RBEXPORT_FORMATS_FORMAT_WRITER_H
#define RBEXPORT_FORMATS_FORMAT_WRITER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/stream.h"
#include "formats/csv.h"
#include "formats/json.h"
#include "formats/ndjson.h"
#include "formats/tsv.h"
#include "values/field_writer.h"
#include "values/inline.h"
#include "values/render.h"
#include "values/text_encoding.h"
#include "values/value_text.h"

namespace rbexport {

enum class Format { Csv, Tsv, Json, Ndjson };

const char *FormatExtension(Format format);

// The CSV and TSV options that loaders and spreadsheets need.
struct CsvDialect {
    bool header = true;      // --no-header: false
    char delimiter = ',';    // --delimiter, CSV only
    bool crlf = true;        // --line-ending: CSV's default is CRLF...
    bool crlfGiven = false;  // ... TSV's LF, unless --line-ending was given
    bool quoteAll = false;   // --quote all, CSV only: every field in quotes (nulls too, unless
                             // --null is empty)
    bool bom = false;        // --bom: a UTF-8 byte order mark first
    // --inert-formulas, CSV only: a text that begins with = + - or @, which a spreadsheet
    // would take for a formula, is written after a ' (numbers, dates and decimals are not).
    bool inertFormulas = false;
};

struct WriterOptions {
    Format format = Format::Csv;
    // The stream may carry several tables (standard output): JSON becomes one object with a
    // member per table, NDJSON rows carry a "_table" member (kTableMember).
    bool sharedStream = false;
    // --null: the text of a null field in CSV and TSV (JSON always writes null).
    std::string nullText;
    CsvDialect csv;
};

class FormatWriter;

// Copies size bytes; the short copies that most fields are take a few moves, not a call.
RBEXPORT_INLINE void CopyBytes(char *to, const char *from, size_t size) {
    // Two moves of a fixed size, overlapping where the size is less than twice theirs.
    auto twice = [&](auto word) {
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
        std::memcpy(&word, from + size - sizeof word, sizeof word);
        std::memcpy(to + size - sizeof word, &word, sizeof word);
    };
    struct Sixteen {
        char bytes[16];
    };
    if (size > 32) std::memcpy(to, from, size);
    else if (size >= 16) twice(Sixteen{});
    else if (size >= 8) twice(uint64_t{});
    else if (size >= 4) twice(uint32_t{});
    else
        for (size_t i = 0; i < size; ++i) to[i] = from[i];
}

// The fields of one row, written in column order straight into the output's buffer: each field
// is its text and separator (or JSON member name and text), made room for with one test.
//   Null()          a null field
//   Number(text)    a number's text (digits, '-', '.', 'e', '+'): never quoted or escaped
//   Plain(text)     a string of such bytes and ':' (a date, time, decimal, nan, inf)
//   Text(text)      any other string, quoted and escaped as the format needs
//   StoredText(bytes, decoder)  a stored text, decoded to UTF-8, as Text
//   Put(cell)       a rendered cell, as the cell's type and plain mark say
// NumberWith(write) and PlainWith(write) are Number and Plain of a text that write(at) writes
// at at, kValueCharsSize bytes at most, returning its end: in place, where the format allows.
template <RowStyle Style>
class RowFields {
public:
    explicit RowFields(FormatWriter &writer);
    void Null();
    void Number(std::string_view text);
    void Plain(std::string_view text);
    void Text(std::string_view text);
    void StoredText(std::string_view bytes, TextDecoder &decoder);
    template <typename Write>
    void NumberWith(Write write);
    template <typename Write>
    void PlainWith(Write write);
    void Put(const Cell &cell);
    // The line's end: the row joins the output's buffer.
    void End();

private:
    // Makes room bytes of room for the next field's text (and its separator, or writes its JSON
    // member name); returns where the text goes, or null for a field past the last column of a
    // JSON row (which is not written).
    char *Field(size_t room);
    // The field's text ends at end: its separator follows.
    void Done(char *end);
    // room bytes of room at the line's end.
    void Room(size_t room) {
        if (static_cast<size_t>(end_ - at_) < room) Grow(room);
    }
    void Copy(std::string_view text);
    // A field of the rarer CSV dialects, by the string writer of its rules.
    // stored: a stored text (not a number, date or decimal), which --inert-formulas concerns.
    void DialectField(std::string_view text, bool quoteEmpty, bool stored = false);
    static char *Put(char *at, std::string_view text) {
        CopyBytes(at, text.data(), text.size());
        return at + text.size();
    }
    void Grow(size_t room);

    FormatWriter &writer_;
    Output &out_;
    char *start_;  // of the row
    char *at_;
    char *end_;
    size_t field_ = 0;  // JSON: the fields given so far
};

// Writes tables in one format: BeginDocument, then per table BeginTable, Row..., EndTable,
// then EndDocument.
//   CSV    header row, then one line per record, lines ending in CRLF (RFC 4180); a field
//          holding a comma, quote, CR or LF is quoted with quotes doubled; an empty text is
//          written as "" so that it differs from a null.
//   TSV    header row, then one line per record, lines ending in LF; backslash, tab, LF and CR
//          in a field are written as \\, \t, \n and \r.
//          In both, a line that would be empty (a one-column table's null or empty text) is
//          written as "": no row is ever a blank line.
//   JSON   per table an array of row objects; on a shared stream one object whose members
//          are the tables in database order.
//   NDJSON one row object per line.
class FormatWriter {
public:
    FormatWriter(Output &out, WriterOptions options);
    // Member names the writer puts into rows itself, which no column name may take (compared
    // without regard to ASCII case, as column names are).
    std::vector<std::string> ReservedNames() const;
    void BeginDocument();
    void BeginTable(const std::string &tableName, const std::vector<std::string> &columns);
    void Row(const std::vector<Cell> &cells);
    // A row written field by field: fill(fields) is called with the RowFields of the writer's
    // style, and gives each field of the row in column order. The row then joins the output's
    // buffer; EndRow writes the buffer out once it has grown past a block.
    template <typename Fill>
    void WriteRow(Fill &&fill);
    void EndRow() { out_.MaybeFlush(); }
    void EndTable();
    void EndDocument();
    // For a stream whose tables are written by writers of their own (standard output with
    // --jobs): from now on this writer writes as if it had written the tables that earlier has
    // begun (the next one set apart from them, its member name unlike theirs).
    void ContinueAfter(const FormatWriter &earlier) {
        tables_ = earlier.tables_;
        tableKeys_ = earlier.tableKeys_;
    }
    // The same for the table that earlier has just begun, which this writer is to write: it
    // takes that table's member name as earlier made it, and none of earlier's names, so that a
    // stream of many tables does not copy every earlier table's name for each one.
    void ContinueAtBegun(const FormatWriter &earlier) {
        tables_ = earlier.tables_ - 1;
        nextKey_ = earlier.lastKey_;
    }

private:
    template <RowStyle>
    friend class RowFields;
    template <RowStyle Style, typename Fill>
    void WriteRowAs(Fill &fill) {
        RowFields<Style> fields(*this);
        fill(fields);
        fields.End();
    }
    const char *LineEnd() const;

    Output &out_;
    WriterOptions options_;
    RowStyle style_;
    std::string nullField_;  // a null field's text in CSV and TSV
    std::string lineEnd_;
    std::vector<std::string> columns_;
    // JSON: what goes before each column's value ('{' and the table member first), as JSON text
    std::vector<std::string> memberPrefixes_;
    std::string rowOpen_;   // JSON: what opens a row object, the table member included
    std::string tableKey_;  // the table's name as a JSON string
    std::set<std::string> tableKeys_;
    std::string lastKey_;                 // the member name of the table begun last
    std::optional<std::string> nextKey_;  // that of the next table, when ContinueAtBegun set it
    int tables_ = 0;
    uint64_t rows_ = 0;
};

template <RowStyle Style>
RowFields<Style>::RowFields(FormatWriter &writer)
    : writer_(writer), out_(writer.out_), start_(out_.rows_.get() + out_.rowsUsed_), at_(start_),
      end_(out_.rows_.get() + out_.rowsSize_) {
    if constexpr (Style == RowStyle::Json) {
        const std::string &open = writer_.rowOpen_;
        Room(2 + open.size());
        if (writer_.options_.format == Format::Json)
            at_ = Put(at_, writer_.rows_ > 0 ? std::string_view(",\n") : std::string_view("\n"));
        at_ = Put(at_, open);
    }
}

template <RowStyle Style>
void RowFields<Style>::Grow(size_t room) {
    // The rows before this one and what it has of its own so far move to a larger block.
    char *base = out_.rows_.get();
    const size_t row = static_cast<size_t>(start_ - base), used = static_cast<size_t>(at_ - base);
    const size_t size = std::max({2 * out_.rowsSize_, used + room + 256, size_t{72 * 1024}});
    std::unique_ptr<char[]> rows(new char[size]);
    if (used != 0) std::memcpy(rows.get(), base, used);
    out_.rows_ = std::move(rows);
    out_.rowsSize_ = size;
    base = out_.rows_.get();
    start_ = base + row;
    at_ = base + used;
    end_ = base + size;
}

template <RowStyle Style>
void RowFields<Style>::Done(char *end) {
    at_ = end;
    if constexpr (Style == RowStyle::Csv) *at_++ = ',';  // the style of the comma alone
    else if constexpr (Style == RowStyle::Tsv) *at_++ = '\t';
    else if constexpr (Style == RowStyle::CsvDialect) *at_++ = writer_.options_.csv.delimiter;
}

template <RowStyle Style>
char *RowFields<Style>::Field(size_t room) {
    if constexpr (Style == RowStyle::Json) {
        const size_t field = field_++;
        if (field >= writer_.memberPrefixes_.size()) return nullptr;
        const std::string &prefix = writer_.memberPrefixes_[field];
        Room(prefix.size() + room);
        at_ = Put(at_, prefix);
    } else {
        Room(room + 1);
    }
    return at_;
}

template <RowStyle Style>
void RowFields<Style>::Copy(std::string_view text) {
    if (char *at = Field(text.size())) Done(Put(at, text));
}

template <RowStyle Style>
void RowFields<Style>::DialectField(std::string_view text, bool quoteEmpty, bool stored) {
    const CsvDialect &csv = writer_.options_.csv;
    std::string field;
    if (stored && csv.inertFormulas && !text.empty() && std::strchr("=+-@", text[0]) != nullptr) {
        std::string inert(1, '\'');
        inert += text;
        AppendCsvFieldWith(field, inert, csv.delimiter, csv.quoteAll, quoteEmpty);
        Copy(field);
        return;
    }
    AppendCsvFieldWith(field, text, csv.delimiter, csv.quoteAll, quoteEmpty);
    Copy(field);
}

template <RowStyle Style>
void RowFields<Style>::Null() {
    if constexpr (Style == RowStyle::Json) Copy("null");
    else Copy(writer_.nullField_);
}

template <RowStyle Style>
void RowFields<Style>::Number(std::string_view text) {
    if constexpr (Style == RowStyle::CsvDialect) {
        DialectField(text, false);
    } else {
        Copy(text);
    }
}

template <RowStyle Style>
void RowFields<Style>::Plain(std::string_view text) {
    if constexpr (Style == RowStyle::CsvDialect) {
        DialectField(text, true);
    } else if constexpr (Style == RowStyle::Json) {
        if (char *at = Field(text.size() + 2)) {
            *at++ = '"';
            at = Put(at, text);
            *at++ = '"';
            Done(at);
        }
    } else {
        Copy(text);
    }
}

template <RowStyle Style>
template <typename Write>
void RowFields<Style>::NumberWith(Write write) {
    if constexpr (Style == RowStyle::CsvDialect) {
        char text[rbexport::kValueCharsSize];
        Number({text, static_cast<size_t>(write(text) - text)});
    } else if (char *at = Field(rbexport::kValueCharsSize)) {
        Done(write(at));
    }
}

template <RowStyle Style>
template <typename Write>
void RowFields<Style>::PlainWith(Write write) {
    if constexpr (Style == RowStyle::CsvDialect) {
        char text[rbexport::kValueCharsSize];
        Plain({text, static_cast<size_t>(write(text) - text)});
    } else if constexpr (Style == RowStyle::Json) {
        if (char *at = Field(rbexport::kValueCharsSize + 2)) {
            *at++ = '"';
            at = write(at);
            *at++ = '"';
            Done(at);
        }
    } else {
        Done(write(Field(rbexport::kValueCharsSize)));
    }
}

template <RowStyle Style>
void RowFields<Style>::Text(std::string_view text) {
    if constexpr (Style == RowStyle::Csv) {
        Done(CsvFieldChars(Field(CsvFieldRoom(text.size())), text, true));
    } else if constexpr (Style == RowStyle::CsvDialect) {
        DialectField(text, true, true);
    } else if constexpr (Style == RowStyle::Tsv) {
        Done(TsvFieldChars(Field(TsvFieldRoom(text.size())), text));
    } else {
        if (char *at = Field(JsonStringRoom(text.size()))) Done(JsonStringChars(at, text));
    }
}

template <RowStyle Style>
void RowFields<Style>::StoredText(std::string_view bytes, TextDecoder &decoder) {
    if constexpr (Style == RowStyle::Csv) {
        // Most texts are ASCII without a byte that needs quotes: they are copied in and tested
        // for both at once. The others are written again from the start.
        if (decoder.raw() || decoder.keepsAscii()) {
            char *at = Field(bytes.size());
            const unsigned found = CsvCopyScan(at, bytes.data(), bytes.size());
            if (found == 0 && !bytes.empty()) {
                Done(at + bytes.size());
                return;
            }
            const std::string_view text =
                (found & kCsvScanAbove7F) != 0 && !decoder.raw() ? decoder.Decode(bytes) : bytes;
            Room(CsvFieldRoom(text.size()) + 1);
            Done(CsvFieldChars(at_, text, true));
            return;
        }
    }
    Text(decoder.Decode(bytes));
}

template <RowStyle Style>
void RowFields<Style>::Put(const Cell &cell) {
    switch (cell.type) {
        case Cell::Type::Null: Null(); break;
        case Cell::Type::Number:
            if (cell.plain || Style == RowStyle::Json || Style == RowStyle::CsvDialect) {
                Number(cell.text);
            } else if constexpr (Style == RowStyle::Csv) {
                Done(CsvFieldChars(Field(CsvFieldRoom(cell.text.size())), cell.text, false));
            } else {
                Text(cell.text);  // TSV's escapes
            }
            break;
        case Cell::Type::String:
            if (cell.plain) Plain(cell.text);
            else Text(cell.text);
            break;
    }
}

template <RowStyle Style>
void RowFields<Style>::End() {
    if constexpr (Style == RowStyle::Json) {
        Room(2);
        *at_++ = '}';
        if (writer_.options_.format == Format::Ndjson) *at_++ = '\n';
    } else {
        if (at_ != start_) --at_;  // the last field's separator (every field writes one)
        Room(2 + writer_.lineEnd_.size());
        // Many CSV readers skip a blank line, and the row with it: a line that would be empty
        // (a one-column table's null or empty text) holds "" instead.
        if (at_ == start_) at_ = Put(at_, "\"\"");
        at_ = Put(at_, writer_.lineEnd_);
    }
    out_.rowsUsed_ = static_cast<size_t>(at_ - out_.rows_.get());
    ++writer_.rows_;
}

static_assert(FieldWriter<RowFields<RowStyle::Csv>> &&
              FieldWriter<RowFields<RowStyle::CsvDialect>> &&
              FieldWriter<RowFields<RowStyle::Tsv>> && FieldWriter<RowFields<RowStyle::Json>>);

template <typename Fill>
void FormatWriter::WriteRow(Fill &&fill) {
    switch (style_) {
        case RowStyle::Csv: WriteRowAs<RowStyle::Csv>(fill); break;
        case RowStyle::CsvDialect: WriteRowAs<RowStyle::CsvDialect>(fill); break;
        case RowStyle::Tsv: WriteRowAs<RowStyle::Tsv>(fill); break;
        case RowStyle::Json: WriteRowAs<RowStyle::Json>(fill); break;
    }
}

}  // namespace rbexport

#endif
