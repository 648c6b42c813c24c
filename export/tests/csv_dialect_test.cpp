// SPDX-License-Identifier: MIT
// The CSV and TSV options (delimiter, quoting, header, line ends, byte order mark) and the
// date and time patterns, without a database.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "formats/format_writer.h"
#include "temp_stream.h"
#include "values/date_time_format.h"
#include "values/value_text.h"

namespace rbexport {
namespace {

// Checks date and time patterns and the CSV and TSV options against exact expected texts. The
// pattern test calls AppendDate, AppendTime and the two pattern checks directly. The option tests
// run a FormatWriter over a temporary stream, from BeginDocument to EndDocument, then rewind the
// stream and read it back to compare every byte. Write does this for one fixed table, while the
// formula test has a lambda of its own with rows that begin like formulas.
TEST(DateTimePatterns, EveryConversion) {
    // A leap day: 31 days of January and 29 of February make it day 060 for %j.
    int64_t day = rbexport::JulianDayFromCivil(2024, 2, 29);
    struct Case {
        const char *pattern, *text;
    } dates[] = {
        {"%Y-%m-%d", "2024-02-29"},  {"%d.%m.%y", "29.02.24"},
        {"%e %b %Y", "29 Feb 2024"}, {"%A, %B %d", "Thursday, February 29"},
        {"%a %j", "Thu 060"},        {"%F 100%%", "2024-02-29 100%"},
    };
    for (const Case &c : dates) {
        std::string out;
        AppendDate(out, c.pattern, day);
        EXPECT_EQ(out, c.text) << c.pattern;
    }
    std::string early;
    // A small year and day show the padding: %Y fills up to four digits with zeros, %e to two
    // places with a space, hence the two spaces before the 5.
    AppendDate(early, "%Y %e %a", rbexport::JulianDayFromCivil(7, 1, 5));
    EXPECT_EQ(early, "0007  5 Fri");
    // Times are seconds from midnight: 45296 is 12 * 3600 + 34 * 60 + 56. The value 86400, the end
    // of the day, is valid too and reads 24:00, not 00:00.
    struct TimeCase {
        uint32_t seconds;
        const char *pattern, *text;
    } times[] = {
        {0, "%I:%M %p", "12:00 AM"},
        {45296, "%I:%M:%S %p", "12:34:56 PM"},
        {86400, "%H:%M", "24:00"},
        // The day's end has a 12-hour form of its own, apart from its start and from noon.
        {86400, "%I:%M %p", "12:00 midnight"},
        {86399, "%I:%M:%S %p", "11:59:59 PM"},
        {43200, "%I:%M %p", "12:00 PM"},
        {86399, "%T", "23:59:59"},
    };
    for (const TimeCase &c : times) {
        std::string out;
        AppendTime(out, c.pattern, c.seconds);
        EXPECT_EQ(out, c.text) << c.pattern << " " << c.seconds;
    }
    // An empty result means that the pattern is accepted. A time conversion in a date pattern, a
    // date conversion in a time pattern and a lone % at the end each give a value, the refusal.
    EXPECT_FALSE(CheckDatePattern("%Y-%m-%d %%").has_value());
    EXPECT_TRUE(CheckDatePattern("%H").has_value());
    EXPECT_TRUE(CheckTimePattern("%Y").has_value());
    EXPECT_TRUE(CheckTimePattern("trailing %").has_value());
}

std::string Write(Format format, CsvDialect csv, const std::string &nullText = "") {
    std::FILE *sink = clitest::TempStream();
    Output out(sink, "test");
    WriterOptions options;
    options.format = format;
    options.nullText = nullText;
    options.csv = csv;
    FormatWriter writer(out, options);
    writer.BeginDocument();
    writer.BeginTable("T", {"a;b", "c"});
    writer.Row({{Cell::Type::String, "x;y"}, {Cell::Type::Null, ""}});
    writer.Row({{Cell::Type::Number, "1"}, {Cell::Type::String, "say \"hi\""}});
    writer.EndTable();
    writer.EndDocument();
    // The stream is read while out still exists, so the whole text must have reached it by the end
    // of EndDocument.
    std::rewind(sink);
    std::string text;
    for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
    std::fclose(sink);
    return text;
}

TEST(CsvDialectOptions, DelimiterQuotingHeaderLineEndsAndMark) {
    CsvDialect semicolon;
    semicolon.delimiter = ';';
    semicolon.crlfGiven = true;
    semicolon.crlf = false;
    // The header a;b and the value x;y are quoted because they contain the delimiter; the null
    // between delimiter and line end is written as nothing.
    EXPECT_EQ(Write(Format::Csv, semicolon), "\"a;b\";c\n\"x;y\";\n1;\"say \"\"hi\"\"\"\n");

    CsvDialect all;
    all.quoteAll = true;
    all.header = false;
    all.bom = true;
    // Even with every value quoted, a null with no null text stays bare, while the number gets
    // quotes. Line ends are not given here, and CSV then uses CR LF.
    EXPECT_EQ(Write(Format::Csv, all), "\xEF\xBB\xBF\"x;y\",\r\n\"1\",\"say \"\"hi\"\"\"\r\n");
    EXPECT_EQ(Write(Format::Csv, all, "NULL"),
              "\xEF\xBB\xBF\"x;y\",\"NULL\"\r\n\"1\",\"say \"\"hi\"\"\"\r\n");

    CsvDialect tsv;
    tsv.crlfGiven = true;
    // TSV leaves the inner quotes as they are, neither doubled nor enclosed. Its own line end is
    // LF, as the next check shows, so CR LF appears only because crlfGiven is set.
    EXPECT_EQ(Write(Format::Tsv, tsv), "a;b\tc\r\nx;y\t\r\n1\tsay \"hi\"\r\n");
    EXPECT_EQ(Write(Format::Tsv, CsvDialect{}), "a;b\tc\nx;y\t\n1\tsay \"hi\"\n");
}

// Texts that a spreadsheet would run as formulas: written as stored by default, the data exact;
// with --inert-formulas after a ', and only texts: a number, a date or a decimal stays as it is.
TEST(CsvDialectOptions, InertFormulasPutAQuoteBeforeFormulaTextsOnly) {
    auto write = [](bool inert, char delimiter) {
        std::FILE *sink = clitest::TempStream();
        Output out(sink, "test");
        WriterOptions options;
        options.csv.inertFormulas = inert;
        options.csv.delimiter = delimiter;
        options.csv.crlfGiven = true;
        options.csv.crlf = false;
        FormatWriter writer(out, options);
        writer.BeginDocument();
        writer.BeginTable("T", {"t", "n", "d"});
        // a=b has its sign inside the text and must stay unchanged; =a,b needs the apostrophe and,
        // with a comma as delimiter, quotes as well.
        for (const char *text : {"=SUM(A1:A9)", "+1", "-2", "@x", "a=b", "", "=a,b"})
            writer.Row({{Cell::Type::String, text},
                        {Cell::Type::Number, "-5"},
                        {Cell::Type::String, "-12.50", true}});
        writer.EndTable();
        writer.EndDocument();
        std::rewind(sink);
        std::string text;
        for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
        std::fclose(sink);
        return text;
    };
    // An empty text is written as a pair of quotes, unlike a null, which is written as nothing.
    EXPECT_EQ(write(false, ','),
              "t,n,d\n=SUM(A1:A9),-5,-12.50\n+1,-5,-12.50\n-2,-5,-12.50\n"
              "@x,-5,-12.50\na=b,-5,-12.50\n\"\",-5,-12.50\n\"=a,b\",-5,-12.50\n");
    for (char delimiter : {',', ';'}) {
        SCOPED_TRACE(delimiter);
        std::string expected =
            "t,n,d\n'=SUM(A1:A9),-5,-12.50\n'+1,-5,-12.50\n'-2,-5,-12.50\n"
            "'@x,-5,-12.50\na=b,-5,-12.50\n\"\",-5,-12.50\n\"'=a,b\",-5,-12.50\n";
        // Turning every comma into a semicolon also changes the one inside the value =a,b. The
        // replacement puts that comma back and drops the quotes, since a comma needs none when the
        // delimiter is a semicolon.
        if (delimiter == ';') {
            for (char &c : expected)
                if (c == ',') c = ';';
            expected.replace(expected.find("\"'=a;b\""), 7, "'=a,b");
        }
        EXPECT_EQ(write(true, delimiter), expected);
    }
}

}  // namespace
}  // namespace rbexport
