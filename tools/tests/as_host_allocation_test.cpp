// SPDX-License-Identifier: MIT
// export --as-host allocates nothing per record: the session hands every value on from the
// filter's own pointers or from a buffer it keeps, and each value is rendered into its cell's
// own string. This program counts every operator new (allocation_count.h), so it is a program
// of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "cli_support.h"
#include "commands.h"
#include "db_builder.h"
#include "exit_codes.h"
#include "formats/format_writer.h"
#include "rbhost/session.h"
#include "report/warnings.h"
#include "values/render.h"

namespace {

namespace fs = std::filesystem;
using namespace rbtest;
using rbdump::Output;
using rbdump::TextDecoder;
using rbdump::WriterOptions;

constexpr uint32_t kJulianDayOf1970 = 2440588;

// Record i of a table of every column type. Between them the records take every way a value
// is rendered: shortest doubles longer than a short string holds, reals that are not finite,
// decimals of up to 14 digits, day numbers inside and outside years 1 to 9999, times past
// 24:00:00, texts of one piece and of several, text bytes outside ASCII, nulls.
Record EveryTypeRecord(int i) {
    auto nullEvery = [i](int k, Field field) { return i % k == k - 1 ? Null() : field; };
    const int64_t sign = i % 2 == 0 ? 1 : -1;
    return {.fields = {
                Int(i * 7919 - 1000000),
                nullEvery(11, Text("name \x82 " + std::to_string(i))),
                nullEvery(13, Real(i % 50 == 3 ? INFINITY : static_cast<float>(i) / 7.0f)),
                nullEvery(17, Decimal(sign * i * 33333333331)),
                Date(i % 97 == 5 ? 0 : kJulianDayOf1970 + static_cast<uint32_t>(i) * 13),
                nullEvery(19, Time(static_cast<uint32_t>(i) * 37 % 90000)),
                Double(i / 3.0),
                VarText(std::string(static_cast<size_t>(299 - i % 300),
                                    static_cast<char>('a' + i % 26))),
            }};
}

Table EveryTypeTable(const std::string &name, int records) {
    Table table{.name = name,
                .columns = {{"ID", COL_INTEGER},
                            {"NAME", COL_TEXT, 24},
                            {"R", COL_REAL},
                            {"AMOUNT", COL_DECIMAL},
                            {"DAY", COL_DATE},
                            {"AT", COL_TIME},
                            {"D", COL_DOUBLE},
                            {"NOTE", COL_VARTEXT}}};
    for (int i = 0; i < records; ++i) table.records.push_back(EveryTypeRecord(i));
    return table;
}

std::string WriteDatabase(const fs::path &dir, int records) {
    Database db{.dataName = "EVERY2.RBF",
                .tables = {EveryTypeTable("FIRST", records), EveryTypeTable("SECOND", records)}};
    return Build(db).WriteToDisk(dir).string();
}

// rbdump's rendering of every value, a CSV row per record, with the allocations counted at
// each record's end: after the first records of a section, a record that allocates is counted.
class RenderingConsumer : public rbhost::Consumer {
public:
    static constexpr uint64_t kFirstRecords = 2;

    // The writer's buffer is given its full size at once, as a consumer may, and record 0 has
    // the longest text: what could grow with the records is then the session's and the
    // rendering's alone.
    RenderingConsumer(Output &out, TextDecoder &decoder)
        : decoder_(decoder), writer_(out, WriterOptions{}), warnings_(stderr) {
        out.buffer().reserve(256 * 1024);
    }

    uint64_t records = 0;
    uint64_t recordsThatAllocated = 0;
    uint64_t firstThatAllocated = 0;  // counted from 1 over all sections

