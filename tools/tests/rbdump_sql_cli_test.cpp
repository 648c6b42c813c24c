// SPDX-License-Identifier: MIT
// The commands that take data into other databases, end to end: the failures and the files they
// leave (or do not leave) behind. What the servers make of the output is the live tests' part.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"

namespace {

namespace fs = std::filesystem;
using clitest::Execute;

// Runs rbdump's exports to SQL, COPY text and SQLite files, along with some bad command lines, and
// checks the exit status, the message and what is left on disk. The fixture gives each test a
// fresh copy of the sample database and deletes the whole directory afterwards, so everything a
// test writes belongs below dir_. The statuses expected here are 1 for a damaged table, 2 for
// misuse, 3 for a missing data file, 6 for an unknown table and 7 for output that cannot be put in
// its place.
const std::string kRbdump = RBDUMP_PATH;

class RbdumpSqlCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = clitest::SampleCopy();
        db_ = (dir_ / "SHOP2.RBF").string();
    }
    // GoogleTest calls this even after a failed ASSERT has ended the test body early, so the copy
    // is removed in that case too.
    void TearDown() override { fs::remove_all(dir_); }

    // Finds temporary files by the ".partial" in their names. It looks at dir_ itself and not into
    // subdirectories, so a test that exports to a directory below it needs a loop of its own.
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

    // A value that the target's type does not hold is warned of with its table, column and
    // record, once per column of each table, and counted at the run's end, in every export into
    // another database; PostgreSQL's date takes them as Julian day numbers.
    using namespace rbtest;
    Database late{.dataName = "LATE2.RBF",
                  .tables = {{.name = "SHIFT\tS",
                              .columns = {{"ID", COL_INTEGER}, {"ENDS", COL_DATE}},
                              .records = {{.fields = {Int(1), Date(2460000)}},
                                          {.fields = {Int(2), Date(90000000)}},
                                          {.fields = {Int(3), Date(90000001)}}}}}};
    std::string data = Build(late).WriteToDisk(dir_).string();
    struct Command {
        std::vector<std::string> args;
        const char *range;  // the warning's range; null: every date written
    };
    const Command commands[] = {
        {{"export", "--format", "sql", data}, "outside 1 to 9999"},
        {{"export", "--format", "sql", "--dialect", "mysql", data}, "outside 1000 to 9999"},
        {{"sqlite", data, (dir_ / "late.sqlite").string()}, "outside 1 to 9999"},
        {{"export", "--format", "pgcopy", data}, nullptr},
        {{"export", "--format", "sql", "--dialect", "postgres", data}, nullptr}};
    for (const Command &command : commands) {
        SCOPED_TRACE(command.args[0] + " " + command.args.back());
        clitest::Run warned = Execute(kRbdump, command.args);
        EXPECT_EQ(warned.status, 0) << warned.err;
        std::vector<std::string> said = clitest::Lines(warned.err);
        if (command.range == nullptr) {
            EXPECT_EQ(warned.err, "");
            EXPECT_NE(warned.out.find("J90000000"), std::string::npos) << warned.out;
            EXPECT_NE(warned.out.find("J90000001"), std::string::npos) << warned.out;
            continue;
        }
        ASSERT_EQ(said.size(), 2u) << warned.err;
        EXPECT_EQ(said[0].rfind("rbdump: warning: SHIFT\\tS: column ENDS, record 2 (position ", 0),
                  0u)
            << said[0];
        EXPECT_NE(said[0].find(command.range), std::string::npos) << said[0];
        EXPECT_EQ(said[1],
                  "rbdump: warning: SHIFT\\tS: column ENDS: 2 values written differently from "
                  "what is stored (2 a date outside the target's range, as NULL)");
    }
}

