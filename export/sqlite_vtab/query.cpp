// SPDX-License-Identifier: MIT
#include "sqlite_vtab/query.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "report/error.h"
#include "sql/dialect.h"
#include "sqlite_vtab/rbase_module.h"
#include "tables/names.h"

namespace rbexport {
namespace {

// Runs SQL text against a data file through an in-memory SQLite database whose tables are rbase
// virtual tables. RunSqlQuery registers the module, spells its options as rbase argument text,
// creates the tables, and then prepares and runs one statement at a time. The last statement goes
// to WriteRows, which either streams rows through a FormatWriter or gathers them in a Box, whose
// column widths are settled only when the last row is in. Both ways take a value's text from
// CellOf. SQLite's handles are held by unique_ptrs, so an ExportError thrown midway still
// finalizes the statement and then closes the database.
struct CloseDatabase {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The text of a result's value for the box, and whether it is a number (set to the right).
struct BoxCell {
    std::string text;
    bool number = false;
};

// A value of the result as its text: NaN and the infinities as the exports write them, a blob
// as hex digits.
BoxCell CellOf(sqlite3_stmt *statement, int column, const std::string &nullText,
               std::string &scratch) {
    // Room for the longest forms: 20 characters for the lowest int64_t and 24 for a double in its
    // shortest form, which is why the to_chars calls go unchecked.
    char number[32];
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL: return {nullText, false};
        case SQLITE_INTEGER: {
            auto end = std::to_chars(number, number + sizeof number,
                                     static_cast<int64_t>(sqlite3_column_int64(statement, column)));
            return {std::string(number, end.ptr), true};
        }
        case SQLITE_FLOAT: {
            const double value = sqlite3_column_double(statement, column);
            if (!std::isfinite(value))
                return {std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf", true};
            // The shortest digits that read back as the same double: 0.1 gives "0.1" and 2.0 gives
            // "2".
            auto end = std::to_chars(number, number + sizeof number, value);
            return {std::string(number, end.ptr), true};
        }
        case SQLITE_BLOB: {
            // SQLite gives a null pointer for a blob of no bytes; the size is then 0 and the loop
            // never touches it.
            const auto *bytes =
                static_cast<const unsigned char *>(sqlite3_column_blob(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            std::string hex;
            for (int i = 0; i < size; ++i) {
                static constexpr char kDigits[] = "0123456789abcdef";
                // High half first: the byte 0x4F becomes "4f".
                hex += kDigits[bytes[i] >> 4];
                hex += kDigits[bytes[i] & 15];
            }
            return {hex, false};
        }
        default: {
            const auto *text =
                reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
            // Asked after sqlite3_column_text, so that it counts the bytes of the UTF-8 form that
            // call produced.
            const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
            // The cell owns a copy, because SQLite's pointer does not outlive the next step and a
            // Box keeps its cells until the end.
            return {std::string(ValidText(std::string_view(text, size), scratch)), false};
        }
    }
}

// The result as a table drawn with box lines, columns as wide as their widest value.
class Box {
public:
    explicit Box(std::vector<std::string> columns) : header_(std::move(columns)) {
        // Widths start at the headers', so a column of short values still fits its name.
        for (const std::string &name : header_) widths_.push_back(DisplayWidth(name));
    }
    void Add(std::vector<BoxCell> row) {
        // Line breaks and tabs as a listing writes them, so that a row stays one line.
        for (BoxCell &cell : row)
            if (!cell.text.empty()) cell.text = ListedName(cell.text);
        // Measured after ListedName, since that is the text Line will print. A row must not have
        // more cells than the header, as widths_ has one entry per header name.
        for (size_t c = 0; c < row.size(); ++c)
            widths_[c] = std::max(widths_[c], DisplayWidth(row[c].text));
        rows_.push_back(std::move(row));
    }
    void Write(std::string &out) const {
        Rule(out, "┌", "┬", "┐");
        std::vector<BoxCell> header;
        for (const std::string &name : header_) header.push_back({name, false});
        Line(out, header);
        Rule(out, "├", "┼", "┤");
        for (const std::vector<BoxCell> &row : rows_) Line(out, row);
        Rule(out, "└", "┴", "┘");
    }

private:
    void Rule(std::string &out, const char *left, const char *middle, const char *right) const {
        out += left;
        for (size_t c = 0; c < widths_.size(); ++c) {
            if (c > 0) out += middle;
            // The extra 2 are the spaces Line puts on either side of a cell: a column 3 wide gets
            // a rule of 5. The line character is several bytes long in UTF-8, so it is appended as
            // a string.
            for (size_t i = 0; i < widths_[c] + 2; ++i) out += "─";
        }
        out += right;
        out += '\n';
    }
    void Line(std::string &out, const std::vector<BoxCell> &row) const {
        out += "│";
        for (size_t c = 0; c < row.size(); ++c) {
            const std::string &text = row[c].text;
            // The min keeps the unsigned subtraction from wrapping. In a column 5 wide, the number
            // 12 gets its three spaces in front and the text ab gets them behind.
            const std::string pad(widths_[c] - std::min(widths_[c], DisplayWidth(text)), ' ');
            out += ' ';
            out += row[c].number ? pad + text : text + pad;
            out += " │";
        }
        out += '\n';
    }

    std::vector<std::string> header_;
    std::vector<size_t> widths_;
    std::vector<std::vector<BoxCell>> rows_;
};

// Nothing but spaces, semicolons and comments from at to end.
bool OnlySpace(const char *at, const char *end) {
    while (at < end) {
        if (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == ';') {
            ++at;
        } else if (end - at >= 2 && at[0] == '-' && at[1] == '-') {
            while (at < end && *at != '\n') ++at;
        } else if (end - at >= 2 && at[0] == '/' && at[1] == '*') {
            at += 2;
            while (end - at >= 2 && !(at[0] == '*' && at[1] == '/')) ++at;
            // A comment left open runs to the end and counts as blank.
            at = end - at >= 2 ? at + 2 : end;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<std::string> ColumnNames(sqlite3_stmt *statement) {
    std::vector<std::string> names;
    std::string scratch;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        // The name is null when SQLite runs out of memory. A result may also repeat a name, as
        // SELECT 1, 1 does, so the list goes through UniqueNames.
        const char *name = sqlite3_column_name(statement, c);
        names.emplace_back(ValidText(name != nullptr ? name : "", scratch));
    }
    return UniqueNames(std::move(names), "column_");
}

// Writes the rows of the statement in the writer's format; returns their number.
uint64_t WriteRows(sqlite3 *db, sqlite3_stmt *statement, const SqlQueryOptions &options,
                   Output &out) {
    // No columns means the statement can give no rows, so a single step runs it whole.
    const int columns = sqlite3_column_count(statement);
    if (columns == 0) {
        // A statement without a result (CREATE, a refused DELETE): nothing to write.
        if (sqlite3_step(statement) != SQLITE_DONE)
            throw ExportError(ErrorKind::Failure, sqlite3_errmsg(db));
        return 0;
    }
    const std::vector<std::string> names = ColumnNames(statement);
    // Exactly one of the two is set, and the code below tests which.
    std::optional<FormatWriter> writer;
    std::optional<Box> box;
    if (options.box) box.emplace(names);
    else {
        writer.emplace(out, options.writer);
        // Opened before the first step, so a result without rows still gets its document and table
        // written.
        writer->BeginDocument();
        writer->BeginTable("result", names);
    }
    uint64_t rows = 0;
    std::string scratch;
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        ++rows;
        if (box) {
            std::vector<BoxCell> row;
            for (int c = 0; c < columns; ++c)
                row.push_back(CellOf(statement, c, options.writer.nullText, scratch));
            box->Add(std::move(row));
            continue;
        }
        writer->WriteRow([&](auto &fields) {
            for (int c = 0; c < columns; ++c) {
                const int type = sqlite3_column_type(statement, c);
                // Nulls go to the writer as nulls; the nullText that CellOf would return serves
                // the box alone.
                if (type == SQLITE_NULL) {
                    fields.Null();
                    continue;
                }
                const BoxCell cell = CellOf(statement, c, options.writer.nullText, scratch);
                const bool finite =
                    type != SQLITE_FLOAT || std::isfinite(sqlite3_column_double(statement, c));
                if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                    if (finite) fields.Number(cell.text);
                    else fields.Plain(cell.text);  // nan, inf, as the exports write them
                } else {
                    // Blobs arrive here too, as their hex digits.
                    fields.Text(cell.text);
                }
            }
        });
        writer->EndRow();
    }
    // The loop ends on any status but a row, and only SQLITE_DONE means the result is complete.
    // Rows gathered for a box are not written on a failure.
    if (status != SQLITE_DONE) {
        if (writer) out.Flush();  // the rows read before the failure
        throw ExportError(ErrorKind::Failure, sqlite3_errmsg(db));
    }
    if (box) {
        std::string text;
        box->Write(text);
        out.buffer() += text;
    } else {
        writer->EndTable();
        writer->EndDocument();
    }
    out.Flush();
    return rows;
}

}  // namespace

uint64_t RunSqlQuery(const std::string &dbPath, const std::string &sql,
                     const SqlQueryOptions &options, Output &out) {
    sqlite3 *opened = nullptr;
    const int openStatus = sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE, nullptr);
    // Takes the handle before the status is looked at, because SQLite may return one even when
    // opening fails, and it must be closed.
    std::unique_ptr<sqlite3, CloseDatabase> db(opened);
    if (openStatus != SQLITE_OK)
        throw ExportError(ErrorKind::Failure, "cannot open SQLite in memory");
    RbaseHooks hooks;
    // The hook refers to options, which outlives the database local to this function.
    // RegisterRbase copies the hooks themselves.
    hooks.warning = [&options](const std::string &message) {
        if (options.warning) options.warning(message);
        else std::fprintf(stderr, "rbdump: warning: %s\n", message.c_str());
    };
    if (RegisterRbase(db.get(), hooks) != SQLITE_OK)
        throw ExportError(ErrorKind::Failure, sqlite3_errmsg(db.get()));

    // The options as the tables' arguments.
    std::string arguments;
    auto add = [&arguments](const std::string &option) {
        arguments += (arguments.empty() ? "" : ", ") + option;
    };
    std::string scratch;
    // Quoting matters twice: RbaseCreateStatements parses this text itself and also pastes it into
    // each CREATE VIRTUAL TABLE. A comma inside a quoted file name therefore does not split the
    // option.
    auto literal = [&scratch](const std::string &text) {
        std::string out;
        AppendSqlString(SqlDialect::Sqlite, out, ValidText(text, scratch));
        return out;
    };
    add("encoding=" + literal(options.encoding));
    if (!options.schema.empty()) add("schema=" + literal(options.schema));
    // Left out when unset, so that each table takes the database's own setting. A number outside 0
    // to 16 is refused when the arguments are parsed.
    if (options.decimalScale) add("decimal_scale=" + std::to_string(*options.decimalScale));
    // Each flag is spelled on its own, so any combination of the three reaches ParseOption, which
    // sets the same bits again.
    if ((options.flags & RBR_PAST_COUNT) != 0) add("past_count");
    if ((options.flags & RBR_DELETED) != 0) add("deleted");
    if ((options.flags & RBR_SALVAGE) != 0) add("salvage");
    const std::string create = RbaseCreateStatements(dbPath, "main", arguments);
    char *message = nullptr;
    if (sqlite3_exec(db.get(), create.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before sqlite3_free releases SQLite's message; freeing a null one does nothing.
        std::string text = message != nullptr ? message : sqlite3_errmsg(db.get());
        sqlite3_free(message);
        throw ExportError(ErrorKind::Failure, text);
    }

    // Each statement in turn: those before the last run to their end unwritten.
    const char *at = sql.c_str();
    const char *const end = at + sql.size();
    while (!OnlySpace(at, end)) {
        sqlite3_stmt *prepared = nullptr;
        const char *tail = nullptr;
        // Compiled only when its turn comes, so a statement can use a table that an earlier one
        // created. It also means that earlier statements have already run when a later one proves
        // wrong.
        if (sqlite3_prepare_v2(db.get(), at, static_cast<int>(end - at), &prepared, &tail) !=
            SQLITE_OK)
            throw ExportError(ErrorKind::Usage, sqlite3_errmsg(db.get()));
        Statement statement(prepared);
        at = tail;
        // A lone semicolon compiles to no statement; tail is already past it, so the loop moves
        // on.
        if (!statement) continue;
        // The last statement is the one with nothing but blanks, semicolons and comments after it:
        // in "CREATE TEMP TABLE t AS SELECT 1; SELECT * FROM t; -- end" that is the SELECT from t.
        if (OnlySpace(at, end)) return WriteRows(db.get(), statement.get(), options, out);
        int status;
        // Stepped until it stops giving rows, since its work may not be finished at the first one.
        while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        }
        if (status != SQLITE_DONE) throw ExportError(ErrorKind::Failure, sqlite3_errmsg(db.get()));
    }
    // Reached when the text holds no statement, as the last one returns from inside the loop.
    throw ExportError(ErrorKind::Usage, "no SQL statement given");
}

}  // namespace rbexport
