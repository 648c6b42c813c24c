// SPDX-License-Identifier: MIT
// The text rules of the exports into other databases, without a database: UTF-8 repair,
// literals and COPY fields of each dialect, identifiers, and the bounds of dates and times.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/dialect.h"

namespace rbexport {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ValidText, KeepsUtf8AndRepairsEachMaximalSubpartOnce) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"\xC3\x86\xC3\x98\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\x86\xC3\x98\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), "a" + kFffd + "b"},
        {"\x80x", kFffd + "x"},                               // a stray continuation byte
        {"\xC0\xAF", kFffd + kFffd},                          // an overlong form: two faults
        {"\xE2\x82x", kFffd + "x"},                           // cut short: one for the subpart
        {"\xE2\x82", kFffd},                                  // cut short by the end
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
        {"\xFF\xFE", kFffd + kFffd},
    };
    for (const Case &c : cases) {
        std::string scratch;
        EXPECT_EQ(std::string(ValidText(c.in, scratch)), c.out) << c.in;
    }
}

TEST(SqlLiterals, NothingInATextEndsTheLiteral) {
    const std::string hostile = "'); DROP TABLE x; --\\\r\n\x1A\"";
    struct Case {
        SqlDialect dialect;
        std::string literal;
    } cases[] = {
        {SqlDialect::Sqlite, "'''); DROP TABLE x; --\\' || char(13) || '\n\x1A\"'"},
        {SqlDialect::Postgres, "'''); DROP TABLE x; --\\\r\n\x1A\"'"},
        {SqlDialect::Mysql, "'''); DROP TABLE x; --\\\\\\r\n\\Z\"'"},
    };
    for (const Case &c : cases) {
        std::string out;
        AppendSqlString(c.dialect, out, hostile);
        EXPECT_EQ(out, c.literal) << SqlDialectName(c.dialect);
    }
}

TEST(SqlLiterals, CopyFieldsAndIdentifiers) {
    std::string copy;
    AppendCopyField(copy, "\\.\ta\nb\rc\\N");
    EXPECT_EQ(copy, "\\\\.\\ta\\nb\\rc\\\\N");
    EXPECT_EQ(QuoteIdentifier(SqlDialect::Postgres, "a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(QuoteIdentifier(SqlDialect::Mysql, "a`b\"c"), "`a``b\"c`");
    EXPECT_EQ(QuoteIdentifier(SqlDialect::Sqlite, std::string("n\0", 2)), "\"n" + kFffd + "\"");
}

TEST(SqlLiterals, DatesAndTimesOnlyWithinWhatSqlHolds) {
    char date[10], time[8];
    EXPECT_TRUE(IsoDate(1, 1, 1, date));
    EXPECT_EQ(std::string(date, 10), "0001-01-01");
    EXPECT_TRUE(IsoDate(9999, 12, 31, date));
    EXPECT_EQ(std::string(date, 10), "9999-12-31");
    EXPECT_FALSE(IsoDate(0, 12, 31, date));
    EXPECT_FALSE(IsoDate(10000, 1, 1, date));
    EXPECT_TRUE(IsoTime(86400, time));
    EXPECT_EQ(std::string(time, 8), "24:00:00");
    EXPECT_TRUE(IsoTime(45296, time));
    EXPECT_EQ(std::string(time, 8), "12:34:56");
    EXPECT_FALSE(IsoTime(86401, time));
}

}  // namespace
// The decimal's text as rbr_get_decimal_text writes it: a sign, the digits without leading
// zeros, a point `scale` digits from the right with at least one digit before it.
std::string DecimalTextOf(int64_t units, int scale) {
    std::string digits = std::to_string(units < 0 ? -units : units);
    if (scale > 0) {
        if (digits.size() <= static_cast<size_t>(scale))
            digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    }
    return (units < 0 ? "-" : "") + digits;
}

// A number's text in one form for every text of it: its sign, its digits without leading and
// trailing zeros, and where the point stands ("-1999e2" for "-00019.990").
std::string Canonical(std::string text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    std::string digits = whole + (dot == std::string::npos ? "" : text.substr(dot + 1));
    const size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) return "0";
    digits.erase(0, lead);
    digits.erase(digits.find_last_not_of('0') + 1);
    return (negative ? "-" : "") + digits + "e" +
           std::to_string(static_cast<long>(whole.size()) - static_cast<long>(lead));
}

std::string ShortestFixed(double value) {
    char text[64];
    return std::string(
        text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
}

TEST(SqliteDecimals, EachFormReadsBackAsTheSameNumber) {
    struct Case {
        const char *text;
        SqliteDecimalForm form;
    } cases[] = {
        {"0", SqliteDecimalForm::Integer},
        {"-9999999999999999", SqliteDecimalForm::Integer},
        {"1999.00", SqliteDecimalForm::Integer},  // whole, whatever the scale
        {"-0.00", SqliteDecimalForm::Integer},
        {"19.99", SqliteDecimalForm::Real},
        {"-0.05", SqliteDecimalForm::Real},
        {"0.0000000000000001", SqliteDecimalForm::Real},
        {"99901941761805.96", SqliteDecimalForm::Text},  // the nearest double gives ...805.95
        {"900719925474099.3", SqliteDecimalForm::Text},  // ...099.2
        {"999999999999999.9", SqliteDecimalForm::Real},  // 16 digits that a double does keep
        {"0.9999999999999999", SqliteDecimalForm::Real},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int64_t integer = 0;
        double real = 0;
        const SqliteDecimalForm form = SqliteDecimalFormOf(c.text, integer, &real);
        EXPECT_EQ(form, c.form);
        const std::string back = form == SqliteDecimalForm::Integer ? std::to_string(integer)
                                 : form == SqliteDecimalForm::Real  ? ShortestFixed(real)
                                                                    : std::string(c.text);
        EXPECT_EQ(Canonical(back), Canonical(c.text));
    }
}

// Every scale 0 to 16, 16-digit values among them: an INTEGER is the whole number, a REAL's
// shortest text is the number, and TEXT is chosen only where no double gives the digits back.
TEST(SqliteDecimals, SixteenDigitValuesAtEveryScale) {
    std::vector<int64_t> values = {9999999999999999,
                                   -9999999999999999,
                                   1000000000000000,
                                   9990194176180596,
                                   1234567890123456,
                                   1,
                                   -5,
                                   0};
    uint64_t state = 0x9E3779B97F4A7C15u;  // a fixed sequence of 16-digit values
    for (int i = 0; i < 400; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        values.push_back(static_cast<int64_t>(1000000000000000 + state % 9000000000000000) *
                         (i % 2 == 0 ? 1 : -1));
    }
    size_t texts = 0;
    for (int scale = 0; scale <= 16; ++scale)
        for (int64_t units : values) {
            const std::string text = DecimalTextOf(units, scale);
            SCOPED_TRACE(text);
            int64_t integer = 0;
            double real = 0;
            const std::string exact = Canonical(text);
            switch (SqliteDecimalFormOf(text, integer, &real)) {
                case SqliteDecimalForm::Integer:
                    EXPECT_EQ(Canonical(std::to_string(integer)), exact);
                    break;
                case SqliteDecimalForm::Real:
                    // The double's shortest text is the decimal's number.
                    EXPECT_EQ(Canonical(ShortestFixed(real)), exact);
                    break;
                case SqliteDecimalForm::Text:
                    ++texts;
                    EXPECT_NE(Canonical(ShortestFixed(std::strtod(text.c_str(), nullptr))), exact);
                    break;
            }
        }
    EXPECT_GT(texts, 0u) << "16-digit values that no double holds are among them";
}

}  // namespace rbexport
