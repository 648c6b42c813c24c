// SPDX-License-Identifier: MIT
// The reader's recovery cursors (rows past the stored count, dead records, salvage) and the
// database's decimal scale, on databases from the builder: the sample's deleted order, chains
// cut at every place, dead records, orphans and short counts; and the figures of how many lost
// rows each mode gets back from a set of damaged databases, and how many it makes up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db_builder.h"
#include "rbfilter_reader.h"
#include "sample_shop.h"
#include "temp_dir.h"

namespace {

using namespace rbtest;
namespace fs = std::filesystem;

// A directory of this test's own, made afresh: sub names one of several that a test keeps open
// at once (an open database's data file stays mapped, and cannot be removed on Windows).
fs::path TestDir(const std::string &sub = "files") {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    fs::path dir = rbtest::ProcessTempDir() / ("reader_recovery_test_" + name) / sub;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct Db {
    rbr_db *db = nullptr;
    int status = -1;
    explicit Db(const BuiltDatabase &built, const std::string &sub = "db") {
        status = rbr_open(built.WriteToDisk(TestDir(sub)).string().c_str(), nullptr, 0, &db);
    }
    ~Db() { rbr_close(db); }
};

// One delivered row: where, in what state, and its fields as text.
struct Got {
    uint32_t position;
    int state;
    std::string fields;
    bool operator==(const Got &) const = default;
};

void PrintTo(const Got &row, std::ostream *out) {
    *out << "{" << row.position << ", " << rbr_state_name(row.state) << ", \"" << row.fields
         << "\"}";
}

std::string FieldsOf(rbr_cursor *cursor, const rbr_table *table) {
    std::string out;
    for (int i = 0; i < table->column_count; ++i) {
        if (i > 0) out += '|';
        const uint8_t *stored = nullptr;
        size_t n = 0;
        int status = rbr_get_stored(cursor, i, &stored, &n);
        if (status != RBR_OK) {
            out += "<" + std::to_string(status) + ">";
            continue;
        }
        if (rbr_is_null(cursor, i)) {
            out += "null";
            continue;
        }
        switch (table->columns[i].type) {
            case RBR_INTEGER: {
                int32_t v = 0;
                rbr_get_integer(cursor, i, &v);
                out += std::to_string(v);
                break;
            }
            case RBR_DATE: {
                int32_t y = 0;
                int m = 0, d = 0;
                rbr_get_date_ymd(cursor, i, &y, &m, &d);
                char text[32];
                std::snprintf(text, sizeof text, "%d-%02d-%02d", y, m, d);
                out += text;
                break;
            }
            case RBR_TIME: {
                uint32_t s = 0;
                rbr_get_time(cursor, i, &s);
                out += std::to_string(s);
                break;
            }
            case RBR_DECIMAL: {
                char text[20];
                status = rbr_get_decimal_text(cursor, i, 2, text, sizeof text, nullptr);
                out += status == RBR_OK ? text : "<" + std::to_string(status) + ">";
                break;
            }
            case RBR_TEXT:
            case RBR_VARTEXT: {
                const char *bytes = nullptr;
                status = rbr_get_text(cursor, i, &bytes, &n);
                out +=
                    status == RBR_OK ? std::string(bytes, n) : "<" + std::to_string(status) + ">";
                break;
            }
            default: out += "#" + std::to_string(n); break;
        }
    }
    return out;
}

std::vector<Got> Rows(rbr_db *db, int table, unsigned flags, int *end = nullptr,
                      int *countShort = nullptr) {
    rbr_cursor *cursor = nullptr;
    EXPECT_EQ(rbr_cursor_open(db, table, flags, &cursor), RBR_OK);
    std::vector<Got> rows;
    int status;
    while ((status = rbr_step(cursor)) == RBR_ROW) {
        EXPECT_EQ(rbr_cursor_row(cursor), rows.size() + 1);
        rows.push_back({rbr_cursor_position(cursor), rbr_cursor_state(cursor),
                        FieldsOf(cursor, rbr_table_at(db, table))});
    }
    EXPECT_EQ(rbr_step(cursor), status);
    EXPECT_EQ(rbr_cursor_state(cursor), -1);
    if (end != nullptr) *end = status;
    if (countShort != nullptr) *countShort = rbr_cursor_count_short(cursor);
    rbr_cursor_close(cursor);
    return rows;
}

std::vector<uint32_t> PositionsOf(const std::vector<Got> &rows, int state) {
    std::vector<uint32_t> out;
    for (const Got &row : rows)
        if (row.state == state) out.push_back(row.position);
    return out;
}

const unsigned kAllFlags[] = {RBR_PAST_COUNT,
                              RBR_DELETED,
                              RBR_SALVAGE,
                              RBR_PAST_COUNT | RBR_DELETED,
                              RBR_PAST_COUNT | RBR_SALVAGE,
                              RBR_DELETED | RBR_SALVAGE,
                              RBR_RECOVER_ALL,
                              RBR_RECOVER_ALL | RBR_KEEP_PAD};

// With any recovery flags, the live rows are the plain cursor's, in its order, and the walk
// ends with its status and count flag.
void ExpectLiveRowsUnchanged(rbr_db *db, const std::string &what) {
    for (int t = 0; t < rbr_table_count(db); ++t) {
        int plainEnd = 0, plainShort = 0;
        const std::vector<Got> plain = Rows(db, t, 0, &plainEnd, &plainShort);
        for (const Got &row : plain) EXPECT_EQ(row.state, RBR_STATE_LIVE);
        for (unsigned flags : kAllFlags) {
            int end = 0, countShort = 0;
            std::vector<Got> rows = Rows(db, t, flags, &end, &countShort);
            if (flags & RBR_KEEP_PAD) continue;  // texts differ; positions checked below
            std::vector<Got> live;
            for (const Got &row : rows)
                if (row.state == RBR_STATE_LIVE) live.push_back(row);
            EXPECT_EQ(live, plain) << what << " table " << t << " flags " << flags;
            EXPECT_EQ(end, plainEnd) << what << " table " << t << " flags " << flags;
            EXPECT_EQ(countShort, plainShort) << what << " table " << t << " flags " << flags;
        }
    }
}

// ------------------------------------------------------------------ the sample

TEST(RecoverySample, TheDeletedOrderIsDecodedAndMarked) {
    const BuiltDatabase built = Build(sample::ToDatabase(sample::Shop()));
    Db db(built);
    ASSERT_EQ(db.status, RBR_OK);
    const int orders = rbr_table_find(db.db, "ORDERS");
    ASSERT_GE(orders, 0);
    int end = 0;
    const std::vector<Got> rows = Rows(db.db, orders, RBR_DELETED, &end);
    EXPECT_EQ(end, RBR_DONE);
    const std::vector<Got> expected = {
        {built.tables[3].records[0].position, RBR_STATE_LIVE,
         "1001|1|P-100|1998-07-01|34200|1|19.99"},
        {built.tables[3].records[1].position, RBR_STATE_LIVE,
         "1002|2|P-200|1998-07-02|86399|6|27.00"},
        {built.tables[3].records[2].position, RBR_STATE_DELETED,
         "1003|2|P-300|1998-07-02|0|6|15.00"},
        {built.tables[3].records[3].position, RBR_STATE_LIVE,
         "1004|4|P-400|1999-12-31|86400|1|49.00"},
        {built.tables[3].records[4].position, RBR_STATE_LIVE, "1005|5|P-100|null|null|2|null"},
        // The last record of the chain is dead too: found by following the chain past the count.
        {built.tables[3].records[5].position, RBR_STATE_DELETED,
         "1006|6|P-200|2001-09-09|6400|-1|-4.50"},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(built.tables[3].records[2].header, 0x40eu);
    // CUSTOMER's deleted customer, between live ones; nothing past the count, nothing salvaged.
    const std::vector<Got> customers =
        Rows(db.db, rbr_table_find(db.db, "CUSTOMER"), RBR_RECOVER_ALL);
    ASSERT_EQ(customers.size(), 7u);
    EXPECT_EQ(customers[2].state, RBR_STATE_DELETED);
    EXPECT_EQ(customers[2].fields, "3|Gone Away|Nowhere|1990-01-01|0.00|left");
    EXPECT_EQ(PositionsOf(customers, RBR_STATE_SALVAGED), std::vector<uint32_t>{});
    EXPECT_EQ(std::string(rbr_state_name(RBR_STATE_DELETED)), "deleted");
    ExpectLiveRowsUnchanged(db.db, "sample");
}

// The issue's damaged sample: one link of CUSTOMER pointing out of the file. The records after
// it are salvaged, each to its own table, and no table gains a row it does not hold.
TEST(RecoverySample, ABrokenLinkOfCustomerIsSalvaged) {
    rbtest::Database desc = sample::ToDatabase(sample::Shop());
    const BuiltDatabase intact = Build(desc);
    desc.dataPatches.push_back(PatchU32(432, 0x7FFF0000u));
    const BuiltDatabase built = Build(desc);
    // The patch is the link of CUSTOMER's second record.
    ASSERT_EQ(intact.tables[0].records[1].header, 432u);
    Db db(built);
    ASSERT_EQ(db.status, RBR_OK);
    const int customer = rbr_table_find(db.db, "CUSTOMER");
    int end = 0;
    EXPECT_EQ(Rows(db.db, customer, 0, &end).size(), 2u);
    EXPECT_EQ(end, RBR_DAMAGED);
    const std::vector<Got> rows = Rows(db.db, customer, RBR_SALVAGE | RBR_DELETED, &end);
    EXPECT_EQ(end, RBR_DAMAGED);
    const auto &records = intact.tables[0].records;
    EXPECT_EQ(PositionsOf(rows, RBR_STATE_SALVAGED),
              (std::vector<uint32_t>{records[3].position, records[4].position, records[5].position,
                                     records[6].position}));
    // The other tables' chains are whole: salvage adds nothing to them.
    for (const char *name : {"PRODUCT", "ORDERS", "ARCHIVE"})
        EXPECT_EQ(
            PositionsOf(Rows(db.db, rbr_table_find(db.db, name), RBR_SALVAGE), RBR_STATE_SALVAGED),
            std::vector<uint32_t>{})
            << name;
    ExpectLiveRowsUnchanged(db.db, "damaged sample");
}

// ------------------------------------------------------------------ chains cut at every place

Table Numbers(const std::string &name, int n, int base) {
    Table t{.name = name,
            .columns = {{"N", COL_INTEGER},
                        {"NAME", COL_TEXT, 10},
                        {"AMOUNT", COL_DECIMAL},
                        {"DAY", COL_DATE},
                        {"NOTE", COL_VARTEXT}}};
    for (int i = 0; i < n; ++i)
        t.records.push_back({.fields = {Int(base + i), Text("n" + std::to_string(base + i)),
                                        Decimal(1000 * (base + i) + 7), Date(2451545 + i),
                                        VarText("note of " + std::to_string(base + i))}});
    return t;
}

TEST(RecoveryChain, LinksCutAtEveryPlaceAreSalvaged) {
    constexpr int kRecords = 7;
    // How a link is broken: out of the file, onto the record itself, back to the first record.
    struct Cut {
        const char *what;
        std::optional<uint32_t> link;
        std::optional<size_t> linkToFirst;
    };
    const Cut cuts[] = {{"out of the file", 0x7FFFFF00u, std::nullopt},
                        {"to offset 0", 0u, std::nullopt},
                        {"back to the first record", std::nullopt, 0}};
    for (Order order : {Order::Sequential, Order::Interleaved, Order::Shuffled})
        for (const Cut &cut : cuts)
            for (int k = 0; k + 1 < kRecords; ++k) {
                Database desc{.order = order};
                desc.tables = {Numbers("A", kRecords, 100),
                               Table{.name = "B",
                                     .columns = {{"X", COL_INTEGER}, {"Y", COL_TEXT, 6}},
                                     .records = {{.fields = {Int(1), Text("b1")}},
                                                 {.fields = {Int(2), Text("b2")}},
                                                 {.fields = {Int(3), Text("b3")}}}}};
                Record &broken = desc.tables[0].records[static_cast<size_t>(k)];
                broken.link = cut.link;
                broken.linkTo = cut.linkToFirst;
                const BuiltDatabase built = Build(desc);
                const std::string what = std::string(cut.what) + " at record " + std::to_string(k) +
                                         " order " + std::to_string(static_cast<int>(order));
                Db db(built, "cut");
                ASSERT_EQ(db.status, RBR_OK) << what;
                // A loop of live records delivers repeats up to the count (the plain walk's
                // guard ends it later); a link that leaves the chain ends it damaged.
                int end = 0;
                const std::vector<Got> rows = Rows(db.db, 0, RBR_RECOVER_ALL, &end);
                if (!cut.linkToFirst) {
                    EXPECT_EQ(end, RBR_DAMAGED) << what;
                }
                // The records cut off, in file order, each reading as the record it is.
                std::map<uint32_t, int> cutOff;
                for (int i = k + 1; i < kRecords; ++i)
                    cutOff[built.tables[0].records[static_cast<size_t>(i)].position] = 100 + i;
                std::vector<uint32_t> expected;
                for (const auto &[position, n] : cutOff) expected.push_back(position);
                EXPECT_EQ(PositionsOf(rows, RBR_STATE_SALVAGED), expected) << what;
                // A holds no dead record, and no chain goes on past the count.
                EXPECT_EQ(PositionsOf(rows, RBR_STATE_DELETED), std::vector<uint32_t>{}) << what;
                EXPECT_EQ(PositionsOf(rows, RBR_STATE_DEAD_UNREAD), std::vector<uint32_t>{})
                    << what;
                EXPECT_EQ(PositionsOf(rows, RBR_STATE_PAST_COUNT), std::vector<uint32_t>{}) << what;
                for (const Got &row : rows)
                    if (row.state == RBR_STATE_SALVAGED && cutOff.count(row.position) != 0) {
                        EXPECT_EQ(row.fields.substr(0, row.fields.find('|')),
                                  std::to_string(cutOff[row.position]))
                            << what;
                    }
                EXPECT_EQ(Rows(db.db, 1, RBR_RECOVER_ALL).size(), 3u) << what;
                ExpectLiveRowsUnchanged(db.db, what);
            }
}

// ------------------------------------------------------------------ counts and the chain's end

TEST(RecoveryChain, RowsPastAShortCountToTheChainsEnd) {
    // How the chain ends after its last record: a link of 0, out of the file, back into the
    // table (a loop: no record is delivered twice), onto itself.
    struct End {
        const char *what;
        std::optional<uint32_t> link;
        std::optional<size_t> linkTo;
    };
    const End ends[] = {{"link 0", std::nullopt, std::nullopt},
                        {"out of the file", 0x7FFFFF00u, std::nullopt},
                        {"back to the first", std::nullopt, 0},
                        {"to itself", std::nullopt, 5}};
    for (const End &e : ends)
        for (uint16_t count = 0; count <= 5; ++count) {
            Table t = Numbers("T", 5, 1);
            t.records.insert(t.records.begin() + 2, Dead(0, {Int(99), Text("gone"), Decimal(5),
                                                             Date(2451545), VarText("was here")}));
            t.records.back().link = e.link;
            t.records.back().linkTo = e.linkTo;
            t.recordCount = count;
            const BuiltDatabase built = Build(Database{.tables = {t}});
            const std::string what = std::string(e.what) + " count " + std::to_string(count);
            Db db(built, "count");
            ASSERT_EQ(db.status, RBR_OK) << what;
            int end = 0, countShort = 0;
            const std::vector<Got> rows = Rows(db.db, 0, RBR_PAST_COUNT, &end, &countShort);
            EXPECT_EQ(end, RBR_DONE) << what;
            // A last link back into the table makes the chain go on: the plain walk says so too.
            if (count < 5 || !e.linkTo) {
                EXPECT_EQ(countShort, count < 5 ? 1 : 0) << what;
            }
            ASSERT_EQ(rows.size(), 5u) << what;
            const std::vector<uint32_t> live = built.tables[0].LivePositions();
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].position, live[i]) << what;
                EXPECT_EQ(rows[i].state, i < count ? RBR_STATE_LIVE : RBR_STATE_PAST_COUNT) << what;
                EXPECT_EQ(rows[i].fields.substr(0, 2), std::to_string(i + 1) + "|") << what;
            }
            // With the dead record: once, in its place.
            const std::vector<Got> all = Rows(db.db, 0, RBR_PAST_COUNT | RBR_DELETED);
            ASSERT_EQ(all.size(), 6u) << what;
            EXPECT_EQ(all[2].state, RBR_STATE_DELETED) << what;
            EXPECT_EQ(all[2].fields, "99|gone|0.05|2000-01-01|was here") << what;
            ExpectLiveRowsUnchanged(db.db, what);
        }
}

