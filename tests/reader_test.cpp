// SPDX-License-Identifier: MIT
// The exact-value reader through its C interface, on databases from the builder: every column
// type, nulls, pad and interior spaces, long texts, dead records, damaged tables, the schema
// file's lookup, and cursors on one database from two threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db_builder.h"
#include "hostile_catalogs.h"
#include "rbfilter_reader.h"
#include "temp_dir.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using namespace rbtest;
namespace fs = std::filesystem;

// A directory of this test's own.
fs::path TestDir() {
    // The path is the suite name, an underscore and the test name. The names of a parameterized
    // test contain slashes, which would nest directories, so each becomes an underscore; the two
    // runs of one such test still differ by their index. gtest gives this information only while a
    // test is running, so the helper cannot be called from a static initializer.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    fs::path dir = rbtest::ProcessTempDir() / ("reader_test_" + name);
    // Files left in a directory of the same name would change what a schema lookup finds, so the
    // test starts from an empty one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// An open database, closed at the end of the scope.
struct Db {
    // The handle is kept on failure too: tests read rbr_errmsg, rbr_errno and rbr_schema_path from
    // a database whose status is an error, and the destructor then closes it the same way.
    rbr_db *db = nullptr;
    int status = -1;
    // The string made from the path is a temporary that lives until the end of this statement,
    // long enough for the call. A null schema leaves the reader to find the schema file by its
    // name rule.
    Db(const fs::path &data, const char *schema = nullptr, unsigned flags = 0) {
        status = rbr_open(data.string().c_str(), schema, flags, &db);
    }
    ~Db() { rbr_close(db); }
};

// A cursor for one scope. It must be declared after its Db, so that it is destroyed first and
// never outlives the database it walks.
struct Cursor {
    rbr_cursor *cursor = nullptr;
    Cursor(rbr_db *db, int table, unsigned flags = 0) {
        // A constructor cannot use ASSERT, which returns from the function, so a failed open is
        // recorded and the test goes on with a null cursor.
        EXPECT_EQ(rbr_cursor_open(db, table, flags, &cursor), RBR_OK);
    }
    ~Cursor() { rbr_cursor_close(cursor); }
    // Lets the wrapper be passed straight to the C routines.
    operator rbr_cursor *() const { return cursor; }
};

// A text field as a string that also carries the outcome: a null gives "<null>" and a failure
// gives its status number, so one comparison tells an empty text from a null and from an error.
// The bytes are taken by their length, not up to a NUL.
std::string TextOf(rbr_cursor *cursor, int column) {
    const char *bytes = nullptr;
    size_t length = 0;
    int status = rbr_get_text(cursor, column, &bytes, &length);
    if (status == RBR_NULL) return "<null>";
    if (status != RBR_OK) return "<status " + std::to_string(status) + ">";
    return std::string(bytes, length);
}

std::string DecimalTextOf(rbr_cursor *cursor, int column, int scale) {
    // Twenty bytes is the exact worst case: a minus sign, "0.", sixteen digits and the NUL, as in
    // "-0.1234567890123456" at scale 16. A longer text would come back as RBR_BUFFER_SMALL.
    char text[20];
    size_t length = 0;
    int status = rbr_get_decimal_text(cursor, column, scale, text, sizeof text, &length);
    if (status != RBR_OK) return "<status " + std::to_string(status) + ">";
    EXPECT_EQ(std::strlen(text), length);
    return text;
}

// Every field of a row as text, by type, for comparing whole tables.
std::string RowText(rbr_cursor *cursor, const rbr_table *table) {
    std::string row;
    for (int i = 0; i < table->column_count; ++i) {
        if (i > 0) row += '|';
        // Nulls are handled before the switch because a getter returns RBR_NULL for them, which
        // the RBR_OK checks below would report as failures.
        if (rbr_is_null(cursor, i)) {
            row += "<null>";
            continue;
        }
        switch (table->columns[i].type) {
            case RBR_INTEGER: {
                int32_t v = 0;
                EXPECT_EQ(rbr_get_integer(cursor, i, &v), RBR_OK);
                row += std::to_string(v);
                break;
            }
            case RBR_REAL: {
                float v = 0;
                // std::to_string prints six decimals, so 1.5 becomes "1.500000". Differences below
                // that are not seen in this text; exact values are compared in the ReaderValues
                // test.
                EXPECT_EQ(rbr_get_real(cursor, i, &v), RBR_OK);
                row += std::to_string(v);
                break;
            }
            case RBR_DOUBLE: {
                double v = 0;
                EXPECT_EQ(rbr_get_double(cursor, i, &v), RBR_OK);
                row += std::to_string(v);
                break;
            }
            case RBR_DATE: {
                int32_t v = 0;
                EXPECT_EQ(rbr_get_date(cursor, i, &v), RBR_OK);
                row += std::to_string(v);
                break;
            }
            case RBR_TIME: {
                uint32_t v = 0;
                EXPECT_EQ(rbr_get_time(cursor, i, &v), RBR_OK);
                row += std::to_string(v);
                break;
            }
            case RBR_DECIMAL: row += DecimalTextOf(cursor, i, 2); break;
            // Both fixed and variable text arrive here, since rbr_get_text serves the two types.
            default: row += TextOf(cursor, i); break;
        }
    }
    return row;
}

// Walks one table from its first row with a cursor of its own, so that calls on several threads
// share only the database. The status that ended the walk goes to end when the caller wants it:
// RBR_DONE for a whole walk, or an error after the rows that could be read.
std::vector<std::string> AllRows(rbr_db *db, int table, int *end = nullptr) {
    Cursor cursor(db, table);
    std::vector<std::string> rows;
    int status;
    while ((status = rbr_step(cursor)) == RBR_ROW)
        rows.push_back(RowText(cursor, rbr_table_at(db, table)));
    if (end != nullptr) *end = status;
    return rows;
}

// ------------------------------------------------------------------ values of every type

Database EveryType() {
    // Builds the 303-byte text of the first row: 300 characters with a space at every seventh
    // place, then three more. The sixteen spaces at 120 to 135 lie on both sides of byte 128, so a
    // reader that handles the text in pieces must not drop the spaces inside it.
    std::string longText(300, 'x');
    for (int i = 0; i < 300; i += 7) longText[i] = ' ';
    longText.replace(120, 16, std::string(16, ' '));  // a run of spaces across byte 128
    longText += "   ";                                // trailing spaces are kept
    // Three live rows with dead records between them: one of plain values, one of nulls, and one
    // of values that sit close to the null markers. The last column has a negated type word and
    // must still read as an integer.
    Table all{
        .name = "ALL",
        .columns = {{"I", COL_INTEGER},
                    {"R", COL_REAL},
                    {"T", COL_TEXT, 150},
                    {"D", COL_DATE},
                    {"H", COL_TIME},
                    {"M", COL_DECIMAL},
                    {"F", COL_DOUBLE},
                    {"V", COL_VARTEXT},
                    {"N", -COL_INTEGER}},
        .records = {
            {.fields = {Int(-7), Real(1.5f), Text("a  b" + std::string(130, ' ') + "c"),
                        Date(2451545), Time(86400), Decimal(-1234567890123456), Double(-2.25),
                        VarText(longText), Int(5)}},
            Dead(),
            {.fields = {Null(), Null(), Null(), Null(), Null(), Null(), Null(), VarText(""),
                        Null()}},
            Dead(-2),
            {.fields = {Int(2147483646), RealBits(0xFFFFFFFF), Text("   "), Date(0), Time(0),
                        Decimal(5), DoubleBits(0x7FFFFFFF00000000ull), VarText("ab  "), Int(0)}}}};
    return Database{.tables = {all}};
}

// The parameter is the flags word for rbr_open, so each test of this suite runs once per way of
// loading the data file.
class ReaderValues : public ::testing::TestWithParam<unsigned> {};

TEST_P(ReaderValues, EveryColumnTypeExactlyAsStored) {
    BuiltDatabase built = Build(EveryType());
    Db db(built.WriteToDisk(TestDir()), nullptr, GetParam());
    ASSERT_EQ(db.status, RBR_OK) << rbr_errmsg(db.db);
    ASSERT_EQ(rbr_table_count(db.db), 1);
    const rbr_table *table = rbr_table_at(db.db, 0);
    ASSERT_EQ(table->column_count, 9);
    EXPECT_STREQ(table->name, "ALL");
    // Both forms of the name are kept: name without the pad, and stored_name padded with spaces to
    // eight characters as in the file.
    EXPECT_STREQ(table->stored_name, "ALL     ");
    EXPECT_EQ(table->record_count, 3u);
    const int types[9] = {RBR_INTEGER, RBR_REAL,   RBR_TEXT,    RBR_DATE,   RBR_TIME,
                          RBR_DECIMAL, RBR_DOUBLE, RBR_VARTEXT, RBR_INTEGER};
    // A text column takes its declared width, 150 here, with no rounding up to a multiple of four.
    // A vartext column takes four bytes in the record, because the characters lie elsewhere.
    const int sizes[9] = {4, 4, 150, 4, 4, 8, 8, 4, 4};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(table->columns[i].type, types[i]) << i;
        EXPECT_EQ(table->columns[i].stored_size, sizes[i]) << i;
    }
    // The sign of the type word is dropped from type but kept in type_word, so a caller can still
    // see it.
    EXPECT_EQ(table->columns[8].type_word, -COL_INTEGER);

    Cursor cursor(db.db, 0);
    // The builder's own record positions are the independent source for what rbr_cursor_position
    // must return. The dead records are left out, so the index here follows the rows.
    const std::vector<uint32_t> positions = built.tables[0].LivePositions();
    // Row 1: values.
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    EXPECT_EQ(rbr_cursor_position(cursor), positions[0]);
    int32_t integer = 0;
    float real = 0;
    double dbl = 0;
    int32_t day = 0, year = 0;
    int month = 0, mday = 0;
    uint32_t seconds = 0;
    EXPECT_EQ(rbr_get_integer(cursor, 0, &integer), RBR_OK);
    EXPECT_EQ(integer, -7);
    EXPECT_EQ(rbr_get_real(cursor, 1, &real), RBR_OK);
    EXPECT_EQ(real, 1.5f);
    EXPECT_EQ(TextOf(cursor, 2), "a  b" + std::string(130, ' ') + "c");
    EXPECT_EQ(rbr_get_date(cursor, 3, &day), RBR_OK);
    EXPECT_EQ(day, 2451545);
    // Day 2451545 is the Julian day number of 1 January 2000, which checks the calendar conversion
    // against a known pair.
    EXPECT_EQ(rbr_get_date_ymd(cursor, 3, &year, &month, &mday), RBR_OK);
    EXPECT_EQ((std::vector<int>{year, month, mday}), (std::vector<int>{2000, 1, 1}));
    EXPECT_EQ(rbr_get_time(cursor, 4, &seconds), RBR_OK);
    // A full day of seconds, one more than 23:59:59, must come back as stored and not be wrapped
    // to zero or refused.
    EXPECT_EQ(seconds, 86400u);
    rbr_decimal decimal{};
    EXPECT_EQ(rbr_get_decimal(cursor, 5, &decimal), RBR_OK);
    EXPECT_EQ(decimal.negative, 1);
    std::string digits;
    // The digits are numbers from 0 to 9, the most significant first, and the sign is held apart
    // from them.
    for (uint8_t d : decimal.digits) digits += static_cast<char>('0' + d);
    EXPECT_EQ(digits, "1234567890123456");  // all 16 digits
    // The scale only places the point in the same sixteen digits: scale 4 leaves twelve before it,
    // and scale 16 leaves none, so a zero is put in front.
    EXPECT_EQ(DecimalTextOf(cursor, 5, 0), "-1234567890123456");
    EXPECT_EQ(DecimalTextOf(cursor, 5, 4), "-123456789012.3456");
    EXPECT_EQ(DecimalTextOf(cursor, 5, 16), "-0.1234567890123456");
    EXPECT_EQ(rbr_get_double(cursor, 6, &dbl), RBR_OK);
    EXPECT_EQ(dbl, -2.25);
    // The expected text is built again here, not taken from the reader, with its three trailing
    // spaces added in the comparison.
    std::string longText(300, 'x');
    for (int i = 0; i < 300; i += 7) longText[i] = ' ';
    longText.replace(120, 16, std::string(16, ' '));
    EXPECT_EQ(TextOf(cursor, 7), longText + "   ");
    EXPECT_EQ(rbr_get_integer(cursor, 8, &integer), RBR_OK);
    EXPECT_EQ(integer, 5);
    const uint8_t *stored = nullptr;
    size_t storedLength = 0;
    // The raw field is available whatever its type; for a decimal it is the eight bytes of the
    // record.
    EXPECT_EQ(rbr_get_stored(cursor, 5, &stored, &storedLength), RBR_OK);
    EXPECT_EQ(storedLength, 8u);

    // Row 2: the null marker of every type; a vartext is never null.
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    EXPECT_EQ(rbr_cursor_position(cursor), positions[1]);
    // Column 7 is the vartext: its empty text in this row is a value of length zero, so it is the
    // one column that must not report null.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rbr_is_null(cursor, i), i == 7 ? 0 : 1) << i;
    EXPECT_EQ(rbr_get_integer(cursor, 0, &integer), RBR_NULL);
    EXPECT_EQ(rbr_get_decimal(cursor, 5, &decimal), RBR_NULL);
    EXPECT_EQ(TextOf(cursor, 2), "<null>");
    EXPECT_EQ(TextOf(cursor, 7), "");

    // Row 3: values next to the null markers are values; all-space text is empty.
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    EXPECT_EQ(rbr_get_integer(cursor, 0, &integer), RBR_OK);
    EXPECT_EQ(integer, 2147483646);
    EXPECT_EQ(rbr_is_null(cursor, 1), 0);
    // Trimming leaves nothing of the three spaces, but the result must be an empty string and not
    // "<null>", which TextOf would give for a null field.
    EXPECT_EQ(TextOf(cursor, 2), "");
    EXPECT_EQ(DecimalTextOf(cursor, 5, 2), "0.05");
    EXPECT_EQ(rbr_is_null(cursor, 6), 0);  // only the first four bytes are the null test
    EXPECT_EQ(TextOf(cursor, 7), "ab  ");  // length 4: as stored
    // The row number counts rows given, not records passed: this is the fifth record in the chain
    // and the third row.
    EXPECT_EQ(rbr_cursor_row(cursor), 3u);

    EXPECT_EQ(rbr_step(cursor), RBR_DONE);
    // The end is stable: stepping again repeats RBR_DONE and does not start over. Only a reset
    // goes back before the first row.
    EXPECT_EQ(rbr_step(cursor), RBR_DONE);
    // Asked after the walk has ended, when the chain has been followed far enough to know whether
    // live records remain past the count.
    EXPECT_EQ(rbr_cursor_count_short(cursor), 0);
    EXPECT_EQ(rbr_get_integer(cursor, 0, &integer), RBR_MISUSE);  // no row is current

    // A second walk gives the same rows.
    ASSERT_EQ(rbr_cursor_reset(cursor), RBR_OK);
    EXPECT_EQ(rbr_step(cursor), RBR_ROW);
    EXPECT_EQ(rbr_cursor_position(cursor), positions[0]);
}

