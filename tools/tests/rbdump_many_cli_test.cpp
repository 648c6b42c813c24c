// SPDX-License-Identifier: MIT
// Several databases in one rbdump run: which arguments are databases, a directory searched, the
// names of their outputs, a database that fails costing only itself, --jobs, and the one SQLite
// file of sqlite.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"

namespace {

namespace fs = std::filesystem;
using clitest::Execute;

const std::string kRbdump = RBDUMP_PATH;

// A database whose tables' one integer column holds first, first + 1, ...
fs::path Small(const fs::path &dir, const std::string &dataName,
               const std::vector<std::string> &tables, int first) {
    fs::create_directories(dir);
    rbtest::Database db{.dataName = dataName};
    for (const std::string &name : tables)
        db.tables.push_back({.name = name,
                             .columns = {{"N", COL_INTEGER}, {"T", COL_TEXT, 6}},
                             .records = {{.fields = {rbtest::Int(first), rbtest::Text("x")}},
                                         {.fields = {rbtest::Int(first + 1), rbtest::Null()}}}});
    return rbtest::Build(db).WriteToDisk(dir);
}

// Every file under dir, by its path below dir, with its bytes.
std::map<std::string, std::string> Tree(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] =
                clitest::ReadFile(entry.path());
    return files;
}

// Four databases: two in arch/ (their names in byte order: B before a), one beside it whose
// name is taken already, and one whose schema file is empty.
class ManyDatabases : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = clitest::ScratchDir("many");
        Small(dir_ / "arch", "a2.rbf", {"T"}, 10);
        Small(dir_ / "arch", "BIG2.RBF", {"T", "U"}, 20);
        fs::create_directories(dir_ / "arch" / "sub");  // not searched
        Small(dir_ / "arch" / "sub", "DEEP2.RBF", {"T"}, 30);
        clitest::WriteFile(dir_ / "arch" / "NOTES.TXT", "not a database");
        other_ = Small(dir_ / "other", "A2.RBF", {"T"}, 40).string();
        broken_ = Small(dir_ / "broken", "BAD2.RBF", {"T"}, 50).string();
        clitest::WriteFile(dir_ / "broken" / "BAD1.RBF", "");
    }
    std::string Arch() const { return (dir_ / "arch").string() + "/"; }

    fs::path dir_;
    std::string other_, broken_;
};

TEST_F(ManyDatabases, EachDatabaseIsWrittenAsAloneUnderItsOwnName) {
    const fs::path out = dir_ / "out";
    clitest::Run run = Execute(kRbdump, {"export", "--output", out.string(), "--format", "ndjson",
                                         Arch(), other_, broken_, "--jobs", "1"});
    EXPECT_EQ(run.status, 1) << run.err;
    // The broken database says why and costs only itself; one line counts them all.
    const std::vector<std::string> err = clitest::Lines(run.err);
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_NE(err[0].find("BAD1.RBF: schema file refused: it is empty"), std::string::npos);
    EXPECT_EQ(err[1], "rbdump: 4 databases: 3 exported, 1 failed");
    // BIG2 before a2 (byte order); A2 of other/ is a2's name in another case.
    std::map<std::string, std::string> alone;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"BIG2", (dir_ / "arch" / "BIG2.RBF").string()},
        {"a2", (dir_ / "arch" / "a2.rbf").string()},
        {"A2_2", other_}};
    for (const auto &[name, db] : expected) {
        const fs::path one = dir_ / ("one_" + name);
        clitest::Run single =
            Execute(kRbdump, {"export", "--output", one.string(), "--format", "ndjson", db});
        ASSERT_EQ(single.status, 0) << single.err;
        for (const auto &[file, bytes] : Tree(one)) alone[name + "/" + file] = bytes;
    }
    EXPECT_EQ(Tree(out), alone);
}

TEST_F(ManyDatabases, JobsDoNotChangeWhatIsWritten) {
    std::vector<std::string> formats = {"csv", "sql"};
#if defined(RBDUMP_WITH_XLSX)
    formats.push_back("xlsx");
#endif
    for (const std::string &format : formats) {
        std::map<std::string, std::string> first;
        std::string firstErr;
        for (const char *jobs : {"1", "3", "8"}) {
            const fs::path out = dir_ / (format + jobs);
            clitest::Run run = Execute(kRbdump, {"export", "--output", out.string(), "--format",
                                                 format, "--jobs", jobs, Arch(), broken_, other_});
            EXPECT_EQ(run.status, 1) << format << " " << jobs << ": " << run.err;
            if (first.empty()) {
                first = Tree(out);
                firstErr = run.err;
                EXPECT_EQ(first.size(), format == "xlsx" ? 3u : 4u) << format;
                continue;
            }
            std::map<std::string, std::string> tree = Tree(out);
            if (format == "xlsx") {  // the workbooks' names; their bytes hold a time
                for (auto &[name, bytes] : tree) bytes.clear();
                for (auto &[name, bytes] : first) bytes.clear();
            }
            EXPECT_EQ(tree, first) << format << " " << jobs;
            EXPECT_EQ(run.err, firstErr) << format << " " << jobs;
        }
    }
}

