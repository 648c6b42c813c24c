// SPDX-License-Identifier: MIT
// export's options: the text formats' (CSV, TSV, JSON, NDJSON, read through the exact-value
// reader or, with --as-host, the filter), the SQL scripts' (sql, pgcopy) and the workbook's
// (xlsx).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "databases.h"
#include "files/interrupt.h"
#include "files/path.h"
#include "files/table_file.h"
#include "sql_commands.h"
#include "values/date_time_format.h"
#if defined(RBDUMP_WITH_XLSX)
#include "xlsx/xlsx_export.h"
#endif

#include "terminal.h"

namespace rbdump {
namespace {

namespace fs = std::filesystem;

// Knows the four text formats only; sql, pgcopy and xlsx give nothing. TextOptions uses the result
// without a test, so it may be called for a text format alone.
std::optional<Format> ParseFormat(const std::string &name) {
    if (name == "csv") return Format::Csv;
    if (name == "tsv") return Format::Tsv;
    if (name == "json") return Format::Json;
    if (name == "ndjson") return Format::Ndjson;
    return std::nullopt;
}

// A usage error, which ExitCodeFor turns into exit status 2.
[[noreturn]] void Refuse(const std::string &message) {
    throw ExportError(ErrorKind::Usage, message);
}

// The options that only some formats take; given with any other format they are refused, not
// ignored.
struct FormatScope {
    // Spelled as it is registered in the constructor, because Run looks it up by this name; CLI11
    // throws for a name it does not know.
    const char *option;
    std::vector<std::string> formats;
};
// The lists are built on the first call and shared afterwards. An option that is missing here is
// accepted with every format, as --decimal-scale is, so a new option for some formats needs a row
// as well as its registration.
const std::vector<FormatScope> &FormatScopes() {
    static const std::vector<std::string> text = {"csv", "tsv", "json", "ndjson"};
    static const std::vector<std::string> lines = {"csv", "tsv"};
    static const std::vector<std::string> csv = {"csv"};
    static const std::vector<std::string> dated = {"csv", "tsv", "json", "ndjson", "xlsx"};
    static const std::vector<FormatScope> scopes = {
        {"--raw", text},        {"--as-host", text},      {"--null", lines},
        {"--no-header", lines}, {"--line-ending", lines}, {"--bom", lines},
        {"--delimiter", csv},   {"--quote", csv},         {"--inert-formulas", csv},
        {"--dialect", {"sql"}}, {"--date-format", dated}, {"--time-format", dated},
    };
    return scopes;
}

class ExportCommand : public Command {
public:
    explicit ExportCommand(CLI::App &app)
        : Command(app.add_subcommand("export", "Write the tables' records")) {
        AddDbArgument(app_, db_);
        // Also catches the database arguments after the first one, since the parser cannot tell
        // them from tables; TakeDatabaseArguments separates them later.
        app_->add_option("TABLE", options_.tables, "Only these tables (default: all)");
        app_->add_option("--format", format_, "csv, tsv, json, ndjson, sql, pgcopy or xlsx")
            ->type_name("FORMAT")
            ->check(OneOf({"csv", "tsv", "json", "ndjson", "sql", "pgcopy", "xlsx"}))
            ->capture_default_str();
        app_->add_option("--dialect", dialect_,
                         "With --format sql: sqlite, postgres or "
                         "mysql")
            ->type_name("DIALECT")
            ->check(OneOf({"sqlite", "postgres", "mysql"}))
            ->capture_default_str();
        app_->add_option("--output", outputDir_,
                         "Write one file per table into this directory instead of standard "
                         "output (- is standard output)")
            ->type_name("DIR");
        app_->add_option("-o,--file", file_,
                         "With --format xlsx: the workbook to write (under --output: the "
                         "database's name and .xlsx)")
            ->type_name("FILE");
        app_->add_flag("--force", force_,
                       "Replace the files that are there: the workbook, or under --output the "
                       "tables' files");
        // Optional, though an absent text and an empty one end up the same: TextOptions turns both
        // into the empty string.
        app_->add_option("--null", nullText_,
                         "Text of a null field in CSV and TSV (default: "
                         "empty)")
            ->type_name("TEXT");
        app_->add_flag("--raw", options_.render.raw,
                       "Stored values unchanged: reals, dates, doubles and decimals as hex "
                       "bytes, times as seconds");
        // Set before the option is added, so that it stands when the option is not given. The
        // check below limits what a user can type to 0 to 16 and does not touch this default.
        options_.render.decimalScale = kDatabaseDecimalScale;
        app_->add_option("--decimal-scale", options_.render.decimalScale,
                         "Digits after the decimal point of decimal values (default: the "
                         "database's decimal setting; 0: whole numbers as stored)")
            ->type_name("N")
            ->check(NumberFrom(0, 16));
        // The default must be in place before AddJobsOption binds the variable. In a run over
        // several databases this is the total to share out, not the number for each database.
        options_.jobs = DefaultJobs();
        AddJobsOption(app_, options_.jobs, "tables written at once");
        app_->add_flag("--no-header", noHeader_, "CSV and TSV: no header row");
        app_->add_option("--delimiter", delimiter_,
                         "CSV: the field delimiter, one byte "
                         "(default ,)")
            ->type_name("C");
        app_->add_option("--line-ending", lineEnding_,
                         "CSV and TSV: lf or crlf (default: CSV "
                         "crlf, TSV lf)")
            ->type_name("lf|crlf")
            ->check(OneOf({"lf", "crlf"}));
        app_->add_option("--quote", quoteMode_,
                         "CSV: all (every field in quotes) or needed "
                         "(default)")
            ->type_name("all|needed")
            ->check(OneOf({"all", "needed"}));
        app_->add_flag("--inert-formulas", options_.csv.inertFormulas,
                       "CSV: a text that begins with = + - or @ gets a leading ' so that "
                       "spreadsheets show it as text instead of running it as a formula");
        app_->add_flag("--bom", options_.csv.bom,
                       "CSV and TSV: begin with a UTF-8 byte "
                       "order mark");
        app_->add_option("--date-format", options_.render.dateFormat,
                         "Dates by this strftime-like pattern (%Y %m %d %y %e %b %B %a %A %j "
                         "%F; default ISO %Y-%m-%d)")
            ->type_name("PATTERN");
        app_->add_option("--time-format", options_.render.timeFormat,
                         "Times by this pattern (%H %I %p %M %S %T; default ISO %H:%M:%S)")
            ->type_name("PATTERN");
        app_->add_flag("--as-host", options_.asHost,
                       "Read through the filter's routine table, as a host engine sees the "
                       "values (texts trimmed piece by piece, decimals of at most 14 digits), "
                       "for comparing");
        reading_.Add(app_, true);
    }

