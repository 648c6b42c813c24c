// SPDX-License-Identifier: MIT
// The rbase module on a connection of the test's own: its values against the SQLite file that
// rbdump sqlite writes, rowid lookups, damaged tables, writes refused, cursors at once, the
// table-valued form, rbase_attach and the query runner of rbdump sql; and the extension through
// real clients (the sqlite3 shell, Python, isql, pyodbc), each against rbdump export.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db_builder.h"
#include "files/stream.h"
#include "rbfilter.h"
#include "rbfilter_reader.h"
#include "report/error.h"
#include "sqlite/sqlite_export.h"
#include "sqlite_vtab/arguments.h"
#include "sqlite_vtab/decimal_number.h"
#include "sqlite_vtab/query.h"
#include "sqlite_vtab/rbase_module.h"
#include "temp_dir.h"
#include "temp_stream.h"

namespace {

using namespace rbtest;
namespace fs = std::filesystem;

// Gives the running test a fresh directory named after its suite and itself, so tests of one
// process never share files. It wipes what is there before making it anew, so a second call in the
// same test would delete the first call's files; callers take it once and keep the path. It needs
// a test in progress, as current_test_info() is null outside one.
fs::path TestDir() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized tests carry slashes in both names, as in Clients/RbaseClients and
    // EveryValueAsRbdumpExportGivesIt/0. Left in, each slash would start a subdirectory, so the
    // directory's name would not be one path component.
    for (char &c : name)
        if (c == '/') c = '_';
    fs::path dir = rbtest::ProcessTempDir() / ("sqlite_vtab_test_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// An SQL string literal of the text: a single quote is written twice, so it's.rbf becomes
// 'it''s.rbf'. Paths go through this before they are joined into a statement, since a quote in the
// temporary directory's name would otherwise end the literal early.
std::string Quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// A connection with the module, closed at the end of the scope.
struct Connection {
    // Owned by this object: the constructor opens it and the destructor closes it. A copy of a
    // Connection would close the same handle twice, so the tests build each one in place and never
    // hand it on by value.
    sqlite3 *db = nullptr;
    // Filled by the module's warning hook while statements run, in the order the warnings come;
    // nothing clears it between statements.
    std::vector<std::string> warnings;
    Connection() {
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        rbexport::RbaseHooks hooks;
        // The hook keeps a pointer to this object, so the Connection must stay at its address for
        // as long as the module is registered on db.
        hooks.warning = [this](const std::string &message) { warnings.push_back(message); };
        EXPECT_EQ(rbexport::RegisterRbase(db, hooks), SQLITE_OK);
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still open. Rows finalizes its
    // statement before it returns and sqlite3_exec its own, so nothing is left open here.
    ~Connection() { sqlite3_close(db); }
    // SQLITE_OK, or the status with the message in error.
    int Exec(const std::string &sql, std::string *error = nullptr) {
        // SQLite allocates the message only on failure, and the caller has to release it. On
        // success it stays null: error is then set to the empty string rather than left with an
        // earlier message, and sqlite3_free(nullptr) does nothing.
        char *message = nullptr;
        int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        if (error != nullptr) *error = message != nullptr ? message : "";
        sqlite3_free(message);
        return status;
    }
    // Every row as text, a value as its type and text ("i:1", "r:0.5", "t:x", "null"), and the
    // status that ended the statement.
    std::vector<std::string> Rows(const std::string &sql, int *end = nullptr,
                                  std::string *error = nullptr) {
        sqlite3_stmt *statement = nullptr;
        std::vector<std::string> rows;
        // Only the first statement of sql is prepared; scripts of several go through Exec. When
        // preparing fails the test is marked failed here, and end and error keep whatever they
        // held before. That mark also keeps a check for an empty result from passing on a query
        // that never ran.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return rows;
        }
        int status;
        // Any status but SQLITE_ROW ends the loop, an error as well as SQLITE_DONE. Rows read
        // before an error are still returned, which is how the damaged table's test sees the part
        // that could be read.
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                if (c > 0) row += '|';
                switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_NULL: row += "null"; break;
                    case SQLITE_INTEGER:
                        row += "i:" + std::to_string(sqlite3_column_int64(statement, c));
                        break;
                    case SQLITE_FLOAT: {
                        // Seventeen significant digits tell any two different doubles apart, so
                        // equal row texts mean equal numbers and not merely close ones. The
                        // longest text, such as r:-1.2345678901234567e-308, is 26 characters and
                        // fits.
                        char text[40];
                        // -0.0 as 0: SQLite's file keeps no sign of a zero, and SQL compares
                        // them equal.
                        std::snprintf(text, sizeof text, "r:%.17g",
                                      sqlite3_column_double(statement, c) + 0.0);
                        row += text;
                        break;
                    }
                    default:
                        // The length is taken from sqlite3_column_bytes and not from a terminator,
                        // so a text with a NUL byte inside is compared whole.
                        row += "t:" + std::string(reinterpret_cast<const char *>(
                                                      sqlite3_column_text(statement, c)),
                                                  sqlite3_column_bytes(statement, c));
                }
            }
            rows.push_back(row);
        }
        // A caller that passes end judges the status itself; for the others anything but
        // SQLITE_DONE fails the test, so a scan that stops halfway cannot pass as a short result.
        if (end != nullptr) *end = status;
        else EXPECT_EQ(status, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
        // The message belongs to the connection and is replaced by later calls on it, so it is
        // copied before the statement is finalized.
        if (error != nullptr) *error = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        return rows;
    }
};

