// SPDX-License-Identifier: MIT
#include "sqlite/sqlite_export.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/interrupt.h"
#include "files/table_file.h"
#include "formats/format_writer.h"
#include "report/error.h"
#include "rows/typed_rows.h"
#include "sql/dialect.h"
#include "tables/choice.h"
#include "tables/names.h"
#include "values/text_encoding.h"

#if defined(RBEXPORT_LAZY_LIBRARIES)
#include "files/lazy_library.h"
// libsqlite3's functions, looked up when the first SQLite file is written.
#define RBEXPORT_SQLITE_CALLS(X) \
    X(sqlite3_bind_double)       \
    X(sqlite3_bind_int64)        \
    X(sqlite3_bind_null)         \
    X(sqlite3_bind_text)         \
    X(sqlite3_close)             \
    X(sqlite3_close_v2)          \
    X(sqlite3_db_config)         \
    X(sqlite3_errmsg)            \
    X(sqlite3_exec)              \
    X(sqlite3_finalize)          \
    X(sqlite3_free)              \
    X(sqlite3_get_autocommit)    \
    X(sqlite3_open_v2)           \
    X(sqlite3_prepare_v2)        \
    X(sqlite3_reset)             \
    X(sqlite3_step)
namespace rbexport {
namespace {
struct SqliteCalls {
    RBEXPORT_SQLITE_CALLS(RBEXPORT_LAZY_MEMBER)
};
const SqliteCalls &Sqlite() {
    static const SqliteCalls calls = [] {
        static const LazyLibrary library("libsqlite3.so.0");
        SqliteCalls table;
        RBEXPORT_SQLITE_CALLS(RBEXPORT_LAZY_LOAD)
        return table;
    }();
    return calls;
}
}  // namespace
}  // namespace rbexport
#define sqlite3_bind_double (::rbexport::Sqlite().sqlite3_bind_double)
#define sqlite3_bind_int64 (::rbexport::Sqlite().sqlite3_bind_int64)
#define sqlite3_bind_null (::rbexport::Sqlite().sqlite3_bind_null)
#define sqlite3_bind_text (::rbexport::Sqlite().sqlite3_bind_text)
#define sqlite3_close (::rbexport::Sqlite().sqlite3_close)
#define sqlite3_close_v2 (::rbexport::Sqlite().sqlite3_close_v2)
#define sqlite3_db_config (::rbexport::Sqlite().sqlite3_db_config)
#define sqlite3_errmsg (::rbexport::Sqlite().sqlite3_errmsg)
#define sqlite3_exec (::rbexport::Sqlite().sqlite3_exec)
#define sqlite3_finalize (::rbexport::Sqlite().sqlite3_finalize)
#define sqlite3_free (::rbexport::Sqlite().sqlite3_free)
#define sqlite3_get_autocommit (::rbexport::Sqlite().sqlite3_get_autocommit)
#define sqlite3_open_v2 (::rbexport::Sqlite().sqlite3_open_v2)
#define sqlite3_prepare_v2 (::rbexport::Sqlite().sqlite3_prepare_v2)
#define sqlite3_reset (::rbexport::Sqlite().sqlite3_reset)
#define sqlite3_step (::rbexport::Sqlite().sqlite3_step)
#endif

namespace rbexport {
namespace {

namespace fs = std::filesystem;

// The file being written, removed unless Finish renames it into place.
class SqliteFile {
public:
    // keepName: empty to replace a file that is at final when the file is done; else the name
    // of the option that would, for the message that refuses to.
    SqliteFile(std::string temporary, std::string final, std::string keepName)
        : temporary_(std::move(temporary)), final_(std::move(final)),
          keepName_(std::move(keepName)) {
        // Made while the signal handler knows it, as a table file is.
        int status = SQLITE_OK;
        int createError = 0;
        InterruptCleanup::Create(
            temporary_.c_str(),
            [&] {
                // Made here first, exclusively and not through a link, and kept open so that
                // it can be told from a file put in its place; SQLite then opens the empty file
                // as a new database, refusing a link.
                mine_ = CreateExclusive(temporary_);
                if (mine_ == nullptr) {
                    createError = errno;
                    status = SQLITE_CANTOPEN;
                    return false;
                }
                status = sqlite3_open_v2(temporary_.c_str(), &handle_,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX
#if defined(SQLITE_OPEN_NOFOLLOW)
                                             | SQLITE_OPEN_NOFOLLOW
#endif
                                         ,
                                         nullptr);
                return true;  // even a failed open is closed and its file removed by Abandon
            },
            slot_);
        try {
            if (mine_ == nullptr)
                throw ExportError(ErrorKind::Write,
                                  temporary_ + ": cannot create: " + std::strerror(createError));
            if (status != SQLITE_OK) Fail("cannot create " + temporary_);
            // The file takes its own name only once complete: a journal would guard nothing.
            // 16 KiB pages: fewer page splits than 4 KiB, less copying than 64 KiB.
            Exec(
                "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                "PRAGMA locking_mode = EXCLUSIVE; PRAGMA page_size = 16384;");
        } catch (...) {
            Abandon();  // no destructor runs for an object never made
            throw;
        }
    }
    ~SqliteFile() { Abandon(); }
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    sqlite3 *get() const { return handle_; }

    void Exec(const std::string &sql) {
        char *message = nullptr;
        if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message != nullptr ? message : "unknown error";
            sqlite3_free(message);
            throw ExportError(ErrorKind::Write, final_ + ": SQLite: " + text);
        }
    }

