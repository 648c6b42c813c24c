// SPDX-License-Identifier: MIT
#include "sql_commands.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <set>

#include "exit_codes.h"
#include "typed_rows.h"

namespace rbdump {
namespace {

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
                 std::string("a real that is not a finite number is written as NULL: ") +
                     SqlDialectName(dialect) + " has no literal for it");
    out += "NULL";
}

void AppendSqlValue(SqlDialect dialect, std::string &out, const TypedValue &v, size_t column,
                    Warnings &warnings) {
    bool typed = dialect != SqlDialect::Sqlite; // DATE '...' and TIME '...' literals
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
    case TypedValue::Kind::Decimal: out += v.text; break;
    case TypedValue::Kind::Date:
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

void AppendCopyValue(std::string &out, const TypedValue &v) {
    switch (v.kind) {
    case TypedValue::Kind::Null: out += "\\N"; break;
    case TypedValue::Kind::Integer: AppendInteger(out, v.integer); break;
    case TypedValue::Kind::Real:
        if (v.finite)
            out += v.text;
        else
            out += v.text == "nan" ? "NaN" : v.real > 0 ? "Infinity" : "-Infinity";
        break;
    case TypedValue::Kind::Text: AppendCopyField(out, v.text); break;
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

// Writes one table as INSERT statements in one transaction, or as a COPY block.
void WriteTable(Context &context, const ReaderDatabase &db, int index, const TableNames &names,
                const SqlExportOptions &options, Output &out) {
    SqlDialect dialect = options.copy ? SqlDialect::Postgres : options.dialect;
    std::string target =
        QuoteIdentifier(dialect, names.table) + " " + ColumnList(dialect, names.columns);
    Warnings &warnings = *context.warnings;
    TypedRows rows(db, index, *context.decoder, options.decimalScale, warnings);
    int columns = rows.table().column_count;
    std::string &buffer = out.buffer();
    if (options.copy) {
        buffer += "COPY " + target + " FROM stdin;\n";
        while (rows.Next()) {
            for (int c = 0; c < columns; ++c) {
                if (c > 0) buffer += '\t';
                AppendCopyValue(buffer, rows.Get(c));
            }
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
    size_t statementStart = 0;
    while (rows.Next()) {
        if (inStatement == 0) {
            buffer += insert;
            statementStart = buffer.size();
        } else {
            buffer += ",\n";
        }
        buffer += '(';
        for (int c = 0; c < columns; ++c) {
            if (c > 0) buffer += ", ";
            AppendSqlValue(dialect, buffer, rows.Get(c), static_cast<size_t>(c), warnings);
        }
        buffer += ')';
        warnings.Flush(names.table, names.columns, rows.record(), rows.position());
        // The statement's size counts from its first row; the buffer may be flushed under it
        // only between statements.
        if (++inStatement == kRowsPerInsert || buffer.size() - statementStart >= kInsertBytes) {
            buffer += ";\n";
            inStatement = 0;
            out.MaybeFlush();
        }
    }
    if (inStatement > 0) buffer += ";\n";
    buffer += "COMMIT;\n";
    out.MaybeFlush();
}

} // namespace

int CommandSqlSchema(Context &context, const std::string &db, const SqlSchemaOptions &options) {
    ReaderDatabase database(db, context.schema, context.fileType, *context.warnings);
    std::vector<int> tables =
        WithColumns(database, ChooseTables(database, *context.decoder, options.tables),
                    *context.decoder, *context.warnings);
    std::vector<TableNames> names = NamesFor(database, tables, *context.decoder);
    std::string &out = context.out->buffer();
    out += ScriptHead(options.dialect);
    for (size_t i = 0; i < tables.size(); ++i)
        out += CreateTableSql(options.dialect, database.table(tables[i]), names[i].table,
                              names[i].columns, options.decimalScale, options.drop);
    context.out->Flush();
    return kExitOk;
}

int CommandSqlExport(Context &context, const std::string &db, const SqlExportOptions &options) {
    ReaderDatabase database(db, context.schema, context.fileType, *context.warnings);
    std::vector<int> tables =
        WithColumns(database, ChooseTables(database, *context.decoder, options.tables),
                    *context.decoder, *context.warnings);
    std::vector<TableNames> names = NamesFor(database, tables, *context.decoder);
    const char *head = ScriptHead(options.copy ? SqlDialect::Postgres : options.dialect);
    if (!options.outputDir) {
        context.out->buffer() += head;
        for (size_t i = 0; i < tables.size(); ++i)
            WriteTable(context, database, tables[i], names[i], options, *context.out);
        context.out->Flush();
        return kExitOk;
    }
    CreateOutputDirectory(*options.outputDir);
    std::set<std::string> fileNames;
    bool failed = false;
    for (size_t i = 0; i < tables.size(); ++i) {
        std::string base = SafeFileName(names[i].table);
        std::string fileName = base + ".sql";
        for (int n = 2; fileNames.count(AsciiLower(fileName)) != 0; ++n)
            fileName = base + "-" + std::to_string(n) + ".sql";
        fileNames.insert(AsciiLower(fileName));
        // A table whose file cannot be written is reported and left out; the others are written.
        try {
            TableFile file(*options.outputDir, fileName);
            file.output().buffer() += head;
            WriteTable(context, database, tables[i], names[i], options, file.output());
            file.Commit();
        } catch (const DumpError &error) {
            if (error.code() != kExitWrite) throw;
            std::fprintf(stderr, "rbdump: %s\n", error.what());
            failed = true;
        }
    }
    return failed ? kExitWrite : kExitOk;
}

} // namespace rbdump
