// SPDX-License-Identifier: MIT
// The workbook's rules: sheet names, number formats, the cells that hold a value exactly, and
// texts as a reader gets them back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "values/value_text.h"
#include "xlsx/cells.h"

namespace {

using rbexport::SheetNames;

// These tests pin down how values become a workbook: names to sheet names, strftime-like patterns
// to number formats, and decimals, dates and doubles sorted into those a number cell can carry and
// those it can't. Most run a table of inputs against expected results, with the row named in a
// trace; the double test compares against the C library instead. The cases share no state, so they
// can run in any order.
TEST(XlsxSheetNames, ValidUniqueAndAtMost31Units) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> sheets;
    };
    const std::string long32(32, 'A');
    const Case cases[] = {
        {{"ORDERS", "orders", "Orders"}, {"ORDERS", "orders_2", "Orders_3"}},
        {{"a[b]c", "x:y*z?", "p/q\\r", "tab\there"}, {"a_b_c", "x_y_z_", "p_q_r", "tab_here"}},
        {{"'quoted'", ""}, {"_quoted_", "table_2"}},
        {{"Database", "DATABASE"}, {"Database_2", "DATABASE_3"}},  // the first sheet's name
        {{"history"}, {"history_2"}},                              // the spreadsheet's own
        {{long32, long32}, {std::string(31, 'A'), std::string(29, 'A') + "_2"}},
        {{"Été", "ÉTÉ", "été"}, {"Été", "ÉTÉ_2", "été_3"}},  // Latin-1 letters fold too
        // 30 units and a character of two: cut before it, not through it.
        {{std::string(30, 'x') + "\xF0\x9F\x98\x80"}, {std::string(30, 'x')}},
        {{std::string(29, 'x') + "\xC3\xA9\xC3\xA9"}, {std::string(29, 'x') + "\xC3\xA9\xC3\xA9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        EXPECT_EQ(SheetNames(c.names, {"Database"}), c.sheets);
    }
}

// A conversion becomes format letters, while literal letters, digits, points, parentheses and
// percent signs each get a backslash, since a bare "d" or "0" would be read as a placeholder.
// Space, '-', '/' and ':' stay bare in these rows.
TEST(XlsxNumberFormats, PatternsAsNumberFormatsOrWhyNot) {
    struct Case {
        bool date;
        const char *pattern;
        const char *format;  // null: refused
    };
    const Case cases[] = {
        {true, "", "yyyy-mm-dd"},
        {true, "%d.%m.%Y", "dd\\.mm\\.yyyy"},
        {true, "%e %B %Y (%a)", "d mmmm yyyy \\(ddd\\)"},
        {true, "%F", "yyyy-mm-dd"},
        {true, "%y/%m/%d 100%%", "yy/mm/dd \\1\\0\\0\\%"},
        {true, "%j", nullptr},
        {true, "dé %d", "\\d\\\xC3\xA9 dd"},
        {false, "", "hh:mm:ss"},
        {false, "%T", "hh:mm:ss"},
        {false, "%I:%M %p", "hh:mm AM/PM"},
        {false, "%Hh%M", "hh\\hmm"},
        {false, "%I:%M", nullptr},  // 12-hour without AM/PM
        {false, "%H %p", nullptr},
        {false, "%M", nullptr},  // would be the month
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string format;
        std::optional<std::string> why = c.date ? rbexport::DateNumberFormat(c.pattern, format)
                                                : rbexport::TimeNumberFormat(c.pattern, format);
        if (c.format == nullptr) {
            EXPECT_TRUE(why.has_value());
        } else {
            // gtest evaluates the streamed message only when the check fails, so why is
            // dereferenced only when it holds a reason.
            EXPECT_FALSE(why.has_value()) << *why;
            EXPECT_EQ(format, c.format);
        }
    }
    EXPECT_EQ(rbexport::DecimalNumberFormat(0), "0");
    EXPECT_EQ(rbexport::DecimalNumberFormat(3), "0.000");
}

// A double keeps any decimal of 15 significant digits through a round trip. The rule counts digits
// rather than testing the value: 1234567890123456 is below 2^53 and so exact as a double, yet its
// 16 digits refuse it. Leading zeros don't count, so 0.000000000000001 has one digit.
TEST(XlsxCells, DecimalsOfAtMost15SignificantDigitsAreNumbers) {
    EXPECT_TRUE(rbexport::DecimalFitsDouble("0"));
    EXPECT_TRUE(rbexport::DecimalFitsDouble("-0.00"));
    EXPECT_TRUE(rbexport::DecimalFitsDouble("999999999999999"));    // 15
    EXPECT_TRUE(rbexport::DecimalFitsDouble("-9999999999999.99"));  // 15
    EXPECT_TRUE(rbexport::DecimalFitsDouble("1234567890123400"));   // trailing zeros
    EXPECT_TRUE(rbexport::DecimalFitsDouble("0.000000000000001"));
    EXPECT_FALSE(rbexport::DecimalFitsDouble("1234567890123456"));    // 16
    EXPECT_FALSE(rbexport::DecimalFitsDouble("-12345678901234.56"));  // 16
}

TEST(XlsxCells, SpreadsheetDaysFromMarch1900) {
    using rbexport::JulianDayFromCivil;
    using rbexport::SpreadsheetDay;
    // Before the 29 February 1900 that the format counts, readers disagree.
    EXPECT_EQ(SpreadsheetDay(JulianDayFromCivil(1899, 12, 31)), std::nullopt);
    EXPECT_EQ(SpreadsheetDay(JulianDayFromCivil(1900, 1, 1)), std::nullopt);
    EXPECT_EQ(SpreadsheetDay(JulianDayFromCivil(1900, 2, 28)), std::nullopt);
    // January's 31 days and February's 28 make 59, the counted 29 February is 60, so 1 March is
    // 61. From here on the day is the Julian day less 2415019: 2440588 gives 25569 for 1970-01-01.
    EXPECT_EQ(SpreadsheetDay(JulianDayFromCivil(1900, 3, 1)), 61);
    EXPECT_EQ(SpreadsheetDay(JulianDayFromCivil(1970, 1, 1)), 25569);
    EXPECT_EQ(SpreadsheetDay(JulianDayFromCivil(2000, 2, 29)), 36585);
    EXPECT_EQ(SpreadsheetDay(JulianDayFromCivil(9999, 12, 31)), 2958465);
}

TEST(XlsxCells, DoubleWrittenExactlyAgreesWithTheLibrarysText) {
    // The fast answer against printing and reading back, over values of every kind: short and
    // long texts, powers of two, tiny and huge ones.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.1,
                                  0.1 + 0.2,
                                  1.0 / 3,
                                  19.99,
                                  1e100,
                                  2.5e-7,
                                  std::ldexp(1.0, -1074),
                                  1.7976931348623157e308,
                                  4096.0,
                                  std::ldexp(1.0, 60),
                                  std::ldexp(1.0, -60),
                                  9007199254740993.0};
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same values on
    // every run.
    unsigned state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        double base = static_cast<double>(state % 100000) / 1000.0;
        // Odd turns add decimals of at most three places, below 100; even turns scale by powers of
        // two from -100 to 99, which mostly need long texts.
        values.push_back(i % 2 ? base : std::ldexp(base + 1, static_cast<int>(state % 200) - 100));
    }
    for (double value : values) {
        char written[40];
        // Sixteen significant digits are the reference. The largest double rounds up to
        // 1.797693134862316E+308, which reads back as infinity, so the expected answer there is
        // false.
        std::snprintf(written, sizeof(written), "%.16G", value);
        EXPECT_EQ(rbexport::DoubleWrittenExactly(value), std::strtod(written, nullptr) == value)
            << written;
    }
    // The sum is 0.30000000000000004, which needs 17 digits; 16 print it as 0.3, a different
    // double.
    EXPECT_FALSE(rbexport::DoubleWrittenExactly(0.1 + 0.2));
    // NaN equals nothing, itself included, so no text can read back equal to it.
    EXPECT_FALSE(rbexport::DoubleWrittenExactly(NAN));
}

