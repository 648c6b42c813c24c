/*
 * Copies the chosen tables of a database into a new SQLite file that takes its final name only
 * when it is complete. ExportToSqlite picks and names the tables, then for each one creates the
 * table and inserts its rows in one transaction. A row travels from TypedRows through
 * Statement::Bind, value by value, to Statement::Run. SqliteFile owns the connection and the
 * temporary file, and an exception that leaves the table loop makes its destructor remove that
 * file. Each Statement must be gone before Finish, because sqlite3_close refuses a connection with
 * live statements.
 */
#include "sqlite_export.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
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
#include "sql_dialect.h"
#include "text_encoding.h"
#include "typed_rows.h"

namespace rbdump {
namespace {

namespace fs = std::filesystem;

// The file being written, removed unless Finish renames it into place.
class SqliteFile {
public:
    SqliteFile(std::string temporary, std::string final)
        : temporary_(std::move(temporary)), final_(std::move(final)) {
        // SQLITE_OPEN_CREATE would open an existing file as it is, so a leftover of the same name
        // has to go first or its tables would clash with the new ones.
        std::remove(temporary_.c_str());
        int status = sqlite3_open_v2(temporary_.c_str(), &handle_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                         SQLITE_OPEN_NOMUTEX, nullptr);
        if (status != SQLITE_OK) Fail("cannot create " + temporary_);
        // The file takes its own name only once complete: a journal would guard nothing.
        // 16 KiB pages: fewer page splits than 4 KiB, less copying than 64 KiB.
        Exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
             "PRAGMA locking_mode = EXCLUSIVE; PRAGMA page_size = 16384;");
    }
    ~SqliteFile() {
        // A null handle means that Finish closed the connection and has already dealt with the
        // temporary file.
        if (handle_ == nullptr) return;
        sqlite3_close_v2(handle_);
        std::remove(temporary_.c_str());
    }
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    sqlite3 *get() const { return handle_; }

    void Exec(const std::string &sql) {
        char *message = nullptr;
        if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied before sqlite3_free and before the
            // throw.
            std::string text = message != nullptr ? message : "unknown error";
            sqlite3_free(message);
            throw DumpError(kExitWrite, final_ + ": SQLite: " + text);
        }
    }

    [[noreturn]] void Fail(const std::string &what) {
        // sqlite3_open_v2 leaves a null handle only when it cannot allocate the connection, hence
        // the fixed text.
        std::string detail = handle_ != nullptr ? sqlite3_errmsg(handle_) : "out of memory";
        throw DumpError(kExitWrite, final_ + ": " + what + ": SQLite: " + detail);
    }

    void Finish() {
        // Clearing handle_ first turns the destructor into a no-op once the close succeeds.
        sqlite3 *handle = std::exchange(handle_, nullptr);
        if (sqlite3_close(handle) != SQLITE_OK) {
            handle_ = handle; // the destructor closes it and removes the file
            Fail("cannot close");
        }
        std::error_code failure;
        // Both names lie in the same directory, so this is a rename within one file system. A file
        // being replaced under --force keeps its old content until here.
        fs::rename(temporary_, final_, failure);
        if (failure) {
            // The connection is closed and handle_ is null, so the destructor would no longer
            // remove the file.
            std::remove(temporary_.c_str());
            throw DumpError(kExitWrite, final_ + ": cannot rename the finished file into place: " +
                                            failure.message());
        }
    }

private:
    std::string temporary_;
    std::string final_;
    sqlite3 *handle_ = nullptr;
};