    // Works on a copy of the tables, because it can be asked before Run, as ResolveAutoEncoding
    // does, and Run must still find the arguments unsplit. For A.RBF B.RBF ORDERS it returns the
    // first two.
    std::vector<std::string> databases() const override {
        std::vector<std::string> databases{db_};
        std::vector<std::string> tables = options_.tables;
        TakeDatabaseArguments(databases, tables);
        return databases;
    }

    // Separates databases from tables, refuses options that do not go together, then hands over to
    // the writer of the format. The refusals come first so that a bad command line leaves no file
    // or directory behind.
    int Run(Context &context) override {
        std::vector<std::string> databases{db_};
        // From here on options_.tables holds table names alone. It must come before the options of
        // a format are put together, because those copy the list.
        TakeDatabaseArguments(databases, options_.tables);
        if (format_ != "xlsx" && app_->count("--file") != 0)
            Refuse(
                "-o and --force are for --format xlsx; the other formats write to standard "
                "output or, under --output, one file per table");
        // For the text and SQL formats --force needs a directory to act on; --output - counts as
        // none, since OutputDir gives nothing for it.
        if (format_ != "xlsx" && force_ && !OutputDir())
            Refuse("--force replaces files: it is for --output DIR, or --format xlsx");
        // Counts what was typed, so a default value never leads to a refusal. With --format tsv,
        // --quote all is refused while --null is accepted, because its row lists both csv and tsv.
        for (const FormatScope &scope : FormatScopes())
            if (app_->count(scope.option) != 0 &&
                std::find(scope.formats.begin(), scope.formats.end(), format_) ==
                    scope.formats.end())
                Refuse(NotForMessage(scope.option, "--format " + format_,
                                     "--format " + ListOf(scope.formats)));
        // Set before the way parts for one or several databases: RunDatabases copies the context
        // for each database, and the copies must already carry this choice.
        context.reading = reading_.Choice();
        // These options belong to the exact-value reader, which --as-host replaces, so giving them
        // together is refused instead of leaving them without effect.
        if (options_.asHost)
            for (const char *option :
                 {"--past-count", "--deleted", "--salvage", "--position", "--stop-on-damage"})
                if (app_->count(option) != 0)
                    Refuse(NotForMessage(option, "--as-host", "the exact-value reader's export"));
        // A directory alone to standard output is told which data file to name, as before.
        if (SeveralDatabases(databases) && (databases.size() > 1 || OutputDir()))
            return RunSeveral(context, databases);
        if (format_ == "xlsx") return RunXlsx(context);
        if (format_ == "sql" || format_ == "pgcopy") {
            // Put together before the interrupt handling is installed; the same order is kept for
            // the text formats, whose options can still be refused at that point.
            const SqlExportOptions sql = SqlOptions();
            InterruptCleanup::Install();
            return CommandSqlExport(context, db_, sql);
        }
        const ExportOptions &options = TextOptions();
        // Progress is switched on here for one database in a text format, and only when stderr is
        // a terminal, so that a log file does not fill with it.
        context.progress = IsTerminal(stderr);
        InterruptCleanup::Install();
        return CommandExport(context, db_, options);
    }

private:
    // Several databases: under --output DIR, a directory for each (for xlsx a workbook), named
    // by FindDatabases; the databases and their tables written on --jobs threads.
    int RunSeveral(Context &context, const std::vector<std::string> &given) {
        // One schema path cannot serve several data files, so the option is refused rather than
        // applied to the first.
        if (context.schema)
            RefuseForSeveral(
                "--schema does not apply: each data file's schema file lies beside it");
        const std::optional<std::string> dir = OutputDir();
        // Tested before the missing directory, so that a user who gave -o FILE is told about that
        // option and not merely that --output is needed.
        if (format_ == "xlsx" && !file_.empty())
            RefuseForSeveral("-o FILE does not apply: give --output DIR, for a workbook each");
        if (!dir)
            RefuseForSeveral(
                "export writes under --output DIR, a directory for each database (standard "
                "output takes one database)");
        // The patterns are checked once, before a directory is made and before threads start;
        // otherwise the same mistake would be reported for each database. For the text formats the
        // call also fills options_, which the function below copies.
        if (format_ == "xlsx") CheckXlsx();
        else if (format_ != "sql" && format_ != "pgcopy") TextOptions();
        const DatabaseList list = FindDatabases(given);
        // Comes after the checks above, so that a refused command line does not create the
        // directory.
        CreateOutputDirectory(*dir);
        InterruptCleanup::Install();
        // The function given here may run on several threads at once. It must therefore only read
        // the members of this object and change its own copies. Capturing by reference is enough,
        // because RunDatabases returns after the last database is finished.
        return RunDatabases(context, list, options_.jobs, "exported",
                            [&](Context &own, size_t k, int jobs) {
                                // For a database named SHOP this is DIR/SHOP, a directory for the
                                // tables' files; for xlsx it becomes the file DIR/SHOP.xlsx.
                                const fs::path place = PathOf(*dir) / PathOf(list.names[k]);
                                // The extension is appended to the text, not set on the path, so a
                                // name with a dot keeps all of it: a.b becomes a.b.xlsx.
                                if (format_ == "xlsx")
                                    return WriteXlsx(own, list.paths[k], TextOf(place) + ".xlsx");
                                if (format_ == "sql" || format_ == "pgcopy") {
                                    SqlExportOptions sql = SqlOptions();
                                    sql.outputDir = TextOf(place);
                                    // Replaces the total of --jobs by this database's share.
                                    // Keeping the total would multiply the threads by the number
                                    // of databases worked on at once.
                                    sql.jobs = jobs;
                                    return CommandSqlExport(own, list.paths[k], sql);
                                }
                                // A copy for this database, since the directory and the jobs
                                // differ between databases that may be written at the same time.
                                ExportOptions options = options_;
                                options.outputDir = TextOf(place);
                                options.jobs = jobs;
                                return CommandExport(own, list.paths[k], options);
                            });
    }