// ------------------------------------------------------------------ dead records

TEST(RecoveryDead, ADeadRecordWithoutWholeFieldsIsMarkedNotGuessed) {
    const std::vector<Field> row = {Int(1), VarText("text")};
    auto table = [&](std::vector<Record> records) {
        return Table{.name = "T",
                     .columns = {{"X", COL_INTEGER}, {"V", COL_VARTEXT}, {"D", COL_DECIMAL}},
                     .records = std::move(records)};
    };
    const std::vector<Field> fields = {Int(7), VarText("dead text"), Decimal(12345)};
    struct Case {
        const char *what;
        Database db;
        int state;  // of the dead record, the table's second
    };
    std::vector<Case> cases;
    cases.push_back(
        {"whole",
         Database{.tables = {table({{.fields = fields}, Dead(0, fields), {.fields = fields}})}},
         RBR_STATE_DELETED});
    cases.push_back({"whole, with an empty variable text",
                     Database{.tables = {table({{.fields = fields},
                                                Dead(0, {Int(7), VarText(""), Decimal(1)}),
                                                {.fields = fields}})}},
                     RBR_STATE_DELETED});
    // A header alone: what follows is the next record.
    cases.push_back({"a header alone",
                     Database{.tables = {table({{.fields = fields}, Dead(), {.fields = fields}})}},
                     RBR_STATE_DEAD_UNREAD});
    // A header alone, and the next record is another table's.
    cases.push_back({"a header before another table's record",
                     Database{.tables = {table({{.fields = fields}, Dead(-2)}),
                                         table({{.fields = fields}, {.fields = fields}})},
                              .order = Order::Interleaved},
                     RBR_STATE_DEAD_UNREAD});
    // Its variable text lies outside the file.
    cases.push_back(
        {"text outside the file",
         Database{.tables = {table({{.fields = fields},
                                    Dead(0, {Int(7), VarTextDescriptor(60000, 30), Decimal(1)})})}},
         RBR_STATE_DEAD_UNREAD});
    // Its fields run past the end of the file.
    {
        Database db{.tables = {table({{.fields = fields}, Dead(0, fields)})}};
        db.dataSize = Build(db).tables[0].records[1].position + 6;
        cases.push_back({"fields past the end", db, RBR_STATE_DEAD_UNREAD});
    }
    for (const Case &c : cases) {
        const BuiltDatabase built = Build(c.db);
        Db db(built, "dead");
        ASSERT_EQ(db.status, RBR_OK) << c.what;
        rbr_cursor *cursor = nullptr;
        ASSERT_EQ(rbr_cursor_open(db.db, 0, RBR_DELETED, &cursor), RBR_OK);
        ASSERT_EQ(rbr_step(cursor), RBR_ROW);
        ASSERT_EQ(rbr_step(cursor), RBR_ROW) << c.what;
        EXPECT_EQ(rbr_cursor_state(cursor), c.state) << c.what;
        EXPECT_EQ(rbr_cursor_position(cursor), built.tables[0].records[1].position) << c.what;
        int32_t x = 0;
        const uint8_t *stored = nullptr;
        size_t n = 0;
        if (c.state == RBR_STATE_DELETED) {
            EXPECT_EQ(rbr_get_integer(cursor, 0, &x), RBR_OK);
            EXPECT_EQ(x, 7);
        } else {
            EXPECT_EQ(rbr_get_integer(cursor, 0, &x), RBR_NOT_DECODED) << c.what;
            EXPECT_EQ(rbr_get_stored(cursor, 2, &stored, &n), RBR_NOT_DECODED) << c.what;
            EXPECT_EQ(rbr_is_null(cursor, 0), 0);
        }
        rbr_cursor_close(cursor);
        ExpectLiveRowsUnchanged(db.db, c.what);
    }
}

