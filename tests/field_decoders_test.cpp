// SPDX-License-Identifier: MIT
// The field decoders, each case one stored field in one record of a one-column table, read
// through the routine table: what RTN_FIELD / RTN_TEXT / RTN_TEXT_MORE receive.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db_builder.h"
#include "filter_session.h"
#include "output/fixed_decoders.h"
#include "output/stored_forms.h"

namespace {

using namespace rbtest;
using Bytes = std::vector<uint8_t>;

// The value calls of the one record of a table with the given column and field.
std::string DecodeOne(Column column, Field field, uint32_t dataSize = 0) {
    Database db{.tables = {{.name = "T", .columns = {column}, .records = {{.fields = {field}}}}}};
    BuiltDatabase built = Build(db);
    if (dataSize != 0) built.data.resize(dataSize);
    FilterSession s(built);
    // EXPECT_EQ is used because gtest's ASSERT macros return without a value, which does not
    // compile in a function returning a string; after a failed open the function still goes on to
    // ReadAll.
    EXPECT_EQ(s.Open(), 0);
    s.ReadAll();
    return s.rec.Trace({RTN_FIELD, RTN_TEXT, RTN_TEXT_MORE});
}

TEST(FixedDecoders, ValuesAndNulls) {
    struct Case {
        int16_t type;
        Bytes stored;
        std::string want;
    };
    // Stored bytes are little-endian: FF FF FF 7F is 0x7FFFFFFF, the null of the four-byte types,
    // while 0x7FFFFFFE is a value. Time is also null outside 0 to 86400, negative numbers
    // included. A double is null by its first four bytes alone; the same pattern in the last four
    // is a value. The last decimal row holds the words 5678 and 1234, together 12345678.
    const std::vector<Case> cases = {
        {COL_INTEGER, {0xFF, 0xFF, 0xFF, 0x7F}, "FIELD null\n"},
        {COL_INTEGER, {0xFE, 0xFF, 0xFF, 0x7F}, "FIELD FEFFFF7F\n"},
        {-COL_INTEGER, {0x01, 0x02, 0x03, 0x04}, "FIELD 01020304\n"},
        {COL_TIME, {0x00, 0x00, 0x00, 0x00}, "FIELD 00000000\n"},
        {COL_TIME, {0x80, 0x51, 0x01, 0x00}, "FIELD 80510100\n"},  // 86400
        {COL_TIME, {0x81, 0x51, 0x01, 0x00}, "FIELD null\n"},      // 86401
        {COL_TIME, {0xFF, 0xFF, 0xFF, 0x7F}, "FIELD null\n"},
        {COL_TIME, {0xFF, 0xFF, 0xFF, 0xFF}, "FIELD null\n"},
        {COL_REAL, {0xFF, 0xFF, 0xFF, 0x7F}, "FIELD null\n"},
        {COL_REAL, {0xFE, 0xFF, 0xFF, 0x7F}, "FIELD FEFFFF7F\n"},
        {COL_REAL, {0xFF, 0xFF, 0xFF, 0xFF}, "FIELD FFFFFFFF\n"},
        {COL_DATE, {0xFF, 0xFF, 0xFF, 0x7F}, "FIELD null\n"},
        {COL_DATE, {0x10, 0x20, 0x30, 0x40}, "FIELD 10203040\n"},
        {COL_DOUBLE, {0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0x22, 0x33, 0x44}, "FIELD null\n"},
        {COL_DOUBLE, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, "FIELD 00000000FFFFFF7F\n"},
        // Decimal words in file order; w1 = 0x7FFF is null whatever the rest holds.
        {COL_DECIMAL, {0, 0, 0xFF, 0x7F, 1, 2, 3, 4}, "FIELD null\n"},
        {COL_DECIMAL, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, "FIELD B710000000000000\n"},  // -1
        {COL_DECIMAL, {0x2E, 0x16, 0xD2, 0x04, 0, 0, 0, 0}, "FIELD 3E12345678000000\n"},
    };
    for (const Case &c : cases) {
        // Several rows share a type, so the index tells them apart. The subtraction needs c to be
        // a reference into the vector; a copy would lie outside it.
        SCOPED_TRACE(testing::Message() << "type " << c.type << " case " << (&c - cases.data()));
        EXPECT_EQ(DecodeOne({"F", c.type}, Raw(c.stored)), c.want);
    }
}

TEST(FixedDecoders, FieldsPastTheEndOfTheDataFile) {
    // The record header is the file's last 10 bytes: every field byte is fetched past the end.
    struct Case {
        int16_t type;
        std::string want;
    };
    // A byte fetched past the end counts as -1, and adding up the integer's bytes carries the sign
    // along: -1 - 256 - 65536 - 16777216 = -16843009, which is FF FE FE FE in memory. Real, date
    // and double show plain FF bytes. Time is null because the number is negative. The decimal
    // starts with 0x36 plus 15 digits plus 0x80 for the sign, 0xC5.
    for (Case c :
         {Case{COL_INTEGER, "FIELD FFFEFEFE\n"},  // -16843009
          Case{COL_TIME, "FIELD null\n"}, Case{COL_REAL, "FIELD FFFFFFFF\n"},
          Case{COL_DATE, "FIELD FFFFFFFF\n"}, Case{COL_DOUBLE, "FIELD FFFFFFFFFFFFFFFF\n"},
          // every word -257 (0xFEFF): negative, negated to 257 each, so the
          // digits 0257025702570257: 15 significant, 14 of them stored
          Case{COL_DECIMAL, "FIELD C525702570257025\n"}, Case{COL_TEXT, "TEXT null len=0 more=0\n"},
          Case{COL_VARTEXT, "TEXT \"\" len=0 more=0\n"}}) {
        SCOPED_TRACE(c.type);
        Database db{.tables = {{.name = "T",
                                .columns = {{"F", c.type, 4}},
                                .records = {{.fields = {}, .length = 1}}}}};
        BuiltDatabase built = Build(db);
        // The cut follows Build because the record's position is known only after the layout. It
        // keeps the header, without which the chain would end before this record.
        built.data.resize(built.tables[0].records[0].position);
        FilterSession s(built);
        ASSERT_EQ(s.Open(), 0);
        s.ReadAll();
        EXPECT_EQ(s.rec.Trace({RTN_FIELD, RTN_TEXT, RTN_TEXT_MORE}), c.want);
    }
}

TEST(FixedDecoders, PackDecimalExamples) {
    struct Case {
        int16_t w[4];
        Bytes packed;
    };
    // The first byte is 0x36 plus the number of significant digits; the other seven hold the
    // digits from the left, two to a byte, padded with zeros. {1, 2, 3, 4} is 4000300020001, 13
    // digits, hence 0x43. Only 14 digits fit: in the row ending in 999 the count still says 15
    // (0x45) and the last digit is dropped.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {0x36, 0, 0, 0, 0, 0, 0, 0}},
        {{5, 0, 0, 0}, {0x37, 0x50, 0, 0, 0, 0, 0, 0}},
        {{5678, 1234, 0, 0}, {0x3E, 0x12, 0x34, 0x56, 0x78, 0, 0, 0}},
        {{1, 2, 3, 4}, {0x43, 0x40, 0x00, 0x30, 0x00, 0x20, 0x00, 0x10}},
        {{9999, 9999, 9999, 99}, {0x44, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}},
        {{9999, 9999, 9999, 999}, {0x45, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}},
        // A damaged word gives digits outside 0-9: they are stored as the nibble F, which is
        // no decimal digit, so the value never reads as another valid number.
        {{12345, 0, 0, 0}, {0x3A, 0xF3, 0x45, 0, 0, 0, 0, 0}},  // 12, 3, 4, 5
        {{-5, 0, 0, 0}, {0x37, 0xF0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        uint8_t out[8] = {};
        rbf::PackDecimal(c.w, out, false);
        EXPECT_EQ(Bytes(out, out + 8), c.packed) << c.w[0] << "," << c.w[1] << "," << c.w[2];
    }
    uint8_t negative[8] = {};
    const int16_t five[4] = {5, 0, 0, 0};
    // The sign is the third argument, not part of the words, and changes just the top bit of the
    // first byte: 0x37 becomes 0xB7.
    rbf::PackDecimal(five, negative, true);
    EXPECT_EQ(Bytes(negative, negative + 8), (Bytes{0xB7, 0x50, 0, 0, 0, 0, 0, 0}));
    // Through the decoder: (-5678, -1234, 0, 0) is negative.
    EXPECT_EQ(DecodeOne({"F", COL_DECIMAL}, DecimalWords(-5678, -1234, 0, 0)),
              "FIELD BE12345678000000\n");
}

// Decimals of either sign, damaged or not, through the decoder, against the sign step and
// PackDecimal on their words negated one by one: the decoder negates by a mask of the sign.
TEST(FixedDecoders, SignedDecimalsMatchTheWordSteps) {
    const int16_t cases[][4] = {
        {5, 0, 0, 0},      {-5, 0, 0, 0},    {0, -1, 0, 0},       {-9999, -9999, -9999, -99},
        {-5, 0, 20000, 0}, {7, -1, 0, -3},   {-32768, 0, 0, 0},   {0, 0, 0, -1},
        {0, 0, -12, 0},    {-1, -1, -1, -1}, {9999, 12000, 1, 2}, {-10000, -3, 0, 0},
    };
    for (const auto &c : cases) {
        int16_t words[4] = {c[0], c[1], c[2], c[3]};
        const bool negative = rbf::DecimalIsNegative(words);
        if (negative)
            for (int16_t &w : words) w = static_cast<int16_t>(-static_cast<int32_t>(w));
        uint8_t packed[8] = {};
        rbf::PackDecimal(words, packed, negative);
        std::string want = "FIELD ";
        for (uint8_t b : packed) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b);
            want += hex;
        }
        EXPECT_EQ(DecodeOne({"F", COL_DECIMAL}, DecimalWords(c[0], c[1], c[2], c[3])), want + "\n")
            << c[3] << " " << c[2] << " " << c[1] << " " << c[0];
    }
}

