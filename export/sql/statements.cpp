// SPDX-License-Identifier: MIT
#include "sql/statements.h"

#include <charconv>
#include <string>

#include "tables/names.h"
#include "values/inline.h"

namespace rbexport {
namespace {

const char *BeginTransaction(SqlDialect dialect) {
    switch (dialect) {
        case SqlDialect::Sqlite: return "BEGIN TRANSACTION;\n";
        case SqlDialect::Postgres: return "BEGIN;\n";
        case SqlDialect::Mysql: return "START TRANSACTION;\n";
    }
    return "BEGIN;\n";
}

void AppendInteger(std::string &out, int64_t value) {
    char digits[24];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, end.ptr);
}

// A non-finite real: PostgreSQL's own words; for SQLite an infinity as an overflowing literal;
// NULL otherwise.
void AppendNonFinite(SqlDialect dialect, std::string &out, const TypedValue &v, size_t column,
                     Warnings &warnings) {
    bool nan = v.text == "nan";
    if (dialect == SqlDialect::Postgres) {
        out += nan ? "'NaN'" : v.real > 0 ? "'Infinity'" : "'-Infinity'";
        return;
    }
    if (dialect == SqlDialect::Sqlite && !nan) {
        out += v.real > 0 ? "9e999" : "-9e999";
        return;
    }
    warnings.Add(column, "sql-nonfinite",
                 dialect == SqlDialect::Sqlite
                     ? "a real that is not a finite number is written as NULL: sqlite has no "
                       "literal for it"
                     : "a real that is not a finite number is written as NULL: mysql has no "
                       "literal for it");
    out += "NULL";
}

// PostgreSQL's date takes Julian day numbers 0 (4714-11-24 BC) to 2147483494 (5874897-12-31).
constexpr int32_t kPostgresLastJulianDay = 2147483494;

// A date that the dialect's DATE cannot hold as YYYY-MM-DD: PostgreSQL's Julian day notation
// ("J2451545") where its range reaches; false when none states it (it is then NULL, with a
// warning).
// Out of line: the rows' loop keeps its registers for the common values.
RBEXPORT_NOINLINE bool AppendOtherDate(SqlDialect dialect, std::string &out, const TypedValue &v,
                                       bool copy, size_t column, Warnings &warnings) {
    if (dialect == SqlDialect::Postgres && v.day >= 0 && v.day <= kPostgresLastJulianDay) {
        out += copy ? "J" : "DATE 'J";
        AppendInteger(out, v.day);
        if (!copy) out += '\'';
        return true;
    }
    warnings.Add(column, "sql-date",
                 dialect == SqlDialect::Sqlite
                     ? "a date's year is outside 1 to 9999; it is written as NULL"
                 : dialect == SqlDialect::Mysql
                     ? "a date's year is outside 1000 to 9999, the range of MariaDB's and "
                       "MySQL's DATE; it is written as NULL"
                     : "a date lies outside PostgreSQL's range (4714-11-24 BC to "
                       "5874897-12-31); it is written as NULL");
    return false;
}

// Whether the dialect's DATE holds the date as its YYYY-MM-DD text.
bool IsoDateFits(SqlDialect dialect, const TypedValue &v) {
    return !v.text.empty() && (dialect != SqlDialect::Mysql || v.year >= 1000);
}

// A decimal for SQLite: a whole number as an integer, one that a double holds exactly as a
// number, any other as the text of its digits (the column's type keeps each as given).
void AppendSqliteDecimal(std::string &out, const TypedValue &v) {
    int64_t integer = 0;
    switch (SqliteDecimalFormOf(v.text, integer, nullptr)) {
        case SqliteDecimalForm::Integer: AppendInteger(out, integer); break;
        case SqliteDecimalForm::Real: out += v.text; break;
        case SqliteDecimalForm::Text: AppendSqlString(SqlDialect::Sqlite, out, v.text); break;
    }
}

void AppendSqlValue(SqlDialect dialect, std::string &out, const TypedValue &v, size_t column,
                    Warnings &warnings) {
    bool typed = dialect != SqlDialect::Sqlite;  // DATE '...' and TIME '...' literals
    switch (v.kind) {
        case TypedValue::Kind::Null: out += "NULL"; break;
        case TypedValue::Kind::Integer: AppendInteger(out, v.integer); break;
        case TypedValue::Kind::Real:
            if (!v.finite) {
                AppendNonFinite(dialect, out, v, column, warnings);
            } else if (v.single && dialect == SqlDialect::Mysql) {
                // MySQL rounds a FLOAT literal through double and refuses one past the largest
                // float: the float's own value, exact as a double, can never be past it.
                char digits[32];
                std::to_chars_result end =
                    std::to_chars(digits, digits + sizeof(digits), static_cast<double>(v.stored));
                out.append(digits, end.ptr);
            } else {
                out += v.text;
            }
            break;
        case TypedValue::Kind::Decimal:
            if (dialect == SqlDialect::Sqlite) AppendSqliteDecimal(out, v);
            else out += v.text;
            break;
        case TypedValue::Kind::Date:
            if (!IsoDateFits(dialect, v)) {
                if (!AppendOtherDate(dialect, out, v, false, column, warnings)) out += "NULL";
                break;
            }
            if (typed) out += "DATE ";
            AppendSqlString(dialect, out, v.text);
            break;
        case TypedValue::Kind::Time:
            if (typed) out += "TIME ";
            AppendSqlString(dialect, out, v.text);
            break;
        case TypedValue::Kind::Text: AppendSqlString(dialect, out, v.text); break;
    }
}

void AppendCopyValue(std::string &out, const TypedValue &v, size_t column, Warnings &warnings) {
    switch (v.kind) {
        case TypedValue::Kind::Null: out += "\\N"; break;
        case TypedValue::Kind::Integer: AppendInteger(out, v.integer); break;
        case TypedValue::Kind::Real:
            if (v.finite) out += v.text;
            else out += v.text == "nan" ? "NaN" : v.real > 0 ? "Infinity" : "-Infinity";
            break;
        case TypedValue::Kind::Text: AppendCopyField(out, v.text); break;
        case TypedValue::Kind::Date:
            if (!v.text.empty()) out += v.text;
            else if (!AppendOtherDate(SqlDialect::Postgres, out, v, true, column, warnings))
                out += "\\N";
            break;
        default: out += v.text; break;
    }
}

std::string ColumnList(SqlDialect dialect, const std::vector<std::string> &columns) {
    std::string out = "(";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += ", ";
        out += QuoteIdentifier(dialect, columns[i]);
    }
    return out + ")";
}

}  // namespace

