// SPDX-License-Identifier: MIT
#include "view_command.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "command_line.h"
#include "databases.h"
#include "exit_codes.h"
#include "files/interrupt.h"
#include "files/path.h"
#include "files/table_file.h"
#include "rows/row_plan.h"
#include "source/database.h"
#include "tables/choice.h"
#include "tables/names.h"
#include "view_page.h"

#ifndef RBDUMP_VERSION
#define RBDUMP_VERSION "0.0.0"
#endif

namespace rbdump {
namespace {

namespace fs = std::filesystem;

// Writes the fields of the cursor's current row as the page's cells, by the rendering rules of
// export. Returns how many could not be read.
class RowWriter {
public:
    RowWriter(ViewPage &page, Context &context, const RenderOptions &options)
        : page_(page), context_(context), options_(options) {}

    // Writes one row from left to right: the table's columns, then position and state when they
    // were asked for. WriteTable declares its columns in the same order, and the two must change
    // together. The result counts the cells marked as bad.
    int Write(rbr_cursor *cursor, const rbr_table &table, const ReadChoice &choice) {
        int bad = 0;
        page_.BeginRow();
        const bool notDecoded = RowNotDecoded(cursor);
        // values_ is filled only for a decoded row. Otherwise it still holds the fields of an
        // earlier row, which is why the loop tests notDecoded before it touches them.
        if (!notDecoded) ReadRow(cursor, table, values_);
        for (int c = 0; c < table.column_count; ++c) {
            if (notDecoded) {
                page_.NullCell();  // a dead record's fields are never guessed
            } else if (!RenderField(cursor, table, c, values_[c], options_, *context_.decoder,
                                    *context_.warnings, cell_)) {
                // A bad cell still takes up its column, so the cells after it stay under their
                // headings.
                page_.BadCell("(the text lies outside the data file)");
                ++bad;
            } else if (cell_.type == Cell::Type::Null) {
                page_.NullCell();
            } else {
                page_.TextCell(cell_.text);
            }
        }
        if (choice.withPosition()) page_.TextCell(std::to_string(rbr_cursor_position(cursor)));
        if (choice.withState()) page_.TextCell(rbr_state_name(rbr_cursor_state(cursor)));
        page_.EndRow();
        return bad;
    }

private:
    ViewPage &page_;
    Context &context_;
    // Held by reference, so the caller's options must live as long as the writer.
    const RenderOptions &options_;
    Cell cell_;
    // One array, reused for every row and sized for the widest table.
    rbr_value values_[RBR_MAX_COLUMNS];
};

// The page's file: the data file's name with .html in the working directory by default.
fs::path PagePath(const ViewOptions &options) {
    // An explicit path is used as it stands. Otherwise "data/stock.dat" gives "stock.html",
    // without the directory. The "-" for standard output is handled before this is called.
    if (!options.output.empty()) return PathOf(options.output);
    fs::path name = PathOf(options.db).filename();
    name.replace_extension(".html");
    return name;
}

// Collects the label and value pairs for the head of the page. Paths and formats pass through
// ValidUtf8 because they can hold bytes that are not UTF-8, which the page could not show.
std::vector<std::pair<std::string, std::string>> Facts(const ReaderDatabase &database, size_t shown,
                                                       const Context &context) {
    const TextDecoder &decoder = *context.decoder;
    const rbr_db *db = database.get();
    const rbr_settings *settings = rbr_db_settings(db);
    int count = rbr_table_count(db);
    std::string tables = std::to_string(count);
    // With 3 of 12 tables chosen this reads "12 (3 shown)"; with all of them it is just "12".
    if (static_cast<int>(shown) != count) tables += " (" + std::to_string(shown) + " shown)";
    std::string size = std::to_string(rbr_data_size(db)) + " bytes";
    return {
        {"Data file", ValidUtf8(database.path()) + " (" + size + ")"},
        {"Schema file", ValidUtf8(rbr_schema_path(db))},
        {"Tables", tables},
        {"Date format", ValidUtf8(settings->date_format)},
        {"Time format", ValidUtf8(settings->time_format)},
        {"Decimal setting", std::to_string(settings->decimal_setting)},
        {"Text read as", decoder.raw() ? "bytes unchanged (raw)"
                         : context.encodingChoice
                             ? decoder.name() + " (--encoding auto: " +
                                   ValidUtf8(context.encodingChoice->note) + ")"
                             : decoder.name()},
    };
}

// Writes one table: its headings, its rows, and then notes on what was odd about the reading. The
// notes go on the page, and most of them also go out as warnings. A damaged table keeps the rows
// read so far, but a data file that changed meanwhile ends the command.
void WriteTable(const ReaderDatabase &db, int index, const std::string &name, ViewPage &page,
                RowWriter &rows, Context &context, Warnings &damage) {
    const rbr_table &table = db.table(index);
    std::vector<ViewColumn> columns;
    for (int c = 0; c < table.column_count; ++c) {
        const rbr_column &column = table.columns[c];
        columns.push_back(
            {DisplayName(column.name, *context.decoder), rbr_type_name(column.type), column.width});
    }
    const ReadChoice &choice = db.reading();
    if (choice.withPosition()) columns.push_back({"_position", "integer", 10});
    // Of type "state": the page sets apart the rows whose state is not live.
    if (choice.withState()) columns.push_back({"_state", "state", 11});
    Cursor cursor = db.OpenCursor(index);

    page.BeginTable(name, columns);
    std::vector<std::string> columnNames;
    for (const ViewColumn &column : columns) columnNames.push_back(column.name);
    // Starts the warnings afresh for this table; Flush below then reports after each row, while
    // the cursor can still give its row and position.
    context.warnings->NextTable();
    uint64_t unreadable = 0, recovered = 0;
    uint32_t lastOnChain = 0;
    uint64_t salvaged = 0;
    int status;
    while ((status = rbr_step(cursor.get())) == RBR_ROW) {
        const int state = rbr_cursor_state(cursor.get());
        // Counts every row that is not live, so a salvaged row is counted both here and in
        // salvaged.
        if (state != RBR_STATE_LIVE) ++recovered;
        // A salvaged row was not reached through the record chain, so it must not move the last
        // position known to lie on it.
        if (state != RBR_STATE_SALVAGED) lastOnChain = rbr_cursor_position(cursor.get());
        else ++salvaged;
        unreadable += rows.Write(cursor.get(), table, choice);
        context.warnings->Flush(name, columnNames, rbr_cursor_row(cursor.get()),
                                rbr_cursor_position(cursor.get()));
    }

    std::vector<std::string> notes;
    std::string stored = std::to_string(table.record_count);
    std::string read = std::to_string(page.rows());
    // Rows from before and after a change may not belong together, so no note is enough. The
    // exception also skips the Commit in CommandView.
    if (status == RBR_CHANGED)
        throw ExportError(ErrorKind::Changed,
                          db.path() + ": the data file changed while it was read");
    if (status == RBR_DAMAGED) {
        notes.push_back("Reading stopped after " + read + " of the " + stored +
                        " records the table stores: its record chain leaves the data file or "
                        "comes back on itself, or a record's fields run past the end of the file.");
        // The run's summary line and status 1, as every command gives for a damaged table.
        db.TableEnded(index, *context.decoder, status, page.rows(), false, damage, lastOnChain,
                      salvaged);
    } else if (page.rows() < table.record_count)
        notes.push_back("The record chain ended after " + read + " of the " + stored +
                        " records the table stores.");
    // The page's notes are sentences; a warning on stderr says what export's says.
    std::vector<std::string> warned(notes);
    // Added after warned was copied, so this note appears on the page only.
    if (recovered > 0)
        notes.push_back(std::to_string(recovered) +
                        (recovered == 1 ? " row is recovered" : " rows are recovered") +
                        " (not a live record within the stored count): its _state says how.");
    // Left out when the user asked for rows past the stored count, as those rows are then on the
    // page already.
    if (rbr_cursor_count_short(cursor.get()) && (choice.recovery & RBR_PAST_COUNT) == 0) {
        const std::string text = CountShortText(table.record_count);
        // The page wants a sentence, so the first letter is raised and a full stop added, while
        // the warning keeps the bare text. The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        notes.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))) +
                        text.substr(1) + ".");
        warned.push_back(text);
    }
    if (unreadable > 0) {
        notes.push_back(std::to_string(unreadable) +
                        (unreadable == 1 ? " value could not be read; it is marked."
                                         : " values could not be read; they are marked."));
        warned.push_back(notes.back());
    }
    // The key holds the table's name as well as the note, so the same trouble in two tables is
    // reported for both.
    for (const std::string &note : warned)
        context.warnings->Once(name + "\n" + note, name + ": " + note);
    page.EndTable(notes);
}

}  // namespace