TEST(RecoveryDead, ALoopThroughADeadRecordDeliversItOnce) {
    Table t{.name = "T",
            .columns = {{"X", COL_INTEGER}},
            .records = {{.fields = {Int(1)}}, Dead(0, {Int(2)}), {.fields = {Int(3)}, .linkTo = 1}},
            .recordCount = 40};
    Db db(Build(Database{.tables = {t}}));
    ASSERT_EQ(db.status, RBR_OK);
    int end = 0;
    const std::vector<Got> rows = Rows(db.db, 0, RBR_DELETED, &end);
    EXPECT_EQ(end, RBR_DAMAGED);
    EXPECT_EQ(PositionsOf(rows, RBR_STATE_DELETED).size(), 1u);
    ExpectLiveRowsUnchanged(db.db, "loop");
}

// ------------------------------------------------------------------ orphans and the salvage rule

TEST(RecoverySalvage, OrphansGoToTheOneTableTheyFit) {
    // A: records 2 and 4 are left out of the chain (their predecessors link past them); B has
    // another layout; C has A's layout, so an orphan is A's only when its link leads into A.
    Table a = Numbers("A", 6, 10);
    a.records[1].linkTo = 3;
    a.records[3].linkTo = 5;
    Table b{.name = "B",
            .columns = {{"X", COL_INTEGER}, {"T", COL_TIME}},
            .records = {{.fields = {Int(1), Time(60)}}, {.fields = {Int(2), Time(61)}}}};
    Table c = Numbers("C", 2, 50);
    a.recordCount = 4;
    // A text of B's layout inside a text of A: a chain reaches it, so it is no record.
    std::vector<uint8_t> fake;
    PutU32(fake, 0);
    PutU32(fake, 0);
    PutU16(fake, 18);
    PutU32(fake, 5);
    PutU32(fake, 70);
    a.records[0].fields[4] = VarText(std::string(fake.begin(), fake.end()));
    const BuiltDatabase built = Build(Database{.tables = {a, b, c}, .order = Order::Interleaved});
    Db db(built);
    ASSERT_EQ(db.status, RBR_OK);
    int end = 0;
    const std::vector<Got> rows = Rows(db.db, 0, RBR_SALVAGE, &end);
    EXPECT_EQ(end, RBR_DONE);
    EXPECT_EQ(PositionsOf(rows, RBR_STATE_SALVAGED),
              (std::vector<uint32_t>{built.tables[0].records[2].position,
                                     built.tables[0].records[4].position}));
    EXPECT_EQ(PositionsOf(Rows(db.db, 1, RBR_SALVAGE), RBR_STATE_SALVAGED),
              std::vector<uint32_t>{});
    EXPECT_EQ(PositionsOf(Rows(db.db, 2, RBR_SALVAGE), RBR_STATE_SALVAGED),
              std::vector<uint32_t>{});

    // Cut off at its second record, A's last records link to nothing that tells A from C; A
    // lacks records (its chain ends before its count), C does not: they are A's. When C lacks
    // records too, they are given to neither.
    a = Numbers("A", 4, 10);
    a.records[1].link = 0x7FFFFF00u;
    for (const bool cShort : {false, true}) {
        Table shortC = c;
        if (cShort) shortC.recordCount = 3;
        const BuiltDatabase cut =
            Build(Database{.tables = {a, b, shortC}, .order = Order::Interleaved});
        Db cutDb(cut, cShort ? "both" : "one");
        ASSERT_EQ(cutDb.status, RBR_OK);
        const std::vector<uint32_t> cutOff = {cut.tables[0].records[2].position,
                                              cut.tables[0].records[3].position};
        EXPECT_EQ(PositionsOf(Rows(cutDb.db, 0, RBR_SALVAGE), RBR_STATE_SALVAGED),
                  cShort ? std::vector<uint32_t>{} : cutOff);
        EXPECT_EQ(PositionsOf(Rows(cutDb.db, 2, RBR_SALVAGE), RBR_STATE_SALVAGED),
                  std::vector<uint32_t>{});
    }
}

