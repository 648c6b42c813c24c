// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "exit_codes.h"
#include "interrupt.h"
#include "rbhost/session.h"
#include "reader_source.h"
#include "table_jobs.h"

namespace rbdump {
namespace {

using rbhost::Section;
using rbhost::Session;

// Every consumer of rbdump treats a protocol fault of the filter as the end of the run.
class StrictConsumer : public rbhost::Consumer {
public:
    explicit StrictConsumer(std::string db) : db_(std::move(db)) {}
    void OnAnomaly(const std::string &what) override {
        throw DumpError(kExitFailure, db_ + ": the filter broke its calling protocol: " + what);
    }

protected:
    std::string db_;
};

rbhost::SessionOptions MakeOptions(const Context &context,
                                   rbhost::CallObserver *observer = nullptr) {
    rbhost::SessionOptions options;
    options.fileType = context.fileType;
    options.observer = observer;
    return options;
}

// Opens the database or throws the DumpError that says why it could not be opened.
void OpenDatabase(Session &session, const Context &context, const std::string &db) {
    rbhost::OpenResult result = session.OpenPath(db);
    switch (result.status) {
    case rbhost::OpenStatus::Ok: {
        // Data-file positions are 32-bit: nothing past 4 GiB can be reached.
        std::error_code failure;
        const std::uintmax_t size = std::filesystem::file_size(db, failure);
        if (!failure && size > 0xFFFFFFFFu)
            context.warnings->Once("4GiB", db + ": the data file is larger than 4 GiB; records "
                                                "and texts past 4 GiB cannot be read");
        return;
    }
    case rbhost::OpenStatus::DataFileNotOpened:
        if (result.systemError == ENOENT) throw DumpError(kExitNotFound, db + ": no such file");
        throw DumpError(kExitNotFound,
                        db + ": cannot open: " + rbhost::OpenFailureText(result.systemError));
    case rbhost::OpenStatus::SchemaNotOpened: {
        std::string schema = rbhost::SchemaNameFor(db).value_or("?");
        throw DumpError(kExitSchema, schema + ": schema file not opened (the catalog of " + db +
                                         " must lie beside it)");
    }
    case rbhost::OpenStatus::Refused: {
        if (context.fileType != FILE_TYPE_RBASE && context.fileType != FILE_TYPE_RBASE_5000)
            throw DumpError(kExitRefused, db + ": file type " + std::to_string(context.fileType) +
                                              " refused (the filter reads 1210 and 1211)");
        // The filter holds the name in 148 bytes: a longer one is refused before the schema
        // file is looked for, with the status of a refused schema file.
        constexpr std::size_t kFilterNameMax = 147;
        if (db.size() > kFilterNameMax)
            throw DumpError(kExitRefused,
                            db + ": name refused: the filter takes a data-file name of at most " +
                                std::to_string(kFilterNameMax) + " characters, this one has " +
                                std::to_string(db.size()) +
                                "; give a shorter path (from the file's directory, or through a "
                                "shorter link)");
        std::optional<std::string> schema = rbhost::SchemaNameFor(db);
        if (!schema)
            throw DumpError(kExitRefused,
                            db + ": name refused: the fifth character from the end must be '2' "
                                 "(the schema file has '1' there)");
        throw DumpError(kExitRefused, *schema +
                                          ": schema file refused: it lists no user table "
                                          "or its catalog cannot be read");
    }
    case rbhost::OpenStatus::OutOfMemory:
        throw DumpError(kExitFailure, db + ": the filter ran out of memory");
    case rbhost::OpenStatus::UnexpectedStatus:
        throw DumpError(kExitFailure, db + ": FxStreamOpen returned the undocumented status " +
                                          std::to_string(result.filterStatus));
    case rbhost::OpenStatus::WrongState: break;
    }
    throw DumpError(kExitFailure, db + ": cannot open");
}

// Reads the database section by section. announced(section) is called once each section has
// been announced and says whether to read it (true) or to end the run; finished() after its
// records, with the same meaning.
void Drive(Session &session, const std::string &db,
           const std::function<bool(const Section &)> &announced,
           const std::function<bool()> &finished) {
    while (session.BeginSection()) {
        if (!announced(session.section())) return;
        rbhost::ReadOutcome outcome;
        do {
            outcome = session.Read();
        } while (outcome == rbhost::ReadOutcome::Paused);
        if (outcome == rbhost::ReadOutcome::Failed)
            throw DumpError(kExitFailure, db + ": reading stopped early");
        if (!finished()) return;
        if (outcome == rbhost::ReadOutcome::Eof) return;
    }
}

// Opens the database for consumer, drives it as Drive does (finished sees the session), and
// closes it again.
void ReadDatabase(Context &context, const std::string &db, rbhost::Consumer &consumer,
                  const std::function<bool(const Section &)> &announced,
                  const std::function<bool(const Session &)> &finished) {
    Session session(context.filter, consumer, MakeOptions(context));
    OpenDatabase(session, context, db);
    Drive(session, db, announced, [&] { return finished(session); });
    session.Close();
}

// The display names of the tables, read until enough(names so far) holds or the database ends.
std::vector<std::string> ScanTableNames(
    Context &context, const std::string &db,
    const std::function<bool(const std::vector<std::string> &)> &enough) {
    StrictConsumer consumer(db);
    std::vector<std::string> names;
    ReadDatabase(
        context, db, consumer,
        [&](const Section &section) {
            names.push_back(DisplayName(section.name, *context.decoder));
            return !enough(names);
        },
        [](const Session &) { return true; });
    return names;
}

// Padding by the columns the text takes on a terminal, not by its bytes.
std::string PadRight(const std::string &text, size_t width) {
    size_t shown = DisplayWidth(text);
    return shown >= width ? text : text + std::string(width - shown, ' ');
}

std::string PadLeft(const std::string &text, size_t width) {
    size_t shown = DisplayWidth(text);
    return shown >= width ? text : std::string(width - shown, ' ') + text;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(value));
    return text;
}

// The date flags as the letters and separator they stand for.
std::string DescribeDateFlags(uint32_t flags) {
    std::string parts;
    auto add = [&](const char *part) {
        if (!parts.empty()) parts += ' ';
        parts += part;
    };
    if (flags & DATE_FLAG_DAY) add("D");
    if (flags & DATE_FLAG_MONTH_NAME) add("MMM");
    if (flags & DATE_FLAG_MONTH_NUMBER) add("MM");
    if (flags & DATE_FLAG_LONG_YEAR) add("YYYY");
    if (flags & DATE_FLAG_SHORT_YEAR) add("YY");
    if (flags & DATE_FLAG_SEP_SPACE) add("sep=' '");
    if (flags & DATE_FLAG_SEP_DASH) add("sep='-'");
    if (flags & DATE_FLAG_SEP_DOT) add("sep='.'");
    if (flags & DATE_FLAG_SEP_SLASH) add("sep='/'");
    return parts;
}

// A column's settings: the database's date and time formats, its decimal setting, a text's
// stored length.
std::string DescribeSettings(const rbr_column &column, const rbr_settings &settings) {
    switch (column.type) {
    case RBR_DATE: {
        uint32_t sub = settings.date_order;
        return "date flags=" + Hex(settings.date_flags) + " (" +
               DescribeDateFlags(settings.date_flags) + ") order=" + Hex(sub) + " (codes " +
               std::to_string(sub >> DATE_CODE_FIRST_SHIFT & DATE_CODE_MASK) + " " +
               std::to_string(sub >> DATE_CODE_SECOND_SHIFT & DATE_CODE_MASK) + " " +
               std::to_string(sub >> DATE_CODE_THIRD_SHIFT & DATE_CODE_MASK) + ")";
    }
    case RBR_TIME: return std::string("time format=\"") + settings.time_format + "\"";
    case RBR_DECIMAL: return "decimal setting=" + std::to_string(settings.decimal_setting);
    case RBR_TEXT: return "stored " + std::to_string(column.width) + " bytes";
    default: return {};
    }
}

rbhost::ColumnKind KindOfReaderColumn(int type) {
    switch (type) {
    case RBR_INTEGER: return rbhost::ColumnKind::Integer;
    case RBR_REAL: return rbhost::ColumnKind::Real;
    case RBR_TEXT: return rbhost::ColumnKind::Text;
    case RBR_DATE: return rbhost::ColumnKind::Date;
    case RBR_TIME: return rbhost::ColumnKind::Time;
    case RBR_DECIMAL: return rbhost::ColumnKind::Decimal;
    case RBR_DOUBLE: return rbhost::ColumnKind::Double;
    case RBR_VARTEXT: return rbhost::ColumnKind::VarText;
    default: return rbhost::ColumnKind::Other;
    }
}

// Progress on stderr for exports that take more than a second, when stderr is a terminal.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {}
    ~Progress() { Clear(); }