    // The checks return the reason when a pattern is bad and nothing when it is good. TextOptions
    // makes the same two checks for the text formats, so a new rule for patterns belongs in the
    // check functions, not here.
    void CheckXlsx() const {
        if (std::optional<std::string> why = CheckDatePattern(options_.render.dateFormat))
            Refuse("--date-format: " + *why);
        if (std::optional<std::string> why = CheckTimePattern(options_.render.timeFormat))
            Refuse("--time-format: " + *why);
    }

    // One workbook for the database: at -o FILE, or under --output DIR in the file named after
    // the data file.
    int RunXlsx(Context &context) {
        CheckXlsx();
        const std::optional<std::string> dir = OutputDir();
        // A workbook needs exactly one place to go: neither -o nor --output is refused here, both
        // together just below. --output - counts as no directory, so it does not send a workbook
        // to standard output.
        if (file_.empty() && !dir)
            Refuse("--format xlsx writes a file: give -o FILE.xlsx or --output DIR");
        if (!file_.empty() && dir) Refuse("-o and --output do not go together");
        std::string out = file_;
#if defined(RBDUMP_WITH_XLSX)
        // Compiled only with xlsx support, so that a build without it creates no directory before
        // WriteXlsx refuses the format.
        if (dir) {
            CreateOutputDirectory(*dir);
            out = TextOf(PathOf(*dir) / PathOf(SafeFileName(TextOf(PathOf(db_).stem()) + ".xlsx")));
        }
#endif
        InterruptCleanup::Install();
        return WriteXlsx(context, db_, out);
    }