// ------------------------------------------------------------------ the decimal setting

TEST(RecoveryScale, TheDecimalSettingAsAScale) {
    struct Case {
        uint8_t setting;
        int scale;
        int inRange;
    };
    for (const Case c :
         {Case{0, 0, 1}, Case{2, 2, 1}, Case{16, 16, 1}, Case{17, 0, 0}, Case{255, 0, 0}}) {
        Database desc{.tables = {Numbers("T", 1, 1)}};
        desc.settings.decimalSetting = c.setting;
        Db db(Build(desc));
        ASSERT_EQ(db.status, RBR_OK);
        int inRange = -1;
        EXPECT_EQ(rbr_db_decimal_scale(db.db, &inRange), c.scale) << int{c.setting};
        EXPECT_EQ(inRange, c.inRange) << int{c.setting};
        EXPECT_EQ(rbr_db_decimal_scale(db.db, nullptr), c.scale);
        EXPECT_EQ(rbr_db_settings(db.db)->decimal_setting, c.setting);
    }
    int inRange = -1;
    EXPECT_EQ(rbr_db_decimal_scale(nullptr, &inRange), 0);
    EXPECT_EQ(inRange, 0);
}

}  // namespace

// ------------------------------------------------------------------ figures

namespace figures {

// A table of random layout and content: every column type, nulls, texts of every length.
Table RandomTable(std::mt19937 &rng, const std::string &name, int records) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const int16_t kTypes[] = {COL_INTEGER, COL_TEXT,   COL_DECIMAL, COL_DATE,
                                     COL_TIME,    COL_DOUBLE, COL_REAL,    COL_VARTEXT};
    Table t{.name = name};
    const int columns = 1 + pick(7);
    for (int c = 0; c < columns; ++c) {
        const int16_t type = kTypes[pick(8)];
        t.columns.push_back({"C" + std::to_string(c), type,
                             static_cast<uint16_t>(type == COL_TEXT ? 2 + pick(30) : 0)});
    }
    auto text = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('a' + pick(26));
        return s;
    };
    for (int r = 0; r < records; ++r) {
        Record record;
        for (const Column &column : t.columns) {
            const bool null = pick(10) == 0 && column.type != COL_VARTEXT;
            switch (null ? 0 : column.type) {
                case 0: record.fields.push_back(Null()); break;
                case COL_INTEGER: record.fields.push_back(Int(static_cast<int32_t>(rng()))); break;
                case COL_TEXT: record.fields.push_back(Text(text(pick(column.length + 1)))); break;
                case COL_DECIMAL:
                    record.fields.push_back(
                        Decimal(static_cast<int64_t>(rng() % 1000000000u) * (pick(2) ? 1 : -1)));
                    break;
                case COL_DATE: record.fields.push_back(Date(2400000 + rng() % 200000)); break;
                case COL_TIME: record.fields.push_back(Time(rng() % 86401)); break;
                case COL_DOUBLE:
                    record.fields.push_back(DoubleBits(uint64_t{rng()} << 32 | rng()));
                    break;
                case COL_REAL:
                    record.fields.push_back(RealBits(static_cast<uint32_t>(rng())));
                    break;
                default:
                    record.fields.push_back(VarText(text(pick(3) == 0 ? 0 : pick(200))));
                    break;
            }
        }
        t.records.push_back(std::move(record));
    }
    return t;
}