    void Tick(const std::string &table, uint64_t done, uint64_t total) {
        if (!enabled_ || (++ticks_ & 255) != 0) return;
        Clock::time_point now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        std::fprintf(stderr, "\r\033[Krbdump: %s: %llu of %llu records", table.c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    uint64_t ticks_ = 0;
    Clock::time_point start_;
    Clock::time_point last_{};
};

// The file names of an export's tables under --output, given in table order: the table's safe
// name and the format's extension, with -2, -3, ... for a name already given (without regard
// to ASCII case).
class FileNames {
public:
    std::string Next(const std::string &tableName, Format format) {
        std::string fileName = SafeFileName(tableName) + "." + FormatExtension(format);
        for (int n = 2; taken_.count(AsciiLower(fileName)) != 0; ++n)
            fileName =
                SafeFileName(tableName) + "-" + std::to_string(n) + "." + FormatExtension(format);
        taken_.insert(AsciiLower(fileName));
        return fileName;
    }

private:
    std::set<std::string> taken_;
};

// Where an export writes its tables, whichever source reads them: one writer for every table
// on standard output, or one file per table under --output. A table is Begin, then per record
// its cells and EndRecord, then End.
class TableSink {
public:
    TableSink(Context &context, const ExportOptions &options)
        : TableSink(context, options, *context.warnings, context.progress) {}

    // A sink of one thread of a parallel export: its warnings go to warnings, and a finished
    // table's file is left to the caller to commit (TakeFinished) instead of committed by End.
    TableSink(Context &context, const ExportOptions &options, Warnings &warnings, bool progress)
        : options_(options), warnings_(warnings), progress_(progress) {
        writerOptions_.format = options.format;
        writerOptions_.nullText = options.nullText;
        writerOptions_.csv = options.csv;
        if (!options.outputDir) {
            writerOptions_.sharedStream = true;
            shared_ = std::make_unique<FormatWriter>(*context.out, writerOptions_);
            shared_->BeginDocument();
        }
    }

    // A sink of one table of standard output in a parallel export: the table is written to out
    // as its part of the stream, as the table that earlier (a writer of the stream) has begun
    // last. The stream's document is begun and ended by the stream's own sink.
    TableSink(const ExportOptions &options, Warnings &warnings, Output &out,
              const FormatWriter &earlier)
        : options_(options), warnings_(warnings), progress_(false) {
        writerOptions_.format = options.format;
        writerOptions_.nullText = options.nullText;
        writerOptions_.csv = options.csv;
        writerOptions_.sharedStream = true;
        shared_ = std::make_unique<FormatWriter>(out, writerOptions_);
        shared_->ContinueAtBegun(earlier);
    }

    bool sharedStream() const { return shared_ != nullptr; }
    const WriterOptions &writerOptions() const { return writerOptions_; }
    // The stream's tables were written by the sinks of a parallel export, following earlier.
    void ContinueAfter(const FormatWriter &earlier) { shared_->ContinueAfter(earlier); }
    // A table is being written: not before Begin, after End, or once its file has failed.
    bool writing() const { return writer_ != nullptr; }
    // Some table's file could not be written (each failure has been reported).
    bool failed() const { return failed_; }
    // The cells of the record being read, one per column; null again after each record.
    std::vector<Cell> &cells() { return cells_; }

    // headersFor(reserved) gives the table's column headers, none of which may be one of the
    // names in reserved (what the chosen writer puts into rows itself).
    // fileName, when given, is the table's file under --output, taken by the caller from a
    // FileNames of its own.
    template <typename HeadersFor>
    void Begin(const std::string &tableName, size_t columns, uint64_t recordTotal,
               HeadersFor headersFor, const std::string *fileName = nullptr) {
        tableName_ = tableName;
        recordTotal_ = recordTotal;
        records_ = 0;
        cells_.assign(columns, Cell{});
        warnings_.NextTable();
        if (shared_) {
            writer_ = shared_.get();
            headers_ = headersFor(writer_->ReservedNames());
            writer_->BeginTable(tableName_, headers_);
            return;
        }
        const std::string name =
            fileName != nullptr ? *fileName : fileNames_.Next(tableName_, options_.format);
        OwnFile([&] {
            file_ = std::make_unique<TableFile>(*options_.outputDir, name);
            own_ = std::make_unique<FormatWriter>(file_->output(), writerOptions_);
            writer_ = own_.get();
            headers_ = headersFor(writer_->ReservedNames());
            own_->BeginDocument();
            own_->BeginTable(tableName_, headers_);
        });
    }

    // The record's cells are filled: its warnings are given, with position, where its fields
    // start in the data file, and it is written.
    void EndRecord(uint32_t position) {
        ++records_;
        warnings_.Flush(tableName_, headers_, records_, position);
        OwnFile([&] { writer_->Row(cells_); });
        for (Cell &cell : cells_) cell.type = Cell::Type::Null;
        progress_.Tick(tableName_, records_, recordTotal_);
    }

    // A record written field by field: fill(fields) gives its fields to a writer's RowFields
    // (FormatWriter::WriteRow), and the record's warnings are given as EndRecord gives them.
    template <typename Fill>
    void WriteRecord(uint32_t position, Fill &&fill) {
        writer_->WriteRow(fill);
        ++records_;
        warnings_.Flush(tableName_, headers_, records_, position);
        OwnFile([&] { writer_->EndRow(); });
        progress_.Tick(tableName_, records_, recordTotal_);
    }

    // keepOpen: the finished file is kept for TakeFinished, not committed.
    void End(bool keepOpen = false) {
        if (!writer_) return;
        OwnFile([&] {
            writer_->EndTable();
            if (file_) {
                own_->EndDocument();
                if (keepOpen)
                    finished_ = std::move(file_);
                else
                    file_->Commit();
            }
        });
        file_.reset();
        own_.reset();
        writer_ = nullptr;
    }

    void Finish() {
        progress_.Clear();
        if (shared_) shared_->EndDocument();
    }

    std::unique_ptr<TableFile> TakeFinished() { return std::move(finished_); }
    void MarkFailed() { failed_ = true; }

    // Commits a file that a sink of a parallel export finished, as End would have; a failure
    // is reported and marks this sink failed.
    void Commit(std::unique_ptr<TableFile> file) {
        if (!file) return;
        own_.reset();
        file_ = std::move(file);
        OwnFile([&] { file_->Commit(); });
        file_.reset();
    }

private:
    // Runs a step of writing a table. With one file per table, a write failure ends that table
    // alone: it is reported, its temporary file removed, and the export goes on with the next.
    template <typename Step>
    void OwnFile(Step step) {
        if (shared_) return step();
        try {
            step();
        } catch (const DumpError &error) {
            if (error.code() != kExitWrite) throw;
            progress_.Clear();
            warnings_.Error(error.what());
            failed_ = true;
            own_.reset();
            file_.reset(); // removes the temporary file
            writer_ = nullptr;
        }
    }

    const ExportOptions &options_;
    Warnings &warnings_;
    WriterOptions writerOptions_;
    Progress progress_;
    FileNames fileNames_;
    std::unique_ptr<FormatWriter> shared_;
    std::unique_ptr<FormatWriter> own_;
    std::unique_ptr<TableFile> file_;
    std::unique_ptr<TableFile> finished_;
    FormatWriter *writer_ = nullptr;
    bool failed_ = false;
    std::string tableName_;
    std::vector<std::string> headers_;
    std::vector<Cell> cells_;
    uint64_t records_ = 0;
    uint64_t recordTotal_ = 0;
};

// Writes the selected tables as they stream past.
class ExportConsumer : public StrictConsumer {
public:
    ExportConsumer(Context &context, const std::string &db, const ExportOptions &options)
        : StrictConsumer(db), context_(context), options_(options), sink_(context, options) {
        for (const std::string &name : options.tables) wanted_.insert(AsciiLower(name));
    }

    // All named tables are written.
    bool Done() const { return !wanted_.empty() && written_.size() == wanted_.size(); }
    bool failed() const { return sink_.failed(); }
    void Finish() { sink_.Finish(); }

    void OnSectionReady(const Section &section) override {
        std::string tableName = DisplayName(section.name, *context_.decoder);
        std::string key = AsciiLower(tableName);
        if (!(wanted_.empty() || (wanted_.count(key) != 0 && written_.count(key) == 0))) return;
        if (!wanted_.empty()) written_.insert(key); // only a list of tables needs it
        if (sink_.sharedStream() && tablesOnStream_++ > 0 &&
            (options_.format == Format::Csv || options_.format == Format::Tsv))
            throw DumpError(kExitUsage, db_ +
                                            ": a second table for standard output; CSV "
                                            "and TSV there hold one table");
        // The stored count is unsigned: tables of more than 32767 records are common.
        sink_.Begin(tableName, section.columns.size(), static_cast<uint16_t>(section.recordCount),
                    [&](const std::vector<std::string> &reserved) {
                        return ColumnHeaders(section, *context_.decoder, reserved);
                    });
    }

    void OnValue(const rbhost::Value &value) override {
        if (!sink_.writing() || value.column >= sink_.cells().size()) return;
        RenderValue(value, options_.render, *context_.decoder, *context_.warnings,
                    sink_.cells()[value.column]);
    }

    rbhost::Flow OnRecordEnd(uint32_t position) override {
        InterruptCleanup::Check();
        if (sink_.writing()) sink_.EndRecord(position);
        return rbhost::Flow::Continue;
    }

    void OnSectionBreak() override { sink_.End(); }
    void OnEof() override { sink_.End(); }

private:
    Context &context_;
    const ExportOptions &options_;
    TableSink sink_;
    std::set<std::string> wanted_;
    std::set<std::string> written_;
    int tablesOnStream_ = 0;
};

// The trace goes to standard output line by line; with a limit, the line past it is a note
// that the trace was cut, and no other follows.
class TraceLines : public rbhost::CallObserver {
public:
    TraceLines(Output &out, uint64_t maxCalls) : out_(out), maxCalls_(maxCalls) {}
    void OnCallLine(const std::string &line) override {
        if (cut_) return;
        if (maxCalls_ != 0 && lines_ == maxCalls_) {
            cut_ = true;
            out_.buffer() += "# the trace was cut here, after " + std::to_string(maxCalls_) +
                             " calls (--max-calls)\n";
            out_.MaybeFlush();
            return;
        }
        ++lines_;
        out_.buffer() += line;
        out_.buffer() += '\n';
        out_.MaybeFlush();
    }
    bool cut() const { return cut_; }

private:
    Output &out_;
    uint64_t maxCalls_;
    uint64_t lines_ = 0;
    bool cut_ = false;
};

// A trace's consumer: the read ends at the record's end once the trace has been cut.
class TraceConsumer : public StrictConsumer {
public:
    TraceConsumer(std::string db, const TraceLines &lines)
        : StrictConsumer(std::move(db)), lines_(lines) {}
    rbhost::Flow OnRecordEnd(uint32_t) override {
        return lines_.cut() ? rbhost::Flow::Stop : rbhost::Flow::Continue;
    }

private:
    const TraceLines &lines_;
};

} // namespace

int CommandTables(Context &context, const std::string &db, bool namesOnly, int jobs) {
    struct Row {
        std::string name;
        uint64_t records = 0;
        size_t columns = 0;
    };
    std::vector<Row> rows;
    ReaderDatabase reader(db, context.schema, context.fileType, *context.warnings);
    for (int t = 0; t < reader.tableCount(); ++t)
        rows.push_back({ListedName(reader.DisplayName(t, *context.decoder)), 0,
                        static_cast<size_t>(reader.table(t).column_count)});
    // Each table's chain is walked to count its records: on several threads with --jobs, their
    // warnings and a damaged table's error given in table order.
    const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(jobs, 1)), rows.size());
    if (threads < 2) {
        for (int t = 0; t < reader.tableCount(); ++t)
            rows[static_cast<size_t>(t)].records =
                reader.ForEachRow(t, *context.decoder, *context.warnings, nullptr);
    } else {
        std::vector<Warnings> warnings(rows.size());
        for (Warnings &w : warnings) w.Capture();
        TableJobs run(rows.size(), threads);
        WorkerDecoders decoders(*context.decoder, threads);
        run.Run(
            {},
            [&](size_t k, size_t worker) {
                rows[k].records = reader.ForEachRow(static_cast<int>(k), decoders.For(worker),
                                                    warnings[k], nullptr);
            },
            [&](size_t k, std::exception_ptr failure) {
                warnings[k].Replay(*context.warnings);
                if (failure) std::rethrow_exception(failure);
            });
    }

    std::string &out = context.out->buffer();
    if (namesOnly) {
        for (const Row &row : rows) out += row.name + "\n";
        context.out->Flush();
        return kExitOk;
    }
    size_t nameWidth = 5;
    for (const Row &row : rows) nameWidth = std::max(nameWidth, DisplayWidth(row.name));
    out += PadRight("TABLE", nameWidth) + "  RECORDS  COLUMNS\n";
    for (const Row &row : rows)
        out += PadRight(row.name, nameWidth) + "  " + PadLeft(std::to_string(row.records), 7) +
               "  " + PadLeft(std::to_string(row.columns), 7) + "\n";
    context.out->Flush();
    return kExitOk;
}