// Zero maps the file and RBR_OPEN_NO_MAP reads it into memory. The braces turn the enumerator into
// an unsigned, so that both values have the type of the test's parameter.
INSTANTIATE_TEST_SUITE_P(MappedAndRead, ReaderValues,
                         ::testing::Values(0u, unsigned{RBR_OPEN_NO_MAP}));

// Puts each case in a column of its own in a single record, so the fields lie next to each other
// and a trim that looked outside its field would meet a neighbour's bytes. The same row is then
// read by a trimming cursor and by one that keeps the pad.
TEST(ReaderText, FixedTextLessItsPadSpacesOrWithThem) {
    struct Case {
        // The declared width, which is not always the stored size: a width of 2 still takes four
        // bytes, so "abcd" fits in it.
        uint16_t width;
        std::string stored;
        std::string trimmed;
    };
    const std::vector<Case> cases = {
        {4, "ab", "ab"},
        {4, "abc ", "abc"},
        {2, "abcd", "abcd"},  // a field takes at least 4 bytes
        {12, " a  b", " a  b"},
        {12, "", ""},
        {128, std::string(100, 'a'), std::string(100, 'a')},
        {150, std::string(120, 'a') + std::string(15, ' ') + "b",
         std::string(120, 'a') + std::string(15, ' ') + "b"},
        {300, std::string(300, 'z'), std::string(300, 'z')},
        {64, std::string(63, 'y'), std::string(63, 'y')},
        {20, "  x", "  x"},
        // The last byte kept at either side of the trim's 16-byte pieces.
        {16, std::string(15, 'p'), std::string(15, 'p')},
        {18, std::string(16, 'q') + "q ", std::string(17, 'q')},
        {34, std::string(32, 'r') + "r", std::string(33, 'r')},
        {48, std::string(40, 's') + "  t", std::string(40, 's') + "  t"},
        {6, "xy", "xy"},  // the file's last bytes: fewer than a trim block follow it
    };
    Table table{.name = "T"};
    // The columns and the record's fields are made from the same list in the same order, so the
    // index of a case is also its column number.
    for (size_t i = 0; i < cases.size(); ++i)
        table.columns.push_back({"C" + std::to_string(i), COL_TEXT, cases[i].width});
    Record record;
    for (const Case &c : cases) record.fields.push_back(Text(c.stored));
    table.records = {record};
    Db db(Build(Database{.tables = {table}}).WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    // The pad option belongs to the cursor, not to the database, so the two can be open on one
    // table at once. Each has its own place and needs its own step.
    Cursor trimmed(db.db, 0), padded(db.db, 0, RBR_KEEP_PAD);
    ASSERT_EQ(rbr_step(trimmed), RBR_ROW);
    ASSERT_EQ(rbr_step(padded), RBR_ROW);
    for (size_t i = 0; i < cases.size(); ++i) {
        const int column = static_cast<int>(i);
        EXPECT_EQ(TextOf(trimmed, column), cases[i].trimmed) << i;
        // The full text is the stored one filled with spaces to the column's actual size, which
        // the reader reports. For the case of width 4, "ab" becomes "ab" and two spaces.
        const size_t size = static_cast<size_t>(rbr_table_at(db.db, 0)->columns[i].stored_size);
        std::string full = cases[i].stored;
        full.resize(size, ' ');
        EXPECT_EQ(TextOf(padded, column), full) << i;
    }
}

// The length kept in the record decides where a variable text ends, so trailing spaces are part of
// it, unlike in a fixed text. The cases cover lengths from none to 256, a text of nothing but
// spaces, and a negative length, which reads as empty.
TEST(ReaderText, VariableTextByItsStoredLength) {
    struct Case {
        Field field;
        std::string want;
    };
    // The text with the byte FF is written as two literals because the letters b, c and d are
    // hexadecimal digits and would otherwise join the escape. Its length is given as 4, and a text
    // that begins with that byte reads as empty.
    const std::vector<Case> cases = {
        {VarText("abc   "), "abc   "},
        {VarText("      "), "      "},
        {VarText("ab  "), "ab  "},
        {VarText(std::string("\xFF"
                             "bcd",
                             4)),
         ""},
        {VarText(""), ""},
        {VarTextDescriptor(0, -3), ""},
        {VarText(std::string(128, 'a') + std::string(126, 'b') + "  "),
         std::string(128, 'a') + std::string(126, 'b') + "  "},
        {VarText(std::string(140, ' ')), std::string(140, ' ')},
    };
    Table table{.name = "V"};
    Record record;
    for (size_t i = 0; i < cases.size(); ++i) {
        table.columns.push_back({"C" + std::to_string(i), COL_VARTEXT});
        record.fields.push_back(cases[i].field);
    }
    table.records = {record};
    // The builder is told to put the texts in the text area, so the reader has to follow the
    // descriptor in each field to reach them.
    Db db(Build(Database{.tables = {table}, .textPlace = TextPlace::TextArea})
              .WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    Cursor cursor(db.db, 0);
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(TextOf(cursor, static_cast<int>(i)), cases[i].want) << i;
}

TEST(ReaderDecimal, TextAtEveryScaleAndDamagedWords) {
    // Column E, number 3, holds four words of which one is negative and the others positive; no
    // decimal has such words, so it is the damaged field. The others run from the largest
    // sixteen-digit value through zero to a negative one with zeros inside.
    Table table{.name = "D",
                .columns = {{"A", COL_DECIMAL},
                            {"B", COL_DECIMAL},
                            {"C", COL_DECIMAL},
                            {"E", COL_DECIMAL},
                            {"F", COL_DECIMAL},
                            {"G", COL_DECIMAL}},
                .records = {{.fields = {Decimal(9999999999999999), Decimal(-1), Decimal(0),
                                        DecimalWords(1, 2, -3, 4), Decimal(1234),
                                        Decimal(-1000000000000001)}}}};
    Db db(Build(Database{.tables = {table}}).WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    Cursor cursor(db.db, 0);
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    struct Case {
        int column, scale;
        const char *want;
    };
    // When the scale exceeds the number of digits, zeros fill the gap: 1234 at scale 6 is
    // "0.001234". Zero keeps its decimals and has no sign, so at scale 3 it is "0.000". Column 3
    // is left out, since it has no text at any scale.
    const Case cases[] = {
        {0, 0, "9999999999999999"},
        {0, 2, "99999999999999.99"},
        {0, 16, "0.9999999999999999"},
        {1, 0, "-1"},
        {1, 2, "-0.01"},
        {1, 16, "-0.0000000000000001"},
        {2, 0, "0"},
        {2, 3, "0.000"},
        {2, 16, "0.0000000000000000"},
        {4, 0, "1234"},
        {4, 2, "12.34"},
        {4, 4, "0.1234"},
        {4, 6, "0.001234"},
        {5, 0, "-1000000000000001"},
        {5, 15, "-1.000000000000001"},
        {5, 16, "-0.1000000000000001"},
    };
    for (const Case &c : cases) EXPECT_EQ(DecimalTextOf(cursor, c.column, c.scale), c.want);
    rbr_decimal decimal{};
    EXPECT_EQ(rbr_get_decimal(cursor, 3, &decimal), RBR_BAD_VALUE);
    EXPECT_EQ(DecimalTextOf(cursor, 3, 0), "<status " + std::to_string(RBR_BAD_VALUE) + ">");
    // As one whole number: every column's scale-0 text.
    for (int column : {0, 1, 2, 4, 5}) {
        // Starts at a value that none of these columns holds, so a getter that returned RBR_OK
        // without writing would be caught.
        int64_t units = 7;
        ASSERT_EQ(rbr_get_decimal_units(cursor, column, &units), RBR_OK);
        EXPECT_EQ(std::to_string(units), DecimalTextOf(cursor, column, 0));
    }
    int64_t units = 7;
    EXPECT_EQ(rbr_get_decimal_units(cursor, 3, &units), RBR_BAD_VALUE);
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(units, 7);
    EXPECT_EQ(rbr_get_decimal_units(cursor, 0, nullptr), RBR_MISUSE);
    // The buffer must hold the text and its NUL, and nothing is written when it cannot.
    for (const Case &c : {cases[1], cases[5], cases[13], cases[15]}) {
        // The four cases include the longest text, "-0.0000000000000001", with 19 characters and
        // therefore a need of 20. The array has 24 bytes, so the byte just after the text can be
        // checked as well.
        const size_t need = std::strlen(c.want) + 1;
        char exact[24];
        std::memset(exact, '#', sizeof exact);
        // One byte too few must be refused as a whole: the buffer is compared in full with its
        // filling, so even a partly written text would fail.
        EXPECT_EQ(rbr_get_decimal_text(cursor, c.column, c.scale, exact, need - 1, nullptr),
                  RBR_BUFFER_SMALL);
        EXPECT_EQ(std::string(exact, sizeof exact), std::string(sizeof exact, '#'));
        size_t length = 0;
        EXPECT_EQ(rbr_get_decimal_text(cursor, c.column, c.scale, exact, need, &length), RBR_OK);
        EXPECT_EQ(std::string(exact, need), std::string(c.want) + '\0');
        EXPECT_EQ(length, need - 1);
        // The byte after the NUL still holds the filling, which shows that an exact fit writes
        // need bytes and no more.
        EXPECT_EQ(exact[need], '#');
    }
    char small[5];
    // Sixteen digits and a NUL need 17 bytes. The next call uses the same short buffer with a
    // scale of 17 and must give RBR_MISUSE, so a bad argument is reported ahead of a lack of room.
    EXPECT_EQ(rbr_get_decimal_text(cursor, 0, 0, small, sizeof small, nullptr), RBR_BUFFER_SMALL);
    EXPECT_EQ(rbr_get_decimal_text(cursor, 0, 17, small, sizeof small, nullptr), RBR_MISUSE);
    // The same texts from the units alone, and the same refusals.
    for (const Case &c : cases) {
        // rbr_decimal_units_text needs no cursor. Feeding it the units of each column must give
        // the same strings as the getter, which keeps the two ways of formatting in step.
        ASSERT_EQ(rbr_get_decimal_units(cursor, c.column, &units), RBR_OK);
        char text[24];
        size_t length = 0;
        ASSERT_EQ(rbr_decimal_units_text(units, c.scale, text, sizeof text, &length), RBR_OK);
        EXPECT_EQ(std::string(text, length), c.want);
        EXPECT_EQ(text[length], '\0');
        const size_t need = length + 1;
        // The text has been compared by now, so its buffer can be filled again for the refusal:
        // one byte less than needed, and nothing written.
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(rbr_decimal_units_text(units, c.scale, text, need - 1, nullptr),
                  RBR_BUFFER_SMALL);
        EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '#'));
    }
    // Ten to the sixteenth has seventeen digits and is one more than the largest value,
    // 9999999999999999. Both signs of it must be refused.
    constexpr int64_t kPastSixteenDigits = 10'000'000'000'000'000;
    char text[24];
    EXPECT_EQ(rbr_decimal_units_text(kPastSixteenDigits, 0, text, sizeof text, nullptr),
              RBR_MISUSE);
    EXPECT_EQ(rbr_decimal_units_text(-kPastSixteenDigits, 0, text, sizeof text, nullptr),
              RBR_MISUSE);
    // The smallest 64-bit value has no positive counterpart, so negating it to get at its digits
    // would overflow. It has to be refused by its range first.
    EXPECT_EQ(
        rbr_decimal_units_text(std::numeric_limits<int64_t>::min(), 0, text, sizeof text, nullptr),
        RBR_MISUSE);
    // Scales run from 0 to 16; these are the first values outside either end.
    EXPECT_EQ(rbr_decimal_units_text(1, 17, text, sizeof text, nullptr), RBR_MISUSE);
    EXPECT_EQ(rbr_decimal_units_text(1, -1, text, sizeof text, nullptr), RBR_MISUSE);
    // A null buffer is a misuse even with a size of zero; it is not a way to ask for the length
    // needed.
    EXPECT_EQ(rbr_decimal_units_text(1, 0, nullptr, 0, nullptr), RBR_MISUSE);
}

TEST(ReaderMisuse, GettersRefuseWrongTypesColumnsAndArguments) {
    BuiltDatabase built = Build(EveryType());
    Db db(built.WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    Cursor cursor(db.db, 0);
    int32_t integer = 0;
    EXPECT_EQ(rbr_get_integer(cursor, 0, &integer), RBR_MISUSE);  // before the first step
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    float real = 0;
    const char *bytes = nullptr;
    size_t length = 0;
    // Column 0 is an integer. A getter does not convert, so reading it as a real or as text gives
    // a type mismatch.
    EXPECT_EQ(rbr_get_real(cursor, 0, &real), RBR_TYPE_MISMATCH);
    EXPECT_EQ(rbr_get_text(cursor, 0, &bytes, &length), RBR_TYPE_MISMATCH);
    // The table has nine columns, 0 to 8, so 9 is the first number past them.
    EXPECT_EQ(rbr_get_integer(cursor, 9, &integer), RBR_MISUSE);
    EXPECT_EQ(rbr_get_integer(cursor, -1, &integer), RBR_MISUSE);
    EXPECT_EQ(rbr_get_integer(cursor, 0, nullptr), RBR_MISUSE);
    EXPECT_EQ(rbr_get_integer(nullptr, 0, &integer), RBR_MISUSE);
    rbr_cursor *none = nullptr;
    // Only table 0 exists. A refused open must leave the caller's cursor null, so that closing or
    // testing it afterwards has a defined meaning.
    EXPECT_EQ(rbr_cursor_open(db.db, 1, 0, &none), RBR_MISUSE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(rbr_table_at(db.db, 1), nullptr);
    EXPECT_EQ(rbr_table_find(db.db, "ALL"), 0);
    // The lookup by name respects case and needs no pad, though the name is stored with one.
    EXPECT_EQ(rbr_table_find(db.db, "all"), -1);
    EXPECT_STREQ(rbr_status_text(RBR_DAMAGED),
                 "the table is damaged: its chain or a field leaves the data file");
    // A number that is no status still gives a text, so callers can print the result without a
    // check.
    EXPECT_STREQ(rbr_status_text(12345), "unknown status");
    EXPECT_STREQ(rbr_type_name(RBR_VARTEXT), "vartext");
    EXPECT_STREQ(rbr_type_name(RBR_DECIMAL), "decimal");
    EXPECT_STREQ(rbr_type_name(0), "text");
}

// Every typed getter gives the same status in the same order of checks, and writes nothing
// when it fails: the cursor, then the column, then the row, then the type, then the pointer.
TEST(ReaderMisuse, EveryGetterChecksInTheSameOrder) {
    // One entry for each getter, behind a common call so that the same checks can be run over all
    // of them. The lambdas capture nothing, which is what lets them convert to the plain function
    // pointer.
    struct Getter {
        const char *name;
        int column;  // of its type in EveryType's table
        // The sentinel carries a known value in and whatever the getter left out again, in a form
        // that is the same for every type.
        int (*call)(const rbr_cursor *, int, bool withPointer, int32_t &sentinel);
    };
    // Each call writes through a pointer to sentinel's storage, or passes a null pointer.
    const std::vector<Getter> getters = {
        {"integer", 0,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             return rbr_get_integer(c, col, p ? &v : nullptr);
         }},
        {"real", 1,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             // A float and an int32_t have the same size here, so the getter is handed the
             // sentinel's own storage and any write to it shows as a changed integer.
             return rbr_get_real(c, col, p ? reinterpret_cast<float *>(&v) : nullptr);
         }},
        {"date", 3,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             return rbr_get_date(c, col, p ? &v : nullptr);
         }},
        {"time", 4,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             return rbr_get_time(c, col, p ? reinterpret_cast<uint32_t *>(&v) : nullptr);
         }},
        {"decimal", 5,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             rbr_decimal d{};
             // The sentinel goes through the sign member of the structure: it is set before the
             // call and copied back after it.
             d.negative = v;
             const int status = rbr_get_decimal(c, col, p ? &d : nullptr);
             v = d.negative;
             return status;
         }},
        {"decimal units", 5,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             // The sentinel is widened for the call and narrowed after it. Its value of 4321 fits
             // both types, so it comes back the same if nothing was written.
             int64_t units = v;
             const int status = rbr_get_decimal_units(c, col, p ? &units : nullptr);
             v = static_cast<int32_t>(units);
             return status;
         }},
        {"double", 6,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             // 4321 is held exactly by a double, so converting it there and back does not change
             // it.
             double d = v;
             const int status = rbr_get_double(c, col, p ? &d : nullptr);
             v = static_cast<int32_t>(d);
             return status;
         }},
        {"fixed text", 2,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             const char *bytes = nullptr;
             size_t length = static_cast<size_t>(v);
             // rbr_get_text has two output pointers. This entry makes the bytes pointer null and
             // the next one makes the length pointer null, so that both are tested; in each the
             // length carries the sentinel.
             const int status = rbr_get_text(c, col, p ? &bytes : nullptr, &length);
             v = static_cast<int32_t>(length);
             return status;
         }},
        {"variable text", 7,
         [](const rbr_cursor *c, int col, bool p, int32_t &v) {
             const char *bytes = nullptr;
             size_t length = static_cast<size_t>(v);
             const int status = rbr_get_text(c, col, &bytes, p ? &length : nullptr);
             v = static_cast<int32_t>(length);
             return status;
         }},
    };
    Db db(Build(EveryType()).WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    constexpr int32_t kUntouched = 4321;
    for (const Getter &g : getters) {
        SCOPED_TRACE(g.name);
        // Any column of a different type will do: column 0 is an integer and column 1 a real. The
        // integer getter takes the real, and the others take the integer.
        const int otherType = g.column == 0 ? 1 : 0;
        // Makes the call with a fresh sentinel and checks two things: the status, and that the
        // failed call wrote nothing.
        const auto expect = [&](const rbr_cursor *cursor, int column, bool withPointer, int status,
                                const char *what) {
            int32_t value = kUntouched;
            EXPECT_EQ(g.call(cursor, column, withPointer, value), status) << what;
            EXPECT_EQ(value, kUntouched) << what;
        };
        // Each getter gets a new cursor, because its checks need all three states: before the
        // first row, on a row, and after the last.
        Cursor cursor(db.db, 0);
        expect(cursor, g.column, true, RBR_MISUSE, "before the first step");
        expect(nullptr, g.column, true, RBR_MISUSE, "no cursor");
        ASSERT_EQ(rbr_step(cursor), RBR_ROW);
        // This call succeeds and may write, so it does not use the helper, which demands an
        // untouched value.
        int32_t value = kUntouched;
        EXPECT_EQ(g.call(cursor, g.column, true, value), RBR_OK) << "its own column";
        expect(cursor, otherType, true, RBR_TYPE_MISMATCH, "another type");
        // Two things are wrong here, and the mismatch must win. With the right type, the same null
        // pointer gives RBR_MISUSE below, and that difference shows the type is checked before the
        // pointer.
        expect(cursor, otherType, false, RBR_TYPE_MISMATCH, "another type, no pointer");
        expect(cursor, g.column, false, RBR_MISUSE, "no pointer");
        expect(cursor, -1, true, RBR_MISUSE, "column -1");
        expect(cursor, 9, false, RBR_MISUSE, "column 9, no pointer");
        expect(nullptr, g.column, true, RBR_MISUSE, "no cursor");
        // Steps to the end without reading, which leaves the cursor with no current row.
        while (rbr_step(cursor) == RBR_ROW) {
        }
        expect(cursor, g.column, true, RBR_MISUSE, "after the last row");
    }
}

