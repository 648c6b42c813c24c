// SPDX-License-Identifier: MIT
// rbdump and minimal_host run end to end on the bundled sample database: every subcommand's
// output is checked against the sample's description, and every failure against its exit
// status and its one line on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_support.h"
#include "db_builder.h"
#include "sample_shop.h"

namespace {

namespace fs = std::filesystem;
using clitest::Execute;
using clitest::Lines;

// The build passes the program's path as a string macro. The tests run it as a separate process,
// so they see what a shell would: exit status, standard output and standard error.
const std::string kRbdump = RBDUMP_PATH;

// Returns copies in the order of the description. Several tests match the n-th table with the n-th
// line of output, so this order is part of what they check.
std::vector<sample::Table> UserTables() {
    std::vector<sample::Table> tables;
    for (const sample::Table &t : sample::Shop())
        if (!t.system) tables.push_back(t);
    return tables;
}

// Deleted rows stay in the description but must not appear in the output, so expected counts come
// from here and not from rows.size().
size_t LiveRows(const sample::Table &table) {
    size_t n = 0;
    for (const sample::Row &row : table.rows) n += row.deleted ? 0 : 1;
    return n;
}

// SetUp gives every test a fresh copy of the database. Tests may therefore put files beside it or
// resize it without affecting one another; TearDown removes the directory with all they left in
// it.
class RbdumpCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = clitest::SampleCopy();
        db_ = (dir_ / "SHOP2.RBF").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The argument list is taken by value so that a test can pass a braced list. With stdoutPath
    // set, standard output goes to that path, for example a device that refuses writes.
    clitest::Run Rbdump(std::vector<std::string> args, const std::string &stdoutPath = "") {
        return Execute(kRbdump, args, stdoutPath);
    }

    fs::path dir_;
    std::string db_;
};

TEST_F(RbdumpCli, TablesListsUserTablesWithRecordsCountedByReading) {
    clitest::Run run = Rbdump({"tables", db_});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = Lines(run.out);
    std::vector<sample::Table> tables = UserTables();
    // The first line is the heading, so table i stands on line i + 1. The size is asserted before
    // the loop because the loop indexes the lines without a further check.
    ASSERT_EQ(lines.size(), tables.size() + 1) << run.out;
    for (size_t i = 0; i < tables.size(); ++i) {
        // %63s leaves room for the terminating zero in the 64 bytes. The scan splits at white
        // space, which works because the sample's names hold none.
        char name[64];
        unsigned long long records = 0, columns = 0;
        ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), "%63s %llu %llu", name, &records, &columns), 3)
            << lines[i + 1];
        EXPECT_EQ(name, tables[i].name);
        EXPECT_EQ(records, LiveRows(tables[i])) << name;
        EXPECT_EQ(columns, tables[i].columns.size()) << name;
    }
}

