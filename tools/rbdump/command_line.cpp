// SPDX-License-Identifier: MIT
// The options every command shares, and the commands whose options are few: tables, schema,
// sqlite and trace. export and view declare theirs in their own files.
#include "command_line.h"

#include <optional>

#include "databases.h"
#include "files/interrupt.h"
#include "sql_commands.h"
#include "tables/names.h"
#if defined(RBDUMP_WITH_SQLITE)
#include "sqlite/sqlite_export.h"
#endif

namespace rbdump {

// The check runs on the raw text, before CLI11 converts it to the option's type. An empty string
// returned means accepted; other text is the error shown to the user. Both bounds are included, so
// NumberFrom(1, 256) takes 1 and 256 and refuses 0 and 257.
CLI::Validator NumberFrom(int low, int high) {
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            // At most nine digits, so std::stol cannot overflow even where long has 32 bits:
            // 999999999 fits. Signs, blanks and the empty text fail the digit test, so "-1" and
            // "+5" are refused, while "007" passes as 7. No upper bound above 999999999 could be
            // reached.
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

std::string ListOf(const std::vector<std::string> &items) {
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
        // The last item is joined with " and ", those between with a comma: two items give "A and
        // B". One item stands alone, and an empty list gives an empty string.
        if (i > 0) list += i + 1 == items.size() ? " and " : ", ";
        list += items[i];
    }
    return list;
}

// Only builds the text; the caller throws it. "--drop", "schema" and "schema --sql" give "--drop
// is not for schema: it is for schema --sql".
std::string NotForMessage(const std::string &option, const std::string &where,
                          const std::string &which) {
    return option + " is not for " + where + ": it is for " + which;
}

// jobs is bound by reference: parsing writes into it, so it must outlive the parse. It must also
// hold its default before this call, because capture_default_str takes the value shown in the help
// at that moment.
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

// The flags write straight into this object's members, so it must stay in place until parsing is
// over. Without recovery the other four flags are unknown to the command and their members stay
// false, which lets Choice read them all the same.
void ReadingOptions::Add(CLI::App *command, bool recovery) {
    command->add_flag("--stop-on-damage", stop_,
                      "A damaged table ends the run, as before: the rest of it and the tables "
                      "after it are not written (default: every table is read, and the run "
                      "ends with status 1 and a line per damaged table)");
    if (!recovery) return;
    command->add_flag("--past-count", pastCount_,
                      "Also the records on a table's chain past its stored record count "
                      "(_state past_count)");
    command->add_flag("--deleted", deleted_,
                      "Also the deleted records met on a table's chain, decoded with its columns "
                      "(_state deleted; dead_unread, every field null, when they cannot be)");
    command->add_flag("--salvage", salvage_,
                      "Also the records that no chain reaches and that fit a table's layout, "
                      "after its own (_state salvaged)");
    command->add_flag("--position", position_,
                      "Every row carries _position, its record's position in the data file "
                      "(which every recovery option adds, with _state)");
}

// Meant to be called after parsing. Each recovery flag adds its own bit, so --past-count with
// --deleted sets both. position carries --position alone: a recovery bit does not turn it on here.
ReadChoice ReadingOptions::Choice() const {
    ReadChoice choice;
    if (pastCount_) choice.recovery |= RBR_PAST_COUNT;
    if (deleted_) choice.recovery |= RBR_DELETED;
    if (salvage_) choice.recovery |= RBR_SALVAGE;
    choice.position = position_;
    choice.stopOnDamage = stop_;
    return choice;
}

CLI::Validator OneOf(const std::vector<std::string> &names) {
    std::string list;
    // The list for the error message is built once, and both it and the names are copied into the
    // validator, since callers may pass a temporary such as a braced list. The parentheses are
    // needed: they choose the separator before the name is joined to it.
    for (const std::string &name : names) list += (list.empty() ? "" : ", ") + name;
    return CLI::Validator(
        [names, list](std::string &text) -> std::string {
            // The comparison is exact, case included: where "sqlite" is listed, "SQLite" is
            // refused.
            for (const std::string &name : names)
                if (text == name) return {};
            return "'" + text + "' is not one of " + list;
        },
        "");
}

// options receives the parsed values by reference and must outlive the parse. Its initial values
// are the defaults that the help shows for --type and --encoding.
void AddSharedOptions(CLI::App &app, SharedOptions &options) {
    // The range check only keeps the id within 16 bits. An id such as 1212 passes here and, on the
    // filter's path, is reported by OpenDatabase when the open is refused.
    app.add_option("--type", options.fileType,
                   "File type id given to the filter, 0 to 65535: 1210 (RBase) or 1211 "
                   "(RBase 5000); the filter refuses any other")
        ->type_name("ID")
        ->check(NumberFrom(0, 65535))
        ->capture_default_str();
    app.add_option("--encoding", options.encoding,
                   "Character set of the database's text, converted to UTF-8: any iconv name, "
                   "raw for the bytes unchanged, or auto for the page its bytes point to "
                   "(rbdump encodings DB tells why)")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--filter", options.filterPath,
                   "Load the filter from this shared library instead of the linked one (trace "
                   "and export --as-host)")
        ->type_name("LIBRARY");
    app.add_option("--schema", options.schemaPath,
                   "The schema file, named outright (default: beside DB, its name with '1' for "
                   "the '2' at the fifth character from the end, in any case)")
        ->type_name("FILE");
}

