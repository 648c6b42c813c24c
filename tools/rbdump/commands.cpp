#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "exit_codes.h"
#include "rbhost/session.h"
#include "reader_source.h"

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

rbhost::SessionOptions MakeOptions(const Context &context, rbhost::CallObserver *observer = nullptr) {
    rbhost::SessionOptions options;
    options.fileType = context.fileType;
    options.observer = observer;
    return options;
}

// Opens the database or throws the DumpError that says why it could not be opened.
void OpenDatabase(Session &session, const Context &context, const std::string &db) {
    rbhost::OpenResult result = session.OpenPath(db);
    switch (result.status) {
    case rbhost::OpenStatus::Ok: return;
    case rbhost::OpenStatus::DataFileNotOpened:
        if (result.systemError == ENOENT) throw DumpError(kExitNotFound, db + ": no such file");
        throw DumpError(kExitNotFound, db + ": cannot open: " + std::strerror(result.systemError));
    case rbhost::OpenStatus::SchemaNotOpened: {
        std::string schema = rbhost::SchemaNameFor(db).value_or("?");
        throw DumpError(kExitSchema, schema + ": schema file not opened (the catalog of " + db +
                                         " must lie beside it)");
    }
    case rbhost::OpenStatus::Refused: {
        if (context.fileType != FILE_TYPE_RBASE && context.fileType != FILE_TYPE_RBASE_5000)
            throw DumpError(kExitRefused, db + ": file type " + std::to_string(context.fileType) +
                                              " refused (the filter reads 1210 and 1211)");
        std::optional<std::string> schema = rbhost::SchemaNameFor(db);
        if (!schema)
            throw DumpError(kExitRefused,
                            db + ": name refused: the fifth character from the end must be '2' "
                                 "(the schema file has '1' there)");
        throw DumpError(kExitRefused, *schema + ": schema file refused: it lists no user table "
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

// The display names of the tables, read until enough(names so far) holds or the database ends.
std::vector<std::string> ScanTableNames(
    Context &context, const std::string &db,
    const std::function<bool(const std::vector<std::string> &)> &enough) {
    StrictConsumer consumer(db);
    Session session(context.filter, consumer, MakeOptions(context));
    OpenDatabase(session, context, db);
    std::vector<std::string> names;
    Drive(
        session, db,
        [&](const Section &section) {
            names.push_back(DisplayName(section.name, *context.decoder));
            return !enough(names);
        },
        [] { return true; });
    session.Close();
    return names;
}

std::string PadRight(const std::string &text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string PadLeft(const std::string &text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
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
    if (flags & 0x200000) add("D");
    if (flags & 0x2000) add("MMM");
    if (flags & 0x4000) add("MM");
    if (flags & 0x8000) add("YYYY");
    if (flags & 0x10000) add("YY");
    if (flags & 0x800) add("sep=' '");
    if (flags & 0x200) add("sep='-'");
    if (flags & 0x400) add("sep='.'");
    if (flags & 0x100) add("sep='/'");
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
               std::to_string(sub >> 6 & 3) + " " + std::to_string(sub >> 3 & 3) + " " +
               std::to_string(sub >> 9 & 3) + ")";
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

    void Tick(const std::string &table, uint64_t done, int total) {
        if (!enabled_ || (++ticks_ & 255) != 0) return;
        Clock::time_point now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        std::fprintf(stderr, "\r\033[Krbdump: %s: %llu of %d records", table.c_str(),
                     static_cast<unsigned long long>(done), total);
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

// Writes the selected tables as they stream past.
class ExportConsumer : public StrictConsumer {
public:
    ExportConsumer(Context &context, const std::string &db, const ExportOptions &options)
        : StrictConsumer(db), context_(context), options_(options), progress_(context.progress) {
        for (const std::string &name : options.tables) wanted_.insert(AsciiLower(name));
        writerOptions_.format = options.format;
        writerOptions_.nullText = options.nullText;
        writerOptions_.csv = options.csv;
        if (!options.outputDir) {
            writerOptions_.sharedStream = true;
            shared_ = std::make_unique<FormatWriter>(*context.out, writerOptions_);
            shared_->BeginDocument();
        }
    }

    // All named tables are written.
    bool Done() const { return !wanted_.empty() && written_.size() == wanted_.size(); }

    void Finish() {
        progress_.Clear();
        if (shared_) shared_->EndDocument();
    }

    void OnSectionReady(const Section &section) override {
        tableName_ = DisplayName(section.name, *context_.decoder);
        std::string key = AsciiLower(tableName_);
        selected_ = wanted_.empty() || (wanted_.count(key) != 0 && written_.count(key) == 0);
        if (!selected_) return;
        if (!wanted_.empty()) written_.insert(key); // only a list of tables needs it
        recordTotal_ = section.recordCount;
        cells_.assign(section.columns.size(), Cell{});
        std::vector<std::string> headers = ColumnHeaders(section, *context_.decoder);
        if (shared_) {
            if (tablesOnStream_++ > 0 &&
                (options_.format == Format::Csv || options_.format == Format::Tsv))
                throw DumpError(kExitUsage, db_ + ": a second table for standard output; CSV "
                                                  "and TSV there hold one table");
            writer_ = shared_.get();
        } else {
            std::string fileName =
                SafeFileName(tableName_) + "." + FormatExtension(options_.format);
            for (int n = 2; fileNames_.count(AsciiLower(fileName)) != 0; ++n)
                fileName = SafeFileName(tableName_) + "-" + std::to_string(n) + "." +
                           FormatExtension(options_.format);
            fileNames_.insert(AsciiLower(fileName));
            file_ = std::make_unique<TableFile>(*options_.outputDir, fileName);
            own_ = std::make_unique<FormatWriter>(file_->output(), writerOptions_);
            own_->BeginDocument();
            writer_ = own_.get();
        }
        writer_->BeginTable(tableName_, headers);
        records_ = 0;
    }

    void OnValue(const rbhost::Value &value) override {
        if (!selected_ || value.column >= cells_.size()) return;
        RenderValue(value, options_.render, *context_.decoder, *context_.warnings,
                    cells_[value.column]);
    }

    rbhost::Flow OnRecordEnd(uint32_t) override {
        if (!selected_) return rbhost::Flow::Continue;
        writer_->Row(cells_);
        for (Cell &cell : cells_) cell.type = Cell::Type::Null;
        progress_.Tick(tableName_, ++records_, recordTotal_);
        return rbhost::Flow::Continue;
    }

    void OnSectionBreak() override { FinishTable(); }
    void OnEof() override { FinishTable(); }

private:
    void FinishTable() {
        if (!selected_) return;
        selected_ = false;
        writer_->EndTable();
        if (file_) {
            own_->EndDocument();
            file_->Commit();
            file_.reset();
            own_.reset();
        }
        writer_ = nullptr;
    }

    Context &context_;
    const ExportOptions &options_;
    WriterOptions writerOptions_;
    Progress progress_;
    std::set<std::string> wanted_;
    std::set<std::string> written_;
    std::set<std::string> fileNames_;
    std::unique_ptr<FormatWriter> shared_;
    std::unique_ptr<FormatWriter> own_;
    std::unique_ptr<TableFile> file_;
    FormatWriter *writer_ = nullptr;
    bool selected_ = false;
    int tablesOnStream_ = 0;
    std::string tableName_;
    std::vector<Cell> cells_;
    uint64_t records_ = 0;
    int recordTotal_ = 0;
};

// The trace goes to standard output line by line.
class TraceLines : public rbhost::CallObserver {
public:
    explicit TraceLines(Output &out) : out_(out) {}
    void OnCallLine(const std::string &line) override {
        out_.buffer() += line;
        out_.buffer() += '\n';
        out_.MaybeFlush();
    }

private:
    Output &out_;
};

} // namespace

int CommandTables(Context &context, const std::string &db) {
    struct Row {
        std::string name;
        uint64_t records = 0;
        size_t columns = 0;
    };
    std::vector<Row> rows;
    ReaderDatabase reader(db, context.schema, context.fileType);
    for (int t = 0; t < reader.tableCount(); ++t)
        rows.push_back({reader.DisplayName(t, *context.decoder),
                        reader.ForEachRow(t, *context.decoder, *context.warnings, nullptr),
                        static_cast<size_t>(reader.table(t).column_count)});

    size_t nameWidth = 5;
    for (const Row &row : rows) nameWidth = std::max(nameWidth, row.name.size());
    std::string &out = context.out->buffer();
    out += PadRight("TABLE", nameWidth) + "  RECORDS  COLUMNS\n";
    for (const Row &row : rows)
        out += PadRight(row.name, nameWidth) + "  " + PadLeft(std::to_string(row.records), 7) +
               "  " + PadLeft(std::to_string(row.columns), 7) + "\n";
    context.out->Flush();
    return kExitOk;
}

int CommandSchema(Context &context, const std::string &db, const std::optional<std::string> &table) {
    ReaderDatabase reader(db, context.schema, context.fileType);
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
        out += "TABLE " + reader.DisplayName(tables[k], *context.decoder) + " (" +
               std::to_string(section.column_count) + " columns)\n";
        std::vector<std::string> names;
        size_t nameWidth = 4;
        for (int i = 0; i < section.column_count; ++i) {
            names.push_back(DisplayName(section.columns[i].stored_name, *context.decoder));
            nameWidth = std::max(nameWidth, names.back().size());
        }
        out += "  " + PadLeft("#", 3) + "  " + PadRight("NAME", nameWidth) + "  " +
               PadRight("TYPE", 7) + "  WIDTH  SETTINGS\n";
        for (int i = 0; i < section.column_count; ++i) {
            const rbr_column &column = section.columns[i];
            std::string settings = DescribeSettings(column, reader.settings());
            std::string line =
                "  " + PadLeft(std::to_string(i + 1), 3) + "  " + PadRight(names[i], nameWidth) +
                "  " + PadRight(rbhost::ColumnKindName(KindOfReaderColumn(column.type)), 7) +
                "  " + PadLeft(std::to_string(column.width), 5);
            if (!settings.empty()) line += "  " + settings;
            out += line + "\n";
        }
    }
    context.out->Flush();
    return kExitOk;
}

namespace {

// export --as-host: the values as the routine table hands them to a host engine.
int ExportAsHost(Context &context, const std::string &db, const ExportOptions &options) {
    bool oneTableStream =
        !options.outputDir && (options.format == Format::Csv || options.format == Format::Tsv);
    std::set<std::string> wanted;
    for (const std::string &name : options.tables) wanted.insert(AsciiLower(name));
    if (oneTableStream && wanted.size() > 1)
        throw DumpError(kExitUsage, "CSV and TSV on standard output hold one table: name one "
                                    "table or use --output DIR");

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
    if (options.outputDir) {
        std::error_code failure;
        std::filesystem::create_directories(*options.outputDir, failure);
        if (failure || !std::filesystem::is_directory(*options.outputDir))
            throw DumpError(kExitWrite, *options.outputDir + ": cannot create the output "
                                        "directory" +
                                            (failure ? ": " + failure.message() : std::string()));
    }

    ExportConsumer consumer(context, db, options);
    Session session(context.filter, consumer, MakeOptions(context));
    OpenDatabase(session, context, db);
    Drive(session, db, [](const Section &) { return true; }, [&] { return !consumer.Done(); });
    session.Close();
    consumer.Finish();
    return kExitOk;
}

// Writes the selected tables from the exact reader, in database order.
class ReaderExport {
public:
    ReaderExport(Context &context, const ReaderDatabase &reader, const ExportOptions &options)
        : context_(context), reader_(reader), options_(options), progress_(context.progress) {
        writerOptions_.format = options.format;
        writerOptions_.nullText = options.nullText;
        writerOptions_.csv = options.csv;
        writerOptions_.sharedStream = !options.outputDir;
    }

    void Run(const std::vector<int> &tables) {
        std::unique_ptr<FormatWriter> shared;
        if (!options_.outputDir) {
            shared = std::make_unique<FormatWriter>(*context_.out, writerOptions_);
            shared->BeginDocument();
        }
        for (int t : tables) {
            if (shared) {
                WriteTable(t, *shared);
                continue;
            }
            std::string name = SafeFileName(reader_.DisplayName(t, *context_.decoder));
            std::string fileName = name + "." + FormatExtension(options_.format);
            for (int n = 2; fileNames_.count(AsciiLower(fileName)) != 0; ++n)
                fileName = name + "-" + std::to_string(n) + "." + FormatExtension(options_.format);
            fileNames_.insert(AsciiLower(fileName));
            TableFile file(*options_.outputDir, fileName);
            FormatWriter own(file.output(), writerOptions_);
            own.BeginDocument();
            WriteTable(t, own);
            own.EndDocument();
            file.Commit();
        }
        progress_.Clear();
        if (shared) shared->EndDocument();
    }

private:
    void WriteTable(int t, FormatWriter &writer) {
        const rbr_table &table = reader_.table(t);
        const std::string name = reader_.DisplayName(t, *context_.decoder);
        writer.BeginTable(name, reader_.Headers(t, *context_.decoder));
        std::vector<Cell> cells(static_cast<size_t>(table.column_count));
        uint64_t records = 0;
        reader_.ForEachRow(t, *context_.decoder, *context_.warnings, [&](rbr_cursor *cursor) {
            for (int c = 0; c < table.column_count; ++c)
                if (!RenderField(cursor, table, c, options_.render, *context_.decoder,
                                 *context_.warnings, cells[c]))
                    throw DumpError(kExitFailure,
                                    reader_.path() + ": table " + name + ", record at " +
                                        std::to_string(rbr_cursor_position(cursor)) + ", column " +
                                        DisplayName(table.columns[c].stored_name, *context_.decoder) +
                                        ": the text lies outside the data file");
            writer.Row(cells);
            progress_.Tick(name, ++records, static_cast<int>(table.record_count));
        });
        writer.EndTable();
    }

    Context &context_;
    const ReaderDatabase &reader_;
    const ExportOptions &options_;
    WriterOptions writerOptions_;
    Progress progress_;
    std::set<std::string> fileNames_;
};

} // namespace

int CommandExport(Context &context, const std::string &db, const ExportOptions &options) {
    if (options.asHost) {
        if (context.schema)
            throw DumpError(kExitUsage, "--schema does not go with --as-host: the filter finds "
                                        "the schema file by its own rule");
        return ExportAsHost(context, db, options);
    }
    bool oneTableStream =
        !options.outputDir && (options.format == Format::Csv || options.format == Format::Tsv);
    std::set<std::string> wanted;
    for (const std::string &name : options.tables) wanted.insert(AsciiLower(name));
    if (oneTableStream && wanted.size() > 1)
        throw DumpError(kExitUsage, "CSV and TSV on standard output hold one table: name one "
                                    "table or use --output DIR");

    ReaderDatabase reader(db, context.schema, context.fileType);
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
    if (options.outputDir) {
        std::error_code failure;
        std::filesystem::create_directories(*options.outputDir, failure);
        if (failure || !std::filesystem::is_directory(*options.outputDir))
            throw DumpError(kExitWrite, *options.outputDir + ": cannot create the output "
                                        "directory" +
                                            (failure ? ": " + failure.message() : std::string()));
    }
    ReaderExport(context, reader, options).Run(tables);
    return kExitOk;
}

int CommandTrace(Context &context, const std::string &db) {
    if (context.schema)
        throw DumpError(kExitUsage, "--schema does not go with trace: the filter finds the schema "
                                    "file by its own rule");
    TraceLines lines(*context.out);
    lines.OnCallLine("FxGetRtns(table, " + std::to_string(FX_ENTRY_COUNT) + ")");
    StrictConsumer consumer(db);
    Session session(context.filter, consumer, MakeOptions(context, &lines));
    try {
        OpenDatabase(session, context, db);
        Drive(session, db, [](const Section &) { return true; }, [] { return true; });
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
