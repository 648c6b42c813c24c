// SPDX-License-Identifier: MIT
// sql: SQL on the database where it lies, through the rbase module linked into rbdump (the
// export library's sqlite_vtab/query.h does the work).
#include <string>

#include "command_line.h"
#if defined(RBDUMP_WITH_SQLITE)
#include "rbfilter_reader.h"
#include "sqlite_vtab/query.h"
#endif

#include "terminal.h"

namespace rbdump {
namespace {

// Binds its options to members when constructed, so that parsing the command line fills them. Run
// then resolves the output format, refuses options which that format cannot use, and hands the
// database, the SQL and the collected settings to RunSqlQuery, which is given the context's output
// to write to. Without SQLite the subcommand still takes the same arguments, but Run ends in a
// usage error.
class SqlCommand : public Command {
public:
    explicit SqlCommand(CLI::App &app)
        : Command(app.add_subcommand("sql",
                                     "Run SQL on the tables where they lie (each table under "
                                     "its name, as sqlite names it)")) {
        AddDbArgument(app_, db_);
        app_->add_option("QUERY", query_,
                         "The SQL: statements run in order, the last one's rows "
                         "are written")
            ->required();
        app_->add_option("--format", format_,
                         "csv, tsv, json, ndjson or box (default: box on a terminal, else csv)")
            ->type_name("FORMAT")
            ->check(OneOf({"csv", "tsv", "json", "ndjson", "box"}));
        app_->add_option("--null", nullText_,
                         "Text of a null field in CSV, TSV and the box "
                         "(default: empty)")
            ->type_name("TEXT");
        app_->add_flag("--no-header", noHeader_, "CSV and TSV: no header row");
        app_->add_option("--decimal-scale", scale_,
                         "Digits after the decimal point of decimal values (default: the "
                         "database's decimal setting)")
            ->type_name("N")
            ->check(NumberFrom(0, 16));
        app_->add_flag("--past-count", pastCount_,
                       "Also the live records on a table's chain past its stored count");
        app_->add_flag("--deleted", deleted_, "Also the deleted records on the chains");
        app_->add_flag("--salvage", salvage_, "Also the records that no chain reaches");
    }

    int Run(Context &context) override {
#if defined(RBDUMP_WITH_SQLITE)
        SqlQueryOptions options;
        options.encoding = context.decoder->name();
        options.schema = context.schema.value_or("");
        // Left unset when the option is absent, so that the database's setting can apply. 0 is a
        // value a user may give, hence the test for >= 0.
        if (scale_ >= 0) options.decimalScale = scale_;
        if (pastCount_) options.flags |= RBR_PAST_COUNT;
        if (deleted_) options.flags |= RBR_DELETED;
        if (salvage_) options.flags |= RBR_SALVAGE;
        const bool terminal = IsTerminal(stdout);
        const std::string format = format_.empty() ? (terminal ? "box" : "csv") : format_;
        // Tests the resolved format, not the option: --no-header alone passes when output goes to
        // a pipe (csv) but is refused on a terminal (box).
        if (noHeader_ && format != "csv" && format != "tsv")
            throw ExportError(ErrorKind::Usage, NotForMessage("--no-header", "--format " + format,
                                                              "--format csv and tsv"));
        // Counts the option's uses because its text cannot tell: --null "" leaves nullText_ empty,
        // yet is refused with json too.
        if (app_->count("--null") != 0 && (format == "json" || format == "ndjson"))
            throw ExportError(ErrorKind::Usage, NotForMessage("--null", "--format " + format,
                                                              "--format csv, tsv and box"));
        options.box = format == "box";
        // box falls through to Csv here; options.box, set above, is what tells the two apart.
        options.writer.format = format == "tsv"      ? Format::Tsv
                                : format == "json"   ? Format::Json
                                : format == "ndjson" ? Format::Ndjson
                                                     : Format::Csv;
        options.writer.nullText = nullText_;
        options.writer.csv.header = !noHeader_;
        // The message is its own key, so a text that repeats for many rows is given once, while
        // differing texts each appear.
        options.warning = [&context](const std::string &message) {
            context.warnings->Once(message, message);
        };
        try {
            RunSqlQuery(db_, query_, options, *context.out);
        } catch (const ExportError &error) {
            // SQLite's message, on one line.
            std::string message = error.what();
            // Replaced one for one, so CR LF becomes two spaces. Kind and status are passed on
            // unchanged below.
            for (char &c : message)
                if (c == '\n' || c == '\r') c = ' ';
            throw ExportError(error.kind(), message, error.status());
        }
        return kExitOk;
#else
        (void)context;
        throw ExportError(ErrorKind::Usage, "this rbdump was built without SQLite");
#endif
    }

private:
    std::string db_;
    std::string query_;
    std::string format_;
    std::string nullText_;
    bool noHeader_ = false;
    // -1 lies outside the 0 to 16 that the option's check admits, so it can only mean not given.
    int scale_ = -1;
    bool pastCount_ = false, deleted_ = false, salvage_ = false;
};

}  // namespace

// The parser keeps references to the object's members, so the caller must hold the result until
// parsing is over.
std::unique_ptr<Command> AddSqlCommand(CLI::App &app) { return std::make_unique<SqlCommand>(app); }

}  // namespace rbdump
