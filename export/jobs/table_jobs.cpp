// SPDX-License-Identifier: MIT
#include "jobs/table_jobs.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include "files/interrupt.h"
#include "report/error.h"
#include "source/database.h"

namespace rbexport {

// Runs the work of many tables on a pool of threads while the calling thread hands the results on
// in table order, and stores the output of tables whose turn has not come. Run splits the tables
// into jobs by firsts_, and head_ tells a worker when its table may write straight to the target.
// Until then a StreamPart keeps its bytes in chunks counted by the shared PartMemory, then in a
// SpoolFile, and writes them out in that order. A part has no lock: the worker uses it from Start
// to Finish or FinishFailed, and only then does the giving thread call Give or GiveFailed.
TableJobs::TableJobs(size_t count, size_t threads)
    : count_(count), threads_(std::max<size_t>(threads, 1)) {
    // Job j runs from firsts_[j] up to firsts_[j + 1], so 3 tables give 0, 1, 2, 3, and no tables
    // give a single 0, which makes no job.
    for (size_t k = 0; k <= count; ++k) firsts_.push_back(k);
}

TableJobs::TableJobs(const std::vector<uint64_t> &costs, size_t threads)
    : count_(costs.size()), threads_(std::max<size_t>(threads, 1)), firsts_(TableBatches(costs)) {}

void TableJobs::CheckCancelled() const {
    if (cancelled()) throw ExportError(ErrorKind::Failure, "cancelled");
}

void TableJobs::Run(const std::function<void(size_t k)> &start,
                    const std::function<void(size_t k, size_t worker)> &work,
                    const std::function<void(size_t k, std::exception_ptr failure)> &give) {
    // One table's result on its way from worker to giving thread. A failure can be set by start
    // before work has had its turn, so only done says that the table is finished.
    struct Done {
        bool done = false;
        std::exception_ptr failure;
    };
    std::vector<Done> done(count_);
    const size_t jobs = firsts_.size() - 1;
    // With 4 threads the window is 8 jobs: job 8 is not taken up until the last table of job 0 has
    // been given.
    const size_t window = 2 * threads_;
    std::mutex mutex;
    // Two conditions, so that a table done wakes only the giving thread, and a job given only
    // one thread that waits for the window to move: with many small tables, waking every
    // thread each time costs more than their rows.
    std::condition_variable windowMoved, tableDone;
    size_t nextJob = 0;
    size_t headJob = 0;  // the job of the first table not given
    size_t awaited = 0;  // the table the giving thread waits for

    auto worker = [&](size_t self) {
        for (;;) {
            size_t first, end;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The wait also ends when the run is cancelled or no job is left; otherwise a
                // thread outside the window would sleep on and the join below would never return.
                windowMoved.wait(lock, [&] {
                    return cancelled() || nextJob >= jobs || nextJob < headJob + window;
                });
                if (cancelled() || nextJob >= jobs) return;
                first = firsts_[nextJob];
                end = firsts_[nextJob + 1];
                ++nextJob;
                // Taking the job and calling start happen under one lock, so no other worker can
                // start later tables in between. A throw is stored for its own table, and the
                // other tables of the job still get their start.
                for (size_t k = first; k < end; ++k) try {
                        if (start) start(k);
                    } catch (...) {
                        done[k].failure = std::current_exception();
                    }
            }
            for (size_t k = first; k < end; ++k) {
                // Leaving without setting done is allowed: cancelled_ is set only after give has
                // thrown, and by then the giving thread waits for no further table.
                if (cancelled()) return;
                // Only this thread writes the failure of a table before it is done.
                std::exception_ptr failure = done[k].failure;
                if (!failure) try {
                        work(k, self);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                std::lock_guard<std::mutex> lock(mutex);
                done[k].failure = failure;
                done[k].done = true;
                // A table that finishes before its turn needs no signal, because the giving thread
                // checks done under this mutex before it sleeps.
                if (k == awaited) tableDone.notify_one();
            }
        }
    };
    std::vector<std::thread> pool;
    // Threads beyond the number of jobs would find nothing to do, and with no jobs none is made.
    const size_t threads = std::min(threads_, jobs);
    pool.reserve(threads);
    for (size_t i = 0; i < threads; ++i) pool.emplace_back(worker, i);

    std::exception_ptr error;
    for (size_t k = 0; k < count_ && !error; ++k) {
        std::exception_ptr failure;
        {
            std::unique_lock<std::mutex> lock(mutex);
            awaited = k;
            tableDone.wait(lock, [&] { return done[k].done; });
            failure = done[k].failure;
        }
        try {
            give(k, failure);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (error) {
            // Set under the mutex, so that a worker cannot test the flag, miss the change and then
            // sleep through the notification.
            cancelled_.store(true, std::memory_order_relaxed);
            windowMoved.notify_all();
        } else {
            // Pairs with the acquire load in AtHead: a worker that sees k + 1 here also sees what
            // give(k) wrote. From then until table k + 1 is done this thread only waits, so that
            // worker has the target to itself.
            head_.store(k + 1, std::memory_order_release);
            // The window moves by whole jobs. With firsts_ 0, 3, 4, giving table 2 makes k + 1
            // equal to 3, and job 1 becomes the head.
            if (k + 1 == firsts_[headJob + 1]) {
                ++headJob;
                windowMoved.notify_one();
            }
        }
    }
    {
        // Every table is taken up: the threads still waiting for the window may end.
        std::lock_guard<std::mutex> lock(mutex);
        windowMoved.notify_all();
    }
    for (std::thread &thread : pool) thread.join();
    // Rethrown only after the join, since the workers use locals of this call by reference.
    if (error) std::rethrow_exception(error);
}

// 1000 records of 5 columns cost 5064. The product is taken in 64 bits, as two 32-bit factors can
// pass 32 bits, and a column count below 1 counts as 1.
uint64_t TableCost(uint32_t storedRecords, int columns) {
    return uint64_t{storedRecords} * static_cast<uint64_t>(std::max(columns, 1)) + kTableCost;
}

std::vector<uint64_t> TableCosts(const ReaderDatabase &db, const std::vector<int> &tables) {
    std::vector<uint64_t> costs;
    costs.reserve(tables.size());
    for (int t : tables) {
        const rbr_table &table = db.table(t);
        costs.push_back(TableCost(table.record_count, table.column_count));
    }
    return costs;
}

// The cost is tested before a table is added, so a large table ends the job it falls in rather
// than opening one. Costs 100, 40000, 5 give 0, 2, 3: tables 0 and 1 together, then table 2. No
// costs give a single 0.
std::vector<size_t> TableBatches(const std::vector<uint64_t> &costs) {
    std::vector<size_t> firsts;
    uint64_t cost = 0;
    for (size_t k = 0; k < costs.size(); ++k) {
        if (k == 0 || cost >= kBatchCost) {
            firsts.push_back(k);
            cost = 0;
        }
        cost += costs[k];
    }
    firsts.push_back(costs.size());
    return firsts;
}

// Needs no lock as long as each thread passes its own number: the slots are made in the
// constructor and never move. A number past the last slot throws from at().
TextDecoder &WorkerDecoders::For(size_t worker) {
    std::unique_ptr<TextDecoder> &decoder = decoders_.at(worker);
    if (!decoder) decoder = TextDecoder::Create(name_);
    if (!decoder) throw ExportError(ErrorKind::Failure, "cannot open the text decoder");
    return *decoder;
}

SpoolFile::SpoolFile() {
    std::error_code failure;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(failure);
    if (failure)
        throw ExportError(ErrorKind::Write,
                          "no directory for temporary files: " + failure.message());
#if defined(_WIN32)
    // Shared by the threads of the process, so that two spools made at once get different names;
    // the process number keeps other processes apart.
    static std::atomic<unsigned> serial{0};
    const std::string path =
        (dir / ("rbdump-" + std::to_string(_getpid()) + "-" + std::to_string(serial++) + ".tmp"))
            .string();
    // _O_TEMPORARY: the system deletes the file once its last handle is closed, however the
    // program ends.
    const int fd = _open(path.c_str(),
                         _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED,
                         _S_IREAD | _S_IWRITE);
    const int error = errno;
    if (fd >= 0) stream_ = _fdopen(fd, "w+b");
    if (fd >= 0 && stream_ == nullptr) _close(fd);
#else
    std::string path = (dir / "rbdump-XXXXXX").string();
    int fd = -1, error = 0;
#if defined(O_TMPFILE)
    // A file that never has a name: nothing, not even SIGKILL or a closed pipe's SIGPIPE, can
    // leave it behind.
    fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    error = errno;
#endif
    if (fd < 0) {
        // Where the file system has no such files: made and unlinked while the signal handler
        // waits, so that no signal it takes can leave the file behind.
        int slot = -1;
        InterruptCleanup::Create(
            path.c_str(),
            [&] {
                // mkstemp fills in the name within path itself, so the unlink below removes the
                // file just made. The open descriptor keeps the file usable without its name.
                fd = mkstemp(path.data());
                error = errno;
                if (fd >= 0) unlink(path.c_str());
                return fd >= 0;
            },
            slot);
        InterruptCleanup::Forget(slot);
    }
    if (fd >= 0) stream_ = fdopen(fd, "w+b");
    // A stream takes over the descriptor and closes it with fclose; where no stream could be made,
    // the descriptor is still ours to close.
    if (fd >= 0 && stream_ == nullptr) close(fd);
#endif
    if (stream_ == nullptr)
        throw ExportError(ErrorKind::Write, path + ": cannot create a temporary file: " +
                                                std::strerror(error != 0 ? error : errno));
    std::setvbuf(stream_, nullptr, _IONBF, 0);  // Output writes whole buffers
}

SpoolFile::~SpoolFile() {
    if (stream_ != nullptr) std::fclose(stream_);
}

void SpoolFile::CopyTo(Output &out) {
    errno = 0;
    // Going back to the start is also what the C library requires between writing a stream and
    // reading it.
    if (std::fflush(stream_) != 0 || std::fseek(stream_, 0, SEEK_SET) != 0)
        throw ExportError(ErrorKind::Write,
                          std::string("temporary file: read error: ") + std::strerror(errno));
    constexpr size_t kChunk = 64 * 1024;
    std::string &buffer = out.buffer();
    for (;;) {
        // Reads straight into out's buffer, behind whatever it already holds, and then cuts it
        // back to the bytes that came. A file of 100000 bytes gives 65536, flushed in the loop,
        // then 34464, a short read that ends it and is flushed after it.
        const size_t at = buffer.size();
        buffer.resize(at + kChunk);
        const size_t got = std::fread(buffer.data() + at, 1, kChunk, stream_);
        buffer.resize(at + got);
        if (got < kChunk) {
            if (std::ferror(stream_))
                throw ExportError(ErrorKind::Write, std::string("temporary file: read error: ") +
                                                        std::strerror(errno));
            break;
        }
        out.Flush();
    }
    out.Flush();
}

PartMemory::Chunk PartMemory::Take(size_t size) {
    Chunk chunk;
    std::lock_guard<std::mutex> lock(mutex_);
    // Compares with what is left instead of adding to held_, so neither side can wrap. With half a
    // block left a whole block is refused, while a smaller chunk can still be had.
    if (size > budget_ - std::min(held_, budget_)) {
        ++refused_;
        return chunk;
    }
    held_ += size;
    peak_ = std::max(peak_, held_);
    chunk.size = size;
    // Already counted in held_, but without an address: Keep sets data once it has found room in a
    // mapping.
    if (mapBlocks_ && size == block_) return chunk;
    if (size == block_ && !spare_.empty()) {
        chunk.bytes = std::move(spare_.back());
        spare_.pop_back();
    }
    if (!chunk.bytes) chunk.bytes.reset(new char[size]);
    chunk.data = chunk.bytes.get();
    return chunk;
}

// Only whole blocks are worth keeping, as Take reuses a spare for that size alone; a smaller chunk
// is freed with the parameter. Spares do not count as held.
void PartMemory::Return(Chunk chunk) {
    if (!chunk.bytes) return;  // counted until its mapping is released
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= chunk.size;
    if (chunk.size == block_) spare_.push_back(std::move(chunk.bytes));
}

void PartMemory::Release(std::vector<MappedBytes> mappings, size_t blocks) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a mapping there is only a count to undo, as when Keep took a block but could not map
    // a region for it.
    if (mappings.empty()) {
        held_ -= blocks;
        return;
    }
    if (!releaser_.joinable() && !ending_) {
        try {
            releaser_ = std::thread([this] {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    unmapWanted_.wait(lock, [&] { return ending_ || !unmapping_.empty(); });
                    // The wait ends with an empty list only when ending_ is set, so mappings still
                    // queued at the end are released before the thread stops.
                    if (unmapping_.empty()) return;
                    // The batch is taken out so that the slow unmapping runs without the lock, and
                    // Take and Return go on meanwhile.
                    auto batch = std::move(unmapping_);
                    unmapping_.clear();
                    lock.unlock();
                    size_t released = 0;
                    for (auto &[maps, bytes] : batch) {
                        maps.clear();
                        released += bytes;
                    }
                    lock.lock();
                    held_ -= released;
                }
            });
        } catch (const std::system_error &) {
            // No thread: released here.
        }
    }
    // Reached when the thread could not be started or the object is ending: the caller unmaps,
    // again outside the lock, and the count drops only afterwards.
    if (!releaser_.joinable()) {
        lock.unlock();
        mappings.clear();
        lock.lock();
        held_ -= blocks;
        return;
    }
    unmapping_.emplace_back(std::move(mappings), blocks);
    unmapWanted_.notify_one();
}

