#include "view_command.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "exit_codes.h"
#include "rbfilter_reader.h"
#include "rbhost/trace_text.h"
#include "rbhost/value_text.h"
#include "view_page.h"

#ifndef RBDUMP_VERSION
#  define RBDUMP_VERSION "0.0.0"
#endif

namespace rbdump {
namespace {

namespace fs = std::filesystem;

struct DbCloser {
    void operator()(rbr_db *db) const { rbr_close(db); }
};
struct CursorCloser {
    void operator()(rbr_cursor *cursor) const { rbr_cursor_close(cursor); }
};
using DbHandle = std::unique_ptr<rbr_db, DbCloser>;
using CursorHandle = std::unique_ptr<rbr_cursor, CursorCloser>;

DbHandle OpenDatabase(const std::string &db) {
    std::error_code failure;
    if (!fs::exists(db, failure)) throw DumpError(kExitNotFound, db + ": no such file");
    rbr_db *handle = nullptr;
    int status = rbr_open(db.c_str(), nullptr, 0, &handle);
    DbHandle owned(handle);
    if (status == RBR_OK) return owned;
    std::string message = owned ? rbr_errmsg(owned.get()) : std::string();
    if (message.empty()) message = db + ": " + rbr_status_text(status);
    switch (status) {
    case RBR_DATA_NOT_OPENED: throw DumpError(kExitNotFound, message);
    case RBR_SCHEMA_NOT_FOUND:
    case RBR_SCHEMA_AMBIGUOUS:
    case RBR_SCHEMA_NOT_OPENED: throw DumpError(kExitSchema, message);
    case RBR_BAD_NAME:
    case RBR_NO_TABLES: throw DumpError(kExitRefused, message);
    default: throw DumpError(kExitFailure, message);
    }
}

const char *TypeName(int type) {
    switch (type) {
    case RBR_INTEGER: return "integer";
    case RBR_REAL: return "real";
    case RBR_DATE: return "date";
    case RBR_TIME: return "time";
    case RBR_DECIMAL: return "decimal";
    case RBR_DOUBLE: return "double";
    case RBR_VARTEXT: return "vartext";
    default: return "text";
    }
}

// Writes the fields of the cursor's current row as the page's cells. Returns how many could not
// be read.
class RowWriter {
public:
    RowWriter(ViewPage &page, TextDecoder &decoder, int decimalScale)
        : page_(page), decoder_(decoder), decimalScale_(decimalScale) {}

    int Write(const rbr_cursor *cursor, const rbr_table &table) {
        int bad = 0;
        page_.BeginRow();
        for (int c = 0; c < table.column_count; ++c)
            if (!WriteCell(cursor, c, table.columns[c].type)) ++bad;
        page_.EndRow();
        return bad;
    }

private:
    bool WriteCell(const rbr_cursor *cursor, int column, int type) {
        int status = RBR_OK;
        switch (type) {
        case RBR_INTEGER: {
            int32_t value = 0;
            if ((status = rbr_get_integer(cursor, column, &value)) == RBR_OK) Number(value);
            break;
        }
        case RBR_REAL: {
            float value = 0;
            if ((status = rbr_get_real(cursor, column, &value)) == RBR_OK)
                page_.TextCell(rbhost::FloatText(value));
            break;
        }
        case RBR_DOUBLE: {
            double value = 0;
            if ((status = rbr_get_double(cursor, column, &value)) == RBR_OK)
                page_.TextCell(rbhost::DoubleText(value));
            break;
        }
        case RBR_DATE: {
            int32_t day = 0;
            if ((status = rbr_get_date(cursor, column, &day)) == RBR_OK)
                page_.TextCell(rbhost::DateText(day));
            break;
        }
        case RBR_TIME: {
            uint32_t seconds = 0;
            if ((status = rbr_get_time(cursor, column, &seconds)) == RBR_OK)
                page_.TextCell(rbhost::TimeText(seconds));
            break;
        }
        case RBR_DECIMAL: {
            char text[24];
            size_t length = 0;
            status = rbr_get_decimal_text(cursor, column, decimalScale_, text, sizeof text, &length);
            if (status == RBR_OK) page_.TextCell(std::string_view(text, length));
            break;
        }
        default: {
            const char *bytes = nullptr;
            size_t length = 0;
            if ((status = rbr_get_text(cursor, column, &bytes, &length)) == RBR_OK)
                page_.TextCell(decoder_.Decode(std::string_view(bytes, length)));
            break;
        }
        }
        if (status == RBR_OK) return true;
        if (status == RBR_NULL) {
            page_.NullCell();
            return true;
        }
        page_.BadCell(Unreadable(cursor, column, status));
        return false;
    }

