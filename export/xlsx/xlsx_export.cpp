// SPDX-License-Identifier: MIT
#include "xlsx/xlsx_export.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "files/interrupt.h"
#include "files/table_file.h"
#include "report/error.h"
#include "rows/typed_rows.h"
#include "tables/choice.h"
#include "tables/names.h"
#include "values/text_encoding.h"
#include "values/value_text.h"
#include "xlsx/cells.h"

#if defined(RBEXPORT_LAZY_LIBRARIES)
#include "files/lazy_library.h"
// libxlsxwriter's functions, looked up when the first workbook is written.
#define RBEXPORT_XLSX_CALLS(X) \
    X(format_set_bold)         \
    X(format_set_num_format)   \
    X(lxw_strerror)            \
    X(workbook_add_format)     \
    X(workbook_add_worksheet)  \
    X(workbook_close)          \
    X(workbook_new_opt)        \
    X(worksheet_activate)      \
    X(worksheet_autofilter)    \
    X(worksheet_freeze_panes)  \
    X(worksheet_set_column)    \
    X(worksheet_write_number)  \
    X(worksheet_write_string)
namespace rbexport {
namespace {
struct XlsxwriterCalls {
    RBEXPORT_XLSX_CALLS(RBEXPORT_LAZY_MEMBER)
};
const XlsxwriterCalls &Xlsxwriter() {
    static const XlsxwriterCalls calls = [] {
        static const LazyLibrary library(RBEXPORT_XLSXWRITER_SONAME);
        XlsxwriterCalls table;
        RBEXPORT_XLSX_CALLS(RBEXPORT_LAZY_LOAD)
        return table;
    }();
    return calls;
}
}  // namespace
}  // namespace rbexport
#define format_set_bold (::rbexport::Xlsxwriter().format_set_bold)
#define format_set_num_format (::rbexport::Xlsxwriter().format_set_num_format)
#define lxw_strerror (::rbexport::Xlsxwriter().lxw_strerror)
#define workbook_add_format (::rbexport::Xlsxwriter().workbook_add_format)
#define workbook_add_worksheet (::rbexport::Xlsxwriter().workbook_add_worksheet)
#define workbook_close (::rbexport::Xlsxwriter().workbook_close)
#define workbook_new_opt (::rbexport::Xlsxwriter().workbook_new_opt)
#define worksheet_activate (::rbexport::Xlsxwriter().worksheet_activate)
#define worksheet_autofilter (::rbexport::Xlsxwriter().worksheet_autofilter)
#define worksheet_freeze_panes (::rbexport::Xlsxwriter().worksheet_freeze_panes)
#define worksheet_set_column (::rbexport::Xlsxwriter().worksheet_set_column)
#define worksheet_write_number (::rbexport::Xlsxwriter().worksheet_write_number)
#define worksheet_write_string (::rbexport::Xlsxwriter().worksheet_write_string)
#endif

namespace rbexport {
namespace {

namespace fs = std::filesystem;

// The workbook being written. The library writes the file only when the workbook is closed, and
// by name: the temporary file is made first, exclusively and not through a link, and kept open,
// and the library is given it as /dev/fd/N where the system has that, so that it writes this
// very file whatever is put at the name meanwhile. Finish renames it into place (without
// replacing a file that appeared at the name meanwhile, unless forced); otherwise it is removed.
class WorkbookFile {
public:
    // keepName: empty to replace a file that is at final when the workbook is done; else the
    // name of the option that would, for the message that refuses to.
    WorkbookFile(std::string temporary, std::string final, std::string keepName)
        : temporary_(std::move(temporary)), final_(std::move(final)),
          keepName_(std::move(keepName)) {
        // Known to the signal handler before it is made; made at once, so that a file that
        // cannot be written fails before any table is read.
        int error = 0;
        const bool made = InterruptCleanup::Create(
            temporary_.c_str(),
            [&] {
                mine_ = CreateExclusive(temporary_);
                error = errno;
                if (mine_ == nullptr) return false;
                std::error_code none;
                const std::string byHandle = "/dev/fd/" + std::to_string(fileno(mine_));
                written_ = fs::exists(byHandle, none) ? byHandle : temporary_;
                lxw_workbook_options options = {};
                options.constant_memory = LXW_TRUE;  // each row goes to disk once written
                options.use_zip64 = LXW_TRUE;
                handle_ = workbook_new_opt(written_.c_str(), &options);
                return true;
            },
            slot_);
        if (!made)
            throw ExportError(ErrorKind::Write, final_ + ": cannot create " + temporary_ + ": " +
                                                    std::strerror(error));
        if (handle_ == nullptr) {
            Abandon();
            throw ExportError(ErrorKind::Write, final_ + ": cannot start a workbook");
        }
    }
    ~WorkbookFile() { Abandon(); }
    WorkbookFile(const WorkbookFile &) = delete;
    WorkbookFile &operator=(const WorkbookFile &) = delete;

