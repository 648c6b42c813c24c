// SPDX-License-Identifier: MIT
// rbfilter_python_fixtures DIR: writes the databases that the Python tests read, with the
// database builder, into DIR. What each holds is spelled out here; the tests state the values
// they must read back.
//
//   types/EVERY2.RBF        every column type, nulls, pad spaces, long and cp850 texts;
//                           ODDDAYS: days that datetime cannot hold; EMPTY: no rows;
//                           LÄNDER: names in the code page
//   three/THREE2.RBF        three tables without rows
//   damaged/BROKEN2.RBF     CHAIN: the chain leaves the file after row 1; BADTEXT: row 2's
//                           text lies outside the file; BADDEC: row 2's decimal (GRÖSSE)
//                           is not one;
//                           SHORT: the chain goes on past the stored count of 2
//   recovery/LOST2.RBF      KEPT: rows 1, 3, 4 counted, 5 past the count, between them a dead
//                           record (2), a dead header alone and a dead record whose decimal
//                           is not one (9); CUT: the chain leaves the file
//                           after row 2, rows 3 and 4 orphaned; MARKED: columns named _STATE
//                           and _state_2 (a name holds 8 bytes: none can be _position)
//   noschema/LONE2.RBF      a data file without its schema file
//   junk/JUNK2.RBF          a schema file of zeros: no catalog
//   many/PART00..PART19/SALES2.RBF  one table SALES of 30 + 11 x k rows each, values drawn
//                           from k; and a table OTHER
//   mismatch/SALES2.RBF     SALES with QTY a double instead of an integer
//   odd/ODD2.RBF            NOCOLS: 27 rows and no columns; Mix and MIX: names that differ in
//                           case only; Customer; NAMES: column names that are no identifier,
//                           a keyword, a leading "_"; TWICE: two columns named A
//   repeats/REPEAT2.RBF     REPEAT: 10,000 rows of texts and decimals drawn from a few (CITY,
//                           PRICE, with nulls), a text that differs on every row (NOTE), and
//                           one whose repeats begin only after its first 5,000 rows (LATE);
//                           AGAIN: 6,000 rows of REPEAT's cities and prices, and NAME: short
//                           texts drawn from 3 on even rows, long texts on odd rows that
//                           repeat only after the first 2,000; MANY and OTHER: 8,000 rows
//                           each of 4,000 codes and amounts (CODE, AMOUNT), each twice in a
//                           row, none of MANY's in OTHER
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "code_page.h"
#include "db_builder.h"
#include "hostile_catalogs.h"
#include "text_families.h"

namespace fs = std::filesystem;
using namespace rbtest;