TEST_F(RbdumpCli, SchemaGivesEveryColumnsTypeAndSettings) {
    clitest::Run run = Rbdump({"schema", db_});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<int, std::string> kinds = {{COL_INTEGER, "integer"}, {COL_REAL, "real"},
                                              {COL_TEXT, "text"},       {COL_DATE, "date"},
                                              {COL_TIME, "time"},       {COL_DECIMAL, "decimal"},
                                              {COL_DOUBLE, "double"},   {COL_VARTEXT, "vartext"}};
    std::vector<std::string> lines = Lines(run.out);
    size_t at = 0;
    for (const sample::Table &table : UserTables()) {
        while (at < lines.size() && lines[at].rfind("TABLE " + table.name + " ", 0) != 0) ++at;
        ASSERT_LT(at, lines.size()) << "no TABLE line for " << table.name;
        at += 2;  // the table line and the column heading
        for (size_t c = 0; c < table.columns.size(); ++c, ++at) {
            ASSERT_LT(at, lines.size());
            char name[64], kind[64];
            int number = 0, width = 0;
            ASSERT_EQ(
                std::sscanf(lines[at].c_str(), "%d %63s %63s %d", &number, name, kind, &width), 4)
                << lines[at];
            EXPECT_EQ(number, static_cast<int>(c + 1));
            EXPECT_EQ(name, table.columns[c].name);
            EXPECT_EQ(kind, kinds.at(table.columns[c].type)) << lines[at];
            // MM/DD/YY and the decimal setting 2 of the sample's settings block.
            if (table.columns[c].type == COL_DATE) {
                EXPECT_NE(lines[at].find("flags=0x214100 (D MM YY sep='/')"), std::string::npos)
                    << lines[at];
            }
            if (table.columns[c].type == COL_DECIMAL) {
                EXPECT_NE(lines[at].find("decimal setting=2"), std::string::npos) << lines[at];
            }
        }
    }
    EXPECT_EQ(run.out.find("RULES"), std::string::npos) << "the system table is not shown";

    clitest::Run one = Rbdump({"schema", db_, "orders"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out.rfind("TABLE ORDERS (7 columns)\n", 0), 0u) << one.out;
    EXPECT_EQ(one.out.find("CUSTOMER"), std::string::npos);
}

// Text as the filter hands it over: cut into pieces of 128 bytes, each trimmed on its own. A
// piece that ends in two or more spaces keeps one of them in variable text, none in fixed
// text (but one in a fixed-text piece of 128 bytes).
std::string FilterTrimmed(const std::string &stored, bool variable) {
    // The piece length matters, not only the end of the whole text: spaces that end a 128-byte
    // piece in the middle of a long text are cut as well. An empty text skips the loop and stays
    // empty.
    std::string out;
    for (size_t at = 0; at < stored.size(); at += 128) {
        std::string piece = stored.substr(at, 128);
        size_t n = piece.size(), last = 0;
        // Finds the last byte that is not a space, looking at indexes n - 1 down to 1. Index 0 is
        // not examined, so a piece of nothing but spaces gives last = 0, as if its first byte were
        // a letter, and keeps at least that byte. Stopping at 1 also keeps the unsigned index from
        // wrapping.
        for (size_t i = n - 1; i >= 1; --i)
            if (piece[i] != ' ') {
                last = i;
                break;
            }
        size_t kept = n;
        // For "ab" and three spaces, n is 5 and last is 1, which is below 3: fixed text keeps 2
        // bytes, variable text 3. With a single trailing space last is n - 2, so the piece stays
        // whole. Pieces shorter than 3 bytes are not trimmed.
        if (n >= 3 && last < n - 2) kept = variable || n == 128 ? last + 2 : last + 1;
        out += piece.substr(0, kept);
    }
    return out;
}

// Text exactly as stored: fixed text less its trailing pad spaces, variable text whole.
std::string ExactText(const std::string &stored, bool variable) {
    if (variable) return stored;
    // A text of spaces alone has no last non-space byte and becomes empty. The explicit test keeps
    // npos out of the arithmetic.
    size_t end = stored.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : stored.substr(0, end + 1);
}

// What a value of the description looks like in the CSV export: exactly as stored, or with
// --as-host as the filter hands it to a host.
// Decimals by the sample's decimal setting of 2, the default scale: its cents with a point.
std::string CentsText(int64_t cents) {
    const uint64_t units = cents < 0 ? static_cast<uint64_t>(-cents) : static_cast<uint64_t>(cents);
    std::string fraction = std::to_string(units % 100);
    if (fraction.size() < 2) fraction.insert(0, "0");
    return (cents < 0 ? "-" : "") + std::to_string(units / 100) + "." + fraction;
}

std::string Expected(const sample::Value &v, const sample::Column &column, bool asHost) {
    char text[64];
    switch (v.kind) {
        case sample::Value::Kind::Null: return "";
        case sample::Value::Kind::Integer: return std::to_string(v.number);
        case sample::Value::Kind::Decimal: return CentsText(v.number);
        case sample::Value::Kind::Text: {
            // A fixed text field holds the column's length rounded up to even, padded with spaces.
            std::string stored = sample::ToCp850(v.text);
            if (column.type == COL_TEXT)
                stored.resize(std::max<size_t>(4, (column.length + 1u) & ~1u), ' ');
            const bool variable = column.type == COL_VARTEXT;
            return sample::FromCp850(asHost ? FilterTrimmed(stored, variable)
                                            : ExactText(stored, variable));
        }
        case sample::Value::Kind::Date:
            std::snprintf(text, sizeof(text), "%04d-%02d-%02d", v.year, v.month, v.day);
            return text;
        case sample::Value::Kind::Time:
            std::snprintf(text, sizeof(text), "%02d:%02d:%02d", static_cast<int>(v.number / 3600),
                          static_cast<int>(v.number / 60 % 60), static_cast<int>(v.number % 60));
            return text;
        default: return {};
    }
}

// trace --max-calls N: the trace's first N lines, then one that says it was cut; a limit at or
// above the trace's length changes nothing.
TEST_F(RbdumpCli, TraceMaxCallsCutsTheTraceWithALineSayingSo) {
    const clitest::Run whole = Rbdump({"trace", db_});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<std::string> all = clitest::Lines(whole.out);
    ASSERT_GT(all.size(), 20u);
    for (size_t n : {size_t{1}, size_t{10}, all.size() - 1, all.size(), all.size() + 5}) {
        SCOPED_TRACE(n);
        const clitest::Run cut = Rbdump({"trace", "--max-calls", std::to_string(n), db_});
        EXPECT_EQ(cut.status, 0) << cut.err;
        EXPECT_EQ(cut.err, "");
        if (n >= all.size()) {
            EXPECT_EQ(cut.out, whole.out);
            continue;
        }
        std::vector<std::string> lines = clitest::Lines(cut.out);
        ASSERT_EQ(lines.size(), n + 1);
        EXPECT_EQ(lines.back(),
                  "# the trace was cut here, after " + std::to_string(n) + " calls (--max-calls)");
        lines.pop_back();
        EXPECT_EQ(lines, std::vector<std::string>(all.begin(), all.begin() + n));
    }
}

TEST_F(RbdumpCli, CsvExportOfEveryTableReadsBackAsTheDescription) {
    // The two routes differ in text alone: the exact one drops the padding of fixed text, the
    // other shows the filter's trimming. Numbers, dates and nulls are held to the same expectation
    // in both.
    for (bool asHost : {false, true}) {
        SCOPED_TRACE(asHost ? "--as-host" : "exact");
        for (const sample::Table &table : UserTables()) {
            SCOPED_TRACE(table.name);
            std::vector<std::string> args = {"export", db_, table.name};
            if (asHost) args.push_back("--as-host");
            clitest::Run run = Rbdump(args);
            ASSERT_EQ(run.status, 0) << run.err;
            std::vector<clitest::CsvRow> rows = clitest::ParseCsv(run.out);
            // One heading row plus the live rows. Rows are counted after CSV parsing and not by
            // lines, because a quoted field can contain line breaks.
            ASSERT_EQ(rows.size(), LiveRows(table) + 1);
            ASSERT_EQ(rows[0].size(), table.columns.size());
            for (size_t c = 0; c < table.columns.size(); ++c)
                EXPECT_EQ(rows[0][c].text, table.columns[c].name);
            // Starts behind the heading and advances on live rows alone, so it stays in step with
            // the output while the loop walks the description with its deleted rows.
            size_t r = 1;
            for (const sample::Row &row : table.rows) {
                if (row.deleted) continue;
                const clitest::CsvRow &got = rows[r++];
                ASSERT_EQ(got.size(), row.values.size());
                for (size_t c = 0; c < row.values.size(); ++c) {
                    const sample::Value &v = row.values[c];
                    const clitest::CsvField &cell = got[c];
                    // r has already moved on to the next row, so r - 1 is the number of the row
                    // being compared.
                    SCOPED_TRACE("row " + std::to_string(r - 1) + " column " +
                                 table.columns[c].name);
                    // Null and empty text have the same characters in CSV, namely none. The quotes
                    // are the one thing that tells them apart, which is why the parser records
                    // them and both cases check them.
                    if (v.kind == sample::Value::Kind::Null) {
                        EXPECT_EQ(cell.text, "");
                        EXPECT_FALSE(cell.quoted) << "a null is an empty field, not \"\"";
                    } else if (v.kind == sample::Value::Kind::Real) {
                        // The text is parsed at the width of the column and compared as a number,
                        // so the test does not depend on how many digits are printed. A real goes
                        // through strtof because its decimal text, read as a double, need not
                        // equal the float's value.
                        EXPECT_EQ(std::strtof(cell.text.c_str(), nullptr),
                                  static_cast<float>(v.real))
                            << cell.text;
                    } else if (v.kind == sample::Value::Kind::Double) {
                        EXPECT_EQ(std::strtod(cell.text.c_str(), nullptr), v.real) << cell.text;
                    } else {
                        EXPECT_EQ(cell.text, Expected(v, table.columns[c], asHost));
                        if (v.kind == sample::Value::Kind::Text && v.text.empty()) {
                            EXPECT_TRUE(cell.quoted) << "an empty text is \"\"";
                        }
                    }
                }
            }
        }
    }
}

TEST_F(RbdumpCli, ExportOptionsChangeTheRendering) {
    // Decimal scale and --null; --raw gives the stored day number and seconds.
    clitest::Run scaled =
        Rbdump({"export", db_, "CUSTOMER", "--decimal-scale", "2", "--null", "NULL"});
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    std::vector<clitest::CsvRow> rows = clitest::ParseCsv(scaled.out);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[1][4].text, "1250.50");
    EXPECT_EQ(rows[2][4].text, "-300.00");
    EXPECT_EQ(rows[3][2].text, "NULL");  // O'Hara has no city

    clitest::Run raw = Rbdump({"export", db_, "ORDERS", "--raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    rows = clitest::ParseCsv(raw.out);
    ASSERT_GE(rows.size(), 2u);
    uint32_t day = sample::JulianDay(1998, 7, 1);
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", day & 0xFF, day >> 8 & 0xFF,
                  day >> 16 & 0xFF, day >> 24);
    EXPECT_EQ(rows[1][3].text, hex);
    EXPECT_EQ(rows[1][4].text, std::to_string(9 * 3600 + 30 * 60));

    // Text in code page 850 by default, unchanged with raw.
    clitest::Run utf8 = Rbdump({"export", db_, "CUSTOMER"});
    clitest::Run bytes = Rbdump({"--encoding", "raw", "export", db_, "CUSTOMER"});
    ASSERT_EQ(bytes.status, 0) << bytes.err;
    EXPECT_NE(utf8.out.find("Köln"), std::string::npos);
    EXPECT_NE(bytes.out.find("K\x94ln"), std::string::npos);
    EXPECT_EQ(bytes.out.find("Köln"), std::string::npos);

    // The second file type names the same database.
    clitest::Run other = Rbdump({"--type", "1211", "export", db_, "CUSTOMER"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out, utf8.out);
}

TEST_F(RbdumpCli, OutputDirectoryHoldsOneCompleteFilePerTable) {
    const char *formats[] = {"csv", "tsv", "json", "ndjson"};
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        fs::path out = dir_ / (std::string("out_") + format);
        clitest::Run run = Rbdump({"export", db_, "--format", format, "--output", out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        std::set<std::string> files;
        for (const auto &entry : fs::directory_iterator(out))
            files.insert(entry.path().filename().string());
        std::set<std::string> expected;
        for (const sample::Table &t : UserTables()) expected.insert(t.name + "." + format);
        EXPECT_EQ(files, expected);
        for (const sample::Table &t : UserTables()) {
            std::string text = clitest::ReadFile(out / (t.name + "." + format));
            std::vector<std::string> lines = Lines(text);
            if (std::string(format) == "ndjson") {
                EXPECT_EQ(lines.size(), LiveRows(t)) << t.name;
            } else if (std::string(format) == "json") {
                // "[", one line per row, "]" (or "[]" alone)
                EXPECT_EQ(lines.size(), LiveRows(t) == 0 ? 1 : LiveRows(t) + 2) << t.name;
                EXPECT_EQ(text.back(), '\n');
            } else if (std::string(format) == "tsv") {
                EXPECT_EQ(lines.size(), LiveRows(t) + 1) << t.name;  // line breaks are escaped
            }
        }
    }
    // JSON on standard output: one object, a member per table, nulls as null.
    clitest::Run json = Rbdump({"export", db_, "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const sample::Table &t : UserTables())
        EXPECT_NE(json.out.find("\"" + t.name + "\": ["), std::string::npos) << t.name;
    EXPECT_NE(json.out.find("\"CITY\":null"), std::string::npos);
    EXPECT_NE(json.out.find("\"NOTE\":\"\""), std::string::npos);
    EXPECT_NE(json.out.find("\"NOTE\":\"first line\\nsecond line\\r\\nthird line\""),
              std::string::npos);
}

TEST_F(RbdumpCli, EveryFailureHasItsStatusAndOneLine) {
    // A data file without its schema, one whose name breaks the rule, and one whose schema
    // lists no table.
    fs::create_directories(dir_ / "alone");
    fs::copy_file(dir_ / "SHOP2.RBF", dir_ / "alone" / "SHOP2.RBF");
    fs::copy_file(dir_ / "SHOP2.RBF", dir_ / "SHOPX.RBF");
    clitest::WriteFile(dir_ / "NONE2.RBF", std::string(64, '\0'));
    clitest::WriteFile(dir_ / "NONE1.RBF", std::string(1024, '\0'));
    fs::create_directories(dir_ / "file_not_dir");
    clitest::WriteFile(dir_ / "plain_file", "x");
    const std::string alone = (dir_ / "alone" / "SHOP2.RBF").string();
    const std::string badName = (dir_ / "SHOPX.RBF").string();
    const std::string noTables = (dir_ / "NONE2.RBF").string();
    const std::string missing = (dir_ / "NOPE2.RBF").string();
    fs::copy_file(dir_ / "SHOP2.RBF", dir_ / "EMPT2.RBF");
    clitest::WriteFile(dir_ / "EMPT1.RBF", "");
    const std::string empty = (dir_ / "EMPT2.RBF").string();
    fs::create_directories(dir_ / "pair");
    for (const char *name : {"SHOP1.RBF", "SHOP2.RBF"})
        fs::copy_file(dir_ / name, dir_ / "pair" / name);
    fs::copy_file(dir_ / "SHOP1.RBF", dir_ / "pair" / "ONLY1.RBF");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> mentions;  // on the stderr line
        std::string stdoutPath = "";
    };
    const std::vector<Case> cases = {
        {{"tables", missing}, 3, {missing, "no such file"}},
        // The hints for the next step: the directory's data file, or that it holds none; the
        // data file of a schema file given for it; a schema file that is empty.
        {{"export", (dir_ / "file_not_dir").string()}, 3, {"file_not_dir", "holds no data file"}},
        {{"export", "--as-host", (dir_ / "file_not_dir").string()},
         3,
         {"file_not_dir", "holds no data file"}},
        {{"schema", (dir_ / "pair").string()},
         3,
         {"is a directory: name its data file, " + (dir_ / "pair" / "SHOP2.RBF").string()}},
        {{"tables", (dir_ / "SHOP1.RBF").string()},
         5,
         {(dir_ / "SHOP1.RBF").string() + " is the schema file; the data file is " + db_}},
        {{"export", "--as-host", (dir_ / "SHOP1.RBF").string()},
         5,
         {"is the schema file; the data file is"}},
        {{"tables", (dir_ / "pair" / "ONLY1.RBF").string()}, 5, {"its data file, ONLY2.RBF"}},
        {{"tables", empty}, 5, {"EMPT1.RBF: schema file refused: it is empty"}},
        {{"export", "--as-host", empty}, 5, {"EMPT1.RBF: schema file refused: it is empty"}},
        {{"tables", alone}, 4, {(dir_ / "alone" / "SHOP1.RBF").string(), "schema file not opened"}},
        {{"schema", badName}, 5, {badName, "fifth character from the end"}},
        {{"--type", "1300", "tables", db_}, 5, {db_, "file type 1300"}},
        {{"tables", noTables}, 5, {"NONE1.RBF", "schema file refused"}},
        {{"export", db_, "--format", "ndjson", "CUSTOMER", "NOSUCH"}, 6, {db_, "NOSUCH"}},
        {{"schema", db_, "NOSUCH"}, 6, {db_, "NOSUCH"}},
        {{"export", db_}, 2, {"several tables"}},
        {{"export", db_, "CUSTOMER", "ORDERS"}, 2, {"one table"}},
        {{"--encoding", "NO-SUCH-SET", "tables", db_}, 2, {"NO-SUCH-SET"}},
        {{"--filter", "/nonexistent/librbfilter.so", "tables", db_}, 1, {"filter not loaded"}},
        {{"export", db_, "CUSTOMER"}, 7, {"standard output", "write error"}, "/dev/full"},
        {{"export", db_, "--output", (dir_ / "plain_file" / "sub").string()}, 7, {"plain_file"}},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        clitest::Run run = Rbdump(c.args, c.stdoutPath);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("rbdump: ", 0), 0u) << lines[0];
        for (const std::string &m : c.mentions)
            EXPECT_NE(lines[0].find(m), std::string::npos) << lines[0];
        EXPECT_EQ(run.out, "") << "nothing on standard output before the failure";
    }
    // No output directory appears for a run that could not create it.
    EXPECT_FALSE(fs::exists(dir_ / "plain_file" / "sub"));
}

// The filter takes a data-file name of at most 147 characters; a longer one is refused with
// the status of a refused schema file, which rbdump must not report as one.
TEST_F(RbdumpCli, ADataFileNameTooLongForTheFilterIsSaidAsSuch) {
    const std::string base = (dir_ / "").string();
    const std::string file = "/SHOP2.RBF";
    ASSERT_LT(base.size() + file.size(), 140u) << "the temporary directory's path is too long";
    for (size_t length : {size_t{147}, size_t{148}, size_t{168}}) {
        SCOPED_TRACE(length);
        const fs::path dir = base + std::string(length - base.size() - file.size(), 'd');
        fs::create_directories(dir);
        fs::copy_file(dir_ / "SHOP1.RBF", dir / "SHOP1.RBF", fs::copy_options::overwrite_existing);
        fs::copy_file(dir_ / "SHOP2.RBF", dir / "SHOP2.RBF", fs::copy_options::overwrite_existing);
        const std::string db = (dir / "SHOP2.RBF").string();
        ASSERT_EQ(db.size(), length);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"trace", db},
              std::vector<std::string>{"export", "--as-host", "--format", "json", db}}) {
            SCOPED_TRACE(args[0]);
            const clitest::Run run = Rbdump(args);
            if (length <= 147) {
                EXPECT_EQ(run.status, 0) << run.err;
                continue;
            }
            EXPECT_EQ(run.status, 5);
            std::vector<std::string> lines = Lines(run.err);
            ASSERT_EQ(lines.size(), 1u) << run.err;
            EXPECT_NE(
                lines[0].find("at most 147 characters, this one has " + std::to_string(length)),
                std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find("shorter path"), std::string::npos) << lines[0];
            EXPECT_EQ(lines[0].find("schema file refused"), std::string::npos) << lines[0];
        }
        // The exact-value reader has no such limit.
        EXPECT_EQ(Rbdump({"tables", db}).status, 0);
    }
}