// Tables without columns have no place in SQLite or MySQL; they are left out everywhere.
std::vector<int> WithColumns(const ReaderDatabase &db, std::vector<int> tables,
                             TextDecoder &decoder, Warnings &warnings) {
    std::vector<int> kept;
    for (int index : tables) {
        if (db.table(index).column_count > 0) {
            kept.push_back(index);
            continue;
        }
        warnings.Once("sql-no-columns", "a table without columns is left out of the SQL (" +
                                            ListedName(db.DisplayName(index, decoder)) + ")");
    }
    return kept;
}

const char *ScriptHead(SqlDialect dialect) {
    switch (dialect) {
        case SqlDialect::Sqlite: return "";
        case SqlDialect::Postgres:
            return "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n";
        case SqlDialect::Mysql:
            return "SET NAMES utf8mb4;\n"
                   "SET SESSION sql_mode = REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '');\n";
    }
    return "";
}

namespace {

// The row's extra columns (ReadChoice::ExtraColumns) as SQL values or COPY fields.
void AppendExtras(const ReadChoice &choice, rbr_cursor *cursor, bool copy, std::string &out) {
    if (!choice.withPosition()) return;
    out += copy ? "\t" : ", ";
    AppendInteger(out, rbr_cursor_position(cursor));
    if (!choice.withState()) return;
    out += copy ? "\t" : ", '";
    out += rbr_state_name(rbr_cursor_state(cursor));
    if (!copy) out += '\'';
}

}  // namespace