// The lock is let go before the join, because the releasing thread needs it to finish its last
// batch.
PartMemory::~PartMemory() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        unmapWanted_.notify_one();
    }
    if (releaser_.joinable()) releaser_.join();
}

size_t PartMemory::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

size_t PartMemory::peak() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

size_t PartMemory::refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

void StreamPart::Start(bool atHead) {
    if (atHead) {
        out_ = Output(target_.stream(), target_.name());
        direct_ = true;
        return;
    }
    // Both functions hold this part's address, so the part must stay where it is while out_ is in
    // use. The spool file is made only when asked for, so a part that fits in memory never opens
    // one.
    out_ = Output(
        "temporary file", [this](const char *bytes, size_t size) { return Keep(bytes, size); },
        [this] {
            spool_ = std::make_unique<SpoolFile>();
            return spool_->stream();
        });
}

// Returns how many bytes found room, fewer than size once the memory refuses. Since kept chunks
// are written out before the spool, bytes kept must come before any that are spooled.
size_t StreamPart::Keep(const char *bytes, size_t size) {
    size_t kept = 0;
    while (kept < size) {
        if (kept_.empty() || kept_.back().used == kept_.back().size) {
            // The first chunk as large as the first bytes (up to a block): a small table's
            // part holds what it wrote and no more.
            const size_t want =
                kept_.empty() ? std::min(size - kept, memory_.block()) : memory_.block();
            PartMemory::Chunk chunk = memory_.Take(want);
            if (chunk.size == 0) break;
            if (!chunk.bytes) {
                // A block of the part's mapping.
                const size_t region = std::max(kRegion / chunk.size, size_t{1}) * chunk.size;
                if (regions_.empty() || regionUsed_ + chunk.size > regions_.back().size()) {
                    try {
                        regions_.emplace_back(region);
                    } catch (...) {
                        // The chunk is not in kept_ yet, so Release of this part would not find it
                        // and its bytes would stay counted.
                        memory_.Release({}, chunk.size);
                        throw;
                    }
                    regionUsed_ = 0;
                }
                chunk.data = regions_.back().data() + regionUsed_;
                regionUsed_ += chunk.size;
            }
            kept_.push_back(std::move(chunk));
        }
        PartMemory::Chunk &last = kept_.back();
        const size_t n = std::min(size - kept, last.size - last.used);
        std::memcpy(last.data + last.used, bytes + kept, n);
        last.used += n;
        kept += n;
    }
    return kept;
}