TEST_F(RbdumpCli, CommandLineMistakesAreUsageErrorsSaidInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the whole line on stderr
    };
    const std::vector<Case> cases = {
        {{},
         "rbdump: no command given: tables, schema, export, sqlite, sql, trace, view or encodings "
         "(rbdump --help)"},
        {{"bogus", db_},
         "rbdump: unknown command 'bogus': the commands are tables, schema, "
         "export, sqlite, sql, trace, view or encodings"},
        {{"--type", "1211", "bogus"},
         "rbdump: unknown command 'bogus': the commands are "
         "tables, schema, export, sqlite, sql, trace, view or encodings"},
        {{"tables"}, "rbdump: tables: DB is required"},
        {{"tables", db_, "extra"}, "rbdump: unexpected argument 'extra'"},
        {{"--bogus", "tables", db_}, "rbdump: unknown option '--bogus'"},
        {{"export", db_, "--format", "xml"},
         "rbdump: --format: 'xml' is not one of csv, tsv, json, ndjson, sql, pgcopy, xlsx"},
        {{"export", db_, "--decimal-scale", "abc"},
         "rbdump: --decimal-scale: 'abc' is not a number from 0 to 16"},
        {{"export", db_, "--decimal-scale", "17"},
         "rbdump: --decimal-scale: '17' is not a number from 0 to 16"},
        {{"export", db_, "--decimal-scale", "-1"},
         "rbdump: --decimal-scale: '-1' is not a number from 0 to 16"},
        {{"view", db_, "--decimal-scale", "abc"},
         "rbdump: --decimal-scale: 'abc' is not a number from 0 to 16"},
        {{"view", db_, "--decimal-scale", "17"},
         "rbdump: --decimal-scale: '17' is not a number from 0 to 16"},
        {{"--type", "70000", "tables", db_},
         "rbdump: --type: '70000' is not a number from 0 to 65535"},
        {{"export", db_, "--null"}, "rbdump: --null needs a value"},
        // An option that the chosen format or command does not take is refused, not ignored.
        {{"export", db_, "CUSTOMER", "--format", "json", "--delimiter", ";"},
         "rbdump: --delimiter is not for --format json: it is for --format csv"},
        {{"export", db_, "CUSTOMER", "--format", "sql", "--no-header"},
         "rbdump: --no-header is not for --format sql: it is for --format csv and tsv"},
        {{"export", db_, "CUSTOMER", "--format", "ndjson", "--null", "NULL"},
         "rbdump: --null is not for --format ndjson: it is for --format csv and tsv"},
        {{"export", db_, "CUSTOMER", "--dialect", "postgres"},
         "rbdump: --dialect is not for --format csv: it is for --format sql"},
        {{"export", db_, "CUSTOMER", "--format", "pgcopy", "--dialect", "mysql"},
         "rbdump: --dialect is not for --format pgcopy: it is for --format sql"},
        {{"export", db_, "CUSTOMER", "--format", "sql", "--raw"},
         "rbdump: --raw is not for --format sql: it is for --format csv, tsv, json and ndjson"},
        {{"export", db_, "CUSTOMER", "--format", "pgcopy", "--time-format", "%H"},
         "rbdump: --time-format is not for --format pgcopy: it is for --format csv, tsv, json, "
         "ndjson and xlsx"},
        {{"schema", db_, "--drop"}, "rbdump: --drop is not for schema: it is for schema --sql"},
        {{"schema", db_, "--decimal-scale", "2"},
         "rbdump: --decimal-scale is not for schema: it is for schema --sql and schema --json"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        clitest::Run run = Rbdump(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
    // Options may follow the command; a file type in range that the filter does not read is
    // the filter's refusal.
    EXPECT_EQ(Rbdump({"tables", db_, "--type", "1211"}).status, 0);
    EXPECT_EQ(Rbdump({"tables", db_, "--type", "65535"}).status, 5);

    clitest::Run help = Rbdump({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("export"), std::string::npos);
    // Every command's help shows a number option alike, with no type of CLI11's own.
    for (const char *command : {"export", "view", "sqlite", "schema"}) {
        clitest::Run commandHelp = Rbdump({command, "--help"});
        EXPECT_EQ(commandHelp.status, 0) << command;
        EXPECT_NE(commandHelp.out.find("--decimal-scale N"), std::string::npos) << command;
        EXPECT_EQ(commandHelp.out.find("INT"), std::string::npos) << commandHelp.out;
    }
    clitest::Run version = Rbdump({"--version"});
    EXPECT_EQ(version.status, 0);
    std::vector<std::string> lines = Lines(version.out);
    ASSERT_EQ(lines.size(), 2u) << version.out;
    EXPECT_EQ(lines[0], std::string("rbdump ") + RBDUMP_VERSION);
    EXPECT_EQ(lines[1].rfind("filter stamp: Jun 30 1998 12:01:06 (a fixed value of the file "
                             "format's era",
                             0),
              0u)
        << lines[1];
    EXPECT_NE(lines[1].find("not the date it was built"), std::string::npos) << lines[1];
    // Help and version text that cannot be written is a write error, as any output is.
    for (const char *flag : {"--help", "--version"}) {
        clitest::Run full = Rbdump({flag}, "/dev/full");
        EXPECT_EQ(full.status, 7) << flag;
        EXPECT_EQ(full.err.rfind("rbdump: standard output: write error", 0), 0u) << full.err;
    }
}

// A database made up here: its tables' names and their contents.
class RbdumpBuilt : public ::testing::Test {
protected:
    void SetUp() override { dir_ = clitest::ScratchDir("db"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds the database, writes it into the scratch directory and returns the path to give as
    // DB. The built form is kept in built_ because the warning test needs the record positions
    // from it; a second call replaces it.
    std::string Write(const rbtest::Database &db) {
        built_ = rbtest::Build(db);
        return built_.WriteToDisk(dir_).string();
    }

    clitest::Run Rbdump(std::vector<std::string> args) { return Execute(kRbdump, args); }

    fs::path dir_;
    rbtest::BuiltDatabase built_;
};

// One integer column N whose values count up from 0, so the expected export can be written down:
// two records give 0 and 1.
rbtest::Table OneRecordTable(std::string name, int records = 1) {
    rbtest::Table table{.name = std::move(name), .columns = {{"N", COL_INTEGER}}};
    for (int i = 0; i < records; ++i) table.records.push_back({.fields = {rbtest::Int(i)}});
    return table;
}

TEST_F(RbdumpBuilt, TablesAlignsByDisplayWidthAndEscapesControlCharacters) {
    // The names cover the ways in which bytes, characters and columns differ. The two Chinese
    // characters take 6 bytes and 4 columns, the name with two É takes 5 bytes and 3 columns, and
    // the name of eight spaces is shown as two quotes. Counting bytes would misalign the list.
    rbtest::Database db;
    for (const char *name : {"ORDERS", "A\tB", "        ", "\xE6\x97\xA5\xE6\x9C\xAC",
                             "\xC3\x89T\xC3\x89", "X\nY\x01", "LONGNAME"})
        db.tables.push_back(OneRecordTable(name, 3));
    std::string data = Write(db);
    clitest::Run run = Rbdump({"--encoding", "UTF-8", "tables", data});
    ASSERT_EQ(run.status, 0) << run.err;
    // The names as they are shown, then their padding up to the widest (LONGNAME, 8 columns).
    const std::vector<std::pair<std::string, size_t>> shown = {{"TABLE", 3},
                                                               {"ORDERS", 2},
                                                               {"A\\tB", 4},
                                                               {"\"\"", 6},
                                                               {"\xE6\x97\xA5\xE6\x9C\xAC", 4},
                                                               {"\xC3\x89T\xC3\x89", 5},
                                                               {"X\\nY\\x01", 0},
                                                               {"LONGNAME", 0}};
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), shown.size()) << run.out;
    for (size_t i = 0; i < shown.size(); ++i) {
        // Index 0 is the heading. The other lines end alike because each table was given 3 records
        // and 1 column.
        std::string expected = shown[i].first + std::string(shown[i].second, ' ') +
                               (i == 0 ? "  RECORDS  COLUMNS" : "        3        1");
        EXPECT_EQ(lines[i], expected) << i;
    }
    // With -1 the names come alone, without heading, padding or counts. The expected text
    // therefore starts at index 1 and ignores the second member of the pairs.
    clitest::Run names = Rbdump({"--encoding", "UTF-8", "tables", "-1", data});
    ASSERT_EQ(names.status, 0) << names.err;
    std::string expected;
    for (size_t i = 1; i < shown.size(); ++i) expected += shown[i].first + "\n";
    EXPECT_EQ(names.out, expected);
    // schema names its tables the same way.
    clitest::Run schema = Rbdump({"--encoding", "UTF-8", "schema", data});
    ASSERT_EQ(schema.status, 0) << schema.err;
    std::string headings;
    // Picks out the TABLE lines, so the test checks how names are shown and not how columns are
    // described.
    for (const std::string &line : Lines(schema.out))
        if (line.rfind("TABLE ", 0) == 0) headings += line + "\n";
    expected.clear();
    for (size_t i = 1; i < shown.size(); ++i)
        expected += "TABLE " + shown[i].first + " (1 columns)\n";
    EXPECT_EQ(headings, expected);
}

TEST_F(RbdumpBuilt, TheTableMemberOfNdjsonNeverMeetsAColumnOfItsName) {
    rbtest::Database db;
    // The names are made to collide in a chain. In shared output the row's own member takes
    // _table, so the column _table becomes _table_2; ignoring case that meets _TABLE_2, which then
    // becomes _TABLE_2_2.
    db.tables.push_back({.name = "EDGE",
                         .columns = {{"_table", COL_TEXT, 4}, {"_TABLE_2", COL_INTEGER}},
                         .records = {{.fields = {rbtest::Text("x"), rbtest::Int(5)}}}});
    std::string data = Write(db);
    // The reader and the routine table name their columns alike.
    for (const char *route : {"", "--as-host"}) {
        SCOPED_TRACE(route);
        // Adds the route's option behind the given arguments. For the reader the route is empty
        // and nothing is added, since an empty string would reach the program as an argument of
        // its own.
        auto args = [&](std::vector<std::string> given) {
            if (*route != '\0') given.push_back(route);
            return given;
        };
        clitest::Run shared = Rbdump(args({"export", "--format", "ndjson", data}));
        ASSERT_EQ(shared.status, 0) << shared.err;
        EXPECT_EQ(shared.out, "{\"_table\":\"EDGE\",\"_table_2\":\"x\",\"_TABLE_2_2\":5}\n");
        // In a file of its own a row has no table member, and the columns keep their names.
        fs::path out = dir_ / ("out" + std::string(route));
        // The directory name contains the route, so the second pass does not find the files of the
        // first.
        clitest::Run own =
            Rbdump(args({"export", "--format", "ndjson", "--output", out.string(), data}));
        ASSERT_EQ(own.status, 0) << own.err;
        EXPECT_EQ(clitest::ReadFile(out / "EDGE.ndjson"), "{\"_table\":\"x\",\"_TABLE_2\":5}\n");
    }
}

TEST_F(RbdumpBuilt, WarningsNameTheirTableColumnAndRecord) {
    // The routine table cuts a 16-digit decimal to 14 digits; the reader keeps it, and warns of
    // stored words that make no decimal. Either way the warning names the same places.
    struct Route {
        std::vector<std::string> options;
        rbtest::Field troubled;
    };
    const Route routes[] = {{{"--as-host"}, rbtest::Decimal(1234567890123456)},
                            {{}, rbtest::DecimalWords(12000, 0, 0, 0)}};
    for (const Route &route : routes) {
        SCOPED_TRACE(route.options.empty() ? "reader" : "routine table");
        rbtest::Database db;
        db.tables.push_back({.name = "FIRST",
                             .columns = {{"N", COL_INTEGER}, {"TOTAL", COL_DECIMAL}},
                             .records = {{.fields = {rbtest::Int(1), rbtest::Decimal(5)}},
                                         {.fields = {rbtest::Int(2), route.troubled}},
                                         {.fields = {rbtest::Int(3), route.troubled}}}});
        db.tables.push_back({.name = "SECOND",
                             .columns = {{"PRICE", COL_DECIMAL}},
                             .records = {{.fields = {route.troubled}}}});
        std::string data = Write(db);
        std::vector<std::string> args = {"export", "--format", "json", data};
        args.insert(args.end(), route.options.begin(), route.options.end());
        clitest::Run run = Rbdump(args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = Lines(run.err);
        // The first value of each column, then the run's end: the count of each column's.
        ASSERT_EQ(lines.size(), 4u) << run.err;
        EXPECT_EQ(lines[2].rfind("rbdump: warning: FIRST: column TOTAL: 2 values written "
                                 "differently from what is stored (2 ",
                                 0),
                  0u)
            << lines[2];
        EXPECT_EQ(lines[3].rfind("rbdump: warning: SECOND: column PRICE: 1 value written "
                                 "differently from what is stored (1 ",
                                 0),
                  0u)
            << lines[3];
        EXPECT_EQ(lines[0].rfind("rbdump: warning: FIRST: column TOTAL, record 2 (position " +
                                     std::to_string(built_.tables[0].records[1].position) + "): ",
                                 0),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[1].rfind("rbdump: warning: SECOND: column PRICE, record 1 (position " +
                                     std::to_string(built_.tables[1].records[0].position) + "): ",
                                 0),
                  0u)
            << lines[1];
    }
}

TEST_F(RbdumpBuilt, AOneColumnNullRowIsNoBlankLine) {
    rbtest::Database db;
    db.tables.push_back(
        {.name = "ONE",
         .columns = {{"S", COL_TEXT, 4}},
         .records = {{.fields = {rbtest::Null()}}, {.fields = {rbtest::Text("x")}}}});
    std::string data = Write(db);
    clitest::Run csv = Rbdump({"export", data});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // A null is normally an empty field, but in a table of one column that would leave an empty
    // line, which many readers skip. The row is written as two quotes instead, so the number of
    // rows survives.
    EXPECT_EQ(csv.out, "S\r\n\"\"\r\nx\r\n");
    clitest::Run tsv = Rbdump({"export", "--format", "tsv", data});
    // TSV does not quote otherwise, yet it uses the same two quotes for this row.
    EXPECT_EQ(tsv.out, "S\n\"\"\nx\n");
}

TEST_F(RbdumpCli, TraceShowsTheSessionInCallingOrder) {
    clitest::Run run = Rbdump({"trace", db_});
    ASSERT_EQ(run.status, 0) << run.err;
    // The trace is text, so the test sorts it by markers: lines that begin with Fx are calls into
    // the filter, and the SO lines are what the filter delivers.
    std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> calls;
    size_t recordBreaks = 0;
    std::vector<std::string> sections;
    for (const std::string &line : lines) {
        // Cuts the line at the bracket, leaving the name without arguments or result, so that
        // calls can be compared and counted.
        if (line.rfind("Fx", 0) == 0) calls.push_back(line.substr(0, line.find('(')));
        if (line.find("SO 5 Break(5, ") != std::string::npos) ++recordBreaks;
        // The marker is 19 characters long including the opening quote, so the name begins at name
        // + 19. Eight characters are taken because the filter pads table names to that width.
        size_t name = line.find("SO 19 SectionName(\"");
        if (name != std::string::npos) sections.push_back(line.substr(name + 19, 8));
    }
    ASSERT_FALSE(calls.empty());
    // The order of the first calls and the last one frames the session: the routine table is
    // fetched first, and the process data is released after everything else.
    EXPECT_EQ(calls.front(), "FxGetRtns");
    EXPECT_EQ(calls[1], "FxAllocProc");
    EXPECT_EQ(calls[2], "FxLocalUp");
    EXPECT_EQ(calls.back(), "FxFreeProc");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FxSetSoRtn"), 10);
    // Moving from table to table does not reopen the stream, so a single close is expected for the
    // whole database.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FxStreamClose"), 1);
    size_t live = 0;
    std::vector<std::string> names;
    for (const sample::Table &t : UserTables()) {
        live += LiveRows(t);
        // Eight spaces are appended and the result is cut to 8, which pads short names the way the
        // trace shows them.
        names.push_back((t.name + "        ").substr(0, 8));
    }
    // One record break per live row across the user tables. Equal totals mean that deleted rows
    // cause none.
    EXPECT_EQ(recordBreaks, live);
    EXPECT_EQ(sections, names);
    // The schema file is opened by the name the filter derived, as given.
    EXPECT_NE(run.out.find("Open PATH \"" + (dir_ / "SHOP1.RBF").string() + "\" flags=1 -> 0"),
              std::string::npos);
    // The close is checked by itself, since a schema file left open would not change the exported
    // data.
    EXPECT_NE(run.out.find("SHOP1.RBF Close -> 0"), std::string::npos);
}

TEST_F(RbdumpCli, AFilterLoadedByPathReadsLikeTheLinkedOne) {
    // The linked filter's output serves as the expectation, so the test needs no description of
    // the format: both ways of loading must give the same bytes.
    clitest::Run linked = Rbdump({"export", db_, "--format", "ndjson"});
    clitest::Run loaded =
        Rbdump({"--filter", RBFILTER_LIBRARY_PATH, "export", db_, "--format", "ndjson"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, linked.out);
}

TEST_F(RbdumpCli, MinimalHostPrintsEveryTableAndRecord) {
    clitest::Run run = Execute(MINIMAL_HOST_PATH, {db_});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> expected;
    for (const sample::Table &t : UserTables()) {
        size_t at = 0;
        while (at < lines.size() && lines[at].rfind("TABLE " + t.name, 0) != 0) ++at;
        ASSERT_LT(at, lines.size()) << t.name;
        // "columns: ..." then one line per record (text with line breaks adds lines; CUSTOMER
        // holds one such value of three lines).
        size_t end = at + 2;
        while (end < lines.size() && !lines[end].empty()) ++end;
        size_t extra = t.name == "CUSTOMER" ? 2 : 0;
        EXPECT_EQ(end - at - 2, LiveRows(t) + extra) << t.name;
        // Then, for a table of two records or more, its first record decoded again after the
        // saved place was restored, and the rest read on from there, the same as before.
        if (LiveRows(t) < 2) continue;
        ASSERT_LT(end + 2, lines.size()) << t.name;
        EXPECT_EQ(lines[end + 1], "again: " + lines[at + 2]) << t.name;
        EXPECT_EQ(lines[end + 2],
                  "restored: " + std::to_string(LiveRows(t) - 1) + " records read on, the same")
            << t.name;
    }
    EXPECT_EQ(run.out.find("RULES"), std::string::npos);
    // Dates as calendar dates, times as seconds since midnight.
    EXPECT_NE(run.out.find("1 | Anna Berg | Oslo | 1998-06-30 | 125050 | Prefers e-mail\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("1004 | 4 | P-400 | 1999-12-31 | 24:00:00 | 1 | 4900\n"),
              std::string::npos);
}

// A data file larger than 4 GiB (here the sample followed by a hole) is read up to 4 GiB,
// with one warning whatever the command.
TEST_F(RbdumpCli, DataFileLargerThan4GiBIsWarnedOnce) {
    // Through the reader and through the routine table alike.
    const std::vector<std::vector<std::string>> commands = {
        {"tables", db_},
        {"export", "--format", "json", db_},
        {"export", "--as-host", "--format", "json", db_},
    };
    // The expected outputs are taken while the file still has its normal size, because the test
    // then changes that same file in place.
    std::vector<clitest::Run> plain;
    for (const std::vector<std::string> &args : commands) {
        plain.push_back(Rbdump(args));
        ASSERT_EQ(plain.back().status, 0) << plain.back().err;
    }
    std::error_code failure;
    // This is 4 GiB plus one byte, the smallest size over the limit. Growing a file this way
    // normally takes no disk space, but some file systems refuse it, and then the test is skipped
    // instead of failing.
    fs::resize_file(db_, 0x100000001ull, failure);
    if (failure) GTEST_SKIP() << "no file of 4 GiB here: " << failure.message();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i][1]);
        const clitest::Run run = Rbdump(commands[i]);
        // The second argument tells the routes apart; for the tables command it is the database
        // path, which also counts as the reader's route.
        const bool viaReader = commands[i][1] != "--as-host";
        if (viaReader && sizeof(void *) == 4) {
            // The reader holds the whole data file in its address space, which a 32-bit
            // process cannot give 4 GiB: it refuses the file, and says why.
            EXPECT_NE(run.status, 0);
            EXPECT_NE(run.err.find("cannot be mapped or read into memory"), std::string::npos)
                << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        // Standard error is compared as a whole, so a second warning, for instance one per table,
        // would fail here.
        EXPECT_EQ(run.err, "rbdump: warning: " + db_ +
                               ": the data file is larger than 4 GiB; records and texts past "
                               "4 GiB cannot be read\n");
        // The added bytes lie behind the sample's data, so the output must not differ from the run
        // before the resize.
        EXPECT_EQ(run.out, plain[i].out);
    }
}

// Starts rbdump without waiting for it, so the caller can send signals meanwhile. The caller has
// to check for -1 and must collect the process with waitpid.
pid_t Start(const std::vector<std::string> &args, int stdoutFd, const std::string &errPath) {
    return clitest::Spawn(kRbdump, args, stdoutFd, errPath);
}

using clitest::StatusOf;

// Lists the temporary files in an output directory. The error code makes a directory that does not
// exist yet give an empty list, which happens when rbdump is looked at before it has created it.
std::vector<std::string> PartialFiles(const fs::path &dir) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(dir, ignored)) {
        std::string name = entry.path().filename().string();
        // The suffix has 8 characters; requiring more than 8 skips a file named by the suffix
        // alone and keeps the subtraction from wrapping.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0)
            found.push_back(name);
    }
    return found;
}

TEST_F(RbdumpBuilt, ASignalRemovesTheFilesBeingWrittenAndKeepsTheFinishedOnes) {
    // Two tables large enough that their export takes a while after the small one is done.
    rbtest::Database db;
    db.tables.push_back(OneRecordTable("SMALL", 2));
    for (const char *name : {"BIG1", "BIG2"}) {
        rbtest::Table big{.name = name, .columns = {{"N", COL_INTEGER}, {"T", COL_TEXT, 400}}};
        for (int i = 0; i < 60000; ++i)
            big.records.push_back(
                {.fields = {rbtest::Int(i), rbtest::Text(std::string(390, 'a' + i % 26))}});
        db.tables.push_back(std::move(big));
    }
    std::string data = Write(db);
    const fs::path whole = dir_ / "whole";
    ASSERT_EQ(Rbdump({"export", "--jobs", "1", "--output", whole.string(), data}).status, 0);
    int devnull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devnull, 0);
    // One table at a time, and three at once: then both big tables may be being written.
    int removedWhileWritten = 0;
    for (const char *jobs : {"1", "3"}) {
        for (int number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE("--jobs " + std::string(jobs) + ", signal " + std::to_string(number));
            fs::path out = dir_ / ("out" + std::string(jobs) + "-" + std::to_string(number));
            // rbdump runs in slices of a tenth of a millisecond, stopped in between, until a
            // big table's temporary file is there (and the small table's file is in place); the
            // signal then waits for it when it goes on. Slices of wall time bound how far it gets
            // however fast the machine is; but a loaded machine may leave this process waiting
            // longer than the whole export takes, and then rbdump ends within one slice: the
            // run is made again, up to five times.
            std::string partial;
            int waited = 0;
            pid_t pid = -1;
            for (int attempt = 0; attempt < 5 && partial.empty(); ++attempt) {
                fs::remove_all(out);
                pid = Start({"export", "--jobs", jobs, "--output", out.string(), data}, devnull,
                            (dir_ / "err").string());
                ASSERT_GT(pid, 0);
                // A run that ends is reaped by the waitpid that finds it no longer stopped.
                bool running = kill(pid, SIGSTOP) == 0 && waitpid(pid, &waited, WUNTRACED) == pid &&
                               WIFSTOPPED(waited);
                while (running) {
                    // A big table with a quarter of it still to write, so that it is not
                    // finished before the signal is taken when rbdump goes on.
                    for (const std::string &name : PartialFiles(out)) {
                        std::error_code gone;
                        if (name.find("BIG") == std::string::npos ||
                            fs::file_size(out / name, gone) * 4 >
                                fs::file_size(whole / (name.substr(1, 4) + ".csv")) * 3)
                            continue;
                        if (!gone && fs::exists(out / "SMALL.csv")) partial = name;
                    }
                    if (!partial.empty()) {
                        kill(pid, number);
                        kill(pid, SIGCONT);
                        break;
                    }
                    kill(pid, SIGCONT);
                    usleep(100);
                    kill(pid, SIGSTOP);
                    running = waitpid(pid, &waited, WUNTRACED) == pid && WIFSTOPPED(waited);
                }
            }
            ASSERT_FALSE(partial.empty())
                << "the export ended before a big table was being written";
            ASSERT_EQ(waitpid(pid, &waited, 0), pid);
            EXPECT_EQ(StatusOf(waited), 128 + number);
            EXPECT_EQ(clitest::ReadFile(dir_ / "err"), "");
            EXPECT_TRUE(PartialFiles(out).empty()) << partial << " is left";
            EXPECT_EQ(clitest::ReadFile(out / "SMALL.csv"), "N\r\n0\r\n1\r\n");
            // A table that was being written has no file, unless its thread finished it
            // before the signal was taken (a loaded machine may run the signal's thread
            // late); one that is there is whole.
            std::string table = partial.substr(1, 4);
            if (!fs::exists(out / (table + ".csv"))) ++removedWhileWritten;
            for (const char *big : {"BIG1.csv", "BIG2.csv"}) {
                if (fs::exists(out / big)) {
                    EXPECT_EQ(clitest::ReadFile(out / big), clitest::ReadFile(whole / big)) << big;
                }
            }
            if (std::string(jobs) == "1" && table == "BIG2") {
                EXPECT_TRUE(fs::exists(out / "BIG1.csv"));
            }
        }
    }
    close(devnull);
    // The signal removes what is being written rather than waiting for it to be finished: of
    // six runs signalled with a quarter of a table still to write, not every one can have
    // finished it first.
    EXPECT_GT(removedWhileWritten, 0);
}

// Runs rbdump in slices of a tenth of a millisecond (as the signal test above) until a temporary
// file is in dir, then calls act(pid) and lets it go on; made again, up to five times, when a
// loaded machine lets it end first. prepare() readies each attempt. The run's exit status as a
// shell shows it, or -1 when it never got there.
int WhenAPartialFileIsThere(const std::vector<std::string> &command, const fs::path &dir,
                            const std::string &errPath, const std::function<void()> &prepare,
                            const std::function<void(pid_t)> &act) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull < 0) return -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        prepare();
        int waited = 0;
        const pid_t pid = Start(command, devnull, errPath);
        if (pid <= 0) break;
        bool running = kill(pid, SIGSTOP) == 0 && waitpid(pid, &waited, WUNTRACED) == pid &&
                       WIFSTOPPED(waited);
        while (running) {
            if (!PartialFiles(dir).empty()) {
                act(pid);
                kill(pid, SIGCONT);
                close(devnull);
                return waitpid(pid, &waited, 0) == pid ? StatusOf(waited) : -1;
            }
            kill(pid, SIGCONT);
            usleep(100);
            kill(pid, SIGSTOP);
            running = waitpid(pid, &waited, WUNTRACED) == pid && WIFSTOPPED(waited);
        }
    }
    close(devnull);
    return -1;
}

