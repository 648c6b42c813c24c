// SPDX-License-Identifier: MIT
#include "sql_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "exit_codes.h"
#include "table_jobs.h"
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

// Writes one table as INSERT statements in one transaction, or as a COPY block. eachRow, when
// given, runs before each row is read.
// tableNames: the table's name, and its columns' names or none, which are then made here: a
// table's column names are held only while it is written.
void WriteTable(const ReaderDatabase &db, int index, const TableNames &tableNames,
                const SqlExportOptions &options, TextDecoder &decoder, Warnings &warnings,
                Output &out, const std::function<void()> &eachRow = {}) {
    const TableNames names{tableNames.table, tableNames.columns.empty() ? db.Headers(index, decoder)
                                                                        : tableNames.columns};
    SqlDialect dialect = options.copy ? SqlDialect::Postgres : options.dialect;
    std::string target =
        QuoteIdentifier(dialect, names.table) + " " + ColumnList(dialect, names.columns);
    TypedRows rows(db, index, decoder, options.decimalScale, warnings);
    auto next = [&] {
        if (eachRow) eachRow();
        return rows.Next();
    };
    int columns = rows.table().column_count;
    std::string &buffer = out.buffer();
    if (options.copy) {
        buffer += "COPY " + target + " FROM stdin;\n";
        while (next()) {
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
    size_t statementBytes = 0; // from its first row
    while (next()) {
        // The buffer may be written out between rows (eachRow), so the statement's size is
        // counted row by row.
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
        for (int c = 0; c < columns; ++c) {
            if (c > 0) buffer += ", ";
            AppendSqlValue(dialect, buffer, rows.Get(c), static_cast<size_t>(c), warnings);
        }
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
    std::vector<TableNames> names = NamesFor(database, tables, *context.decoder, false);
    const char *head = ScriptHead(options.copy ? SqlDialect::Postgres : options.dialect);
    const size_t threads =
        std::min<size_t>(static_cast<size_t>(std::max(options.jobs, 1)), tables.size());

    // With --jobs, tables are written on several threads, each with a text decoder of its own,
    // and given in table order: their warnings and error lines then, and on standard output
    // their text (the table at the head written straight through, the others from temporary
    // files), under --output their files committed.
    struct Job {
        explicit Job(Output &stream) : part(stream) {}
        Warnings warnings;
        StreamPart part;
        std::unique_ptr<TableFile> file;
        std::string error; // its file could not be written
    };
    std::vector<std::unique_ptr<Job>> jobs;
    WorkerDecoders decoders(*context.decoder, threads);
    if (threads >= 2)
        for (size_t i = 0; i < tables.size(); ++i) {
            jobs.push_back(std::make_unique<Job>(*context.out));
            jobs.back()->warnings.Capture();
        }

    if (!options.outputDir) {
        context.out->buffer() += head;
        if (threads < 2) {
            for (size_t i = 0; i < tables.size(); ++i)
                WriteTable(database, tables[i], names[i], options, *context.decoder,
                           *context.warnings, *context.out);
            context.out->Flush();
            return kExitOk;
        }
        context.out->Flush();
        TableJobs run(tables.size(), threads);
        run.Run(
            {},
            [&](size_t k, size_t worker) {
                Job &job = *jobs[k];
                TextDecoder &decoder = decoders.For(worker);
                job.part.Start(run.AtHead(k));
                WriteTable(database, tables[k], names[k], options, decoder, job.warnings,
                           job.part.output(), [&] {
                               run.CheckCancelled();
                               job.part.Follow(run.AtHead(k));
                           });
                job.part.Finish();
            },
            [&](size_t k, std::exception_ptr failure) {
                jobs[k]->warnings.Replay(*context.warnings);
                if (failure) std::rethrow_exception(failure);
                jobs[k]->part.Give();
                jobs[k].reset();
            });
        return kExitOk;
    }
    CreateOutputDirectory(*options.outputDir);
    std::set<std::string> taken;
    std::vector<std::string> fileNames;
    for (size_t i = 0; i < tables.size(); ++i) {
        std::string base = SafeFileName(names[i].table);
        std::string fileName = base + ".sql";
        for (int n = 2; taken.count(AsciiLower(fileName)) != 0; ++n)
            fileName = base + "-" + std::to_string(n) + ".sql";
        taken.insert(AsciiLower(fileName));
        fileNames.push_back(fileName);
    }
    // A table whose file cannot be written is reported and left out; the others are written.
    bool failed = false;
    auto report = [&](const DumpError &error) {
        if (error.code() != kExitWrite) throw;
        std::fprintf(stderr, "rbdump: %s\n", error.what());
        failed = true;
    };
    if (threads < 2) {
        for (size_t i = 0; i < tables.size(); ++i) {
            try {
                TableFile file(*options.outputDir, fileNames[i]);
                file.output().buffer() += head;
                WriteTable(database, tables[i], names[i], options, *context.decoder,
                           *context.warnings, file.output());
                file.Commit();
            } catch (const DumpError &error) {
                report(error);
            }
        }
        return failed ? kExitWrite : kExitOk;
    }
    TableJobs run(tables.size(), threads);
    run.Run(
        {},
        [&](size_t k, size_t worker) {
            Job &job = *jobs[k];
            TextDecoder &decoder = decoders.For(worker);
            try {
                job.file = std::make_unique<TableFile>(*options.outputDir, fileNames[k]);
                job.file->output().buffer() += head;
                WriteTable(database, tables[k], names[k], options, decoder, job.warnings,
                           job.file->output(), [&] { run.CheckCancelled(); });
                job.file->output().Flush();
            } catch (const DumpError &error) {
                if (error.code() != kExitWrite) throw;
                job.file.reset();
                job.error = error.what();
            }
        },
        [&](size_t k, std::exception_ptr failure) {
            Job &job = *jobs[k];
            job.warnings.Replay(*context.warnings);
            if (failure) std::rethrow_exception(failure);
            try {
                if (!job.error.empty()) throw DumpError(kExitWrite, job.error);
                job.file->Commit();
            } catch (const DumpError &error) {
                report(error);
            }
            jobs[k].reset();
        });
    return failed ? kExitWrite : kExitOk;
}

} // namespace rbdump
