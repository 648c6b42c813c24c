// SPDX-License-Identifier: MIT
// The rbase SQLite module on the session fuzzer's inputs: a schema file and a data file, and
// from the rest of the input an argument string and a few rowids. The argument string is parsed
// as CREATE VIRTUAL TABLE's arguments and as the table-valued form's options; every table is
// then scanned through the module (every column, the rowid and _state, and as JSON records) and
// looked up by the rowids the scan gave and by the input's.
//
// Besides the sanitizers, the checks are what the module promises: a statement ends with
// SQLITE_DONE or an error with a message; a plain scan gives at most the stored record count of
// rows; a lookup by a rowid the scan gave finds exactly one row with that rowid, and a lookup of
// any other value at most one.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "rbfilter_reader.h"
#include "sqlite_vtab/arguments.h"
#include "sqlite_vtab/rbase_module.h"

namespace {

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::string Literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\0') continue;
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Steps sql to its end: its rows' rowids (the first column), or nothing on an error.
std::vector<int64_t> Run(sqlite3 *db, const std::string &sql, int *end) {
    std::vector<int64_t> rowids;
    sqlite3_stmt *statement = nullptr;
    *end = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (*end != SQLITE_OK) {
        CHECK(sqlite3_errmsg(db)[0] != '\0');
        return rowids;
    }
    while ((*end = sqlite3_step(statement)) == SQLITE_ROW) {
        rowids.push_back(sqlite3_column_int64(statement, 0));
        for (int c = 1; c < sqlite3_column_count(statement); ++c) {
            const unsigned char *text = sqlite3_column_text(statement, c);
            if (text != nullptr) CHECK(sqlite3_column_bytes(statement, c) >= 0);
        }
    }
    CHECK(*end == SQLITE_DONE || *end == SQLITE_ERROR || *end == SQLITE_NOMEM);
    if (*end != SQLITE_DONE) CHECK(sqlite3_errmsg(db)[0] != '\0');
    sqlite3_finalize(statement);
    return rowids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
    Reader in(bytes, size);
    const uint16_t schemaSize = in.U16();
    const uint16_t dataSize = in.U16();
    const std::vector<uint8_t> schema = in.Bytes(schemaSize);
    const std::vector<uint8_t> data = in.Bytes(dataSize);
    const uint8_t argumentSize = in.U8();
    const std::vector<uint8_t> argumentBytes = in.Bytes(argumentSize % 64);
    const std::string arguments(argumentBytes.begin(), argumentBytes.end());
    std::vector<int64_t> extraRowids;
    while (!in.done() && extraRowids.size() < 4)
        extraRowids.push_back(static_cast<int32_t>(in.U32()));

    // The parsers alone, on the raw bytes: as one options string, and cut at commas as
    // CREATE VIRTUAL TABLE's tokens.
    {
        rbexport::RbaseArguments parsed;
        (void)rbexport::ParseRbaseOptions(arguments, parsed);
        std::vector<std::string_view> tokens;
        std::string_view rest(arguments);
        for (size_t comma; (comma = rest.find(',')) != std::string_view::npos;
             rest.remove_prefix(comma + 1))
            tokens.push_back(rest.substr(0, comma));
        tokens.push_back(rest);
        rbexport::RbaseArguments fromTokens;
        const std::string error = rbexport::ParseRbaseArguments(tokens, fromTokens);
        if (error.empty()) CHECK(!fromTokens.db.empty());
        if (fromTokens.decimalScale)
            CHECK(*fromTokens.decimalScale >= 0 && *fromTokens.decimalScale <= 16);
    }

    static const std::string dir = [] {
        char pattern[] = "/tmp/fuzz_sqlite_XXXXXX";
        const char *made = mkdtemp(pattern);
        CHECK(made != nullptr);
        return std::string(made);
    }();
    const std::string dataPath = dir + "/FUZZ2.RBF";
    CHECK(WriteFile(dataPath, data) && WriteFile(dir + "/FUZZ1.RBF", schema));
    rbr_db *reader = nullptr;
    const int opened = rbr_open(dataPath.c_str(), nullptr, 0, &reader);
    std::vector<std::pair<std::string, uint32_t>> tables;  // name, stored count
    for (int t = 0; opened == RBR_OK && t < rbr_table_count(reader); ++t)
        if (rbr_table_at(reader, t)->column_count > 0)
            tables.push_back(
                {rbr_table_at(reader, t)->name, rbr_table_at(reader, t)->record_count});
    rbr_close(reader);

    sqlite3 *db = nullptr;
    CHECK(sqlite3_open(":memory:", &db) == SQLITE_OK);
    rbexport::RbaseHooks hooks;
    hooks.warning = [](const std::string &message) { CHECK(!message.empty()); };
    CHECK(rbexport::RegisterRbase(db, hooks) == SQLITE_OK);
    // Only the options that keep the file the fuzzer wrote: no schema= or db= of the input's.
    rbexport::RbaseArguments options;
    const bool usable = rbexport::ParseRbaseOptions(arguments, options).empty() &&
                        options.schema.empty() && options.db.empty() && options.table.empty() &&
                        arguments.find('\0') == std::string::npos;
    const std::string extra = usable && !arguments.empty() ? ", " + arguments : "";
    // rbase_attach names the tables as the module finds them: one name for each table with
    // columns, in catalog order.
    int end = 0;
    Run(db,
        "SELECT 0, rbase_attach(" + Literal(dataPath) + ", 's'" +
            (usable ? ", " + Literal(arguments) : "") + ")",
        &end);
    std::vector<std::string> names;
    if (end == SQLITE_DONE) {
        sqlite3_stmt *statement = nullptr;
        CHECK(sqlite3_prepare_v2(db, "SELECT name FROM s.sqlite_schema ORDER BY rowid", -1,
                                 &statement, nullptr) == SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        CHECK(names.size() == tables.size());
    }
    for (size_t t = 0; t < names.size() && t < 4; ++t) {
        const std::string name = "t" + std::to_string(t);
        Run(db,
            "CREATE VIRTUAL TABLE " + name + " USING rbase(" + Literal(dataPath) + ", " +
                Literal(names[t]) + extra + ")",
            &end);
        CHECK(end == SQLITE_DONE);
        const std::vector<int64_t> rowids = Run(db, "SELECT rowid, *, _state FROM " + name, &end);
        if (options.flags == 0) CHECK(rowids.size() <= tables[t].second);
        std::vector<int64_t> probes(rowids.begin(),
                                    rowids.begin() + std::min<size_t>(rowids.size(), 8));
        for (int64_t rowid : probes) {
            const std::vector<int64_t> found =
                Run(db, "SELECT rowid, * FROM " + name + " WHERE rowid = " + std::to_string(rowid),
                    &end);
            if (end == SQLITE_DONE) CHECK(found.size() == 1 && found[0] == rowid);
        }
        for (int64_t rowid : extraRowids) {
            const std::vector<int64_t> found = Run(
                db, "SELECT rowid FROM " + name + " WHERE rowid = " + std::to_string(rowid), &end);
            CHECK(found.size() <= 1);
        }
        Run(db,
            "SELECT rowid, record FROM rbase(" + Literal(dataPath) + ", " + Literal(names[t]) +
                (usable ? ", " + Literal(arguments) : "") + ")",
            &end);
    }
    sqlite3_close(db);
    return 0;
}
