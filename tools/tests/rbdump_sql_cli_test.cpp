// SPDX-License-Identifier: MIT
// The commands that take data into other databases, end to end: the failures and the files they
// leave (or do not leave) behind. What the servers make of the output is the live tests' part.
#include <gtest/gtest.h>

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

TEST_F(RbdumpSqlCli, SqliteRefusesAnExistingFileAndADamagedTableLeavesNoFile) {
    const fs::path out = dir_ / "shop.sqlite";
    clitest::WriteFile(out, "not a database");
    clitest::Run refused = Execute(kRbdump, {"sqlite", db_, out.string()});
    EXPECT_EQ(refused.status, 7);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(clitest::ReadFile(out), "not a database");

    // The second table's chain leaves the data file after its first record: the run fails
    // after the first table has gone into the file, and the file must not appear.
    using namespace rbtest;
    Database damaged{
        .dataName = "BAD2.RBF",
        .tables = {{.name = "GOOD",
                    .columns = {{"N", COL_INTEGER}},
                    .records = {{.fields = {Int(1)}}, {.fields = {Int(2)}}}},
                   {.name = "BROKEN",
                    .columns = {{"N", COL_INTEGER}},
                    .records = {{.fields = {Int(1)}, .link = 0x7FFFFF00u}, {.fields = {Int(2)}}}}}};
    std::string bad = Build(damaged).WriteToDisk(dir_).string();
    const fs::path badOut = dir_ / "bad.sqlite";
    clitest::Run failed = Execute(kRbdump, {"sqlite", bad, badOut.string()});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("BROKEN"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(badOut));
    clitest::Run forced = Execute(kRbdump, {"sqlite", "--force", bad, out.string(), "GOOD"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(clitest::ReadFile(out).substr(0, 15), "SQLite format 3");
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

}  // namespace