int CommandSchema(Context &context, const std::string &db,
                  const std::optional<std::string> &table) {
    ReaderDatabase reader(db, context.schema, context.fileType, *context.warnings);
    std::vector<int> tables;
    if (table) {
        int index = reader.Find(*table, *context.decoder);
        if (index < 0) throw DumpError(kExitUnknownTable, db + ": no table named " + *table);
        tables.push_back(index);
    } else {
        for (int t = 0; t < reader.tableCount(); ++t) tables.push_back(t);
    }

    std::string &out = context.out->buffer();
    for (size_t k = 0; k < tables.size(); ++k) {
        const rbr_table &section = reader.table(tables[k]);
        if (k > 0) out += '\n';
        out += "TABLE " + ListedName(reader.DisplayName(tables[k], *context.decoder)) + " (" +
               std::to_string(section.column_count) + " columns)\n";
        std::vector<std::string> names;
        size_t nameWidth = 4;
        for (int i = 0; i < section.column_count; ++i) {
            names.push_back(
                ListedName(DisplayName(section.columns[i].stored_name, *context.decoder)));
            nameWidth = std::max(nameWidth, DisplayWidth(names.back()));
        }
        out += "  " + PadLeft("#", 3) + "  " + PadRight("NAME", nameWidth) + "  " +
               PadRight("TYPE", 7) + "  WIDTH  SETTINGS\n";
        for (int i = 0; i < section.column_count; ++i) {
            const rbr_column &column = section.columns[i];
            std::string settings = DescribeSettings(column, reader.settings());
            std::string line =
                "  " + PadLeft(std::to_string(i + 1), 3) + "  " + PadRight(names[i], nameWidth) +
                "  " + PadRight(rbhost::ColumnKindName(KindOfReaderColumn(column.type)), 7) + "  " +
                PadLeft(std::to_string(column.width), 5);
            if (!settings.empty()) line += "  " + settings;
            out += line + "\n";
        }
        context.out->MaybeFlush(); // table by table: the text is never held whole
    }
    context.out->Flush();
    return kExitOk;
}

