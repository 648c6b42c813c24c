/*
 * Turns rows of cells into CSV, TSV, JSON or NDJSON and gets them to a stream or a finished file.
 * FormatWriter appends to the buffer of an Output, which goes to the stdio stream whenever it has
 * passed a block and once more at EndDocument. The counts of tables and rows decide where JSON
 * needs commas and line breaks, so the calls must keep their order: document, table, rows, end of
 * table, end of document. TableFile owns a stream under a temporary name, and its Commit must
 * follow the last write for the file to appear under its own name.
 */
#include "writers.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#  include <process.h>
#  define RBDUMP_GETPID _getpid
#else
#  include <unistd.h>
#  define RBDUMP_GETPID getpid
#endif

#include "exit_codes.h"

namespace rbdump {

void Output::Flush() {
    if (!buffer_.empty()) {
        // Cleared first, so that the message cannot report an error left over from an earlier
        // call.
        errno = 0;
        size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
        if (written != buffer_.size())
            throw DumpError(kExitWrite, name_ + ": write error: " + std::strerror(errno));
        buffer_.clear();
    }
    errno = 0;
    // stdio has a buffer of its own, so a full disk may show only here. This runs even when
    // buffer_ is empty.
    if (std::fflush(stream_) != 0)
        throw DumpError(kExitWrite, name_ + ": write error: " + std::strerror(errno));
}

const char *FormatExtension(Format format) {
    switch (format) {
    case Format::Csv: return "csv";
    case Format::Tsv: return "tsv";
    case Format::Json: return "json";
    case Format::Ndjson: return "ndjson";
    }
    // Reached only by a value that is none of the enumerators.
    return "txt";
}

void FormatWriter::BeginDocument() {
    if (options_.format == Format::Json && options_.sharedStream) out_.buffer() += "{";
    bool delimited = options_.format == Format::Csv || options_.format == Format::Tsv;
    // The three bytes are U+FEFF in UTF-8. They belong at the very start of the stream, so they
    // are written per document and not per table.
    if (delimited && options_.csv.bom) out_.buffer() += "\xEF\xBB\xBF";
}

const char *FormatWriter::LineEnd() const {
    // The crlf member counts only when the option was given: it defaults to true, yet TSV without
    // the option gets LF.
    bool crlf = options_.csv.crlfGiven ? options_.csv.crlf : options_.format == Format::Csv;
    return crlf ? "\r\n" : "\n";
}

void FormatWriter::BeginTable(const std::string &tableName,
                              const std::vector<std::string> &columns) {
    columns_ = columns;
    rows_ = 0;
    std::string &out = out_.buffer();
    const CsvDialect &csv = options_.csv;
    switch (options_.format) {
    case Format::Csv:
        // This leaves the switch, not the method: without a header the table is still counted
        // below.
        if (!csv.header) break;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out += csv.delimiter;
            AppendCsvFieldWith(out, columns[i], csv.delimiter, csv.quoteAll, false);
        }
        out += LineEnd();
        break;
    case Format::Tsv:
        if (!csv.header) break;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out += '\t';
            AppendTsvField(out, columns[i]);
        }
        out += LineEnd();
        break;
    case Format::Json:
    case Format::Ndjson: {
        // Member names of one object must differ: a second table of the same name gets "_2".
        std::string unique = tableName;
        // With "A" already taken, a second "A" becomes "A_2", or "A_3" if "A_2" is taken too.
        for (int n = 2; tableKeys_.count(unique) != 0; ++n)
            unique = tableName + "_" + std::to_string(n);
        tableKeys_.insert(unique);
        tableKey_.clear();
        // NDJSON keeps the plain name, because there it is a value repeated in each row and not a
        // member name that must be unique.
        AppendJsonString(tableKey_, options_.format == Format::Json ? unique : tableName);
        if (options_.format == Format::Json) {
            if (options_.sharedStream) {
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

void FormatWriter::AppendJsonValue(std::string &line, const Cell &cell) {
    switch (cell.type) {
    case Cell::Type::Null: line += "null"; break;
    // The text goes out unquoted, so it must already be a valid JSON number.
    case Cell::Type::Number: line += cell.text; break;
    case Cell::Type::String: AppendJsonString(line, cell.text); break;
    }
}

void FormatWriter::Row(const std::vector<Cell> &cells) {
    std::string &out = out_.buffer();
    const CsvDialect &csv = options_.csv;
    switch (options_.format) {
    case Format::Csv:
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += csv.delimiter;
            // Only a String cell passes true as the last argument, which lets an empty text be
            // told from a null. A null is quoted under quoteAll only if its text is not empty.
            if (cells[i].type == Cell::Type::Null)
                AppendCsvFieldWith(out, options_.nullText, csv.delimiter,
                                   csv.quoteAll && !options_.nullText.empty(), false);
            else
                AppendCsvFieldWith(out, cells[i].text, csv.delimiter, csv.quoteAll,
                                   cells[i].type == Cell::Type::String);
        }
        out += LineEnd();
        break;
    case Format::Tsv:
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += '\t';
            AppendTsvField(out, cells[i].type == Cell::Type::Null ? options_.nullText
                                                                  : cells[i].text);
        }
        out += LineEnd();
        break;
    case Format::Json:
    case Format::Ndjson: {
        bool ndjson = options_.format == Format::Ndjson;
        if (!ndjson) out += rows_ > 0 ? ",\n" : "\n";
        out += '{';
        bool first = true;
        if (ndjson && options_.sharedStream) {
            out += "\"_table\":";
            out += tableKey_;
            first = false;
        }
        // Stops at the shorter of the two lists, so a cell without a column name is left out.
        for (size_t i = 0; i < cells.size() && i < columns_.size(); ++i) {
            if (!first) out += ',';
            first = false;
            AppendJsonString(out, columns_[i]);
            out += ':';
            AppendJsonValue(out, cells[i]);
        }
        out += '}';
        // NDJSON ends its lines in LF whatever the line-ending option says.
        if (ndjson) out += '\n';
        break;
    }
    }
    ++rows_;
    out_.MaybeFlush();
}

void FormatWriter::EndTable() {
    if (options_.format == Format::Json) {
        out_.buffer() += rows_ > 0 ? "\n]" : "]";
        // On a shared stream the line is left open, since either a comma for the next table or the
        // closing brace follows.
        if (!options_.sharedStream) out_.buffer() += "\n";
    }
    out_.MaybeFlush();
}

void FormatWriter::EndDocument() {
    // The opening brace is already written, so a document without tables comes out as {} and a
    // line end.
    if (options_.format == Format::Json && options_.sharedStream)
        out_.buffer() += tables_ > 0 ? "\n}\n" : "}\n";
    out_.Flush();
}

TableFile::TableFile(const std::string &directory, const std::string &fileName) {
    std::filesystem::path dir(directory);
    path_ = (dir / fileName).string();
    // For rows.csv and process 4711 this is .rows.csv.4711.partial. It lies in the target's own
    // directory so that the rename stays within one file system.
    temporary_ =
        (dir / ("." + fileName + "." + std::to_string(RBDUMP_GETPID()) + ".partial")).string();
    errno = 0;
    // Binary mode keeps Windows from turning each LF into CRLF.
    stream_ = std::fopen(temporary_.c_str(), "wb");
    if (stream_ == nullptr)
        throw DumpError(kExitWrite, temporary_ + ": cannot create: " + std::strerror(errno));
    output_.emplace(stream_, path_);
}

TableFile::~TableFile() {
    // A stream still held means that Commit did not get as far as closing it, so the partial file
    // goes. It is closed first because Windows does not remove an open file.
    if (stream_ != nullptr) {
        std::fclose(stream_);
        std::remove(temporary_.c_str());
    }
}

void TableFile::Commit() {
    output_->Flush();
    // Ownership is given up before fclose, which ends the stream even when it fails; the
    // destructor must not close it again.
    std::FILE *stream = std::exchange(stream_, nullptr);
    errno = 0;
    if (std::fclose(stream) != 0) {
        // Saved because the remove below may change errno.
        int error = errno;
        std::remove(temporary_.c_str());
        throw DumpError(kExitWrite, path_ + ": write error: " + std::strerror(error));
    }
    std::error_code failure;
    // The overload with an error code does not throw on failure, which leaves the chance to remove
    // the temporary file first.
    std::filesystem::rename(temporary_, path_, failure);
    if (failure) {
        std::remove(temporary_.c_str());
        throw DumpError(kExitWrite, path_ + ": cannot rename the finished file into place: " +
                                        failure.message());
    }
}

std::string SafeFileName(const std::string &name) {
    std::string out = name;
    for (char &c : out) {
        auto byte = static_cast<unsigned char>(c);
        // The range test must come first: strchr also finds the terminating NUL, but a NUL byte is
        // already caught as a control character. Bytes from 0x80 up pass, so UTF-8 names keep
        // their letters, and "a/b:c" becomes "a_b_c".
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\<>:\"|?*", c) != nullptr) c = '_';
    }
    if (!out.empty() && out[0] == '.') out[0] = '_';
    if (out.empty()) out.assign(1, '_');  // not = "_": g++ 12 at -O3 warns falsely (-Wrestrict)
    return out;
}

} // namespace rbdump