    lxw_workbook *get() const { return handle_; }
    const std::string &path() const { return final_; }

    [[noreturn]] void Fail(const std::string &what, lxw_error error) const {
        throw ExportError(ErrorKind::Write, final_ + ": " + what + ": " + lxw_strerror(error));
    }

    void Finish() {
        lxw_error error = workbook_close(std::exchange(handle_, nullptr));
        if (error != LXW_NO_ERROR) {
            Abandon();
            Fail("cannot write the workbook", error);
        }
        // Known to the signal handler until it has its name, or is gone.
        InterruptCleanup::Finish(slot_, [this] {
            PlaceFinishedFile(std::exchange(mine_, nullptr), temporary_, final_, keepName_);
        });
    }

private:
    // The workbook closed (the only way to give its memory and temporary files back) and the
    // file removed unless Finish took it; no longer the signal handler's.
    void Abandon() {
        if (handle_ != nullptr) workbook_close(std::exchange(handle_, nullptr));
        if (mine_ != nullptr) {
            if (StillTheFile(mine_, temporary_)) std::remove(temporary_.c_str());
            std::fclose(std::exchange(mine_, nullptr));
        }
        InterruptCleanup::Forget(std::exchange(slot_, -1));
    }

    std::string temporary_;
    std::string final_;
    std::string keepName_;
    std::string written_;  // the name the library writes by
    std::FILE *mine_ = nullptr;
    lxw_workbook *handle_ = nullptr;
    int slot_ = -1;  // of InterruptCleanup
};

lxw_format *NumberFormat(lxw_workbook *book, const std::string &code) {
    lxw_format *format = workbook_add_format(book);
    format_set_num_format(format, code.c_str());
    return format;
}

// "YYYY-MM-DD" and "HH:MM:SS", as TypedRows gives them.
int Digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + count, value);
    return value;
}

// One sheet's cells, row by row.
class SheetWriter {
public:
    struct Formats {
        lxw_format *header, *date, *time, *decimal;
    };

    SheetWriter(const WorkbookFile &file, lxw_worksheet *sheet, const Formats &formats,
                Warnings &warnings, int columns)
        : file_(file), sheet_(sheet), formats_(formats), warnings_(warnings),
          inexact_(static_cast<size_t>(columns), false) {}