// ------------------------------------------------------------------ chains

TEST(ReaderChain, DeadRecordsAndHiddenTablesArePassedOver) {
    // The chain begins with a dead record, has two in a row in the middle, and has a live record
    // with an odd link, which must be followed like any other. The rows are then 1 and 2.
    Table a{
        .name = "A",
        .columns = {{"X", COL_INTEGER}},
        .records = {
            Dead(), {.fields = {Int(1)}, .oddLink = true}, Dead(-5), Dead(), {.fields = {Int(2)}}}};
    // Two ways for a table to be hidden: by the name RULES, and by a record count of 65535. Each
    // holds a row with the value 9, which would show in the results if its table were listed.
    Table rules{
        .name = "RULES   ", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(9)}}}};
    Table hidden{.name = "H",
                 .columns = {{"X", COL_INTEGER}},
                 .records = {{.fields = {Int(9)}}},
                 .recordCount = 65535};
    Table b{.name = "B", .columns = {{"Y", COL_TEXT, 6}}, .records = {{.fields = {Text("yes")}}}};
    // The shuffled order sets the records' places in the file apart from their order in the chain,
    // so reading the file front to back would not give the right rows.
    Db db(Build(Database{.tables = {a, rules, hidden, b}, .order = Order::Shuffled})
              .WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    ASSERT_EQ(rbr_table_count(db.db), 2);
    // The reader's table numbers are dense, while catalog_index keeps the place in the catalog: B
    // is table 1 for the caller but entry 3, after A, RULES and H.
    EXPECT_EQ(rbr_table_at(db.db, 1)->catalog_index, 3);
    int end = 0;
    EXPECT_EQ(AllRows(db.db, 0, &end), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(end, RBR_DONE);
    EXPECT_EQ(AllRows(db.db, 1, &end), (std::vector<std::string>{"yes"}));
    EXPECT_EQ(end, RBR_DONE);
}

// Names stay put however many tables the catalog lists (short names live inside their table's
// record, which must not move once published).
TEST(ReaderCatalog, EveryTableKeepsItsNames) {
    Database db;
    // Each table has its own number in its name, its column's name and its only row, so a pointer
    // that had come to refer to another table would give a wrong number.
    for (int i = 0; i < 23; ++i)
        db.tables.push_back(Table{.name = "T" + std::to_string(i),
                                  .columns = {{"C" + std::to_string(i), COL_INTEGER}},
                                  .records = {{.fields = {Int(i)}}}});
    Db open(Build(db).WriteToDisk(TestDir()));
    ASSERT_EQ(open.status, RBR_OK);
    ASSERT_EQ(rbr_table_count(open.db), 23);
    for (int i = 0; i < 23; ++i) {
        // The names are read only after all the tables have been loaded, when any move of an
        // earlier table's record would already have happened.
        const rbr_table *table = rbr_table_at(open.db, i);
        EXPECT_EQ(table->name, "T" + std::to_string(i));
        EXPECT_EQ(table->columns[0].name, "C" + std::to_string(i));
        EXPECT_EQ(AllRows(open.db, i), (std::vector<std::string>{std::to_string(i)}));
    }
}

// Tables that name the same column records share one rbr_column per record: 65,535 tables of
// 200 columns over a few hundred records make a few hundred columns, not 13 million.
TEST(ReaderCatalog, TablesNamingTheSameColumnRecordsShareThem) {
    // With Same, all tables begin at the first column. With Sliding, table k begins k modulo 30000
    // columns further on, so table 30001 begins at column 1. The last run then ends at index
    // 30198: 30,199 columns serve where separate copies would take 13,107,000.
    for (ColumnRuns runs : {ColumnRuns::Same, ColumnRuns::Sliding}) {
        SCOPED_TRACE(runs == ColumnRuns::Same ? "same" : "sliding");
        Db open(Build(ManyTablesOnFewColumnRecords(65535, runs)).WriteToDisk(TestDir()));
        ASSERT_EQ(open.status, RBR_OK);
        ASSERT_EQ(rbr_table_count(open.db), 65535);
        // The address of the first table's columns is the base for the comparison below. The test
        // compares pointers, not contents, since equal copies would have the right names without
        // being shared.
        const rbr_column *first = rbr_table_at(open.db, 0)->columns;
        EXPECT_EQ(std::string(first[199].name), "C199");
        for (int k = 1; k < 65535; ++k) {
            const rbr_table *table = rbr_table_at(open.db, k);
            ASSERT_EQ(table->column_count, 200) << k;
            ASSERT_EQ(table->columns, first + (runs == ColumnRuns::Same ? 0 : k % 30000)) << k;
        }
        // The first table has one row and the last none, so a table with shared columns is also
        // walked with and without records.
        EXPECT_EQ(AllRows(open.db, 0).size(), 1u);
        EXPECT_EQ(AllRows(open.db, 65534).size(), 0u);
    }
}

// A table whose run starts inside another's reads its fields from its own record's position:
// the offsets count from its own first column, not from the shared run's.
TEST(ReaderCatalog, ARunInsideAnotherReadsItsOwnFields) {
    // The columns B and C of this table are also the whole of INNER. B lies eight bytes into a
    // record of OUTER, after the double, but at the very start of a record of INNER.
    Table outer{.name = "OUTER",
                .columns = {{"A", COL_DOUBLE}, {"B", COL_TEXT, 6}, {"C", COL_INTEGER}},
                .records = {{.fields = {Double(1.5), Text("abc"), Int(7)}}}};
    // Columns B and C: a 6-byte text, then an integer.
    std::vector<uint8_t> fields = {'x', 'y', 'z', ' ', ' ', ' ', 42, 0, 0, 0};
    // The table lists no columns of its own but names two existing ones. The first column is
    // counted from 1 over the whole catalog, so 2 is column B.
    Table inner{
        .name = "INNER", .records = {{.trailing = fields}}, .columnCount = 2, .firstColumn = 2};
    Db open(Build({.tables = {outer, inner}}).WriteToDisk(TestDir()));
    ASSERT_EQ(open.status, RBR_OK);
    ASSERT_EQ(rbr_table_count(open.db), 2);
    // The runs overlap in memory too: INNER's columns are OUTER's from the second on.
    EXPECT_EQ(rbr_table_at(open.db, 1)->columns, rbr_table_at(open.db, 0)->columns + 1);
    EXPECT_EQ(AllRows(open.db, 0), (std::vector<std::string>{"1.500000|abc|7"}));
    EXPECT_EQ(AllRows(open.db, 1), (std::vector<std::string>{"xyz|42"}));
}

TEST(ReaderChain, DamagedTablesEndWithAStatus) {
    const std::vector<Field> row = {Int(1), VarText("text")};
    // The cases share one layout and differ in their links and counts. The rows' text is a
    // variable one, so a record is read through a descriptor as well.
    auto table = [&](std::vector<Record> records) {
        return Table{.name = "T",
                     .columns = {{"X", COL_INTEGER}, {"V", COL_VARTEXT}},
                     .records = std::move(records)};
    };
    struct Case {
        const char *what;
        Database db;
        // The most rows a walk may give before it reports the damage. The check is a bound, not an
        // exact number, so a reader may notice a loop at once or after some rounds.
        size_t rowsBefore;
    };
    std::vector<Case> cases;
    // A link that leaves the file before the count is reached.
    cases.push_back(
        {"link past the end",
         Database{.tables = {table({{.fields = row, .link = 0x7FFFFF00u}, {.fields = row}})}}, 1});
    // A chain of live records that comes round on itself, with a count above its length.
    cases.push_back({"loop of live records",
                     Database{.tables = {[&] {
                                  // The second record links back to the first, and the count of 50
                                  // is never reached honestly. A walk that trusted the count would
                                  // give 50 rows from two records; at most six are accepted.
                                  Table t = table({{.fields = row}, {.fields = row, .linkTo = 0}});
                                  t.recordCount = 50;
                                  return t;
                              }()}},
                     6});
    // A loop of dead records.
    cases.push_back(
        {"loop of dead records",
         Database{.tables = {[&] {
                      // The two dead records link to each other after one live row. No live record
                      // follows, so the count of 2 is never met, and a reader that counted only
                      // live rows would go round for ever.
                      Table t = table({{.fields = row}, Dead(), Record{.length = 0, .linkTo = 1}});
                      t.recordCount = 2;
                      return t;
                  }()}},
         1});
    // The last record's fields run past the end of the file.
    {
        Database db{.tables = {table({{.fields = row}, {.fields = {Int(2), VarText("")}}})}};
        // The database is built once to learn where the last record lies, then built again in the
        // loop below with the file cut there. Six bytes hold the integer and half of the four-byte
        // text field, so the record begins inside the file and ends outside it.
        BuiltDatabase built = Build(db);
        db.dataSize = built.tables[0].records[1].position + 6;
        cases.push_back({"fields past the end", db, 1});
    }
    for (const Case &c : cases) {
        Db db(Build(c.db).WriteToDisk(TestDir()));
        // Damage in a chain does not stop the database from opening; it is found only by the walk
        // that meets it.
        ASSERT_EQ(db.status, RBR_OK) << c.what;
        int end = 0;
        std::vector<std::string> rows = AllRows(db.db, 0, &end);
        EXPECT_EQ(end, RBR_DAMAGED) << c.what;
        EXPECT_LE(rows.size(), c.rowsBefore) << c.what;
        // The rows before the damage must still be given, so a walk that failed at once would not
        // pass.
        EXPECT_GE(rows.size(), 1u) << c.what;
    }
}

// A seek takes a position only when the cursor's own rows hold it, whatever lies there, and the
// walk goes on after it.
TEST(ReaderSeek, APositionIsTakenOnlyForOneOfTheCursorsRows) {
    // Five records give three rows: the second is dead and the fifth is live but past the count.
    // The dead one holds the value 7, so it can be recognized when recovery brings it back.
    Table t{.name = "T",
            .columns = {{"X", COL_INTEGER}},
            .records = {{.fields = {Int(1)}},
                        Dead(0, {Int(7)}),
                        {.fields = {Int(2)}},
                        {.fields = {Int(3)}},
                        {.fields = {Int(4)}}},
            .recordCount = 3};  // the fourth live record lies past the count
    // A second table with the same layout. Its record would read as a perfectly good row, so only
    // membership in the cursor's own chain can rule it out.
    Table other{.name = "U", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(9)}}}};
    // The built database is kept because it knows the position and the header of every record,
    // which the seeks below need.
    const BuiltDatabase built = Build(Database{.tables = {t, other}, .order = Order::Shuffled});
    Db db(built.WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    const std::vector<BuiltRecord> &records = built.tables[0].records;
    // Gives -1 when there is no row to read, a value that no record holds.
    auto value = [](rbr_cursor *cursor) {
        int32_t v = 0;
        return rbr_get_integer(cursor, 0, &v) == RBR_OK ? v : -1;
    };
    {
        Cursor cursor(db.db, 0);
        // Out of chain order, then again: each the same row as the walk gives it.
        const struct {
            // The record's index in the chain, which counts the dead one, while row counts only
            // the rows: record 3 is row 3 because the count begins at 1 and one record is skipped.
            size_t record;
            int32_t value;
            uint32_t row;
        } live[] = {{3, 3, 3}, {0, 1, 1}, {2, 2, 2}, {0, 1, 1}};
        // The order goes forward, back to the start, forward and back again, so a seek must work
        // from any place and must restore the row number along with the row.
        for (const auto &want : live) {
            ASSERT_EQ(rbr_cursor_seek(cursor, records[want.record].position), RBR_ROW);
            EXPECT_EQ(value(cursor), want.value);
            EXPECT_EQ(rbr_cursor_row(cursor), want.row);
            EXPECT_EQ(rbr_cursor_position(cursor), records[want.record].position);
        }
        // From the first row the walk goes on with the second, and ends at the count.
        ASSERT_EQ(rbr_cursor_seek(cursor, records[0].position), RBR_ROW);
        ASSERT_EQ(rbr_step(cursor), RBR_ROW);
        EXPECT_EQ(value(cursor), 2);
        ASSERT_EQ(rbr_step(cursor), RBR_ROW);
        // The third row was the last one. The fourth live record stays out after a seek just as in
        // a plain walk.
        EXPECT_EQ(rbr_step(cursor), RBR_DONE);
        // No row: a dead record, one past the count, inside a record, another table's, none.
        const uint32_t refused[] = {records[1].position,
                                    records[4].position,
                                    records[0].position + 2,
                                    records[0].header,
                                    built.tables[1].records[0].position,
                                    0,
                                    0xFFFFFFFEu};
        for (uint32_t position : refused) {
            EXPECT_EQ(rbr_cursor_seek(cursor, position), RBR_NO_ROW) << position;
            // A refused seek leaves no current row, even when the cursor stood on one before the
            // call.
            EXPECT_EQ(rbr_cursor_state(cursor), -1);
        }
        ASSERT_EQ(rbr_step(cursor), RBR_ROW);  // refused: back before the first row
        EXPECT_EQ(value(cursor), 1);
    }
    {
        // With recovery the added rows are rows too, of their state.
        Cursor cursor(db.db, 0, RBR_DELETED | RBR_PAST_COUNT);
        ASSERT_EQ(rbr_cursor_seek(cursor, records[1].position), RBR_ROW);
        EXPECT_EQ(rbr_cursor_state(cursor), RBR_STATE_DELETED);
        EXPECT_EQ(value(cursor), 7);
        ASSERT_EQ(rbr_cursor_seek(cursor, records[4].position), RBR_ROW);
        EXPECT_EQ(rbr_cursor_state(cursor), RBR_STATE_PAST_COUNT);
        EXPECT_EQ(rbr_cursor_seek(cursor, records[0].position + 2), RBR_NO_ROW);
    }
    EXPECT_EQ(rbr_cursor_seek(nullptr, records[0].position), RBR_MISUSE);
}