// A table of every type, with nulls, values no SQLite type holds (a date of year 0, a time past
// 24:00:00, a damaged decimal) and text in CP850.
Database EveryType() {
    Table t{.name = "ALL",
            .columns = {{"I", COL_INTEGER},
                        {"R", COL_REAL},
                        {"D", COL_DOUBLE},
                        {"N", COL_DECIMAL},
                        {"DAY", COL_DATE},
                        {"AT", COL_TIME},
                        {"T", COL_TEXT, 10},
                        {"V", COL_VARTEXT}},
            .records = {
                {.fields = {Int(-7), Real(0.1f), Double(1e300), Decimal(123456), Date(2451545),
                            Time(3600), Text("caf\x82"), VarText("line\r\nbreak")}},
                {.fields = {Null(), Null(), Null(), Null(), Null(), Null(), Null(), VarText("")}},
                {.fields = {Int(2147483647), Real(-3.5f), Double(-0.0), Decimal(-1), Date(1),
                            Time(86401), Text("  pad  "), VarText("x")}},
                {.fields = {Int(0), RealBits(0x7F800000u), DoubleBits(0x7FF8000000000000ull),
                            DecimalWords(20000, 0, 0, 0), Date(2440588), Time(86400), Text(""),
                            VarText("\xE9t\xE9")}},
                {.fields = {Int(1), Real(1e-30f), Double(2.5), Decimal(9999999999999999),
                            Date(5373484), Time(0), Text("=1+1"), VarText("1234")}},
                {.fields = {Int(3), Real(2), Double(3), Decimal(500), Date(2451546), Time(7),
                            Text(std::string("n\0l", 3)), VarText(std::string("a\0b\xFF", 4))}},
            }};
    // A second table of the same name, which makes the exports and the module tell the two apart:
    // this one is reached as ALL_2. Its single row holds 5, a value the first table does not have
    // in any integer column.
    Table other{.name = "ALL", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(5)}}}};
    return Database{.tables = {t, other}, .order = Order::Shuffled};
}

// Each case is parsed on its own, either to the exact error text or to the full set of values. The
// cases also fix the defaults: CP850 when no encoding is given, no decimal scale and no flags.
TEST(RbaseArguments, ValuesFlagsAndTheirMistakes) {
    struct Case {
        std::vector<std::string_view> raw;
        std::string error;  // empty: parsed
        std::string db = {}, table = {}, encoding = {};
        int scale = -1;  // -1: none
        // The flags combine: recover alone sets both RBR_PAST_COUNT and RBR_DELETED, while
        // salvage=0 beside it adds nothing. An option's name is taken in either case, as DELETED
        // shows.
        unsigned flags = 0;
    };
    const std::vector<Case> cases = {
        {{"'SHOP2.RBF'", "'ORDERS'"}, "", "SHOP2.RBF", "ORDERS", "CP850", -1, 0},
        {{"\"a b\"\"c\"", "[T]", " decimal_scale = 2 ", "encoding='CP437'", "DELETED"},
         "",
         "a b\"c",
         "T",
         "CP437",
         2,
         RBR_DELETED},
        {{"'it''s.rbf'", "T", "recover", "salvage=0"},
         "",
         "it's.rbf",
         "T",
         "CP850",
         -1,
         RBR_PAST_COUNT | RBR_DELETED},
        {{"db='x'", "table=`Y`", "past_count=1"}, "", "x", "Y", "CP850", -1, RBR_PAST_COUNT},
        {{"'x'", "'t'", "'third'"},
         "one data file and one table, then options: ''third'' is a third value"},
        {{"'x'", "'t'", "bogus"}, "unknown option 'bogus'"},
        {{"'x'", "bogus=1"}, "unknown option 'bogus'"},
        {{"'x'", "decimal_scale=17"}, "decimal_scale must be a number from 0 to 16, not '17'"},
        {{"'x'", "decimal_scale=-1"}, "decimal_scale must be a number from 0 to 16, not '-1'"},
        {{"'x'", "deleted=yes"}, "option deleted takes no value (or 0 or 1), not 'yes'"},
        {{"'x'", "encoding="}, "encoding= needs a name"},
        {{"decimal_scale=1"}, "no data file: rbase('DB.RBF', 'TABLE', options...)"},
    };
    for (const Case &c : cases) {
        // New for each case, so no value of an earlier case can stand in for one that the parser
        // failed to set.
        rbexport::RbaseArguments args;
        const std::string error = rbexport::ParseRbaseArguments(c.raw, args);
        EXPECT_EQ(error, c.error) << c.raw.front();
        // After an error only its text is specified; what args holds then is not looked at.
        if (!c.error.empty()) continue;
        EXPECT_EQ(args.db, c.db);
        EXPECT_EQ(args.table, c.table);
        EXPECT_EQ(args.encoding, c.encoding);
        EXPECT_EQ(args.decimalScale.value_or(-1), c.scale);
        EXPECT_EQ(args.flags, c.flags);
    }
    // The table-valued form's one string: commas inside quotes are the value's.
    rbexport::RbaseArguments args;
    // Spaces around a part are dropped and the empty part between the two commas is skipped. Only
    // a comma outside quotes separates, so a,b.rbf arrives as one value.
    EXPECT_EQ(rbexport::ParseRbaseOptions(" schema='a,b.rbf', deleted ,, decimal_scale=3", args),
              "");
    EXPECT_EQ(args.schema, "a,b.rbf");
    EXPECT_EQ(args.flags, unsigned{RBR_DELETED});
    EXPECT_EQ(args.decimalScale.value_or(-1), 3);
    EXPECT_EQ(rbexport::ParseRbaseOptions("schema='open", args), "an option's quote is not closed");
    // A quoted word without a name is refused here as a third value although no data file or table
    // precedes it in the string: in this form those two are arguments of their own.
    EXPECT_EQ(rbexport::ParseRbaseOptions("'x'", args),
              "one data file and one table, then options: ''x'' is a third value");
}

