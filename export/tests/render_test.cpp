// SPDX-License-Identifier: MIT
// The rendering and output rules on values and tables made up here: each format's quoting,
// every column type's text, names, the character set, and the temporary-file rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "db_builder.h"
#include "files/table_file.h"
#include "formats/format_writer.h"
#include "report/error.h"
#include "rows/row_plan.h"
#include "tables/names.h"
#include "temp_dir.h"
#include "temp_stream.h"
#include "values/render.h"
#include "values/text_encoding.h"
#include "values/value_text.h"

namespace {

using rbexport::Cell;
using ColumnKind = rbexport::FilterValue::Kind;

TEST(RbdumpQuoting, CsvTsvAndJsonFields) {
    struct Case {
        std::string in, csv, tsv, json;
    };
    // The NUL rows give an explicit length of 5, since a plain literal would end at the NUL and
    // the test would see only "nul". The leading and trailing spaces show that none of the three
    // formats trims a value or quotes it for its spaces.
    const Case cases[] = {
        {"plain", "plain", "plain", "\"plain\""},
        {"a,b", "\"a,b\"", "a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
        {"one\ntwo", "\"one\ntwo\"", "one\\ntwo", "\"one\\ntwo\""},
        {"cr\rlf", "\"cr\rlf\"", "cr\\rlf", "\"cr\\rlf\""},
        {"tab\there", "tab\there", "tab\\there", "\"tab\\there\""},
        {"back\\slash", "back\\slash", "back\\\\slash", "\"back\\\\slash\""},
        {std::string("nul\0x", 5), std::string("nul\0x", 5), std::string("nul\0x", 5),
         "\"nul\\u0000x\""},
        {"\x01\x1f", "\x01\x1f", "\x01\x1f", "\"\\u0001\\u001f\""},
        {"Köln", "Köln", "Köln", "\"Köln\""},
        {" lead and trail ", " lead and trail ", " lead and trail ", "\" lead and trail \""},
    };
    for (const Case &c : cases) {
        // Each Append function adds to the end of the string it is given, so each case starts with
        // fresh strings.
        std::string csv, tsv, json;
        rbexport::AppendCsvField(csv, c.in);
        rbexport::AppendTsvField(tsv, c.in);
        rbexport::AppendJsonString(json, c.in);
        EXPECT_EQ(csv, c.csv) << c.in;
        EXPECT_EQ(tsv, c.tsv) << c.in;
        EXPECT_EQ(json, c.json) << c.in;
    }
    std::string empty;
    // Nothing in an empty field calls for quotes, so only the third argument brings them. That is
    // how an empty text can stay apart from a null, which CSV writes as nothing between the
    // delimiters.
    rbexport::AppendCsvField(empty, "", true);
    EXPECT_EQ(empty, "\"\"");

    // Every byte value in the middle, at the start and at the end of a field: quoted exactly
    // for comma, quote, CR and LF, with a quote doubled.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool quoted = c == ',' || c == '"' || c == '\r' || c == '\n';
        // What the byte becomes inside the field, before any outer quotes: a quote turns into two,
        // each other byte stays itself.
        const std::string body = c == '"' ? "\"\"" : std::string(1, c);
        // Each pair is the input and its expected body without the outer quotes, which are added
        // when the two are compared. For the quote byte at the start, the input "ab with its one
        // leading quote has a body of two quotes and ab, and the finished field begins with three
        // quotes.
        const std::string fields[][2] = {{std::string("a") + c + "b", "a" + body + "b"},
                                         {std::string(1, c) + "ab", body + "ab"},
                                         {std::string("ab") + c, "ab" + body}};
        for (const auto &field : fields) {
            std::string csv;
            rbexport::AppendCsvField(csv, field[0]);
            EXPECT_EQ(csv, quoted ? "\"" + field[1] + "\"" : field[1]) << "byte " << b;
        }
    }
    // Three quotes and an x: the opening quote and two doubled ones make five before the x, then
    // one doubled and the closing quote make three after it. Adjacent quotes must each be doubled
    // on their own.
    std::string quotes;
    rbexport::AppendCsvField(quotes, "\"\"x\"");
    EXPECT_EQ(quotes, "\"\"\"\"\"x\"\"\"");
}

// Fields are scanned 16 bytes at a time, the last 16 again: a quoting byte at every place of
// fields around one and two blocks long, and fields with none.
TEST(RbdumpRender, CsvQuotingAtEveryPlaceOfLongFields) {
    // The lengths sit just below, at and just above a multiple of 16. At 17 the second block
    // covers bytes 1 to 16 and so overlaps the first nearly whole; at 15 there is no full block at
    // all. An error at either edge would show up only at such lengths.
    for (size_t length : {15, 16, 17, 31, 32, 33, 47, 48, 49}) {
        const std::string plain(length, 'x');
        std::string csv;
        rbexport::AppendCsvField(csv, plain);
        // A field with nothing to quote must come out unwrapped, which catches a scan that reports
        // bytes lying outside the field.
        EXPECT_EQ(csv, plain) << length;
        for (size_t at = 0; at < length; ++at) {
            for (char c : {',', '"', '\r', '\n'}) {
                std::string field = plain;
                field[at] = c;
                // The first part runs up to and including the special byte, so a second quote put
                // right after it gives the doubled pair. With length 15, a comma at 0 and fourteen
                // x, the result is just the same field between quotes.
                std::string expected = "\"" + field.substr(0, at + 1) + (c == '"' ? "\"" : "") +
                                       field.substr(at + 1) + "\"";
                csv.clear();
                rbexport::AppendCsvField(csv, field);
                // ASSERT stops at the first mismatch, as one mistake in the scan could otherwise
                // fail at hundreds of places. The byte is printed as a number because CR and LF
                // would garble the message.
                ASSERT_EQ(csv, expected) << length << " " << at << " " << int(c);
            }
        }
    }
}

// Makes a value the way a stored column gives it: the raw bytes are kept for the raw rendering,
// and the member that belongs to the kind is filled from them for the plain one. The caller must
// pass as many bytes as the kind's copy reads, 4 or 8, and no more than v.raw holds. Kinds without
// a case get only the raw bytes. The column is left at its default, so a test that needs another
// one sets it afterwards.
rbexport::FilterValue Fixed(ColumnKind kind, std::vector<uint8_t> raw) {
    rbexport::FilterValue v;
    v.kind = kind;
    v.rawSize = static_cast<uint8_t>(raw.size());
    std::memcpy(v.raw, raw.data(), raw.size());
    switch (kind) {
        // The bytes are copied in the machine's own order, so the lists in the tests are written
        // low byte first: FB FF FF FF is -5.
        case ColumnKind::Integer: std::memcpy(&v.integer, v.raw, 4); break;
        case ColumnKind::Real: v.real = rbexport::RealFromBytes(v.raw); break;
        case ColumnKind::Date: std::memcpy(v.date, v.raw, 4); break;
        case ColumnKind::Time: std::memcpy(&v.time, v.raw, 4); break;
        case ColumnKind::Decimal: std::memcpy(v.decimal.bytes, v.raw, 8); break;
        case ColumnKind::Double: v.dbl = rbexport::DoubleFromBytes(v.raw); break;
        default: break;
    }
    return v;
}

TEST(RbdumpRender, EveryKindPlainAndRaw) {
    // One value with the type and text expected twice: with default options, and with the raw
    // option set.
    struct Case {
        rbexport::FilterValue value;
        Cell::Type type;
        const char *plain;
        Cell::Type rawType;
        const char *raw;
    };
    // The cell type matters as much as the text, since it decides whether JSON writes the value
    // bare or in quotes. A real is a number only while it is finite: nan is no JSON number, so it
    // is a string. Raw rendering gives the stored bytes in hex, except that an integer stays a
    // number and a time becomes its count, 3661 being 1 hour, 1 minute and 1 second (3600 + 60 +
    // 1).
    const Case cases[] = {
        {Fixed(ColumnKind::Integer, {0xFB, 0xFF, 0xFF, 0xFF}), Cell::Type::Number, "-5",
         Cell::Type::Number, "-5"},
        {Fixed(ColumnKind::Real, {0x00, 0x00, 0xC0, 0x3F}), Cell::Type::Number, "1.5",
         Cell::Type::String, "0000c03f"},
        {Fixed(ColumnKind::Real, {0x00, 0x00, 0xC0, 0x7F}), Cell::Type::String, "nan",
         Cell::Type::String, "0000c07f"},
        {Fixed(ColumnKind::Date, {0x59, 0x68, 0x25, 0x00}), Cell::Type::String, "2000-01-01",
         Cell::Type::String, "59682500"},
        {Fixed(ColumnKind::Time, {0x4D, 0x0E, 0x00, 0x00}), Cell::Type::String, "01:01:01",
         Cell::Type::Number, "3661"},
        {Fixed(ColumnKind::Decimal, {0xBE, 0x12, 0x34, 0x56, 0x78, 0, 0, 0}), Cell::Type::String,
         "-12345678", Cell::Type::String, "be12345678000000"},
        {Fixed(ColumnKind::Double, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}),
         Cell::Type::Number, "0.1", Cell::Type::String, "9a9999999999b93f"},
    };
    auto decoder = rbexport::TextDecoder::Create("raw");
    std::FILE *sink = clitest::TempStream();
    rbexport::Warnings warnings(sink);
    for (const Case &c : cases) {
        Cell cell;
        rbexport::RenderValue(c.value, {}, *decoder, warnings, cell);
        EXPECT_EQ(cell.type, c.type) << c.plain;
        EXPECT_EQ(cell.text, c.plain);
        rbexport::RenderOptions raw;
        raw.raw = true;
        // The same cell is used again, so the second rendering must replace both the type and the
        // text left by the first.
        rbexport::RenderValue(c.value, raw, *decoder, warnings, cell);
        EXPECT_EQ(cell.type, c.rawType) << c.raw;
        EXPECT_EQ(cell.text, c.raw);
    }
    // None of the values above is changed or damaged, the nan included, so rendering them gives no
    // warning.
    EXPECT_EQ(warnings.count(), 0);

