// SPDX-License-Identifier: MIT
// Tables worked on by several threads at once and handed on in table order (--jobs): each
// table's work runs on a thread of a pool, and what it made is given on the calling thread once
// every table before it has been given. What a user sees stays in table order; the work
// overlaps.
#ifndef RBEXPORT_JOBS_TABLE_JOBS_H
#define RBEXPORT_JOBS_TABLE_JOBS_H

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/format_writer.h"
#include "values/text_encoding.h"

namespace rbexport {

class TableJobs {
public:
    // count tables on up to threads threads (at least one).
    TableJobs(size_t count, size_t threads);

    // start(k) runs under the scheduler's lock as table k is taken up, always in table order
    // (for what hangs on the tables before k); then work(k, worker) on a thread of the pool,
    // worker being that thread's number (from 0, below threads); then, on the calling thread
    // and in table order, give(k, failure), failure being what work threw. A table is taken up
    // only while it lies within 2 x threads tables of the first not yet given, so that few
    // finished tables wait. Once give throws, the tables not given are cancelled (cancelled()
    // holds for their work), the threads are joined and the exception passes on.
    void Run(const std::function<void(size_t k)> &start,
             const std::function<void(size_t k, size_t worker)> &work,
             const std::function<void(size_t k, std::exception_ptr failure)> &give);

    // For work: every table before k has been given, so k may write where they wrote.
    bool AtHead(size_t k) const { return head_.load(std::memory_order_acquire) == k; }
    // For work: the run ends before this table is given; its work may stop.
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Throws when the run is cancelled: a check for work to make once per record.
    void CheckCancelled() const;

private:
    size_t count_;
    size_t threads_;
    std::atomic<size_t> head_{0};
    std::atomic<bool> cancelled_{false};
};

// A text decoder for each thread of a TableJobs run, like the one given, made on first use: a
// decoder serves one thread at a time, and opening one per table would cost more than the rows
// of a small table.
class WorkerDecoders {
public:
    WorkerDecoders(const TextDecoder &model, size_t threads)
        : name_(model.name()), decoders_(threads) {}
    TextDecoder &For(size_t worker);

private:
    std::string name_;
    std::vector<std::unique_ptr<TextDecoder>> decoders_;
};

// A temporary file that nothing can leave behind: unlinked as soon as it is made (on Windows
// deleted when closed, by the system if the program dies), in the system's temporary directory
// ($TMPDIR). A ExportError with ErrorKind::Write when it cannot be made.
class SpoolFile {
public:
    SpoolFile();
    ~SpoolFile();
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;

    std::FILE *stream() const { return stream_; }
    // Everything written to the file so far, from its start, written to out and flushed.
    void CopyTo(Output &out);

private:
    std::FILE *stream_ = nullptr;
};

// One table's part of a stream that several threads write (standard output with --jobs): while
// the table is not at the head its output waits in a spool file; once it is, what waited is
// copied out and the rest written straight through. Writers write to output().
class StreamPart {
public:
    // stream: where the parts go, in table order (its buffer must be empty while they do).
    explicit StreamPart(Output &stream) : target_(stream), out_(nullptr, stream.name()) {}
    Output &output() { return out_; }

    // On the worker before the first byte: at the head, straight through; else into a spool.
    void Start(bool atHead);
    // Before each record: a part that has come to the head writes through from now on.
    void Follow(bool atHead) {
        if (!direct_ && atHead) GoDirect();
    }
    // On the worker after the last byte.
    void Finish() { out_.Flush(); }
    // On the giving thread, once the part's turn has come: what waited is copied out.
    void Give();

private:
    void GoDirect();

    Output &target_;
    Output out_;
    std::unique_ptr<SpoolFile> spool_;
    bool direct_ = false;
};

}  // namespace rbexport

#endif