// The module's decimals take the SQLite export's form (SqliteDecimalFormOf of their text), also
// where it is found without the text: at every scale, about the edges of 10^15, 2^53 and 10^16.
TEST(RbaseDecimal, EveryFormIsTheSqliteExportsOfItsText) {
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. At scale 0 it
    // must still come out as an integer. At scale 1 it is 900719925474099.3, whose nearest double
    // reads back as ...099.2, so there the form must be text.
    std::vector<int64_t> units = {0,
                                  1,
                                  5,
                                  10,
                                  99,
                                  100,
                                  12345,
                                  999999999999999,
                                  1000000000000000,
                                  9007199254740991,
                                  9007199254740993,
                                  9999999999999999,
                                  1234567890123456,
                                  100000000000000};
    for (uint64_t x = 1, i = 0; i < 2000; ++i) {  // a fixed sequence over all magnitudes
        // Unsigned arithmetic wraps, so the sequence is the same on every run and a failure can be
        // repeated.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The shift drops the low bits, which repeat soonest in a generator of this kind, and
        // leaves 53. The modulus then grows from 2^10 to 2^53 as i runs through 44 steps, so short
        // and long numbers come equally often. The results stay below 9007199254740992 and so
        // within the 16 digits a decimal has.
        units.push_back(static_cast<int64_t>((x >> 11) % (uint64_t{1} << (10 + i % 44))) %
                        10000000000000000);
    }
    for (int scale = 0; scale <= 16; ++scale)
        for (int64_t magnitude : units)
            for (int64_t value : {magnitude, -magnitude}) {
                // Two buffers, so that the module's text and the one written for comparison cannot
                // overwrite each other before they are compared. The longest content is a sign, 17
                // digits and a point.
                char text[40], digits[40];
                const rbexport::DecimalNumber got = rbexport::DecimalNumberOf(value, scale, text);
                // DecimalChars returns the end of what it wrote, so the length is the difference
                // of the two pointers and no terminator is relied on. The view stays valid only
                // while digits is in scope.
                const std::string_view written(
                    digits,
                    static_cast<size_t>(rbexport::DecimalChars(value, scale, digits) - digits));
                int64_t whole = 0;
                double real = 0;
                const rbexport::SqliteDecimalForm want =
                    rbexport::SqliteDecimalFormOf(written, whole, &real);
                // Fatal, because the switch below reads the field that belongs to the wanted form;
                // with another form that field would say nothing. It also ends the run at the
                // first of some 68,000 combinations instead of reporting them by the thousand.
                ASSERT_EQ(got.form, want) << written;
                switch (want) {
                    case rbexport::SqliteDecimalForm::Integer:
                        EXPECT_EQ(got.whole, whole) << written;
                        break;
                    case rbexport::SqliteDecimalForm::Real:
                        // Compared exactly: the module has to arrive at the very double that the
                        // export derives from the text, not at a neighbour of it.
                        EXPECT_EQ(got.real, real) << written;
                        break;
                    case rbexport::SqliteDecimalForm::Text: EXPECT_EQ(got.text, written); break;
                }
            }
}

