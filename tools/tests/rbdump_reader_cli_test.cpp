// SPDX-License-Identifier: MIT
// rbdump on the exact-value reader, end to end: exact values against --as-host, the schema
// file's lookup and --schema, a stored record count that is short, a damaged table, and
// encodings that cannot match table names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using clitest::Lines;

clitest::Run Rbdump(const std::vector<std::string> &args) {
    return clitest::Execute(RBDUMP_PATH, args);
}

// A database of the builder, written into a scratch directory; returns the data file's path.
std::string WriteDatabase(const rbtest::Database &db, const std::string &name) {
    return rbtest::Build(db).WriteToDisk(clitest::ScratchDir(name)).string();
}

TEST(RbdumpReader, ExportsExactValuesAndAsHostTheFiltersForm) {
    using namespace rbtest;
    Table t{.name = "T",
            .columns = {{"F", COL_TEXT, 150}, {"V", COL_VARTEXT}, {"M", COL_DECIMAL}},
            .records = {{.fields = {Text("a" + std::string(130, ' ') + "b  "), VarText("x   "),
                                    Decimal(1234567890123456)}}}};
    const std::string db = WriteDatabase(Database{.tables = {t}}, "reader_exact");
    clitest::Run exact = Rbdump({"export", "--format", "ndjson", "--decimal-scale", "0", db});
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(exact.out, "{\"_table\":\"T\",\"F\":\"a" + std::string(130, ' ') +
                             "b\",\"V\":\"x   \",\"M\":\"1234567890123456\"}\n");
    EXPECT_EQ(exact.err, "");
    // Through the routine table: the first 128-byte piece, "a" and spaces, keeps "a " only, the
    // second is trimmed on its own, and the packed decimal keeps 14 digits.
    clitest::Run host =
        Rbdump({"export", "--as-host", "--format", "ndjson", "--decimal-scale", "0", db});
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(host.out,
              "{\"_table\":\"T\",\"F\":\"a    b\",\"V\":\"x   \","
              "\"M\":\"1234567890123400\"}\n");
}

TEST(RbdumpReader, SchemaFileInAnyCaseOrNamedOutright) {
    const fs::path dir = clitest::SampleCopy();
    const std::string db = (dir / "SHOP2.RBF").string();
    const clitest::Run before = Rbdump({"tables", db});
    ASSERT_EQ(before.status, 0) << before.err;

    fs::rename(dir / "SHOP1.RBF", dir / "shop1.rbf");
    clitest::Run lower = Rbdump({"tables", db});
    EXPECT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(lower.out, before.out);

    fs::copy_file(dir / "shop1.rbf", dir / "Shop1.Rbf");
    if (!fs::equivalent(dir / "shop1.rbf", dir / "Shop1.Rbf")) {
        clitest::Run two = Rbdump({"tables", db});
        EXPECT_EQ(two.status, 4);
        ASSERT_EQ(Lines(two.err).size(), 1u) << two.err;
        EXPECT_NE(two.err.find("shop1.rbf"), std::string::npos) << two.err;
        EXPECT_NE(two.err.find("Shop1.Rbf"), std::string::npos) << two.err;
        EXPECT_NE(two.err.find("(name one with --schema FILE)"), std::string::npos) << two.err;
    }

    fs::rename(dir / "shop1.rbf", dir / "catalog.dat");
    fs::remove(dir / "Shop1.Rbf");
    clitest::Run missing = Rbdump({"tables", db});
    EXPECT_EQ(missing.status, 4) << missing.err;
    clitest::Run named = Rbdump({"--schema", (dir / "catalog.dat").string(), "tables", db});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, before.out);
    clitest::Run trace = Rbdump({"--schema", (dir / "catalog.dat").string(), "trace", db});
    EXPECT_EQ(trace.status, 2);
    EXPECT_NE(trace.err.find("--schema"), std::string::npos) << trace.err;
    fs::remove_all(dir);
}