// The name DB must stay as it is: Command::database() looks the option up by it.
void AddDbArgument(CLI::App *command, std::string &db) {
    command->add_option("DB", db, "The data file")->required();
}

namespace {

class TablesCommand : public Command {
public:
    // The subcommand is created for the base class first; the members then get their defaults, and
    // only after that does the body bind options to them. AddJobsOption relies on this order, as
    // it reads jobs_ for the help.
    explicit TablesCommand(CLI::App &app)
        : Command(app.add_subcommand("tables",
                                     "List the user tables with their record "
                                     "(read, up to the stored count) and column "
                                     "counts")) {
        AddDbArgument(app_, db_);
        app_->add_option("MORE", more_,
                         "More data files, and directories whose data files are listed each "
                         "after its path");
        CLI::Option *names =
            app_->add_flag("-1,--names", namesOnly_, "Only the table names, one per line");
        // The exclusion makes the parser refuse --json together with --names, so Run need not
        // decide between them.
        app_->add_flag("--json", json_, "The database, its settings and tables as JSON")
            ->excludes(names);
        AddJobsOption(app_, jobs_, "tables whose records are counted at once");
        reading_.Add(app_, false);
    }

    // Works on copies, because TakeDatabaseArguments changes the vectors it is given. Arguments it
    // leaves in rest are ignored here; Run refuses them.
    std::vector<std::string> databases() const override {
        std::vector<std::string> databases{db_};
        std::vector<std::string> rest = more_;
        TakeDatabaseArguments(databases, rest);
        return databases;
    }

