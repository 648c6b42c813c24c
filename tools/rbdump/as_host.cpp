// SPDX-License-Identifier: MIT
// trace and export --as-host: the database read through the filter's routine table, by the
// reference host, as a host engine sees it.
#include "commands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "export_sink.h"
#include "files/interrupt.h"
#include "files/path.h"
#include "rbhost/session.h"
#include "source/database.h"
#include "tables/choice.h"
#include "tables/names.h"

namespace rbdump {
namespace {

using rbhost::Section;
using rbhost::Session;

// Every consumer of rbdump treats a protocol fault of the filter as the end of the run.
class StrictConsumer : public rbhost::Consumer {
public:
    explicit StrictConsumer(std::string db) : db_(std::move(db)) {}
    void OnAnomaly(const std::string &what) override {
        throw ExportError(ErrorKind::Failure,
                          db_ + ": the filter broke its calling protocol: " + what);
    }

protected:
    std::string db_;
};

}  // namespace

std::vector<std::string> SectionHeaders(const rbhost::Section &section, TextDecoder &decoder,
                                        const std::vector<std::string> &reserved) {
    std::vector<std::string_view> stored;
    stored.reserve(section.columns.size());
    for (const rbhost::Column &column : section.columns) stored.emplace_back(column.name);
    return ColumnHeaders(stored, decoder, reserved);
}

FilterValue FilterValueOf(const rbhost::Value &value) {
    FilterValue out;
    out.column = value.column;
    switch (value.kind) {
        case rbhost::ColumnKind::Integer: out.kind = FilterValue::Kind::Integer; break;
        case rbhost::ColumnKind::Real: out.kind = FilterValue::Kind::Real; break;
        case rbhost::ColumnKind::Date: out.kind = FilterValue::Kind::Date; break;
        case rbhost::ColumnKind::Time: out.kind = FilterValue::Kind::Time; break;
        case rbhost::ColumnKind::Decimal: out.kind = FilterValue::Kind::Decimal; break;
        case rbhost::ColumnKind::Double: out.kind = FilterValue::Kind::Double; break;
        default: out.kind = FilterValue::Kind::Text; break;
    }
    out.null = value.null;
    out.integer = value.integer;
    out.real = value.real;
    std::memcpy(out.date, value.date, sizeof out.date);
    out.time = value.time;
    out.decimal = value.decimal;
    out.dbl = value.dbl;
    out.text = value.text;
    std::memcpy(out.raw, value.raw, sizeof out.raw);
    out.rawSize = value.rawSize;
    return out;
}

namespace {

rbhost::SessionOptions MakeOptions(const Context &context,
                                   rbhost::CallObserver *observer = nullptr) {
    rbhost::SessionOptions options;
    options.fileType = context.fileType;
    options.observer = observer;
    return options;
}

// Opens the database or throws the ExportError that says why it could not be opened.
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
            if (std::error_code none; std::filesystem::is_directory(PathOf(db), none))
                throw ExportError(ErrorKind::NotFound, DirectoryGivenAsDataFile(db));
            if (result.systemError == ENOENT)
                throw ExportError(ErrorKind::NotFound, db + ": no such file");
            throw ExportError(ErrorKind::NotFound,
                              db + ": cannot open: " + rbhost::OpenFailureText(result.systemError));
        case rbhost::OpenStatus::SchemaNotOpened: {
            std::string schema = rbhost::SchemaNameFor(db).value_or("?");
            throw ExportError(
                ErrorKind::Schema,
                schema + ": schema file not opened (the catalog of " + db + " must lie beside it)");
        }
        case rbhost::OpenStatus::Refused: {
            if (context.fileType != FILE_TYPE_RBASE && context.fileType != FILE_TYPE_RBASE_5000)
                throw ExportError(ErrorKind::Refused,
                                  db + ": file type " + std::to_string(context.fileType) +
                                      " refused (the filter reads 1210 and 1211)");
            // The filter holds the name in 148 bytes: a longer one is refused before the schema
            // file is looked for, with the status of a refused schema file.
            constexpr std::size_t kFilterNameMax = 147;
            if (db.size() > kFilterNameMax)
                throw ExportError(
                    ErrorKind::Refused,
                    db + ": name refused: the filter takes a data-file name of at most " +
                        std::to_string(kFilterNameMax) + " characters, this one has " +
                        std::to_string(db.size()) +
                        "; give a shorter path (from the file's directory, or through a "
                        "shorter link)");
            std::optional<std::string> schema = rbhost::SchemaNameFor(db);
            if (!schema) throw ExportError(ErrorKind::Refused, DataFileNameRefused(db));
            throw ExportError(ErrorKind::Refused, SchemaFileRefused(*schema));
        }
        case rbhost::OpenStatus::OutOfMemory:
            throw ExportError(ErrorKind::Failure, db + ": the filter ran out of memory");
        case rbhost::OpenStatus::UnexpectedStatus:
            throw ExportError(ErrorKind::Failure,
                              db + ": FxStreamOpen returned the undocumented status " +
                                  std::to_string(result.filterStatus));
        case rbhost::OpenStatus::WrongState: break;
    }
    throw ExportError(ErrorKind::Failure, db + ": cannot open");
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
            throw ExportError(ErrorKind::Failure, db + ": reading stopped early");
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

// Writes the selected tables as they stream past.
class ExportConsumer : public StrictConsumer {
public:
    ExportConsumer(Context &context, const std::string &db, const ExportOptions &options)
        : StrictConsumer(db), context_(context), options_(options), render_(options.render),
          sink_(context, options), chosen_(options.tables) {}