namespace {

// A long text with cp850 letters in it: "ü" is 0x81, "ß" 0xE1, "ä" 0x84.
std::string LongText(std::size_t length) {
    const std::string unit =
        "Gr\x81\xE1"
        "e aus K\x84rnten, ";
    std::string text;
    while (text.size() < length) text += unit;
    text.resize(length);
    return text;
}

void WriteTypes(const fs::path &dir) {
    Database db{.dataName = "EVERY2.RBF"};
    db.tables.push_back(
        Table{.name = "EVERY",
              .columns = {{"ID", COL_INTEGER},
                          {"PRICE", COL_REAL},
                          {"NAME", COL_TEXT, 10},
                          {"DAY", COL_DATE},
                          {"AT", COL_TIME},
                          {"AMOUNT", COL_DECIMAL},
                          {"RATIO", COL_DOUBLE},
                          {"NOTE", COL_VARTEXT}},
              .records = {
                  {.fields = {Int(1), Real(2.5f), Text("Anna"), Date(2460370), Time(3723),
                              Decimal(-1250), Double(0.1), VarText("likes tea")}},
                  {.fields = {Int(2), Null(), Null(), Null(), Null(), Null(), Null(), VarText("")}},
                  Dead(),
                  {.fields = {Int(-2147483647 - 1), Real(-0.5f), Text("M\x81ller  "), Date(2440588),
                              Time(86399), Decimal(9999999999999999), Double(-1e300),
                              VarText(LongText(30000))}},
                  {.fields = {Int(2147483646), Real(0.0f), Text("0123456789"), Date(2440587),
                              Time(0), Decimal(5), Double(1e-300), VarText("abcd")}},
                  {.fields = {Int(5), Real(1e30f), Text("  lead"), Date(2415021), Time(86400),
                              Decimal(-1), Double(-0.0),
                              VarText("\xFF"
                                      "abc")}},
              }});
    db.tables.push_back(Table{.name = "ODDDAYS",
                              .columns = {{"N", COL_INTEGER}, {"DAY", COL_DATE}},
                              .records = {{.fields = {Int(1), Date(1)}},
                                          {.fields = {Int(4), Date(1721426)}},
                                          {.fields = {Int(2), Date(2547339)}},
                                          {.fields = {Int(3), Date(2547340)}}}});
    db.tables.push_back(
        Table{.name = "EMPTY", .columns = {{"ID", COL_INTEGER}, {"T", COL_TEXT, 4}}});
    // Names in the code page: "LÄNDER" and "GRÖSSE".
    db.tables.push_back(Table{.name = "L\x8ENDER",
                              .columns = {{"GR\x99SSE", COL_INTEGER}},
                              .records = {{.fields = {Int(7)}}}});
    Build(db).WriteToDisk(dir / "types");

    Database three{.dataName = "THREE2.RBF"};
    for (const char *name : {"ALPHA", "BETA", "GAMMA"})
        three.tables.push_back(Table{.name = name, .columns = {{"ID", COL_INTEGER}}});
    Build(three).WriteToDisk(dir / "three");

    // A decimal setting that is no scale (0 to 16 digits).
    Database setting{.dataName = "SETTING2.RBF",
                     .tables = {Table{.name = "M",
                                      .columns = {{"A", COL_DECIMAL}},
                                      .records = {{.fields = {Decimal(1250)}}}}}};
    setting.settings.decimalSetting = 40;
    Build(setting).WriteToDisk(dir / "setting");
}

void WriteDamaged(const fs::path &dir) {
    Database db{.dataName = "BROKEN2.RBF"};
    db.tables.push_back(Table{.name = "CHAIN",
                              .columns = {{"ID", COL_INTEGER}},
                              .records = {{.fields = {Int(1)}, .link = 0x00FFFFF0u},
                                          {.fields = {Int(2)}},
                                          {.fields = {Int(3)}}},
                              .recordCount = 3});
    db.tables.push_back(Table{.name = "BADTEXT",
                              .columns = {{"ID", COL_INTEGER}, {"NOTE", COL_VARTEXT}},
                              .records = {{.fields = {Int(1), VarText("fine")}},
                                          {.fields = {Int(2), VarTextDescriptor(60000, 100)}},
                                          {.fields = {Int(3), VarText("never read")}}}});
    db.tables.push_back(
        Table{.name = "BADDEC",
              .columns = {{"ID", COL_INTEGER}, {"GR\x99SSE", COL_DECIMAL}},  // "GRÖSSE"
              .records = {{.fields = {Int(1), Decimal(5)}},
                          {.fields = {Int(2), DecimalWords(12000, 0, 0, 0)}}}});
    db.tables.push_back(
        Table{.name = "SHORT",
              .columns = {{"ID", COL_INTEGER}},
              .records = {{.fields = {Int(1)}}, {.fields = {Int(2)}}, {.fields = {Int(3)}}},
              .recordCount = 2});
    Build(db).WriteToDisk(dir / "damaged");
}

// Rows that only the recovery modes read; each table's layout is its own, so that salvage
// assigns records by their layout alone.
void WriteRecovery(const fs::path &dir) {
    Database db{.dataName = "LOST2.RBF"};
    auto kept = [](int32_t id, const char *name) {
        return std::vector<Field>{Int(id), Text(name), Decimal(id * 100)};
    };
    db.tables.push_back(
        Table{.name = "KEPT",
              .columns = {{"ID", COL_INTEGER}, {"NAME", COL_TEXT, 6}, {"AMOUNT", COL_DECIMAL}},
              .records = {{.fields = kept(1, "one")},
                          Dead(0, kept(2, "two")),
                          {.fields = kept(3, "three")},
                          Dead(),
                          {.fields = kept(4, "four")},
                          Dead(0, {Int(9), Text("nine"), DecimalWords(12000, 0, 0, 0)}),
                          {.fields = kept(5, "five")}},
              .recordCount = 3});
    Table cut{.name = "CUT", .columns = {{"ID", COL_INTEGER}, {"NOTE", COL_TEXT, 4}}};
    for (int32_t id = 1; id <= 4; ++id)
        cut.records.push_back({.fields = {Int(id), Text("n" + std::to_string(id))}});
    cut.records[1].link = 0x7FFF0000u;
    db.tables.push_back(cut);
    db.tables.push_back(Table{.name = "MARKED",
                              .columns = {{"_STATE", COL_TEXT, 6}, {"_state_2", COL_INTEGER}},
                              .records = {{.fields = {Text("mine"), Int(7)}}}});
    Build(db).WriteToDisk(dir / "recovery");
}

void WriteBroken(const fs::path &dir) {
    Database lone{.dataName = "LONE2.RBF"};
    lone.tables.push_back(
        Table{.name = "T", .columns = {{"ID", COL_INTEGER}}, .records = {{.fields = {Int(1)}}}});
    const BuiltDatabase built = Build(lone);
    const fs::path data = built.WriteToDisk(dir / "noschema");
    fs::remove(data.parent_path() / built.schemaName);

    fs::create_directories(dir / "junk");
    std::ofstream(dir / "junk" / "JUNK1.RBF", std::ios::binary) << std::string(2048, '\0');
    std::ofstream(dir / "junk" / "JUNK2.RBF", std::ios::binary) << std::string(256, '\0');
}

// The SALES table of database k (and of the odd one out).
Table Sales(uint32_t k, bool qtyAsDouble) {
    Table t{.name = "SALES",
            .columns = {{"ID", COL_INTEGER},
                        {"QTY", qtyAsDouble ? int16_t{COL_DOUBLE} : int16_t{COL_INTEGER}},
                        {"AMOUNT", COL_DECIMAL},
                        {"DAY", COL_DATE},
                        {"NAME", COL_TEXT, 8}}};
    uint32_t seed = 2654435761u * (k + 1);
    const uint32_t rows = 30 + 11 * k;
    for (uint32_t i = 0; i < rows; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const auto qty = static_cast<int32_t>(seed >> 24) - 100;
        Field qtyField = i % 7 == 3 ? Null() : qtyAsDouble ? Double(qty) : Int(qty);
        t.records.push_back(Record{.fields = {Int(static_cast<int32_t>(k * 1000 + i)), qtyField,
                                              Decimal(static_cast<int64_t>(seed % 100000) - 20000),
                                              Date(2451545 + seed % 3000),
                                              Text("N" + std::to_string(seed % 100000))}});
    }
    return t;
}

void WriteMany(const fs::path &dir) {
    for (uint32_t k = 0; k < 20; ++k) {
        char part[16];
        std::snprintf(part, sizeof part, "PART%02u", k);
        Database db{.dataName = "SALES2.RBF"};
        db.tables.push_back(Sales(k, false));
        db.tables.push_back(Table{.name = "OTHER",
                                  .columns = {{"X", COL_INTEGER}},
                                  .records = {{.fields = {Int(static_cast<int32_t>(k))}}}});
        Build(db).WriteToDisk(dir / "many" / part);
    }
    Database odd{.dataName = "SALES2.RBF"};
    odd.tables.push_back(Sales(3, true));
    Build(odd).WriteToDisk(dir / "mismatch");
}

// A table of 20,000 rows (about 1 MB) for cutting its data file while it is read, and 65,535
// tables that all name the same 200 column records.
void WriteHostile(const fs::path &dir) {
    Table big{.name = "BIG", .columns = {{"N", COL_INTEGER}, {"NOTE", COL_TEXT, 40}}};
    for (int i = 0; i < 20000; ++i)
        big.records.push_back({.fields = {Int(i), Text("row " + std::to_string(i))}});
    Build(Database{.dataName = "BIG2.RBF", .tables = {big}}).WriteToDisk(dir / "big");
    Build(ManyTablesOnFewColumnRecords(65535, ColumnRuns::Same)).WriteToDisk(dir / "hostile");
}

void WriteRepeats(const fs::path &dir) {
    Table table{.name = "REPEAT",
                .columns = {{"N", COL_INTEGER},
                            {"CITY", COL_TEXT, 12},
                            {"PRICE", COL_DECIMAL},
                            {"NOTE", COL_VARTEXT},
                            {"LATE", COL_TEXT, 12}}};
    const char *cities[] = {"Oslo", "Bergen", "Troms\x9B", "Bod\x9B", ""};
    const int64_t prices[] = {1999, -250, 0, 1999000};
    for (int i = 0; i < 10000; ++i) {
        Field city = i % 7 == 6 ? Null() : Text(cities[i % 5]);
        Field price = i % 11 == 10 ? Null() : Decimal(prices[i % 4]);
        const int late = i < 5000 ? i : i % 3;
        table.records.push_back(
            {.fields = {Int(i), city, price, VarText("note " + std::to_string(i)),
                        Text("L" + std::to_string(late))}});
    }
    Table again{
        .name = "AGAIN",
        .columns = {{"CITY", COL_TEXT, 12}, {"PRICE", COL_DECIMAL}, {"NAME", COL_TEXT, 60}}};
    for (int i = 0; i < 6000; ++i) {
        const int pair = i / 2;
        const std::string name = i % 2 == 0 ? "k" + std::to_string(pair % 3)
                                            : "a text long enough to be looked up no more " +
                                                  std::to_string(pair < 2000 ? pair : pair % 7);
        again.records.push_back(
            {.fields = {i % 7 == 6 ? Null() : Text(cities[i % 5]),
                        i % 11 == 10 ? Null() : Decimal(prices[i % 4]), Text(name)}});
    }
    std::vector<Table> codes;
    for (const char *prefix : {"c", "d"}) {
        Table t{.name = prefix[0] == 'c' ? "MANY" : "OTHER",
                .columns = {{"CODE", COL_TEXT, 12}, {"AMOUNT", COL_DECIMAL}}};
        for (int i = 0; i < 8000; ++i)
            t.records.push_back({.fields = {Text(prefix + std::to_string(i / 2)),
                                            Decimal(int64_t{i / 2} * 7 + (prefix[0] == 'd'))}});
        codes.push_back(std::move(t));
    }
    Build(Database{.dataName = "REPEAT2.RBF", .tables = {table, again, codes[0], codes[1]}})
        .WriteToDisk(dir / "repeats");
}

void WriteOdd(const fs::path &dir) {
    Database db{.dataName = "ODD2.RBF"};
    Table nocols{.name = "NOCOLS"};
    for (int i = 0; i < 27; ++i) nocols.records.push_back(Record{});
    db.tables.push_back(nocols);
    for (const char *name : {"Mix", "MIX"})
        db.tables.push_back(Table{.name = name, .columns = {{"ID", COL_INTEGER}}});
    db.tables.push_back(Table{
        .name = "Customer", .columns = {{"ID", COL_INTEGER}}, .records = {{.fields = {Int(1)}}}});
    db.tables.push_back(Table{.name = "NAMES",
                              .columns = {{"OK", COL_INTEGER},
                                          {"class", COL_INTEGER},
                                          {"_X", COL_INTEGER},
                                          {"9 Z~_99~", COL_INTEGER}},
                              .records = {{.fields = {Int(1), Int(2), Int(3), Int(4)}}}});
    db.tables.push_back(Table{.name = "TWICE",
                              .columns = {{"A", COL_INTEGER}, {"A", COL_INTEGER}},
                              .records = {{.fields = {Int(1), Int(2)}}}});
    Build(db).WriteToDisk(dir / "odd");
}

// Real text of each family of languages in its page (families/PAGE/TEXTS2.RBF), one of ASCII
// only (families/ascii) and one of two bytes outside it (families/few).
void WriteFamilies(const fs::path &dir) {
    for (const TextFamily &family : TextFamilies())
        Build(FamilyDatabase(family)).WriteToDisk(dir / "families" / family.page);
    Database ascii{.dataName = "TEXTS2.RBF",
                   .tables = {{.name = "PEOPLE",
                               .columns = {{"NAME", COL_TEXT, 12}},
                               .records = {{.fields = {Text("ANN")}}}}}};
    Build(ascii).WriteToDisk(dir / "families" / "ascii");
    // Two bytes outside ASCII: too few to tell.
    Database few{.dataName = "TEXTS2.RBF",
                 .tables = {{.name = "PEOPLE",
                             .columns = {{"NAME", COL_TEXT, 12}},
                             .records = {{.fields = {Text(InCodePage("Žák", "CP852"))}}}}}};
    Build(few).WriteToDisk(dir / "families" / "few");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rbfilter_python_fixtures DIR\n");
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        WriteTypes(dir);
        WriteDamaged(dir);
        WriteRecovery(dir);
        WriteBroken(dir);
        WriteMany(dir);
        WriteHostile(dir);
        WriteOdd(dir);
        WriteRepeats(dir);
        WriteFamilies(dir);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rbfilter_python_fixtures: %s\n", e.what());
        return 1;
    }
    return 0;
}