    int Run(Context &context) override {
        std::vector<std::string> databases{db_};
        std::vector<std::string> rest = more_;
        TakeDatabaseArguments(databases, rest);
        // This command has no positional arguments besides data files, so what was not taken as a
        // database is a usage mistake. The first such argument is named.
        if (!rest.empty())
            throw ExportError(ErrorKind::Usage, "unexpected argument '" + rest.front() + "'");
        // Set before the branches below, so that the context carries it whichever of them runs.
        context.reading = reading_.Choice();
        if (SeveralDatabases(databases)) return RunSeveral(context);
        if (json_) return CommandTablesJson(context, db_, jobs_);
        return CommandTables(context, db_, namesOnly_, jobs_);
    }

private:
    // Several databases: each one's listing after a line with its path, a blank line between
    // (as ls lists directories); with --json one array of the databases' objects.
    int RunSeveral(Context &context) {
        if (context.schema)
            RefuseForSeveral(
                "--schema does not apply: each data file's schema file lies beside it");
        const DatabaseList list = FindDatabases(databases());
        // The array is put together by hand: the opening bracket here, commas between the objects,
        // the closing bracket at the end. Two databases give "[", the first object and a comma,
        // the second object, "]". With none shown the result is still a valid empty array.
        if (json_) context.out->buffer() += "[\n";
        const int status = RunDatabases(
            context, list, jobs_, "listed",
            [&](Context &own, size_t k, int jobs) {
                // Uses the context and thread count handed to this call, not the outer context and
                // jobs_.
                if (json_) return CommandTablesJson(own, list.paths[k], jobs);
                return CommandTables(own, list.paths[k], namesOnly_, jobs);
            },
            [&](Output &out, size_t k, std::string &held, size_t shown) {
                if (json_) {
                    // The separator depends on shown, not on the index k: with k = 1 and shown = 0
                    // no comma is written, so the array cannot begin with one.
                    if (shown > 0) out.buffer() += ",\n";
                    // The object's final newline is dropped so that the comma, or the newline
                    // before the closing bracket, follows it directly.
                    if (!held.empty() && held.back() == '\n') held.pop_back();
                    out.buffer() += held;
                    return;
                }
                if (shown > 0) out.buffer() += '\n';
                out.buffer() += ListedName(list.paths[k]) + ":\n" + held;
            });
        if (json_) {
            context.out->buffer() += "\n]\n";
            context.out->Flush();
        }
        return status;
    }

    std::string db_;
    std::vector<std::string> more_;
    bool namesOnly_ = false;
    bool json_ = false;
    int jobs_ = DefaultJobs();
    ReadingOptions reading_;
};

class SchemaCommand : public Command {
public:
    explicit SchemaCommand(CLI::App &app)
        : Command(app.add_subcommand("schema", "Describe each table's columns")) {
        AddDbArgument(app_, db_);
        app_->add_option("TABLE", tables_, "Only these tables");
        // Since OneOf refuses an empty value, an empty dialect_ means that --sql was not given;
        // Run tests it that way.
        CLI::Option *sql = app_->add_option("--sql", dialect_,
                                            "CREATE TABLE statements for sqlite, "
                                            "postgres or mysql")
                               ->type_name("DIALECT")
                               ->check(OneOf({"sqlite", "postgres", "mysql"}));
        app_->add_flag("--drop", sql_.drop, "With --sql: DROP TABLE IF EXISTS before each");
        app_->add_option("--decimal-scale", sql_.decimalScale,
                         "With --sql or --json: the scale of NUMERIC columns for decimals "
                         "(default: the database's decimal setting)")
            ->type_name("N")
            ->check(NumberFrom(0, 16));
        app_->add_flag("--json", json_,
                       "The database, its settings, tables and columns as "
                       "JSON")
            ->excludes(sql);
        reading_.Add(app_, true);
    }