// One prepared INSERT, reused for a whole table: bind every column, call Run, repeat. It keeps a
// reference to the SqliteFile, which must outlive it.
class Statement {
public:
    Statement(SqliteFile &file, const std::string &sql, int columns)
        : file_(file), texts_(static_cast<size_t>(columns)) {
        // On failure SQLite sets the statement to null, so nothing leaks although a throwing
        // constructor skips the destructor.
        if (sqlite3_prepare_v2(file.get(), sql.c_str(), static_cast<int>(sql.size()), &handle_,
                               nullptr) != SQLITE_OK)
            file.Fail("cannot prepare an INSERT");
    }
    ~Statement() { sqlite3_finalize(handle_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void Bind(int column, const TypedValue &v, bool wholeDecimals) {
        // SQLite numbers parameters from 1: column 0 binds to the first question mark.
        int at = column + 1;
        int status = SQLITE_OK;
        switch (v.kind) {
        case TypedValue::Kind::Null: status = sqlite3_bind_null(handle_, at); break;
        case TypedValue::Kind::Integer: status = sqlite3_bind_int64(handle_, at, v.integer); break;
        case TypedValue::Kind::Real: status = sqlite3_bind_double(handle_, at, v.real); break;
        case TypedValue::Kind::Decimal:
            // At scale 0 the text has no fraction, so "42" is bound as the integer 42 instead of
            // as text.
            if (wholeDecimals) {
                int64_t whole = 0;
                std::from_chars(v.text.data(), v.text.data() + v.text.size(), whole);
                status = sqlite3_bind_int64(handle_, at, whole);
                break;
            }
            [[fallthrough]]; // NUMERIC affinity reads the text as the script's literal
        default: {
            // Kept until the row is inserted, in storage that each row reuses.
            std::string &text = texts_[static_cast<size_t>(column)];
            // The view may point into a buffer that TypedRows::Get overwrites for the next column,
            // so the bytes are copied before Bind returns.
            text.assign(v.text.data(), v.text.size());
            // SQLITE_STATIC makes SQLite read this storage at sqlite3_step without copying it. An
            // empty string still has a non-null data pointer, so it is stored as empty text and
            // not as NULL.
            status = sqlite3_bind_text(handle_, at, text.data(), static_cast<int>(text.size()),
                                       SQLITE_STATIC);
            break;
        }
        }
        if (status != SQLITE_OK) file_.Fail("cannot bind a value");
    }

    void Run() {
        if (sqlite3_step(handle_) != SQLITE_DONE) file_.Fail("cannot insert a row");
        // A statement that has been stepped takes no new bindings until it is reset. The reset
        // keeps the old bindings, which is harmless as the caller binds every column again.
        sqlite3_reset(handle_);
    }

private:
    SqliteFile &file_;
    std::vector<std::string> texts_;
    sqlite3_stmt *handle_ = nullptr;
};

// Builds a hidden name beside the target, with the process number to keep parallel runs apart:
// "out/a.db" in process 4321 gives "out/.a.db.4321.partial".
std::string TemporaryName(const std::string &outPath) {
    fs::path out(outPath);
    // Appended piece by piece: "." + name + ... draws a false -Wrestrict from g++ 12 at -O3.
    std::string name(1, '.');
    name += out.filename().string();
    name += '.';
    name += std::to_string(RBDUMP_GETPID());
    name += ".partial";
    return (out.parent_path() / name).string();
}

} // namespace

SqliteExportSummary ExportToSqlite(const std::string &dbPath, const std::string &outPath,
                                   const SqliteExportOptions &options) {
    std::unique_ptr<TextDecoder> decoder = TextDecoder::Create(options.encoding);
    if (!decoder)
        throw DumpError(kExitUsage, "unknown encoding \"" + options.encoding +
                                        "\": iconv has no conversion from it to UTF-8");
    std::set<std::string> given;
    auto warn = [&](const std::string &key, const std::string &message) {
        // One message for each key: of three tables without columns only the first is named, since
        // they share a key.
        if (!given.insert(key).second) return;
        if (options.warning)
            options.warning(message);
        else
            std::fprintf(stderr, "rbdump: warning: %s\n", message.c_str());
    };

    ReaderDatabase db(dbPath,
                      options.schema.empty() ? std::nullopt : std::optional<std::string>(options.schema),
                      FILE_TYPE_RBASE);
    std::vector<int> tables;
    for (int index : ChooseTables(db, *decoder, options.tables)) {
        if (db.table(index).column_count > 0)
            tables.push_back(index);
        else
            warn("sql-no-columns", "a table without columns is left out of the SQLite file (" +
                                       std::string(db.table(index).name) + ")");
    }
    // names runs parallel to tables, so names[t] belongs to tables[t]. It is built after the
    // tables without columns are dropped, to keep the two in step.
    std::vector<TableNames> names = NamesFor(db, tables, *decoder);

    std::error_code failure;
    if (fs::exists(outPath, failure) && !options.force)
        throw DumpError(kExitWrite, outPath + ": already exists (--force replaces it)");
    // Checked even under --force, so that the export fails before any rows are read and not at the
    // final rename.
    if (fs::is_directory(outPath, failure))
        throw DumpError(kExitWrite, outPath + ": is a directory");

    SqliteFile file(TemporaryName(outPath), outPath);
    SqliteExportSummary summary;
    bool wholeDecimals = options.decimalScale <= 0;
    for (size_t t = 0; t < tables.size(); ++t) {
        const rbr_table &table = db.table(tables[t]);
        file.Exec(CreateTableSql(SqlDialect::Sqlite, table, names[t].table, names[t].columns,
                                 options.decimalScale, false));
        std::string insert = "INSERT INTO " + QuoteIdentifier(SqlDialect::Sqlite, names[t].table) +
                             " VALUES (";
        // Three columns give "?, ?, ?", in the column order that Bind counts by.
        for (int c = 0; c < table.column_count; ++c) insert += c > 0 ? ", ?" : "?";
        insert += ")";
        // Outside a transaction SQLite would commit after every single INSERT.
        file.Exec("BEGIN TRANSACTION");
        Statement statement(file, insert, table.column_count);
        TypedRows rows(db, tables[t], *decoder, options.decimalScale, warn, false);
        while (rows.Next()) {
            for (int c = 0; c < table.column_count; ++c)
                statement.Bind(c, rows.Get(c), wholeDecimals);
            statement.Run();
            ++summary.rows;
        }
        file.Exec("COMMIT");
        ++summary.tables;
    }
    file.Finish();
    return summary;
}

} // namespace rbdump
