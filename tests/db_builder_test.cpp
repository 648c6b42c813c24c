// SPDX-License-Identifier: MIT
// Checks of the database builder's bytes against the file layouts, computed by hand: the schema
// header and settings block, table directory entries, column records, record headers and chains,
// every stored form with its null marker, and the places of variable text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db_builder.h"
#include "temp_dir.h"

namespace {

using namespace rbtest;
using Bytes = std::vector<uint8_t>;

// Builds small databases in memory from descriptions and compares the schema and data bytes with
// values worked out by hand. Most tests list Expect entries, with bytes put together by Str, Cat
// and Spaces, and CheckAll cuts the same stretch out of the built file with Slice, which gives an
// empty result when the stretch runs past the end, so that a file too short shows up as a
// mismatch. The placement test instead follows record links with U16 and U32. The remaining tests
// cover names, refused descriptions and the files written to disk. Each test builds its own
// databases and shares no state with the others.
Bytes Slice(const Bytes &file, size_t pos, size_t n) {
    if (pos + n > file.size()) return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(pos),
                 file.begin() + static_cast<std::ptrdiff_t>(pos + n));
}
// Little-endian, put together from the highest byte down: 2A 00 00 00 gives 42. at() throws past
// the end, which fails the test instead of reading stray memory.
uint32_t U32(const Bytes &file, size_t pos) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | file.at(pos + static_cast<size_t>(i));
    return v;
}
// Little-endian as well: B1 04 gives 0x04B1, or 1201.
uint16_t U16(const Bytes &file, size_t pos) {
    return static_cast<uint16_t>(file.at(pos) | (file.at(pos + 1) << 8));
}
Bytes Str(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The parentheses matter: in braces the two values would be taken as a list of two bytes.
Bytes Spaces(size_t n) { return Bytes(n, ' '); }

// One stretch of bytes to compare. pos counts from the start of the file that inSchema picks, and
// the size of bytes decides how much is compared, so whatever lies around the stretch goes
// unchecked.
struct Expect {
    const char *what;
    bool inSchema;
    size_t pos;
    Bytes bytes;
};

// Uses EXPECT, not ASSERT, so one wrong stretch does not hide the ones after it; the message gives
// the file and position, since all the entries fail on the same source line.
void CheckAll(const BuiltDatabase &built, const std::vector<Expect> &expects) {
    for (const Expect &e : expects) {
        const Bytes &file = e.inSchema ? built.schema : built.data;
        EXPECT_EQ(Slice(file, e.pos, e.bytes.size()), e.bytes)
            << e.what << " at " << (e.inSchema ? "schema " : "data ") << e.pos;
    }
}

// Two tables, a dead record in the first chain, and every schema position chosen by the test.
TEST(DbBuilderLayout, SchemaAndDataBytesFollowTheFileLayout) {
    // In the data file a record is a 10-byte header and its fields. The first starts at 16 and
    // takes 10 + 4 + 8 + 4 = 26 bytes, the text of width 7 being stored in 8; the dead one at 42
    // is a bare header, and the last runs from 52 to 78. The links are therefore 42, 52 and 0.
    const Database db{
        .dataName = "SHOP2.RBF",
        .settings = {.dateFormat = "DD-MMM-YYYY",
                     .dateCodes = {2, 0, 3},
                     .timeFormat = "HH:MM",
                     .decimalSetting = 4},
        .tables = {{.name = "CUSTOMER",
                    .columns = {{"ID", COL_INTEGER}, {"NAME", COL_TEXT, 7}, {"WHEN", -4, 4}},
                    .records = {{.fields = {Int(1), Text("ANN"), Date(0x01020304)}},
                                Dead(-3),
                                {.fields = {Int(2), Null(), Null()}}}},
                   {.name = "RULES", .columns = {{"X", COL_DOUBLE, 8}}}},
        .settingsPos = 600,
        .tableDirPos = 1200,
        .columnDirPos = 1300,
        .dataLead = 16,
    };
    const BuiltDatabase built = Build(db);
    const Bytes z2(2, 0), z4(4, 0), z18(18, 0);
    // The directory words hold the position plus one: 1200 is stored as 0x04B1 and 1300 as 0x0515.
    // In entry 0 the record count is 2 because the dead record is not counted, while the two
    // pointers, 16 and 52, are the headers of the first and last records.
    CheckAll(
        built,
        {
            // Header: settingsPos, directory positions plus one, table count.
            {"settings position", true, 6, {0x58, 0x02}},
            {"table directory word", true, 14, {0xB1, 0x04, 0x15, 0x05}},
            {"table count", true, 50, {0x02, 0x00}},
            // Settings block at 600.
            {"date format", true, 627, Cat({Str("DD-MMM-YYYY"), Spaces(19)})},
            {"date codes", true, 657, {0x02, 0x00, 0x00, 0x00, 0x03}},
            {"time format", true, 663, Cat({Str("HH:MM"), Spaces(14)})},
            {"decimal setting", true, 699, {0x04}},
            // Table directory entries of 42 bytes at 1200.
            {"entry 0", true, 1200,
             Cat({Str("CUSTOMER"), z18, {3, 0, 2, 0}, z2, {16, 0, 0, 0}, {52, 0, 0, 0}, {1, 0}})},
            {"entry 1", true, 1242, Cat({Str("RULES   "), z18, {1, 0, 0, 0}, z2, z4, z4, {4, 0}})},
            // Column records of 18 bytes at 1300, numbered from 1 across both tables.
            {"column 2", true, 1318, Cat({Str("NAME    "), z2, {3, 0, 7, 0}, z4})},
            {"column 3", true, 1336, Cat({Str("WHEN    "), z2, {0xFC, 0xFF, 4, 0}, z4})},
            {"column 4", true, 1354, Cat({Str("X       "), z2, {7, 0, 8, 0}, z4})},
            // Records: link, 4 unused bytes, length, then the fields.
            {"lead area", false, 0, Bytes(16, 0)},
            {"record 0", false, 16,
             Cat({{42, 0, 0, 0}, z4, {26, 0}, {1, 0, 0, 0}, Str("ANN     "), {4, 3, 2, 1}})},
            {"dead record", false, 42, Cat({{52, 0, 0, 0}, z4, {0xFD, 0xFF}})},
            {"record 2", false, 52,
             Cat({z4,
                  z4,
                  {26, 0},
                  {2, 0, 0, 0},
                  {0xFF, 0xFF},
                  Spaces(6),
                  {0xFF, 0xFF, 0xFF, 0x7F}})},
        });
    EXPECT_EQ(built.schemaName, "SHOP1.RBF");
    EXPECT_EQ(built.data.size(), 78u);
    EXPECT_EQ(built.schema.size(), 2048u);  // content ends at 1372: three blocks and one more
    // Positions are those of the fields, ten bytes after the header: 16 + 10 and 52 + 10. The dead
    // record at 42 is left out.
    EXPECT_EQ(built.tables[0].LivePositions(), (std::vector<uint32_t>{26, 62}));
    EXPECT_EQ(built.tables[0].firstColumnPos, 1300u);
    // The second table's only column is number 4 in the shared directory: 1300 + 3 x 18 = 1354.
    EXPECT_EQ(built.tables[1].firstColumnPos, 1354u);
    EXPECT_TRUE(built.tables[1].LivePositions().empty());
}

// stored is the whole of what the field must occupy, padding included, since the test compares it
// with everything from the field's position to the end of the file.
struct FormCase {
    const char *what;
    Column column;
    Field field;
    Bytes stored;
};

// Each value alone in a one-column record at position 26: the record must end right after it.
TEST(DbBuilderLayout, StoredFormsAndNullMarkers) {
    // As an integer this is 0x7FFFFFFF, so the largest ordinary value is one less, 2147483646,
    // which the first case stores. Reals, dates and times use the same four bytes for null.
    const Bytes null4 = {0xFF, 0xFF, 0xFF, 0x7F};
    const Bytes null8 = Cat({null4, null4});
    // A decimal is four signed words of four digits each, the lowest first: -12345678 gives -5678
    // (D2 E9) and -1234 (2E FB), each word carrying the sign. Text fields are padded with spaces:
    // width 7 takes 8 bytes and width 2 takes 4. Width 40000 is negative as a signed 16-bit word
    // and also takes 4. A null text is FF FF followed by spaces up to the field's size.
    const std::vector<FormCase> cases = {
        {"integer", {"I", COL_INTEGER}, Int(2147483646), {0xFE, 0xFF, 0xFF, 0x7F}},
        {"negative integer", {"I", COL_INTEGER}, Int(-2), {0xFE, 0xFF, 0xFF, 0xFF}},
        {"integer, negated type word", {"I", -1}, Int(5), {5, 0, 0, 0}},
        {"null integer", {"I", COL_INTEGER}, Null(), null4},
        {"real", {"R", COL_REAL}, Real(1.0f), {0x00, 0x00, 0x80, 0x3F}},
        {"real bits", {"R", COL_REAL}, RealBits(0xFFFFFFFF), {0xFF, 0xFF, 0xFF, 0xFF}},
        {"null real", {"R", COL_REAL}, Null(), null4},
        {"date", {"D", COL_DATE}, Date(0x00012345), {0x45, 0x23, 0x01, 0x00}},
        {"null date", {"D", COL_DATE}, Null(), null4},
        {"time", {"T", COL_TIME}, Time(86400), {0x80, 0x51, 0x01, 0x00}},
        {"null time", {"T", COL_TIME}, Null(), null4},
        {"decimal -1234,5678",
         {"N", COL_DECIMAL},
         Decimal(-12345678),
         {0xD2, 0xE9, 0x2E, 0xFB, 0, 0, 0, 0}},
        {"decimal of 16 digits",
         {"N", COL_DECIMAL},
         Decimal(1234567890123456),
         {0x80, 0x0D, 0x34, 0x23, 0x2E, 0x16, 0xD2, 0x04}},
        {"decimal words",
         {"N", COL_DECIMAL},
         DecimalWords(1, 2, 3, -4),
         {1, 0, 2, 0, 3, 0, 0xFC, 0xFF}},
        {"null decimal", {"N", COL_DECIMAL}, Null(), null8},
        {"double", {"F", COL_DOUBLE}, Double(1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"null double", {"F", COL_DOUBLE}, Null(), null8},
        {"text, odd length", {"S", COL_TEXT, 7}, Text("ABC"), Cat({Str("ABC"), Spaces(5)})},
        {"text, below 4", {"S", COL_TEXT, 2}, Text("AB"), Str("AB  ")},
        {"text, negative width", {"S", COL_TEXT, 40000}, Text("AB"), Str("AB  ")},
        {"text, unknown type word", {"S", 12, 3}, Text("X"), Cat({Str("X"), Spaces(14)})},
        {"null text, type -3", {"S", -3, 5}, Null(), Cat({{0xFF, 0xFF}, Spaces(4)})},
        {"vartext descriptor",
         {"V", COL_VARTEXT},
         VarTextDescriptor(10, -1),
         {0x0A, 0x00, 0xFF, 0xFF}},
        {"raw bytes of any size", {"I", COL_INTEGER}, Raw({1, 2, 3}), {1, 2, 3}},
    };
    for (const FormCase &c : cases) {
        const BuiltDatabase built = Build({
            .tables = {{.name = "T", .columns = {c.column}, .records = {{.fields = {c.field}}}}},
            .dataLead = 16,
        });
        // Taking the slice up to the end of the file makes a surplus byte after the field fail
        // too, which a comparison of the expected length alone would miss.
        EXPECT_EQ(Slice(built.data, 26, built.data.size() - 26), c.stored) << c.what;
        // The length word is at 16 + 8 = 24 and counts the header: an integer gives 14, the three
        // raw bytes give 13.
        EXPECT_EQ(static_cast<size_t>(U16(built.data, 24)), 10 + c.stored.size())
            << c.what << ": record length";
    }
}

// place is given per case because it changes where the records themselves go: text placed after a
// record pushes the next one further on, while a text area leaves the records next to each other.
struct TextCase {
    const char *what;
    std::vector<Column> columns;
    std::vector<Record> records;
    TextPlace place;
    std::vector<Expect> expects;
};

// Text lies at position - 2 + 2 x offset; records are at 16 (position 26) onwards.
TEST(DbBuilderLayout, VariableTextPlacesAndDescriptors) {
    const std::vector<Column> one = {{"V", COL_VARTEXT}};
    const std::vector<Column> two = {{"V1", COL_VARTEXT}, {"V2", COL_VARTEXT}};
    // A descriptor is the word offset and then the length. With the record's position at 26,
    // offset 3 means 26 - 2 + 6 = 30, right after a record of one descriptor. Texts start at even
    // positions: a gap of 3 after 30 gives 33, rounded up to 34, so the offset is 5. With two
    // descriptors both offsets count from the record's position, not from each descriptor: 7 gives
    // 26 - 2 + 14 = 38. An empty text gets offset 0 and length 0.
    const std::vector<TextCase> cases = {
        {"right after the record",
         one,
         {{.fields = {VarText("HELLO")}}},
         TextPlace::AfterRecord,
         {{"descriptor", false, 26, {3, 0, 5, 0}}, {"text", false, 30, Str("HELLO")}}},
        {"explicit offset 10",
         one,
         {{.fields = {VarText("HELLO", {.offset = 10})}}},
         TextPlace::AfterRecord,
         {{"descriptor", false, 26, {10, 0, 5, 0}}, {"text", false, 44, Str("HELLO")}}},
        {"length word override",
         one,
         {{.fields = {VarText("AB", {.length = -2})}}},
         TextPlace::AfterRecord,
         {{"descriptor", false, 26, {3, 0, 0xFE, 0xFF}}, {"text", false, 30, Str("AB")}}},
        {"gap before the text",
         one,
         {{.fields = {VarText("AB", {.gapBefore = 3})}}},
         TextPlace::AfterRecord,
         {{"descriptor", false, 26, {5, 0, 2, 0}}, {"text", false, 34, Str("AB")}}},
        {"text area after all records",
         one,
         {{.fields = {VarText("HELLO")}}, {.fields = {VarText("AB")}}},
         TextPlace::TextArea,
         {{"first link", false, 16, {30, 0, 0, 0}},
          {"first descriptor", false, 26, {10, 0, 5, 0}},
          {"second descriptor", false, 40, {6, 0, 2, 0}},
          {"texts", false, 44, Cat({Str("HELLO"), {0}, Str("AB")})}}},
        {"two texts of a record, then the next record",
         two,
         {{.fields = {VarText("ABC"), VarText("XY")}}, {.fields = {VarText("Q"), VarText("")}}},
         TextPlace::AfterRecord,
         {{"descriptors", false, 26, {5, 0, 3, 0, 7, 0, 2, 0}},
          {"texts", false, 34, Cat({Str("ABC"), {0}, Str("XY")})},
          {"first link", false, 16, {40, 0, 0, 0}},
          {"second record", false, 50, {5, 0, 1, 0, 0, 0, 0, 0}},
          {"its text", false, 58, Str("Q")}}},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.what);
        const BuiltDatabase built = Build({
            .tables = {{.name = "T", .columns = c.columns, .records = c.records}},
            .dataLead = 16,
            .textPlace = c.place,
        });
        // The expected positions hold only for the lead of 16 bytes used above; another lead would
        // move every record and text.
        CheckAll(built, c.expects);
    }
}

// The chain options on one table of one integer column (records of 14 bytes), filler 0xEE.
TEST(DbBuilderLayout, RecordHeaderOptions) {
    // The first record fills 16 to 30. The gap of 5 would put the second at 35, so it goes to 36,
    // and its two trailing bytes make its length 16 and its end 52. The third is placed at 0x100 =
    // 256, and the fourth follows it at 270. An odd link or first pointer is the even position
    // plus one: 37 for 36, 17 for 16.
    const BuiltDatabase built = Build({
        .tables = {{.name = "T",
                    .columns = {{"I", COL_INTEGER}},
                    .records = {{.fields = {Int(1)}, .oddLink = true},
                                {.fields = {Int(2)},
                                 .unused = 0xA1B2C3D4,
                                 .trailing = {9, 9},
                                 .gapBefore = 5},
                                {.fields = {Int(3)}, .linkTo = 0, .at = 0x100},
                                {.fields = {Int(4)}, .length = 1, .link = 0x12345}},
                    .firstRecordOdd = true,
                    .tailPointer = 77}},
        .dataLead = 16,
        .fill = 0xEE,
    });
    const Bytes z4(4, 0);
    // The last record's link and length are written as given, though 0x12345 lies far beyond this
    // file and the record is longer than 1 byte. The directory entry is at 1024, where the builder
    // puts it when no position is chosen.
    CheckAll(built,
             {
                 {"lead area", false, 0, Bytes(16, 0xEE)},
                 {"odd link to the next record", false, 16,
                  Cat({{37, 0, 0, 0}, z4, {14, 0}, {1, 0, 0, 0}})},
                 {"gap of 5, rounded to 6", false, 30, Bytes(6, 0xEE)},
                 {"unused word and trailing bytes", false, 36,
                  Cat({{0, 1, 0, 0}, {0xD4, 0xC3, 0xB2, 0xA1}, {16, 0}, {2, 0, 0, 0}, {9, 9}})},
                 {"filler up to the placed record", false, 52, Bytes(256 - 52, 0xEE)},
                 {"placed record linking back", false, 256,
                  Cat({{16, 0, 0, 0}, z4, {14, 0}, {3, 0, 0, 0}})},
                 {"flowing on after it", false, 270,
                  Cat({{0x45, 0x23, 0x01, 0x00}, z4, {1, 0}, {4, 0, 0, 0}})},
                 {"first record and tail pointer", true, 1024 + 28,
                  Cat({{4, 0}, {0, 0}, {17, 0, 0, 0}, {77, 0, 0, 0}})},
             });
    EXPECT_EQ(built.data.size(), 284u);
    // This goes by the list of records, not by the links: the third record links back to the
    // first, so a walk of the chain would never come to the record at 280, yet it is listed.
    EXPECT_EQ(built.tables[0].LivePositions(), (std::vector<uint32_t>{26, 46, 266, 280}));
}

// The vectors passed to check hold every record's header, dead ones too. The first table has five,
// with the dead one at index 2, and the second has three.
struct OrderCase {
    const char *what;
    Order order;
    uint32_t recordGap;
    // Checks the header positions of both tables' records, in list order.
    std::function<void(const std::vector<uint32_t> &, const std::vector<uint32_t> &)> check;
};

// Whatever the layout, following the links from the first-record pointer found through the schema
// header and directory visits every record of the list in order.
TEST(DbBuilderLayout, PlacementOrdersKeepEveryChain) {
    // is_sorted accepts equal neighbours, so adjacent_find is needed to rule out two records at
    // the same position.
    const auto increasing = [](const std::vector<uint32_t> &v) {
        return std::is_sorted(v.begin(), v.end()) &&
               std::adjacent_find(v.begin(), v.end()) == v.end();
    };
    // Interleaved records alternate until the shorter table runs out: a0 b0 a1 b1 a2 b2 a3 a4.
    // Reversed turns the whole file round, so the second table's first record lies before the
    // first table's last.
    const std::vector<OrderCase> cases = {
        {"sequential", Order::Sequential, 0,
         [&](const auto &a, const auto &b) {
             EXPECT_TRUE(increasing(a));
             EXPECT_TRUE(increasing(b));
             EXPECT_LT(a.back(), b.front());
         }},
        {"interleaved", Order::Interleaved, 0,
         [](const auto &a, const auto &b) {
             EXPECT_LT(a[0], b[0]);
             EXPECT_LT(b[0], a[1]);
             EXPECT_LT(b[2], a[3]);
             EXPECT_LT(a[3], a[4]);
         }},
        {"reversed", Order::Reversed, 0,
         [&](const auto &a, const auto &b) {
             EXPECT_TRUE(increasing(std::vector<uint32_t>(a.rbegin(), a.rend())));
             EXPECT_TRUE(increasing(std::vector<uint32_t>(b.rbegin(), b.rend())));
             EXPECT_LT(b.front(), a.back());
         }},
        {"shuffled", Order::Shuffled, 0,
         [&](const auto &a, const auto &b) {
             // The three conditions together describe the sequential layout, so this asks only
             // that the shuffle differ from it in some way.
             EXPECT_FALSE(increasing(a) && increasing(b) && a.back() < b.front());
         }},
        {"scattered", Order::Sequential, 3000,
         [](const auto &a, const auto &b) {
             std::vector<uint32_t> all(a);
             all.insert(all.end(), b.begin(), b.end());
             std::sort(all.begin(), all.end());
             // With starts more than 2048 + 14 bytes apart, no stretch of 2048 bytes can touch two
             // neighbouring records of 14 bytes.
             for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i] - all[i - 1], 2048u + 14u);
         }},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Database db{
            .tables = {{.name = "A",
                        .columns = {{"I", COL_INTEGER}},
                        .records = {{.fields = {Int(1)}},
                                    {.fields = {Int(2)}},
                                    Dead(),
                                    {.fields = {Int(3)}},
                                    {.fields = {Int(4)}}}},
                       {.name = "B",
                        .columns = {{"I", COL_INTEGER}, {"S", COL_TEXT, 6}},
                        .records = {{.fields = {Int(5), Text("E")}},
                                    {.fields = {Int(6), Text("F")}},
                                    {.fields = {Int(7), Text("G")}}}}},
            .order = c.order,
            .recordGap = c.recordGap,
        };
        const BuiltDatabase built = Build(db);
        // The header stores the directory's position plus one, hence the subtraction.
        const uint32_t tableDir = U16(built.schema, 14) - 1u;
        std::vector<uint32_t> headers[2];
        for (size_t t = 0; t < 2; ++t) {
            const uint32_t entry = tableDir + 42 * static_cast<uint32_t>(t);
            // The first table lists five records, but its count is 4 because the dead one is not
            // counted. The walk below therefore goes by the size of the list, not by this count.
            EXPECT_EQ(U16(built.schema, entry + 28), t == 0 ? 4 : 3) << "record count";
            uint32_t link = U32(built.schema, entry + 32);
            for (size_t r = 0; r < db.tables[t].records.size(); ++r) {
                // The lowest bit of a link is not part of the position, so it is cleared both here
                // and before the next link is read.
                headers[t].push_back(link & ~1u);
                const BuiltRecord &rec = built.tables[t].records[r];
                EXPECT_EQ(rec.header, link & ~1u) << "table " << t << " record " << r;
                EXPECT_EQ(rec.position, rec.header + 10);
                EXPECT_EQ(static_cast<int16_t>(U16(built.data, rec.header + 8)), rec.length);
                // Must come last in the loop, since the checks above still need the link that led
                // to this record. After the final record it holds that record's own link, which
                // has to be 0.
                link = U32(built.data, link & ~1u);
            }
            EXPECT_EQ(link, 0u) << "the last link";
            // The first field of each live record is its integer, in list order.
            std::vector<uint32_t> values;
            for (uint32_t pos : built.tables[t].LivePositions())
                values.push_back(U32(built.data, pos));
            // The dead record, third in the first table's chain, adds no value, so 1 to 4 come out
            // without a gap.
            EXPECT_EQ(values, t == 0 ? (std::vector<uint32_t>{1, 2, 3, 4})
                                     : (std::vector<uint32_t>{5, 6, 7}));
        }
        c.check(headers[0], headers[1]);
    }
    // Two separate builds must give the same bytes; otherwise a failure seen with one shuffled
    // layout could not be repeated.
    const Database shuffled{
        .tables = {{.name = "A",
                    .columns = {{"I", COL_INTEGER}},
                    .records = {{.fields = {Int(1)}}, {.fields = {Int(2)}}, {.fields = {Int(3)}}}}},
        .order = Order::Shuffled};
    EXPECT_EQ(Build(shuffled).data, Build(shuffled).data) << "the shuffle is reproducible";
}