namespace {

// --output DIR, created when missing.
void CreateOutputDirectory(const ExportOptions &options) {
    if (options.outputDir) rbdump::CreateOutputDirectory(*options.outputDir);
}

// CSV and TSV on standard output hold one table.
bool OneTableStream(const ExportOptions &options) {
    return !options.outputDir && (options.format == Format::Csv || options.format == Format::Tsv);
}

// The tables named on the command line, by their names in lower case; refused when a one-table
// stream is asked for several.
std::set<std::string> WantedTables(const ExportOptions &options, bool oneTableStream) {
    std::set<std::string> wanted;
    for (const std::string &name : options.tables) wanted.insert(AsciiLower(name));
    if (oneTableStream && wanted.size() > 1)
        throw DumpError(kExitUsage,
                        "CSV and TSV on standard output hold one table: name one "
                        "table or use --output DIR");
    return wanted;
}

// export --as-host: the values as the routine table hands them to a host engine.
int ExportAsHost(Context &context, const std::string &db, const ExportOptions &options) {
    const bool oneTableStream = OneTableStream(options);
    const std::set<std::string> wanted = WantedTables(options, oneTableStream);

    // Before anything is written: every named table exists, and a single-table stream gets a
    // single table.
    if (!wanted.empty()) {
        std::set<std::string> seen;
        ScanTableNames(context, db, [&](const std::vector<std::string> &names) {
            if (wanted.count(AsciiLower(names.back())) != 0) seen.insert(AsciiLower(names.back()));
            return seen.size() == wanted.size();
        });
        for (const std::string &name : options.tables)
            if (seen.count(AsciiLower(name)) == 0)
                throw DumpError(kExitUnknownTable, db + ": no table named " + name);
    } else if (oneTableStream) {
        std::vector<std::string> names = ScanTableNames(
            context, db, [](const std::vector<std::string> &names) { return names.size() >= 2; });
        if (names.size() >= 2)
            throw DumpError(kExitUsage, db + " has several tables; CSV and TSV on standard "
                                             "output hold one: name one table or use --output DIR");
    }
    CreateOutputDirectory(options);

    ExportConsumer consumer(context, db, options);
    ReadDatabase(
        context, db, consumer, [](const Section &) { return true; },
        [&](const Session &) { return !consumer.Done(); });
    consumer.Finish();
    return consumer.failed() ? kExitWrite : kExitOk;
}

// Writes the selected tables from the exact reader, in database order. With --jobs above 1
// tables are written on several threads at once, each with a cursor and a text decoder of its
// own over the one database, and everything that shows is still done in table order: a table's
// warnings and error lines are gathered and given when the tables before it are done. With one
// file per table its finished file is committed (renamed into place) only then; on standard
// output the table at the head is written straight through while those after it wait in
// temporary files, copied out in their turn. A table that ends the export (a damaged table)
// ends it at the same table as one thread would: the tables after it, written or being
// written, are dropped.
class ReaderExport {
public:
    ReaderExport(Context &context, const ReaderDatabase &reader, const ExportOptions &options)
        : context_(context), reader_(reader), options_(options), sink_(context, options) {}