    [[noreturn]] void Fail(const std::string &what) {
        std::string detail = handle_ != nullptr ? sqlite3_errmsg(handle_) : "out of memory";
        throw ExportError(ErrorKind::Write, final_ + ": " + what + ": SQLite: " + detail);
    }

    void Finish() {
        sqlite3 *handle = std::exchange(handle_, nullptr);
        if (sqlite3_close(handle) != SQLITE_OK) {
            handle_ = handle;  // the destructor closes it and removes the file
            Fail("cannot close");
        }
        // Known to the signal handler until it has its name, or is gone.
        InterruptCleanup::Finish(slot_, [this] {
            PlaceFinishedFile(std::exchange(mine_, nullptr), temporary_, final_, keepName_);
        });
    }

private:
    // The file closed and removed unless Finish took it; no longer the signal handler's.
    void Abandon() {
        if (handle_ != nullptr) sqlite3_close_v2(std::exchange(handle_, nullptr));
        if (mine_ != nullptr) {
            if (StillTheFile(mine_, temporary_)) std::remove(temporary_.c_str());
            std::fclose(std::exchange(mine_, nullptr));
        }
        InterruptCleanup::Forget(std::exchange(slot_, -1));
    }

    std::string temporary_;
    std::string final_;
    std::string keepName_;
    std::FILE *mine_ = nullptr;  // the file as this writer made it
    sqlite3 *handle_ = nullptr;
    int slot_ = -1;  // of InterruptCleanup
};

// SQLite's CREATE TABLE takes time in the tables the file already holds: it reads the schema
// table back for the new table's row (a scan of every row) and clears a cache kept by every
// table the connection knows. Over tens of thousands of tables that is quadratic. So the schema
// table's rows are set aside as the tables are written: every kTables tables they move into a
// private temporary database and the connection forgets their tables (PRAGMA writable_schema =
// RESET: the schema it reads back is then nearly empty). Restore puts every row back in its
// order under its rowid, with the pages it names: the file holds what plain CREATE TABLEs leave.
// One is kept for the whole file: with several databases in it, putting every row back after
// each database would read the whole schema again each time (quadratic in the databases).
class SchemaAside {
public:
    static constexpr size_t kTables = 64;