// The 16 digits of four words 0 to 9999 one digit at a time, the most significant (the
// thousands of w3) in the top nibble.
uint64_t BcdDigitByDigit(const int16_t words[4]) {
    uint64_t bcd = 0;
    // Sixteen shifts of four bits fill the result exactly: {5678, 1234, 0, 0} gives
    // 0x0000000012345678. The remainder by 10 would turn the 12 of 12345 / 1000 into 2, so this
    // reference holds for words of 0 to 9999 and not for damaged ones.
    for (int w = 3; w >= 0; --w)
        for (int divisor = 1000; divisor >= 1; divisor /= 10)
            bcd = bcd << 4 | static_cast<uint64_t>(words[w] / divisor % 10);
    return bcd;
}

uint64_t WordBits(const int16_t words[4]) {
    uint64_t bits = 0;
    for (int w = 3; w >= 0; --w) bits = bits << 16 | static_cast<uint16_t>(words[w]);
    return bits;
}

// The digits one a byte, most significant first, from the nibbles of BcdDigitByDigit.
std::array<uint8_t, 16> DigitsByNibble(const int16_t words[4], uint8_t zero) {
    std::array<uint8_t, 16> digits{};
    const uint64_t bcd = BcdDigitByDigit(words);
    for (int i = 0; i < 16; ++i)
        digits[i] = static_cast<uint8_t>(zero + (bcd >> (60 - 4 * i) & 0xF));
    return digits;
}