// Writes one table as INSERT statements in one transaction, or as a COPY block. eachRow, when
// given, runs before each row is read.
void WriteSqlTable(const ReaderDatabase &db, int index, const TableNames &tableNames,
                   const SqlExportOptions &options, TextDecoder &decoder, Warnings &warnings,
                   Output &out, const std::function<void()> &eachRow) {
    const ReadChoice &choice = db.reading();
    const std::vector<std::string> extras = choice.ExtraColumns();
    TableNames names{tableNames.table, tableNames.columns.empty()
                                           ? db.Headers(index, decoder, extras)
                                           : tableNames.columns};
    SqlDialect dialect = options.copy ? SqlDialect::Postgres : options.dialect;
    std::vector<std::string> listed = names.columns;
    listed.insert(listed.end(), extras.begin(), extras.end());
    std::string target = QuoteIdentifier(dialect, names.table) + " " + ColumnList(dialect, listed);
    TypedRows rows(db, index, decoder, options.decimalScale, warnings, true, false, true);
    auto next = [&] {
        if (eachRow) eachRow();
        return rows.Next();
    };
    int columns = rows.table().column_count;
    std::string &buffer = out.buffer();
    // The row's values after at; a damaged field (going on past damage) takes the row's text
    // back out and ends the table's rows: false then.
    auto values = [&](size_t at, const char *separator, auto append) {
        try {
            for (int c = 0; c < columns; ++c) {
                if (c > 0) buffer += separator;
                append(rows.Get(c), c);
            }
            return true;
        } catch (const ExportError &error) {
            // The row's text goes either way: a run that ends here ends after whole rows.
            const bool goOn = rows.RowDamaged(error);
            buffer.resize(at);
            if (!goOn) throw;
            return false;
        }
    };
    if (options.copy) {
        buffer += "COPY " + target + " FROM stdin;\n";
        while (next()) {
            if (!values(buffer.size(), "\t", [&](const TypedValue &v, int c) {
                    AppendCopyValue(buffer, v, static_cast<size_t>(c), warnings);
                }))
                break;
            AppendExtras(choice, rows.cursor(), true, buffer);
            buffer += '\n';
            warnings.Flush(names.table, names.columns, rows.record(), rows.position());
            out.MaybeFlush();
        }
        buffer += "\\.\n";
        out.MaybeFlush();
        return;
    }
    std::string insert = "INSERT INTO " + target + " VALUES\n";
    buffer += BeginTransaction(dialect);
    int inStatement = 0;
    size_t statementBytes = 0;  // from its first row
    while (next()) {
        // The buffer may be written out between rows (eachRow), so the statement's size is
        // counted row by row.
        const size_t before = buffer.size();
        size_t rowStart;
        if (inStatement == 0) {
            buffer += insert;
            rowStart = buffer.size();
            statementBytes = 0;
        } else {
            rowStart = buffer.size();
            buffer += ",\n";
        }
        buffer += '(';
        if (!values(before, ", ", [&](const TypedValue &v, int c) {
                AppendSqlValue(dialect, buffer, v, static_cast<size_t>(c), warnings);
            }))
            break;
        AppendExtras(choice, rows.cursor(), false, buffer);
        buffer += ')';
        statementBytes += buffer.size() - rowStart;
        warnings.Flush(names.table, names.columns, rows.record(), rows.position());
        if (++inStatement == kRowsPerInsert || statementBytes >= kInsertBytes) {
            buffer += ";\n";
            inStatement = 0;
            out.MaybeFlush();
        }
    }
    if (inStatement > 0) buffer += ";\n";
    buffer += "COMMIT;\n";
    out.MaybeFlush();
}

}  // namespace rbexport
