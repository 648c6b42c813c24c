// SPDX-License-Identifier: MIT
// export --format xlsx end to end: its misuse, the files it leaves (or does not leave) behind.
// What a reader makes of the workbook is tests/xlsx/'s part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"

namespace {

namespace fs = std::filesystem;
using clitest::Execute;

const std::string kRbdump = RBDUMP_PATH;

class RbdumpXlsxCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = clitest::SampleCopy();
        db_ = (dir_ / "SHOP2.RBF").string();
        out_ = (dir_ / "shop.xlsx").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (name.find(".partial") != std::string::npos) names.push_back(name);
        }
        return names;
    }

    fs::path dir_;
    std::string db_, out_;
};

TEST_F(RbdumpXlsxCli, MisuseIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // part of the one line on stderr
    } cases[] = {
        {{"export", "--format", "xlsx", db_}, 2, "give -o FILE.xlsx or --output DIR"},
        {{"export", "--format", "csv", db_, "ORDERS", "-o", out_}, 2, "-o and --force are for"},
        {{"export", "--format", "ndjson", "--force", db_}, 2, "--force replaces files: it is for"},
        {{"export", "--format", "xlsx", "--raw", db_, "-o", out_}, 2, "--raw is not for"},
        {{"export", "--format", "xlsx", "--delimiter", ";", db_, "-o", out_}, 2, "--delimiter"},
        {{"export", "--format", "xlsx", "--output", dir_.string(), db_, "-o", out_},
         2,
         "do not go together"},
        {{"export", "--format", "xlsx", "--time-format", "%M", db_, "-o", out_},
         2,
         "%M without hours or seconds has no spreadsheet number format"},
        {{"export", "--format", "xlsx", "--date-format", "%j", db_, "-o", out_},
         2,
         "%j has no spreadsheet number format"},
        {{"export", "--format", "xlsx", "--date-format", "%H", db_, "-o", out_},
         2,
         "%H is not a date conversion"},
        {{"export", "--format", "xlsx", db_, "NOPE", "-o", out_}, 6, "no table named NOPE"},
        {{"export", "--format", "xlsx", (dir_ / "NONE2.RBF").string(), "-o", out_},
         3,
         "no such file"},
    };
    for (const Case &c : cases) {
        clitest::Run run = Execute(kRbdump, c.args);
        EXPECT_EQ(run.status, c.status) << c.args[2] << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RbdumpXlsxCli, AnExistingFileIsRefusedUnlessForcedAndADamagedTableCostsOnlyItself) {
    clitest::WriteFile(out_, "not a workbook");
    clitest::Run refused = Execute(kRbdump, {"export", "--format", "xlsx", db_, "-o", out_});
    EXPECT_EQ(refused.status, 7);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(clitest::ReadFile(out_), "not a workbook");
    clitest::Run forced =
        Execute(kRbdump, {"export", "--format", "xlsx", "--force", db_, "ORDERS", "-o", out_});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(clitest::ReadFile(out_).substr(0, 2), "PK");

    // Under --output, the workbook takes the data file's name.
    const fs::path under = dir_ / "out" / "deeper";
    clitest::Run listed =
        Execute(kRbdump, {"export", "--format", "xlsx", "--output", under.string(), db_});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(clitest::ReadFile(under / "SHOP2.xlsx").substr(0, 2), "PK");

    // The second table's chain leaves the data file after its first record, the third's second
    // record holds a text outside the file: by default the workbook is written with the rows
    // that could be read and the table after them, and the run ends with status 1 and a line
    // for each; with --stop-on-damage the run fails after the first table's sheet, and no file
    // appears.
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
            {.name = "BADTEXT",
             .columns = {{"N", COL_INTEGER}, {"T", COL_VARTEXT}},
             .records = {{.fields = {Int(1), VarText("fine")}},
                         {.fields = {Int(2), VarTextDescriptor(60000, 100)}}}},
            {.name = "AFTER", .columns = {{"N", COL_INTEGER}}, .records = {{.fields = {Int(3)}}}}}};
    std::string bad = Build(damaged).WriteToDisk(dir_).string();
    const fs::path badOut = dir_ / "bad.xlsx";
    clitest::Run written =
        Execute(kRbdump, {"export", "--format", "xlsx", bad, "-o", badOut.string()});
    EXPECT_EQ(written.status, 1) << written.err;
    EXPECT_NE(written.err.find("table BROKEN is damaged: 1 row read of its 2 records"),
              std::string::npos)
        << written.err;
    EXPECT_NE(written.err.find("table BADTEXT is damaged: 1 row read of its 2 records"),
              std::string::npos)
        << written.err;
    EXPECT_EQ(clitest::ReadFile(badOut).substr(0, 2), "PK");
    fs::remove(badOut);
    clitest::Run failed = Execute(
        kRbdump, {"export", "--format", "xlsx", "--stop-on-damage", bad, "-o", badOut.string()});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("BROKEN"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(badOut));
    EXPECT_TRUE(Leftovers().empty());
}

// The recovery options reach the workbook (read back cell by cell in tests/xlsx/), and a
// damaged table's line is the same in every face: with --salvage it counts the salvaged rows.
TEST_F(RbdumpXlsxCli, RecoveryOptionsAndTheDamageLineOfEveryFace) {
    {
        std::fstream file(db_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(432);
        file.write("\x00\x00\xff\x7f", 4);
    }
    const std::string line =
        "rbdump: " + db_ +
        ": table CUSTOMER is damaged: 2 rows read of its 6 records and 4 salvaged; its record "
        "chain breaks after the record at position 442";
    std::vector<std::vector<std::string>> faces = {
        {"export", "--format", "xlsx", "--salvage", "--deleted", db_, "-o", out_},
        {"export", "--format", "ndjson", "--salvage", "--deleted", db_},
    };
#if defined(RBDUMP_WITH_SQLITE)
    faces.push_back({"sqlite", "--salvage", "--deleted", db_, (dir_ / "shop.sqlite").string()});
#endif
    for (const std::vector<std::string> &face : faces) {
        SCOPED_TRACE(face[0] + " " + face[2]);
        clitest::Run run = Execute(kRbdump, face);
        EXPECT_EQ(run.status, 1) << run.err;
        const std::vector<std::string> lines = clitest::Lines(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().substr(0, line.size()), line);
    }
    EXPECT_EQ(clitest::ReadFile(out_).substr(0, 2), "PK");
    clitest::Run position = Execute(kRbdump, {"export", "--format", "xlsx", "--position", "--force",
                                              db_, "ORDERS", "-o", out_});
    EXPECT_EQ(position.status, 0) << position.err;
}

}  // namespace