// Whether this rbdump was built with its SQLite writer (the 32-bit build is not).
bool RbdumpHasSqlite() {
    const clitest::Run run = Execute(kRbdump, {"sqlite", "none2.rbf", "none.sqlite"});
    return run.err.find("built without SQLite") == std::string::npos;
}

rbtest::Table BigTable(std::string name) {
    rbtest::Table big{.name = std::move(name),
                      .columns = {{"N", COL_INTEGER}, {"T", COL_TEXT, 400}}};
    for (int i = 0; i < 30000; ++i)
        big.records.push_back(
            {.fields = {rbtest::Int(i), rbtest::Text(std::string(390, 'a' + i % 26))}});
    return big;
}

// view, stopped by a signal while its page is written, removes the page's temporary file as
// export and sqlite remove theirs.
TEST_F(RbdumpBuilt, ASignalDuringViewRemovesItsPartialPage) {
    const std::string data = Write({.tables = {BigTable("BIG")}});
    const fs::path out = dir_ / "out";
    const int status = WhenAPartialFileIsThere(
        {"view", "-o", (out / "page.html").string(), data}, out, (dir_ / "err").string(), [] {},
        [](pid_t pid) { kill(pid, SIGTERM); });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_TRUE(PartialFiles(out).empty());
    EXPECT_FALSE(fs::exists(out / "page.html"));
}