    // Shared by the run for one database and the one for several, where threads may call it
    // together; being const, it builds its options anew for each call and leaves the members
    // alone.
    int WriteXlsx(Context &context, const std::string &db, const std::string &out) const {
#if defined(RBDUMP_WITH_XLSX)
        XlsxExportOptions options;
        options.tables = options_.tables;
        // The exporter is given the name of the encoding, not the context's decoder.
        options.encoding = context.decoder->name();
        // An empty string stands for no schema path given.
        options.schema = context.schema.value_or("");
        options.decimalScale = options_.render.decimalScale;
        options.dateFormat = options_.render.dateFormat;
        options.timeFormat = options_.render.timeFormat;
        options.force = force_;
        options.reading = context.reading;
        // The message is its own key, so the same text is reported once for a database while
        // different texts all get through.
        options.warning = [&context](const std::string &message) {
            context.warnings->Once(message, message);
        };
        // Damage does not fail the export: the tables are passed on to the warnings after the
        // workbook is written, and the status stays kExitOk, so a run over several databases
        // counts this one as exported.
        for (const TableDamage &damage : ExportToXlsx(db, out, options).damaged)
            context.warnings->Damaged(damage);
        return kExitOk;
#else
        (void)context;
        (void)db;
        (void)out;
        throw ExportError(ErrorKind::Usage,
                          "this rbdump was built without the xlsx format (it needs libxlsxwriter)");
#endif
    }

