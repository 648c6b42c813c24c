// SPDX-License-Identifier: MIT
// tables and schema: the listings of a database's tables and columns, read through the
// exact-value reader.
#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "jobs/table_jobs.h"
#include "source/database.h"
#include "tables/choice.h"
#include "tables/names.h"

namespace rbdump {
namespace {

// Padding by the columns the text takes on a terminal, not by its bytes.
std::string PadRight(const std::string &text, size_t width) {
    // Bytes and terminal columns differ for names outside ASCII, so the fill is computed from the
    // display width. Text already as wide as the column is returned whole, never cut: a long value
    // pushes the rest of its line to the right.
    size_t shown = DisplayWidth(text);
    return shown >= width ? text : text + std::string(width - shown, ' ');
}

std::string PadLeft(const std::string &text, size_t width) {
    size_t shown = DisplayWidth(text);
    return shown >= width ? text : std::string(width - shown, ' ') + text;
}

std::string Hex(uint32_t value) {
    // The longest result is "0xFFFFFFFF", ten characters and the terminating null, so 16 bytes
    // always suffice.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(value));
    return text;
}

// The date flags as the letters and separator they stand for.
std::string DescribeDateFlags(uint32_t flags) {
    // Parts appear in the fixed order of the tests below, whatever order the database writes its
    // dates in; that order is shown apart, from date_order. Day, month number, long year and slash
    // together give "D MM YYYY sep='/'", and no known flag gives an empty string.
    std::string parts;
    auto add = [&](const char *part) {
        if (!parts.empty()) parts += ' ';
        parts += part;
    };
    if (flags & DATE_FLAG_DAY) add("D");
    if (flags & DATE_FLAG_MONTH_NAME) add("MMM");
    if (flags & DATE_FLAG_MONTH_NUMBER) add("MM");
    if (flags & DATE_FLAG_LONG_YEAR) add("YYYY");
    if (flags & DATE_FLAG_SHORT_YEAR) add("YY");
    if (flags & DATE_FLAG_SEP_SPACE) add("sep=' '");
    if (flags & DATE_FLAG_SEP_DASH) add("sep='-'");
    if (flags & DATE_FLAG_SEP_DOT) add("sep='.'");
    if (flags & DATE_FLAG_SEP_SLASH) add("sep='/'");
    return parts;
}

// A column's settings: the database's date and time formats, its decimal setting, a text's
// stored length.
std::string DescribeSettings(const rbr_column &column, const rbr_settings &settings) {
    // Date, time and decimal settings belong to the whole database, so all columns of one such
    // type show the same text; only a text column's length is its own. Other types give an empty
    // string, which CommandSchema takes as nothing to print.
    switch (column.type) {
        case RBR_DATE: {
            // The shift binds tighter than the mask, so each code is moved down first and then cut
            // to its own bits.
            uint32_t sub = settings.date_order;
            return "date flags=" + Hex(settings.date_flags) + " (" +
                   DescribeDateFlags(settings.date_flags) + ") order=" + Hex(sub) + " (codes " +
                   std::to_string(sub >> DATE_CODE_FIRST_SHIFT & DATE_CODE_MASK) + " " +
                   std::to_string(sub >> DATE_CODE_SECOND_SHIFT & DATE_CODE_MASK) + " " +
                   std::to_string(sub >> DATE_CODE_THIRD_SHIFT & DATE_CODE_MASK) + ")";
        }
        case RBR_TIME: return std::string("time format=\"") + settings.time_format + "\"";
        case RBR_DECIMAL: return "decimal setting=" + std::to_string(settings.decimal_setting);
        case RBR_TEXT: return "stored " + std::to_string(column.width) + " bytes";
        default: return {};
    }
}

}  // namespace

int CommandTables(Context &context, const std::string &db, bool namesOnly, int jobs) {
    struct Row {
        std::string name;
        uint64_t records = 0;
        size_t columns = 0;
    };
    // Rows are filled in table order, so a row's index is also its table's number in the reader.
    // The counting and the damage check below both rely on that.
    std::vector<Row> rows;
    ReaderDatabase reader(db, context.schema, context.fileType, *context.warnings);
    reader.SetReading(context.reading);
    for (int t = 0; t < reader.tableCount(); ++t)
        rows.push_back({ListedName(reader.DisplayName(t, *context.decoder)), 0,
                        static_cast<size_t>(reader.table(t).column_count)});
    // Each table's chain is walked to count its records: on several threads with --jobs, their
    // warnings and a damaged table's error given in table order.
    const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(jobs, 1)), rows.size());
    // A jobs value below 1 counts as 1, and there are never more threads than tables: 8 jobs on 3
    // tables give 3 threads. A database without tables gives 0 and takes this branch, where the
    // loop does nothing.
    if (threads < 2) {
        for (int t = 0; t < reader.tableCount(); ++t)
            rows[static_cast<size_t>(t)].records =
                reader.ForEachRow(t, *context.decoder, *context.warnings, nullptr);
    } else {
        // One capturing Warnings per table keeps the threads from writing to the shared one, and
        // lets the messages be replayed table by table.
        std::vector<Warnings> warnings(rows.size());
        for (Warnings &w : warnings) w.Capture();
        // Holds 0, 1, 2 and so on, so that job k is table k in the callbacks.
        std::vector<int> all(rows.size());
        for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
        TableJobs run(TableCosts(reader, all), threads);
        WorkerDecoders decoders(*context.decoder, threads);
        run.Run(
            {},
            [&](size_t k, size_t worker) {
                // The vector was sized before the threads start and each job writes only its own
                // row's count, so no lock is needed.
                rows[k].records = reader.ForEachRow(static_cast<int>(k), decoders.For(worker),
                                                    warnings[k], nullptr);
            },
            [&](size_t k, std::exception_ptr failure) {
                // Replayed before the rethrow, since the exception leaves the command and this
                // table's warnings would otherwise be lost.
                warnings[k].Replay(*context.warnings);
                if (failure) std::rethrow_exception(failure);
            });
    }

    std::string &out = context.out->buffer();
    if (namesOnly) {
        for (const Row &row : rows) out += row.name + "\n";
        context.out->Flush();
        return kExitOk;
    }
    // Starts at the length of the heading "TABLE", so short names don't leave the heading wider
    // than its column.
    size_t nameWidth = 5;
    for (const Row &row : rows) nameWidth = std::max(nameWidth, DisplayWidth(row.name));
    out += PadRight("TABLE", nameWidth) + "  RECORDS  COLUMNS\n";
    // A damaged table's chain ends before its stored count: said after its counts.
    for (size_t t = 0; t < rows.size(); ++t) {
        // The count from the walk is compared with the one the table stores: 90 records reached of
        // 100 stored adds "damaged (stores 100)". The counts are padded to 7, the length of both
        // RECORDS and COLUMNS.
        const Row &row = rows[t];
        const uint64_t stored = reader.table(static_cast<int>(t)).record_count;
        out += PadRight(row.name, nameWidth) + "  " + PadLeft(std::to_string(row.records), 7) +
               "  " + PadLeft(std::to_string(row.columns), 7) +
               (row.records < stored ? "  damaged (stores " + std::to_string(stored) + ")" : "") +
               "\n";
    }
    context.out->Flush();
    return kExitOk;
}