// Every value, its type and its column's declared type, as the file rbdump sqlite writes has
// them, at several scales.
TEST(RbaseModule, ValuesAndTypesAreThoseOfTheSqliteExport) {
    const fs::path dir = TestDir();
    const fs::path data = Build(EveryType()).WriteToDisk(dir);
    // The same stored units move between the forms with the scale: 123456 is the integer 123456 at
    // scale 0, 1234.56 at scale 2 and 0.0000000000123456 at scale 16.
    for (int scale : {0, 2, 16}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const fs::path file = dir / ("export" + std::to_string(scale) + ".sqlite");
        rbexport::SqliteExportOptions options;
        options.decimalScale = scale;
        // EveryType holds values that cannot be converted, so the export has something to warn
        // about. Warnings have a test of their own, and here they are dropped.
        options.warning = [](const std::string &) {};
        rbexport::ExportToSqlite(data.string(), file.string(), options);
        // A new in-memory database for each scale, so the names f, a and b are free again on the
        // next round.
        Connection c;
        ASSERT_EQ(c.Exec("ATTACH " + Quoted(file.string()) + " AS f"), SQLITE_OK);
        const std::string args = Quoted(data.string()) + ", decimal_scale=" + std::to_string(scale);
        // The table's name stands after an option here, so this also shows that the two unnamed
        // values are counted apart from the options and need not come first.
        ASSERT_EQ(c.Exec("CREATE VIRTUAL TABLE a USING rbase(" + args +
                         ", 'ALL');"
                         "CREATE VIRTUAL TABLE b USING rbase(" +
                         args + ", 'ALL_2')"),
                  SQLITE_OK);
        const std::vector<std::string> want =
            c.Rows("SELECT *, rowid FROM f.\"ALL\" ORDER BY rowid");
        // Without this, two results that are both empty would compare equal below and prove
        // nothing.
        ASSERT_EQ(want.size(), 6u);
        // The file's rows are in chain order, as the module's: rowid there counts them.
        std::vector<std::string> got = c.Rows("SELECT *, row_number() OVER () FROM a");
        EXPECT_EQ(got, want);
        EXPECT_EQ(c.Rows("SELECT * FROM b"), c.Rows("SELECT * FROM f.ALL_2"));
        // The declared types decide the affinity SQLite applies to a comparison, so they must
        // match the file's before the conditions below can be expected to.
        EXPECT_EQ(c.Rows("SELECT name, type FROM pragma_table_info('a')"),
                  c.Rows("SELECT name, type FROM f.pragma_table_info('ALL')"));
        // Comparisons that the scan tests itself (numbers against numeric columns) keep the
        // rows that SQLite keeps on the file; the others are SQLite's alone.
        for (const char *where : {"I > 0",
                                  "I = -7",
                                  "I >= 1.5",
                                  "I < 2147483647",
                                  "I <= -7.0",
                                  "N > 1234.5",
                                  "N = 1234.56",
                                  "N >= 9999999999999999",
                                  "N < 0",
                                  "N = 123456",
                                  "R < 0.1",
                                  "R = 0.10000000149011612",
                                  "R >= 0.1",
                                  "D > 1e299",
                                  "D = 2.5",
                                  "I > '0'",
                                  "I < NULL",
                                  "N > 1 AND I < 5 AND D >= 2",
                                  "I = 9223372036854775807",
                                  "D < 9223372036854775807"}) {
            const std::string columns = "SELECT I, R, D, N FROM ";
            // Neither side sorts, so the order of the rows is compared too. For example R =
            // 0.10000000149011612 keeps the first record, whose 0.1f widens to exactly that
            // double, while R < 0.1 must leave it out. N = 1234.56 finds that record at scale 2
            // only, and N = 123456 at scale 0 only. I < NULL keeps no row on either side.
            EXPECT_EQ(c.Rows(columns + "a WHERE " + where),
                      c.Rows(columns + "f.\"ALL\" WHERE " + where))
                << where;
        }
        // Affinity as the file's: comparisons and sums read the decimals as numbers.
        EXPECT_EQ(c.Rows("SELECT sum(N), count(*) FILTER (WHERE N > 0) FROM a"),
                  c.Rows("SELECT sum(N), count(*) FILTER (WHERE N > 0) FROM f.\"ALL\""));
    }
}

TEST(RbaseModule, WarningsNameTheTableColumnAndRecord) {
    const fs::path data = Build(EveryType()).WriteToDisk(TestDir());
    Connection c;
    ASSERT_EQ(c.Exec("CREATE VIRTUAL TABLE a USING rbase(" + Quoted(data.string()) + ", 'ALL')"),
              SQLITE_OK);
    // Run for the warnings that reading the values raises; the rows themselves are not looked at.
    c.Rows("SELECT * FROM a");
    std::string all;
    // Joined into one text because the test asks only that certain warnings are among them, not
    // how many there are or in which order they come.
    for (const std::string &w : c.warnings) all += w + "\n";
    // Records are counted from one: the third holds Date(1) in DAY and the fourth the damaged
    // decimal in N.
    EXPECT_NE(all.find("ALL: column DAY, record 3"), std::string::npos) << all;
    EXPECT_NE(all.find("ALL: column N, record 4"), std::string::npos) << all;
}