    rbexport::FilterValue null = Fixed(ColumnKind::Integer, {0, 0, 0, 0});
    // The null flag wins over the kind and the bytes: four zero bytes would otherwise be the
    // number 0.
    null.null = true;
    Cell cell;
    rbexport::RenderValue(null, {}, *decoder, warnings, cell);
    EXPECT_EQ(cell.type, Cell::Type::Null);

    rbexport::RenderOptions scaled;
    scaled.decimalScale = 2;
    // Case 5 is the decimal, so a row added above it in the table must move this index. A scale of
    // 2 sets the point two digits from the right of the stored integer: -12345678 becomes
    // -123456.78.
    rbexport::RenderValue(cases[5].value, scaled, *decoder, warnings, cell);
    EXPECT_EQ(cell.text, "-123456.78");
    std::fclose(sink);
}

// Returns all that was written to the stream so far. The rewind also pushes out what stdio still
// buffers. Reading goes on until fread gives 0, which leaves the stream at its end; C allows a
// write right after a read only when the read met the end of the file, so a test may look at the
// stream and then go on writing to it.
std::string ReadBack(std::FILE *stream) {
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), stream)) > 0;) text.append(buffer, n);
    return text;
}

TEST(RbdumpRender, WarningsNameTableColumnAndRecordOncePerColumn) {
    auto decoder = rbexport::TextDecoder::Create("raw");
    std::FILE *sink = clitest::TempStream();
    rbexport::Warnings warnings(sink);
    const std::vector<std::string> columns = {"ID", "TOTAL", "PRICE"};
    Cell cell;
    // A value with 15 digits before the point but 14 significant ones to hold them. It is still
    // written as a number, with a warning, unlike the damaged one, which has no number to show and
    // is written in hex.
    rbexport::FilterValue wide =
        Fixed(ColumnKind::Decimal, {0x45, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99});
    rbexport::FilterValue damaged = Fixed(ColumnKind::Decimal, {0x38, 0xAB, 0, 0, 0, 0, 0, 0});
    // The index picks the name from the columns given to Flush: 1 is TOTAL, 2 is PRICE.
    wide.column = 1;
    rbexport::RenderValue(wide, {}, *decoder, warnings, cell);
    EXPECT_EQ(cell.text, "999999999999990");
    EXPECT_EQ(ReadBack(sink), "") << "held until the record's end says where it is";
    // Rendering knows the column but not the record, so Flush supplies the table's name, the
    // column names, the record's number and its position, and only then is the held warning
    // written.
    warnings.Flush("ORDERS", columns, 1, 74);
    // The same trouble in the same column is not told again; in another column it is.
    rbexport::RenderValue(wide, {}, *decoder, warnings, cell);
    // TOTAL has already been warned of for its digits, but this is a different trouble, so it is
    // told too. What counts as a repeat is the pair of column and kind.
    damaged.column = 1;
    rbexport::RenderValue(damaged, {}, *decoder, warnings, cell);
    EXPECT_EQ(cell.text, "0x38ab000000000000");
    damaged.column = 2;
    rbexport::RenderValue(damaged, {}, *decoder, warnings, cell);
    warnings.Flush("ORDERS", columns, 2, 120);
    // Both the column and the kind were told for record 2, so this record adds no line, and no
    // warning with position 166 is among those checked below.
    rbexport::RenderValue(damaged, {}, *decoder, warnings, cell);
    warnings.Flush("ORDERS", columns, 3, 166);
    // A new table starts afresh.
    warnings.NextTable();
    rbexport::RenderValue(damaged, {}, *decoder, warnings, cell);
    warnings.Flush("ARCHIVE", columns, 1, 300);
    // Four in all: too many digits in TOTAL, damage in TOTAL, damage in PRICE, and damage in PRICE
    // once more after NextTable has cleared what was already told.
    EXPECT_EQ(warnings.count(), 4);
    std::vector<std::string> lines;
    std::stringstream text(ReadBack(sink));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 is a test for a prefix: it looks only at the start of the line and
    // gives 0 on a match. Any further text at the end of the message is left open.
    EXPECT_EQ(lines[0].rfind("rbdump: warning: ORDERS: column TOTAL, record 1 (position 74): a "
                             "decimal value has more than 14 significant digits",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("rbdump: warning: ORDERS: column TOTAL, record 2 (position 120): a "
                             "decimal value is not a valid packed decimal",
                             0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("rbdump: warning: ORDERS: column PRICE, record 2 (position 120): ", 0),
              0u)
        << lines[2];
    EXPECT_EQ(
        lines[3].rfind("rbdump: warning: ARCHIVE: column PRICE, record 1 (position 300): ", 0), 0u)
        << lines[3];
    std::fclose(sink);
}

// A table written on a thread of its own gathers its warnings; replayed, they take the path an
// immediate warning of the target takes: its callback, or its stream.
TEST(RbdumpRender, CapturedWarningsReplayThroughTheTargetsCallbackOrStream) {
    auto decoder = rbexport::TextDecoder::Create("raw");
    rbexport::FilterValue damaged = Fixed(ColumnKind::Decimal, {0x38, 0xAB, 0, 0, 0, 0, 0, 0});
    // Plays the part of one table's thread. Capture comes first, so that nothing is given
    // directly. The second Once with the same key is dropped, so each gathering holds two
    // messages: the encoding one and the damaged decimal.
    auto gather = [&](rbexport::Warnings &captured) {
        captured.Capture();
        captured.Once("encoding", "the file names no encoding");
        Cell cell;
        rbexport::RenderValue(damaged, {}, *decoder, captured, cell);
        captured.Flush("ORDERS", {"TOTAL"}, 3, 166);
        captured.Once("encoding", "the file names no encoding");
    };
    // The part after "rbdump: warning: ", which a stream gets in front of it and a callback does
    // not.
    const std::string held =
        "ORDERS: column TOTAL, record 3 (position 166): a decimal value is not a valid packed "
        "decimal";

    std::vector<std::string> given;
    rbexport::Warnings callback([&](const std::string &message) { given.push_back(message); });
    callback.Once("encoding", "the file names no encoding");  // already given: not again
    rbexport::Warnings first, second;
    gather(first);
    gather(second);
    // The replays are compared with what the target has already given. The encoding warning is
    // known to the callback by its key and is dropped both times, while each table's decimal
    // warning is given even though both name the same table and column. That makes 1 + 1 + 1 = 3
    // messages.
    first.Replay(callback);
    second.Replay(callback);
    ASSERT_EQ(given.size(), 3u);
    EXPECT_EQ(given[0], "the file names no encoding");
    EXPECT_EQ(given[1].rfind(held, 0), 0u) << given[1];
    EXPECT_EQ(given[2].rfind(held, 0), 0u) << given[2];
    EXPECT_EQ(callback.count(), 3);

    std::FILE *sink = clitest::TempStream();
    rbexport::Warnings stream(sink);
    rbexport::Warnings third;
    gather(third);
    // An error is gathered and replayed in its place among the warnings, but it is written without
    // the word "warning" and does not enter the count: three lines, a count of 2.
    third.Error("ORDERS.csv: write error");
    EXPECT_EQ(third.count(), 0) << "nothing is given while capturing";
    third.Replay(stream);
    std::vector<std::string> lines;
    std::stringstream text(ReadBack(sink));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "rbdump: warning: the file names no encoding");
    EXPECT_EQ(lines[1].rfind("rbdump: warning: " + held, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "rbdump: ORDERS.csv: write error");
    EXPECT_EQ(stream.count(), 2);
    std::fclose(sink);
}

// Every changed value is counted, not only the first one warned of: the run's end has one line
// per column of each table, its kinds in the order met, in table order also when the tables
// were gathered on threads of their own.
TEST(RbdumpRender, ChangedValuesAreCountedPerColumnForTheRunsEnd) {
    // Writes a table of the given number of rows. Column R gets a non-finite value in each row and
    // a damaged decimal in each odd one, and column T gets one replaced text in row 2. With 3 rows
    // R has 3 + 2 = 5 changes and T has 1; with 1 row R has 2 and T none; with 0 rows only
    // NextTable is called.
    auto changes = [](rbexport::Warnings &warnings, const std::string &table, int nans) {
        warnings.NextTable();
        const std::vector<std::string> columns = {"R", "T"};
        for (int row = 1; row <= nans; ++row) {
            warnings.Add(0, "sql-nonfinite", "a real that is not a finite number is NULL");
            if (row % 2 == 1) warnings.Add(0, "sql-decimal", "a damaged decimal is NULL");
            if (row == 2) warnings.Add(1, "text-replaced", "a NUL is U+FFFD");
            warnings.Flush(table, columns, static_cast<uint64_t>(row), 10u * row);
        }
    };
    std::vector<std::string> given;
    rbexport::Warnings direct([&](const std::string &message) { given.push_back(message); });
    changes(direct, "FIRST", 3);
    rbexport::Warnings gathered;  // a table written on a thread of its own
    gathered.Capture();
    changes(gathered, "SECOND", 1);
    // The gathered table is replayed between the two direct ones, as its place in the run's order
    // demands; the counts have to travel with it, not just the messages.
    gathered.Replay(direct);
    changes(direct, "EMPTY", 0);
    // FIRST gives three messages, two kinds in R and one in T, and SECOND gives two. Later rows
    // repeat a known column and kind, so they are only counted.
    ASSERT_EQ(given.size(), 5u) << "the first value of each column and kind";
    given.clear();
    direct.Summary();
    // Each line adds up its kinds, 3 + 2 = 5 in the first, and words them for the reader instead
    // of showing the keys passed to Add. The table without changes has no line.
    EXPECT_EQ(given,
              (std::vector<std::string>{
                  "FIRST: column R: 5 values written differently from what is stored (3 not a "
                  "finite number, as NULL; 2 a damaged decimal, as NULL)",
                  "FIRST: column T: 1 value written differently from what is stored (1 a text "
                  "with NUL or undecodable bytes, with U+FFFD)",
                  "SECOND: column R: 2 values written differently from what is stored (1 not a "
                  "finite number, as NULL; 1 a damaged decimal, as NULL)"}));
    given.clear();
    // Summary empties what it reports, so a second call has nothing left to say.
    direct.Summary();
    EXPECT_TRUE(given.empty()) << "given once";
}

TEST(RbdumpEncoding, CodePageTextBecomesUtf8) {
    auto cp850 = rbexport::TextDecoder::Create(rbexport::kDefaultEncoding);
    ASSERT_NE(cp850, nullptr);
    EXPECT_EQ(cp850->Decode("K\x94ln"), "Köln");
    EXPECT_EQ(cp850->Decode("\x81\x82\x9B\xE1"), "üéøß");
    EXPECT_EQ(cp850->Decode(""), "");
    // Each input byte becomes two bytes of UTF-8, so 5000 bytes grow to 10000. A conversion that
    // sized its output by its input would cut the text short.
    std::string big(5000, '\x84');
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += "ä";
    EXPECT_EQ(cp850->Decode(big), expected);

    auto raw = rbexport::TextDecoder::Create("raw");
    // The raw decoder hands the bytes through unchanged, so its result need not be valid UTF-8.
    EXPECT_EQ(raw->Decode("K\x94ln"), "K\x94ln");

    auto utf8 = rbexport::TextDecoder::Create("UTF-8");
    ASSERT_NE(utf8, nullptr);
    // A byte that cannot be decoded becomes U+FFFD, the three bytes EF BF BD, and the text after
    // it goes on. The literal is split in two because the b would otherwise be read as another hex
    // digit of the escape.
    EXPECT_EQ(utf8->Decode("a\xFF"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");

    // An unknown name is reported by a null pointer and not by an exception, so callers have to
    // test the result.
    EXPECT_EQ(rbexport::TextDecoder::Create("NO-SUCH-CHARSET-X"), nullptr);
}

TEST(RbdumpEncoding, AsciiValuesAndCharacterSetsThatDoNotKeepAscii) {
    // All 128 ASCII bytes, with the NUL in first place, so a decoder that stopped at a NUL would
    // return nothing.
    std::string ascii;
    for (int c = 0; c < 128; ++c) ascii += static_cast<char>(c);
    const std::string values[] = {ascii,
                                  "plain",
                                  "a",
                                  std::string(1, '\0'),
                                  "0123456789abcdefg",
                                  std::string(300, 'x') + "\x7f"};
    struct Keeps {
        const char *name, *e9;  // and what byte 0xE9 becomes
    };
    // The one byte 0xE9 tells these sets apart: it is U+00DA in code page 850, U+00E9 in
    // ISO-8859-1 and CP1252, and an incomplete sequence in UTF-8, which gives a single U+FFFD
    // whether the value ends there or goes on with an ASCII letter.
    const Keeps keeps[] = {{"CP850", "\xC3\x9A"},
                           {"IBM850", "\xC3\x9A"},
                           {"UTF-8", "\xEF\xBF\xBD"},
                           {"ISO-8859-1", "\xC3\xA9"},
                           {"CP1252", "\xC3\xA9"}};
    for (const Keeps &k : keeps) {
        auto decoder = rbexport::TextDecoder::Create(k.name);
#if defined(_WIN32)
        if (decoder == nullptr) continue;  // the Windows code-page names are CPnnn, IBMnnn, UTF-8
#endif
        ASSERT_NE(decoder, nullptr) << k.name;
        for (const std::string &value : values) EXPECT_EQ(decoder->Decode(value), value) << k.name;
        // One byte past ASCII anywhere in a value, and the whole value is converted.
        EXPECT_EQ(decoder->Decode(std::string(9, 'a') + "\xE9"), std::string(9, 'a') + k.e9)
            << k.name;
        EXPECT_EQ(decoder->Decode("\xE9" + std::string(9, 'a')), k.e9 + std::string(9, 'a'))
            << k.name;
    }
    // Character sets that read ASCII bytes as something else go on being converted.
    struct Case {
        const char *name, *in, *out;
    };
    // The second, third and fourth inputs consist only of bytes below 0x80, yet none of them comes
    // out as it went in. Passing ASCII-looking values through unconverted is therefore right only
    // for character sets that keep ASCII, and the decoder has to find that out for each set.
    const Case others[] = {
        {"IBM037", "\xC1\xC2\xC3", "ABC"},
        {"IBM037", "A", "\xC2\xA0"},  // 0x41 is a no-break space there
        {"UTF-7", "+AGE-", "a"},
        {"ISO-2022-JP", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},
    };
    for (const Case &c : others) {
        auto decoder = rbexport::TextDecoder::Create(c.name);
#if defined(_WIN32)
        if (decoder == nullptr) continue;  // the Windows code-page names are CPnnn, IBMnnn, UTF-8
#endif
        ASSERT_NE(decoder, nullptr) << c.name;
        EXPECT_EQ(decoder->Decode(c.in), c.out) << c.name;
    }
}

TEST(RbdumpNames, DisplayNamesHeadersAndFileNames) {
    auto raw = rbexport::TextDecoder::Create("raw");
    EXPECT_EQ(rbexport::DisplayName("ORDERS  ", *raw), "ORDERS");
    // Names are padded with spaces at the end, and a name of nothing but padding is empty.
    EXPECT_EQ(rbexport::DisplayName("        ", *raw), "");
    // Headers must be unique without regard to case. The second name clashes with A and becomes
    // a_2; the blank third one is named by its place, column_3; the fourth gets the next free
    // number, A_3, although it is the fourth column.
    const std::vector<std::string_view> section = {"A       ", "a",      "        ", "A",
                                                   "B  ",      "_table", "_TABLE_2"};
    EXPECT_EQ(rbexport::ColumnHeaders(section, *raw),
              (std::vector<std::string>{"A", "a_2", "column_3", "A_3", "B", "_table", "_TABLE_2"}));
    // A name the writer uses itself is taken before any column's.
    EXPECT_EQ(
        rbexport::ColumnHeaders(section, *raw, {"_table"}),
        (std::vector<std::string>{"A", "a_2", "column_3", "A_3", "B", "_table_2", "_TABLE_2_2"}));

    struct Case {
        std::string table, file;
    };
    // Separators, the colon and NUL become underscores, as do a leading dot and a dot or space at
    // the end, and an empty name becomes a single underscore. A device name gets its underscore
    // before the first dot, or before the space in front of it, since Windows ignores the
    // extension there. Only one digit after COM or LPT makes a device, so COM10 stays, but a
    // superscript digit counts as one.
    const Case cases[] = {
        {"ORDERS", "ORDERS"},
        {"A/B\\C:D", "A_B_C_D"},
        {"..", "__"},
        {".x", "_x"},
        {"", "_"},
        {std::string("x\0y", 3), "x_y"},
        {"A. ", "A__"},
        // The device names of Windows, in any case, alone or before a dot.
        {"CON", "CON_"},
        {"con", "con_"},
        {"Nul.txt", "Nul_.txt"},
        {"AUX .a", "AUX_ .a"},
        {"PRN", "PRN_"},
        {"COM1", "COM1_"},
        {"LPT9.x.y", "LPT9_.x.y"},
        {"COM\xC2\xB9", "COM\xC2\xB9_"},
        {"CONIN$", "CONIN$_"},
        {"COM", "COM"},
        {"COM10", "COM10"},
        {"LPTX", "LPTX"},
        {"CONSOLE", "CONSOLE"},
        {"X.CON", "X.CON"},
    };
    for (const Case &c : cases) EXPECT_EQ(rbexport::SafeFileName(c.table), c.file) << c.table;
}

#if !defined(_WIN32)
// A table's temporary file is made under a name no one can know beforehand, never through a
// link planted at its name, and takes its own name only while it is still the file that was
// made: a link put in its place is not renamed, and what the link names is never written.
TEST(RbdumpFiles, TemporaryFilesAreNeverALinkPlantedAtTheirName) {
    namespace fs = std::filesystem;
    const fs::path dir = rbtest::ProcessTempDir() / "rbdump_links";
    // A run that broke off may have left files here, and they would upset the search for .partial
    // files further down.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path target = dir / "target.txt";
    { std::ofstream(target) << "keep"; }
    const std::string first = rbexport::PartialPath((dir / "T.csv").string());
    const std::string second = rbexport::PartialPath((dir / "T.csv").string());
    EXPECT_NE(first, second);
    // The name is made of the final name between fixed parts and 16 more characters, which are
    // what makes two calls for the same table differ.
    EXPECT_EQ(fs::path(first).filename().string().size(),
              std::string(".T.csv..partial").size() + 16)
        << first;

    // Created exclusively: neither a link nor a file at the name is opened.
    fs::create_symlink(target, first);
    // Cleared first, so that the value read afterwards comes from this call and not from an
    // earlier one.
    errno = 0;
    EXPECT_EQ(rbexport::CreateExclusive(first), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // Removes the link itself and not the file it points to. Left in place, it could be counted
    // among the .partial files below.
    fs::remove(first);

    // A link that takes the temporary file's place while the table is written.
    {
        // The constructor already makes the temporary file, which is why the directory can be
        // searched for it before anything is written.
        rbexport::TableFile file(dir.string(), "T.csv");
        std::vector<fs::path> made;
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".partial") made.push_back(entry.path());
        ASSERT_EQ(made.size(), 1u);
        // The open stream goes on writing to the removed file, which now has no name, while the
        // link takes over the name. Commit must notice that the two differ: renaming by name alone
        // would put the link at T.csv.
        fs::remove(made[0]);
        fs::create_symlink(target, made[0]);
        file.output().buffer() += "a table\n";
        EXPECT_THROW(file.Commit(), rbexport::ExportError);
        EXPECT_TRUE(fs::is_symlink(made[0]));  // someone else's: left alone
        fs::remove(made[0]);
    }
    EXPECT_FALSE(fs::exists(dir / "T.csv"));
    std::ifstream in(target);
    // The target still has its first content, so neither the refused creation nor the table's text
    // reached it through the link.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

    // A link at the final name is replaced, not followed.
    fs::create_symlink(target, dir / "U.csv");
    {
        rbexport::TableFile file(dir.string(), "U.csv");
        file.output().buffer() += "u\n";
        // Nobody touched the temporary file this time, so it is renamed to U.csv. A rename
        // replaces a link at the destination, where opening that name for writing would have
        // followed it to the target.
        file.Commit();
    }
    EXPECT_FALSE(fs::is_symlink(dir / "U.csv"));
    std::ifstream again(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "keep");
    fs::remove_all(dir);
}
#endif

TEST(RbdumpNames, ListedNamesAreOneLineAndAlignByWidth) {
    struct Case {
        std::string name, listed;
        size_t width;
    };
    // The width is what the listed form takes up on the screen, so an escape counts in full: four
    // control bytes become four escapes of 4 characters, 16 in all. U+0085 is escaped byte by
    // byte, 1 + 4 + 4 = 9. A wide character counts 2, a combining accent 0, and a byte that is not
    // UTF-8 is kept and counts 1.
    const Case cases[] = {
        {"ORDERS", "ORDERS", 6},
        {"", "\"\"", 2},
        {"A\tB", "A\\tB", 4},
        {"A\nB\r", "A\\nB\\r", 6},
        {"A\\B", "A\\\\B", 4},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f", 16},
        {"A\xC2\x85", "A\\xc2\\x85", 9},                              // U+0085, a C1 control
        {"K\xC3\xB6ln", "K\xC3\xB6ln", 4},                            // Köln
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two wide characters
        {"e\xCC\x81", "e\xCC\x81", 1},  // e and a combining acute accent
        {"\xFF", "\xFF", 1},            // not UTF-8
    };
    // The width is taken from the listed name, not from the stored one, because the listed name is
    // what gets padded into columns.
    for (const Case &c : cases) {
        EXPECT_EQ(rbexport::ListedName(c.name), c.listed) << c.name;
        EXPECT_EQ(rbexport::DisplayWidth(rbexport::ListedName(c.name)), c.width) << c.name;
    }
}

// Writes a small table and returns the whole document. The first row has a number and a text with
// a comma, the second a null beside an empty text, so one result shows both the quoting and how
// the two empty-looking values differ.
std::string WriteTables(rbexport::Format format, bool shared, const std::string &nullText = "") {
    std::FILE *stream = clitest::TempStream();
    {
        rbexport::Output out(stream, "test");
        rbexport::WriterOptions options;
        options.format = format;
        options.sharedStream = shared;
        options.nullText = nullText;
        rbexport::FormatWriter writer(out, options);
        writer.BeginDocument();
        writer.BeginTable("T", {"N", "S"});
        writer.Row({{Cell::Type::Number, "1"}, {Cell::Type::String, "a,b"}});
        writer.Row({{Cell::Type::Null, ""}, {Cell::Type::String, ""}});
        writer.EndTable();
        // Only these two formats carry the table's name beside its data on a shared stream, so
        // they get a second table of the same name. It has no rows: JSON still shows it as an
        // empty array, NDJSON writes nothing for it.
        if (shared && (format == rbexport::Format::Json || format == rbexport::Format::Ndjson)) {
            writer.BeginTable("T", {"N"});
            writer.EndTable();
        }
        writer.EndDocument();
    }
    std::string text = ReadBack(stream);
    std::fclose(stream);
    return text;
}

// One table of one column: a null row, an empty text and a text.
std::string WriteOneColumn(rbexport::Format format, const std::string &nullText = "") {
    std::FILE *stream = clitest::TempStream();
    {
        rbexport::Output out(stream, "test");
        rbexport::WriterOptions options;
        options.format = format;
        options.nullText = nullText;
        rbexport::FormatWriter writer(out, options);
        writer.BeginDocument();
        writer.BeginTable("T", {"S"});
        writer.Row({{Cell::Type::Null, ""}});
        writer.Row({{Cell::Type::String, ""}});
        writer.Row({{Cell::Type::String, "x"}});
        writer.EndTable();
        writer.EndDocument();
    }
    std::string text = ReadBack(stream);
    std::fclose(stream);
    return text;
}

TEST(RbdumpFormats, NullAndEmptyStayApartInEveryFormat) {
    // A null is nothing at all between the delimiters, while an empty text is a pair of quotes.
    EXPECT_EQ(WriteTables(rbexport::Format::Csv, true), "N,S\r\n1,\"a,b\"\r\n,\"\"\r\n");
    EXPECT_EQ(WriteTables(rbexport::Format::Csv, true, "NULL"),
              "N,S\r\n1,\"a,b\"\r\nNULL,\"\"\r\n");
    // The null text passes through the TSV escaping as well, so the two characters \N come out
    // with the backslash doubled. The empty text is an empty field.
    EXPECT_EQ(WriteTables(rbexport::Format::Tsv, false, "\\N"), "N\tS\n1\ta,b\n\\\\N\t\n");
    EXPECT_EQ(WriteTables(rbexport::Format::Json, false),
              "[\n{\"N\":1,\"S\":\"a,b\"},\n{\"N\":null,\"S\":\"\"}\n]\n");
    // On a shared stream: one object, a second table of the same name made unique.
    EXPECT_EQ(
        WriteTables(rbexport::Format::Json, true),
        "{\n\"T\": [\n{\"N\":1,\"S\":\"a,b\"},\n{\"N\":null,\"S\":\"\"}\n],\n\"T_2\": []\n}\n");
    // With a stream of its own the table needs no label, so the rows lack the _table member that
    // the shared form puts first.
    EXPECT_EQ(WriteTables(rbexport::Format::Ndjson, false),
              "{\"N\":1,\"S\":\"a,b\"}\n{\"N\":null,\"S\":\"\"}\n");
    EXPECT_EQ(
        WriteTables(rbexport::Format::Ndjson, true),
        "{\"_table\":\"T\",\"N\":1,\"S\":\"a,b\"}\n{\"_table\":\"T\",\"N\":null,\"S\":\"\"}\n");
}

TEST(RbdumpFormats, NoRowIsABlankLine) {
    // In a table of one column an empty field would make the whole line blank, and readers of CSV
    // often skip blank lines. So a null is written as a pair of quotes here, the same as the empty
    // text; only a null text, as in the next check, keeps the two apart.
    EXPECT_EQ(WriteOneColumn(rbexport::Format::Csv), "S\r\n\"\"\r\n\"\"\r\nx\r\n");
    EXPECT_EQ(WriteOneColumn(rbexport::Format::Csv, "NULL"), "S\r\nNULL\r\n\"\"\r\nx\r\n");
    // TSV borrows the pair of quotes for the same reason, though it quotes nothing elsewhere in
    // these tests.
    EXPECT_EQ(WriteOneColumn(rbexport::Format::Tsv), "S\n\"\"\n\"\"\nx\n");
    EXPECT_EQ(WriteOneColumn(rbexport::Format::Tsv, "\\N"), "S\n\\\\N\n\"\"\nx\n");
}

TEST(RbdumpFormats, TheTableMemberOfNdjsonIsNoColumnsName) {
    rbexport::WriterOptions options;
    options.format = rbexport::Format::Ndjson;
    std::FILE *stream = clitest::TempStream();
    rbexport::Output out(stream, "test");
    // Reserved names depend on both the format and the stream: only NDJSON on a shared stream adds
    // a member of its own to each row. This list is of the kind ColumnHeaders takes as its third
    // argument, which then renames a column called _table to _table_2.
    EXPECT_TRUE(rbexport::FormatWriter(out, options).ReservedNames().empty());
    options.sharedStream = true;
    EXPECT_EQ(rbexport::FormatWriter(out, options).ReservedNames(),
              (std::vector<std::string>{"_table"}));
    options.format = rbexport::Format::Json;
    EXPECT_TRUE(rbexport::FormatWriter(out, options).ReservedNames().empty());
    std::fclose(stream);
}

// The copy and scan of CSV texts: a quoting byte or one above 0x7F at every place of fields
// around one and two blocks long, found; the bytes copied, and none before or after them read
// (they look like both kinds) or written.
TEST(RbdumpRows, CsvCopyScanCopiesAndTestsTheFieldsBytesOnly) {
    using rbexport::kCsvScanAbove7F;
    using rbexport::kCsvScanQuoted;
    // These four bytes stand on both sides of the field and hold both kinds of byte the scan looks
    // for, so reading a single byte too far sets a flag that the test does not expect.
    const std::string around = ",\xE9\"\n";
    auto scan = [&](const std::string &field, unsigned want) {
        const std::string from = around + field + around;
        // The target has four # on each side of the field's place; any that change show a write
        // outside it.
        std::string to(field.size() + 2 * around.size(), '#');
        const unsigned found = rbexport::CsvCopyScan(to.data() + around.size(),
                                                     from.data() + around.size(), field.size());
        EXPECT_EQ(found, want) << field.size();
        EXPECT_EQ(to, std::string(around.size(), '#') + field + std::string(around.size(), '#'));
    };
    for (size_t size = 0; size <= 40; ++size) {
        std::string bytes(size, 'x');
        // The characters run from 0 to W and none repeats within 40 bytes, so a block copied to
        // the wrong place shows, and none of them sets a flag.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('0' + i % 40);
        scan(bytes, 0);
        for (size_t at = 0; at < size; ++at) {
            for (char c : {',', '"', '\r', '\n', '\x80', '\xFF'}) {
                std::string one = bytes;
                one[at] = c;
                // The cast is needed because char may be signed, and then \x80 would be negative
                // and compare as less than 0x80.
                scan(one, static_cast<unsigned char>(c) >= 0x80 ? kCsvScanAbove7F : kCsvScanQuoted);
            }
            // Puts one byte of each kind at mirrored places, so that they often fall into
            // different blocks and the flags of all blocks have to be combined.
            std::string both = bytes;
            both[at] = '"';
            both[size - 1 - at] = '\xC3';
            // In the middle of an odd length both places are the same, and the second byte has
            // overwritten the first; such a field would set only one flag.
            if (size - 1 - at != at) scan(both, kCsvScanQuoted | kCsvScanAbove7F);
        }
    }
}

TEST(RbdumpRows, CopyBytesOfEverySizeWritesThemAndNoMore) {
    std::string from(70, ' ');
    for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('A' + i % 50);
    // The source starts 1 byte in and the target 2 bytes in, so neither copy can count on
    // alignment. The letters never include #, which makes the two guards on each side show any
    // byte written too many. The longest copy reads up to index 66 of the 70.
    for (size_t size = 0; size <= 66; ++size) {
        std::string to(size + 4, '#');
        rbexport::CopyBytes(to.data() + 2, from.data() + 1, size);
        EXPECT_EQ(to, "##" + from.substr(1, size) + "##") << size;
    }
}

// One row of every kind of field, given field by field (as the export renders a table) and as
// cells (as RenderValue gives them) to writers of every format and dialect.
std::string WriteRowBothWays(const rbexport::WriterOptions &options, bool byFields) {
    // Code page 850: 0x94 is o with diaeresis.
    auto decoder = rbexport::TextDecoder::Create("CP850");
    std::FILE *stream = clitest::TempStream();
    {
        rbexport::Output out(stream, "test");
        rbexport::FormatWriter writer(out, options);
        writer.BeginDocument();
        writer.BeginTable("T", {"N", "D", "A", "O", "E", "Z", "B", "R"});
        // Together these cover a comma without decoding, decoding without quoting, an empty text,
        // and a text that needs both: its first byte grows to two while its quote is doubled.
        const std::string_view stored[] = {"a,b", "K\x94ln", "", "\x94,\""};
        if (byFields) {
            writer.WriteRow([&](auto &fields) {
                // The callback writes at the pointer it is given and returns the end of what it
                // wrote; copy_n does just that, and the length follows from the difference.
                fields.NumberWith([](char *at) { return std::copy_n("-12.5", 5, at); });
                fields.PlainWith([](char *at) { return std::copy_n("2024-01-02", 10, at); });
                for (std::string_view text : stored) fields.StoredText(text, *decoder);
                fields.Null();
                fields.Text("x\ty");
            });
        } else {
            // The third member marks the text as plain, as the decimals from RenderField are
            // marked too. It does not rule out quotes: with '-' as the delimiter both of these are
            // quoted.
            std::vector<Cell> cells = {{Cell::Type::Number, "-12.5", true},
                                       {Cell::Type::String, "2024-01-02", true}};
            // Each decoded text is copied into its own cell, since the row is written only after
            // all of them have been decoded.
            for (std::string_view text : stored)
                cells.push_back({Cell::Type::String, std::string(decoder->Decode(text))});
            cells.push_back({Cell::Type::Null, ""});
            cells.push_back({Cell::Type::String, "x\ty"});
            writer.Row(cells);
        }
        // Ends a row given by WriteRow. After Row it must add nothing to the text, or the two ways
        // would differ.
        writer.EndRow();
        writer.EndTable();
        writer.EndDocument();
    }
    std::string text = ReadBack(stream);
    std::fclose(stream);
    return text;
}

TEST(RbdumpRows, FieldsWrittenInPlaceAreTheCellsText) {
    struct Case {
        const char *name;
        rbexport::WriterOptions options;
    };
    auto with = [](rbexport::Format format, auto change) {
        rbexport::WriterOptions options;
        options.format = format;
        change(options);
        return options;
    };
    auto none = [](rbexport::WriterOptions &) {};
    // Each change aims at a shortcut that in-place writing might take: a null text with the
    // delimiter in it, a delimiter that occurs in numbers and dates, and quotes around everything.
    // The checks below pick cases 0, 2 and 5 by index, so new rows belong at the end.
    const Case cases[] = {
        {"csv", with(rbexport::Format::Csv, none)},
        {"csv null", with(rbexport::Format::Csv, [](auto &o) { o.nullText = "N,A"; })},
        {"csv -", with(rbexport::Format::Csv, [](auto &o) { o.csv.delimiter = '-'; })},
        {"csv all", with(rbexport::Format::Csv, [](auto &o) { o.csv.quoteAll = true; })},
        {"tsv", with(rbexport::Format::Tsv, [](auto &o) { o.nullText = "\\N"; })},
        {"json", with(rbexport::Format::Json, none)},
        {"ndjson", with(rbexport::Format::Ndjson, [](auto &o) { o.sharedStream = true; })},
    };
    // Equality alone would also hold if both ways made the same mistake, so three of the documents
    // are then compared with their exact text.
    for (const Case &c : cases)
        EXPECT_EQ(WriteRowBothWays(c.options, true), WriteRowBothWays(c.options, false)) << c.name;
    // Each field as the format writes it.
    EXPECT_EQ(
        WriteRowBothWays(cases[0].options, true),
        "N,D,A,O,E,Z,B,R\r\n-12.5,2024-01-02,\"a,b\",K\xC3\xB6ln,\"\",\"\xC3\xB6,\"\"\",,x\ty\r\n");
    // With '-' as the delimiter the roles change: -12.5 and the date now need quotes, while a,b
    // does not. The two adjacent delimiters near the end enclose the null.
    EXPECT_EQ(WriteRowBothWays(cases[2].options, true),
              "N-D-A-O-E-Z-B-R\r\n\"-12.5\"-\"2024-01-02\"-a,b-K\xC3\xB6ln-\"\"-\"\xC3\xB6,\"\"\"--"
              "x\ty\r\n");
    EXPECT_EQ(WriteRowBothWays(cases[5].options, true),
              "[\n{\"N\":-12.5,\"D\":\"2024-01-02\",\"A\":\"a,b\",\"O\":\"K\xC3\xB6ln\",\"E\":\"\","
              "\"Z\":\"\xC3\xB6,\\\"\",\"B\":null,\"R\":\"x\\ty\"}\n]\n");
}

// Each field a row plan gives, as its text.
struct GatheredFields {
    std::vector<std::string> texts;
    // A visible mark, so that a null cannot be taken for an empty text.
    void Null() { texts.push_back("<null>"); }
    void Number(std::string_view t) { texts.emplace_back(t); }
    void Plain(std::string_view t) { texts.emplace_back(t); }
    void Text(std::string_view t) { texts.emplace_back(t); }
    // Leaves out the decoding: the text is kept as the stored bytes.
    void StoredText(std::string_view t, rbexport::TextDecoder &) { texts.emplace_back(t); }
    template <typename Write>
    void NumberWith(Write write) {
        PlainWith(write);
    }
    template <typename Write>
    void PlainWith(Write write) {
        // The buffer lives only for this call, so the text is copied out of it at once. A value's
        // text must fit kValueCharsSize, because the callback is not told the size.
        char at[rbexport::kValueCharsSize];
        texts.emplace_back(at, static_cast<size_t>(write(at) - at));
    }
};

// A row's fields come from one rbr_get_row call; a decimal's text is the reader's own
// (rbr_get_decimal_text) at every scale, null stays null, a damaged decimal is warned of and
// written in hex, and a scale the reader does not take makes every decimal a damaged one.
TEST(RbdumpRows, RowPlanDecimalsAreTheReadersTextAtEveryScale) {
    using namespace rbtest;
    // The largest values of both signs, numbers with fewer digits than some scales ask for, a
    // zero, a null, and four words that form no valid decimal. At a large scale the short ones
    // need leading zeros, as -1 does at scale 2: -0.01.
    const std::vector<Field> values = {Decimal(9999999999999999),
                                       Decimal(-9999999999999999),
                                       Decimal(-1),
                                       Decimal(0),
                                       Decimal(1234),
                                       Decimal(-1000000000000001),
                                       Decimal(50),
                                       Null(),
                                       DecimalWords(1, 2, -3, 4)};
    Table table{.name = "D"};
    // Each value gets a column of its own in a single record, so one step of the cursor reaches
    // them all.
    Record record;
    for (size_t i = 0; i < values.size(); ++i) {
        table.columns.push_back({"C" + std::to_string(i), COL_DECIMAL});
        record.fields.push_back(values[i]);
    }
    table.records = {record};
    const std::filesystem::path dir = rbtest::ProcessTempDir() / "render_test_row_plan_decimals";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    rbr_db *db = nullptr;
    ASSERT_EQ(rbr_open(Build(Database{.tables = {table}}).WriteToDisk(dir).string().c_str(),
                       nullptr, 0, &db),
              RBR_OK);
    rbr_cursor *cursor = nullptr;
    ASSERT_EQ(rbr_cursor_open(db, 0, 0, &cursor), RBR_OK);
    ASSERT_EQ(rbr_step(cursor), RBR_ROW);
    const rbr_table &info = *rbr_table_at(db, 0);
    auto decoder = rbexport::TextDecoder::Create("raw");
    std::FILE *sink = clitest::TempStream();
    rbexport::Warnings warnings(sink);
    const int columns = static_cast<int>(values.size());
    rbr_value row[RBR_MAX_COLUMNS];
    // The row is read once and rendered at every scale, so rendering must leave the values in it
    // as they were.
    rbexport::ReadRow(cursor, info, row);
    for (int scale = -1; scale <= 17; ++scale) {
        rbexport::RenderOptions options;
        options.decimalScale = scale;
        Cell cell;
        for (int c = 0; c < columns; ++c) {
            ASSERT_TRUE(
                rbexport::RenderField(cursor, info, c, row[c], options, *decoder, warnings, cell));
            char text[64];
            size_t length = 0;
            // The reader is asked for the same column at the same scale, and its status decides
            // what is expected. The test therefore need not say itself which scales from -1 to 17
            // are accepted.
            const int status = rbr_get_decimal_text(cursor, c, scale, text, sizeof text, &length);
            const std::string where =
                "scale " + std::to_string(scale) + ", column " + std::to_string(c);
            if (status == RBR_OK) {
                EXPECT_EQ(cell.type, Cell::Type::String) << where;
                EXPECT_TRUE(cell.plain) << where;
                EXPECT_EQ(cell.text, std::string(text, length)) << where;
            } else if (status == RBR_NULL) {
                EXPECT_EQ(cell.type, Cell::Type::Null) << where;
            } else {
                EXPECT_EQ(cell.text.rfind("0x", 0), 0u) << where;
                // The prefix 0x and two hex digits for each of the 8 stored bytes: 2 + 16 = 18.
                EXPECT_EQ(cell.text.size(), 18u) << where;
            }
        }
    }
    // The whole row through the plan, at the scale of two digits.
    rbexport::RenderOptions two;
    two.decimalScale = 2;
    GatheredFields gathered;
    // The plan takes the table and the options once and then gives the fields of the cursor's
    // current row in column order. At scale 2 the text 50 reads 0.50, and the damaged words appear
    // in stored order, low byte first, so -3 shows as fdff.
    EXPECT_EQ(rbexport::RowPlan(info, two).Render(cursor, *decoder, warnings, gathered), -1);
    EXPECT_EQ(gathered.texts,
              (std::vector<std::string>{"99999999999999.99", "-99999999999999.99", "-0.01", "0.00",
                                        "12.34", "-10000000000000.01", "0.50", "<null>",
                                        "0x01000200fdff0400"}));
    // The cursor reads from the database and info refers to a table of it, so both are finished
    // with before the database is closed.
    rbr_cursor_close(cursor);
    rbr_close(db);
    std::fclose(sink);
}

// Rows are written in place in a block of the output's own: a row larger than the block, text
// written between rows, and a write once the buffer holds a block, as for text alone.
TEST(RbdumpRows, RowsAndOtherTextKeepTheirOrderAndTheBlockWrites) {
    std::FILE *stream = clitest::TempStream();
    std::setvbuf(stream, nullptr, _IONBF, 0);  // what is written is in the file at once
    auto decoder = rbexport::TextDecoder::Create("raw");
    // More than three times the 64 KiB that may be held back, so this row cannot fit into a block.
    const std::string large(200000, 'y');
    std::string want = "S\r\n";
    {
        rbexport::Output out(stream, "test");
        rbexport::FormatWriter writer(out, {});
        writer.BeginDocument();
        writer.BeginTable("T", {"S"});
        // Writes a row and adds the same text to want, so want.size() is at each moment the number
        // of bytes the stream should have received or the output should still hold.
        auto row = [&](std::string_view text) {
            writer.WriteRow([&](auto &fields) { fields.StoredText(text, *decoder); });
            writer.EndRow();
            want.append(text) += "\r\n";
        };
        row("first");
        // Text put straight into the buffer has to land between the rows around it, although the
        // rows are written in place in the same block.
        out.buffer() += "between\n";
        want += "between\n";
        row("second");
        EXPECT_EQ(std::ftell(stream), 0) << "less than a block is held";
        // The small rows still held and the large one leave together, and nothing is kept back:
        // the stream's position equals the size of all text so far.
        row(large);
        EXPECT_EQ(std::ftell(stream), static_cast<long>(want.size())) << "one write of all";
        // The rows add up to 68890 bytes, which is just over 64 KiB, so the loop passes the point
        // where a full block has to be written. Fewer rows would never get there.
        for (int i = 0; i < 7000; ++i) {
            row("row " + std::to_string(i));
            const auto written = static_cast<size_t>(std::ftell(stream));
            // Either nothing is held or less than a block is. The sizes are unsigned, so if more
            // had been written than expected, the difference would wrap to a huge number and fail
            // as well.
            EXPECT_TRUE(written == want.size() || want.size() - written < 64 * 1024) << i;
        }
        writer.EndTable();
        writer.EndDocument();
    }
    EXPECT_EQ(ReadBack(stream), want);
    std::fclose(stream);
}

TEST(RbdumpFormats, WriteErrorsNameTheStream) {
    // On Linux each write to this device fails as if the disk were full. Systems without it skip
    // the test.
    std::FILE *full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    rbexport::Output out(full, "standard output");
    // This only fills the memory buffer; the write, and with it the error, comes with Flush.
    out.buffer() = "data";
    try {
        out.Flush();
        ADD_FAILURE() << "a write to /dev/full succeeded";
    } catch (const rbexport::ExportError &error) {
        EXPECT_EQ(error.kind(), rbexport::ErrorKind::Write);
        // The message begins with the name given to Output, so the user learns which of several
        // outputs failed.
        EXPECT_NE(std::string(error.what()).find("standard output: write error"),
                  std::string::npos);
    }
    std::fclose(full);
}

TEST(RbdumpTableFile, OnlyACommittedFileAppearsUnderItsName) {
    namespace fs = std::filesystem;
    fs::path dir = rbtest::ProcessTempDir() / "rbdump_tablefile";
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        rbexport::TableFile file(dir.string(), "A.csv");
        file.output().buffer() = "half";
        // Flush sends the text to the temporary file, and still nothing appears under the final
        // name; only Commit makes that happen.
        file.output().Flush();
        EXPECT_FALSE(fs::exists(dir / "A.csv"));
        // Destroyed without Commit, as when a run fails.
    }
    // The destructor removes the temporary file when there was no Commit, and the empty directory
    // proves it, whatever name the file had.
    EXPECT_TRUE(fs::is_empty(dir)) << "nothing is left behind";
    {
        rbexport::TableFile file(dir.string(), "B.csv");
        file.output().buffer() = "whole";
        file.Commit();
    }
    std::ifstream in(dir / "B.csv");
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "whole");
    in.close();  // Windows keeps a directory with an open file in it
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir)) ++files;
    // One file is B.csv itself; a second would be a temporary file that Commit left behind.
    EXPECT_EQ(files, 1u);
    fs::remove_all(dir);
}

}  // namespace