// The data file cut while a command writes its file: one line and status 8, not SIGBUS, and no
// temporary file left behind.
TEST_F(RbdumpBuilt, ADataFileCutDuringTheRunEndsItWithAMessageAndNoFileLeft) {
    const std::string whole =
        Write({.tables = {OneRecordTable("SMALL", 2), BigTable("BIG"), BigTable("BIG2")}});
    const fs::path out = dir_ / "out";
    const std::string data = (dir_ / "CUT2.RBF").string();
    fs::copy_file(dir_ / "SAMPLE1.RBF", dir_ / "CUT1.RBF");
    const std::vector<std::vector<std::string>> commands = {
        {"export", "--jobs", "3", "--output", out.string(), data},
        {"sqlite", data, (out / "cut.sqlite").string()},
        {"view", "-o", (out / "cut.html").string(), data},
    };
    const bool sqlite = RbdumpHasSqlite();
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command[0]);
        if (command[0] == "sqlite" && !sqlite) continue;
        const int status = WhenAPartialFileIsThere(
            command, out, (dir_ / "err").string(),
            [&] { fs::copy_file(whole, data, fs::copy_options::overwrite_existing); },
            [&](pid_t) { fs::resize_file(data, 2 * 4096); });
        EXPECT_EQ(status, 8);
        EXPECT_EQ(clitest::ReadFile(dir_ / "err"),
                  "rbdump: " + data + ": the data file changed while it was read\n");
        // A table finished before the cut keeps its file, as before any failure of a later one.
        EXPECT_TRUE(PartialFiles(out).empty());
        EXPECT_FALSE(fs::exists(out / "cut.sqlite"));
        EXPECT_FALSE(fs::exists(out / "cut.html"));
    }
}

