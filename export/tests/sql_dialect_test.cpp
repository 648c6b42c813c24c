// SPDX-License-Identifier: MIT
// The text rules of the exports into other databases, without a database: UTF-8 repair,
// literals and COPY fields of each dialect, identifiers, and the bounds of dates and times.
#include <gtest/gtest.h>

#include <string>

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
}  // namespace rbexport