    // The table's columns, then the reading's extra columns (ReadChoice::ExtraColumns).
    void Header(const std::vector<std::string> &names, const rbr_table &table,
                const std::vector<std::string> &extras) {
        for (int c = 0; c < table.column_count; ++c) {
            // Wide enough for the catalog's width, the name and what a date or time shows.
            size_t width = static_cast<size_t>(std::max(table.columns[c].width, 4));
            width = std::max(width, DisplayWidth(names[c]) + 2);  // and the filter's button
            if (table.columns[c].type == RBR_DATE) width = std::max<size_t>(width, 11);
            if (table.columns[c].type == RBR_TIME) width = std::max<size_t>(width, 9);
            width = std::min<size_t>(width, 60);
            Check(worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                       static_cast<double>(width), nullptr));
            String(0, c, names[c], formats_.header);
        }
        for (size_t e = 0; e < extras.size(); ++e) {
            // As wide as the name and the filter's button, or the longest state, "dead_unread".
            const int c = table.column_count + static_cast<int>(e);
            const double width = static_cast<double>(std::max<size_t>(extras[e].size() + 2, 13));
            Check(worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                       width, nullptr));
            String(0, c, extras[e], formats_.header);
        }
        if (table.column_count + static_cast<int>(extras.size()) > 0)
            worksheet_freeze_panes(sheet_, 1, 0);
    }

    // The row's extra columns after the table's own (at column): its record's position as a
    // number, its state's name as a string.
    void Extras(lxw_row_t row, int column, const ReadChoice &choice, rbr_cursor *cursor) {
        if (!choice.withPosition()) return;
        Check(worksheet_write_number(sheet_, row, static_cast<lxw_col_t>(column),
                                     static_cast<double>(rbr_cursor_position(cursor)), nullptr));
        if (choice.withState())
            Check(worksheet_write_string(sheet_, row, static_cast<lxw_col_t>(column + 1),
                                         rbr_state_name(rbr_cursor_state(cursor)), nullptr));
    }

    void Cell(lxw_row_t row, int column, const TypedValue &v) {
        const lxw_col_t col = static_cast<lxw_col_t>(column);
        switch (v.kind) {
            case TypedValue::Kind::Null: return;
            case TypedValue::Kind::Integer:
                Check(worksheet_write_number(sheet_, row, col, static_cast<double>(v.integer),
                                             nullptr));
                return;
            case TypedValue::Kind::Real:
                if (!v.finite) {
                    warnings_.Add(static_cast<size_t>(column), "xlsx-real",
                                  "a real that is not a finite number has no number in a cell; "
                                  "it is written as the text \"nan\", \"inf\" or \"-inf\"");
                    String(row, column, v.text, nullptr);
                    return;
                }
                if (!inexact_[static_cast<size_t>(column)] && !DoubleWrittenExactly(v.real)) {
                    inexact_[static_cast<size_t>(column)] = true;
                    warnings_.Add(static_cast<size_t>(column), "xlsx-double",
                                  "a double needs 17 significant digits, and the workbook "
                                  "library writes 16: the cell holds the nearest 16-digit "
                                  "number");
                }
                Check(worksheet_write_number(sheet_, row, col, v.real, nullptr));
                return;
            case TypedValue::Kind::Decimal: {
                if (!DecimalFitsDouble(v.text)) {
                    warnings_.Add(static_cast<size_t>(column), "xlsx-decimal",
                                  "a decimal has more than the 15 significant digits that a "
                                  "cell's number holds; it is written as text");
                    String(row, column, v.text, nullptr);
                    return;
                }
                double number = 0;
                std::from_chars(v.text.data(), v.text.data() + v.text.size(), number);
                Check(worksheet_write_number(sheet_, row, col, number, formats_.decimal));
                return;
            }
            case TypedValue::Kind::Date: {
                int64_t day = JulianDayFromCivil(Digits(v.text, 0, 4), Digits(v.text, 5, 2),
                                                 Digits(v.text, 8, 2));
                if (std::optional<int64_t> serial = SpreadsheetDay(day)) {
                    Check(worksheet_write_number(sheet_, row, col, static_cast<double>(*serial),
                                                 formats_.date));
                    return;
                }
                warnings_.Add(static_cast<size_t>(column), "xlsx-date",
                              "a date before 1 March 1900 has no spreadsheet date that "
                              "every spreadsheet reads alike; it is written as ISO text");
                String(row, column, v.text, nullptr);
                return;
            }
            case TypedValue::Kind::Time: {
                int seconds =
                    Digits(v.text, 0, 2) * 3600 + Digits(v.text, 3, 2) * 60 + Digits(v.text, 6, 2);
                if (seconds < 86400) {
                    Check(
                        worksheet_write_number(sheet_, row, col, seconds / 86400.0, formats_.time));
                    return;
                }
                warnings_.Add(static_cast<size_t>(column), "xlsx-time",
                              "a time of 24:00:00 is a whole day to a spreadsheet, shown as "
                              "00:00:00; it is written as text");
                String(row, column, v.text, nullptr);
                return;
            }
            case TypedValue::Kind::Text:
                if (v.text.empty()) {
                    warnings_.Add(static_cast<size_t>(column), "xlsx-empty",
                                  "an empty text is an empty cell, which a spreadsheet does "
                                  "not tell from a null");
                    return;
                }
                String(row, column, v.text, nullptr);
                return;
        }
    }

    // A string cell; a text too long for a cell is cut, with a warning.
    void String(lxw_row_t row, int column, std::string_view text, lxw_format *format) {
        bool cut = false;
        std::string_view kept = FirstChars(text, kCellMaxChars, cut);
        std::string_view written = CellText(kept, escaped_);
        // The library counts the escapes' characters too.
        for (bool over = true; over;) {
            FirstChars(written, kCellMaxChars, over);
            if (!over) break;
            bool shorter = false;
            size_t chars = 0;
            for (char c : kept) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
            kept = FirstChars(kept, chars - 64, shorter);
            written = CellText(kept, escaped_);
            cut = true;
        }
        if (cut)
            warnings_.Add(static_cast<size_t>(column), "xlsx-long",
                          "a text is longer than the 32,767 characters a cell holds; it is cut "
                          "there");
        terminated_.assign(written.data(), written.size());
        Check(worksheet_write_string(sheet_, row, static_cast<lxw_col_t>(column),
                                     terminated_.c_str(), format));
    }

    void Check(lxw_error error) const {
        if (error != LXW_NO_ERROR) file_.Fail("cannot write a cell", error);
    }

