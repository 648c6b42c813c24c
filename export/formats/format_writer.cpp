// SPDX-License-Identifier: MIT
#include "formats/format_writer.h"

#include <utility>

#include "tables/names.h"

namespace rbexport {

// Settles once, from the options, how rows will look, then writes what stands around them: the
// document's opening, each table's header or member name, and the closing brackets. The rows go
// through WriteRow, whose RowFields read what is prepared here: nullField_ and lineEnd_ from the
// constructor, rowOpen_ and memberPrefixes_ from BeginTable. A JSON row therefore needs BeginTable
// first, as fields without a prefix are dropped. The counters tables_ and rows_ decide where
// commas and line breaks go.
FormatWriter::FormatWriter(Output &out, WriterOptions options)
    : out_(out), options_(std::move(options)) {
    const CsvDialect &csv = options_.csv;
    switch (options_.format) {
        case Format::Csv:
            // RowStyle::Csv has the comma built in and ignores these three options, so a change to
            // one of them, such as a ';' delimiter, must select CsvDialect.
            style_ = csv.delimiter == ',' && !csv.quoteAll && !csv.inertFormulas
                         ? RowStyle::Csv
                         : RowStyle::CsvDialect;
            // Null() copies this text as it stands, so quoting is settled here. An empty null text
            // stays unquoted even under quoteAll, which keeps it apart from an empty string,
            // written as "".
            AppendCsvFieldWith(nullField_, options_.nullText, csv.delimiter,
                               csv.quoteAll && !options_.nullText.empty(), false);
            break;
        case Format::Tsv:
            style_ = RowStyle::Tsv;
            AppendTsvField(nullField_, options_.nullText);
            break;
        case Format::Json:
        case Format::Ndjson: style_ = RowStyle::Json; break;
    }
    lineEnd_ = LineEnd();
}

const char *FormatExtension(Format format) {
    switch (format) {
        case Format::Csv: return "csv";
        case Format::Tsv: return "tsv";
        case Format::Json: return "json";
        case Format::Ndjson: return "ndjson";
    }
    return "txt";
}

void FormatWriter::BeginDocument() {
    if (options_.format == Format::Json && options_.sharedStream) out_.buffer() += "{";
    bool delimited = options_.format == Format::Csv || options_.format == Format::Tsv;
    if (delimited && options_.csv.bom) out_.buffer() += "\xEF\xBB\xBF";
}

const char *FormatWriter::LineEnd() const {
    // crlf is true by default, so it counts only when crlfGiven is set; otherwise TSV lines would
    // end in CRLF.
    bool crlf = options_.csv.crlfGiven ? options_.csv.crlf : options_.format == Format::Csv;
    return crlf ? "\r\n" : "\n";
}

std::vector<std::string> FormatWriter::ReservedNames() const {
    if (options_.format == Format::Ndjson && options_.sharedStream) return {kTableMember};
    return {};
}

namespace {

// Many CSV readers skip a blank line, and the row with it: a line that would be empty (a
// one-column table's null or empty text) holds "" instead.
void EndLine(std::string &out, size_t lineStart, const char *end) {
    if (out.size() == lineStart) out += "\"\"";
    out += end;
}

}  // namespace

void FormatWriter::BeginTable(const std::string &tableName,
                              const std::vector<std::string> &columns) {
    columns_ = columns;
    rows_ = 0;
    std::string &out = out_.buffer();
    // An offset, not a pointer: appending may move the buffer, which may also hold earlier output.
    size_t lineStart = out.size();
    const CsvDialect &csv = options_.csv;
    switch (options_.format) {
        case Format::Csv:
            if (!csv.header) break;
            AppendCsvHeader(out, columns, csv.delimiter, csv.quoteAll);
            EndLine(out, lineStart, LineEnd());
            break;
        case Format::Tsv:
            if (!csv.header) break;
            AppendTsvHeader(out, columns);
            EndLine(out, lineStart, LineEnd());
            break;
        case Format::Json:
        case Format::Ndjson: {
            // Member names of one object must differ: a second table of the same name gets "_2".
            std::string unique;
            // The name was made unique by the earlier writer, whose names are not in this
            // tableKeys_. If that writer's second "t" became "t_2", UniqueJsonMember would give
            // "t" again here.
            if (nextKey_) {
                unique = std::move(*nextKey_);
                nextKey_.reset();
                tableKeys_.insert(unique);
            } else {
                unique = UniqueJsonMember(tableName, tableKeys_);
            }
            lastKey_ = unique;
            tableKey_.clear();
            AppendJsonString(tableKey_, options_.format == Format::Json ? unique : tableName);
            // A row is '{', the table member on a shared NDJSON stream, then "name":value for
            // each column.
            const bool tableMember = options_.format == Format::Ndjson && options_.sharedStream;
            rowOpen_ = NdjsonRowOpen(tableKey_, tableMember);
            memberPrefixes_ = JsonMemberPrefixes(columns, tableMember);
            if (options_.format == Format::Json) {
                if (options_.sharedStream) {
                    // tables_ still counts only the tables before this one, as it is raised at the
                    // end of BeginTable.
                    out += tables_ > 0 ? ",\n" : "\n";
                    out += tableKey_;
                    out += ": ";
                }
                out += "[";
            }
            break;
        }
    }
    ++tables_;
    out_.MaybeFlush();
}

void FormatWriter::Row(const std::vector<Cell> &cells) {
    WriteRow([&](auto &fields) {
        for (const Cell &cell : cells) fields.Put(cell);
    });
    EndRow();
}

void FormatWriter::EndTable() {
    if (options_.format == Format::Json) {
        // A JSON row ends at its '}' without a line break, so the break comes here; a table
        // without rows becomes "[]".
        out_.buffer() += rows_ > 0 ? "\n]" : "]";
        if (!options_.sharedStream) out_.buffer() += "\n";
    }
    out_.MaybeFlush();
}

void FormatWriter::EndDocument() {
    if (options_.format == Format::Json && options_.sharedStream)
        out_.buffer() += tables_ > 0 ? "\n}\n" : "}\n";
    out_.Flush();
}

}  // namespace rbexport