    // "-" is standard output, as for most tools; a directory of that name is "./-".
    std::optional<std::string> OutputDir() const {
        // Callers test this result, not outputDir_, so that a dash and an absent option are
        // treated alike everywhere.
        if (outputDir_.empty() || outputDir_ == "-") return std::nullopt;
        return outputDir_;
    }

    // Builds a fresh value and changes no member, so the threads of RunSeveral may call it at the
    // same time, unlike TextOptions.
    SqlExportOptions SqlOptions() const {
        SqlExportOptions sql;
        // This flag is what sets pgcopy apart. The dialect beside it is then merely the default,
        // since --dialect is refused with that format.
        sql.copy = format_ == "pgcopy";
        // Used without a test because the option's check admits only sqlite, postgres and mysql. A
        // name added there must be known to ParseSqlDialect too.
        sql.dialect = *ParseSqlDialect(dialect_);
        sql.tables = options_.tables;
        sql.outputDir = OutputDir();
        sql.force = force_;
        sql.decimalScale = options_.render.decimalScale;
        sql.jobs = options_.jobs;
        return sql;
    }

    // Completes options_ from the members that the parser filled, and returns a reference to it.
    // It writes to shared state, so RunSeveral calls it before the threads start. A second call
    // gives the same result.
    const ExportOptions &TextOptions() {
        if (std::optional<std::string> why = CheckDatePattern(options_.render.dateFormat))
            Refuse("--date-format: " + *why);
        if (std::optional<std::string> why = CheckTimePattern(options_.render.timeFormat))
            Refuse("--time-format: " + *why);
        // Asks whether the option was given, not whether the text is empty, so that an empty
        // delimiter is refused instead of ignored. The size counts bytes: a backslash followed by
        // t is two and is refused, while a real tab character is one and passes.
        if (app_->count("--delimiter") != 0) {
            if (delimiter_.size() != 1 || delimiter_ == "\"" || delimiter_ == "\r" ||
                delimiter_ == "\n")
                Refuse("--delimiter takes one byte other than a quote, CR or LF");
            options_.csv.delimiter = delimiter_[0];
        }
        options_.csv.header = !noHeader_;
        options_.csv.quoteAll = quoteMode_ == "all";
        // Without the option crlfGiven stays false, which leaves the line ending to the format:
        // crlf for CSV, lf for TSV. A plain false in crlf could not be told from a request for lf.
        if (!lineEnding_.empty()) {
            options_.csv.crlfGiven = true;
            options_.csv.crlf = lineEnding_ == "crlf";
        }
        // Used without a test, so the callers must have dealt with sql, pgcopy and xlsx before
        // coming here.
        options_.format = *ParseFormat(format_);
        options_.outputDir = OutputDir();
        options_.force = force_;
        options_.nullText = nullText_.value_or("");
        return options_;
    }

    std::string db_;
    // Filled in two steps: the parser writes directly to the members bound in the constructor, and
    // TextOptions adds those that need a check or a conversion. The SQL and xlsx paths read only
    // what they need from it.
    ExportOptions options_;
    std::string format_ = "csv";
    std::string file_;
    bool force_ = false;
    std::string dialect_ = "sqlite";
    // As typed, so it may be empty or a dash; OutputDir gives the meaning.
    std::string outputDir_;
    std::optional<std::string> nullText_;
    bool noHeader_ = false;
    // Empty means not given, which for quoteMode_ is the same as needed.
    std::string delimiter_, lineEnding_, quoteMode_;
    ReadingOptions reading_;
};

}  // namespace

std::unique_ptr<Command> AddExportCommand(CLI::App &app) {
    return std::make_unique<ExportCommand>(app);
}

}  // namespace rbdump