    explicit SchemaAside(SqliteFile &file) : file_(file) {
        // A connection in defensive mode refuses writes to the schema table (never this file's
        // default; said for a library built otherwise).
#if defined(SQLITE_DBCONFIG_DEFENSIVE)
        sqlite3_db_config(file.get(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
#endif
        // An empty name: a temporary file of SQLite's own, removed when the file is closed.
        // Attached after main, it never takes the place of a table written.
        file.Exec(
            "ATTACH DATABASE '' AS rbexport_aside; "
            "CREATE TABLE rbexport_aside.schema_rows(type, name, tbl_name, rootpage, sql)");
    }

    // After each table is written (its transaction committed).
    void TableWritten() {
        if (++pending_ == kTables) Move();
    }

    // Once every table is written: the schema table as the tables were created.
    void Restore() {
        Move();
        file_.Exec(
            "PRAGMA writable_schema = ON; "
            "INSERT INTO main.sqlite_master (rowid, type, name, tbl_name, rootpage, sql) "
            "SELECT rowid, type, name, tbl_name, rootpage, sql FROM rbexport_aside.schema_rows "
            "ORDER BY rowid; "
            "PRAGMA writable_schema = RESET; "
            "DETACH DATABASE rbexport_aside");
    }

    // Drops the tables last made (the tables of a database that failed), wherever their rows
    // are: they come back to the schema table alone for DROP TABLE, and are no longer set aside.
    void Drop(const std::vector<std::string> &names);

private:
    void Move() {
        if (pending_ == 0) return;
        pending_ = 0;
        file_.Exec(
            "PRAGMA writable_schema = ON; BEGIN; "
            "INSERT INTO rbexport_aside.schema_rows "
            "SELECT type, name, tbl_name, rootpage, sql FROM main.sqlite_master ORDER BY rowid; "
            "DELETE FROM main.sqlite_master; COMMIT; "
            "PRAGMA writable_schema = RESET");
    }

    SqliteFile &file_;
    size_t pending_ = 0;
};

class Statement {
public:
    Statement(SqliteFile &file, const std::string &sql) : file_(file) {
        if (sqlite3_prepare_v2(file.get(), sql.c_str(), static_cast<int>(sql.size()), &handle_,
                               nullptr) != SQLITE_OK)
            file.Fail("cannot prepare an INSERT");
    }
    ~Statement() { sqlite3_finalize(handle_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void Bind(int column, const struct Slot &slot, const std::string &arena);
    void BindText(int column, const std::string &text) {
        if (sqlite3_bind_text(handle_, column + 1, text.data(), static_cast<int>(text.size()),
                              SQLITE_STATIC) != SQLITE_OK)
            file_.Fail("cannot bind a value");
    }

    void Run() {
        if (sqlite3_step(handle_) != SQLITE_DONE) file_.Fail("cannot insert a row");
        sqlite3_reset(handle_);
    }

private:
    SqliteFile &file_;
    sqlite3_stmt *handle_ = nullptr;
};

// One field as it is bound: a number, or text kept in its batch's arena.
struct Slot {
    enum class Kind : uint8_t { Null, Integer, Real, Text } kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    uint32_t offset = 0, length = 0;  // Text: in the arena
};

void Statement::Bind(int column, const Slot &slot, const std::string &arena) {
    int at = column + 1;
    int status = SQLITE_OK;
    switch (slot.kind) {
        case Slot::Kind::Null: status = sqlite3_bind_null(handle_, at); break;
        case Slot::Kind::Integer: status = sqlite3_bind_int64(handle_, at, slot.integer); break;
        case Slot::Kind::Real: status = sqlite3_bind_double(handle_, at, slot.real); break;
        case Slot::Kind::Text:
            status = sqlite3_bind_text(handle_, at, arena.data() + slot.offset,
                                       static_cast<int>(slot.length), SQLITE_STATIC);
            break;
    }
    if (status != SQLITE_OK) file_.Fail("cannot bind a value");
}

void SchemaAside::Drop(const std::vector<std::string> &names) {
    if (names.empty()) return;
    Move();
    file_.Exec("PRAGMA writable_schema = ON; BEGIN");
    {
        Statement back(file_,
                       "INSERT INTO main.sqlite_master (type, name, tbl_name, rootpage, sql) "
                       "SELECT type, name, tbl_name, rootpage, sql FROM "
                       "rbexport_aside.schema_rows WHERE tbl_name = ?1 ORDER BY rowid");
        Statement forget(file_, "DELETE FROM rbexport_aside.schema_rows WHERE tbl_name = ?1");
        for (const std::string &name : names) {
            back.BindText(0, name);
            back.Run();
            forget.BindText(0, name);
            forget.Run();
        }
    }
    file_.Exec("COMMIT; PRAGMA writable_schema = RESET");
    for (const std::string &name : names)
        file_.Exec("DROP TABLE " + QuoteIdentifier(SqlDialect::Sqlite, name));
}

// Rows of one table in their bound form, made by the reading thread for the writing one.
struct Batch {
    size_t table = 0;  // index into the tables written
    size_t rows = 0;
    bool last = false;  // the table's last batch
    std::vector<Slot> slots;
    std::string arena;
    std::vector<std::string> warnings;  // each naming its table, column and record
    std::vector<std::string> changes;   // the last batch: the table's lines of the summary
    std::vector<TableDamage> damaged;   // the last batch: the table's damage, if any
    // In a table's first batch, its columns' names (made by the reading thread, with its own
    // decoder, so that no table's names wait in memory before their turn).
    std::vector<std::string> columns;
    void Clear(size_t newTable) {
        table = newTable;
        rows = 0;
        last = false;
        slots.clear();
        arena.clear();
        warnings.clear();
        changes.clear();
        damaged.clear();
        columns.clear();
    }
};

// Reading and converting the rows takes about as long as SQLite takes to insert them, so the
// tables are read on threads of their own (up to --jobs, each with a text decoder of its own)
// while the caller's thread writes, table after table. Each table has a queue of a few batches:
// the writer takes the batches of the table at its head, a reader that runs ahead waits once its
// table's queue is full, and a table is taken up only within 2 x threads tables of the one being
// written, so that memory stays bounded. Warnings travel in the batches: every callback runs on
// the caller's thread, in table order. The threads start once: with several databases in one
// file, each database's tables are added as it is opened and read after those added before, so
// that no database waits for threads of its own.
class RowPipeline {
public:
    static constexpr size_t kBatchRows = 1024;
    static constexpr size_t kQueued = 4;

    // threads: how many read (none when no table will be added); shareDecoder: one thread,
    // which reads with decoder (the caller uses it for nothing else meanwhile); else each thread
    // opens a decoder like it. onDemand: a thread is started (up to threads) only when the writer
    // waits for a table that no thread has taken up, every thread being busy: SQLite's one
    // writer is what takes longest, and more threads than keep it fed only wake each other and
    // share the lock (with small databases by the dozen for each: slower than one thread).
    RowPipeline(TextDecoder &decoder, size_t threads, bool shareDecoder, bool onDemand = false)
        : decoder_(decoder), window_(2 * std::max<size_t>(threads, 1)), maxThreads_(threads),
          shareDecoder_(shareDecoder && threads <= 1) {
        if (!onDemand)
            for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Produce(); });
    }
    ~RowPipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
            windowMoved_.notify_all();
            for (Unit &unit : units_) unit.space.notify_all();
        }
        for (std::thread &thread : threads_) thread.join();
    }
    RowPipeline(const RowPipeline &) = delete;
    RowPipeline &operator=(const RowPipeline &) = delete;