TEST(ReaderSeek, APositionPastABreakInTheChainIsDamaged) {
    // The link of the second record leaves the file, so the third cannot be reached, though it is
    // whole and its position is known to the test.
    Table t{
        .name = "T",
        .columns = {{"X", COL_INTEGER}},
        .records = {
            {.fields = {Int(1)}}, {.fields = {Int(2)}, .link = 0x7FFFFF00u}, {.fields = {Int(3)}}}};
    const BuiltDatabase built = Build(Database{.tables = {t}});
    Db db(built.WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    Cursor cursor(db.db, 0);
    EXPECT_EQ(rbr_cursor_seek(cursor, built.tables[0].records[1].position), RBR_ROW);
    // RBR_NO_ROW would claim that the whole chain was searched. With a break in it that cannot be
    // known, so both this real record and the arbitrary position after it give RBR_DAMAGED.
    EXPECT_EQ(rbr_cursor_seek(cursor, built.tables[0].records[2].position), RBR_DAMAGED);
    EXPECT_EQ(rbr_cursor_seek(cursor, 12345), RBR_DAMAGED);
}

TEST(ReaderChain, TextOutsideTheFileIsDamaged) {
    // Both descriptors point to offset 60000, far past the end of this small file, one with a long
    // length and one with a length of 4, so both must be checked against the file's size.
    Table t{.name = "T",
            .columns = {{"V", COL_VARTEXT}, {"W", COL_VARTEXT}},
            .records = {{.fields = {VarTextDescriptor(60000, 50), VarTextDescriptor(60000, 4)}}}};
    Db db(Build(Database{.tables = {t}}).WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    Cursor cursor(db.db, 0);
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    EXPECT_EQ(TextOf(cursor, 0), "<status " + std::to_string(RBR_DAMAGED) + ">");
    EXPECT_EQ(TextOf(cursor, 1), "<status " + std::to_string(RBR_DAMAGED) + ">");
    // The damage is in the text and not in the chain: only the getter reports it, and the walk
    // goes on to a normal end.
    EXPECT_EQ(rbr_step(cursor), RBR_DONE);
}

// The chain has three live records and a dead one. A count of 3 matches it, so nothing is flagged;
// counts of 2 and 0 end the walk early and must set the flag, even when no row was given at all.
TEST(ReaderChain, ACountShortOfTheChainIsFlagged) {
    struct Case {
        uint16_t count;
        size_t rows;
        int countShort;
    };
    for (const Case c : {Case{3, 3, 0}, Case{2, 2, 1}, Case{0, 0, 1}}) {
        Table t{
            .name = "T",
            .columns = {{"X", COL_INTEGER}},
            .records = {{.fields = {Int(1)}}, Dead(), {.fields = {Int(2)}}, {.fields = {Int(3)}}},
            .recordCount = c.count};
        Db db(Build(Database{.tables = {t}}).WriteToDisk(TestDir()));
        ASSERT_EQ(db.status, RBR_OK);
        // The walk is run to its end before the flag is read, since the records past the count are
        // met only there.
        Cursor cursor(db.db, 0);
        size_t rows = 0;
        while (rbr_step(cursor) == RBR_ROW) ++rows;
        EXPECT_EQ(rows, c.rows) << c.count;
        EXPECT_EQ(rbr_cursor_count_short(cursor), c.countShort) << c.count;
    }
}

// ------------------------------------------------------------------ threads

TEST(ReaderThreads, TwoCursorsOnOneDatabaseAtOnce) {
    Table t{.name = "T",
            .columns = {
                {"I", COL_INTEGER}, {"S", COL_TEXT, 20}, {"V", COL_VARTEXT}, {"M", COL_DECIMAL}}};
    // Rows of varying length, with text from 0 to 299 bytes and 429 dead records among them, so
    // that two walks at different places read different parts of the file. The multiplication is
    // done in 64 bits because 2999 times 1000003 exceeds a 32-bit integer.
    for (int i = 0; i < 3000; ++i) {
        t.records.push_back({.fields = {Int(i), Text("row " + std::to_string(i)),
                                        VarText(std::string(static_cast<size_t>(i % 300), 'v')),
                                        Decimal(int64_t{i} * 1000003)}});
        if (i % 7 == 0) t.records.push_back(Dead());
    }
    Db db(Build(Database{.tables = {t}, .order = Order::Shuffled}).WriteToDisk(TestDir()));
    ASSERT_EQ(db.status, RBR_OK);
    // The reference is read on one thread before the others start.
    const std::vector<std::string> expected = AllRows(db.db, 0);
    ASSERT_EQ(expected.size(), 3000u);
    std::vector<std::string> seen[2];
    std::thread threads[2];
    // Each thread writes only its own element of seen. The loop variable is captured by value,
    // since it changes while the threads start; everything else is shared by reference and
    // outlives them.
    for (int k = 0; k < 2; ++k)
        threads[k] = std::thread([&, k] {
            for (int pass = 0; pass < 5; ++pass) seen[k] = AllRows(db.db, 0);
        });
    // Both threads must have ended before their results are read and before the database is
    // closed.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);
}

// ------------------------------------------------------------------ opening

TEST(ReaderOpen, SchemaFileFoundByNameRuleCaseOrPath) {
    // One data file is opened four times while its schema file is renamed, so each block tests one
    // step of the lookup: the exact name, the same name in another case, a path given outright,
    // and two candidates.
    BuiltDatabase built = Build(EveryType());  // SAMPLE2.RBF and SAMPLE1.RBF
    const fs::path dir = TestDir();
    const fs::path data = built.WriteToDisk(dir);
    {
        Db db(data);
        ASSERT_EQ(db.status, RBR_OK);
        // The schema's name is the data file's with the final 2 turned into a 1.
        EXPECT_EQ(fs::path(rbr_schema_path(db.db)).filename(), "SAMPLE1.RBF");
        EXPECT_STREQ(rbr_db_settings(db.db)->date_format, "MM/DD/YY");
        EXPECT_STREQ(rbr_db_settings(db.db)->time_format, "HH:MM:SS");
        EXPECT_EQ(rbr_db_settings(db.db)->decimal_setting, 2);
    }
    // Another case beside the data file. A file system that folds case finds it by the exact
    // name already.
    fs::rename(dir / "SAMPLE1.RBF", dir / "sample1.rbf");
    // Found out by trying, not by platform, since one system can have file systems of both kinds.
    const bool foldsCase = fs::exists(dir / "SAMPLE1.RBF");
    {
        Db db(data);
        ASSERT_EQ(db.status, RBR_OK) << rbr_errmsg(db.db);
        // The path reported is the one that opened the file: the derived name where case is
        // folded, and otherwise the name found in the directory.
        EXPECT_EQ(fs::path(rbr_schema_path(db.db)).filename(),
                  foldsCase ? "SAMPLE1.RBF" : "sample1.rbf");
    }
    // Named outright, under any name.
    fs::rename(dir / "sample1.rbf", dir / "catalog.bin");
    {
        Db db(data);
        EXPECT_EQ(db.status, RBR_SCHEMA_NOT_FOUND);
        EXPECT_NE(std::string(rbr_errmsg(db.db)).find("SAMPLE1.RBF"), std::string::npos);
        // The name looked for, which a caller's own message can give.
        EXPECT_EQ(fs::path(rbr_schema_path(db.db)), data.parent_path() / "SAMPLE1.RBF");
        EXPECT_EQ(rbr_table_count(db.db), 0);
        Db named(data, (dir / "catalog.bin").string().c_str());
        EXPECT_EQ(named.status, RBR_OK);
    }
    // Two names that match without regard to case (where the file system tells them apart).
    if (!foldsCase) {
        // Neither copy has the exact name, which would be taken first. The reader must not choose
        // between them, and its message has to name both so that the user can.
        fs::copy_file(dir / "catalog.bin", dir / "Sample1.rbf");
        fs::copy_file(dir / "catalog.bin", dir / "sample1.RBF");
        Db db(data);
        EXPECT_EQ(db.status, RBR_SCHEMA_AMBIGUOUS);
        const std::string message = rbr_errmsg(db.db);
        EXPECT_NE(message.find("Sample1.rbf"), std::string::npos) << message;
        EXPECT_NE(message.find("sample1.RBF"), std::string::npos) << message;
    }
}

TEST(ReaderOpen, FailuresHaveTheirStatus) {
    const fs::path dir = TestDir();
    {
        // The schema path does not exist either, so the status shows that the data file is opened
        // first. The system's error number is kept for the caller.
        Db db(dir / "MISSING2.RBF", (dir / "x").string().c_str());
        EXPECT_EQ(db.status, RBR_DATA_NOT_OPENED);
        EXPECT_NE(rbr_errno(db.db), 0);
    }
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is opened.
        std::ofstream(dir / "NAME.RBF") << "data";
        // No schema is given and the name does not end in 2, so there is nothing to derive one
        // from.
        Db db(dir / "NAME.RBF");
        EXPECT_EQ(db.status, RBR_BAD_NAME);
    }
    {
        // A schema file that names no user table.
        Table rules{
            .name = "RULES   ", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(9)}}}};
        const BuiltDatabase built = Build(Database{.tables = {rules}});
        Db db(built.WriteToDisk(dir));
        EXPECT_EQ(db.status, RBR_NO_TABLES);
        // The schema file that was read and refused.
        EXPECT_EQ(fs::path(rbr_schema_path(db.db)).filename(), built.schemaName);
        EXPECT_EQ(rbr_table_count(db.db), 0);
        // After a failed open there are no settings, and the call gives null instead of a
        // structure with defaults.
        EXPECT_EQ(rbr_db_settings(db.db), nullptr);
    }
    // Starts as a pointer that is not null and is never followed, so the test can see that a
    // refused open sets it to null. A caller may then close it without knowing whether the open
    // worked.
    rbr_db *db = reinterpret_cast<rbr_db *>(1);
    EXPECT_EQ(rbr_open(nullptr, nullptr, 0, &db), RBR_MISUSE);
    EXPECT_EQ(db, nullptr);
}

