// SPDX-License-Identifier: MIT
// The reader's row call against its typed getters, field by field: the sample shop, every column
// type with nulls and edge values, texts near the file's end, damaged fields, every recovery
// cursor, and data files with bytes overwritten at random; and the call's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db_builder.h"
#include "hostile_catalogs.h"
#include "rbfilter_reader.h"
#include "sample_shop.h"
#include "temp_dir.h"

namespace {

using namespace rbtest;
namespace fs = std::filesystem;

fs::path TestDir(const std::string &sub) {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    fs::path dir = rbtest::ProcessTempDir() / ("reader_row_test_" + name) / sub;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// What the column's getter gives for a field, in the row call's form.
rbr_value FromGetter(rbr_cursor *cursor, int column, int type) {
    rbr_value v;
    std::memset(&v, 0, sizeof v);  // every byte: {} would set only the union's first member
    v.type = static_cast<int16_t>(type);
    int status = RBR_OK;
    switch (type) {
        case RBR_INTEGER: status = rbr_get_integer(cursor, column, &v.v.integer); break;
        case RBR_REAL: status = rbr_get_real(cursor, column, &v.v.real); break;
        case RBR_DOUBLE: status = rbr_get_double(cursor, column, &v.v.real64); break;
        case RBR_DATE: status = rbr_get_date(cursor, column, &v.v.day_number); break;
        case RBR_TIME: status = rbr_get_time(cursor, column, &v.v.seconds); break;
        case RBR_DECIMAL: status = rbr_get_decimal_units(cursor, column, &v.v.units); break;
        default: {
            const char *bytes = nullptr;
            size_t length = 0;
            status = rbr_get_text(cursor, column, &bytes, &length);
            if (status == RBR_OK) {
                v.v.bytes = bytes;
                v.length = static_cast<uint32_t>(length);
            }
            break;
        }
    }
    v.status = static_cast<int16_t>(status);
    return v;
}

struct Tally {
    int rows = 0;
    int fields = 0;
    int statuses[64] = {};  // of the fields, by status
};

// Every row of the cursor, the row call's values against the getters'; the row's status against
// its fields'. Returns how the cursor's walk ended.
int ExpectRowsMatchGetters(rbr_cursor *cursor, const rbr_table &table, Tally &tally,
                           const std::string &what) {
    const int n = table.column_count;
    std::vector<rbr_value> values(static_cast<size_t>(n) + 1);
    int step;
    while ((step = rbr_step(cursor)) == RBR_ROW) {
        ++tally.rows;
        // A marker past the count: the call writes no more than it is asked for.
        std::memset(values.data(), 0xA5, values.size() * sizeof(rbr_value));
        const int got = rbr_get_row(cursor, values.data(), n);
        int first = RBR_OK;
        for (int c = 0; c < n; ++c) {
            const rbr_value want = FromGetter(cursor, c, table.columns[c].type);
            const rbr_value &have = values[static_cast<size_t>(c)];
            const std::string where = what + " row " + std::to_string(rbr_cursor_row(cursor)) +
                                      " column " + std::to_string(c);
            EXPECT_EQ(have.status, want.status) << where;
            EXPECT_EQ(have.type, table.columns[c].type) << where;
            // Every byte of the value: 0 for a failed field, the same bits (and text pointer)
            // for a good one.
            EXPECT_EQ(have.v.word, want.v.word) << where;
            EXPECT_EQ(have.length, want.length) << where;
            if (want.status != RBR_OK && want.status != RBR_NULL && first == RBR_OK)
                first = want.status;
            ++tally.fields;
            ++tally.statuses[want.status & 63];
        }
        EXPECT_EQ(got, first) << what;
        rbr_value untouched;
        std::memset(&untouched, 0xA5, sizeof untouched);
        EXPECT_EQ(std::memcmp(&values[static_cast<size_t>(n)], &untouched, sizeof untouched), 0);
    }
    return step;
}

// Every table of the database, with each set of cursor flags.
Tally ExpectDatabaseMatches(const fs::path &data, const std::vector<unsigned> &flagSets,
                            const std::string &what) {
    Tally tally;
    for (unsigned open : {0u, unsigned{RBR_OPEN_NO_MAP}}) {
        rbr_db *db = nullptr;
        if (rbr_open(data.string().c_str(), nullptr, open, &db) != RBR_OK) {
            rbr_close(db);
            continue;
        }
        for (int t = 0; t < rbr_table_count(db); ++t) {
            for (unsigned flags : flagSets) {
                rbr_cursor *cursor = nullptr;
                EXPECT_EQ(rbr_cursor_open(db, t, flags, &cursor), RBR_OK);
                if (cursor == nullptr) continue;
                ExpectRowsMatchGetters(
                    cursor, *rbr_table_at(db, t), tally,
                    what + " table " + std::to_string(t) + " flags " + std::to_string(flags));
                rbr_cursor_close(cursor);
            }
        }
        rbr_close(db);
    }
    return tally;
}

const std::vector<unsigned> kEveryCursor = {
    0, RBR_KEEP_PAD, RBR_DELETED, RBR_PAST_COUNT | RBR_KEEP_PAD, RBR_SALVAGE, RBR_RECOVER_ALL};

Database EveryTypeAndEdge() {
    std::string longText(300, 'x');
    for (int i = 0; i < 300; i += 7) longText[i] = ' ';
    longText += "   ";
    Table all{.name = "ALL",
              .columns = {{"I", COL_INTEGER},
                          {"R", COL_REAL},
                          {"T", COL_TEXT, 150},
                          {"D", COL_DATE},
                          {"H", COL_TIME},
                          {"M", COL_DECIMAL},
                          {"F", COL_DOUBLE},
                          {"V", COL_VARTEXT},
                          {"N", -COL_INTEGER},
                          {"S", COL_TEXT, 6},
                          {"W", COL_TEXT, 64}},
              .records = {
                  {.fields = {Int(-7), Real(1.5f), Text("a  b" + std::string(130, ' ') + "c"),
                              Date(2451545), Time(86400), Decimal(-1234567890123456), Double(-2.25),
                              VarText(longText), Int(5), Text("ab"), Text(std::string(63, 'w'))}},
                  Dead(0, {Int(1), Real(2), Text("dead"), Date(3), Time(4), Decimal(5), Double(6),
                           VarText("dead text"), Int(7), Text("d"), Text("dd")}),
                  {.fields = {Null(), Null(), Null(), Null(), Null(), Null(), Null(), VarText(""),
                              Null(), Null(), Null()}},
                  Dead(-2),
                  {.fields = {Int(2147483646), RealBits(0xFFFFFFFF), Text("   "), Date(0), Time(0),
                              Decimal(9999999999999999), DoubleBits(0x7FFFFFFF00000000ull),
                              VarText("ab  "), Int(0), Text("      "), Text("")}},
                  // Damaged fields: a decimal that is no decimal, texts outside the file.
                  {.fields = {Int(-2147483647 - 1), Real(-0.0f), Text("x"), Date(-1), Time(86401),
                              DecimalWords(1, 2, -3, 4), Double(0), VarTextDescriptor(60000, 50),
                              Int(1), Text("y"), Text(" z ")}},
                  {.fields = {Int(1), Real(1), Text("q"), Date(1), Time(1), Decimal(-1), Double(1),
                              VarTextDescriptor(60000, 4), Int(1), Text("e"), Text("end")}}}};
    Table after{.name = "AFTER",
                .columns = {{"K", COL_INTEGER}, {"V", COL_VARTEXT}, {"E", COL_TEXT, 6}},
                .records = {{.fields = {Int(1), VarText("one"), Text("e")}}}};
    return Database{.tables = {all, after}, .textPlace = TextPlace::TextArea};
}

// ------------------------------------------------------------------ the getters' values

TEST(ReaderRow, TheSampleShopWithEveryCursor) {
    const fs::path data = Build(sample::ToDatabase(sample::Shop())).WriteToDisk(TestDir("shop"));
    const Tally tally = ExpectDatabaseMatches(data, kEveryCursor, "shop");
    EXPECT_GT(tally.rows, 40);
    EXPECT_GT(tally.statuses[RBR_NULL], 0);
}

TEST(ReaderRow, EveryTypeNullsEdgesAndDamagedFields) {
    const fs::path data = Build(EveryTypeAndEdge()).WriteToDisk(TestDir("all"));
    const Tally tally = ExpectDatabaseMatches(data, kEveryCursor, "every type");
    // The fixture reaches every per-field outcome but the dead record's.
    for (int status : {RBR_OK, RBR_NULL, RBR_DAMAGED, RBR_BAD_VALUE})
        EXPECT_GT(tally.statuses[status], 0) << status;

    // The damaged row reports its first bad field, and its other fields still have values.
    rbr_db *db = nullptr;
    ASSERT_EQ(rbr_open(data.string().c_str(), nullptr, 0, &db), RBR_OK);
    rbr_cursor *cursor = nullptr;
    ASSERT_EQ(rbr_cursor_open(db, 0, 0, &cursor), RBR_OK);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    rbr_value values[11];
    EXPECT_EQ(rbr_get_row(cursor, values, 11), RBR_BAD_VALUE);
    EXPECT_EQ(values[5].status, RBR_BAD_VALUE);
    EXPECT_EQ(values[7].status, RBR_DAMAGED);
    EXPECT_EQ(values[0].status, RBR_OK);
    EXPECT_EQ(values[0].v.integer, -2147483647 - 1);
    EXPECT_EQ(std::string(values[10].v.bytes, values[10].length), " z");
    // Fewer fields than the row has: the first bad one among them.
    EXPECT_EQ(rbr_get_row(cursor, values, 5), RBR_OK);
    EXPECT_EQ(rbr_get_row(cursor, values, 0), RBR_OK);
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    EXPECT_EQ(rbr_get_row(cursor, values, 11), RBR_DAMAGED);
    EXPECT_EQ(values[7].v.bytes, nullptr);
    EXPECT_EQ(values[7].length, 0u);
    rbr_cursor_close(cursor);
    rbr_close(db);
}

TEST(ReaderRow, DeadRecordsWithoutWholeFieldsAreNotDecoded) {
    const std::vector<Field> fields = {Int(7), VarText("dead text"), Decimal(12345)};
    const Table table{.name = "T",
                      .columns = {{"X", COL_INTEGER}, {"V", COL_VARTEXT}, {"D", COL_DECIMAL}},
                      .records = {{.fields = fields}, Dead(), {.fields = fields}}};
    const fs::path data = Build(Database{.tables = {table}}).WriteToDisk(TestDir("dead"));
    const Tally tally = ExpectDatabaseMatches(data, {RBR_DELETED, RBR_RECOVER_ALL}, "dead");
    EXPECT_EQ(tally.statuses[RBR_NOT_DECODED], 2 * 2 * 3);  // mapped and read, both flag sets

    rbr_db *db = nullptr;
    ASSERT_EQ(rbr_open(data.string().c_str(), nullptr, 0, &db), RBR_OK);
    rbr_cursor *cursor = nullptr;
    ASSERT_EQ(rbr_cursor_open(db, 0, RBR_DELETED, &cursor), RBR_OK);
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    ASSERT_EQ(rbr_cursor_state(cursor), RBR_STATE_DEAD_UNREAD);
    rbr_value values[3];
    std::memset(values, 0xA5, sizeof values);
    EXPECT_EQ(rbr_get_row(cursor, values, 3), RBR_NOT_DECODED);
    for (const rbr_value &v : values) {
        EXPECT_EQ(v.status, RBR_NOT_DECODED);
        EXPECT_EQ(v.v.word, 0u);
        EXPECT_EQ(v.length, 0u);
    }
    EXPECT_EQ(values[2].type, RBR_DECIMAL);
    rbr_cursor_close(cursor);
    rbr_close(db);
}

// Bytes of the data file overwritten at random places with random values: whatever the walk
// meets, the row call and the getters agree.
TEST(ReaderRow, DataFilesOverwrittenAtRandom) {
    const Database base = EveryTypeAndEdge();
    const size_t size = Build(base).data.size();
    std::mt19937 rng(20270103);
    Tally tally;
    for (int round = 0; round < 60; ++round) {
        Database db = base;
        const int patches = 1 + static_cast<int>(rng() % 6);
        for (int p = 0; p < patches; ++p) {
            const auto at = static_cast<uint32_t>(rng() % size);
            std::vector<uint8_t> bytes(1 + rng() % 8);
            for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
            db.dataPatches.push_back({at, bytes});
        }
        const fs::path data = Build(db).WriteToDisk(TestDir("random"));
        const Tally one = ExpectDatabaseMatches(data, {0, RBR_RECOVER_ALL}, std::to_string(round));
        tally.rows += one.rows;
        for (int s = 0; s < 64; ++s) tally.statuses[s] += one.statuses[s];
    }
    EXPECT_GT(tally.rows, 300);
    EXPECT_GT(tally.statuses[RBR_BAD_VALUE], 0);
}

// A hostile catalog: thousands of tables on the same 200 column records.
TEST(ReaderRow, TablesSharingTheirColumnRecords) {
    const fs::path data =
        Build(ManyTablesOnFewColumnRecords(300, ColumnRuns::Same)).WriteToDisk(TestDir("hostile"));
    const Tally tally = ExpectDatabaseMatches(data, {0}, "hostile");
    EXPECT_EQ(tally.rows, 2);  // the first table's one record, mapped and read in
    EXPECT_EQ(tally.fields, 2 * 200);
}

// ------------------------------------------------------------------ refusals

TEST(ReaderRow, MisuseWritesNothing) {
    const fs::path data = Build(EveryTypeAndEdge()).WriteToDisk(TestDir("misuse"));
    rbr_db *db = nullptr;
    ASSERT_EQ(rbr_open(data.string().c_str(), nullptr, 0, &db), RBR_OK);
    rbr_cursor *cursor = nullptr;
    ASSERT_EQ(rbr_cursor_open(db, 1, 0, &cursor), RBR_OK);
    rbr_value values[4];
    std::memset(values, 0xA5, sizeof values);
    const auto untouched = [&values] {
        for (const rbr_value &v : values)
            if (v.v.word != 0xA5A5A5A5A5A5A5A5ull || v.status != static_cast<int16_t>(0xA5A5))
                return false;
        return true;
    };
    EXPECT_EQ(rbr_get_row(cursor, values, 3), RBR_MISUSE);  // before the first row
    EXPECT_TRUE(untouched());
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    EXPECT_EQ(rbr_get_row(nullptr, values, 3), RBR_MISUSE);
    EXPECT_EQ(rbr_get_row(cursor, values, 4), RBR_MISUSE);  // more than the table's columns
    EXPECT_EQ(rbr_get_row(cursor, values, -1), RBR_MISUSE);
    EXPECT_EQ(rbr_get_row(cursor, nullptr, 1), RBR_MISUSE);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(rbr_get_row(cursor, nullptr, 0), RBR_OK);
    EXPECT_EQ(rbr_get_row(cursor, values, 3), RBR_OK);
    EXPECT_EQ(std::string(values[1].v.bytes, values[1].length), "one");
    ASSERT_EQ(rbr_step(cursor), RBR_DONE);
    EXPECT_EQ(rbr_get_row(cursor, values, 3), RBR_MISUSE);  // after the last
    rbr_cursor_close(cursor);
    rbr_close(db);
}

}  // namespace