// The rowid is the record's position; a lookup by it is the plan's unique index and gives the
// row the scan gives; a position of no row of the table gives none.
TEST(RbaseModule, RowidIsThePositionAndALookupFindsOnlyTheTablesRows) {
    const BuiltDatabase built = Build(EveryType());
    const fs::path data = built.WriteToDisk(TestDir());
    Connection c;
    ASSERT_EQ(c.Exec("CREATE VIRTUAL TABLE a USING rbase(" + Quoted(data.string()) +
                     ", 'ALL', decimal_scale=2)"),
              SQLITE_OK);
    std::vector<std::string> positions;
    // The builder knows where it placed each record, so the expected rowids come from it and not
    // from the module under test.
    for (uint32_t p : built.tables[0].LivePositions())
        positions.push_back("i:" + std::to_string(p));
    EXPECT_EQ(c.Rows("SELECT rowid FROM a"), positions);
    const std::vector<std::string> scan = c.Rows("SELECT rowid, * FROM a");
    for (const std::string &row : scan) {
        // Cuts the first column out of the row's text: in "i:120|i:-7|..." the bar is at index 5,
        // so three characters from index 2 give 120.
        const std::string rowid = row.substr(2, row.find('|') - 2);
        EXPECT_EQ(c.Rows("SELECT rowid, * FROM a WHERE rowid = " + rowid),
                  std::vector<std::string>{row});
        EXPECT_EQ(c.Rows("SELECT rowid, * FROM a WHERE rowid = " + rowid + ".0"),
                  std::vector<std::string>{row});
    }
    // Inside a record, a header, the other table's record, beyond 32 bits, text, NULL.
    const uint32_t first = built.tables[0].records[0].position;
    // The value beyond 32 bits is first + 2^32, whose low 32 bits are first itself: a lookup that
    // cut the number down to 32 bits would wrongly find the first record. In the same way first +
    // 0.5 must not be rounded to a position that exists.
    for (const std::string &value :
         std::vector<std::string>{std::to_string(first + 4), std::to_string(first - 10),
                                  std::to_string(built.tables[1].records[0].position),
                                  std::to_string(first + 4294967296LL),
                                  std::to_string(first) + ".5", "'x'", "NULL", "-1", "0"})
        EXPECT_TRUE(c.Rows("SELECT * FROM a WHERE rowid = " + value).empty()) << value;
    // Several lookups in one statement, and a join on rowid, go through the index.
    EXPECT_EQ(c.Rows("SELECT count(*) FROM a WHERE rowid IN (SELECT rowid FROM a)"),
              std::vector<std::string>{"i:6"});
    const std::vector<std::string> plan =
        c.Rows("EXPLAIN QUERY PLAN SELECT * FROM a WHERE rowid = 1");
    ASSERT_EQ(plan.size(), 1u);
    // The number after INDEX is the one the module itself chose for the plan, and 1 is its lookup
    // by rowid. The checks above would also pass with a full scan filtered by SQLite; this one
    // shows that the lookup is really used.
    EXPECT_NE(plan[0].find("VIRTUAL TABLE INDEX 1:"), std::string::npos) << plan[0];
}

TEST(RbaseModule, ADamagedTableGivesItsRowsThenAnErrorNamingIt) {
    // The second record's link points far outside the file, so the chain gives 1 and 2 and then
    // breaks, while the table still counts three records. The third is in the file but cannot be
    // reached along the chain.
    Table t{
        .name = "BROKEN",
        .columns = {{"X", COL_INTEGER}},
        .records = {
            {.fields = {Int(1)}}, {.fields = {Int(2)}, .link = 0x7FFFFF00u}, {.fields = {Int(3)}}}};
    const BuiltDatabase built = Build(Database{.tables = {t}});
    const fs::path data = built.WriteToDisk(TestDir());
    Connection c;
    ASSERT_EQ(c.Exec("CREATE VIRTUAL TABLE b USING rbase(" + Quoted(data.string()) + ", 'BROKEN')"),
              SQLITE_OK);
    int end = 0;
    std::string error;
    // The rows before the break are delivered first and the error comes only on the step after
    // them, so a reader keeps what could be read and still learns that it is not all.
    EXPECT_EQ(c.Rows("SELECT X FROM b", &end, &error), (std::vector<std::string>{"i:1", "i:2"}));
    EXPECT_EQ(end, SQLITE_ERROR);
    EXPECT_EQ(error, data.string() +
                         ": table BROKEN is damaged after 2 of its 3 records: its record chain "
                         "leaves the data file, comes back on itself, or a record runs past the "
                         "file's end");
    // A lookup of a record past the break cannot say it is not one of the table's.
    c.Rows("SELECT X FROM b WHERE rowid = " + std::to_string(built.tables[0].records[2].position),
           &end, &error);
    EXPECT_EQ(end, SQLITE_ERROR);
    EXPECT_NE(error.find("table BROKEN is damaged: its record chain breaks before it reaches the "
                         "record at position"),
              std::string::npos)
        << error;
    // This record lies before the break, so the lookup settles it and ends without an error, as
    // Rows checks when no end is passed.
    EXPECT_EQ(c.Rows("SELECT X FROM b WHERE rowid = " +
                     std::to_string(built.tables[0].records[1].position)),
              std::vector<std::string>{"i:2"});
}