// ------------------------------------------------------------------ exports

#if !defined(_WIN32)
// The shared library exports exactly the routines that the header declares.
#if !defined(_WIN32)
// A FIFO or a device as the data or schema file is refused at once with one message, never
// waited on: an open that blocked would hang this test.
TEST(ReaderOpen, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
    const fs::path dir = TestDir();
    const fs::path data = Build(Database{.tables = {{.name = "T",
                                                     .columns = {{"N", COL_INTEGER}},
                                                     .records = {{.fields = {Int(1)}}}}}})
                              .WriteToDisk(dir);
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does. The reader has to see what kind of file it is without such a wait.
    ASSERT_EQ(mkfifo((dir / "FIFO2.RBF").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "FIFO1.RBF").c_str(), 0600), 0);
    // A regular data file whose derived schema name, FIFO1.DAT, belongs to a FIFO. This tests the
    // schema found by the name rule, while the case before it names the FIFO outright.
    fs::copy_file(data, dir / "FIFO2.DAT");  // beside the FIFO1.DAT below
    ASSERT_EQ(mkfifo((dir / "FIFO1.DAT").c_str(), 0600), 0);
    const struct {
        fs::path data;
        std::string schema;  // "" for the one beside the data file
        int status;
    } cases[] = {
        {dir / "FIFO2.RBF", "", RBR_DATA_NOT_OPENED},
        {"/dev/null", (dir / "SAMPLE1.RBF").string(), RBR_DATA_NOT_OPENED},
        {data, (dir / "FIFO1.RBF").string(), RBR_SCHEMA_NOT_OPENED},
        {dir / "FIFO2.DAT", "", RBR_SCHEMA_NOT_OPENED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data.string() + " " + c.schema);
        Db db(c.data, c.schema.empty() ? nullptr : c.schema.c_str());
        EXPECT_EQ(db.status, c.status);
        // The error number is the reader's own choice for this case, the same for a FIFO and a
        // device, so callers need not tell them apart.
        EXPECT_EQ(rbr_errno(db.db), ENODEV);
        const std::string message = rbr_errmsg(db.db);
        EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
        // The message must fit on one line, so it can be put into a caller's own.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}
#endif

#if defined(__linux__)
// The resident kilobytes of the mapping that holds address, from /proc/self/smaps; -1 when none
// does.
long ResidentKbOfMappingAt(const void *address) {
    // The file lists each mapping as a line with its address range, followed by lines of details.
    // The function remembers whether the last range held the address and returns the first
    // resident size that follows it.
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long begin = 0, end = 0;
        // Lines of details do not have two hexadecimal numbers joined by a hyphen, so a full match
        // marks the start of a new mapping.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2) {  // a mapping's line
            // The end of a range is the first address past it, so it belongs to the next mapping.
            inside = at >= begin && at < end;
            continue;
        }
        long kb = 0;
        if (inside && std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) return kb;
    }
    return -1;
}