    int Run(Context &context) override {
        // Whether an option was typed is asked of the parser with count, not read from its value:
        // a value equal to the default would look the same as no option.
        if (dialect_.empty() && app_->count("--drop") != 0)
            throw ExportError(
                ErrorKind::Usage,
                NotForMessage("--drop", json_ ? "schema --json" : "schema", "schema --sql"));
        if (dialect_.empty() && !json_ && app_->count("--decimal-scale") != 0)
            throw ExportError(ErrorKind::Usage, NotForMessage("--decimal-scale", "schema",
                                                              "schema --sql and schema --json"));
        // These options need --sql, so they are refused with --json as well as with the plain
        // listing. The first one given, in this list's order, is the one reported.
        for (const char *option :
             {"--past-count", "--deleted", "--salvage", "--position", "--stop-on-damage"})
            if (dialect_.empty() && app_->count(option) != 0)
                throw ExportError(ErrorKind::Usage,
                                  NotForMessage(option, "schema", "schema --sql"));
        if (!dialect_.empty()) {
            // The columns that export's rows carry with the same options.
            context.reading = reading_.Choice();
            // The optional is dereferenced unchecked because the parser has admitted only the
            // names in the OneOf list above. A dialect added there must also be known to
            // ParseSqlDialect.
            sql_.dialect = *ParseSqlDialect(dialect_);
            sql_.tables = tables_;
            return CommandSqlSchema(context, db_, sql_);
        }
        if (json_) return CommandSchemaJson(context, db_, tables_, sql_.decimalScale);
        if (tables_.empty()) return CommandSchema(context, db_, std::nullopt);
        // Tables come in the order they were named. CommandSchema puts blank lines only between
        // tables of one call, so the one between calls is added here. Its status needs no look: it
        // returns kExitOk or throws.
        for (size_t i = 0; i < tables_.size(); ++i) {
            if (i > 0) context.out->buffer() += '\n';
            CommandSchema(context, db_, tables_[i]);
        }
        return kExitOk;
    }

private:
    std::string db_;
    std::vector<std::string> tables_;
    SqlSchemaOptions sql_;
    std::string dialect_;
    bool json_ = false;
    ReadingOptions reading_;
};

// The parser fills DB, OUT and TABLE strictly by position, so with several databases out_ first
// holds the second database and tables_ the rest, the real OUT among them. Given works out the
// true split, and Run moves the values to where they belong.
class SqliteCommand : public Command {
public:
    explicit SqliteCommand(CLI::App &app)
        : Command(app.add_subcommand("sqlite",
                                     "Write the tables into a new SQLite database "
                                     "file")) {
        AddDbArgument(app_, db_);
        app_->add_option("OUT", out_, "The SQLite file to write")->required();
        app_->add_option("TABLE", tables_, "Only these tables (default: all)");
        app_->add_flag("--force", force_, "Replace OUT when it exists");
        app_->add_option("--decimal-scale", scale_,
                         "Digits after the decimal point of decimal values (default: the "
                         "database's decimal setting; 0: whole numbers)")
            ->type_name("N")
            ->check(NumberFrom(0, 16));
        AddJobsOption(app_, jobs_, "tables read at once while one thread writes them");
        reading_.Add(app_, true);
    }

    std::vector<std::string> databases() const override {
        std::vector<std::string> given = Given();
        // The last entry is OUT, which is written and not read. The list starts out with two
        // entries, so DB remains.
        given.pop_back();
        return given;
    }

    int Run(Context &context) override {
        std::vector<std::string> given = Given();
        // More than two entries means several databases before OUT; the second test catches a
        // single DB argument that stands for several.
        if (given.size() > 2 || SeveralDatabases({db_})) {
            // The arguments taken as databases, or as OUT, stand at the front of tables_ and are
            // removed from it. With DB = A, OUT = B and TABLE = C T, where C is taken, given is A
            // B C: one entry is erased, tables_ keeps T, out_ becomes C and the sources are A and
            // B. This changes the members, so databases() has to be asked before Run.
            tables_.erase(tables_.begin(), tables_.begin() + static_cast<long>(given.size() - 2));
            out_ = given.back();
            given.pop_back();
            return RunSeveral(context, given);
        }
#if defined(RBDUMP_WITH_SQLITE)
        SqliteExportOptions options = Options(context);
        // Set only for a single database; RunSeveral refuses --schema, so Options leaves it out.
        options.schema = context.schema.value_or("");
        InterruptCleanup::Install();
        // Damaged tables come back in the result and are passed to the warnings; the value
        // returned here stays kExitOk.
        for (const TableDamage &damage : ExportToSqlite(db_, out_, options).damaged)
            context.warnings->Damaged(damage);
        return kExitOk;
#else
        (void)context;
        throw ExportError(ErrorKind::Usage, "this rbdump was built without SQLite");
#endif
    }

private:
    // DB, OUT and the TABLE arguments that name databases (TakeDatabaseArguments): OUT is the
    // last of them.
    std::vector<std::string> Given() const {
        // Both vectors are copies, so the members stay as parsed. Run learns how many TABLE
        // arguments were taken from the length of the result, less two.
        std::vector<std::string> given{db_, out_};
        std::vector<std::string> tables = tables_;
        TakeDatabaseArguments(given, tables);
        return given;
    }