TEST(RbaseModule, OpeningMistakesAndWritesAreRefusedWithTheirReason) {
    const fs::path data = Build(EveryType()).WriteToDisk(TestDir());
    Connection c;
    const std::string db = Quoted(data.string());
    // Each message is the beginning of the expected error, not the whole of it; SQLite or the
    // module may add more after it.
    const struct {
        std::string sql;
        std::string message;
    } refused[] = {
        {"CREATE VIRTUAL TABLE x USING rbase(" + db + ", 'NONE')",
         data.string() + ": no table NONE"},
        {"CREATE VIRTUAL TABLE x USING rbase('/nonexistent/X2.RBF', 'T')",
         "/nonexistent/X2.RBF: no such file"},
        {"CREATE VIRTUAL TABLE x USING rbase(" + db + ", 'ALL', decimal_scale=99)",
         "rbase: decimal_scale must be a number from 0 to 16, not '99'"},
        {"CREATE VIRTUAL TABLE x USING rbase(" + db + ", 'ALL', encoding=NOPE)",
         "unknown encoding \"NOPE\""},
        {"SELECT * FROM rbase(" + db + ")", "no query solution"},
        {"SELECT rbase_attach(" + db + ")",
         "rbase_attach(DB, SCHEMA[, OPTIONS]): DB and SCHEMA are needed"},
    };
    for (const auto &r : refused) {
        std::string error;
        EXPECT_NE(c.Exec(r.sql, &error), SQLITE_OK) << r.sql;
        // Searching backwards from index 0 can match only at the very start, so this is a test for
        // a prefix.
        EXPECT_EQ(error.rfind(r.message, 0), 0u) << error;
    }
    // The table's own name is the table when none is given.
    ASSERT_EQ(c.Exec("CREATE VIRTUAL TABLE \"all\" USING rbase(" + db + ")"), SQLITE_OK);
    for (const char *write :
         {"INSERT INTO \"all\"(I) VALUES (1)", "UPDATE \"all\" SET I = 2", "DELETE FROM \"all\""}) {
        std::string error;
        EXPECT_EQ(c.Exec(write, &error), SQLITE_READONLY) << write;
        // The message gives the table's name as the data file has it, not the name of the virtual
        // table, and tells the user what to do instead.
        EXPECT_EQ(error, "rbase tables are read-only: ALL of " + data.string() +
                             " cannot be written (copy its rows into a table of your own)");
    }
    // After the three refused writes the table still reads on the same connection and has all its
    // rows.
    EXPECT_EQ(c.Rows("SELECT count(*) FROM \"all\""), std::vector<std::string>{"i:6"});
}

// Cursors at once: a self-join on one connection, and connections on threads of their own
// sharing the open file.
TEST(RbaseModule, SeveralCursorsAndThreadsAtOnce) {
    const fs::path data = Build(EveryType()).WriteToDisk(TestDir());
    const std::string create =
        "CREATE VIRTUAL TABLE a USING rbase(" + Quoted(data.string()) + ", 'ALL')";
    Connection c;
    ASSERT_EQ(c.Exec(create), SQLITE_OK);
    // x and y pair freely, 6 times 6, and z adds exactly one partner for each x, so 36 rows. The
    // integers are -7, 0, 1, 3 and two nulls; only the four that are not null equal themselves,
    // and a comparison with a null adds nothing to the sum.
    EXPECT_EQ(c.Rows("SELECT count(*), sum(x.I = y.I) FROM a x, a y, a z WHERE x.rowid = z.rowid"),
              std::vector<std::string>{"i:36|i:4"});  // 2147483647 is the null marker
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes only its own element and the vector never grows
    // meanwhile, so no lock is needed.
    std::vector<std::vector<std::string>> results(4);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            Connection own;
            // On failure the thread's result stays empty, which the comparison after the join then
            // reports.
            if (own.Exec(create) != SQLITE_OK) return;
            for (int round = 0; round < 50; ++round)
                results[i] = own.Rows("SELECT sum(I), group_concat(T) FROM a");
        });
    // The results may be read only after every join. A std::thread destroyed while still joinable
    // would also end the whole process.
    for (std::thread &thread : threads) thread.join();
    for (const std::vector<std::string> &result : results)
        EXPECT_EQ(result, c.Rows("SELECT sum(I), group_concat(T) FROM a"));
}

TEST(RbaseModule, TableValuedFormGivesEachRowAsJson) {
    const fs::path data = Build(EveryType()).WriteToDisk(TestDir());
    Connection c;
    const std::string db = Quoted(data.string());
    ASSERT_EQ(c.Exec("CREATE VIRTUAL TABLE a USING rbase(" + db + ", 'ALL', decimal_scale=2)"),
              SQLITE_OK);
    // The options are one string here, where CREATE VIRTUAL TABLE takes them as separate
    // arguments. The ->> operator gives back an SQL value, and typeof is compared beside it, so a
    // decimal that came out of the JSON as text instead of a number would show.
    EXPECT_EQ(
        c.Rows("SELECT r.rowid, r.record ->> 'I', r.record ->> 'N', typeof(r.record ->> 'N'), "
               "r.record ->> 'T', "
               "r.record ->> 'DAY', r.record ->> 'V' FROM rbase(" +
               db + ", 'ALL', 'decimal_scale=2') r"),
        c.Rows("SELECT rowid, I, N, typeof(N), T, DAY, V FROM a"));
    EXPECT_EQ(c.Rows("SELECT record FROM rbase(" + db + ", 'ALL_2')"),
              std::vector<std::string>{"t:{\"X\":5}"});
    // Joined with the other form, the arguments taken from another table.
    EXPECT_EQ(c.Rows("SELECT count(*) FROM (SELECT " + db +
                     " AS f, 'ALL' AS t) s, "
                     "rbase(s.f, s.t) r JOIN a ON a.rowid = r.rowid"),
              std::vector<std::string>{"i:6"});
    std::string error;
    // The options string is an ordinary value that is read when the query runs, so its mistakes
    // are reported by the SELECT.
    EXPECT_NE(c.Exec("SELECT * FROM rbase(" + db + ", 'ALL', 'bogus')", &error), SQLITE_OK);
    EXPECT_EQ(error, "rbase: unknown option 'bogus'");
}

