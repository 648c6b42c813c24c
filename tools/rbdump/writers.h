// SPDX-License-Identifier: MIT
// Output streams and the four export formats.
#ifndef RBDUMP_WRITERS_H
#define RBDUMP_WRITERS_H

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "render.h"

namespace rbdump {

// Buffered writes to a stdio stream; any failure is a DumpError with kExitWrite that names
// the stream.
class Output {
public:
    Output(std::FILE *stream, std::string name) : stream_(stream), name_(std::move(name)) {}
    std::string &buffer() { return buffer_; }
    // Writes the buffer out once it has grown past a block.
    void MaybeFlush() {
        if (buffer_.size() >= kBlock) Flush();
    }
    void Flush();
    const std::string &name() const { return name_; }
    std::FILE *stream() const { return stream_; }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::FILE *stream_;
    std::string name_;
    std::string buffer_;
};

enum class Format { Csv, Tsv, Json, Ndjson };

// The member of an NDJSON row on a shared stream that names its table.
inline constexpr const char *kTableMember = "_table";
const char *FormatExtension(Format format);

// The CSV and TSV options that loaders and spreadsheets need.
struct CsvDialect {
    bool header = true;     // --no-header: false
    char delimiter = ',';   // --delimiter, CSV only
    bool crlf = true;       // --line-ending: CSV's default is CRLF...
    bool crlfGiven = false; // ... TSV's LF, unless --line-ending was given
    bool quoteAll = false;  // --quote all, CSV only: every field in quotes (nulls too, unless
                            // --null is empty)
    bool bom = false;       // --bom: a UTF-8 byte order mark first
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
    FormatWriter(Output &out, WriterOptions options) : out_(out), options_(std::move(options)) {}
    // Member names the writer puts into rows itself, which no column name may take (compared
    // without regard to ASCII case, as column names are).
    std::vector<std::string> ReservedNames() const;
    void BeginDocument();
    void BeginTable(const std::string &tableName, const std::vector<std::string> &columns);
    void Row(const std::vector<Cell> &cells);
    void EndTable();
    void EndDocument();
    // For a stream whose tables are written by writers of their own (standard output with
    // --jobs): from now on this writer writes as if it had written the tables that earlier has
    // begun (the next one set apart from them, its member name unlike theirs).
    void ContinueAfter(const FormatWriter &earlier) {
        tables_ = earlier.tables_;
        tableKeys_ = earlier.tableKeys_;
    }

private:
    void AppendJsonValue(std::string &line, const Cell &cell);
    const char *LineEnd() const;

    Output &out_;
    WriterOptions options_;
    std::vector<std::string> columns_;
    std::string tableKey_; // the table's name as a JSON string
    std::set<std::string> tableKeys_;
    int tables_ = 0;
    uint64_t rows_ = 0;
};

// A file written under a temporary name in its directory and renamed to its own name only by
// Commit, so that a run that fails leaves no file that looks complete.
class TableFile {
public:
    TableFile(const std::string &directory, const std::string &fileName);
    ~TableFile();
    TableFile(const TableFile &) = delete;
    TableFile &operator=(const TableFile &) = delete;

    Output &output() { return *output_; }
    const std::string &path() const { return path_; }
    void Commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE *stream_ = nullptr;
    std::optional<Output> output_;
    int slot_ = -1; // of InterruptCleanup
};

// --output DIR: the directory, created with its parents when missing; a DumpError with
// kExitWrite when it cannot be.
void CreateOutputDirectory(const std::string &directory);

// Where a file is written before it takes its own name: ".NAME.PID.partial" beside it.
std::string PartialPath(const std::string &path);

// A file name for a table, the same on every system: the display name with every character
// that is unsafe in a file name on common systems (path separators, control characters,
// <>:"|?*) replaced by '_', and a leading '.' and trailing dots and spaces too; "_" for an empty
// name. A name that Windows keeps for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in any case,
// alone or before a dot) gets '_' after that part: CON_, con_.x.
std::string SafeFileName(const std::string &name);

} // namespace rbdump

#endif