    void Number(int32_t value) {
        char text[16];
        auto result = std::to_chars(text, text + sizeof text, value);
        page_.TextCell(std::string_view(text, static_cast<size_t>(result.ptr - text)));
    }

    // What stands in a cell whose value cannot be read: the stored bytes in hex for a decimal
    // that is not one, the reason otherwise.
    static std::string Unreadable(const rbr_cursor *cursor, int column, int status) {
        if (status == RBR_BAD_VALUE) {
            const uint8_t *bytes = nullptr;
            size_t length = 0;
            if (rbr_get_stored(cursor, column, &bytes, &length) == RBR_OK)
                return "0x" + rbhost::HexBytes(bytes, length);
        }
        if (status == RBR_DAMAGED) return "(the text lies outside the data file)";
        return std::string("(") + rbr_status_text(status) + ")";
    }

    ViewPage &page_;
    TextDecoder &decoder_;
    int decimalScale_;
};

// The indices of the tables to show, in database order; a DumpError for a name that matches
// none.
std::vector<int> SelectTables(const rbr_db *db, const std::vector<std::string> &names,
                              const std::vector<std::string> &displayNames,
                              const std::string &path) {
    std::vector<int> chosen;
    if (names.empty()) {
        for (int i = 0; i < static_cast<int>(displayNames.size()); ++i) chosen.push_back(i);
        return chosen;
    }
    std::set<int> picked;
    for (const std::string &name : names) {
        std::string wanted = AsciiLower(name);
        int found = -1;
        for (int i = 0; i < rbr_table_count(db) && found < 0; ++i)
            if (AsciiLower(displayNames[i]) == wanted) found = i;
        if (found < 0) throw DumpError(kExitUnknownTable, path + ": no table named " + name);
        picked.insert(found);
    }
    chosen.assign(picked.begin(), picked.end());
    return chosen;
}

// Names for the page that no two tables share (ignoring ASCII case): "_2", "_3", ... after a
// name already taken, "table_N" for an empty one.
std::vector<std::string> UniqueNames(const std::vector<std::string> &names) {
    std::vector<std::string> unique;
    std::set<std::string> taken;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string base = names[i].empty() ? "table_" + std::to_string(i + 1) : names[i];
        std::string name = base;
        for (int n = 2; taken.count(AsciiLower(name)) != 0; ++n) name = base + "_" + std::to_string(n);
        taken.insert(AsciiLower(name));
        unique.push_back(name);
    }
    return unique;
}

// The page's file: the data file's name with .html in the working directory by default.
fs::path PagePath(const ViewOptions &options) {
    if (!options.output.empty()) return fs::path(options.output);
    fs::path name = fs::path(options.db).filename();
    name.replace_extension(".html");
    return name;
}

std::vector<std::pair<std::string, std::string>> Facts(const rbr_db *db, const ViewOptions &options,
                                                       size_t shown, const TextDecoder &decoder) {
    const rbr_settings *settings = rbr_db_settings(db);
    int count = rbr_table_count(db);
    std::string tables = std::to_string(count);
    if (static_cast<int>(shown) != count) tables += " (" + std::to_string(shown) + " shown)";
    std::string size = std::to_string(rbr_data_size(db)) + " bytes";
    return {
        {"Data file", ValidUtf8(options.db) + " (" + size + ")"},
        {"Schema file", ValidUtf8(rbr_schema_path(db))},
        {"Tables", tables},
        {"Date format", ValidUtf8(settings->date_format)},
        {"Time format", ValidUtf8(settings->time_format)},
        {"Decimal setting", std::to_string(settings->decimal_setting)},
        {"Text read as", decoder.raw() ? "bytes unchanged (raw)" : decoder.name()},
    };
}

void WriteTable(rbr_db *db, int index, const std::string &name, ViewPage &page,
                RowWriter &rows, Context &context) {
    const rbr_table &table = *rbr_table_at(db, index);
    std::vector<ViewColumn> columns;
    for (int c = 0; c < table.column_count; ++c) {
        const rbr_column &column = table.columns[c];
        columns.push_back({DisplayName(column.name, *context.decoder), TypeName(column.type),
                           column.width});
    }
    rbr_cursor *opened = nullptr;
    int status = rbr_cursor_open(db, index, 0, &opened);
    CursorHandle cursor(opened);
    if (status != RBR_OK)
        throw DumpError(kExitFailure, name + ": cannot read the table: " + rbr_status_text(status));

    page.BeginTable(name, columns);
    uint64_t unreadable = 0;
    while ((status = rbr_step(cursor.get())) == RBR_ROW) unreadable += rows.Write(cursor.get(), table);

    std::vector<std::string> notes;
    std::string stored = std::to_string(table.record_count);
    std::string read = std::to_string(page.rows());
    if (status == RBR_DAMAGED)
        notes.push_back("Reading stopped after " + read + " of the " + stored +
                        " records the table stores: its record chain leaves the data file or "
                        "comes back on itself, or a record's fields run past the end of the file.");
    else if (page.rows() < table.record_count)
        notes.push_back("The record chain ended after " + read + " of the " + stored +
                        " records the table stores.");
    if (rbr_cursor_count_short(cursor.get()))
        notes.push_back("The stored record count (" + stored +
                        ") is short: the record chain goes on with further records, which are "
                        "not shown.");
    if (unreadable > 0)
        notes.push_back(std::to_string(unreadable) +
                        (unreadable == 1 ? " value could not be read; it is marked."
                                         : " values could not be read; they are marked."));
    for (const std::string &note : notes)
        context.warnings->Once(name + "\n" + note, name + ": " + note);
    page.EndTable(notes);
}

} // namespace