// rbr_data_release gives a mapped file's pages back: the mapping's resident size falls to
// nothing, and the walk goes on over the same values, a text pointer taken before it reading
// the same bytes after it. A file read into memory keeps its block (and its values).
TEST(ReaderRelease, AMappedFileLeavesTheResidentSetAndReadsTheSame) {
    Table big{.name = "BIG", .columns = {{"N", COL_INTEGER}, {"NOTE", COL_TEXT, 200}}};
    for (int i = 0; i < 20000; ++i)
        big.records.push_back(
            {.fields = {Int(i), Text("row " + std::to_string(i) + std::string(150, 'x'))}});
    const fs::path data = Build(Database{.tables = {big}}).WriteToDisk(TestDir());
    // More than 4096 kilobytes, which is what makes the bound of 4000 resident kilobytes below a
    // fair one.
    ASSERT_GT(fs::file_size(data), 4u << 20);
    // The reference rows come from a database of their own, closed before the measured one is
    // opened, so its mapping cannot be mistaken for the one under test.
    const std::vector<std::string> whole = [&] {
        Db db(data);
        return AllRows(db.db, 0);
    }();
    for (unsigned flags : {0u, unsigned{RBR_OPEN_NO_MAP}}) {
        SCOPED_TRACE(flags);
        Db db(data, nullptr, flags);
        ASSERT_EQ(db.status, RBR_OK);
        Cursor cursor(db.db, 0);
        std::vector<std::string> rows;
        ASSERT_EQ(rbr_step(cursor), RBR_ROW);
        const char *first = nullptr;
        size_t length = 0;
        ASSERT_EQ(rbr_get_text(cursor, 1, &first, &length), RBR_OK);
        // A copy of the bytes themselves, to compare with what the pointer shows after the
        // release.
        const std::string firstText(first, length);
        rows.push_back(RowText(cursor, rbr_table_at(db.db, 0)));
        const long before = ResidentKbOfMappingAt(first);
        rbr_data_release(db.db);
        // Nothing may read the file's pages between the release and this measurement, because one
        // access would bring a page back and the size would no longer be zero.
        const long after = ResidentKbOfMappingAt(first);
        if (flags == 0) {
            EXPECT_GT(before, 4000);  // the whole file, read in at the open
            EXPECT_EQ(after, 0);
        } else {
            // A block read into memory is the only copy, so giving its pages back would lose the
            // data; the release must leave it alone.
            EXPECT_EQ(after, before);
        }
        // Reading through the old pointer brings the page in from the file again: the release
        // frees memory but does not end the mapping.
        EXPECT_EQ(std::string(first, length), firstText);
        while (rbr_step(cursor) == RBR_ROW) {
            rows.push_back(RowText(cursor, rbr_table_at(db.db, 0)));
            // A second release in the middle of the walk, when many pages have been used since the
            // first. The rows that follow must not differ.
            if (rows.size() == 10000) rbr_data_release(db.db);
        }
        EXPECT_EQ(rows, whole);
    }
    // A null database is accepted and ignored.
    rbr_data_release(nullptr);
}
#endif