// Values written as given, however implausible, and the final patches.
TEST(DbBuilderLayout, OverridesForDamagedFiles) {
    // The overrides change only the words written, not the layout: the directory word is 0, yet
    // the entry is still at 1024 and its column record at 1024 + 42 = 1066. The name is built with
    // an explicit length because a plain literal would end at its first NUL.
    const BuiltDatabase built = Build({
        .tables = {{.name = std::string("RULES\0\0\0", 8),
                    .columns = {{"i", COL_INTEGER}},
                    .records = {{.fields = {Int(1)}}},
                    .columnCount = 250,
                    .recordCount = 65535,
                    .firstRecord = 9,
                    .firstColumn = 0}},
        .tableDirWord = 0,
        .columnDirWord = 0xFFFF,
        .tableCount = 5,
        .schemaSize = 1100,
        .dataLead = 16,
        .dataSize = 20,
        .schemaPatches = {PatchU16(6, 0xBEEF)},
        .dataPatches = {PatchU32(40, 0x01020304)},
    });
    const Bytes z4(4, 0);
    // The data file is cut to 20 bytes first, which leaves just the record's link at 16. The patch
    // at 40 is applied after that and extends the file with zeros, so bytes 36 to 39 are 0 and the
    // size becomes 40 + 4 = 44.
    CheckAll(built, {
                        {"patched settings position", true, 6, {0xEF, 0xBE}},
                        {"directory words", true, 14, {0x00, 0x00, 0xFF, 0xFF}},
                        {"table count", true, 50, {5, 0}},
                        {"name with NULs", true, 1024, {'R', 'U', 'L', 'E', 'S', 0, 0, 0}},
                        {"counts", true, 1024 + 26, {0xFA, 0x00, 0xFF, 0xFF}},
                        {"pointers and first column", true, 1024 + 32,
                         Cat({{9, 0, 0, 0}, {16, 0, 0, 0}, {0, 0}})},
                        {"column record after the directory", true, 1066,
                         Cat({Str("i       "), {0, 0, 1, 0, 0, 0}, z4})},
                        {"truncated record", false, 16, z4},
                        {"patch beyond the truncation", false, 36, Cat({z4, {4, 3, 2, 1}})},
                    });
    EXPECT_EQ(built.schema.size(), 1100u);
    EXPECT_EQ(built.data.size(), 44u);
}