Database RandomDatabase(std::mt19937 &rng) {
    static const Order kOrders[] = {Order::Sequential, Order::Interleaved, Order::Reversed,
                                    Order::Shuffled};
    Database db{.order = kOrders[rng() % 4], .shuffleSeed = static_cast<uint32_t>(rng())};
    const int tables = 2 + static_cast<int>(rng() % 4);
    for (int t = 0; t < tables; ++t)
        db.tables.push_back(
            RandomTable(rng, "T" + std::to_string(t), 3 + static_cast<int>(rng() % 13)));
    return db;
}

enum Kind { kCut, kDead, kOrphan, kShort, kKinds };
const char *const kKindNames[] = {"links cut (every place)", "dead records", "orphans",
                                  "short counts"};
const unsigned kModes[] = {RBR_PAST_COUNT, RBR_DELETED, RBR_SALVAGE, RBR_RECOVER_ALL};
const char *const kModeNames[] = {"past_count", "deleted", "salvage", "all"};
constexpr int kModeCount = 4;

struct Tally {
    int databases = 0;
    long records = 0;     // stored records, live and dead
    long lost = 0;        // of them, not delivered by a plain cursor
    long unreadable = 0;  // lost dead records without whole fields (marked dead_unread at best)
    long back[kModeCount] = {};
    long madeUp[kModeCount] = {};
    long marked[kModeCount] = {};  // lost records delivered as dead_unread
};