// A file that appears at the SQLite file's name while it is written is kept: without --force
// the finished file is not renamed over it.
TEST_F(RbdumpBuilt, AFileThatAppearsAtTheSqliteNameMeanwhileIsKept) {
    if (!RbdumpHasSqlite()) GTEST_SKIP() << "rbdump was built without SQLite";
    const std::string data = Write({.tables = {BigTable("BIG")}});
    const fs::path out = dir_ / "out";
    const int status = WhenAPartialFileIsThere(
        {"sqlite", data, (out / "late.sqlite").string()}, out, (dir_ / "err").string(), [] {},
        [&](pid_t) { clitest::WriteFile(out / "late.sqlite", "late"); });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(clitest::ReadFile(dir_ / "err"), "rbdump: " + (out / "late.sqlite").string() +
                                                   ": already exists (--force replaces it)\n");
    EXPECT_EQ(clitest::ReadFile(out / "late.sqlite"), "late");
    EXPECT_TRUE(PartialFiles(out).empty());
}

TEST_F(RbdumpCli, AReaderThatGoesAwayEndsTheRunQuietly) {
    // One table at a time and several at once (the default is the machine's cores), whichever
    // table first meets the closed pipe.
    const std::vector<std::vector<std::string>> commands = {
        {"export", "--format", "ndjson", db_},
        {"export", "--jobs", "1", "--format", "ndjson", db_},
        {"export", "--jobs", "3", "--format", "json", db_},
        {"export", "--jobs", "3", "--format", "sql", db_},
    };
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command[1] + " " + command[2]);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);  // nobody reads
        fs::path err = dir_ / "err";
        pid_t pid = Start(command, fds[1], err.string());
        close(fds[1]);
        ASSERT_GT(pid, 0);
        int waited = 0;
        ASSERT_EQ(waitpid(pid, &waited, 0), pid);
        EXPECT_EQ(StatusOf(waited), 141);
        EXPECT_EQ(clitest::ReadFile(err), "");
    }
}