    // All named tables are written.
    bool Done() const { return chosen_.Done(); }
    bool failed() const { return sink_.failed(); }
    void Finish() { sink_.Finish(); }

    void OnSectionReady(const Section &section) override {
        std::string tableName = DisplayName(section.name, *context_.decoder);
        if (!chosen_.Take(tableName)) return;
        render_.decimalScale = ScaleOf(section);
        if (sink_.sharedStream() && tablesOnStream_++ > 0 &&
            (options_.format == Format::Csv || options_.format == Format::Tsv))
            throw ExportError(ErrorKind::Usage, db_ +
                                                    ": a second table for standard output; CSV "
                                                    "and TSV there hold one table");
        // The stored count is unsigned: tables of more than 32767 records are common.
        sink_.Begin(tableName, section.columns.size(), static_cast<uint16_t>(section.recordCount),
                    [&](const std::vector<std::string> &reserved) {
                        return SectionHeaders(section, *context_.decoder, reserved);
                    });
    }

    void OnValue(const rbhost::Value &value) override {
        if (!sink_.writing() || value.column >= sink_.cells().size()) return;
        RenderValue(FilterValueOf(value), render_, *context_.decoder, *context_.warnings,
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
    // The scale of the section's decimals: the one given, else the database's decimal setting
    // as a decimal column's field definition hands it over.
    int ScaleOf(const Section &section) const {
        if (options_.render.decimalScale >= 0) return options_.render.decimalScale;
        for (const rbhost::Column &column : section.columns)
            if (column.kind == rbhost::ColumnKind::Decimal)
                return DecimalScaleOfSetting(db_, static_cast<int>(column.def.formatOptions),
                                             kDatabaseDecimalScale, *context_.warnings);
        return 0;
    }

    Context &context_;
    const ExportOptions &options_;
    RenderOptions render_;
    TableSink sink_;
    TableChoice chosen_;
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

}  // namespace

// export --as-host: the values as the routine table hands them to a host engine.
int CommandExportAsHost(Context &context, const std::string &db, const ExportOptions &options) {
    const bool oneTableStream = OneTableStream(options);
    TableChoice named(options.tables);
    if (oneTableStream) CheckOneTableNames(named);

    // Before anything is written: every named table exists, and a single-table stream gets a
    // single table. The filter lists no tables: they are read past for their names.
    if (!named.all()) {
        ScanTableNames(context, db, [&](const std::vector<std::string> &names) {
            named.Take(names.back());
            return named.Done();
        });
        named.RequireFound(db);
    } else if (oneTableStream) {
        std::vector<std::string> names = ScanTableNames(
            context, db, [](const std::vector<std::string> &names) { return names.size() >= 2; });
        CheckOneTableDatabase(db, names.size());
    }
    CreateOutputDirectory(options);

    ExportConsumer consumer(context, db, options);
    ReadDatabase(
        context, db, consumer, [](const Section &) { return true; },
        [&](const Session &) { return !consumer.Done(); });
    consumer.Finish();
    return consumer.failed() ? kExitWrite : kExitOk;
}

int CommandTrace(Context &context, const std::string &db, uint64_t maxCalls) {
    if (context.schema)
        throw ExportError(ErrorKind::Usage,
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
                throw ExportError(ErrorKind::Failure, db + ": reading stopped early");
            if (outcome == rbhost::ReadOutcome::Eof) break;
        }
        session.Close();
    } catch (const ExportError &) {
        session.Close();
        context.out->Flush();
        throw;
    }
    context.out->Flush();
    return kExitOk;
}

}  // namespace rbdump
