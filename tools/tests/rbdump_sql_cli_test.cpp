// SPDX-License-Identifier: MIT
// The commands that take data into other databases, end to end: the failures and the files they
// leave (or do not leave) behind. What the servers make of the output is the live tests' part.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"

namespace {

namespace fs = std::filesystem;
using clitest::Execute;

const std::string kRbdump = RBDUMP_PATH;

class RbdumpSqlCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = clitest::SampleCopy();
        db_ = (dir_ / "SHOP2.RBF").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (name.find(".partial") != std::string::npos) names.push_back(name);
        }
        return names;
    }

    fs::path dir_;
    std::string db_;
};

// Every row that sql gives on the file, its fields as text joined by '|'.
std::vector<std::string> Query(const fs::path &file, const std::string &sql) {
    std::vector<std::string> rows;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const unsigned char *text = sqlite3_column_text(statement, c);
            row += (c > 0 ? "|" : "") +
                   std::string(text != nullptr ? reinterpret_cast<const char *>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

TEST_F(RbdumpSqlCli, MisuseIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // part of the one line on stderr
    } cases[] = {
        {{"schema", "--sql", "oracle", db_}, 2, "oracle"},
        {{"schema", "--sql", "postgres", db_, "NOPE"}, 6, "no table named NOPE"},
        {{"export", "--format", "sql", "--raw", db_}, 2, "--raw"},
        {{"export", "--format", "pgcopy", "--as-host", db_}, 2, "--as-host"},
        {{"export", "--format", "sql", db_, "NOPE"}, 6, "no table named NOPE"},
        {{"export", "--delimiter", "ab", db_, "ORDERS"}, 2, "--delimiter"},
        {{"export", "--delimiter", "\"", db_, "ORDERS"}, 2, "--delimiter"},
        {{"export", "--date-format", "%H", db_, "ORDERS"}, 2, "%H is not a date conversion"},
        {{"export", "--line-ending", "cr", db_, "ORDERS"}, 2, "cr"},
        {{"sqlite", db_, (dir_ / "x.sqlite").string(), "NOPE"}, 6, "no table named NOPE"},
        {{"sqlite", (dir_ / "NONE2.RBF").string(), (dir_ / "x.sqlite").string()},
         3,
         "no such file"},
    };
    for (const Case &c : cases) {
        clitest::Run run = Execute(kRbdump, c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.args[0];
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.sqlite"));
    EXPECT_TRUE(Leftovers().empty());
}

// The rows of query on the SQLite file, each as its fields joined by '|' (NULL as "NULL").
std::vector<std::string> SqliteRows(const fs::path &file, const std::string &query) {
    sqlite3 *db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << file << ": not opened";
        return rows;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        ADD_FAILURE() << query << ": " << sqlite3_errmsg(db);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            if (c > 0) row += '|';
            const unsigned char *text = sqlite3_column_text(statement, c);
            row += text != nullptr ? reinterpret_cast<const char *>(text) : "NULL";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

TEST_F(RbdumpSqlCli, SqliteRefusesAnExistingFileAndADamagedTableCostsOnlyItself) {
    const fs::path out = dir_ / "shop.sqlite";
    clitest::WriteFile(out, "not a database");
    clitest::Run refused = Execute(kRbdump, {"sqlite", db_, out.string()});
    EXPECT_EQ(refused.status, 7);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(clitest::ReadFile(out), "not a database");

    // The second table's chain leaves the data file after its first record; a third follows.
    using namespace rbtest;
    Database damaged{
        .dataName = "BAD2.RBF",
        .tables = {
            {.name = "GOOD",
             .columns = {{"N", COL_INTEGER}},
             .records = {{.fields = {Int(1)}}, {.fields = {Int(2)}}}},
            {.name = "BROKEN",
             .columns = {{"N", COL_INTEGER}},
             .records = {{.fields = {Int(1)}, .link = 0x7FFFFF00u}, {.fields = {Int(2)}}}},
            {.name = "LAST", .columns = {{"N", COL_INTEGER}}, .records = {{.fields = {Int(9)}}}}}};
    std::string bad = Build(damaged).WriteToDisk(dir_).string();
    const fs::path badOut = dir_ / "bad.sqlite";
    // By default the file is written: the damaged table's row before the damage, the tables
    // around it whole; status 1 and the damaged table's line at the end.
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        clitest::Run run =
            Execute(kRbdump, {"sqlite", "--force", "--jobs", jobs, bad, badOut.string()});
        EXPECT_EQ(run.status, 1) << run.err;
        ASSERT_EQ(clitest::Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("table BROKEN is damaged: 1 row read of its 2 records"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(SqliteRows(badOut, "SELECT N FROM GOOD"), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(SqliteRows(badOut, "SELECT N FROM BROKEN"), (std::vector<std::string>{"1"}));
        EXPECT_EQ(SqliteRows(badOut, "SELECT N FROM LAST"), (std::vector<std::string>{"9"}));
    }
    // --stop-on-damage: the run fails at the damaged table, and the file must not appear.
    fs::remove(badOut);
    clitest::Run failed = Execute(kRbdump, {"sqlite", "--stop-on-damage", bad, badOut.string()});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("BROKEN is damaged after 1 of its 2 records"), std::string::npos)
        << failed.err;
    EXPECT_FALSE(fs::exists(badOut));
    clitest::Run forced = Execute(kRbdump, {"sqlite", "--force", bad, out.string(), "GOOD"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(clitest::ReadFile(out).substr(0, 15), "SQLite format 3");
    EXPECT_TRUE(Leftovers().empty());
}

// The sample's ORDERS holds two deleted records; --deleted gives them, marked, after the
// reserved-name rule has kept _position and _state for the extra columns.
TEST_F(RbdumpSqlCli, DeletedRecordsComeMarkedIntoSqliteAndTheScripts) {
    const fs::path out = dir_ / "deleted.sqlite";
    clitest::Run run = Execute(
        kRbdump, {"sqlite", "--deleted", "--decimal-scale", "2", db_, out.string(), "ORDERS"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SqliteRows(out,
                         "SELECT ORDERNO, CUSTID, CODE, DAY, QTY, TOTAL, _position FROM "
                         "ORDERS WHERE _state = 'deleted' ORDER BY _position"),
              (std::vector<std::string>{"1003|2|P-300|1998-07-02|6|15|1048",
                                        "1006|6|P-200|2001-09-09|-1|-4.5|1928"}));
    EXPECT_EQ(SqliteRows(out, "SELECT count(*) FROM ORDERS WHERE _state = 'live'"),
              (std::vector<std::string>{"4"}));
    // --position alone: _position, no _state; the rows those of a plain read.
    clitest::Run positioned =
        Execute(kRbdump, {"sqlite", "--position", "--force", db_, out.string(), "ORDERS"});
    ASSERT_EQ(positioned.status, 0) << positioned.err;
    EXPECT_EQ(SqliteRows(out, "SELECT ORDERNO, _position FROM ORDERS"),
              (std::vector<std::string>{"1001|396", "1002|738", "1004|1354", "1005|1500"}));
    EXPECT_TRUE(SqliteRows(out,
                           "SELECT name FROM pragma_table_info('ORDERS') WHERE name = "
                           "'_state'")
                    .empty());

    // The scripts carry the same columns and values, CREATE TABLE included.
    clitest::Run schema =
        Execute(kRbdump, {"schema", "--sql", "postgres", "--deleted", db_, "ORDERS"});
    EXPECT_NE(schema.out.find("\"_position\" BIGINT,\n  \"_state\" VARCHAR(11)\n);"),
              std::string::npos)
        << schema.out;
    clitest::Run sql = Execute(kRbdump, {"export", "--format", "sql", "--dialect", "postgres",
                                         "--deleted", "--decimal-scale", "2", db_, "ORDERS"});
    EXPECT_NE(sql.out.find("(1003, 2, 'P-300', DATE '1998-07-02', TIME '00:00:00', 6, 15.00, "
                           "1048, 'deleted')"),
              std::string::npos)
        << sql.out;
    clitest::Run copy = Execute(kRbdump, {"export", "--format", "pgcopy", "--deleted",
                                          "--decimal-scale", "2", db_, "ORDERS"});
    EXPECT_NE(copy.out.find("\n1003\t2\tP-300\t1998-07-02\t00:00:00\t6\t15.00\t1048\tdeleted\n"),
              std::string::npos)
        << copy.out;
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RbdumpSqlCli, ATableWhoseFileFailsLeavesTheOthersWrittenAndWarningsNameTheirRecord) {
    // A directory that holds a file stands where PRODUCT's file would go: --force cannot
    // replace it.
    const fs::path out = dir_ / "out";
    fs::create_directories(out / "PRODUCT.sql");
    clitest::WriteFile(out / "PRODUCT.sql" / "keep", "x");
    clitest::Run run =
        Execute(kRbdump, {"export", "--format", "sql", "--force", "--output", out.string(), db_});
    EXPECT_EQ(run.status, 7) << run.err;
    std::vector<std::string> lines = clitest::Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("PRODUCT.sql"), std::string::npos) << lines[0];
    for (const char *written : {"CUSTOMER.sql", "ORDERS.sql", "ARCHIVE.sql"})
        EXPECT_NE(clitest::ReadFile(out / written).find("COMMIT;\n"), std::string::npos) << written;
    for (const fs::directory_entry &entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);

    // A value that no SQL type holds is warned of with its table, column and record, once per
    // column of each table, in every export into another database.
    using namespace rbtest;
    Database late{.dataName = "LATE2.RBF",
                  .tables = {{.name = "SHIFT\tS",
                              .columns = {{"ID", COL_INTEGER}, {"ENDS", COL_DATE}},
                              .records = {{.fields = {Int(1), Date(2460000)}},
                                          {.fields = {Int(2), Date(90000000)}},
                                          {.fields = {Int(3), Date(90000001)}}}}}};
    std::string data = Build(late).WriteToDisk(dir_).string();
    std::vector<std::vector<std::string>> commands = {
        {"export", "--format", "sql", data},
        {"export", "--format", "pgcopy", data},
        {"sqlite", data, (dir_ / "late.sqlite").string()}};
    for (const std::vector<std::string> &args : commands) {
        clitest::Run warned = Execute(kRbdump, args);
        EXPECT_EQ(warned.status, 0) << args[0] << ": " << warned.err;
        std::vector<std::string> said = clitest::Lines(warned.err);
        ASSERT_EQ(said.size(), 1u) << warned.err;
        EXPECT_EQ(said[0].rfind("rbdump: warning: SHIFT\\tS: column ENDS, record 2 (position ", 0),
                  0u)
            << said[0];
        EXPECT_NE(said[0].find("outside 1 to 9999"), std::string::npos) << said[0];
    }
}

TEST_F(RbdumpSqlCli, ManyTablesGetTheSchemaThatOneCreateTableEachGives) {
    // More tables than the writer's schema rows are set aside for at a time, in no sort order.
    using namespace rbtest;
    Database many{.dataName = "MANY2.RBF"};
    for (int i = 0; i < 150; ++i) {
        const std::string name = "T" + std::to_string((i * 37) % 150);
        Table table{.name = name, .columns = {{"N", COL_INTEGER}, {"S", COL_TEXT, 8}}};
        for (int r = 0; r <= i % 3; ++r)
            table.records.push_back({.fields = {Int(i * 10 + r), Text("r" + std::to_string(r))}});
        many.tables.push_back(std::move(table));
    }
    const std::string data = Build(many).WriteToDisk(dir_).string();
    const fs::path out = dir_ / "many.sqlite";
    clitest::Run run = Execute(kRbdump, {"sqlite", data, out.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    clitest::Run schema = Execute(kRbdump, {"schema", "--sql", "sqlite", data});
    ASSERT_EQ(schema.status, 0) << schema.err;
    std::vector<std::string> creates;
    for (size_t at = 0, end; (end = schema.out.find(";\n", at)) != std::string::npos; at = end + 2)
        creates.push_back(schema.out.substr(at, end - at));
    ASSERT_EQ(creates.size(), many.tables.size());
    const std::vector<std::string> listed =
        Query(out, "SELECT rowid, type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
    ASSERT_EQ(listed.size(), many.tables.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const std::string &name = many.tables[i].name;
        EXPECT_EQ(listed[i],
                  std::to_string(i + 1) + "|table|" + name + "|" + name + "|" + creates[i]);
        std::vector<std::string> rows;
        for (int r = 0; r <= static_cast<int>(i % 3); ++r)
            rows.push_back(std::to_string(i * 10 + static_cast<size_t>(r)) + "|r" +
                           std::to_string(r));
        EXPECT_EQ(Query(out, "SELECT N, S FROM \"" + name + "\" ORDER BY rowid"), rows) << name;
    }
    // One schema change per table, as CREATE TABLE makes, and a file SQLite finds sound.
    EXPECT_EQ(Query(out, "PRAGMA schema_version"), std::vector<std::string>{"150"});
    EXPECT_EQ(Query(out, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