TEST_F(ManyDatabases, WhichArgumentsAreDatabases) {
    // A data file's name with a dot, or a path: a database; the first other argument and all
    // after it: tables.
    const fs::path out = dir_ / "out";
    clitest::Run run = Execute(kRbdump, {"export", "--output", out.string(), other_, Arch(), "T"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> files;
    for (const auto &[file, bytes] : Tree(out)) files.push_back(file);
    EXPECT_EQ(files, (std::vector<std::string>{"A2/T.csv", "BIG2/T.csv", "a2_2/T.csv"}));
    // When no database is done, the run's status is the first failure's (an unknown table).
    clitest::Run unknown = Execute(
        kRbdump, {"export", "--output", (dir_ / "out2").string(), other_, "T", "NOPE2.RBF"});
    EXPECT_EQ(unknown.status, 6) << unknown.err;
    clitest::Run tables = Execute(kRbdump, {"tables", "-1", other_, (dir_ / "nothing").string(),
                                            (dir_ / "arch" / "sub").string()});
    EXPECT_EQ(tables.status, 1);
    EXPECT_EQ(tables.out,
              other_ + ":\nT\n\n" + (dir_ / "arch" / "sub" / "DEEP2.RBF").string() + ":\nT\n");
    EXPECT_NE(tables.err.find("nothing: no such file"), std::string::npos) << tables.err;
    // Refused before anything is read: standard output, one schema file, auto.
    const std::vector<std::vector<std::string>> refused = {
        {"export", other_, Arch()},
        {"--schema", broken_, "export", "--output", out.string(), other_, Arch()},
        {"--encoding", "auto", "tables", Arch()},
        {"view", "-o", "-", Arch()},
        {"tables", other_, "extra"},
    };
    for (const std::vector<std::string> &args : refused) {
        clitest::Run r = Execute(kRbdump, args);
        EXPECT_EQ(r.status, 2) << args[1] << ": " << r.err;
        EXPECT_EQ(clitest::Lines(r.err).size(), 1u) << r.err;
    }
    // A directory that holds no data file, alone: its status.
    clitest::Run none =
        Execute(kRbdump, {"tables", (dir_ / "arch" / "sub" / "..").string() + "/x/"});
    EXPECT_EQ(none.status, 3) << none.err;
}

TEST_F(ManyDatabases, TablesJsonIsOneArray) {
    clitest::Run run = Execute(kRbdump, {"tables", "--json", other_, broken_, Arch()});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.out.front(), '[');
    EXPECT_EQ(run.out.substr(run.out.size() - 4), "}\n]\n");
    size_t objects = 0;
    for (size_t at = 0; (at = run.out.find("\n{\n", at)) != std::string::npos; ++at) ++objects;
    EXPECT_EQ(objects, 3u) << run.out;
    EXPECT_NE(run.out.find("\"database\": \"" + other_ + "\""), std::string::npos);
    EXPECT_EQ(run.out.find("BAD2"), std::string::npos);
}

TEST_F(ManyDatabases, SqliteHoldsEveryDatabaseUnderItsPrefix) {
#if !defined(RBDUMP_WITH_SQLITE)
    GTEST_SKIP() << "this rbdump was built without SQLite";
#endif
    const fs::path file = dir_ / "all.sqlite";
    clitest::Run run = Execute(kRbdump, {"sqlite", Arch(), broken_, other_, file.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("rbdump: 4 databases: 3 written, 1 failed"), std::string::npos);
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 command";
    clitest::Run read =
        Execute("/usr/bin/sqlite3",
                {file.string(),
                 "SELECT * FROM _database; SELECT name FROM sqlite_master ORDER BY name; "
                 "SELECT N FROM BIG2_U; SELECT N FROM A2_2_T;"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, (dir_ / "arch" / "BIG2.RBF").string() + "|BIG2|2\n" +
                            (dir_ / "arch" / "a2.rbf").string() + "|a2|1\n" + other_ +
                            "|A2_2|1\n"
                            "A2_2_T\nBIG2_T\nBIG2_U\n_database\na2_T\n"
                            "20\n21\n40\n41\n");
}

// The one SQLite file of several databases is the same for every --jobs, with databases that
// fail among them (one that cannot be opened, one whose second table breaks after its first was
// written): each costs only itself, its tables gone from the file as if it had not been given,
// and the names they had free for the databases after it (Q2's Q2_R2_T for Q2_R2's table, whose
// row warning then names it so); and every database's lines in its turn.
TEST_F(ManyDatabases, SqliteFileIsTheSameForEveryJobsAndWithoutTheFailures) {
#if !defined(RBDUMP_WITH_SQLITE)
    GTEST_SKIP() << "this rbdump was built without SQLite";
#endif
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 command";
    rbtest::Database cut{.dataName = "Q2.RBF"};
    for (const char *name : {"R2_T", "U", "V"})
        cut.tables.push_back(
            {.name = name,
             .columns = {{"N", COL_INTEGER}},
             .records = {{.fields = {rbtest::Int(1)}}, {.fields = {rbtest::Int(2)}}}});
    cut.tables[1].records[0].link = 0x7ffffff0;  // U's chain leaves the file after a record
    const std::string damaged = rbtest::Build(cut).WriteToDisk(dir_ / "cut").string();
    rbtest::Database after{.dataName = "Q2_R2.RBF"};
    after.tables.push_back(
        {.name = "T",
         .columns = {{"D", COL_DOUBLE}},
         .records = {{.fields = {rbtest::Double(NAN)}}, {.fields = {rbtest::Double(1.5)}}}});
    after.tables.push_back({.name = "E"});  // no columns: a warning as the database is opened
    const std::string renamed = rbtest::Build(after).WriteToDisk(dir_ / "cut").string();
    auto dump = [&](const std::vector<std::string> &databases, const char *jobs, std::string &err) {
        const fs::path file = dir_ / (std::string("dump") + jobs + ".sqlite");
        std::vector<std::string> args = {"sqlite", "--force", "--stop-on-damage", "--jobs", jobs};
        args.insert(args.end(), databases.begin(), databases.end());
        args.push_back(file.string());
        clitest::Run run = Execute(kRbdump, args);
        err = run.err;
        clitest::Run read = Execute("/usr/bin/sqlite3", {file.string(), ".dump"});
        EXPECT_EQ(read.status, 0) << read.err;
        return read.out;
    };
    std::string aloneErr;
    const std::string alone = dump({Arch(), other_, renamed}, "1", aloneErr);
    EXPECT_NE(alone.find("BIG2_U"), std::string::npos);
    EXPECT_NE(alone.find("\"Q2_R2_T\""), std::string::npos);
    EXPECT_NE(aloneErr.find("rbdump: 4 databases written"), std::string::npos) << aloneErr;
    std::string firstErr;
    for (const char *jobs : {"1", "3", "8"}) {
        std::string err;
        const std::string all = dump({Arch(), damaged, broken_, other_, renamed}, jobs, err);
        EXPECT_EQ(all, alone) << jobs;
        EXPECT_NE(err.find("Q2.RBF: table U"), std::string::npos) << err;
        EXPECT_NE(err.find("Q2_R2.RBF: Q2_R2_T: column D"), std::string::npos) << err;
        // Each database's lines in database order, those of its opening too (it is opened
        // ahead of its turn).
        const size_t cutLine = err.find("Q2.RBF: table U");
        const size_t brokenLine = err.find("BAD1.RBF: schema file refused");
        const size_t openLine = err.find("Q2_R2.RBF: a table without columns");
        EXPECT_NE(openLine, std::string::npos) << err;
        EXPECT_LT(cutLine, brokenLine) << err;
        EXPECT_LT(brokenLine, openLine) << err;
        EXPECT_NE(err.find("rbdump: 6 databases: 4 written, 2 failed"), std::string::npos) << err;
        if (firstErr.empty()) firstErr = err;
        else EXPECT_EQ(err, firstErr) << jobs;
    }
}

}  // namespace

namespace {

// A database with damaged tables among others: it is written as far as it reads, its damage
// lines name its data file, and the run ends with status 1, the same for every --jobs.
TEST(ManyDatabasesDamage, ADamagedTableCostsOnlyItsOwnRows) {
    const fs::path dir = clitest::ScratchDir("damage");
    fs::create_directories(dir / "in");
    const fs::path sample = fs::path(SAMPLE_DIR);
    fs::copy_file(sample / "SHOP1.RBF", dir / "in" / "GOOD1.RBF");
    fs::copy_file(sample / "SHOP2.RBF", dir / "in" / "GOOD2.RBF");
    fs::copy_file(sample / "SHOP1.RBF", dir / "in" / "CUT1.RBF");
    const std::string data = clitest::ReadFile(sample / "SHOP2.RBF");
    clitest::WriteFile(dir / "in" / "CUT2.RBF", data.substr(0, 1500));  // cut in CUSTOMER
    const std::string in = (dir / "in").string() + "/";
    std::string firstErr;
    for (const char *jobs : {"1", "4"}) {
        const fs::path out = dir / (std::string("out") + jobs);
        clitest::Run run = Execute(kRbdump, {"export", "--output", out.string(), "--jobs", jobs,
                                             "--decimal-scale", "2", in});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("rbdump: 2 databases exported\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("CUT2.RBF: table CUSTOMER is damaged"), std::string::npos)
            << run.err;
        EXPECT_EQ(Tree(out).size(), 8u);
        // A header and every record; a header and the four records before the cut.
        EXPECT_EQ(clitest::ParseCsv(clitest::ReadFile(out / "GOOD2" / "CUSTOMER.csv")).size(), 7u);
        EXPECT_EQ(clitest::ParseCsv(clitest::ReadFile(out / "CUT2" / "CUSTOMER.csv")).size(), 5u);
        if (firstErr.empty()) firstErr = run.err;
        else EXPECT_EQ(run.err, firstErr);
    }
}

}  // namespace
