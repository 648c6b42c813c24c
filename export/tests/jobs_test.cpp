// SPDX-License-Identifier: MIT
// --jobs: which tables go together to one thread, the order in which tables are given, and the
// parts of a stream that wait their turn in memory and, past its budget, in spool files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/stream.h"
#include "jobs/table_jobs.h"
#include "temp_stream.h"

namespace {

using rbexport::kBatchCost;
using rbexport::Output;
using rbexport::PartMemory;
using rbexport::StreamPart;
using rbexport::TableBatches;
using rbexport::TableCost;
using rbexport::TableJobs;

TEST(TableBatches, SmallTablesGoTogetherUntilTheyCostABatch) {
    const uint64_t tiny = TableCost(1, 1);
    const uint64_t batch = kBatchCost;
    struct Case {
        std::vector<uint64_t> costs;
        std::vector<size_t> firsts;
    };
    const Case cases[] = {
        {{}, {0}},
        {{tiny}, {0, 1}},
        {{batch, batch, tiny}, {0, 1, 2, 3}},  // large tables one to a job
        {{batch - 1, 1, tiny}, {0, 2, 3}},     // a job closes once it costs a batch
        {{batch - 1, tiny, tiny}, {0, 2, 3}},
        {{tiny, batch, tiny, tiny}, {0, 2, 4}},  // a large table closes the job it joins
    };
    for (const Case &c : cases) EXPECT_EQ(TableBatches(c.costs), c.firsts);
    // Tens of thousands of tables of one record go in a few hundred jobs.
    const std::vector<uint64_t> manyTiny(65535, TableCost(1, 1));
    const uint64_t perJob = (batch + tiny - 1) / tiny;
    EXPECT_EQ(TableBatches(manyTiny).size() - 1, (65535 + perJob - 1) / perJob);
    // A table's cost is its fields, and a table's own work.
    EXPECT_EQ(TableCost(1000, 10), 10000 + rbexport::kTableCost);
    EXPECT_EQ(TableCost(1000, 0), 1000 + rbexport::kTableCost);
}

TEST(TableJobs, AJobsTablesRunOnOneThreadAndEveryTableIsGivenInOrder) {
    std::vector<uint64_t> costs;
    for (size_t k = 0; k < 300; ++k) costs.push_back(k % 50 == 7 ? kBatchCost : TableCost(3, 4));
    const std::vector<size_t> firsts = TableBatches(costs);
    ASSERT_LT(firsts.size(), costs.size() / 10);
    std::vector<size_t> started, given, order;
    std::vector<size_t> workerOf(costs.size());
    std::vector<int> worked(costs.size());
    TableJobs jobs(costs, 4);
    jobs.Run([&](size_t k) { started.push_back(k); },
             [&](size_t k, size_t worker) {
                 workerOf[k] = worker;
                 ++worked[k];
                 if (k == 123) throw std::runtime_error("table 123");
             },
             [&](size_t k, std::exception_ptr failure) {
                 given.push_back(k);
                 EXPECT_EQ(failure != nullptr, k == 123) << k;
             });
    for (size_t k = 0; k < costs.size(); ++k) order.push_back(k);
    EXPECT_EQ(started, order);
    EXPECT_EQ(given, order);
    EXPECT_EQ(worked, std::vector<int>(costs.size(), 1));
    for (size_t b = 0; b + 1 < firsts.size(); ++b)
        for (size_t k = firsts[b]; k < firsts[b + 1]; ++k)
            EXPECT_EQ(workerOf[k], workerOf[firsts[b]]) << "table " << k;
}

// What the stream holds, from its start.
std::string ReadBack(std::FILE *stream) {
    std::string text;
    std::rewind(stream);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        text.append(buffer, got);
    return text;
}

TEST(StreamPart, TablesThatWaitPastTheMemoryBudgetSpoolAndTheStreamIsInTableOrder) {
    std::FILE *stream = clitest::TempStream();
    Output target(stream, "stream");
    // Three blocks of 4 KiB: of the tables that wait, the first few are held in memory and the
    // others, or their ends, spooled.
    PartMemory memory(3 * 4096, 4096);
    constexpr size_t kTables = 12;
    std::vector<std::string> texts;
    for (size_t k = 0; k < kTables; ++k)
        texts.push_back(std::string(k % 3 == 0 ? 20 : 9000 + 1000 * k, static_cast<char>('a' + k)));
    std::vector<std::unique_ptr<StreamPart>> parts;
    for (size_t k = 0; k < kTables; ++k)
        parts.push_back(std::make_unique<StreamPart>(target, memory));

    // Table 0 waits until tables 2 to 5 are done and table 1 has written half its text, so that
    // those wait their turn; table 1 then goes on once it is at the head, writing through.
    std::atomic<int> waitingDone{0};
    std::atomic<bool> firstHalf{false};
    TableJobs jobs(kTables, 3);
    const auto waitFor = [](const auto &ready) {
        while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    jobs.Run(
        {},
        [&](size_t k, size_t) {
            StreamPart &part = *parts[k];
            if (k == 0) waitFor([&] { return waitingDone == 4 && firstHalf; });
            part.Start(jobs.AtHead(k));
            const std::string &text = texts[k];
            for (size_t at = 0; at < text.size(); at += 500) {
                if (k == 1 && at >= text.size() / 2 && !firstHalf) {
                    firstHalf = true;
                    waitFor([&] { return jobs.AtHead(1); });
                }
                part.Follow(jobs.AtHead(k));
                part.output().buffer() += text.substr(at, 500);
                part.output().MaybeFlush();
            }
            part.Finish();
            if (k >= 2 && k <= 5) ++waitingDone;
        },
        [&](size_t k, std::exception_ptr failure) {
            if (failure) std::rethrow_exception(failure);
            parts[k]->Give();
            parts[k].reset();
        });
    std::string all;
    for (const std::string &text : texts) all += text;
    EXPECT_EQ(ReadBack(stream), all);
    EXPECT_GT(memory.refused(), 0u) << "no table spooled";
    EXPECT_GT(memory.peak(), 0u) << "no table was held in memory";
    EXPECT_LE(memory.peak(), 3u * 4096);
    std::fclose(stream);
}

// A table that fails part way (a damaged table that ends the run) leaves the same text on the
// stream, the lines it wrote before the failure, whether it started at the head, came to the
// head between its lines (and so wrote its first lines straight through), or waited to the
// end, and whether it waited in memory or in a spool file. The order is forced: the table
// before it is given between two lines as the giving thread would.
TEST(StreamPart, AFailedTableGivesWhatItWroteWhereverTheHeadCame) {
    struct Case {
        size_t headAt;  // the line before which the table comes to the head; 0: at its start
        size_t budget;  // what waiting parts may hold (0: every byte spooled)
    };
    const std::string before = "HEAD;\n", lines[] = {"COPY T;\n", "1\n", "2\n"};
    for (const Case c :
         {Case{0, 4096}, Case{1, 4096}, Case{2, 4096}, Case{9, 4096}, Case{1, 0}, Case{9, 0}}) {
        SCOPED_TRACE("head at line " + std::to_string(c.headAt) + ", budget " +
                     std::to_string(c.budget));
        std::FILE *stream = clitest::TempStream();
        Output target(stream, "stream");
        PartMemory memory(c.budget, 4096);
        StreamPart first(target, memory), failing(target, memory);
        bool firstGiven = false;
        const auto atHead = [&](size_t line) {
            if (!firstGiven && line >= c.headAt) {
                first.Give();
                firstGiven = true;
            }
            return firstGiven;
        };
        first.Start(true);
        first.output().buffer() += before;
        first.Finish();
        failing.Start(atHead(0));
        for (size_t line = 0; line < 3; ++line) {
            if (line > 0) failing.Follow(atHead(line));
            failing.output().buffer() += lines[line];
        }
        // The next line's read fails: what the part holds, and what its buffer holds, is given.
        failing.FinishFailed();
        if (!firstGiven) first.Give();
        failing.GiveFailed();
        EXPECT_EQ(ReadBack(stream), before + lines[0] + lines[1] + lines[2]);
        std::fclose(stream);
    }
}

}  // namespace
