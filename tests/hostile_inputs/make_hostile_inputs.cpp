// SPDX-License-Identifier: MIT
// Writes the kept hostile inputs of tests/hostile_inputs with the database builder:
//
//   make_hostile_inputs DIR
//
// The files in the tree were written by this program once and are kept as they are: the
// hostile-input suite reads those bytes, so that a change to the builder can never change what
// a kept input holds. This program says how each was made, and makes the next one; add a new
// input here, run it, and keep the new pair of files with the others.
#include <cstdio>
#include <string>
#include <vector>

#include "db_builder.h"

namespace {

using namespace rbtest;

constexpr uint32_t kEntrySize = 42;
constexpr uint32_t kColumnRecordSize = 18;

Table OneInteger(std::string name, std::vector<int> values) {
    Table t{.name = std::move(name), .columns = {{"N", COL_INTEGER}}};
    for (int v : values) t.records.push_back({.fields = {Int(v)}});
    return t;
}

// The schema file ends with the last column record, so that the file holds nothing unused.
Database Trimmed(Database db) {
    const BuiltDatabase built = Build(db);
    uint32_t columns = 0;
    for (const Table &t : db.tables) columns += static_cast<uint32_t>(t.columns.size());
    db.schemaSize = built.columnDirPos + kColumnRecordSize * columns;
    return db;
}

std::vector<Database> KeptInputs() {
    std::vector<Database> out;
    {
        // A live record whose link names itself, in a table that claims 65534 records.
        Table loop = OneInteger("LOOP", {7});
        loop.records[0].linkTo = 0;
        loop.recordCount = 65534;
        out.push_back(Trimmed({.dataName = "live-record-links-to-itself2.rbf",
                               .tables = {loop, OneInteger("NEXT", {42})}}));
    }
    {
        // A table count of 65535, a schema file that ends with the only entry, and a column
        // directory that is that entry.
        Table echo{.name = "ECHO",
                   .records = {{.fields = {}, .linkTo = 0}},
                   .columnCount = 1,
                   .recordCount = 65534,
                   .firstColumn = 1};
        Database db{.dataName = "entries-past-the-end-repeat-the-last-block2.rbf",
                    .tables = {echo},
                    .tableCount = 65535};
        const uint32_t dir = Build(db).tableDirPos;
        db.columnDirWord = static_cast<uint16_t>(dir + 1);
        db.schemaSize = dir + kEntrySize;
        out.push_back(db);
    }
    {
        // Three tables, the column directory before the table directory, the file cut 20 bytes
        // into the second entry.
        Database db{.dataName = "schema-cut-inside-the-directory2.rbf",
                    .tables = {OneInteger("A", {1, 2}), OneInteger("B", {3}), OneInteger("C", {4})},
                    .tableDirPos = 2048,
                    .columnDirPos = 1024};
        db.schemaSize = 2048 + kEntrySize + 20;
        out.push_back(db);
    }
    {
        // The second table's column records lie far beyond the end of the schema file.
        Database db = Trimmed({.dataName = "column-records-past-the-end2.rbf",
                               .tables = {OneInteger("FIRST", {1}), OneInteger("SECOND", {2})}});
        db.tables[1].firstColumn = 30000;
        out.push_back(db);
    }
    {
        // The settings block lies beyond the end of the schema file.
        out.push_back(Trimmed({.dataName = "settings-block-past-the-end2.rbf",
                               .tables = {OneInteger("A", {1})},
                               .schemaPatches = {PatchU16(6, 60000)}}));
    }
    {
        // Well-formed: the last record of the only table links to the table's second record.
        Table t = OneInteger("T", {1, 2, 3});
        t.records[2].linkTo = 1;
        out.push_back(
            Trimmed({.dataName = "last-record-links-back-into-its-table2.rbf", .tables = {t}}));
    }
    {
        // Well-formed: a table of a decimal and a text column, then one of 30 integer columns,
        // whose column records fill more than one schema block.
        Table money{.name = "MONEY",
                    .columns = {{"SUM", COL_DECIMAL}, {"NOTE", COL_TEXT, 8}},
                    .records = {{.fields = {Decimal(12345), Text("a")}},
                                {.fields = {Decimal(7), Text("b")}}}};
        Table wide{.name = "WIDE"};
        for (int i = 0; i < 30; ++i) wide.columns.push_back({"C" + std::to_string(i), COL_INTEGER});
        wide.records = {{.fields = std::vector<Field>(30, Int(5))}};
        out.push_back(
            Trimmed({.dataName = "decimals-then-a-wide-table2.rbf", .tables = {money, wide}}));
    }
    {
        // The second of four records links out of the data file; a table follows. What a
        // damaged table costs: its first two rows, and the table after it whole; salvage finds
        // the two records cut off.
        Table cut = OneInteger("CUT", {1, 2, 3, 4});
        cut.records[1].link = 0x7FFFFF00u;
        out.push_back(Trimmed({.dataName = "a-link-cut-before-the-next-table2.rbf",
                               .tables = {cut, OneInteger("AFTER", {42})}}));
    }
    {
        // A deleted record between two live ones, its fields intact, and one written as a
        // header alone at the chain's end: the one is decoded, the other never guessed.
        Table t = OneInteger("T", {1, 3});
        t.records.insert(t.records.begin() + 1, Dead(0, {Int(2)}));
        t.records.push_back(Dead(0));
        t.recordCount = 2;
        out.push_back(Trimmed({.dataName = "deleted-records-among-the-live2.rbf", .tables = {t}}));
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hostile_inputs DIR\n");
        return 2;
    }
    for (const Database &db : KeptInputs()) {
        const BuiltDatabase built = Build(db);
        built.WriteToDisk(argv[1]);
        std::printf("%s %zu, %s %zu\n", built.dataName.c_str(), built.data.size(),
                    built.schemaName.c_str(), built.schema.size());
    }
    return 0;
}