// Each face writes some values differently from what is stored: NaN where the target has no
// such number, a NUL or an undecodable byte as U+FFFD, a date outside the target's range. Each
// column's first such value is warned of where it lies, and the run ends with one line per
// column that counts them; a value a face writes as it is gives neither.
TEST_F(RbdumpSqlCli, EveryFaceWarnsOfEachChangedValueAndCountsThemPerColumn) {
    using namespace rbtest;
    const double nan = std::nan("");
    Database odd{
        .dataName = "ODD2.RBF",
        .tables = {{.name = "ODD",
                    .columns = {{"R", COL_DOUBLE},
                                {"T", COL_TEXT, 4},
                                {"D", COL_DATE},
                                {"U", COL_TEXT, 4}},
                    .records = {{.fields = {Double(nan), Text(std::string("a\0b", 3)),
                                            Date(90000000), Text("caf\x82")}},
                                {.fields = {Double(nan), Text("ok"), Date(2460000), Text("tea")}},
                                {.fields = {Double(1), Text(std::string("x\0", 2)), Date(90000001),
                                            Text("t")}}}}}};
    const std::string data = Build(odd).WriteToDisk(dir_).string();
    struct Face {
        std::vector<std::string> args;
        std::vector<std::string> counted;  // "COLUMN: N value(s)", in the order first met
    };
    // ASCII defines no byte 0x82: U's first value becomes U+FFFD on every face.
    const std::vector<std::string> ascii = {"--encoding", "ASCII"};
    const std::string sqliteFile = (dir_ / "odd.sqlite").string();
    const std::vector<Face> faces = {
        {{"export", data}, {"U: 1 value"}},
        {{"export", "--format", "json", data}, {"U: 1 value"}},
        {{"view", "-o", "-", data}, {"U: 1 value"}},
        {{"export", "--format", "sql", data},
         {"R: 2 values", "T: 2 values", "D: 2 values", "U: 1 value"}},
        {{"export", "--format", "sql", "--dialect", "mysql", data},
         {"R: 2 values", "T: 2 values", "D: 2 values", "U: 1 value"}},
        {{"export", "--format", "sql", "--dialect", "postgres", data},
         {"T: 2 values", "U: 1 value"}},
        {{"export", "--format", "pgcopy", "--jobs", "2", data}, {"T: 2 values", "U: 1 value"}},
        {{"sqlite", data, sqliteFile}, {"R: 2 values", "T: 2 values", "D: 2 values", "U: 1 value"}},
#if defined(RBDUMP_WITH_XLSX)
        // A cell's string keeps a NUL; NaN and the far date become text.
        {{"export", "--format", "xlsx", "-o", (dir_ / "odd.xlsx").string(), data},
         {"R: 2 values", "D: 2 values", "U: 1 value"}},
#endif
    };
    for (const Face &face : faces) {
        std::string shown;
        for (const std::string &arg : face.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        fs::remove(sqliteFile);
        std::vector<std::string> args = ascii;
        args.insert(args.end(), face.args.begin(), face.args.end());
        clitest::Run run = Execute(kRbdump, args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> first, counted;
        for (const std::string &line : clitest::Lines(run.err)) {
            const std::string head = "rbdump: warning: ODD: column ";
            ASSERT_EQ(line.rfind(head, 0), 0u) << line;
            const size_t at = line.find(" written differently from what is stored (");
            if (at == std::string::npos) first.push_back(line.substr(head.size(), 1));
            else counted.push_back(line.substr(head.size(), at - head.size()));
        }
        EXPECT_EQ(counted, face.counted) << run.err;
        // One warning at the first changed value of each counted column, before the counts.
        std::vector<std::string> columns;
        for (const std::string &c : face.counted) columns.push_back(c.substr(0, 1));
        EXPECT_EQ(first, columns) << run.err;
    }
}

// A decimal setting outside 0 to 16 digits is no scale: every face writes the whole numbers
// and says so once; a scale given is taken as it is.
TEST_F(RbdumpSqlCli, ADecimalSettingOutOfRangeGivesWholeNumbersAndOneNote) {
    using namespace rbtest;
    for (const uint8_t setting : {uint8_t{17}, uint8_t{255}}) {
        SCOPED_TRACE(int{setting});
        Database db{
            .dataName = "SET2.RBF",
            .tables = {{.name = "M",
                        .columns = {{"A", COL_DECIMAL}},
                        .records = {{.fields = {Decimal(1250)}}, {.fields = {Decimal(-5)}}}}}};
        db.settings.decimalSetting = setting;
        const std::string data = Build(db).WriteToDisk(dir_).string();
        const std::string note = "rbdump: warning: " + data + ": the decimal setting " +
                                 std::to_string(setting) + " is not 0 to 16 digits";
        struct Face {
            std::vector<std::string> args;
            std::string written;  // part of the output
        } faces[] = {
            {{"export", data}, "A\r\n1250\r\n-5\r\n"},
            {{"export", "--as-host", data}, "A\r\n1250\r\n-5\r\n"},
            {{"schema", "--sql", "postgres", data}, "NUMERIC(16,0)"},
            {{"export", "--format", "pgcopy", data}, "1250\n-5\n"},
            {{"view", "-o", "-", data}, "[\"1250\"]"},
            {{"schema", "--json", data}, "\"NUMERIC(16,0)\""},
            // The files' values are the live tests' and the workbook tests' part.
            {{"sqlite", "--force", data, (dir_ / "set.sqlite").string()}, ""},
#if defined(RBDUMP_WITH_XLSX)
            {{"export", "--format", "xlsx", "--force", "-o", (dir_ / "set.xlsx").string(), data},
             ""},
#endif
            {{"export", "--decimal-scale", "2", data}, "A\r\n12.50\r\n-0.05\r\n"},
        };
        for (const Face &face : faces) {
            SCOPED_TRACE(face.args[0] + " " + face.args[1]);
            clitest::Run run = Execute(kRbdump, face.args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find(face.written), std::string::npos) << run.out;
            const bool given = face.args[1] == "--decimal-scale";
            EXPECT_EQ(run.err.rfind(note, 0) == 0 && clitest::Lines(run.err).size() == 1, !given)
                << run.err;
        }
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

#if defined(RBDUMP_WITH_SQLITE)
// sql's SELECT * of a table is the table's export, byte for byte, where both write decimals as
// whole numbers: the same values through SQLite.
TEST_F(RbdumpSqlCli, SqlSelectOfEveryTableIsItsExport) {
    for (const char *table : {"CUSTOMER", "PRODUCT", "ORDERS", "ARCHIVE"})
        for (const char *format : {"csv", "tsv"}) {
            clitest::Run exported = Execute(
                kRbdump, {"export", db_, table, "--format", format, "--decimal-scale", "0"});
            clitest::Run queried =
                Execute(kRbdump, {"sql", db_, std::string("SELECT * FROM ") + table, "--format",
                                  format, "--decimal-scale", "0"});
            ASSERT_EQ(exported.status, 0) << exported.err;
            EXPECT_EQ(queried.status, 0) << queried.err;
            EXPECT_EQ(queried.out, exported.out) << table << " " << format;
            EXPECT_EQ(queried.err, "");
        }
    clitest::Run join = Execute(
        kRbdump, {"sql", db_,
                  "SELECT c.NAME, sum(o.TOTAL) FROM ORDERS o JOIN CUSTOMER c ON c.ID = o.CUSTID "
                  "GROUP BY 1",
                  "--format", "ndjson", "--decimal-scale", "2"});
    EXPECT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(join.out,
              "{\"NAME\":\"Anna Berg\",\"sum(o.TOTAL)\":19.99}\n"
              "{\"NAME\":\"Jürgen Müller\",\"sum(o.TOTAL)\":27}\n"
              "{\"NAME\":\"Line Break\",\"sum(o.TOTAL)\":null}\n"
              "{\"NAME\":\"O'Hara, Sean\",\"sum(o.TOTAL)\":49}\n");
}

TEST_F(RbdumpSqlCli, SqlMistakesAreOneLineWithTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;  // the whole of stderr
    } cases[] = {
        {{"sql", db_, "SELEC 1"}, 2, "rbdump: near \"SELEC\": syntax error\n"},
        {{"sql", db_, "SELECT * FROM NOPE"}, 2, "rbdump: no such table: NOPE\n"},
        {{"sql", db_, "SELECT 1; SELECT nope"}, 2, "rbdump: no such column: nope\n"},
        {{"sql", db_, "  -- nothing\n"}, 2, "rbdump: no SQL statement given\n"},
        {{"sql", db_, "DELETE FROM ORDERS"},
         1,
         "rbdump: rbase tables are read-only: ORDERS of " + db_ +
             " cannot be written (copy its rows into a table of your own)\n"},
        {{"sql", db_, "SELECT 1", "--format", "json", "--no-header"},
         2,
         "rbdump: --no-header is not for --format json: it is for --format csv and tsv\n"},
        {{"sql", (dir_ / "NONE2.RBF").string(), "SELECT 1"},
         3,
         "rbdump: " + (dir_ / "NONE2.RBF").string() + ": no such file\n"},
    };
    for (const Case &c : cases) {
        clitest::Run run = Execute(kRbdump, c.args);
        EXPECT_EQ(run.status, c.status) << c.args[2];
        EXPECT_EQ(run.err, c.line) << c.args[2];
        EXPECT_EQ(run.out, "") << c.args[2];
    }
}

TEST_F(RbdumpSqlCli, SqlOnADamagedTableWritesTheRowsBeforeTheDamage) {
    using namespace rbtest;
    Table t{
        .name = "T",
        .columns = {{"X", COL_INTEGER}},
        .records = {
            {.fields = {Int(1)}}, {.fields = {Int(2)}, .link = 0x7FFFFF00u}, {.fields = {Int(3)}}}};
    const std::string data = Build(Database{.tables = {t}}).WriteToDisk(dir_ / "broken").string();
    clitest::Run run = Execute(kRbdump, {"sql", data, "SELECT X FROM T"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "X\r\n1\r\n2\r\n");
    EXPECT_EQ(run.err, "rbdump: " + data +
                           ": table T is damaged after 2 of its 3 records: its record chain "
                           "leaves the data file, comes back on itself, or a record runs past the "
                           "file's end\n");
}
#endif
