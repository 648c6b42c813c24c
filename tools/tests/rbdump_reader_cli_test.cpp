// SPDX-License-Identifier: MIT
// rbdump on the exact-value reader, end to end: exact values against --as-host, the schema
// file's lookup and --schema, a stored record count that is short, a damaged table, and
// encodings that cannot match table names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// Runs the rbdump program on small databases in directories of the tests' own and judges it by
// exit status, standard output, the lines on standard error and the files left on disk. A test
// either describes its tables and has WriteDatabase turn them into files, or takes a copy of the
// sample database, changes the files around it and deletes the copy at its end. In both cases the
// path of the data file then goes to this helper, and the collected run comes back for checking.
// Nothing in memory is shared between the tests.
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

TEST(RbdumpReader, ADamagedTableCostsOnlyItselfUnlessTheRunStopsOnDamage) {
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
        // After the damaged table, so that a run that stops there writes no later table.
        Table after{
            .name = "AFTER", .columns = {{"Y", COL_INTEGER}}, .records = {{.fields = {Int(7)}}}};
        const std::string db =
            WriteDatabase(Database{.tables = {good, bad, after}}, "reader_damaged");
        const fs::path out = fs::path(db).parent_path() / "out";
        const std::string badFile = (name == "BAD" ? "BAD" : "_") + std::string(".csv");

        // By default every table is written, the damaged one as far as it could be read, and
        // the run ends with its line and status 1.
        fs::remove_all(out);
        clitest::Run run = Rbdump({"export", "--output", out.string(), db});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("table " + shown + " is damaged: 1 row read of its 2 records"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(clitest::ReadFile(out / "GOOD.csv"), "X\r\n1\r\n");
        EXPECT_EQ(clitest::ReadFile(out / badFile), "X\r\n1\r\n");
        EXPECT_EQ(clitest::ReadFile(out / "AFTER.csv"), "Y\r\n7\r\n");
        size_t files = 0;
        for (const auto &entry : fs::directory_iterator(out)) {
            ++files;
            EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos);
        }
        EXPECT_EQ(files, 3u);

        // --stop-on-damage: the run ends at the damaged table, whose file is not left.
        fs::remove_all(out);
        run = Rbdump({"export", "--stop-on-damage", "--output", out.string(), db});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("table " + shown + " is damaged after 1 of its 2 records"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::exists(out / "GOOD.csv"));
        for (const auto &entry : fs::directory_iterator(out))
            EXPECT_EQ(entry.path().filename(), "GOOD.csv") << "a partial file is left behind";

        // On standard output the stream ends with the damaged table's text before the damage,
        // the same for every --jobs and every run: with several threads the damaged table may
        // or may not have come to the head, and been written through, before it failed.
        for (const char *format : {"json", "ndjson", "sql", "pgcopy"}) {
            SCOPED_TRACE(format);
            const clitest::Run one =
                Rbdump({"export", "--jobs", "1", "--stop-on-damage", "--format", format, db});
            EXPECT_EQ(one.status, 1);
            EXPECT_NE(one.out.find("GOOD"), std::string::npos) << one.out;
            if (name == "BAD") {
                EXPECT_NE(one.out.find("BAD"), std::string::npos) << one.out;
            }
            EXPECT_EQ(one.out.find("AFTER"), std::string::npos) << one.out;
            for (int i = 0; i < 10; ++i) {
                const clitest::Run four =
                    Rbdump({"export", "--jobs", "4", "--stop-on-damage", "--format", format, db});
                EXPECT_EQ(four.out, one.out);
                EXPECT_EQ(four.err, one.err);
                EXPECT_EQ(four.status, one.status);
            }
        }
    }
}

// The sample with one link of CUSTOMER cut after its second record: every command reads every
// table, writes the two CUSTOMER rows before the damage and the three tables after it, and ends
// with status 1 and the one line that names CUSTOMER; --jobs changes nothing of it.
// A text outside the data file, with --stop-on-damage: the stream ends after the whole rows
// before it, in every format, the same for --jobs 1 and 4.
TEST(RbdumpReader, AFieldOutsideTheFileEndsTheStreamAfterWholeRows) {
    using namespace rbtest;
    Table good{.name = "GOOD", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(1)}}}};
    Table texts{.name = "TEXTS",
                .columns = {{"N", COL_INTEGER}, {"NOTE", COL_VARTEXT}},
                .records = {{.fields = {Int(1), VarText("fine")}},
                            {.fields = {Int(2), VarTextDescriptor(0xFFFF, 100)}}}};
    Table after{
        .name = "AFTER", .columns = {{"Y", COL_INTEGER}}, .records = {{.fields = {Int(7)}}}};
    const std::string db =
        WriteDatabase(Database{.tables = {good, texts, after}}, "reader_field_outside");
    const std::pair<const char *, const char *> ends[] = {
        {"json", "{\"N\":1,\"NOTE\":\"fine\"}"},
        {"ndjson", "{\"_table\":\"TEXTS\",\"N\":1,\"NOTE\":\"fine\"}\n"},
        {"sql", "(1, 'fine')"},
        {"pgcopy", "1\tfine\n"},
    };
    for (const auto &[format, end] : ends) {
        SCOPED_TRACE(format);
        const clitest::Run one =
            Rbdump({"export", "--jobs", "1", "--stop-on-damage", "--format", format, db});
        EXPECT_EQ(one.status, 1);
        EXPECT_NE(one.err.find("outside the data file"), std::string::npos) << one.err;
        ASSERT_GE(one.out.size(), std::string(end).size()) << one.out;
        EXPECT_EQ(one.out.substr(one.out.size() - std::string(end).size()), end) << one.out;
        const clitest::Run four =
            Rbdump({"export", "--jobs", "4", "--stop-on-damage", "--format", format, db});
        EXPECT_EQ(four.out, one.out);
        EXPECT_EQ(four.err, one.err);
    }
}