#if !defined(_WIN32)
// A mapped data file cut on a page boundary in the middle of a walk: the reads past its new end
// find zeros instead of raising SIGBUS, and the walk ends with RBR_CHANGED on every cursor of
// the database. A file read into memory is not reached by the cut. A file replaced by rename
// is no change: the open database keeps reading the file it opened.
TEST(ReaderChangedFile, ACutWhileMappedEndsWithChangedNotSigbus) {
    const fs::path dir = TestDir();
    Table big{.name = "BIG", .columns = {{"N", COL_INTEGER}, {"NOTE", COL_TEXT, 40}}};
    for (int i = 0; i < 20000; ++i)
        big.records.push_back({.fields = {Int(i), Text("row " + std::to_string(i))}});
    const fs::path data = Build(Database{.tables = {big}}).WriteToDisk(dir);
    // The file has to be much longer than the four pages it is cut to, so that most of the walk
    // lies past the cut.
    ASSERT_GT(fs::file_size(data), 16u * 4096);
    const std::vector<std::string> whole = [&] {
        Db db(data);
        return AllRows(db.db, 0);
    }();
    ASSERT_EQ(whole.size(), 20000u);
    for (unsigned flags : {0u, unsigned{RBR_OPEN_NO_MAP}}) {
        SCOPED_TRACE(flags);
        // The cut destroys the file, so each way of opening gets a fresh copy. The schema is
        // copied under the matching name, CUT1 for CUT2, for the lookup to find.
        fs::copy_file(data, dir / "CUT2.RBF", fs::copy_options::overwrite_existing);
        fs::copy_file(dir / "SAMPLE1.RBF", dir / "CUT1.RBF", fs::copy_options::overwrite_existing);
        Db db(dir / "CUT2.RBF", nullptr, flags);
        ASSERT_EQ(db.status, RBR_OK);
        Cursor first(db.db, 0);
        Cursor second(db.db, 0);
        // The first cursor is already under way when the file is cut, while the second has not
        // made a step.
        for (int i = 0; i < 10; ++i) ASSERT_EQ(rbr_step(first), RBR_ROW);
        // The cut falls on a page boundary, so no page is left half covered: a mapped page beyond
        // it has no file behind it, and touching one would normally raise SIGBUS.
        fs::resize_file(dir / "CUT2.RBF", 4 * 4096);
        int status;
        uint32_t rows = 0;
        while ((status = rbr_step(first)) == RBR_ROW) {
            // Only the access matters, so the result is dropped: the record may lie before the
            // cut, after it, or on a page that now reads as zeros.
            TextOf(first, 1);  // reads the field past the cut, where there is one
            ++rows;
        }
        if (flags == RBR_OPEN_NO_MAP) {
            EXPECT_EQ(status, RBR_DONE);
            // The block in memory was filled at the open, so the remaining 19,990 rows are all
            // there and the walk ends normally.
            EXPECT_EQ(rows, 20000u - 10);
            continue;
        }
        EXPECT_EQ(status, RBR_CHANGED);
        EXPECT_LT(rows, 20000u - 10);
        EXPECT_EQ(rbr_step(first), RBR_CHANGED);
        // The change is a fact about the database: this cursor has read nothing past the cut
        // itself, yet it must not start a walk over data that is known to be gone.
        EXPECT_EQ(rbr_step(second), RBR_CHANGED);
        EXPECT_STREQ(rbr_status_text(RBR_CHANGED), "the data file changed while it was read");
    }
    {
        fs::copy_file(data, dir / "CUT2.RBF", fs::copy_options::overwrite_existing);
        Db db(dir / "CUT2.RBF");
        ASSERT_EQ(db.status, RBR_OK);
        // The shortened file is made under another name and then renamed over the first. The open
        // database still refers to the old file, which the system keeps while it is in use, so all
        // the rows must be readable.
        fs::copy_file(dir / "CUT2.RBF", dir / "NEW2.RBF", fs::copy_options::overwrite_existing);
        fs::resize_file(dir / "NEW2.RBF", 4096);
        fs::rename(dir / "NEW2.RBF", dir / "CUT2.RBF");
        EXPECT_EQ(AllRows(db.db, 0), whole);
    }
}
#endif