    // A database's tables, to be read after those added before: names[i] names tables[i] in
    // what is written (db and names outlive the pipeline's use of them).
    // Returns the number of the first of them (tables are numbered from 0 in the order added).
    size_t Add(const ReaderDatabase &db, const std::vector<int> &tables,
               const std::vector<TableNames> &names, int decimalScale) {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t first = base_ + units_.size();
        for (size_t t = 0; t < tables.size(); ++t) {
            units_.emplace_back(db, tables[t], names[t], decimalScale);
            windowMoved_.notify_one();
        }
        return first;
    }
    // No table is added from now on: the threads end once every table is read.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        windowMoved_.notify_all();
    }
    // Tables added and not yet written.
    size_t waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return base_ + units_.size() - head_;
    }
    // Once the tables before end are written or given up: waits until no thread reads them
    // (a reader leaves a table given up at its next batch), then forgets them, so that their
    // databases may go.
    void Release(size_t end) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (base_ < end) {
            Unit &unit = units_.front();
            unitLeft_.wait(lock, [&] { return !unit.active; });
            units_.pop_front();
            ++base_;
        }
    }

    // The next batch, in table order; an error of a reading thread is thrown here, at its table.
    std::unique_ptr<Batch> Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        Unit &unit = At(head_);
        if (unit.ready.empty() && !unit.error && nextToStart_ <= head_) Grow();
        headReady_.wait(lock, [&] { return !unit.ready.empty() || unit.error; });
        if (unit.ready.empty()) std::rethrow_exception(unit.error);
        std::unique_ptr<Batch> batch = std::move(unit.ready.front());
        unit.ready.pop_front();
        unit.space.notify_one();
        if (batch->last) {
            ++head_;
            windowMoved_.notify_one();
        }
        return batch;
    }
    // Gives a written batch back for reuse.
    void Recycle(std::unique_ptr<Batch> batch) {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(batch));
    }
    // The writer gives up the count tables from the head on (those of a database that failed,
    // the one at the head included): they are read no further, and what they made is dropped.
    void Skip(size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t u = head_; u < head_ + count; ++u) {
            Unit &unit = At(u);
            unit.skipped = true;
            for (std::unique_ptr<Batch> &batch : unit.ready) spare_.push_back(std::move(batch));
            unit.ready.clear();
            unit.space.notify_all();
        }
        head_ += count;
        nextToStart_ = std::max(nextToStart_, head_);
        windowMoved_.notify_all();
    }

