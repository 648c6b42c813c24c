// SPDX-License-Identifier: MIT
// rbdump view from the command line: where the page goes, which tables it holds, how failures
// end the run, and how a damaged table is shown. What the page shows in a browser is in
// view_browser_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"

namespace {

namespace fs = std::filesystem;

// Runs in the test's own working directory, so callers pass -o; without it the page would land
// there.
clitest::Run Rbdump(const std::vector<std::string> &args) {
    return clitest::Execute(RBDUMP_PATH, args);
}

// rbdump run from dir, so that the page's default place is there.
clitest::Run RbdumpIn(const fs::path &dir, const std::vector<std::string> &args) {
    // The shell enters the directory given as $1, drops it with shift and replaces itself with the
    // program left in "$@". The status returned is then rbdump's own, and the quotes keep
    // arguments with spaces whole. If cd fails, && stops the line before rbdump runs.
    std::string command = "cd \"$1\" && shift && exec \"$@\"";
    // "sh" fills $0, which makes dir $1 and RBDUMP_PATH the first word after the shift. As cd
    // comes first, relative paths among the arguments are resolved against dir.
    std::vector<std::string> shellArgs = {"-c", command, "sh", dir.string(), RBDUMP_PATH};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return clitest::Execute("/bin/sh", shellArgs);
}

size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    // Stepping by one character also counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The page of the first run is the reference: the runs with --force, with -o and to standard
// output must each give the same bytes.
TEST(RbdumpView, PageGoesToItsDefaultNameAndIsNeverOverwrittenUnasked) {
    fs::path dir = clitest::SampleCopy();
    std::string db = (dir / "SHOP2.RBF").string();
    fs::path work = clitest::ScratchDir("work");

    clitest::Run run = RbdumpIn(work, {"view", db});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    std::string page = clitest::ReadFile(work / "SHOP2.html");
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1)
        << "only the page, no temporary file";

    // An existing file stays as it is without --force.
    clitest::WriteFile(work / "SHOP2.html", "mine");
    run = RbdumpIn(work, {"view", db});
    EXPECT_EQ(run.status, 7);
    EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
    EXPECT_EQ(clitest::ReadFile(work / "SHOP2.html"), "mine");
    run = RbdumpIn(work, {"view", "--force", db});
    ASSERT_EQ(run.status, 0) << run.err;
    // Holds only while the page carries nothing that differs between runs, such as a time or the
    // output's name.
    EXPECT_EQ(clitest::ReadFile(work / "SHOP2.html"), page);

    // -o names the file; - is standard output, with the same page.
    run = Rbdump({"view", db, "-o", (work / "other.html").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(clitest::ReadFile(work / "other.html"), page);
    run = Rbdump({"view", db, "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, page);
}

TEST(RbdumpView, TablesAreChosenByNameAndFailuresHaveTheirStatus) {
    fs::path dir = clitest::SampleCopy();
    std::string db = (dir / "SHOP2.RBF").string();

    // The names are given in lower case and against database order, to show that neither case nor
    // argument order matters.
    clitest::Run run = Rbdump({"view", db, "orders", "CUSTOMER", "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.out, "<section class=\"table\""), 2u);
    EXPECT_LT(run.out.find("data-name=\"CUSTOMER\""), run.out.find("data-name=\"ORDERS\""))
        << "tables come in database order";
    // The total stays that of the database, 4, though only two tables were asked for.
    EXPECT_NE(run.out.find("<dd>4 (2 shown)</dd>"), std::string::npos);
    EXPECT_EQ(run.out.find("RULES"), std::string::npos) << "the system table is never shown";

    fs::create_directories(dir / "alone");
    // SHOP2.RBF is copied without its SHOP1.RBF, which the error must name.
    fs::copy_file(dir / "SHOP2.RBF", dir / "alone" / "SHOP2.RBF");
    // The same bytes under another name: only the name can be the reason for the refusal.
    fs::copy_file(dir / "SHOP2.RBF", dir / "DATA.RBF");
    struct Failure {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // An empty message is found in any text, so the last case checks the status alone.
    const std::vector<Failure> failures = {
        {{"view", db, "ITEMS"}, 6, "no table named ITEMS"},
        {{"view", (dir / "NONE2.RBF").string()}, 3, "no such file"},
        {{"view", (dir / "alone" / "SHOP2.RBF").string()}, 4, "SHOP1.RBF"},
        {{"view", (dir / "DATA.RBF").string()}, 5, "name refused"},
        {{"view", db, "--decimal-scale", "17"}, 2, ""},
    };
    fs::path work = clitest::ScratchDir("work");
    for (const Failure &failure : failures) {
        SCOPED_TRACE(failure.args.back());
        std::vector<std::string> args = failure.args;
        args.insert(args.end(), {"-o", (work / "page.html").string()});
        run = Rbdump(args);
        EXPECT_EQ(run.status, failure.status) << run.err;
        EXPECT_NE(run.err.find(failure.message), std::string::npos) << run.err;
        // The cases share one output path, so a page left behind by one could make the next fail
        // with status 7 instead of its own.
        EXPECT_FALSE(fs::exists(work / "page.html"));
    }
    // Also catches a temporary file left under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 0);
}

TEST(RbdumpView, DamagedTablesAreShownAsFarAsTheyRead) {
    using namespace rbtest;
    // CHAIN's first record links to 0x7FFFFFF0, so its second is never reached though recordCount
    // says 2. In TEXTS the chain is whole and only the second NOTE points outside the data file.
    Database description{
        .dataName = "BROKE2.RBF",
        .tables = {
            {.name = "CHAIN",
             .columns = {{"N", COL_INTEGER}},
             .records = {{.fields = {Int(1)}, .link = 0x7FFFFFF0}, {.fields = {Int(2)}}},
             .recordCount = 2},
            {.name = "TEXTS",
             .columns = {{"N", COL_INTEGER}, {"NOTE", COL_VARTEXT}},
             .records = {{.fields = {Int(1), VarText("fine")}},
                         {.fields = {Int(2), VarTextDescriptor(0xFFFF, 100)}}}},
        }};
    fs::path dir = clitest::ScratchDir("db");
    std::string db = Build(description).WriteToDisk(dir).string();

    // The page is written whole; the damaged chain ends the run with its line and status 1.
    clitest::Run run = Rbdump({"view", db, "-o", "-"});
    // A table cut short gives status 1 even though the page is complete, hence the checks on both
    // outputs.
    ASSERT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("CHAIN: Reading stopped after 1 of the 2 records"), std::string::npos)
        << run.err;
    EXPECT_NE(clitest::Lines(run.err).back().find("table CHAIN is damaged: 1 row read of its 2"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("TEXTS: 1 value could not be read"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("<p class=\"note\">Reading stopped after 1 of the 2 records"),
              std::string::npos);
    // The array closes right after row 1, so nothing stands in for the lost record.
    EXPECT_NE(run.out.find("[\"1\"]\n]</script>"), std::string::npos) << "the row read is shown";
    // A value that can't be read costs only its own cell: the row stays, with its number 2 and the
    // reason in place of the text.
    EXPECT_NE(run.out.find("[\"2\",{\"bad\":\"(the text lies outside the data file)\"}]"),
              std::string::npos);
    // Both tables have damage, one in its chain and one in a value, so the remark is expected
    // twice.
    EXPECT_EQ(Count(run.out, "(see its notes)"), 2u);
}

}  // namespace