TEST(RbdumpReader, TheDamagedSampleCostsOnlyCustomerOnEveryCommand) {
    const fs::path dir = clitest::SampleCopy();
    const std::string db = (dir / "SHOP2.RBF").string();
    {
        std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(432);
        file.write("\x00\x00\xff\x7f", 4);
    }
    const std::string line = "table CUSTOMER is damaged: 2 rows read of its 6 records";
    auto damagedRun = [&](const clitest::Run &run) {
        EXPECT_EQ(run.status, 1) << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(line), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << "one line per damaged table";
    };
    const std::vector<std::vector<std::string>> commands = {
        {"tables", db},
        {"export", "--format", "csv", "--output", (dir / "out").string(), "--force", db},
        {"export", "--format", "json", db},
        {"export", "--format", "ndjson", "--salvage", db},
        {"export", "--format", "sql", "--dialect", "postgres", db},
        {"export", "--format", "pgcopy", "--deleted", db},
        {"view", "-o", "-", db},
    };
    for (const std::vector<std::string> &command : commands) {
        const std::string format = command.size() > 3 ? command[2] : std::string();
        SCOPED_TRACE(command[0] + " " + format);
        std::vector<std::string> one = command, four = command;
        if (command[0] != "view") {  // one page, written by one thread
            one.insert(one.begin() + 1, {"--jobs", "1"});
            four.insert(four.begin() + 1, {"--jobs", "4"});
        }
        const clitest::Run first = Rbdump(one);
        damagedRun(first);
        const clitest::Run second = Rbdump(four);
        EXPECT_EQ(second.out, first.out);
        EXPECT_EQ(second.err, first.err);
        EXPECT_EQ(second.status, first.status);
        if (command[0] == "export" && format != "csv") {
            for (const char *after : {"P-400", "ORDERS", "Jürgen"})
                EXPECT_NE(first.out.find(after), std::string::npos) << after;
        }
    }
    // BALANCE by the sample's decimal setting of 2, the default scale.
    EXPECT_EQ(clitest::ReadFile(dir / "out" / "CUSTOMER.csv"),
              "ID,NAME,CITY,SINCE,BALANCE,NOTE\r\n1,Anna Berg,Oslo,1998-06-30,1250.50,Prefers "
              "e-mail\r\n2,Jürgen Müller,Köln,1987-02-28,-300.00,\"Says: \"\"call after 5\"\", "
              "not before\"\r\n");
    EXPECT_EQ(Lines(clitest::ReadFile(dir / "out" / "ORDERS.csv")).size(), 5u);
    const clitest::Run listed = Rbdump({"tables", db});
    EXPECT_NE(listed.out.find("CUSTOMER        2        6  damaged (stores 6)\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("ARCHIVE"), std::string::npos);
    // --stop-on-damage: the run ends at CUSTOMER, as it always did.
    const clitest::Run stopped = Rbdump({"export", "--stop-on-damage", "--format", "json", db});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out.find("ORDERS"), std::string::npos);
    fs::remove_all(dir);
}

// The sample's ORDERS: its deleted record at 0x40e (fields at 0x418) comes out with --deleted,
// marked, among the live rows in chain order; a column of the table's own named like an extra
// column is renamed by the reserved-name rule.
TEST(RbdumpReader, DeletedRecordsAndPositionsInCsv) {
    const std::string db = std::string(SAMPLE_DIR) + "/SHOP2.RBF";
    const clitest::Run run = Rbdump({"export", "--deleted", "--decimal-scale", "2", db, "ORDERS"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out)[0], "ORDERNO,CUSTID,CODE,DAY,AT,QTY,TOTAL,_position,_state\r");
    EXPECT_EQ(Lines(run.out)[3], "1003,2,P-300,1998-07-02,00:00:00,6,15.00,1048,deleted\r");
    EXPECT_EQ(Lines(run.out).size(), 7u);  // header, 4 live, 2 deleted

    using namespace rbtest;
    Table t{.name = "T",
            .columns = {{"_STATE", COL_INTEGER}, {"_positio", COL_TEXT, 4}},
            .records = {{.fields = {Int(5), Text("x")}}}};
    const std::string own = WriteDatabase(Database{.tables = {t}}, "reader_extra_names");
    const clitest::Run renamed = Rbdump({"export", "--format", "ndjson", "--past-count", own});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_NE(renamed.out.find("\"_STATE_2\":5,\"_positio\":\"x\",\"_position\":"),
              std::string::npos)
        << renamed.out;
    EXPECT_NE(renamed.out.find("\"_state\":\"live\"}"), std::string::npos) << renamed.out;
}

// The kept hostile inputs that show the rules of damage and recovery, read by rbdump: what each
// mode writes, row by row, and the status it ends with.
TEST(RbdumpReader, KeptInputsShowTheRulesOfDamageAndRecovery) {
    struct Case {
        const char *input;
        std::vector<std::string> options;
        std::string out;
        int status;
    };
    const std::string cut = "a-link-cut-before-the-next-table2.rbf";
    const std::string dead = "deleted-records-among-the-live2.rbf";
    const Case cases[] = {
        // The damaged table's rows before the cut, then the table after it.
        {cut.c_str(), {}, "CUT N\n1\n2\nAFTER N\n42\n", 1},
        // Salvage finds the two records cut off, after the table's own, marked.
        {cut.c_str(),
         {"--salvage"},
         "CUT N _position _state\n1 74 live\n2 88 live\n3 102 salvaged\n4 116 salvaged\n"
         "AFTER N _position _state\n42 130 live\n",
         1},
        // A plain read passes over the deleted records; --position tells where each row lies.
        {dead.c_str(), {"--position"}, "T N _position\n1 74\n3 102\n", 0},
        // The deleted record is decoded where the chain meets it; the one written as a header
        // alone is dead_unread, its field null (here the TSV's empty field), never guessed.
        {dead.c_str(),
         {"--deleted"},
         "T N _position _state\n1 74 live\n2 88 deleted\n3 102 live\n 116 dead_unread\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + (c.options.empty() ? "" : c.options[0]));
        std::vector<std::string> args = {"export", "--format", "ndjson"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(std::string(HOSTILE_INPUTS_DIR) + "/" + c.input);
        const clitest::Run run = Rbdump(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Each NDJSON row as its table's name (when it starts a table) and values.
        std::string shown, table;
        for (const std::string &line : Lines(run.out)) {
            std::vector<std::pair<std::string, std::string>> members;
            for (size_t at = 1; at < line.size();) {
                const size_t colon = line.find("\":", at);
                const size_t end = line.find_first_of(",}", colon);
                members.emplace_back(line.substr(at + 1, colon - at - 1),
                                     line.substr(colon + 2, end - colon - 2));
                at = end + 1;
            }
            std::string row;
            if (members[0].second != table) {
                table = members[0].second;
                shown += table.substr(1, table.size() - 2);
                for (size_t m = 1; m < members.size(); ++m) shown += " " + members[m].first;
                shown += "\n";
            }
            for (size_t m = 1; m < members.size(); ++m) {
                std::string value = members[m].second;
                if (value == "null") value.clear();
                if (value.size() >= 2 && value.front() == '"')
                    value = value.substr(1, value.size() - 2);
                row += (m > 1 ? " " : "") + value;
            }
            shown += row + "\n";
        }
        EXPECT_EQ(shown, c.out);
    }
}

TEST(RbdumpReader, EncodingsThatCannotMatchTableNamesAreRefused) {
    const fs::path dir = clitest::SampleCopy();
    const std::string db = (dir / "SHOP2.RBF").string();
    // UTF-16 and UCS-4 spend several bytes on each letter and EBCDIC places the letters at other
    // codes, so the stored bytes of CUSTOMER would not read as that name.
    for (const char *encoding : {"UTF-16", "UTF-16LE", "UCS-4", "EBCDIC-US"}) {
        clitest::Run run = Rbdump({"--encoding", encoding, "export", db, "CUSTOMER"});
        EXPECT_EQ(run.status, 2) << encoding << ": " << run.err;
        EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // The first two keep ASCII letters at their own byte values and raw converts nothing, so
    // CUSTOMER is still found.
    for (const char *encoding : {"CP850", "ISO-8859-1", "raw"}) {
        clitest::Run run = Rbdump({"--encoding", encoding, "export", db, "CUSTOMER"});
        EXPECT_EQ(run.status, 0) << encoding << ": " << run.err;
    }
    fs::remove_all(dir);
}

}  // namespace