private:
    const WorkbookFile &file_;
    lxw_worksheet *sheet_;
    Formats formats_;
    Warnings &warnings_;
    std::vector<bool> inexact_;  // a column whose inexact double has been warned about
    std::string escaped_, terminated_;
};

}  // namespace

XlsxExportSummary ExportToXlsx(const std::string &dbPath, const std::string &outPath,
                               const XlsxExportOptions &options) {
    std::unique_ptr<TextDecoder> decoder = TextDecoder::Create(options.encoding);
    if (!decoder)
        throw ExportError(ErrorKind::Usage, "unknown encoding \"" + options.encoding +
                                                "\": iconv has no conversion from it to UTF-8");
    std::string dateCode, timeCode;
    if (std::optional<std::string> why = DateNumberFormat(options.dateFormat, dateCode))
        throw ExportError(ErrorKind::Usage, "--date-format: " + *why);
    if (std::optional<std::string> why = TimeNumberFormat(options.timeFormat, timeCode))
        throw ExportError(ErrorKind::Usage, "--time-format: " + *why);

    std::vector<std::string> said;  // for the first sheet
    auto give = [&](const std::string &message) {
        said.push_back(message);
        if (options.warning) options.warning(message);
        else std::fprintf(stderr, "rbdump: warning: %s\n", message.c_str());
    };
    Warnings warnings(give);
    ReaderDatabase opened(
        dbPath, options.schema.empty() ? std::nullopt : std::optional<std::string>(options.schema),
        FILE_TYPE_RBASE, warnings);
    opened.SetReading(options.reading);
    const ReaderDatabase &db = opened;
    std::vector<int> tables = options.tableIndexes;
    for (int index : tables)
        if (index < 0 || index >= db.tableCount())
            throw ExportError(ErrorKind::UnknownTable,
                              db.path() + ": no table at index " + std::to_string(index));
    if (tables.empty()) tables = ChooseTables(db, *decoder, options.tables);
    std::vector<TableNames> names = NamesFor(db, tables, *decoder);
    std::vector<std::string> tableNames;
    for (const TableNames &n : names) tableNames.push_back(n.table);
    const std::vector<std::string> sheets = SheetNames(tableNames, {kXlsxFactsSheet});
    const std::vector<std::string> extras = options.reading.ExtraColumns();

    std::error_code failure;
    if (fs::exists(outPath, failure) && !options.force)
        throw ExportError(ErrorKind::Write, AlreadyExists(outPath, options.forceName));
    if (fs::is_directory(outPath, failure))
        throw ExportError(ErrorKind::Write, outPath + ": is a directory");

    WorkbookFile file(PartialPath(outPath), outPath,
                      options.force ? std::string() : options.forceName);
    lxw_workbook *book = file.get();
    const int scale = DecimalScaleFor(db, options.decimalScale, warnings);
    SheetWriter::Formats formats{};
    formats.header = workbook_add_format(book);
    format_set_bold(formats.header);
    formats.date = NumberFormat(book, dateCode);
    formats.time = NumberFormat(book, timeCode);
    formats.decimal = NumberFormat(book, DecimalNumberFormat(scale));

    // Sheets come in the order they are added; the first is written last, once the tables'
    // rows and warnings are known.
    lxw_worksheet *facts = workbook_add_worksheet(book, kXlsxFactsSheet);
    if (facts == nullptr) file.Fail("cannot add a sheet", LXW_ERROR_MEMORY_MALLOC_FAILED);
    XlsxExportSummary summary;
    std::vector<uint64_t> written(tables.size());  // rows
    for (size_t t = 0; t < tables.size(); ++t) {
        lxw_worksheet *sheet = workbook_add_worksheet(book, sheets[t].c_str());
        if (sheet == nullptr)
            throw ExportError(ErrorKind::Failure,
                              file.path() + ": the workbook library refused the sheet name " +
                                  ListedName(sheets[t]));
        const rbr_table &table = db.table(tables[t]);
        SheetWriter writer(file, sheet, formats, warnings, table.column_count);
        writer.Header(names[t].columns, table, extras);
        const int columns = table.column_count + static_cast<int>(extras.size());
        // NULs stay in texts: a cell's string holds them as "_x0000_".
        TypedRows rows(db, tables[t], *decoder, scale, warnings, false, true);
        lxw_row_t row = 1;
        // The last row that may hold cells: a row whose field breaks keeps the cells before it,
        // and the autofilter cannot end above the row last written to (in constant memory).
        lxw_row_t filtered = 0;
        while (rows.Next()) {
            // A table holds at most 65,534 records: far below a sheet's rows; checked all the same.
            if (row >= kSheetMaxRows)
                throw ExportError(ErrorKind::Failure, file.path() + ": table " +
                                                          ListedName(names[t].table) +
                                                          " has more rows than a sheet holds");
            try {
                filtered = row;
                for (int c = 0; c < table.column_count; ++c) writer.Cell(row, c, rows.Get(c));
            } catch (const ExportError &error) {
                if (!rows.RowDamaged(error)) throw;
                break;  // the cells of this row written so far stay: the sheet ends at it
            }
            writer.Extras(row, table.column_count, options.reading, rows.cursor());
            warnings.Flush(names[t].table, names[t].columns, rows.record(), rows.position());
            ++row;
        }
        if (columns > 0)
            writer.Check(
                worksheet_autofilter(sheet, 0, 0, filtered, static_cast<lxw_col_t>(columns - 1)));
        written[t] = row - 1;
        summary.rows += row - 1;
        ++summary.tables;
    }
    warnings.Summary();  // the changed values' counts, column by column

    // The first sheet: the database's facts, the tables' sheets, the warnings.
    SheetWriter writer(file, facts, formats, warnings, 0);
    const rbr_settings &settings = db.settings();
    const char *schemaPath = rbr_schema_path(db.get());
    lxw_row_t row = 0;
    auto fact = [&](const std::string &name, const std::string &value) {
        writer.String(row, 0, name, formats.header);
        if (!value.empty()) writer.String(row, 1, value, nullptr);
        ++row;
    };
    auto number = [&](const std::string &name, double value) {
        writer.String(row, 0, name, formats.header);
        writer.Check(worksheet_write_number(facts, row, 1, value, nullptr));
        ++row;
    };
    writer.Check(worksheet_set_column(facts, 0, 0, 22, nullptr));
    writer.Check(worksheet_set_column(facts, 1, 1, 40, nullptr));
    fact("Data file", db.path());
    fact("Schema file", schemaPath != nullptr ? schemaPath : "");
    fact("Encoding", decoder->name());
    fact("Date format", settings.date_format != nullptr ? settings.date_format : "");
    fact("Time format", settings.time_format != nullptr ? settings.time_format : "");
    number("Decimal setting", settings.decimal_setting);
    number("Decimal scale", scale);
    fact("Dates shown as", dateCode);
    fact("Times shown as", timeCode);
    if (!extras.empty()) {
        // Which rows beyond the live records were read, as the rows' _state names them.
        const unsigned recovery = options.reading.recovery;
        std::string read = "live";
        if ((recovery & RBR_PAST_COUNT) != 0) read += ", past_count";
        if ((recovery & RBR_DELETED) != 0) read += ", deleted, dead_unread";
        if ((recovery & RBR_SALVAGE) != 0) read += ", salvaged";
        fact("Rows read", read);
        std::string columnsAdded;
        for (const std::string &name : extras)
            columnsAdded += (columnsAdded.empty() ? "" : ", ") + name;
        fact("Extra columns", columnsAdded);
    }
    number("Tables", static_cast<double>(tables.size()));
    number("Records", static_cast<double>(summary.rows));
    number("Warnings", static_cast<double>(said.size()));
    ++row;
    const char *const heads[] = {"Table", "Sheet", "Records", "Columns"};
    for (int c = 0; c < 4; ++c) writer.String(row, c, heads[c], formats.header);
    ++row;
    for (size_t t = 0; t < tables.size(); ++t, ++row) {
        writer.String(row, 0, db.DisplayName(tables[t], *decoder), nullptr);
        writer.String(row, 1, sheets[t], nullptr);
        writer.Check(
            worksheet_write_number(facts, row, 2, static_cast<double>(written[t]), nullptr));
        writer.Check(worksheet_write_number(
            facts, row, 3, static_cast<double>(db.table(tables[t]).column_count), nullptr));
    }
    if (!said.empty()) {
        ++row;
        writer.String(row++, 0, "Warning", formats.header);
        const std::vector<std::string> messages = said;
        for (const std::string &message : messages) writer.String(row++, 0, message, nullptr);
    }
    summary.warnings = static_cast<int>(said.size());
    summary.damaged = warnings.damaged();
    worksheet_activate(facts);
    file.Finish();
    return summary;
}

}  // namespace rbexport