    // Several databases into one file: each one's tables under its prefix (the name FindDatabases
    // gives it), and the table _database naming each data file and its prefix.
    int RunSeveral(Context &context, const std::vector<std::string> &given) {
        if (context.schema)
            RefuseForSeveral(
                "--schema does not apply: each data file's schema file lies beside it");
#if defined(RBDUMP_WITH_SQLITE)
        const DatabaseList list = FindDatabases(given);
        std::optional<ExportError> first;
        // Arguments that could not be resolved are reported and counted as failures, but the
        // remaining databases are still written.
        for (const ExportError &problem : list.problems) {
            std::fprintf(stderr, "rbdump: %s\n", problem.what());
            if (!first) first = problem;
        }
        std::vector<SqliteSource> sources;
        for (size_t k = 0; k < list.paths.size(); ++k)
            sources.push_back({list.paths[k], list.names[k]});
        // Starts from the problems already found; the callback below adds one for each database
        // that fails during the export. first keeps the earliest error of either kind for
        // EndDatabases.
        size_t failed = list.problems.size();
        InterruptCleanup::Install();
        const SqliteExportSummary written = ExportManyToSqlite(
            sources, out_, Options(context), [&](size_t, const ExportError &why) {
                std::fprintf(stderr, "rbdump: %s\n", why.what());
                if (!first) first = why;
                ++failed;
            });
        for (const TableDamage &damage : written.damaged) context.warnings->Damaged(damage);
        // Three sources and one unresolved argument make a total of 4; if one source then fails,
        // failed is 2 and 2 count as written.
        const size_t total = sources.size() + list.problems.size();
        return EndDatabases(total, total - failed, failed, first, "written");
#else
        (void)context;
        (void)given;
        throw ExportError(ErrorKind::Usage, "this rbdump was built without SQLite");
#endif
    }

#if defined(RBDUMP_WITH_SQLITE)
    // The settings that one database and several have in common. The warning callback holds
    // context by reference, so the options must not outlive it.
    SqliteExportOptions Options(Context &context) const {
        SqliteExportOptions options;
        options.tables = tables_;
        options.encoding = context.decoder->name();
        options.decimalScale = scale_;
        options.force = force_;
        options.jobs = jobs_;
        options.reading = reading_.Choice();
        options.warning = [&context](const std::string &message) {
            // The message is also its own key, so texts that differ count as different warnings.
            context.warnings->Once(message, message);
        };
        return options;
    }
#endif

    std::string db_;
    std::string out_;
    std::vector<std::string> tables_;
    bool force_ = false;
    // -1 stands for an option not given; NumberFrom(0, 16) keeps it from being typed, and 0
    // remains a real scale.
    int scale_ = -1;
    int jobs_ = DefaultJobs();
    ReadingOptions reading_;
};

class TraceCommand : public Command {
public:
    explicit TraceCommand(CLI::App &app)
        : Command(app.add_subcommand("trace", "Print every call between host and filter")) {
        AddDbArgument(app_, db_);
        // 0 means no limit, whether by default or typed. The opening FxGetRtns line counts as a
        // call: with --max-calls 3 the trace has that line, two more and then the note that it was
        // cut.
        app_->add_option("--max-calls", maxCalls_,
                         "At most N calls, then a line that says the trace was cut (default: "
                         "all; a damaged file can make gigabytes of trace)")
            ->type_name("N");
    }

    int Run(Context &context) override { return CommandTrace(context, db_, maxCalls_); }

private:
    std::string db_;
    uint64_t maxCalls_ = 0;
};

}  // namespace

// The constructor adds the subcommand to app at once, so the order of these calls is the order in
// the help. The options point into the command object, so the caller must keep it alive through
// parsing and Run; app must live as long, as the command holds a plain pointer into it.
std::unique_ptr<Command> AddTablesCommand(CLI::App &app) {
    return std::make_unique<TablesCommand>(app);
}
std::unique_ptr<Command> AddSchemaCommand(CLI::App &app) {
    return std::make_unique<SchemaCommand>(app);
}
std::unique_ptr<Command> AddSqliteCommand(CLI::App &app) {
    return std::make_unique<SqliteCommand>(app);
}
std::unique_ptr<Command> AddTraceCommand(CLI::App &app) {
    return std::make_unique<TraceCommand>(app);
}

}  // namespace rbdump
