// rbdump's files and paths, on every system (under wine for the Windows build): the file names
// that --output gives tables, what a table that cannot be written does to the others, and how
// paths and "-" on the command line are taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"

namespace {

namespace fs = std::filesystem;
using clitest::Execute;

const std::string kRbdump = RBDUMP_PATH;

std::set<std::string> FilesIn(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// One integer column and one record per table.
fs::path TablesNamed(const fs::path &dir, const std::vector<std::string> &names) {
    rbtest::Database db{.dataName = "NAMES2.RBF"};
    int n = 0;
    for (const std::string &name : names)
        db.tables.push_back({.name = name,
                             .columns = {{"N", COL_INTEGER}},
                             .records = {{.fields = {rbtest::Int(++n)}}}});
    return rbtest::Build(db).WriteToDisk(dir);
}

TEST(RbdumpFiles, DeviceNamesOfWindowsNeverBecomeFileNames) {
    fs::path dir = clitest::ScratchDir("db");
    // Each table's file name; the same on every system, so that exports compare.
    struct Case {
        std::string table, file;
    };
    const std::vector<Case> cases = {
        {"CON", "CON_.csv"},       {"prn", "prn_.csv"},     {"Aux", "Aux_.csv"},
        {"NUL.X", "NUL_.X.csv"},   {"COM1", "COM1_.csv"},   {"lpt9", "lpt9_.csv"},
        {"CON .A", "CON_ .A.csv"}, {"CONSOLE", "CONSOLE.csv"}, {"COM10", "COM10.csv"},
        {"A.", "A_.csv"},          {"ORDERS", "ORDERS.csv"},
    };
    std::vector<std::string> names;
    for (const Case &c : cases) names.push_back(c.table);
    std::string data = TablesNamed(dir, names).string();
    fs::path out = dir / "out";
    clitest::Run run = Execute(kRbdump, {"export", "--output", out.string(), data});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::set<std::string> expected;
    int n = 0;
    for (const Case &c : cases) {
        expected.insert(c.file);
        EXPECT_EQ(clitest::ReadFile(out / c.file), "N\r\n" + std::to_string(++n) + "\r\n") << c.table;
    }
    EXPECT_EQ(FilesIn(out), expected);
    fs::remove_all(dir);
}

TEST(RbdumpFiles, ATableThatCannotBeWrittenLeavesTheOthersWritten) {
    fs::path dir = clitest::ScratchDir("db");
    std::string data = TablesNamed(dir, {"A", "B", "C", "D"}).string();
    // Through the reader and through the routine table alike.
    for (const char *route : {"", "--as-host"}) {
        SCOPED_TRACE(route);
        fs::path out = dir / ("out" + std::string(route));
        // Nothing can take the place of a directory that holds a file.
        for (const char *blocked : {"B.csv", "D.csv"}) {
            fs::create_directories(out / blocked);
            clitest::WriteFile(out / blocked / "keep", "x");
        }
        std::vector<std::string> args = {"export", "--output", out.string(), data};
        if (*route != '\0') args.push_back(route);
        clitest::Run run = Execute(kRbdump, args);
        EXPECT_EQ(run.status, 7);
        std::vector<std::string> lines = clitest::Lines(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[0].rfind("rbdump: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("B.csv"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("D.csv"), std::string::npos) << lines[1];
        EXPECT_EQ(clitest::ReadFile(out / "A.csv"), "N\r\n1\r\n");
        EXPECT_EQ(clitest::ReadFile(out / "C.csv"), "N\r\n3\r\n");
        EXPECT_EQ(FilesIn(out), (std::set<std::string>{"A.csv", "B.csv", "C.csv", "D.csv"}))
            << "no temporary file is left";
    }
    fs::remove_all(dir);
}

// The path from the root of its drive, with '/' between its parts: it starts with '/' on
// every system.
std::string FromRoot(const fs::path &path) {
    std::string text = fs::absolute(path).generic_string();
    if (text.size() > 1 && text[1] == ':') text.erase(0, 2); // the drive, on Windows
    return text;
}

TEST(RbdumpFiles, ArgumentsStartingWithASlashArePaths) {
    // In the working directory, so that the path from the root names it on the same drive.
    fs::path dir = fs::current_path() / ("rbdump_slash_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    std::string data = FromRoot(TablesNamed(dir, {"T"}));
    ASSERT_EQ(data[0], '/');
    clitest::Run tables = Execute(kRbdump, {"tables", data});
    EXPECT_EQ(tables.status, 0) << tables.err;
    EXPECT_NE(tables.out.find("T "), std::string::npos) << tables.out;
    fs::path out = dir / "out";
    clitest::Run exported = Execute(kRbdump, {"export", "--output", FromRoot(out), data});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(clitest::ReadFile(out / "T.csv"), "N\r\n1\r\n");
    fs::remove_all(dir);
}

TEST(RbdumpFiles, OutputDashIsStandardOutput) {
    fs::path dir = clitest::ScratchDir("db");
    std::string data = TablesNamed(dir, {"T", "U"}).string();
    clitest::Run run =
        Execute(kRbdump, {"export", "--output", "-", "--format", "ndjson", data}, "", dir.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"_table\":\"T\",\"N\":1}\n{\"_table\":\"U\",\"N\":2}\n");
    EXPECT_FALSE(fs::exists(dir / "-"));
    fs::remove_all(dir);
}

} // namespace