TEST_F(RbdumpBuilt, StandardOutputThatCannotBeWrittenEndsTheRunAsWithOneJob) {
    rbtest::Database db;
    // Six tables for three jobs, so that several are in progress when the first write fails.
    for (int i = 0; i < 6; ++i) db.tables.push_back(OneRecordTable("T" + std::to_string(i), 50));
    const std::string data = Write(db);
    for (const char *format : {"json", "ndjson", "sql", "pgcopy"}) {
        SCOPED_TRACE(format);
        clitest::Run one = clitest::Execute(
            kRbdump, {"export", "--jobs", "1", "--format", format, data}, "/dev/full");
        EXPECT_EQ(one.status, 7);
        EXPECT_EQ(one.err, "rbdump: standard output: write error: No space left on device\n");
        clitest::Run many = clitest::Execute(
            kRbdump, {"export", "--jobs", "3", "--format", format, data}, "/dev/full");
        // The run with one job sets the standard. With several jobs the failure may be met by more
        // than one of them, and still one message and the same status may come out.
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.err, one.err);
    }
}

// The temporary files (in $TMPDIR) of the tables on standard output that wait for their turn.
std::vector<std::string> OpenFilesUnder(pid_t pid, const fs::path &dir) {
    // Looks at the descriptors of the process through /proc instead of listing the directory. A
    // file that was opened and then unlinked has no directory entry, but its link here still
    // begins with the old path. If the process has gone, the list is empty.
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto &entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        fs::path target = fs::read_symlink(entry.path(), ignored);
        if (target.string().rfind(dir.string(), 0) == 0) found.push_back(target.string());
    }
    return found;
}