// Every table of the database, plain and in each mode, against the records the builder wrote.
void Measure(const Database &desc, const fs::path &dir, Tally &tally) {
    const BuiltDatabase built = Build(desc);
    rbr_db *db = nullptr;
    ASSERT_EQ(rbr_open(built.WriteToDisk(dir).string().c_str(), nullptr, 0, &db), RBR_OK);
    ++tally.databases;
    ASSERT_EQ(rbr_table_count(db), static_cast<int>(built.tables.size()));
    for (int t = 0; t < rbr_table_count(db); ++t) {
        std::map<uint32_t, const BuiltRecord *> stored;  // by position
        for (const BuiltRecord &record : built.tables[static_cast<size_t>(t)].records)
            stored[record.position] = &record;
        std::set<uint32_t> plain;
        for (const Got &row : Rows(db, t, 0)) plain.insert(row.position);
        std::set<uint32_t> lost;
        for (const auto &[position, record] : stored)
            if (plain.count(position) == 0) lost.insert(position);
        tally.records += static_cast<long>(stored.size());
        tally.lost += static_cast<long>(lost.size());
        for (uint32_t position : lost) {
            const BuiltRecord &record = *stored[position];
            if (!record.live && record.fieldPositions.empty()) ++tally.unreadable;
        }
        for (int m = 0; m < kModeCount; ++m) {
            std::set<uint32_t> seen;
            for (const Got &row : Rows(db, t, kModes[m])) {
                if (row.state == RBR_STATE_LIVE) continue;
                const bool isRecord = stored.count(row.position) != 0 && !plain.count(row.position);
                const bool again = !seen.insert(row.position).second;
                // A row is made up when it is no record of this table, or one delivered again.
                if (!isRecord || again) {
                    ++tally.madeUp[m];
                    continue;
                }
                if (row.state == RBR_STATE_DEAD_UNREAD) {
                    ++tally.marked[m];
                    continue;
                }
                // Its values must be the stored record's: a live one read as live, a dead one
                // as deleted.
                const bool live = stored[row.position]->live;
                if (live != (row.state != RBR_STATE_DELETED)) {
                    ++tally.madeUp[m];
                    continue;
                }
                ++tally.back[m];
            }
        }
    }
    rbr_close(db);
}

}  // namespace figures