CLI::App *AddViewCommand(CLI::App &app, ViewOptions &options) {
    CLI::App *view = app.add_subcommand(
        "view", "Write the tables as one HTML page that any browser opens, with nothing else to "
                "load");
    view->add_option("DB", options.db, "The data file")->required();
    view->add_option("TABLE", options.tables, "Only these tables (default: all)");
    view->add_option("-o,--output", options.output,
                     "The page's file (default: the data file's name with .html, in the working "
                     "directory); - for standard output")
        ->type_name("FILE");
    view->add_flag("--force", options.force, "Replace the page's file when it exists");
    view->add_option("--decimal-scale", options.decimalScale,
                     "Digits after the decimal point of decimal values (default 0)")
        ->type_name("N")
        ->check(CLI::Range(0, 16));
    return view;
}

int CommandView(Context &context, const ViewOptions &options) {
    DbHandle db = OpenDatabase(options.db);
    std::vector<std::string> displayNames;
    for (int i = 0; i < rbr_table_count(db.get()); ++i)
        displayNames.push_back(DisplayName(rbr_table_at(db.get(), i)->name, *context.decoder));
    std::vector<int> chosen = SelectTables(db.get(), options.tables, displayNames, options.db);
    std::vector<std::string> chosenNames;
    for (int index : chosen) chosenNames.push_back(displayNames[index]);
    std::vector<std::string> pageNames = UniqueNames(chosenNames);

    bool toStdout = options.output == "-";
    std::optional<TableFile> file;
    if (!toStdout) {
        fs::path path = PagePath(options);
        std::error_code failure;
        if (!options.force && fs::exists(path, failure))
            throw DumpError(kExitWrite, path.string() + ": the file exists; give --force to "
                                                        "replace it");
        fs::path directory = path.parent_path();
        file.emplace(directory.empty() ? std::string(".") : directory.string(),
                     path.filename().string());
    }
    Output &out = toStdout ? *context.out : file->output();

    ViewPage page(out);
    ViewHeader header;
    header.title = ValidUtf8(fs::path(options.db).filename().string());
    header.facts = Facts(db.get(), options, chosen.size(), *context.decoder);
    page.Begin(header, std::string("rbdump ") + RBDUMP_VERSION);
    RowWriter rows(page, *context.decoder, options.decimalScale);
    for (size_t i = 0; i < chosen.size(); ++i)
        WriteTable(db.get(), chosen[i], pageNames[i], page, rows, context);
    page.End();
    if (file) file->Commit();
    return kExitOk;
}

} // namespace rbdump
