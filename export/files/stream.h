// SPDX-License-Identifier: MIT
// Buffered writes to a stdio stream, which the row writers of formats/ write into in place.
#ifndef RBEXPORT_FILES_STREAM_H
#define RBEXPORT_FILES_STREAM_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace rbexport {

// How a row's fields are written, chosen once for the writer: CSV with a comma and quotes only
// where needed, CSV of any other dialect, TSV, JSON and NDJSON.
enum class RowStyle { Csv, CsvDialect, Tsv, Json };

// Buffered writes to a stdio stream; any failure is a ExportError with ErrorKind::Write that names
// the stream.
template <RowStyle>
class RowFields;

class Output {
public:
    Output(std::FILE *stream, std::string name) : stream_(stream), name_(std::move(name)) {}
    // An output that holds what is written until it grows past hold bytes, and only then asks
    // spill() for the stream it goes to: a small part of a stream that waits its turn costs no
    // file. What is still held at the end is given with GiveHeldTo.
    Output(std::string name, size_t hold, std::function<std::FILE *()> spill)
        : stream_(nullptr), name_(std::move(name)), flushAt_(hold), spill_(std::move(spill)) {}
    std::string &buffer() {
        if (rowsUsed_ != 0) TakeRows();
        return buffer_;
    }
    // Writes the buffer out once it has grown past a block.
    void MaybeFlush() {
        if (buffer_.size() + rowsUsed_ >= flushAt_) Flush();
    }
    void Flush();
    // Whether everything written is still held (no stream was asked for).
    bool holding() const { return stream_ == nullptr; }
    // What is held, written to target and flushed; nothing is held afterwards.
    void GiveHeldTo(Output &target) {
        target.buffer() += buffer();
        buffer_.clear();
        target.Flush();
    }
    const std::string &name() const { return name_; }
    std::FILE *stream() const { return stream_; }

private:
    template <RowStyle>
    friend class RowFields;
    void TakeRows() {
        buffer_.append(rows_.get(), rowsUsed_);
        rowsUsed_ = 0;
    }

    static constexpr size_t kBlock = 64 * 1024;
    std::FILE *stream_;
    std::string name_;
    size_t flushAt_ = kBlock;
    std::function<std::FILE *()> spill_;  // for a held output, the stream once it is needed
    std::string buffer_;
    // Rows that RowFields wrote in place, which follow what buffer_ holds.
    std::unique_ptr<char[]> rows_;
    size_t rowsUsed_ = 0;
    size_t rowsSize_ = 0;
};

}  // namespace rbexport

#endif