private:
    struct Cancelled {};
    struct Unit {
        Unit(const ReaderDatabase &database, int index, const TableNames &tableNames, int scale)
            : db(database), table(index), names(tableNames), decimalScale(scale) {}
        const ReaderDatabase &db;
        int table;
        const TableNames &names;
        int decimalScale;
        std::deque<std::unique_ptr<Batch>> ready;
        std::exception_ptr error;       // what ended the table's reading
        std::condition_variable space;  // a batch was taken: its reader may go on
        bool skipped = false;           // given up by the writer
        bool active = false;            // a thread reads it
    };
    Unit &At(size_t u) { return units_.at(u - base_); }

    // Under the lock, on the writer's thread: one more thread when the writer waits for a
    // table that none has taken up, and every thread is busy.
    void Grow() {
        const size_t added = base_ + units_.size();
        if (threads_.size() >= maxThreads_ || idle_ + starting_ > 0 || nextToStart_ >= added ||
            nextToStart_ >= head_ + window_)
            return;
        ++starting_;
        threads_.emplace_back([this] { Produce(); });
    }

    std::unique_ptr<Batch> Take(size_t unit) {
        std::unique_ptr<Batch> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_ || At(unit).skipped) throw Cancelled{};
            if (!spare_.empty()) {
                batch = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!batch) batch = std::make_unique<Batch>();
        batch->Clear(unit);
        return batch;
    }

    void Hand(std::unique_ptr<Batch> batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        Unit &unit = At(batch->table);
        unit.space.wait(lock,
                        [&] { return unit.ready.size() < kQueued || cancelled_ || unit.skipped; });
        if (cancelled_ || unit.skipped) {
            spare_.push_back(std::move(batch));
            throw Cancelled{};
        }
        if (batch->table == head_) headReady_.notify_one();
        unit.ready.push_back(std::move(batch));
    }

    void Produce() {
        bool started = false;  // (starting_ counts this thread until it first waits)
        std::unique_ptr<TextDecoder> own;
        TextDecoder *decoder = &decoder_;
        for (;;) {
            size_t u;
            Unit *unit;  // taken under the lock: Add may grow units_ meanwhile
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!started) {
                    started = true;
                    --starting_;
                }
                ++idle_;
                windowMoved_.wait(lock, [&] {
                    const size_t added = base_ + units_.size();
                    return cancelled_ || (closed_ && nextToStart_ >= added) ||
                           (nextToStart_ < added && nextToStart_ < head_ + window_);
                });
                --idle_;
                if (cancelled_ || nextToStart_ >= base_ + units_.size()) return;
                u = nextToStart_++;
                unit = &At(u);
                unit->active = true;
            }
            try {
                if (!shareDecoder_ && !own) {
                    own = TextDecoder::Create(decoder_.name());
                    if (!own) throw ExportError(ErrorKind::Failure, "cannot open the text decoder");
                    decoder = own.get();
                }
                ProduceTable(u, *unit, *decoder);
            } catch (const Cancelled &) {
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                At(u).error = std::current_exception();
                if (u == head_) headReady_.notify_one();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            At(u).active = false;
            unitLeft_.notify_all();
            if (cancelled_) return;  // else a table given up: on to the next
        }
    }

    void ProduceTable(size_t u, const Unit &unit, TextDecoder &decoder) {
        const ReaderDatabase &db = unit.db;
        std::unique_ptr<Batch> batch = Take(u);
        Batch *current = batch.get();
        Warnings warnings(
            [&current](const std::string &message) { current->warnings.push_back(message); });
        TypedRows rows(db, unit.table, decoder, unit.decimalScale, warnings, false);
        // The names that NamesFor gives, the reading's extra columns kept free.
        const std::vector<std::string> names =
            db.Headers(unit.table, decoder, db.reading().ExtraColumns());
        batch->columns = names;
        const int columns = rows.table().column_count;
        const ReadChoice &choice = db.reading();
        while (rows.Next()) {
            const size_t rowStart = current->slots.size();
            try {
                for (int c = 0; c < columns; ++c)
                    Convert(rows.Get(c), static_cast<size_t>(c), warnings, *current);
            } catch (const ExportError &error) {
                if (!rows.RowDamaged(error)) throw;
                current->slots.resize(rowStart);  // the rows before it are what is written
                break;
            }
            if (choice.withPosition()) {
                Slot position;
                position.kind = Slot::Kind::Integer;
                position.integer = rbr_cursor_position(rows.cursor());
                current->slots.push_back(position);
            }
            if (choice.withState()) {
                const std::string_view state = rbr_state_name(rbr_cursor_state(rows.cursor()));
                TypedValue text;
                text.kind = TypedValue::Kind::Text;
                text.text = state;
                Convert(text, static_cast<size_t>(columns), warnings, *current);
            }
            warnings.Flush(unit.names.table, names, rows.record(), rows.position());
            if (++current->rows == kBatchRows) {
                Hand(std::move(batch));
                batch = Take(u);
                current = batch.get();
            }
        }
        current->last = true;
        current->changes = warnings.SummaryLines();
        current->damaged = warnings.damaged();
        Hand(std::move(batch));
    }

    static void Convert(const TypedValue &v, size_t column, Warnings &warnings, Batch &batch) {
        Slot slot;
        switch (v.kind) {
            case TypedValue::Kind::Null: break;
            case TypedValue::Kind::Integer:
                slot.kind = Slot::Kind::Integer;
                slot.integer = v.integer;
                break;
            case TypedValue::Kind::Real:
                if (std::isnan(v.real)) [[unlikely]] {
                    warnings.Add(column, "sql-nonfinite",
                                 "a real that is not a number (NaN) is written as NULL: SQLite "
                                 "stores none");
                    break;
                }
                slot.kind = Slot::Kind::Real;
                slot.real = v.real;
                break;
            case TypedValue::Kind::Decimal:
                switch (SqliteDecimalFormOf(v.text, slot.integer, &slot.real)) {
                    case SqliteDecimalForm::Integer: slot.kind = Slot::Kind::Integer; break;
                    case SqliteDecimalForm::Real: slot.kind = Slot::Kind::Real; break;
                    case SqliteDecimalForm::Text: AppendText(v, batch, slot); break;
                }
                break;
            default: AppendText(v, batch, slot); break;
        }
        batch.slots.push_back(slot);
    }

    static void AppendText(const TypedValue &v, Batch &batch, Slot &slot) {
        slot.kind = Slot::Kind::Text;
        slot.offset = static_cast<uint32_t>(batch.arena.size());
        slot.length = static_cast<uint32_t>(v.text.size());
        batch.arena.append(v.text.data(), v.text.size());
    }

    TextDecoder &decoder_;
    std::mutex mutex_;
    // Each wakes only whom it concerns: with many small tables, waking every reader for each
    // batch costs more than the batches.
    std::condition_variable headReady_;    // the writer: a batch of the table at the head
    std::condition_variable windowMoved_;  // a reader: a table may be taken up
    std::condition_variable unitLeft_;     // the writer: a thread has left a table
    std::deque<Unit> units_;  // the tables added and not released (a deque: none moves)
    size_t base_ = 0;         // the number of units_.front()
    std::vector<std::unique_ptr<Batch>> spare_;
    size_t window_;
    size_t maxThreads_;
    bool shareDecoder_;
    size_t head_ = 0;         // the table being written
    size_t nextToStart_ = 0;  // the next table to read
    size_t idle_ = 0;         // threads waiting for a table
    size_t starting_ = 0;     // threads started that have not yet waited
    bool closed_ = false;
    bool cancelled_ = false;
    std::vector<std::thread> threads_;  // last: started once everything above is in place
};