int CommandSchema(Context &context, const std::string &db,
                  const std::optional<std::string> &table) {
    ReaderDatabase reader(db, context.schema, context.fileType, *context.warnings);
    const std::vector<int> tables = ChooseTables(
        reader, *context.decoder, table ? std::vector{*table} : std::vector<std::string>{});

    std::string &out = context.out->buffer();
    for (size_t k = 0; k < tables.size(); ++k) {
        const rbr_table &section = reader.table(tables[k]);
        // The blank line goes before every table but the first, so the listing doesn't end with
        // one.
        if (k > 0) out += '\n';
        out += "TABLE " + ListedName(reader.DisplayName(tables[k], *context.decoder)) + " (" +
               std::to_string(section.column_count) + " columns)\n";
        // Names are collected in a first pass because the heading and every row need the width of
        // the widest; names[i] stays the name of column i.
        std::vector<std::string> names;
        size_t nameWidth = 4;
        for (int i = 0; i < section.column_count; ++i) {
            names.push_back(
                ListedName(DisplayName(section.columns[i].stored_name, *context.decoder)));
            nameWidth = std::max(nameWidth, DisplayWidth(names.back()));
        }
        out += "  " + PadLeft("#", 3) + "  " + PadRight("NAME", nameWidth) + "  " +
               PadRight("TYPE", 7) + "  WIDTH  SETTINGS\n";
        for (int i = 0; i < section.column_count; ++i) {
            const rbr_column &column = section.columns[i];
            std::string settings = DescribeSettings(column, reader.settings());
            std::string line = "  " + PadLeft(std::to_string(i + 1), 3) + "  " +
                               PadRight(names[i], nameWidth) + "  " +
                               PadRight(rbr_type_name(column.type), 7) + "  " +
                               PadLeft(std::to_string(column.width), 5);
            // Added only when there is something to show, so other lines end at the width without
            // trailing spaces.
            if (!settings.empty()) line += "  " + settings;
            out += line + "\n";
        }
        context.out->MaybeFlush();  // table by table: the text is never held whole
    }
    // Writes out what MaybeFlush may have left in the buffer after the last table.
    context.out->Flush();
    return kExitOk;
}

}  // namespace rbdump
