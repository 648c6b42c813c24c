// SPDX-License-Identifier: MIT
// rbdump: lists, describes and exports the tables of an RBase database, through the exact-value
// reader or the filter.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  define RBDUMP_ISATTY(fd) _isatty(fd)
#  define RBDUMP_FILENO(f) _fileno(f)
#else
#  include <unistd.h>
#  define RBDUMP_ISATTY(fd) isatty(fd)
#  define RBDUMP_FILENO(f) fileno(f)
#endif

#include "commands.h"
#include "date_time_format.h"
#include "sql_commands.h"
#if defined(RBDUMP_WITH_SQLITE)
#  include "sqlite_export.h"
#endif
#include "exit_codes.h"
#include "interrupt.h"
#include "rbhost/filter.h"
#include "view_command.h"

#ifndef RBDUMP_VERSION
#  define RBDUMP_VERSION "0.0.0"
#endif

namespace {

using namespace rbdump;

int Fail(int code, const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "rbdump: %s\n", message.c_str());
    return code;
}

std::optional<Format> ParseFormat(const std::string &name) {
    if (name == "csv") return Format::Csv;
    if (name == "tsv") return Format::Tsv;
    if (name == "json") return Format::Json;
    if (name == "ndjson") return Format::Ndjson;
    return std::nullopt;
}

const char *const kCommands = "tables, schema, export, sqlite, trace or view";

// A whole number from low to high, written in decimal digits.
CLI::Validator NumberFrom(int low, int high) {
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            bool digits = !text.empty() && text.size() <= 9 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
            if (digits) {
                long value = std::stol(text);
                if (value >= low && value <= high) return {};
            }
            return "'" + text + "' is not a number from " + std::to_string(low) + " to " +
                   std::to_string(high);
        },
        "");
}

// --jobs N: what runs at once, each table on a thread of its own; the output is the same for
// every N.
void AddJobsOption(CLI::App *command, int &jobs, const std::string &what) {
    command
        ->add_option("--jobs", jobs,
                     "The " + what +
                         ", each on a thread of its own (default: the machine's cores, at most "
                         "16); the output is the same for every N")
        ->type_name("N")
        ->check(NumberFrom(1, 256))
        ->capture_default_str();
}

CLI::Validator OneOf(const std::vector<std::string> &names) {
    std::string list;
    for (const std::string &name : names) list += (list.empty() ? "" : ", ") + name;
    return CLI::Validator(
        [names, list](std::string &text) -> std::string {
            for (const std::string &name : names)
                if (text == name) return {};
            return "'" + text + "' is not one of " + list;
        },
        "");
}

// The one line that a command-line mistake is reported with.
std::string UsageMessage(const CLI::App &app, const CLI::ParseError &error) {
    std::vector<CLI::App *> given = app.get_subcommands();
    std::vector<std::string> left = app.remaining(true);
    if (given.empty()) {
        for (const std::string &arg : left)
            if (arg.empty() || arg[0] != '-')
                return "unknown command '" + arg + "': the commands are " + kCommands;
        if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr && left.empty())
            return std::string("no command given: ") + kCommands + " (rbdump --help)";
    }
    if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr && !left.empty()) {
        const std::string &arg = left.front();
        if (arg.size() > 1 && arg[0] == '-') return "unknown option '" + arg + "'";
        return "unexpected argument '" + arg + "'";
    }
    std::string message = error.what();
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr &&
        message.rfind("--", 0) == 0)
        return message.substr(0, message.find(':')) + " needs a value";
    if (!given.empty() && dynamic_cast<const CLI::RequiredError *>(&error) != nullptr)
        message = given.front()->get_name() + ": " + message;
    return message;
}

std::string VersionText() {
    std::string text = std::string("rbdump ") + RBDUMP_VERSION + "\n";
    std::string stamp = rbhost::Filter::Linked().BuildStamp();
    if (!stamp.empty())
        text += "filter stamp: " + stamp +
                " (a fixed value of the file format's era that the filter reports, not the "
                "date it was built)\n";
    return text;
}