// Writes the page for one database. Tables are chosen and an existing target is refused before any
// output is opened. Errors leave as exceptions, so Commit is reached only when every table and the
// page's end have been written.
int CommandView(Context &context, const ViewOptions &options) {
    ReaderDatabase db(options.db, context.schema, context.fileType, *context.warnings);
    // Set before any cursor is opened, since WriteTable takes its extra columns from this same
    // setting.
    db.SetReading(context.reading);
    std::vector<int> chosen = ChooseTables(db, *context.decoder, options.tables);
    std::vector<std::string> chosenNames;
    for (int index : chosen) chosenNames.push_back(db.DisplayName(index, *context.decoder));
    // Runs parallel to chosen: pageNames[i] is the heading of chosen[i]. Tables that share a name
    // get distinct headings.
    std::vector<std::string> pageNames = UniqueNames(chosenNames, "table_");

    bool toStdout = options.output == "-";
    std::optional<TableFile> file;
    if (!toStdout) {
        fs::path path = PagePath(options);
        std::error_code failure;
        if (!options.force && fs::exists(path, failure))
            throw ExportError(ErrorKind::Write, AlreadyExists(TextOf(path)));
        const fs::path directory = path.parent_path();
        // A bare file name has an empty parent path, which stands for the working directory.
        file.emplace(directory.empty() ? std::string(".") : TextOf(directory),
                     TextOf(path.filename()));
    }
    // Refers into file when a file is written, so file is declared first and outlives the page.
    Output &out = toStdout ? *context.out : file->output();

    ViewPage page(out);
    ViewHeader header;
    header.title = ValidUtf8(TextOf(PathOf(options.db).filename()));
    // chosen.size() lets the page say that it shows only some of the tables.
    header.facts = Facts(db, chosen.size(), context);
    page.Begin(header, std::string("rbdump ") + RBDUMP_VERSION);
    RenderOptions render;
    render.decimalScale = DecimalScaleFor(db, options.decimalScale, *context.warnings);
    RowWriter rows(page, context, render);
    for (size_t i = 0; i < chosen.size(); ++i)
        WriteTable(db, chosen[i], pageNames[i], page, rows, context, *context.warnings);
    page.End();
    // Must follow page.End(), or the file would take its name without the end of the page.
    // Standard output has nothing to commit.
    if (file) file->Commit();
    return kExitOk;
}