    void OnSectionReady(const rbhost::Section &section) override {
        cells_.assign(section.columns.size(), rbdump::Cell{});
        writer_.BeginTable(section.TrimmedName(), rbdump::SectionHeaders(section, decoder_));
        inSection_ = 0;
    }
    void OnValue(const rbhost::Value &value) override {
        rbexport::RenderValue(rbdump::FilterValueOf(value), options_, decoder_, warnings_,
                              cells_.at(value.column));
    }
    rbhost::Flow OnRecordEnd(uint32_t) override {
        writer_.Row(cells_);
        ++records;
        const uint64_t now = AllocationCount();
        if (++inSection_ > kFirstRecords && now != last_ && recordsThatAllocated++ == 0)
            firstThatAllocated = records;
        last_ = now;
        return rbhost::Flow::Continue;
    }
    void OnSectionBreak() override { writer_.EndTable(); }
    void OnEof() override {
        writer_.EndTable();
        writer_.EndDocument();
    }
    void OnAnomaly(const std::string &what) override { ADD_FAILURE() << what; }

private:
    TextDecoder &decoder_;
    rbdump::FormatWriter writer_;
    rbdump::Warnings warnings_;
    rbdump::RenderOptions options_;
    std::vector<rbdump::Cell> cells_;
    uint64_t inSection_ = 0;
    uint64_t last_ = 0;
};

TEST(AsHostAllocations, NoRecordAllocatesAfterTheFirstOfItsSection) {
    const fs::path dir = clitest::ScratchDir("db");
    const std::string db = WriteDatabase(dir, 1500);
    const fs::path csv = dir / "rows.csv";
    std::FILE *file = std::fopen(csv.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        Output out(file, csv.string());
        std::unique_ptr<TextDecoder> decoder = TextDecoder::Create("CP850");
        ASSERT_TRUE(decoder);
        RenderingConsumer consumer(out, *decoder);
        rbhost::Session session(rbhost::Filter::Linked(), consumer);
        ASSERT_TRUE(session.OpenPath(db).ok());
        EXPECT_EQ(session.Run(), rbhost::RunStatus::Eof);
        session.Close();

        EXPECT_EQ(consumer.records, 3000u);
        EXPECT_EQ(consumer.recordsThatAllocated, 0u)
            << "the first record that allocated: " << consumer.firstThatAllocated;
    }
    std::fclose(file);
    // What was counted is the real rendering: the header and record 1 of the first table.
    std::vector<std::string> lines = clitest::Lines(clitest::ReadFile(csv));
    ASSERT_EQ(lines.size(), 2u * 1501);
    EXPECT_EQ(lines[0], "ID,NAME,R,AMOUNT,DAY,AT,D,NOTE\r");
    EXPECT_EQ(lines[2],
              "-992081,name \xC3\xA9 1,0.14285715,-33333333331,1970-01-14,00:00:37,"
              "0.3333333333333333," +
                  std::string(298, 'b') + "\r");
}

// The whole export, in every format and with the options that change how values are rendered:
// a table four times as long makes exactly the allocations of the shorter one.
TEST(AsHostAllocations, ExportMakesAsManyAllocationsForFourTimesTheRecords) {
    struct Case {
        rbdump::Format format;
        bool raw;
        int decimalScale;
        const char *dateFormat;
        const char *timeFormat;
    };
    const Case cases[] = {
        {rbdump::Format::Csv, false, 0, "", ""},
        {rbdump::Format::Tsv, false, 0, "", ""},
        {rbdump::Format::Json, false, 0, "", ""},
        {rbdump::Format::Ndjson, false, 0, "", ""},
        {rbdump::Format::Csv, true, 0, "", ""},
        {rbdump::Format::Csv, false, 4, "%A %e %B %Y", "%I:%M:%S %p"},
    };
    const fs::path dir = clitest::ScratchDir("dbs");
    // Paths of one length, so that the strings made of them are made alike.
    const std::string shorter = WriteDatabase(dir / "n0600", 600);
    const std::string longer = WriteDatabase(dir / "n2400", 2400);
    std::unique_ptr<TextDecoder> decoder = TextDecoder::Create("CP850");
    ASSERT_TRUE(decoder);
    Output out(stdout, "standard output");
    rbdump::Warnings warnings(stderr);
    rbdump::Context context{.filter = rbhost::Filter::Linked(),
                            .schema = std::nullopt,
                            .encodingChoice = std::nullopt,
                            .reading = {}};
    context.decoder = decoder.get();
    context.out = &out;
    context.warnings = &warnings;

    // What a run makes once (the signal handlers, ...) is made before the counting.
    rbdump::ExportOptions first;
    first.asHost = true;
    first.outputDir = (dir / "first").string();
    ASSERT_EQ(rbdump::CommandExport(context, shorter, first), rbdump::kExitOk);

    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << run);
        rbdump::ExportOptions options;
        options.format = c.format;
        options.asHost = true;
        options.jobs = 1;
        options.render.raw = c.raw;
        options.render.decimalScale = c.decimalScale;
        options.render.dateFormat = c.dateFormat;
        options.render.timeFormat = c.timeFormat;
        uint64_t made[2] = {};
        for (int i = 0; i < 2; ++i) {
            options.outputDir = (dir / ("out" + std::to_string(run++))).string();
            const uint64_t before = AllocationCount();
            EXPECT_EQ(rbdump::CommandExport(context, i == 0 ? shorter : longer, options),
                      rbdump::kExitOk);
            made[i] = AllocationCount() - before;
        }
        EXPECT_EQ(made[1], made[0]);
        // The longer export holds every record: a line each, in every format.
        const fs::path second = fs::path(*options.outputDir) /
                                (std::string("SECOND.") + rbdump::FormatExtension(c.format));
        EXPECT_GE(clitest::Lines(clitest::ReadFile(second)).size(), 2400u);
    }
    EXPECT_EQ(warnings.count(), 0);
}

}  // namespace

namespace {

// Each value written differently from what is stored is counted for the run's end: after a
// column's first such value (whose warning is made then), counting allocates nothing.
TEST(ChangedValueAllocations, CountingAllocatesNothingPerValue) {
    std::vector<std::string> given;
    rbexport::Warnings warnings([&](const std::string &message) { given.push_back(message); });
    const std::vector<std::string> columns = {"R", "T"};
    warnings.NextTable();
    warnings.Add(0, "sql-nonfinite", "a real that is not a finite number is written as NULL");
    warnings.Add(1, "text-replaced", "a NUL is written as U+FFFD");
    warnings.Flush("ODD", columns, 1, 74);
    const uint64_t before = AllocationCount();
    for (uint32_t row = 2; row <= 10000; ++row) {
        warnings.Add(0, "sql-nonfinite", "a real that is not a finite number is written as NULL");
        warnings.Add(1, "text-replaced", "a NUL is written as U+FFFD");
        warnings.Flush("ODD", columns, row, 74 + row * 40);
    }
    EXPECT_EQ(AllocationCount() - before, 0u);
    ASSERT_EQ(given.size(), 2u);
    warnings.Summary();
    ASSERT_EQ(given.size(), 4u);
    EXPECT_EQ(given[2].rfind("ODD: column R: 10000 values written differently", 0), 0u) << given[2];
}

}  // namespace