    // kExitOk, or kExitWrite when some table's file could not be written.
    int Run(const std::vector<int> &tables) {
        const size_t threads =
            std::min<size_t>(static_cast<size_t>(std::max(options_.jobs, 1)), tables.size());
        if (threads >= 2 && sink_.sharedStream()) {
            RunParallelStream(tables, threads);
        } else if (threads >= 2) {
            RunParallelFiles(tables, threads);
        } else {
            for (int t : tables) WriteTable(t, sink_, *context_.decoder, *context_.warnings);
        }
        sink_.Finish();
        return sink_.failed() ? kExitWrite : kExitOk;
    }

private:
    // One table of a parallel export, from the thread that writes it to the one that gives it.
    struct Job {
        explicit Job(Output &stream) : part(stream) {}
        int table = 0;
        std::string fileName;
        Warnings warnings;
        std::unique_ptr<TableFile> file; // finished, not yet committed
        bool failed = false;             // its file could not be written (reported in warnings)
        StreamPart part;                 // on standard output: where the table is written
        std::unique_ptr<TableSink> sink; // on standard output: made in table order
    };

    // eachRecord, when given, runs at each record before its fields are written.
    void WriteTable(int t, TableSink &sink, TextDecoder &decoder, Warnings &warnings,
                    const std::string *fileName = nullptr,
                    const std::function<void()> &eachRecord = {}) {
        const rbr_table &table = reader_.table(t);
        const std::string name = reader_.DisplayName(t, decoder);
        sink.Begin(
            name, static_cast<size_t>(table.column_count), table.record_count,
            [&](const std::vector<std::string> &reserved) {
                return reader_.Headers(t, decoder, reserved);
            },
            fileName);
        const RowPlan plan(table, options_.render);
        reader_.StepRows(t, decoder, warnings, [&](rbr_cursor *cursor) {
            InterruptCleanup::Check();
            if (eachRecord) eachRecord();
            if (!sink.writing()) return; // its file failed: the next table is still written
            sink.WriteRecord(rbr_cursor_position(cursor), [&](auto &fields) {
                if (int c = plan.Render(cursor, decoder, warnings, fields); c >= 0)
                    throw DumpError(
                        kExitFailure,
                        reader_.path() + ": table " + ListedName(name) + ", record at " +
                            std::to_string(rbr_cursor_position(cursor)) + ", column " +
                            ListedName(DisplayName(table.columns[c].stored_name, decoder)) +
                            ": the text lies outside the data file");
            });
        });
        sink.End(fileName != nullptr);
    }

