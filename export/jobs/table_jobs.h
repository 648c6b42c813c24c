// SPDX-License-Identifier: MIT
// Tables worked on by several threads at once and handed on in table order (--jobs): each
// table's work runs on a thread of a pool, and what it made is given on the calling thread once
// every table before it has been given. What a user sees stays in table order; the work
// overlaps.
#ifndef RBEXPORT_JOBS_TABLE_JOBS_H
#define RBEXPORT_JOBS_TABLE_JOBS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/stream.h"
#include "formats/format_writer.h"
#include "values/text_encoding.h"

namespace rbexport {

class ReaderDatabase;

class TableJobs {
public:
    // count tables on up to threads threads (at least one), each table a job of its own.
    TableJobs(size_t count, size_t threads);
    // costs: what each table's work costs (TableCosts), by which small tables that follow one
    // another are taken up together, as one job for one thread (TableBatches): handing each
    // table of tens of thousands to a thread of its own costs more than their rows.
    TableJobs(const std::vector<uint64_t> &costs, size_t threads);

    // start(k) runs under the scheduler's lock as table k is taken up, always in table order
    // (for what hangs on the tables before k); then work(k, worker) on a thread of the pool,
    // worker being that thread's number (from 0, below threads), the tables of a job one after
    // another on the same thread; then, on the calling thread and in table order, give(k,
    // failure), failure being what work threw. A job is taken up only while it lies within 2 x
    // threads jobs of the first not yet given, so that few finished tables wait. Once give
    // throws, the tables not given are cancelled (cancelled() holds for their work), the
    // threads are joined and the exception passes on.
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
    std::vector<size_t> firsts_;  // each job's first table, then count_
    std::atomic<size_t> head_{0};
    std::atomic<bool> cancelled_{false};
};

// What a table's work costs, for TableJobs: its fields as the stored record count gives them
// (at least one column), and a table's own work (its cursor, names and header) as kTableCost
// fields more.
constexpr uint64_t kTableCost = 64;
uint64_t TableCost(uint32_t storedRecords, int columns);
// Of a database's tables, in the order given.
std::vector<uint64_t> TableCosts(const ReaderDatabase &db, const std::vector<int> &tables);
// The first table of each job, then costs.size(): a job takes the tables that follow one another
// until they cost kBatchCost (about a millisecond's work), so a table that costs that much
// closes its job.
constexpr uint64_t kBatchCost = 32768;
std::vector<size_t> TableBatches(const std::vector<uint64_t> &costs);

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

// The memory that the waiting parts of one stream share (--jobs to standard output): a part not
// at the head keeps its output here while the budget lasts, and spools only the rest to a
// temporary file. Memory is taken in blocks (less for a part's first bytes, so that a small
// table holds only what it wrote) and comes back as each part is given. Whole blocks are kept
// for the next parts, so the pages of a run are touched once; or, for a stream that takes pages
// by reference (Output::HandsPages), PartMemory only counts whole blocks, which each part
// takes from a mapping of its own and gives the stream as they are: giving a part then copies
// nothing, and its mapping is released once it is given, never reused. The pipe then holds,
// beyond the budget, at most what it can hold of blocks already given.
class PartMemory {
public:
    // What every part of a run may hold at once, and the size of a block.
    static constexpr size_t kBudget = size_t{256} << 20;
    static constexpr size_t kBlock = size_t{1} << 20;

    explicit PartMemory(size_t budget = kBudget, size_t block = kBlock, bool mapBlocks = false)
        : budget_(budget), block_(block), mapBlocks_(mapBlocks) {}
    ~PartMemory();  // once every mapping given to Release is released
    PartMemory(const PartMemory &) = delete;
    PartMemory &operator=(const PartMemory &) = delete;

    struct Chunk {
        std::unique_ptr<char[]> bytes;  // none: a whole block of a part's own mapping
        char *data = nullptr;
        size_t size = 0;  // what it can hold; 0: refused
        size_t used = 0;
    };
    // A chunk of size bytes (a block when size is the block's), or none (size 0) once that
    // would pass the budget. When blocks are mapped a whole block comes without bytes: the
    // part places it in its mapping.
    Chunk Take(size_t size);
    // A chunk back; a whole block of a part's mapping counts as held until its mapping is
    // released.
    void Return(Chunk chunk);
    // A part's mappings, which held blocks bytes of the part's chunks, released on a thread of
    // their own: unmapping a table's blocks takes about a millisecond, in which the pipe would
    // run dry if the giving thread did it. Their blocks count as held until then.
    void Release(std::vector<MappedBytes> mappings, size_t blocks);
    size_t block() const { return block_; }
    // For tests: what is held now, the most held at once so far, and how often memory was
    // refused.
    size_t held() const;
    size_t peak() const;
    size_t refused() const;

private:
    mutable std::mutex mutex_;
    size_t budget_;
    size_t block_;
    bool mapBlocks_;
    size_t held_ = 0;  // taken and not returned
    size_t peak_ = 0;
    size_t refused_ = 0;
    std::vector<std::unique_ptr<char[]>> spare_;  // returned whole blocks
    // Mappings that wait for the releasing thread, with the bytes of blocks they held.
    std::vector<std::pair<std::vector<MappedBytes>, size_t>> unmapping_;
    std::condition_variable unmapWanted_;
    bool ending_ = false;
    std::thread releaser_;
};

// One table's part of a stream that several threads write (standard output with --jobs): while
// the table is not at the head its output waits in memory (PartMemory), past the memory's
// budget in a spool file; once it is at the head, what waited is written out and the rest
// written straight through. Writers write to output().
class StreamPart {
public:
    // stream: where the parts go, in table order (its buffer must be empty while they do);
    // memory: what the parts of this stream share.
    StreamPart(Output &stream, PartMemory &memory)
        : target_(stream), memory_(memory), out_(nullptr, stream.name()) {}
    ~StreamPart() { Release(); }
    StreamPart(const StreamPart &) = delete;
    StreamPart &operator=(const StreamPart &) = delete;
    Output &output() { return out_; }

    // On the worker before the first byte: at the head, straight through; else kept.
    void Start(bool atHead);
    // Before each record: a part that has come to the head writes through from now on.
    void Follow(bool atHead) {
        if (!direct_ && atHead) GoDirect();
    }
    // On the worker after the last byte; the output's buffers go (a thread's job may hold
    // hundreds of small tables that wait).
    void Finish();
    // On the worker when the table's work failed: what it wrote before the failure is kept, or
    // at the head written, as Finish does; a write error is dropped. The stream then ends as one
    // thread's would, whether or not the part had come to the head while it was written.
    void FinishFailed();
    // On the giving thread, once the part's turn has come: what waited is written out.
    void Give();
    // Give, for a part whose table failed: a write error is dropped (the failure is reported),
    // and nothing is written to a stream whose write has failed.
    void GiveFailed();

private:
    size_t Keep(const char *bytes, size_t size);
    void WriteWaiting();  // what was kept, then what was spooled, to the target
    void Release();
    void GoDirect();

    Output &target_;
    PartMemory &memory_;
    Output out_;
    std::vector<PartMemory::Chunk> kept_;
    // Where its whole blocks lie when the memory maps them: mappings of kRegion bytes (only
    // what is written of them is memory), released once the part is given.
    static constexpr size_t kRegion = sizeof(void *) >= 8 ? size_t{64} << 20 : size_t{8} << 20;
    std::vector<MappedBytes> regions_;
    size_t regionUsed_ = 0;
    std::unique_ptr<SpoolFile> spool_;
    bool direct_ = false;
};

}  // namespace rbexport

#endif