// The tables of db that go into the file: those with columns, under the names of NamesFor, and
// the scale their decimals are written with.
struct ChosenTables {
    std::vector<int> tables;
    std::vector<TableNames> names;
    int scale = 0;
};
ChosenTables ChooseSqliteTables(const ReaderDatabase &db, TextDecoder &decoder,
                                const SqliteExportOptions &options, Warnings &warnings) {
    ChosenTables chosen;
    for (int index : ChooseTables(db, decoder, options.tables)) {
        if (db.table(index).column_count > 0) chosen.tables.push_back(index);
        else
            warnings.Once("sql-no-columns",
                          "a table without columns is left out of the SQLite "
                          "file (" +
                              ListedName(db.DisplayName(index, decoder)) + ")");
    }
    // The tables' names now, each table's column names as it is read (Batch::columns).
    chosen.names = NamesFor(db, chosen.tables, decoder, false);
    chosen.scale = DecimalScaleFor(db, options.decimalScale, warnings);
    return chosen;
}

void CheckOutPath(const std::string &outPath, const SqliteExportOptions &options) {
    std::error_code failure;
    if (fs::exists(outPath, failure) && !options.force)
        throw ExportError(ErrorKind::Write, AlreadyExists(outPath, options.forceName));
    if (fs::is_directory(outPath, failure))
        throw ExportError(ErrorKind::Write, outPath + ": is a directory");
}

std::unique_ptr<TextDecoder> DecoderFor(const SqliteExportOptions &options) {
    std::unique_ptr<TextDecoder> decoder = TextDecoder::Create(options.encoding);
    if (!decoder)
        throw ExportError(ErrorKind::Usage, "unknown encoding \"" + options.encoding +
                                                "\": iconv has no conversion from it to UTF-8");
    return decoder;
}

// Each chosen table created and filled, one transaction each, from the batches of pipeline (to
// which its tables were added, the first of them at its head), the schema's rows set aside as
// the tables are made (SchemaAside); changes gets the summary lines of the values written
// differently from what is stored, for the caller to give once every table is written; created
// gets each table's name as it is created.
void WriteTables(SqliteFile &file, SchemaAside &aside, RowPipeline &pipeline,
                 const ReaderDatabase &db, const ChosenTables &chosen,
                 const SqliteExportOptions &options,
                 const std::function<void(const std::string &)> &give, SqliteExportSummary &summary,
                 std::vector<std::string> &changes, std::vector<std::string> *created = nullptr) {
    const std::vector<int> &tables = chosen.tables;
    const std::vector<TableNames> &names = chosen.names;
    const std::vector<std::string> extras = options.reading.ExtraColumns();
    for (size_t t = 0; t < tables.size(); ++t) {
        const rbr_table &table = db.table(tables[t]);
        std::unique_ptr<Batch> batch = pipeline.Next();
        file.Exec(CreateTableSql(SqlDialect::Sqlite, table, names[t].table, batch->columns,
                                 chosen.scale, false, extras));
        if (created != nullptr) created->push_back(names[t].table);
        const size_t columns = static_cast<size_t>(table.column_count) + extras.size();
        std::string insert =
            "INSERT INTO " + QuoteIdentifier(SqlDialect::Sqlite, names[t].table) + " VALUES (";
        for (size_t c = 0; c < columns; ++c) insert += c > 0 ? ", ?" : "?";
        insert += ")";
        file.Exec("BEGIN TRANSACTION");
        Statement statement(file, insert);
        for (;;) {
            for (const std::string &message : batch->warnings) give(message);
            for (size_t r = 0; r < batch->rows; ++r) {
                for (size_t c = 0; c < columns; ++c)
                    statement.Bind(static_cast<int>(c), batch->slots[r * columns + c],
                                   batch->arena);
                statement.Run();
            }
            summary.rows += batch->rows;
            changes.insert(changes.end(), batch->changes.begin(), batch->changes.end());
            summary.damaged.insert(summary.damaged.end(), batch->damaged.begin(),
                                   batch->damaged.end());
            const bool last = batch->last;
            pipeline.Recycle(std::move(batch));
            if (last) break;
            batch = pipeline.Next();
        }
        file.Exec("COMMIT");
        aside.TableWritten();
        ++summary.tables;
    }
}

}  // namespace