    std::vector<std::unique_ptr<Job>> MakeJobs(const std::vector<int> &tables) {
        std::vector<std::unique_ptr<Job>> jobs;
        for (int t : tables) {
            auto job = std::make_unique<Job>(*context_.out);
            job->table = t;
            job->warnings.Capture();
            jobs.push_back(std::move(job));
        }
        return jobs;
    }

    void RunParallelFiles(const std::vector<int> &tables, size_t threads) {
        std::vector<std::unique_ptr<Job>> jobs = MakeJobs(tables);
        FileNames names;
        for (std::unique_ptr<Job> &job : jobs)
            job->fileName =
                names.Next(reader_.DisplayName(job->table, *context_.decoder), options_.format);
        TableJobs run(jobs.size(), threads);
        WorkerDecoders decoders(*context_.decoder, threads);
        run.Run(
            {},
            [&](size_t k, size_t worker) {
                Job &job = *jobs[k];
                TableSink sink(context_, options_, job.warnings, false);
                WriteTable(job.table, sink, decoders.For(worker), job.warnings, &job.fileName,
                           [&] { run.CheckCancelled(); });
                job.file = sink.TakeFinished();
                job.failed = sink.failed();
            },
            [&](size_t k, std::exception_ptr failure) {
                Job &job = *jobs[k];
                job.warnings.Replay(*context_.warnings);
                if (failure) std::rethrow_exception(failure);
                if (job.failed) sink_.MarkFailed();
                sink_.Commit(std::move(job.file));
                jobs[k].reset();
            });
        // Leaving, the files of tables after one that ended the export are removed.
    }