TEST_F(RbdumpBuilt, ASignalLeavesNoTemporaryFileOfStandardOutput) {
    rbtest::Database db;
    for (const char *name : {"BIG1", "BIG2", "BIG3"}) {
        rbtest::Table big{.name = name, .columns = {{"N", COL_INTEGER}, {"T", COL_TEXT, 400}}};
        for (int i = 0; i < 20000; ++i)
            big.records.push_back(
                {.fields = {rbtest::Int(i), rbtest::Text(std::string(390, 'a' + i % 26))}});
        db.tables.push_back(std::move(big));
    }
    const std::string data = Write(db);
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const char *saved = std::getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    // No memory for tables that wait (RBDUMP_JOBS_MEMORY=0), and nobody reads the pipe: the
    // first table fills it and waits, the others are written to their temporary files
    // meanwhile.
    setenv("RBDUMP_JOBS_MEMORY", "0", 1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = Start({"export", "--jobs", "3", "--format", "ndjson", data}, fds[1],
                      (dir_ / "err").string());
    unsetenv("RBDUMP_JOBS_MEMORY");
    if (saved != nullptr) setenv("TMPDIR", before.c_str(), 1);
    else unsetenv("TMPDIR");
    close(fds[1]);
    ASSERT_GT(pid, 0);
    bool spooling = false;
    for (int i = 0; i < 5000 && !spooling; ++i) {
        spooling = !OpenFilesUnder(pid, tmp).empty();
        if (!spooling) usleep(1000);
    }
    EXPECT_TRUE(spooling) << "no table waited in a temporary file";
    kill(pid, SIGINT);
    int waited = 0;
    ASSERT_EQ(waitpid(pid, &waited, 0), pid);
    close(fds[0]);
    EXPECT_EQ(StatusOf(waited), 130);
    EXPECT_EQ(clitest::ReadFile(dir_ / "err"), "");
    EXPECT_TRUE(fs::is_empty(tmp));
}

// What a reader of standard output through a pipe is given, and how the run ended.
clitest::Run ThroughAPipe(const std::vector<std::string> &args, const fs::path &errPath) {
    clitest::Run run;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    const pid_t pid = Start(args, fds[1], errPath.string());
    close(fds[1]);
    char buffer[1 << 16];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int waited = 0;
    if (pid <= 0 || waitpid(pid, &waited, 0) != pid) {
        ADD_FAILURE() << "rbdump did not run";
        return run;
    }
    run.status = StatusOf(waited);
    run.err = clitest::ReadFile(errPath);
    return run;
}

// Through a pipe the tables that wait for their turn give it their blocks as they are (pages
// of their own). The stream is the one --jobs 1 writes, whether they wait in memory or, past
// RBDUMP_JOBS_MEMORY (2 MiB: a block or two), partly in temporary files; and a damaged table
// costs that table, or ends the export there, as with one job.
TEST_F(RbdumpBuilt, ThroughAPipeTablesThatWaitGiveTheSameStreamAsOneJob) {
    const auto big = [](const std::string &name) {
        rbtest::Table table{.name = name, .columns = {{"N", COL_INTEGER}, {"T", COL_TEXT, 400}}};
        for (int i = 0; i < 6000; ++i)
            table.records.push_back(
                {.fields = {rbtest::Int(i), rbtest::Text(std::string(390, 'a' + i % 26))}});
        return table;
    };
    rbtest::Database whole, damaged;
    for (int i = 0; i < 4; ++i) whole.tables.push_back(big("BIG" + std::to_string(i)));
    // Its variable text lies past the end of the data file, which the small table after it
    // leaves within 128 KiB of the record.
    damaged.tables = {
        big("BIG0"),
        big("BIG1"),
        {.name = "DAMAGED",
         .columns = {{"N", COL_INTEGER}, {"V", COL_VARTEXT}},
         .records = {{.fields = {rbtest::Int(1), rbtest::VarText("ok")}},
                     {.fields = {rbtest::Int(2), rbtest::VarTextDescriptor(0xFFFF, 50)}}}},
        OneRecordTable("AFTER", 50)};
    const std::string wholeData = rbtest::Build(whole).WriteToDisk(dir_ / "whole").string();
    const std::string damagedData = rbtest::Build(damaged).WriteToDisk(dir_ / "damaged").string();
    struct Case {
        std::string data;
        std::vector<std::string> options;
        int status;
    };
    for (const Case &c : {Case{wholeData, {}, 0}, Case{damagedData, {}, 1},
                          Case{damagedData, {"--stop-on-damage"}, 1}}) {
        for (const char *format : {"json", "ndjson", "sql", "pgcopy"}) {
            std::vector<std::string> args = {"export", "--format", format, c.data};
            args.insert(args.end(), c.options.begin(), c.options.end());
            std::vector<std::string> oneJob = args, threeJobs = args;
            oneJob.insert(oneJob.begin() + 1, {"--jobs", "1"});
            threeJobs.insert(threeJobs.begin() + 1, {"--jobs", "3"});
            const clitest::Run one = Execute(kRbdump, oneJob);
            EXPECT_EQ(one.status, c.status) << one.err;
            for (const char *memory : {"", "2"}) {
                SCOPED_TRACE(c.data + (c.options.empty() ? "" : " " + c.options[0]) + ", " +
                             format + ", RBDUMP_JOBS_MEMORY=" + memory);
                setenv("RBDUMP_JOBS_MEMORY", memory, 1);
                const clitest::Run many = ThroughAPipe(threeJobs, dir_ / "err");
                unsetenv("RBDUMP_JOBS_MEMORY");
                EXPECT_EQ(many.status, one.status);
                EXPECT_EQ(many.err, one.err);
                EXPECT_EQ(many.out.size(), one.out.size());
                EXPECT_TRUE(many.out == one.out);
            }
        }
    }
}

}  // namespace