void StreamPart::WriteWaiting() {
    for (PartMemory::Chunk &chunk : kept_) {
        // A chunk with bytes of its own is written by value, because its memory may go to another
        // part next. A mapped block is handed over as it is and never reused.
        if (chunk.bytes) target_.Write(chunk.data, chunk.used);
        else target_.Hand(chunk.data, chunk.used);
    }
    if (spool_) spool_->CopyTo(target_);
    Release();
}

void StreamPart::Release() {
    size_t blocks = 0;  // the bytes of the chunks in regions_
    for (PartMemory::Chunk &chunk : kept_) {
        // Counted before the move below, which empties chunk.bytes and would make an ordinary
        // chunk look like a mapped one.
        if (!chunk.bytes) blocks += chunk.size;
        memory_.Return(std::move(chunk));
    }
    kept_.clear();
    // What was handed is the pipe's until it is read: never written again, and unmapped.
    if (!regions_.empty()) memory_.Release(std::move(regions_), blocks);
    regions_.clear();
    regionUsed_ = 0;
    spool_.reset();
}

// The order keeps the bytes in sequence: what out_ still buffers joins the waiting part, that is
// written to the target, and only then does new output go there.
void StreamPart::GoDirect() {
    out_.Flush();
    WriteWaiting();
    out_ = Output(target_.stream(), target_.name());
    direct_ = true;
}

// Replacing out_ drops its buffer, while the chunks and the spool stay for Give.
void StreamPart::Finish() {
    out_.Flush();
    out_ = Output(nullptr, target_.name());
}

void StreamPart::FinishFailed() {
    out_.FlushAfterFailure();
    out_ = Output(nullptr, target_.name());
}

void StreamPart::Give() {
    // A direct part has already written its bytes to the target. For the others WriteWaiting
    // empties the part, so a second call would write nothing.
    if (!direct_) WriteWaiting();
}

void StreamPart::GiveFailed() {
    if (target_.failed()) return;
    try {
        Give();
    } catch (const ExportError &) {
    }
}

}  // namespace rbexport