int Run(int argc, char **argv) {
    CLI::App app{
        "List, describe and export the tables of an RBase database.\n"
        "DB is the data file (NAME2.EXT); its schema file (NAME1.EXT) lies beside it,\n"
        "or is named with --schema.",
        "rbdump"};
    // Arguments that start with '/' are paths on every system, never options.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        "Options may come before or after the command.\n"
        "Exit status: 0 success, 1 damaged table or filter failure, 2 usage, 3 data file\n"
        "not opened, 4 schema file not opened, 5 refused, 6 unknown table, 7 write "
        "error,\n8 data file changed while read, 128+N ended by signal N (141: standard output "
        "closed early).");

    int fileType = FILE_TYPE_RBASE;
    std::string encoding = kDefaultEncoding;
    std::string filterPath;
    app.add_option("--type", fileType,
                   "File type id given to the filter, 0 to 65535: 1210 (RBase) or 1211 "
                   "(RBase 5000); the filter refuses any other")
        ->type_name("ID")
        ->check(NumberFrom(0, 65535))
        ->capture_default_str();
    app.add_option("--encoding", encoding,
                   "Character set of the database's text, converted to UTF-8: any iconv name, "
                   "or raw for the bytes unchanged")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--filter", filterPath,
                   "Load the filter from this shared library instead of the linked one (trace "
                   "and export --as-host)")
        ->type_name("LIBRARY");
    std::string schemaPath;
    app.add_option("--schema", schemaPath,
                   "The schema file, named outright (default: beside DB, its name with '1' for "
                   "the '2' at the fifth character from the end, in any case)")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string(), "rbdump's version and the filter's stamp");

    std::string db;
    int jobs = DefaultJobs(); // of tables and sqlite
    bool namesOnly = false;
    CLI::App *tables = app.add_subcommand("tables",
                                          "List the user tables with their record "
                                          "(read, up to the stored count) and column "
                                          "counts");
    tables->add_option("DB", db, "The data file")->required();
    CLI::Option *names =
        tables->add_flag("-1,--names", namesOnly, "Only the table names, one per line");
    bool tablesJson = false;
    tables->add_flag("--json", tablesJson, "The database, its settings and tables as JSON")
        ->excludes(names);
    AddJobsOption(tables, jobs, "tables whose records are counted at once");

    std::vector<std::string> schemaTables;
    CLI::App *schema = app.add_subcommand("schema", "Describe each table's columns");
    schema->add_option("DB", db, "The data file")->required();
    schema->add_option("TABLE", schemaTables, "Only these tables");
    SqlSchemaOptions sqlSchema;
    std::string schemaDialect;
    bool schemaJson = false;
    CLI::Option *sql = schema
                           ->add_option("--sql", schemaDialect,
                                        "CREATE TABLE statements for sqlite, "
                                        "postgres or mysql")
                           ->type_name("DIALECT")
                           ->check(OneOf({"sqlite", "postgres", "mysql"}));
    schema->add_flag("--drop", sqlSchema.drop, "With --sql: DROP TABLE IF EXISTS before each");
    schema
        ->add_option("--decimal-scale", sqlSchema.decimalScale,
                     "With --sql or --json: the scale of NUMERIC columns for decimals")
        ->type_name("N")
        ->check(NumberFrom(0, 16));
    schema
        ->add_flag("--json", schemaJson,
                   "The database, its settings, tables and columns as "
                   "JSON")
        ->excludes(sql);

    ExportOptions exportOptions;
    std::string format = "csv";
    std::string outputDir;
    std::optional<std::string> nullText;
    CLI::App *exporter = app.add_subcommand("export", "Write the tables' records");
    exporter->add_option("DB", db, "The data file")->required();
    exporter->add_option("TABLE", exportOptions.tables, "Only these tables (default: all)");
    exporter->add_option("--format", format, "csv, tsv, json, ndjson, sql or pgcopy")
        ->type_name("FORMAT")
        ->check(OneOf({"csv", "tsv", "json", "ndjson", "sql", "pgcopy"}))
        ->capture_default_str();
    std::string exportDialect = "sqlite";
    exporter
        ->add_option("--dialect", exportDialect,
                     "With --format sql: sqlite, postgres or "
                     "mysql")
        ->type_name("DIALECT")
        ->check(OneOf({"sqlite", "postgres", "mysql"}))
        ->capture_default_str();
    exporter
        ->add_option("--output", outputDir,
                     "Write one file per table into this directory instead of standard "
                     "output (- is standard output)")
        ->type_name("DIR");
    exporter
        ->add_option("--null", nullText,
                     "Text of a null field in CSV and TSV (default: "
                     "empty)")
        ->type_name("TEXT");
    exporter->add_flag("--raw", exportOptions.render.raw,
                       "Stored values unchanged: reals, dates, doubles and decimals as hex "
                       "bytes, times as seconds");
    exporter
        ->add_option("--decimal-scale", exportOptions.render.decimalScale,
                     "Digits after the decimal point of decimal values (default 0: whole "
                     "numbers as stored)")
        ->type_name("N")
        ->check(NumberFrom(0, 16));
    exportOptions.jobs = DefaultJobs();
    AddJobsOption(exporter, exportOptions.jobs, "tables written at once");
    bool noHeader = false;
    std::string delimiter, lineEnding, quoteMode;
    exporter->add_flag("--no-header", noHeader, "CSV and TSV: no header row");
    exporter
        ->add_option("--delimiter", delimiter,
                     "CSV: the field delimiter, one byte "
                     "(default ,)")
        ->type_name("C");
    exporter
        ->add_option("--line-ending", lineEnding,
                     "CSV and TSV: lf or crlf (default: CSV "
                     "crlf, TSV lf)")
        ->type_name("lf|crlf")
        ->check(OneOf({"lf", "crlf"}));
    exporter
        ->add_option("--quote", quoteMode,
                     "CSV: all (every field in quotes) or needed "
                     "(default)")
        ->type_name("all|needed")
        ->check(OneOf({"all", "needed"}));
    exporter->add_flag("--inert-formulas", exportOptions.csv.inertFormulas,
                       "CSV: a text that begins with = + - or @ gets a leading ' so that "
                       "spreadsheets show it as text instead of running it as a formula");
    exporter->add_flag("--bom", exportOptions.csv.bom,
                       "CSV and TSV: begin with a UTF-8 byte "
                       "order mark");
    exporter
        ->add_option("--date-format", exportOptions.render.dateFormat,
                     "Dates by this strftime-like pattern (%Y %m %d %y %e %b %B %a %A %j "
                     "%F; default ISO %Y-%m-%d)")
        ->type_name("PATTERN");
    exporter
        ->add_option("--time-format", exportOptions.render.timeFormat,
                     "Times by this pattern (%H %I %p %M %S %T; default ISO %H:%M:%S)")
        ->type_name("PATTERN");
    exporter->add_flag("--as-host", exportOptions.asHost,
                       "Read through the filter's routine table, as a host engine sees the "
                       "values (texts trimmed piece by piece, decimals of at most 14 digits), "
                       "for comparing");

    std::string sqliteOut;
    bool sqliteForce = false;
    std::vector<std::string> sqliteTables;
    int sqliteScale = -1;
    CLI::App *sqlite = app.add_subcommand("sqlite",
                                          "Write the tables into a new SQLite database "
                                          "file");
    sqlite->add_option("DB", db, "The data file")->required();
    sqlite->add_option("OUT", sqliteOut, "The SQLite file to write")->required();
    sqlite->add_option("TABLE", sqliteTables, "Only these tables (default: all)");
    sqlite->add_flag("--force", sqliteForce, "Replace OUT when it exists");
    sqlite
        ->add_option("--decimal-scale", sqliteScale,
                     "Digits after the decimal point of decimal values (default 0)")
        ->type_name("N")
        ->check(NumberFrom(0, 16));
    AddJobsOption(sqlite, jobs, "tables read at once while one thread writes them");

    CLI::App *trace = app.add_subcommand("trace", "Print every call between host and filter");
    trace->add_option("DB", db, "The data file")->required();
    uint64_t maxCalls = 0;
    trace
        ->add_option("--max-calls", maxCalls,
                     "At most N calls, then a line that says the trace was cut (default: all; "
                     "a damaged file can make gigabytes of trace)")
        ->type_name("N");

    ViewOptions viewOptions;
    CLI::App *view = AddViewCommand(app, viewOptions);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &error) {
        app.exit(error);
        return kExitOk;
    } catch (const CLI::CallForAllHelp &error) {
        app.exit(error);
        return kExitOk;
    } catch (const CLI::CallForVersion &) {
        std::fputs(VersionText().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError &error) {
        return Fail(kExitUsage, UsageMessage(app, error));
    }

    std::unique_ptr<TextDecoder> decoder = TextDecoder::Create(encoding);
    if (!decoder)
        return Fail(kExitUsage, "unknown encoding \"" + encoding +
                                    "\": iconv has no conversion from it to UTF-8");
    // Table names are matched and shown as text: a character set that does not read ASCII
    // letters and digits as themselves would turn every name into something else.
    if (!decoder->ReadsAsciiNames())
        return Fail(kExitUsage, "encoding \"" + encoding +
                                    "\" refused: it does not read ASCII letters and digits as "
                                    "themselves, so table names would not match (use an "
                                    "ASCII-compatible character set, or raw)");

    std::optional<rbhost::Filter> filter;
    if (!filterPath.empty()) {
        std::string why;
        filter = rbhost::Filter::Load(filterPath, &why);
        if (!filter) return Fail(kExitFailure, filterPath + ": filter not loaded: " + why);
    } else {
        filter = rbhost::Filter::Linked();
    }
    if (!filter->complete())
        return Fail(kExitFailure, filter->origin() + ": the filter's routine table is incomplete");

    // Output hands stdio whole buffers of its own: each is one write, not split by stdio's.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Output out(stdout, "standard output");
    Warnings warnings;
    Context context{
        *filter,     static_cast<uint16_t>(fileType), decoder.get(), &out, &warnings, false,
        std::nullopt};
    if (!schemaPath.empty()) context.schema = schemaPath;
    try {
        if (*tables) {
            if (tablesJson) return CommandTablesJson(context, db, jobs);
            return CommandTables(context, db, namesOnly, jobs);
        }
        if (*schema) {
            if (!schemaDialect.empty()) {
                sqlSchema.dialect = *ParseSqlDialect(schemaDialect);
                sqlSchema.tables = schemaTables;
                return CommandSqlSchema(context, db, sqlSchema);
            }
            if (schemaJson)
                return CommandSchemaJson(context, db, schemaTables, sqlSchema.decimalScale);
            if (schemaTables.empty()) return CommandSchema(context, db, std::nullopt);
            for (size_t i = 0; i < schemaTables.size(); ++i) {
                if (i > 0) out.buffer() += '\n';
                CommandSchema(context, db, schemaTables[i]);
            }
            return kExitOk;
        }
        if (*sqlite) {
#if defined(RBDUMP_WITH_SQLITE)
            SqliteExportOptions options;
            options.tables = sqliteTables;
            options.encoding = encoding;
            options.schema = schemaPath;
            options.decimalScale = sqliteScale;
            options.force = sqliteForce;
            options.jobs = jobs;
            options.warning = [&](const std::string &message) { warnings.Once(message, message); };
            InterruptCleanup::Install();
            ExportToSqlite(db, sqliteOut, options);
            return kExitOk;
#else
            return Fail(kExitUsage, "this rbdump was built without SQLite");
#endif
        }
        if (*trace) return CommandTrace(context, db, maxCalls);
        if (*view) {
            InterruptCleanup::Install(); // the page's temporary file, as export's and sqlite's
            return CommandView(context, viewOptions);
        }
        if (*exporter && (format == "sql" || format == "pgcopy")) {
            if (exportOptions.render.raw || exportOptions.asHost)
                return Fail(kExitUsage, "--raw and --as-host are for csv, tsv, json and ndjson");
            SqlExportOptions sqlOptions;
            sqlOptions.copy = format == "pgcopy";
            sqlOptions.dialect = *ParseSqlDialect(exportDialect);
            sqlOptions.tables = exportOptions.tables;
            if (!outputDir.empty() && outputDir != "-") sqlOptions.outputDir = outputDir;
            if (exporter->count("--decimal-scale") != 0)
                sqlOptions.decimalScale = exportOptions.render.decimalScale;
            sqlOptions.jobs = exportOptions.jobs;
            InterruptCleanup::Install();
            return CommandSqlExport(context, db, sqlOptions);
        }
        if (*exporter) {
            if (std::optional<std::string> why = CheckDatePattern(exportOptions.render.dateFormat))
                return Fail(kExitUsage, "--date-format: " + *why);
            if (std::optional<std::string> why = CheckTimePattern(exportOptions.render.timeFormat))
                return Fail(kExitUsage, "--time-format: " + *why);
            if (exporter->count("--delimiter") != 0) {
                if (delimiter.size() != 1 || delimiter == "\"" || delimiter == "\r" ||
                    delimiter == "\n")
                    return Fail(kExitUsage,
                                "--delimiter takes one byte other than a quote, CR "
                                "or LF");
                exportOptions.csv.delimiter = delimiter[0];
            }
            exportOptions.csv.header = !noHeader;
            exportOptions.csv.quoteAll = quoteMode == "all";
            if (!lineEnding.empty()) {
                exportOptions.csv.crlfGiven = true;
                exportOptions.csv.crlf = lineEnding == "crlf";
            }
            exportOptions.format = *ParseFormat(format);
            // "-" is standard output, as for most tools; a directory of that name is "./-".
            if (!outputDir.empty() && outputDir != "-") exportOptions.outputDir = outputDir;
            exportOptions.nullText = nullText.value_or("");
            context.progress = RBDUMP_ISATTY(RBDUMP_FILENO(stderr)) != 0;
            InterruptCleanup::Install();
            return CommandExport(context, db, exportOptions);
        }
    } catch (const DumpError &error) {
        return Fail(error.code(), error.what());
    } catch (const std::bad_alloc &) {
        return Fail(kExitFailure, "out of memory");
    } catch (const std::exception &error) {
        return Fail(kExitFailure, std::string("internal error: ") + error.what());
    } catch (...) {
        return Fail(kExitFailure, "internal error");
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char **argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY); // line ends as written, as on other systems
#endif
    int status = Run(argc, argv);
    // Whatever is still buffered in stdout must reach it for the run to count as a success,
    // and nothing written before (help and version text among it) may have been lost.
    errno = 0;
    bool lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (lost && status == kExitOk)
        return Fail(kExitWrite,
                    std::string("standard output: write error") +
                        (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    return status;
}