namespace {

// The command-line side of the page. The constructor ties the options to options_, the parser
// fills them in, and Run reads them, so the object must stay where it is between registration and
// parsing.
class ViewCommand : public Command {
public:
    explicit ViewCommand(CLI::App &app)
        : Command(app.add_subcommand("view",
                                     "Write the tables as one HTML page that any browser "
                                     "opens, with nothing else to load")) {
        AddDbArgument(app_, options_.db);
        app_->add_option("TABLE", options_.tables, "Only these tables (default: all)");
        app_->add_option("-o,--output", options_.output,
                         "The page's file (default: the data file's name with .html, in the "
                         "working directory); - for standard output. With several databases: "
                         "the directory of their pages")
            ->type_name("FILE");
        app_->add_flag("--force", options_.force, "Replace the page's file when it exists");
        app_->add_option("--decimal-scale", options_.decimalScale,
                         "Digits after the decimal point of decimal values (default: the "
                         "database's decimal setting; 0: whole numbers)")
            ->type_name("N")
            ->check(NumberFrom(0, 16));
        reading_.Add(app_, true);
    }

    std::vector<std::string> databases() const override {
        std::vector<std::string> databases{options_.db};
        // Works on a copy, as this method is const and TakeDatabaseArguments is handed the list to
        // work on. Run passes options_.tables itself, so the tables used later are what that call
        // leaves there.
        std::vector<std::string> tables = options_.tables;
        TakeDatabaseArguments(databases, tables);
        return databases;
    }

    int Run(Context &context) override {
        std::vector<std::string> databases{options_.db};
        TakeDatabaseArguments(databases, options_.tables);
        // Can be read only now, because the parser had not yet run when the constructor added the
        // options.
        context.reading = reading_.Choice();
        // Installed before either path below creates a file.
        InterruptCleanup::Install();  // the page's temporary file, as export's and sqlite's
        if (SeveralDatabases(databases)) return RunSeveral(context, databases);
        return CommandView(context, options_);
    }

private:
    // Several databases: a page for each, named as FindDatabases names it with .html, in the
    // directory -o names (made when missing; default the working directory).
    int RunSeveral(Context &context, const std::vector<std::string> &given) {
        if (context.schema)
            RefuseForSeveral(
                "--schema does not apply: each data file's schema file lies beside it");
        // A single database may go to standard output, but several pages in one stream would not
        // form one HTML document.
        if (options_.output == "-")
            RefuseForSeveral("-o names the directory of their pages (standard output takes one)");
        const std::string dir = options_.output.empty() ? std::string(".") : options_.output;
        const DatabaseList list = FindDatabases(given);
        // Made before the first page, as each page's file is created inside it.
        CreateOutputDirectory(dir);
        return RunDatabases(context, list, 1, "written", [&](Context &own, size_t k, int) {
            // A fresh copy for each database: the tables, --force and the decimal scale are
            // shared, while the data file and the output path differ.
            ViewOptions options = options_;
            options.db = list.paths[k];
            // The ending is appended, not swapped in, so "pages" and "stock.v2" give
            // "pages/stock.v2.html". CommandView then takes the path as an explicit one.
            options.output = TextOf(PathOf(dir) / PathOf(list.names[k] + ".html"));
            return CommandView(own, options);
        });
    }

    ViewOptions options_;
    ReadingOptions reading_;
};

}  // namespace

std::unique_ptr<Command> AddViewCommand(CLI::App &app) {
    return std::make_unique<ViewCommand>(app);
}

}  // namespace rbdump