TEST(RbaseModule, RecoveryOptionsAddTheirRowsWithTheirState) {
    Table t{.name = "T",
            .columns = {{"X", COL_INTEGER}},
            .records = {{.fields = {Int(1)}}, Dead(0, {Int(7)}), {.fields = {Int(2)}}}};
    const fs::path data = Build(Database{.tables = {t}}).WriteToDisk(TestDir());
    Connection c;
    const std::string db = Quoted(data.string());
    ASSERT_EQ(c.Exec("CREATE VIRTUAL TABLE plain USING rbase(" + db +
                     ", 'T');"
                     "CREATE VIRTUAL TABLE dead USING rbase(" +
                     db + ", 'T', deleted)"),
              SQLITE_OK);
    // _state is a hidden column: it has to be named, as SELECT * does not give it.
    EXPECT_EQ(c.Rows("SELECT X, _state FROM plain"),
              (std::vector<std::string>{"i:1|t:live", "i:2|t:live"}));
    // The deleted record appears in its place between the live ones and not after them.
    EXPECT_EQ(c.Rows("SELECT X, _state FROM dead"),
              (std::vector<std::string>{"i:1|t:live", "i:7|t:deleted", "i:2|t:live"}));
    EXPECT_EQ(c.Rows("SELECT X FROM dead WHERE rowid = (SELECT rowid FROM dead WHERE X = 7)"),
              std::vector<std::string>{"i:7"});
    // The same position asked of the table without the option finds nothing: a lookup obeys the
    // table's options just as a scan does.
    EXPECT_TRUE(
        c.Rows("SELECT X FROM plain WHERE rowid = (SELECT rowid FROM dead WHERE X = 7)").empty());
}

// rbase_attach makes a schema of the database's tables, named as rbdump sqlite names them.
TEST(RbaseAttach, EveryTableInASchemaOfItsOwn) {
    Connection c;
    const std::string sample = std::string(SAMPLE_DIR) + "/SHOP2.RBF";
    // The function returns the number of tables it made.
    EXPECT_EQ(c.Rows("SELECT rbase_attach(" + Quoted(sample) + ", 'shop', 'decimal_scale=2')"),
              std::vector<std::string>{"i:4"});
    // Whole decimals are integers, so a sum of them stays one, as 27 and 49 show, while 19.99 is a
    // real, printed here with all 17 digits. A customer whose totals are all null gets null and
    // not 0.
    EXPECT_EQ(c.Rows("SELECT c.NAME, sum(o.TOTAL) FROM shop.ORDERS o JOIN shop.CUSTOMER c "
                     "ON c.ID = o.CUSTID GROUP BY 1"),
              (std::vector<std::string>{"t:Anna Berg|r:19.989999999999998", "t:Jürgen Müller|i:27",
                                        "t:Line Break|null", "t:O'Hara, Sean|i:49"}));
    // The rowid order of the schema is the order in which the tables were created.
    EXPECT_EQ(c.Rows("SELECT name FROM shop.sqlite_schema ORDER BY rowid"),
              (std::vector<std::string>{"t:CUSTOMER", "t:PRODUCT", "t:ORDERS", "t:ARCHIVE"}));
    std::string error;
    EXPECT_NE(c.Exec("SELECT rbase_attach(" + Quoted(sample) + ", 'shop')", &error), SQLITE_OK);
    EXPECT_EQ(error, "rbase_attach: database shop is already in use");
    // Not from a view: it reads files that a schema names.
    ASSERT_EQ(c.Exec("CREATE VIEW v AS SELECT rbase_attach(" + Quoted(sample) + ", 'other')"),
              SQLITE_OK);
    // Creating the view succeeds, since the function is not run then; SQLite refuses it when the
    // view is read.
    EXPECT_NE(c.Exec("SELECT * FROM v", &error), SQLITE_OK);
    EXPECT_EQ(error, "unsafe use of rbase_attach()");
}

// Runs the query with its output going to a temporary file and returns what was written. Errors of
// the query reach the caller as they were thrown, after the file is closed.
std::string QueryText(const std::string &db, const std::string &sql,
                      const rbexport::SqlQueryOptions &options) {
    std::FILE *stream = clitest::TempStream();
    std::string text;
    try {
        rbexport::Output out(stream, "test");
        rbexport::RunSqlQuery(db, sql, options, out);
        // A stream that was written must be flushed or repositioned before it is read; the rewind
        // also takes it back to the first byte.
        std::fflush(stream);
        std::rewind(stream);
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
    } catch (...) {
        // By now the Output, which is local to the try block, is already destroyed, so the stream
        // under it can be closed. On the normal path too it goes out of scope before the fclose
        // below.
        std::fclose(stream);
        throw;
    }
    std::fclose(stream);
    return text;
}