// DecimalBcd, and the same digits from the words taken as one 64-bit number (DecimalBitsBcd,
// and DecimalBitsDigits with no BCD between), against the digits taken one at a time.
void ExpectDigitsOf(const int16_t words[4]) {
    SCOPED_TRACE(testing::Message()
                 << words[3] << " " << words[2] << " " << words[1] << " " << words[0]);
    ASSERT_EQ(rbf::DecimalBcd(words), BcdDigitByDigit(words));
    ASSERT_EQ(rbf::DecimalBitsBcd(WordBits(words)), BcdDigitByDigit(words));
    for (uint8_t zero : {uint8_t{0}, uint8_t{'0'}}) {
        std::array<uint8_t, 16> digits{};
        rbf::DecimalBitsDigits(WordBits(words), zero, digits.data());
        ASSERT_EQ(digits, DigitsByNibble(words, zero));
        rbf::SpreadDecimalBcd(rbf::DecimalBcd(words), zero, digits.data());
        ASSERT_EQ(digits, DigitsByNibble(words, zero));
    }
}

// Every word position through all of 0 to 9999, the other three at values that put digits 0,
// 9 and a mixture beside it, then random quadruples.
TEST(FixedDecoders, DecimalBcdMatchesDigitByDigit) {
    const int16_t others[] = {0, 9999, 1357, 8642};
    for (int position = 0; position < 4; ++position)
        for (int16_t other : others)
            for (int16_t word = 0; word <= 9999; ++word) {
                int16_t words[4] = {other, other, other, other};
                words[position] = word;
                ExpectDigitsOf(words);
                if (testing::Test::HasFatalFailure()) return;
            }
    std::mt19937 random(17);
    std::uniform_int_distribution<int> anyWord(0, 9999);
    for (int i = 0; i < 100000; ++i) {
        int16_t words[4];
        for (int16_t &w : words) w = static_cast<int16_t>(anyWord(random));
        ExpectDigitsOf(words);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// The sign step, the null test and the test of the words' range on the four words as one
// 64-bit number give what they give word by word, for every mix of words at the edges: of the
// sign, of 0 to 9999, of a word's bit 15, of the null word, and of the range test's sum.
TEST(FixedDecoders, DecimalStepsOnAllFourWordsAtOnce) {
    const int16_t edges[] = {0,     1,      9999,  10000, -1,     -9999, -10000,
                             32767, -32768, 22767, 22768, -22768, 32766, 5000};
    for (int16_t w3 : edges)
        for (int16_t w2 : edges)
            for (int16_t w1 : edges)
                for (int16_t w0 : edges) {
                    const int16_t words[4] = {w0, w1, w2, w3};
                    SCOPED_TRACE(testing::Message() << w3 << " " << w2 << " " << w1 << " " << w0);
                    const uint64_t bits = WordBits(words);
                    ASSERT_EQ(rbf::DecimalBitsNull(bits), rbf::DecimalIsNull(words));
                    const bool negative = rbf::DecimalIsNegative(words);
                    ASSERT_EQ(rbf::DecimalBitsNegative(bits), negative);
                    int16_t magnitude[4] = {w0, w1, w2, w3};
                    if (negative)
                        for (int16_t &w : magnitude)
                            w = static_cast<int16_t>(-static_cast<int32_t>(w));
                    const uint64_t bitsMagnitude = rbf::DecimalMagnitudeBits(bits, negative);
                    ASSERT_EQ(bitsMagnitude, WordBits(magnitude));
                    ASSERT_EQ(rbf::DecimalMagnitudeBits(bits, false), bits);
                    ASSERT_EQ(rbf::DecimalBitsValid(bitsMagnitude),
                              rbf::DecimalWordsValid(magnitude));
                }
}

// The next column starts right after each fixed field, null or not.
TEST(FixedDecoders, EachFieldConsumesItsBytes) {
    // The fields take 8, 4, 8, 4 and 4 bytes. If a null double or decimal were left as soon as it
    // was recognised, without consuming all 8 bytes, the 7 or the 60 behind it would come out
    // wrong.
    Database db{
        .tables = {{.name = "T",
                    .columns = {{"A", COL_DECIMAL},
                                {"B", COL_INTEGER},
                                {"C", COL_DOUBLE},
                                {"D", COL_TIME},
                                {"E", COL_TEXT, 4}},
                    .records = {{.fields = {Null(), Int(7), Null(), Time(60), Text("ok")}}}}}};
    FilterSession s(Build(db));
    ASSERT_EQ(s.Open(), 0);
    s.ReadAll();
    EXPECT_EQ(s.rec.Trace({RTN_FIELD, RTN_TEXT}),
              "FIELD null\nFIELD 07000000\nFIELD null\nFIELD 3C000000\nTEXT \"ok\" len=2 more=0\n");
}

std::string Spaces(std::size_t n) { return std::string(n, ' '); }
std::string Letters(std::size_t n, char first = 'a') {
    std::string s;
    // 128 is no multiple of 26, so the pieces of Letters(300), at offsets 0, 128 and 256, start
    // with a, y and w, and a piece delivered twice would not match.
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
    return s;
}
std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

TEST(TextDecoders, FixedTextTrimming) {
    struct Case {
        uint16_t width;
        std::string stored;
        std::string want;
    };
    // Trimming works on the piece, not on the field. A single trailing space stays; two or more
    // go, though a blank piece keeps one. A full piece of 128 bytes keeps one space more: 100
    // letters and 28 spaces give 101. In the 148-byte row the first piece shrinks to 121 although
    // text follows, and the remaining 20 bytes give 10.
    const std::vector<Case> cases = {
        {4, "ab  ", "TEXT \"ab\" len=2 more=0\n"},
        {4, "abc ", "TEXT \"abc \" len=4 more=0\n"},
        {2, "wxyz", "TEXT \"wxyz\" len=4 more=0\n"},  // at least 4 bytes are consumed
        {12, "abcdef" + Spaces(6), "TEXT \"abcdef\" len=6 more=0\n"},
        {12, Letters(11) + " ", "TEXT " + Quoted(Letters(11) + " ") + " len=12 more=0\n"},
        {12, Spaces(12), "TEXT \" \" len=1 more=0\n"},
        {128, Letters(100) + Spaces(28),
         "TEXT " + Quoted(Letters(100) + " ") + " len=101 more=0\n"},
        {148, Letters(120) + Spaces(8) + Letters(10, 'A') + Spaces(10),
         "TEXT " + Quoted(Letters(120) + " ") + " len=121 more=1\nTEXT_MORE " +
             Quoted(Letters(10, 'A')) + " len=10 more=0\n"},
        {300, Letters(300),
         "TEXT " + Quoted(Letters(128)) + " len=128 more=1\nTEXT_MORE " +
             Quoted(Letters(300).substr(128, 128)) + " len=128 more=1\nTEXT_MORE " +
             Quoted(Letters(300).substr(256)) + " len=44 more=0\n"},
        {128, Spaces(128), "TEXT \"  \" len=2 more=0\n"},  // a 128-byte piece keeps two
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(DecodeOne({"F", COL_TEXT, c.width}, Raw(Bytes(c.stored.begin(), c.stored.end()))),
                  c.want);
    }
}

TEST(TextDecoders, FixedTextNullConsumesWholeField) {
    // Width 6 fits in one piece, 200 exceeds the 128 bytes of a piece. Both must give a single
    // null call, and the integer behind reads 3 only if the rest of the field was skipped too.
    for (uint16_t width : {uint16_t{6}, uint16_t{200}}) {
        Database db{.tables = {{.name = "T",
                                .columns = {{"F", COL_TEXT, width}, {"N", COL_INTEGER}},
                                .records = {{.fields = {Null(), Int(3)}}}}}};
        FilterSession s(Build(db));
        ASSERT_EQ(s.Open(), 0);
        s.ReadAll();
        EXPECT_EQ(s.rec.Trace({RTN_FIELD, RTN_TEXT, RTN_TEXT_MORE}),
                  "TEXT null len=0 more=0\nFIELD 03000000\n")
            << width;
    }
}

TEST(TextDecoders, VariableText) {
    struct Case {
        std::string text;
        std::optional<int16_t> length;
        std::string want;
    };
    // A trailing run of two or more spaces shrinks to one here, where short fixed text loses it; a
    // blank text keeps two. Zero and negative lengths give an empty string, not null. Pieces of
    // 128 bytes are trimmed one by one, so 140 bytes come out as 101 and 6. The 0xFF literal is
    // split because b, c and d are hex digits and would be read as part of the escape.
    const std::vector<Case> cases = {
        {"abc   ", {}, "TEXT \"abc \" len=4 more=0\n"},
        {"abcd  ", {}, "TEXT \"abcd \" len=5 more=0\n"},
        {"abcde ", {}, "TEXT \"abcde \" len=6 more=0\n"},
        {Spaces(6), {}, "TEXT \"  \" len=2 more=0\n"},
        {"a  ", {}, "TEXT \"a \" len=2 more=0\n"},
        {"ab  ", {}, "TEXT \"ab  \" len=4 more=0\n"},  // length 4: untrimmed
        {"\xFF"
         "bcd",
         {},
         "TEXT \"\" len=0 more=0\n"},  // length 4, 0xFF first
        {"", {}, "TEXT \"\" len=0 more=0\n"},
        {"abc", int16_t{-3}, "TEXT \"\" len=0 more=0\n"},
        {Letters(100) + Spaces(28) + Letters(5, 'A') + Spaces(7),
         {},
         "TEXT " + Quoted(Letters(100) + " ") + " len=101 more=1\nTEXT_MORE " +
             Quoted(Letters(5, 'A') + " ") + " len=6 more=0\n"},
        {Letters(128) + Letters(126, 'A') + "  ",
         {},
         "TEXT " + Quoted(Letters(128)) + " len=128 more=1\nTEXT_MORE " +
             Quoted(Letters(126, 'A') + " ") + " len=127 more=0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        VarTextOptions options;
        options.length = c.length;
        EXPECT_EQ(DecodeOne({"F", COL_VARTEXT}, VarText(c.text, options)), c.want);
    }
}

// The text is found from the record's position, wherever it lies, and the stream comes back to
// right after the descriptor.
TEST(TextDecoders, VariableTextPlacementAndReturn) {
    for (TextPlace place : {TextPlace::AfterRecord, TextPlace::TextArea}) {
        VarTextOptions far;
        far.place = place;
        far.gapBefore = 5000;
        // B stands between two variable texts, so it reads 9 and 10 only if the stream has come
        // back from the first text to its descriptor's end. The two records hold different texts,
        // so one fetched for the wrong record would show.
        Database db{
            .tables = {
                {.name = "T",
                 .columns = {{"A", COL_VARTEXT}, {"B", COL_INTEGER}, {"C", COL_VARTEXT}},
                 .records = {{.fields = {VarText("first one", far), Int(9), VarText("second")}},
                             {.fields = {VarText("x"), Int(10), VarText("y")}}}}}};
        BuiltDatabase built = Build(db);
        FilterSession s(built);
        ASSERT_EQ(s.Open(), 0);
        s.ReadAll();
        EXPECT_EQ(s.rec.Trace({RTN_FIELD, RTN_TEXT}),
                  "TEXT \"first one\" len=9 more=0\nFIELD 09000000\nTEXT \"second\" len=6 more=0\n"
                  "TEXT \"x\" len=1 more=0\nFIELD 0A000000\nTEXT \"y\" len=1 more=0\n");
    }
}

// The trim that compares a whole block at once finds the byte the scan from the end finds, for
// every length of the block and every place of the last byte that is not a space, whatever
// byte 0 and the bytes past the text hold.
TEST(TextDecoders, BlockTrimFindsWhatTheScanFinds) {
    std::mt19937 rng(5);
    for (uint32_t n = 1; n <= rbf::kSpaceBlock; ++n) {
        for (uint32_t last = 0; last < n; ++last) {
            for (char first : {' ', 'q'}) {
                std::string block(rbf::kSpaceBlock, 'x');  // past the text: never spaces
                for (uint32_t i = 1; i < last; ++i) block[i] = rng() % 2 == 0 ? ' ' : 'a';
                for (uint32_t i = last; i < n; ++i) block[i] = ' ';
                if (last > 0) block[last] = 'z';
                block[0] = first;
                SCOPED_TRACE(testing::Message() << "n " << n << ", last " << last);
                EXPECT_EQ(rbf::LastNonSpaceInBlock(block.data(), n), last);
                EXPECT_EQ(rbf::LastNonSpaceInBlock<true>(block.data(), n), last);
                EXPECT_EQ(rbf::LastNonSpace(block.data(), n), last);
                const uint32_t kept = rbf::WithoutTrailingSpaces(block.data(), n);
                EXPECT_EQ(kept, last > 0 || first != ' ' ? last + 1 : 0);
                EXPECT_EQ(rbf::TrimmedLengthInBlock(block.data(), n), kept);
                EXPECT_EQ(rbf::TrimmedLengthInBlock<true>(block.data(), n), kept);
            }
        }
    }
}

// Texts taken from the stream's buffer at every even place before its end, where fewer than
// the block's bytes follow them there as often as not: each is trimmed by its own bytes alone.
TEST(TextDecoders, TextsAtEveryPlaceBeforeTheBufferEnd) {
    struct Value {
        Field fixed, code, note;
        std::string want;
    };
    const std::vector<Value> values = {
        {Text("ab"), Text("c"), VarText("hello   "),
         "TEXT \"ab\" len=2 more=0\nTEXT \"c\" len=1 more=0\nTEXT \"hello \" len=6 more=0\n"},
        {Text(Letters(19) + " "), Null(), VarText(Letters(40)),
         "TEXT " + Quoted(Letters(19) + " ") + " len=20 more=0\nTEXT null len=0 more=0\nTEXT " +
             Quoted(Letters(40)) + " len=40 more=0\n"},
        {Null(), Text("abcdef"), VarText(" x"),
         "TEXT null len=0 more=0\nTEXT \"abcdef\" len=6 more=0\nTEXT \" x\" len=2 more=0\n"},
        {Text(Spaces(20)), Text(Spaces(6)), VarText(Letters(3) + Spaces(57)),
         "TEXT \" \" len=1 more=0\nTEXT \" \" len=1 more=0\nTEXT \"abc \" len=4 more=0\n"},
    };
    // Records of 10 + 4 + 20 + 4 + 6 bytes and their texts: 2048 is no multiple of any run of
    // them, so the fields fall at every even place of the buffer.
    Table table{.name = "T",
                .columns = {{"ID", COL_INTEGER},
                            {"NAME", COL_TEXT, 20},
                            {"NOTE", COL_VARTEXT},
                            {"CODE", COL_TEXT, 6}}};
    std::string want;
    for (int i = 0; i < 600; ++i) {
        const Value &v = values[static_cast<size_t>(i) % values.size()];
        table.records.push_back({.fields = {Int(i), v.fixed, v.note, v.code}});
        const std::string lines = v.want;
        const size_t second = lines.find('\n') + 1, third = lines.find('\n', second) + 1;
        // In column order: the fixed text, the note, the code.
        want +=
            lines.substr(0, second) + lines.substr(third) + lines.substr(second, third - second);
    }
    FilterSession s(Build(Database{.tables = {table}}));
    ASSERT_EQ(s.Open(), 0);
    s.ReadAll();
    EXPECT_EQ(s.rec.Trace({RTN_TEXT}), want);
}

}  // namespace