SqliteExportSummary ExportToSqlite(const std::string &dbPath, const std::string &outPath,
                                   const SqliteExportOptions &options) {
    std::unique_ptr<TextDecoder> decoder = DecoderFor(options);
    auto give = [&](const std::string &message) {
        if (options.warning) options.warning(message);
        else std::fprintf(stderr, "rbdump: warning: %s\n", message.c_str());
    };
    Warnings warnings(give);
    ReaderDatabase opened(
        dbPath, options.schema.empty() ? std::nullopt : std::optional<std::string>(options.schema),
        FILE_TYPE_RBASE, warnings);
    opened.SetReading(options.reading);
    const ReaderDatabase &db = opened;
    const ChosenTables chosen = ChooseSqliteTables(db, *decoder, options, warnings);
    CheckOutPath(outPath, options);
    SqliteFile file(PartialPath(outPath), outPath,
                    options.force ? std::string() : options.forceName);
    SqliteExportSummary summary;
    std::vector<std::string> changes;
    SchemaAside aside(file);
    {
        RowPipeline pipeline(
            *decoder,
            std::min(static_cast<size_t>(std::max(options.jobs, 1)), chosen.tables.size()), true);
        pipeline.Add(db, chosen.tables, chosen.names, chosen.scale);
        pipeline.Close();
        WriteTables(file, aside, pipeline, db, chosen, options, give, summary, changes);
    }
    aside.Restore();
    file.Finish();
    for (const std::string &line : changes) give(line);
    return summary;
}