TEST(RbaseQuery, TheLastStatementsRowsInEachFormat) {
    const std::string sample = std::string(SAMPLE_DIR) + "/SHOP2.RBF";
    // One set of options for the whole test: the scale of 2 holds throughout, and the format set
    // further down is still NDJSON when box is switched on, which then takes precedence.
    rbexport::SqlQueryOptions options;
    options.decimalScale = 2;
    const std::string join =
        "SELECT c.NAME, sum(o.TOTAL) AS total FROM ORDERS o JOIN CUSTOMER c ON c.ID = o.CUSTID "
        "GROUP BY 1";
    // The default format is CSV: lines end in CRLF, a name with a comma is quoted, and a null is
    // an empty field.
    EXPECT_EQ(QueryText(sample, join, options),
              "NAME,total\r\nAnna Berg,19.99\r\nJürgen Müller,27\r\nLine Break,\r\n\"O'Hara, "
              "Sean\",49\r\n");
    options.writer.format = rbexport::Format::Ndjson;
    // Only the last of the three statements is printed, though the first must have run for it to
    // work; the comment after it does not count as a statement. The second column named a becomes
    // a_2, so that the keys of the object stay distinct.
    EXPECT_EQ(QueryText(sample,
                        "CREATE TEMP TABLE t AS SELECT 1 AS a; SELECT * FROM t; "
                        "SELECT a, 'x' AS a, NULL AS b FROM t; -- the last\n",
                        options),
              "{\"a\":1,\"a_2\":\"x\",\"b\":null}\n");
    options.box = true;
    // Numbers are set to the right and text to the left, and a null is an empty cell. Widths count
    // characters and not bytes: each ü takes two bytes in UTF-8 but one place in the frame.
    EXPECT_EQ(
        QueryText(sample, "SELECT ID, NAME FROM CUSTOMER WHERE ID < 3 OR ID IS NULL", options),
        "┌────┬───────────────┐\n"
        "│ ID │ NAME          │\n"
        "├────┼───────────────┤\n"
        "│  1 │ Anna Berg     │\n"
        "│  2 │ Jürgen Müller │\n"
        "│    │ Nobody        │\n"
        "└────┴───────────────┘\n");
    try {
        QueryText(sample, "SELECT * FROM NOPE", options);
        ADD_FAILURE() << "no error";
    } catch (const rbexport::ExportError &error) {
        // An error in the SQL counts as the user's mistake and carries SQLite's own words without
        // a prefix.
        EXPECT_EQ(error.kind(), rbexport::ErrorKind::Usage);
        EXPECT_STREQ(error.what(), "no such table: NOPE");
    }
    // A text with no statement in it, only a comment and a semicolon, is an error and not an empty
    // result.
    EXPECT_THROW(QueryText(sample, " -- nothing\n;", options), rbexport::ExportError);
}

// The extension in real clients, each compared value by value with rbdump export.
class RbaseClients : public ::testing::TestWithParam<const char *> {};

// Runs the clients script once for the client named by the parameter, with the sample and a
// database built here, and judges the run by its exit code and its closing count. A client that is
// not available skips the test instead of failing it.
TEST_P(RbaseClients, EveryValueAsRbdumpExportGivesIt) {
#if defined(RBASE_NO_CLIENTS)
    GTEST_SKIP() << "a sanitizer build: the clients cannot load its extension";
#else
    // A database of the builder beside the sample: every type that each client shows.
    Table t{.name = "KINDS",
            .columns = {{"I", COL_INTEGER},
                        {"R", COL_REAL},
                        {"D", COL_DOUBLE},
                        {"N", COL_DECIMAL},
                        {"DAY", COL_DATE},
                        {"AT", COL_TIME},
                        {"T", COL_TEXT, 12},
                        {"V", COL_VARTEXT}},
            .records = {
                {.fields = {Int(-7), Real(0.1f), Double(1e300), Decimal(123456), Date(2451545),
                            Time(3600), Text("caf\x82"), VarText("two\nlines")}},
                {.fields = {Null(), Null(), Null(), Null(), Null(), Null(), Null(), VarText("")}},
                {.fields = {Int(2147483647), Real(-3.5f), Double(2.5), Decimal(-1), Date(2440588),
                            Time(86399), Text("it's"), VarText("x|y")}}}};
    const fs::path data =
        Build(Database{.dataName = "KINDS2.RBF", .tables = {t}}).WriteToDisk(TestDir());
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 (Debian: python3)";
    // The script's error stream is joined to its output, so the text that a failure or a skip
    // prints also holds what the client complained about.
    const std::string command = std::string("/usr/bin/python3 ") + CLIENTS_SCRIPT + " " +
                                GetParam() + " " + RBDUMP_PATH + " " + RBASE_EXTENSION + " " +
                                SAMPLE_DIR + "/SHOP2.RBF " + data.string() + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code. A script ended by a signal has no exit code
    // and is given 128, which is neither 0 nor 77 and so fails the test.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    // With 77 the script says that it could not run this client; its output is then the reason
    // shown for the skip.
    if (code == 77) GTEST_SKIP() << out;
    EXPECT_EQ(code, 0) << out;
    // Exit code 0 alone could also come from a run that compared nothing, so the count must be
    // there too. The leading space matters: without it "10 differ" would match as well.
    EXPECT_NE(out.find(" 0 differ"), std::string::npos) << out;
#endif
}

// Each client is a test of its own, so one that is missing skips alone and the others still run.
INSTANTIATE_TEST_SUITE_P(Clients, RbaseClients,
                         ::testing::Values("shell", "python", "isql", "pyodbc"));

}  // namespace
