// SPDX-License-Identifier: MIT
// --jobs: which tables go together to one thread, the order in which tables are given, and the
// parts of a stream that wait their turn in memory and, past its budget, in spool files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

#include "files/stream.h"
#include "jobs/table_jobs.h"
#include "report/error.h"
#include "temp_stream.h"

namespace {

using rbexport::ExportError;
using rbexport::kBatchCost;
using rbexport::MappedBytes;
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

#if !defined(_WIN32)
// A pipe that a thread drains as a reader of standard output would, once started (a pipe holds
// 64 KiB until then).
class DrainedPipe {
public:
    DrainedPipe() {
        EXPECT_EQ(pipe(fds_), 0);
        stream_ = fdopen(fds_[1], "w");
    }
    ~DrainedPipe() {
        if (stream_ != nullptr) Close();
    }
    std::FILE *stream() const { return stream_; }
    void Start() {
        reader_ = std::thread([this] {
            char buffer[4096];
            for (ssize_t got; (got = read(fds_[0], buffer, sizeof buffer)) > 0;)
                text_.append(buffer, static_cast<size_t>(got));
        });
    }
    // What the reader was given, once the writing end is closed.
    std::string Close() {
        std::fclose(stream_);
        stream_ = nullptr;
        if (!reader_.joinable()) Start();
        reader_.join();
        close(fds_[0]);
        return text_;
    }

private:
    int fds_[2] = {-1, -1};
    std::FILE *stream_ = nullptr;
    std::thread reader_;
    std::string text_;
};

MappedBytes Filled(size_t size, char c) {
    MappedBytes bytes(size);
    std::memset(bytes.data(), c, size);
    return bytes;
}

// Bytes handed go where they would have been written, between what is written before and
// after. On a pipe the pages themselves go (on Linux): the mapping is released before the
// reader takes them, and a new mapping, at the same place or not, written with other bytes,
// changes nothing of what the pipe holds.
TEST(OutputHand, HandedBytesAreWrittenInTurnAndOutliveTheirMapping) {
    const auto hand = [](Output &out) {
        out.buffer() += "head;";
        for (char c : {'a', 'b'}) {
            MappedBytes bytes = Filled(3 * 4096, c);
            out.Hand(bytes.data(), 2 * 4096 + 7);
            bytes = MappedBytes();
            MappedBytes other = Filled(3 * 4096, 'z');
            out.Write("|", 1);
        }
        out.buffer() += "tail";
        out.Flush();
    };
    const std::string expected =
        "head;" + std::string(2 * 4096 + 7, 'a') + "|" + std::string(2 * 4096 + 7, 'b') + "|tail";
    {
        std::FILE *file = clitest::TempStream();
        Output out(file, "file");
        EXPECT_FALSE(out.HandsPages());
        hand(out);
        EXPECT_EQ(ReadBack(file), expected);
        std::fclose(file);
    }
    DrainedPipe pipe;  // read only once everything is handed: it all fits in the pipe
    Output out(pipe.stream(), "pipe");
#if defined(__linux__)
    EXPECT_TRUE(out.HandsPages());
#endif
    hand(out);
    EXPECT_EQ(pipe.Close(), expected);
}

// A pipe that nobody reads any more: the handed bytes fail as a write does, with its message,
// and the output says it failed.
TEST(OutputHand, APipeWithoutReaderFailsAsAWriteDoes) {
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
    for (bool hand : {true, false}) {
        SCOPED_TRACE(hand ? "handed" : "written");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        std::FILE *stream = fdopen(fds[1], "w");
        Output out(stream, "standard output");
        MappedBytes bytes = Filled(4096, 'a');
        try {
            if (hand) out.Hand(bytes.data(), 4096);
            else out.Write(bytes.data(), 4096);
            ADD_FAILURE() << "no failure";
        } catch (const ExportError &e) {
            EXPECT_STREQ(e.what(), "standard output: write error: Broken pipe");
        }
        EXPECT_TRUE(out.failed());
        std::fclose(stream);
    }
    sigaction(SIGPIPE, &saved, nullptr);
}
#endif

// Tables written on three threads to a target, in turn: table 0 waits until tables 2 to 5 are
// done and table 1 has written half its text, so that those wait their turn; table 1 then goes
// on once it is at the head, writing through. Some tables are a few bytes, others several
// blocks.
std::string WriteTablesInTurn(Output &target, PartMemory &memory) {
    constexpr size_t kTables = 12;
    std::vector<std::string> texts;
    for (size_t k = 0; k < kTables; ++k) {
        // Letters that change every 97 bytes, so that no two blocks of a table are alike.
        std::string text(k % 3 == 0 ? 20 : 9000 + 1000 * k, ' ');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + (k + i / 97) % 26);
        texts.push_back(std::move(text));
    }
    std::vector<std::unique_ptr<StreamPart>> parts;
    for (size_t k = 0; k < kTables; ++k)
        parts.push_back(std::make_unique<StreamPart>(target, memory));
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
    return all;
}

TEST(StreamPart, TablesThatWaitPastTheMemoryBudgetSpoolAndTheStreamIsInTableOrder) {
    std::FILE *stream = clitest::TempStream();
    Output target(stream, "stream");
    // Three blocks of 4 KiB: of the tables that wait, the first few are held in memory and the
    // others, or their ends, spooled.
    PartMemory memory(3 * 4096, 4096);
    const std::string expected = WriteTablesInTurn(target, memory);
    EXPECT_EQ(ReadBack(stream), expected);
    EXPECT_GT(memory.refused(), 0u) << "no table spooled";
    EXPECT_GT(memory.peak(), 0u) << "no table was held in memory";
    EXPECT_LE(memory.peak(), 3u * 4096);
    std::fclose(stream);
}

#if !defined(_WIN32)
// The same through a pipe, with the whole blocks in mappings of each part, handed to the pipe:
// within the budget, past it spooled, and every block counted until its mapping is released.
TEST(StreamPart, BlocksHandedToAPipeAreInTableOrderAndComeBackToTheBudget) {
    for (size_t budget : {size_t{3} * 4096, size_t{64} * 4096}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        DrainedPipe pipe;
        pipe.Start();
        Output target(pipe.stream(), "pipe");
        PartMemory memory(budget, 4096, target.HandsPages());
        const std::string expected = WriteTablesInTurn(target, memory);
        EXPECT_EQ(pipe.Close(), expected);
        EXPECT_EQ(memory.refused() > 0, budget < 64 * 4096);
        EXPECT_LE(memory.peak(), budget);
        // Given back once the releasing thread has unmapped them.
        for (int i = 0; i < 10000 && memory.held() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(memory.held(), 0u);
    }
}
#endif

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