TEST(XlsxCells, TextsKeepWhatAReaderWouldUnescape) {
    struct Case {
        const char *text;
        const char *cell;
    };
    struct Bytes {
        std::string text, cell;
    };
    // The length 3 is needed: built from a bare literal, the string would end at the NUL. That is
    // why this row uses std::string and not Case.
    const Bytes withNul[] = {{std::string("a\0b", 3), "a_x0000_b"}};
    for (const Bytes &c : withNul) {
        std::string out;
        EXPECT_EQ(rbexport::CellText(c.text, out), c.cell);
    }
    const Case cases[] = {
        {"plain", "plain"},
        {"=1+1", "=1+1"},  // a string cell all the same: never a formula
        {"a\r\nb", "a_x000D_\nb"},
        {"_x0041_", "_x005F_x0041_"},
        {"_x00_ and _xABCD", "_x00_ and _xABCD"},  // not escapes
        {"snake_case_x1234_", "snake_case_x005F_x1234_"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBF", "x_xFFFE_y_xFFFF_"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(rbexport::CellText(c.text, out), c.cell);
    }
    bool cut = true;
    // Two characters here are three bytes, so the count goes by character and never splits the é.
    EXPECT_EQ(rbexport::FirstChars("h\xC3\xA9llo", 2, cut), "h\xC3\xA9");
    EXPECT_TRUE(cut);
    // Exactly two characters fit, so cut must go back to false after the call that left it true.
    EXPECT_EQ(rbexport::FirstChars("h\xC3\xA9", 2, cut), "h\xC3\xA9");
    EXPECT_FALSE(cut);
}

}  // namespace