    // Standard output: JSON and NDJSON, whose stream carries every table.
    void RunParallelStream(const std::vector<int> &tables, size_t threads) {
        std::vector<std::unique_ptr<Job>> jobs = MakeJobs(tables);
        std::vector<std::string> names;
        for (int t : tables) names.push_back(reader_.DisplayName(t, *context_.decoder));
        // What the stream's writer keeps from table to table (the member names taken), carried
        // in table order to the writer of each table as it starts.
        Output scratch(nullptr, context_.out->name());
        FormatWriter order(scratch, sink_.writerOptions());
        context_.out->Flush(); // the document's start, before any table's part
        TableJobs run(jobs.size(), threads);
        WorkerDecoders decoders(*context_.decoder, threads);
        run.Run(
            [&](size_t k) {
                Job &job = *jobs[k];
                order.BeginTable(names[k], {});
                scratch.buffer().clear();
                job.sink =
                    std::make_unique<TableSink>(options_, job.warnings, job.part.output(), order);
            },
            [&](size_t k, size_t worker) {
                Job &job = *jobs[k];
                job.part.Start(run.AtHead(k));
                WriteTable(job.table, *job.sink, decoders.For(worker), job.warnings, nullptr, [&] {
                    run.CheckCancelled();
                    job.part.Follow(run.AtHead(k));
                });
                job.part.Finish();
            },
            [&](size_t k, std::exception_ptr failure) {
                Job &job = *jobs[k];
                job.warnings.Replay(*context_.warnings);
                if (failure) std::rethrow_exception(failure);
                job.part.Give();
                jobs[k].reset();
            });
        sink_.ContinueAfter(order);
    }