SqliteExportSummary ExportManyToSqlite(
    const std::vector<SqliteSource> &sources, const std::string &outPath,
    const SqliteExportOptions &options,
    const std::function<void(size_t k, const ExportError &)> &failed) {
    std::unique_ptr<TextDecoder> decoder = DecoderFor(options);
    CheckOutPath(outPath, options);
    SqliteFile file(PartialPath(outPath), outPath,
                    options.force ? std::string() : options.forceName);
    const std::string catalog = "_database";
    // The tables' names (lowered) of the databases written, and those of the databases opened
    // ahead as their names were first worked out.
    std::set<std::string> taken = {AsciiLower(catalog)};
    std::set<std::string> claimed = taken;
    SqliteExportSummary summary;
    struct Written {
        size_t source;
        int tables;
    };
    std::vector<Written> written;
    SchemaAside aside(file);

    // The databases are opened on this thread a few ahead of the one written, each one's tables
    // added to one pipeline whose threads read them all; what an opening said waits for its
    // database's turn. A table's name there is worked out as the databases before it would
    // name theirs if they were all written (the warnings of its rows name it): should one of
    // them fail (or be renamed), that can change, and a database whose names do is read again
    // under the right ones.
    struct Opened {
        Warnings said;  // captured
        std::unique_ptr<ReaderDatabase> db;
        ChosenTables chosen;
        std::vector<std::string> prefixed;  // before UniqueNames
        std::exception_ptr failure;         // of the opening
        size_t firstUnit = 0;
        size_t renames = 0;  // renamed at its names' working out
    };
    const size_t threads = static_cast<size_t>(std::max(options.jobs, 1));
    std::deque<Opened> ahead;                              // sources[k], sources[k + 1], ... opened
    RowPipeline pipeline(*decoder, threads, false, true);  // after ahead: its threads end first
    size_t opened = 0;
    size_t renamed = 0;  // databases whose names were not those first worked out
    const size_t window = 2 * threads;
    auto open = [&] {
        Opened &o = ahead.emplace_back();
        const SqliteSource &source = sources[opened++];
        o.said.Capture();
        try {
            o.db = std::make_unique<ReaderDatabase>(source.path, std::nullopt, FILE_TYPE_RBASE,
                                                    o.said);
            o.db->SetReading(options.reading);
            o.chosen = ChooseSqliteTables(*o.db, *decoder, options, o.said);
            for (const TableNames &names : o.chosen.names)
                o.prefixed.push_back(source.prefix + "_" + names.table);
            const std::vector<std::string> unique = UniqueNames(o.prefixed, "table_", claimed);
            for (size_t t = 0; t < unique.size(); ++t) {
                o.chosen.names[t].table = unique[t];
                claimed.insert(AsciiLower(unique[t]));
            }
            o.renames = renamed;
            o.firstUnit = pipeline.Add(*o.db, o.chosen.tables, o.chosen.names, o.chosen.scale);
        } catch (...) {
            o.failure = std::current_exception();
        }
        if (opened == sources.size()) pipeline.Close();
    };
    auto unclaim = [&](const ChosenTables &chosen) {
        for (const TableNames &names : chosen.names) claimed.erase(AsciiLower(names.table));
    };
    if (sources.empty()) pipeline.Close();
    for (size_t k = 0; k < sources.size(); ++k) {
        while (opened < sources.size() &&
               (ahead.empty() || (ahead.size() <= window && pipeline.waiting() < window)))
            open();
        Opened &o = ahead.front();
        const SqliteSource &source = sources[k];
        // A database's warnings name it.
        auto give = [&](const std::string &message) {
            const std::string named = source.path + ": " + message;
            if (options.warning) options.warning(named);
            else std::fprintf(stderr, "rbdump: warning: %s\n", named.c_str());
        };
        std::vector<std::string> created;
        const int before = summary.tables;
        const size_t damagedBefore = summary.damaged.size();
        const size_t units = o.chosen.tables.size();
        bool readAgain = false;
        try {
            Warnings warnings(give);
            o.said.Replay(warnings);
            if (o.failure) std::rethrow_exception(o.failure);
            if (o.renames != renamed) {
                const std::vector<std::string> unique = UniqueNames(o.prefixed, "table_", taken);
                for (size_t t = 0; t < unique.size() && !readAgain; ++t)
                    readAgain = unique[t] != o.chosen.names[t].table;
                if (readAgain) {
                    ++renamed;
                    pipeline.Skip(units);
                    pipeline.Release(o.firstUnit + units);
                    unclaim(o.chosen);
                    for (size_t t = 0; t < unique.size(); ++t) {
                        o.chosen.names[t].table = unique[t];
                        claimed.insert(AsciiLower(unique[t]));
                    }
                }
            }
            std::vector<std::string> changes;
            if (readAgain) {
                RowPipeline again(*decoder, std::min<size_t>(1, units), true);
                again.Add(*o.db, o.chosen.tables, o.chosen.names, o.chosen.scale);
                again.Close();
                WriteTables(file, aside, again, *o.db, o.chosen, options, give, summary, changes,
                            &created);
            } else {
                WriteTables(file, aside, pipeline, *o.db, o.chosen, options, give, summary, changes,
                            &created);
            }
            for (const std::string &line : changes) give(line);
            for (const TableNames &names : o.chosen.names) taken.insert(AsciiLower(names.table));
            written.push_back({k, summary.tables - before});
        } catch (const ExportError &error) {
            // The file's own failures, and an interrupt, end the run; a database's cost only it:
            // the tables it had made are dropped.
            if (error.kind() == ErrorKind::Write || error.kind() == ErrorKind::Interrupted ||
                error.kind() == ErrorKind::Usage)
                throw;
            if (sqlite3_get_autocommit(file.get()) == 0) file.Exec("COMMIT");
            aside.Drop(created);
            // The tables not written are read no further; the names it had are free again.
            if (!o.failure && !readAgain)
                pipeline.Skip(units - static_cast<size_t>(summary.tables - before));
            if (!o.failure) {
                unclaim(o.chosen);
                ++renamed;
            }
            summary.tables = before;
            summary.damaged.resize(damagedBefore);
            failed(k, error);
        }
        if (!o.failure && !readAgain) pipeline.Release(o.firstUnit + units);
        ahead.pop_front();
    }
    aside.Restore();
    file.Exec("CREATE TABLE " + QuoteIdentifier(SqlDialect::Sqlite, catalog) +
              " (\"database\" TEXT NOT NULL, \"prefix\" TEXT NOT NULL, \"tables\" INTEGER NOT "
              "NULL)");
    file.Exec("BEGIN TRANSACTION");
    {
        Statement insert(file, "INSERT INTO " + QuoteIdentifier(SqlDialect::Sqlite, catalog) +
                                   " VALUES (?, ?, ?)");
        for (const Written &w : written) {
            std::string arena = sources[w.source].path + sources[w.source].prefix;
            Slot path, prefix, tables;
            path.kind = prefix.kind = Slot::Kind::Text;
            tables.kind = Slot::Kind::Integer;
            path.length = static_cast<uint32_t>(sources[w.source].path.size());
            prefix.offset = path.length;
            prefix.length = static_cast<uint32_t>(sources[w.source].prefix.size());
            tables.integer = w.tables;
            insert.Bind(0, path, arena);
            insert.Bind(1, prefix, arena);
            insert.Bind(2, tables, arena);
            insert.Run();
        }
    }
    file.Exec("COMMIT");
    file.Finish();
    return summary;
}

}  // namespace rbexport