#if !defined(_WIN32)
// A FIFO as the data or schema file: one line and its status at once, from the reader's
// commands and from the filter's (trace opens the files through the reference host).
TEST(RbdumpReader, AFifoIsRefusedWithOneLineWithoutWaiting) {
    const fs::path dir = clitest::SampleCopy();
    ASSERT_EQ(mkfifo((dir / "PIPE2.RBF").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe1.rbf").c_str(), 0600), 0);
    const std::string fifo = (dir / "PIPE2.RBF").string();
    const std::string shop = (dir / "SHOP2.RBF").string();
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"tables", fifo}, 3},
        {{"trace", fifo}, 3},
        {{"export", fifo}, 3},
        {{"--schema", (dir / "pipe1.rbf").string(), "tables", shop}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const clitest::Run run = Rbdump(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    }
    fs::remove_all(dir);
}
#endif

TEST(RbdumpReader, AShortRecordCountIsWarnedAboutOnce) {
    using namespace rbtest;
    Table t{.name = "SHORT",
            .columns = {{"X", COL_INTEGER}},
            .records = {{.fields = {Int(1)}}, {.fields = {Int(2)}}, {.fields = {Int(3)}}},
            .recordCount = 2};
    const std::string db = WriteDatabase(Database{.tables = {t}}, "reader_short");
    // Every command that reads the table says it in the same words.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"export", db}, std::vector<std::string>{"tables", db},
          std::vector<std::string>{"view", "-o", "-", db}}) {
        SCOPED_TRACE(args[0]);
        clitest::Run run = Rbdump(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0],
                  "rbdump: warning: SHORT: the stored record count of 2 is short: the record "
                  "chain goes on with more records, which are not read");
    }
    EXPECT_EQ(Rbdump({"export", db}).out, "X\r\n1\r\n2\r\n");
}

TEST(RbdumpReader, ADamagedTableFailsTheExportAndLeavesNoFile) {
    using namespace rbtest;
    // The message names the table as listings do: an empty name is "".
    const std::pair<std::string, std::string> names[] = {{"BAD", "BAD"}, {"        ", "\"\""}};
    for (const auto &[name, shown] : names) {
        SCOPED_TRACE(shown);
        Table good{
            .name = "GOOD", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(1)}}}};
        Table bad{.name = name,
                  .columns = {{"X", COL_INTEGER}},
                  .records = {{.fields = {Int(1)}, .link = 0x7FFFFF00u}, {.fields = {Int(2)}}}};
        const std::string db = WriteDatabase(Database{.tables = {good, bad}}, "reader_damaged");
        const fs::path out = fs::path(db).parent_path() / "out";
        clitest::Run run = Rbdump({"export", "--output", out.string(), db});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("table " + shown + " is damaged after 1 of its 2 records"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::exists(out / "GOOD.csv"));
        for (const auto &entry : fs::directory_iterator(out))
            EXPECT_EQ(entry.path().filename(), "GOOD.csv") << "a partial file is left behind";
    }
}

TEST(RbdumpReader, EncodingsThatCannotMatchTableNamesAreRefused) {
    const fs::path dir = clitest::SampleCopy();
    const std::string db = (dir / "SHOP2.RBF").string();
    for (const char *encoding : {"UTF-16", "UTF-16LE", "UCS-4", "EBCDIC-US"}) {
        clitest::Run run = Rbdump({"--encoding", encoding, "export", db, "CUSTOMER"});
        EXPECT_EQ(run.status, 2) << encoding << ": " << run.err;
        EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    for (const char *encoding : {"CP850", "ISO-8859-1", "raw"}) {
        clitest::Run run = Rbdump({"--encoding", encoding, "export", db, "CUSTOMER"});
        EXPECT_EQ(run.status, 0) << encoding << ": " << run.err;
    }
    fs::remove_all(dir);
}

}  // namespace