    Context &context_;
    const ReaderDatabase &reader_;
    const ExportOptions &options_;
    TableSink sink_;
};

} // namespace

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 16u));
}

int CommandExport(Context &context, const std::string &db, const ExportOptions &options) {
    if (options.asHost) {
        if (context.schema)
            throw DumpError(kExitUsage,
                            "--schema does not go with --as-host: the filter finds "
                            "the schema file by its own rule");
        return ExportAsHost(context, db, options);
    }
    const bool oneTableStream = OneTableStream(options);
    const std::set<std::string> wanted = WantedTables(options, oneTableStream);

    ReaderDatabase reader(db, context.schema, context.fileType, *context.warnings);
    // Before anything is written: every named table exists, and a single-table stream gets a
    // single table. Each named table is written once, in database order.
    std::vector<int> tables;
    if (!wanted.empty()) {
        for (const std::string &name : options.tables)
            if (reader.Find(name, *context.decoder) < 0)
                throw DumpError(kExitUnknownTable, db + ": no table named " + name);
        std::set<std::string> taken;
        for (int t = 0; t < reader.tableCount(); ++t) {
            std::string key = AsciiLower(reader.DisplayName(t, *context.decoder));
            if (wanted.count(key) != 0 && taken.insert(key).second) tables.push_back(t);
        }
    } else {
        for (int t = 0; t < reader.tableCount(); ++t) tables.push_back(t);
        if (oneTableStream && tables.size() >= 2)
            throw DumpError(kExitUsage, db + " has several tables; CSV and TSV on standard "
                                             "output hold one: name one table or use --output DIR");
    }
    CreateOutputDirectory(options);
    return ReaderExport(context, reader, options).Run(tables);
}

int CommandTrace(Context &context, const std::string &db, uint64_t maxCalls) {
    if (context.schema)
        throw DumpError(kExitUsage,
                        "--schema does not go with trace: the filter finds the schema "
                        "file by its own rule");
    TraceLines lines(*context.out, maxCalls);
    lines.OnCallLine("FxGetRtns(table, " + std::to_string(FX_ENTRY_COUNT) + ")");
    TraceConsumer consumer(db, lines);
    Session session(context.filter, consumer, MakeOptions(context, &lines));
    try {
        OpenDatabase(session, context, db);
        // As Drive, but a cut trace ends the read at the next record's end.
        while (!lines.cut() && session.BeginSection()) {
            rbhost::ReadOutcome outcome;
            do {
                outcome = session.Read();
            } while (outcome == rbhost::ReadOutcome::Paused && !lines.cut());
            if (lines.cut()) break;
            if (outcome == rbhost::ReadOutcome::Failed)
                throw DumpError(kExitFailure, db + ": reading stopped early");
            if (outcome == rbhost::ReadOutcome::Eof) break;
        }
        session.Close();
    } catch (const DumpError &) {
        session.Close();
        context.out->Flush();
        throw;
    }
    context.out->Flush();
    return kExitOk;
}

} // namespace rbdump