TEST(ExportList, ReaderExportsExactlyItsHeader) {
    std::set<std::string> declared;
    std::ifstream header(RBFILTER_READER_HEADER);
    ASSERT_TRUE(header.good());
    // Reads the header whole, so a declaration that runs over several lines can be searched as one
    // text. The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    for (size_t at = text.find("RBR_API "); at != std::string::npos;
         at = text.find("RBR_API ", at + 1)) {
        size_t paren = text.find('(', at);
        // The routine's name lies between the opening parenthesis and the nearest space or
        // asterisk before it, so a return type such as "const char *" is left out.
        size_t start = text.find_last_of(" *", paren) + 1;
        // The definition of RBR_API also begins with that word. The comparison covers fifteen
        // characters, eight of "RBR_API " and seven of the attribute that follows.
        if (text.compare(at, 15, "RBR_API __attri") == 0) continue;  // the macro itself
        declared.insert(text.substr(start, paren - start));
    }
    // A floor that catches a scan gone wrong, for example after the macro is renamed, before the
    // two lists are compared.
    ASSERT_GE(declared.size(), 20u);

    // Lists the dynamic symbols that the library defines itself, leaving out those it imports. The
    // quotes allow a path with spaces.
    const std::string command =
        std::string(RBFILTER_NM) + " -D --defined-only '" + RBFILTER_READER_SO + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string name(line);
        // Each line ends with the symbol's name, after its address and type letter, so the part
        // after the last space is kept.
        name = name.substr(name.find_last_of(' ') + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        // A versioned symbol is printed with an at sign and its version, which the header does not
        // have.
        if (auto at = name.find('@'); at != std::string::npos) name.resize(at);
        if (!name.empty()) exported.insert(name);
    }
    // The exit status of the command is part of the test: if it failed, its output could not be
    // taken for the full list.
    ASSERT_EQ(pclose(pipe), 0);
    // The sets must be equal, so the test fails both for a declared routine that is not exported
    // and for an internal symbol that leaks out.
    EXPECT_EQ(exported, declared);
}
#endif

}  // namespace
