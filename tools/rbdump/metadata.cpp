// SPDX-License-Identifier: MIT
// tables --json and schema --json.
#include <algorithm>
#include <cstdio>

#include "exit_codes.h"
#include "jobs/table_jobs.h"
#include "rows/typed_rows.h"
#include "sql_commands.h"
#include "tables/choice.h"
#include "tables/names.h"

namespace rbdump {
namespace {

// Appends one key and its value, with no comma or brace around them, so the caller places every
// separator itself. C strings such as a schema path also land in this overload: a pointer converts
// to std::string but not to the number taken by the other overload.
void Member(std::string &out, const char *key, const std::string &text) {
    AppendJsonString(out, key);
    out += ": ";
    std::string scratch;
    AppendJsonString(out, ValidText(text, scratch));
}

// Plain int fields such as a column count or width arrive here, widened to long long.
void Member(std::string &out, const char *key, long long number) {
    AppendJsonString(out, key);
    out += ": " + std::to_string(number);
}

// A count of records: unsigned, as the reader gives it.
void MemberCount(std::string &out, const char *key, uint64_t count) {
    // Kept apart from the signed Member: a uint64_t passed there would be converted to long long,
    // and a count of 2^63 or more would come out negative.
    AppendJsonString(out, key);
    out += ": " + std::to_string(count);
}

// The head of the database object: its files and settings.
void DatabaseHead(std::string &out, const ReaderDatabase &db, const Context &context) {
    const TextDecoder &decoder = *context.decoder;
    const rbr_settings &settings = *rbr_db_settings(db.get());
    // Everything is appended to out by hand, so each member is followed by its own separator, and
    // the layout depends on the order of these lines.
    out += "{\n  ";
    Member(out, "database", db.path());
    out += ",\n  ";
    Member(out, "schema_file", rbr_schema_path(db.get()));
    out += ",\n  ";
    Member(out, "encoding", decoder.name());
    if (context.encodingChoice) {
        // --encoding auto: whether the page led clearly, and the note that says why.
        out += ",\n  \"encoding_auto\": {\"clear\": ";
        out += context.encodingChoice->clear ? "true" : "false";
        out += ", ";
        Member(out, "note", context.encodingChoice->note);
        out += "}";
    }
    out += ",\n  \"settings\": {";
    Member(out, "date_format", settings.date_format);
    out += ", ";
    Member(out, "time_format", settings.time_format);
    out += ", ";
    Member(out, "decimal_setting", settings.decimal_setting);
    // The tables array and the outer object are left open here. The caller adds one object per
    // table and then closes both.
    out += "},\n  \"tables\": [";
}

// Counts by stepping a cursor over the whole record chain instead of taking the stored count.
// Damage is handed back through the flag, not thrown, so one broken table does not end the
// listing; only a failed open or a changed file throws.
uint64_t CountRows(const ReaderDatabase &db, int index, bool *damaged) {
    rbr_cursor *cursor = nullptr;
    if (rbr_cursor_open(db.get(), index, 0, &cursor) != RBR_OK)
        throw ExportError(ErrorKind::Failure, db.path() + ": cannot open a cursor");
    int status;
    while ((status = rbr_step(cursor)) == RBR_ROW) {
    }
    // Read while the cursor is still open. After a break in the chain this is the count reached so
    // far.
    uint64_t rows = rbr_cursor_row(cursor);
    // A changed file is not marked as damage: the rows counted would belong to no single state of
    // the file. The cursor is closed first because the throw leaves the function.
    if (status == RBR_CHANGED) {
        rbr_cursor_close(cursor);
        throw ExportError(ErrorKind::Changed,
                          db.path() + ": the data file changed while it was read");
    }
    *damaged = status != RBR_DONE || rbr_cursor_count_short(cursor) != 0;
    rbr_cursor_close(cursor);
    return rows;
}

}  // namespace

int CommandTablesJson(Context &context, const std::string &db, int jobs) {
    ReaderDatabase database(db, context.schema, context.fileType, *context.warnings);
    // No names are given, so no table is singled out. The code below uses a position in this list
    // as the table's index in the database, so the list must run 0, 1, 2 and on without gaps.
    std::vector<int> all = ChooseTables(database, *context.decoder, {});
    std::vector<TableNames> names = NamesFor(database, all, *context.decoder, false);
    // Every table's chain is walked, on several threads with --jobs.
    struct Count {
        uint64_t rows = 0;
        bool damaged = false;
    };
    // Sized before the threads start and not resized afterwards. Each job writes only its own
    // element, so the counts need no lock.
    std::vector<Count> counts(all.size());
    // The clamp comes before the cast: a jobs value of -1 turned straight into size_t would be a
    // huge thread count.
    TableJobs(TableCosts(database, all), static_cast<size_t>(std::max(jobs, 1)))
        .Run(
            {},
            [&](size_t k, size_t) {
                counts[k].rows = CountRows(database, static_cast<int>(k), &counts[k].damaged);
            },
            [](size_t, std::exception_ptr failure) {
                // A failed count is rethrown here, before DatabaseHead has appended anything, so
                // no half-made document comes from it.
                if (failure) std::rethrow_exception(failure);
            });
    std::string &out = context.out->buffer();
    DatabaseHead(out, database, context);
    for (int i = 0; i < database.tableCount(); ++i) {
        const rbr_table &table = database.table(i);
        const bool damaged = counts[static_cast<size_t>(i)].damaged;
        const uint64_t rows = counts[static_cast<size_t>(i)].rows;
        out += i > 0 ? ",\n    {" : "\n    {";
        Member(out, "name", database.DisplayName(i, *context.decoder));
        out += ", ";
        Member(out, "unique_name", names[static_cast<size_t>(i)].table);
        out += ", ";
        // The walked count and the stored count stand side by side because they can differ. A
        // table that stores 100 records but whose chain breaks after 40 shows records 40,
        // stored_count 100 and damaged true.
        MemberCount(out, "records", rows);
        out += ", ";
        MemberCount(out, "stored_count", table.record_count);
        out += ", ";
        Member(out, "columns", table.column_count);
        out += ", \"damaged\": ";
        out += damaged ? "true" : "false";
        out += "}";
    }
    // With no tables the bracket closes on the same line, giving an empty array; otherwise it goes
    // on a line of its own after the last table.
    out += database.tableCount() > 0 ? "\n  ]\n}\n" : "]\n}\n";
    context.out->Flush();
    // Damaged tables do not change the exit code; the damaged member is the only sign of them.
    return kExitOk;
}

int CommandSchemaJson(Context &context, const std::string &db,
                      const std::vector<std::string> &tables, int decimalScale) {
    ReaderDatabase database(db, context.schema, context.fileType, *context.warnings);
    // The scale is used only for the SQL column types below; no values are read by this command.
    const int scale = DecimalScaleFor(database, decimalScale, *context.warnings);
    std::vector<int> chosen = ChooseTables(database, *context.decoder, tables);
    // Streamed: a table's column names are made, and its text written out, table by table.
    std::vector<TableNames> names = NamesFor(database, chosen, *context.decoder, false);
    DatabaseHead(context.out->buffer(), database, context);
    // Two indexes are in play: t is the position among the chosen tables and selects from names,
    // while chosen[t] is the table's index in the database.
    for (size_t t = 0; t < chosen.size(); ++t) {
        std::string &out = context.out->buffer();
        const rbr_table &table = database.table(chosen[t]);
        const std::vector<std::string> columnNames = database.Headers(chosen[t], *context.decoder);
        out += t > 0 ? ",\n    {" : "\n    {";
        Member(out, "name", database.DisplayName(chosen[t], *context.decoder));
        out += ", ";
        Member(out, "unique_name", names[t].table);
        out += ", ";
        MemberCount(out, "stored_count", table.record_count);
        out += ", \"columns\": [";
        for (int c = 0; c < table.column_count; ++c) {
            const rbr_column &column = table.columns[c];
            out += c > 0 ? ",\n      {" : "\n      {";
            Member(out, "name", DisplayName(column.stored_name, *context.decoder));
            out += ", ";
            Member(out, "unique_name", columnNames[static_cast<size_t>(c)]);
            out += ", ";
            Member(out, "type", rbr_type_name(column.type));
            out += ", ";
            Member(out, "type_word", column.type_word);
            out += ", ";
            Member(out, "width", column.width);
            out += ", ";
            Member(out, "stored_size", column.stored_size);
            out += ", \"sql\": {";
            const SqlDialect dialects[] = {SqlDialect::Sqlite, SqlDialect::Postgres,
                                           SqlDialect::Mysql};
            for (SqlDialect dialect : dialects) {
                // The comma test relies on Sqlite being first in the array above. Another dialect
                // put first would start the object with a comma.
                if (dialect != SqlDialect::Sqlite) out += ", ";
                Member(out, SqlDialectName(dialect), SqlColumnType(dialect, column, scale));
            }
            out += "}}";
        }
        out += table.column_count > 0 ? "\n    ]}" : "]}";
        // Called once a table's object is complete, so text can leave the buffer before the next
        // table is added.
        context.out->MaybeFlush();
    }
    context.out->buffer() += chosen.empty() ? "]\n}\n" : "\n  ]\n}\n";
    context.out->Flush();
    return kExitOk;
}

}  // namespace rbdump