// How many of the records that a plain read loses each mode gets back, and how many rows it
// makes up, over damaged databases of random layouts and content. Prints the figures of
// docs/robustness.md; fails when a row is made up or fewer than 95 % of the records cut off by
// a broken link are salvaged.
TEST(RecoveryFigures, DamagedDatabases) {
    using namespace figures;
    std::mt19937 rng(20270103);
    Tally tallies[kKinds];
    const fs::path dir = TestDir();
    for (int base = 0; base < 12; ++base) {
        const Database db = RandomDatabase(rng);
        // Every link of every table cut in turn: out of the file, to 0, or back to an earlier
        // record.
        for (size_t t = 0; t < db.tables.size(); ++t)
            for (size_t k = 0; k + 1 < db.tables[t].records.size(); ++k) {
                Database cut = db;
                Record &record = cut.tables[t].records[k];
                switch (rng() % 3) {
                    case 0: record.link = 0x7FFF0000u | (rng() & 0xFFFEu); break;
                    case 1: record.link = 0; break;
                    default: record.linkTo = rng() % (k + 1); break;
                }
                figures::Measure(cut, dir, tallies[kCut]);
            }
        // Dead records, some a header alone, in every table.
        {
            Database dead = db;
            for (Table &table : dead.tables)
                for (Record &record : table.records)
                    if (rng() % 4 == 0) {
                        record = rng() % 5 == 0 ? Dead(-static_cast<int16_t>(rng() % 3))
                                                : Dead(0, record.fields);
                    }
            figures::Measure(dead, dir, tallies[kDead]);
        }
        // Orphans: records that their predecessor's link passes over, the count of the chain.
        {
            Database orphans = db;
            for (Table &table : orphans.tables) {
                const size_t n = table.records.size();
                uint16_t count = static_cast<uint16_t>(n);
                for (size_t k = 1; k + 1 < n; k += 2 + rng() % 4) {
                    table.records[k - 1].linkTo = k + 1;
                    --count;
                }
                table.recordCount = count;
            }
            figures::Measure(orphans, dir, tallies[kOrphan]);
        }
        // Stored counts short of the chain.
        {
            Database shortCounts = db;
            for (Table &table : shortCounts.tables)
                table.recordCount = static_cast<uint16_t>(rng() % table.records.size());
            figures::Measure(shortCounts, dir, tallies[kShort]);
        }
    }

    std::printf("| Damage | Databases | Records | Lost by a plain read |");
    for (const char *mode : kModeNames) std::printf(" %s: back / made up |", mode);
    std::printf("\n|---|---|---|---|");
    for (int m = 0; m < kModeCount; ++m) std::printf("---|");
    std::printf("\n");
    for (int k = 0; k < kKinds; ++k) {
        const Tally &tally = tallies[k];
        std::printf("| %s | %d | %ld | %ld |", kKindNames[k], tally.databases, tally.records,
                    tally.lost);
        for (int m = 0; m < kModeCount; ++m) {
            std::printf(" %ld (%.1f %%) / %ld", tally.back[m],
                        tally.lost > 0 ? 100.0 * static_cast<double>(tally.back[m]) /
                                             static_cast<double>(tally.lost)
                                       : 0.0,
                        tally.madeUp[m]);
            if (tally.marked[m] > 0) std::printf(", %ld dead_unread", tally.marked[m]);
            std::printf(" |");
        }
        std::printf("\n");
        for (int m = 0; m < kModeCount; ++m) EXPECT_EQ(tally.madeUp[m], 0) << kKindNames[k];
    }
    std::printf("dead records without whole fields (header alone) among the lost: %ld\n",
                tallies[kDead].unreadable);
    const Tally &cut = tallies[kCut];
    EXPECT_GE(100 * cut.back[2], 95 * cut.lost);
}
