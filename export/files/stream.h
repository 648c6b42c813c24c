// SPDX-License-Identifier: MIT
// Buffered writes to a stdio stream, which the row writers of formats/ write into in place.
#ifndef RBEXPORT_FILES_STREAM_H
#define RBEXPORT_FILES_STREAM_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace rbexport {

// How a row's fields are written, chosen once for the writer: CSV with a comma and quotes only
// where needed, CSV of any other dialect, TSV, JSON and NDJSON.
enum class RowStyle { Csv, CsvDialect, Tsv, Json };

// Buffered writes to a stdio stream; any failure is a ExportError with ErrorKind::Write that names
// the stream.
template <RowStyle>
class RowFields;

// Memory of a mapping of its own (on Windows, in the heap), its pages made as they are first
// written: what Output::Hand can give a pipe by reference.
class MappedBytes {
public:
    MappedBytes() = default;
    // size bytes; std::bad_alloc when the system has no room for them.
    explicit MappedBytes(size_t size);
    ~MappedBytes() { Release(); }
    MappedBytes(MappedBytes &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedBytes &operator=(MappedBytes &&other) noexcept {
        if (this != &other) {
            Release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    char *data() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void Release();
    char *data_ = nullptr;
    size_t size_ = 0;
};

class Output {
public:
    Output(std::FILE *stream, std::string name) : stream_(stream), name_(std::move(name)) {}
    // An output that offers what is written, a block at a time, to keep(), which takes what it
    // has room for and says how much; once it takes less than all, spill() gives the stream
    // that the rest goes to. A part of a stream that waits its turn is kept in memory so, and
    // costs a file only past what memory allows.
    Output(std::string name, std::function<size_t(const char *bytes, size_t size)> keep,
           std::function<std::FILE *()> spill)
        : stream_(nullptr), name_(std::move(name)), keep_(std::move(keep)),
          spill_(std::move(spill)) {}
    std::string &buffer() {
        if (rowsUsed_ != 0) TakeRows();
        return buffer_;
    }
    // Writes the buffer out once it has grown past a block.
    void MaybeFlush() {
        if (buffer_.size() + rowsUsed_ >= kBlock) Flush();
    }
    void Flush();
    // After a failure, what was written goes out as far as it can: a write error here is
    // dropped, the failure stays the one reported. A stream that ends early then holds what
    // came before the failure, whatever the buffers' sizes and however many threads wrote.
    // Nothing is written once a write has failed (part of its bytes may have gone out).
    void FlushAfterFailure();
    // A write to the stream has failed.
    bool failed() const { return failed_; }
    // After what the buffer holds, size bytes written straight to the stream, and flushed.
    void Write(const char *bytes, size_t size);
    // Whether Hand gives the stream the pages themselves: a pipe, on Linux.
    bool HandsPages();
    // As Write, for bytes in a MappedBytes that nothing writes again before it is released. To a
    // pipe their pages are given by reference (vmsplice), which saves copying them into the pipe;
    // the pipe holds them until they are read, and once the mapping is released nothing can
    // change them. Elsewhere, and from the first refusal on (a system without the call, a pipe
    // that will not take them), they are written as Write writes them, with its failures.
    void Hand(const char *bytes, size_t size);
    // Whether everything written so far has been kept (no stream was asked for).
    bool holding() const { return stream_ == nullptr; }
    const std::string &name() const { return name_; }
    std::FILE *stream() const { return stream_; }

private:
    template <RowStyle>
    friend class RowFields;
    void TakeRows() {
        buffer_.append(rows_.get(), rowsUsed_);
        rowsUsed_ = 0;
    }

    void WriteBytes(const char *bytes, size_t size);

    static constexpr size_t kBlock = 64 * 1024;
    std::FILE *stream_;  // null: kept (or, with no keep_, a scratch output that holds it all)
    std::string name_;
    // For a kept output: where its blocks go, and the stream once they no longer fit.
    std::function<size_t(const char *, size_t)> keep_;
    std::function<std::FILE *()> spill_;
    std::string buffer_;
    // Rows that RowFields wrote in place, which follow what buffer_ holds.
    std::unique_ptr<char[]> rows_;
    size_t rowsUsed_ = 0;
    size_t rowsSize_ = 0;
    bool failed_ = false;          // a write to the stream failed
    signed char handsPages_ = -1;  // HandsPages(), once asked: 1, 0, or -1 not yet known
};

}  // namespace rbexport

#endif