TEST(DbBuilderNames, SchemaNameFromDataName) {
    // The character that changes is the fifth from the end, or the first in names shorter than
    // five: "X2.DAT" changes at index 1, "2AB" at index 0.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"SAMPLE2.RBF", "SAMPLE1.RBF"}, {"2", "1"}, {"2AB", "1AB"}, {"X2.DAT", "X1.DAT"}};
    for (const auto &[data, schema] : good) EXPECT_EQ(SchemaNameFor(data), schema) << data;
    // "DB2.DATA" has a dot at the fifth place from the end and "AB2" starts with A; a 2 elsewhere
    // in the name does not count.
    for (const std::string bad : {"", "DB2.DATA", "AB2", "SAMPLE.RBF"})
        EXPECT_THROW(SchemaNameFor(bad), std::invalid_argument) << bad;
    // With a schema name given, the rule is not applied, so a data name that it would refuse is
    // accepted here.
    const BuiltDatabase named = Build({.dataName = "SAMPLE.RBF", .schemaName = "OTHER.RBF"});
    EXPECT_EQ(named.schemaName, "OTHER.RBF");
}

// Each description breaks one rule of the builder, which must refuse it instead of writing bytes
// that a reader test would then take for a valid file.
TEST(DbBuilderErrors, DescriptionMistakesThrow) {
    const auto one = [](Column column, Record record) {
        return Database{.tables = {{.name = "T", .columns = {column}, .records = {record}}}};
    };
    // The cases hold functions rather than finished databases, so that both making the description
    // and building it happen inside EXPECT_THROW below. The limits are just passed where they can
    // be: ten to the sixteenth has 17 digits where four words hold 16, and "CUSTOMERS" has 9 bytes
    // where a name holds 8.
    const std::vector<std::pair<const char *, std::function<Database()>>> cases = {
        {"text longer than its field",
         [&] {
             return one({"S", COL_TEXT, 4}, {.fields = {Text("ABCDE")}});
         }},
        {"integer for a text column",
         [&] {
             return one({"S", COL_TEXT, 4}, {.fields = {Int(1)}});
         }},
        {"text for an integer column",
         [&] {
             return one({"I", COL_INTEGER}, {.fields = {Text("A")}});
         }},
        {"null variable text",
         [&] {
             return one({"V", COL_VARTEXT}, {.fields = {Null()}});
         }},
        {"fewer fields than columns",
         [&] {
             return Database{.tables = {{.name = "T",
                                         .columns = {{"A", COL_INTEGER}, {"B", COL_INTEGER}},
                                         .records = {{.fields = {Int(1)}}}}}};
         }},
        {"link to a record past the list",
         [&] {
             return one({"I", COL_INTEGER}, {.linkTo = 1});
         }},
        {"odd header position",
         [&] {
             return one({"I", COL_INTEGER}, {.at = 101});
         }},
        {"decimal of 17 digits",
         [&] {
             return one({"N", COL_DECIMAL}, {.fields = {Decimal(10'000'000'000'000'000)}});
         }},
        {"table name of 9 bytes", [] { return Database{.tables = {{.name = "CUSTOMERS"}}}; }},
        {"records over each other",
         [&] {
             // A record with one integer takes 14 bytes, so the one at 100 ends at 114 and the one
             // at 104 would start inside it.
             return Database{.tables = {{.name = "T",
                                         .columns = {{"I", COL_INTEGER}},
                                         .records = {{.fields = {Int(1)}, .at = 100},
                                                     {.fields = {Int(2)}, .at = 104}}}}};
         }},
        {"text beyond the word offset's reach",
         [&] {
             // The offset is a 16-bit count of two-byte words and so reaches at most 2 x 65535 =
             // 131070 bytes. The text area comes after all records, so a second record 140000
             // bytes further on puts the first one's text out of reach.
             Database db = one({"V", COL_VARTEXT}, {.fields = {VarText("A")}});
             db.tables[0].records.push_back({.fields = {VarText("B")}});
             db.recordGap = 140000;
             db.textPlace = TextPlace::TextArea;
             return db;
         }},
        {"settings over the header", [] { return Database{.settingsPos = 0}; }},
    };
    // An exception of an unrelated type fails the check just as no exception does.
    for (const auto &[what, make] : cases)
        EXPECT_THROW(Build(make()), std::invalid_argument) << what;
}

TEST(DbBuilderFiles, WriteToDiskWritesBothFiles) {
    const BuiltDatabase built = Build(
        {.tables = {
             {.name = "T", .columns = {{"I", COL_INTEGER}}, .records = {{.fields = {Int(7)}}}}}});
    const std::filesystem::path dir = rbtest::ProcessTempDir() / "db_builder_test_write_to_disk";
    const std::filesystem::path dataPath = built.WriteToDisk(dir);
    const auto read = [](const std::filesystem::path &path) {
        // Binary mode and stream buffer iterators give the bytes as they are on disk; formatted
        // reading would skip those that look like white space.
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // No data name was given, so the files carry the builder's default and the schema name derived
    // from it.
    EXPECT_EQ(dataPath, dir / "SAMPLE2.RBF");
    EXPECT_EQ(read(dataPath), built.data);
    EXPECT_EQ(read(dir / "SAMPLE1.RBF"), built.schema);
    // Still reached when a comparison above fails, because EXPECT does not leave the test, so a
    // mismatch leaves no directory behind.
    std::filesystem::remove_all(dir);
}

}  // namespace
