// SPDX-License-Identifier: MIT
// The reference host over the real filter and the sample database: the schema found by its
// bare name, a saved position resumed, a record decoded again, and an in-memory data file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "mem_host_file.h"
#include "rbhost/session.h"
#include "rbhost/trace_text.h"
#include "sample_shop.h"
#include "values/value_text.h"

namespace {

namespace fs = std::filesystem;

// Values as text, one line per record, and the record positions.
class Collector : public rbhost::Consumer {
public:
    // records and positions grow together, so the same index in both means the same record.
    std::vector<std::string> records;
    std::vector<uint32_t> positions;
    std::vector<std::string> anomalies;
    int stopAfter = -1;  // stop at this record end (counted from 0 over the whole run)

    // Fields gather in line_ until OnRecordEnd takes it. Values that are neither null nor text are
    // kept as raw bytes in hex, so comparing two runs does not depend on number formatting.
    void OnValue(const rbhost::Value &v) override {
        line_ += "|";
        if (v.null) {
            line_ += "null";
        } else if (rbhost::IsTextKind(v.kind)) {
            line_ += std::string(v.text);
        } else {
            line_ += rbhost::HexBytes(v.raw, v.rawSize);
        }
    }
    rbhost::Flow OnRecordEnd(uint32_t position) override {
        records.push_back(line_);
        positions.push_back(position);
        line_.clear();
        // The record is stored before the check, so stopAfter = 1 leaves two records behind. The
        // default of -1 matches no index and lets the run go on to its end.
        return static_cast<int>(records.size()) - 1 == stopAfter ? rbhost::Flow::Stop
                                                                 : rbhost::Flow::Continue;
    }
    void OnAnomaly(const std::string &what) override { anomalies.push_back(what); }

private:
    std::string line_;
};

class Lines : public rbhost::CallObserver {
public:
    std::string text;
    void OnCallLine(const std::string &line) override { text += line + "\n"; }
};

// Counts from the sample's description, not from the file, which gives the tests a figure the
// reader had no part in. System tables and deleted rows are left out.
size_t LiveRecords() {
    size_t n = 0;
    for (const sample::Table &t : sample::Shop())
        if (!t.system)
            for (const sample::Row &r : t.rows) n += r.deleted ? 0 : 1;
    return n;
}

// Every test gets a fresh copy of the database, so none can affect another through its files.
class HostOnSample : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = clitest::SampleCopy();
        db_ = (dir_ / "SHOP2.RBF").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string db_;
};

TEST_F(HostOnSample, SchemaIsFoundByItsBareNameWhenThePathFails) {
    Collector collector;
    Lines lines;
    rbhost::SessionOptions options;
    // The filter is told a directory other than the real one, so its attempt to open the schema by
    // path fails and it has to ask again by bare name.
    options.nameForFilter = "elsewhere/SHOP2.RBF";
    options.observer = &lines;
    // Compared after the inner block, once the session has been destroyed and has let go of its
    // files.
    int before = rbhost::OpenDiskFileCount();
    {
        rbhost::Session session(rbhost::Filter::Linked(), collector, options);
        ASSERT_TRUE(session.OpenPath(db_).ok()) << lines.text;
        EXPECT_EQ(session.Run(), rbhost::RunStatus::Eof);
        EXPECT_EQ(session.recordsTotal(), LiveRecords());
    }
    EXPECT_EQ(rbhost::OpenDiskFileCount(), before) << "every file is closed again";
    EXPECT_NE(lines.text.find("Open PATH \"elsewhere/SHOP1.RBF\" flags=1 -> 2"), std::string::npos)
        << lines.text;
    EXPECT_NE(lines.text.find("Open RELATED \"SHOP1.RBF\" parent=SHOP2.RBF flags=1 -> 0"),
              std::string::npos);
    EXPECT_TRUE(collector.anomalies.empty());
}

TEST_F(HostOnSample, SavedPositionResumesAtTheSameRecord) {
    // Both forms of a saved position must lead back to the same record, each tried with a session
    // of its own.
    for (bool withSection : {true, false}) {
        SCOPED_TRACE(withSection ? "with SectionData" : "PositionData only");
        Collector collector;
        collector.stopAfter = 1;  // the second record of the first table
        rbhost::Session session(rbhost::Filter::Linked(), collector);
        ASSERT_TRUE(session.OpenPath(db_).ok());
        ASSERT_EQ(session.Run(), rbhost::RunStatus::Stopped);
        rbhost::SavedPosition saved = session.SavePosition(withSection);
        ASSERT_EQ(session.Read(), rbhost::ReadOutcome::SectionBreak);
        // Run stopped after two records, so what follows them is the remainder of the first table,
        // the text the resumed read has to reproduce.
        std::vector<std::string> rest(collector.records.begin() + 2, collector.records.end());
        // With nothing left to read, the comparison below would prove nothing.
        ASSERT_FALSE(rest.empty());
        // Read on into the next table, so that the restore has to bring the first one back.
        ASSERT_TRUE(session.BeginSection());

        EXPECT_EQ(session.RestorePosition(saved), 0);
        collector.records.clear();
        // Clearing records restarts the count that stopAfter is checked against; left at 1, it
        // would stop the resumed read at its second record.
        collector.stopAfter = -1;
        ASSERT_EQ(session.Read(), rbhost::ReadOutcome::SectionBreak);
        EXPECT_EQ(collector.records, rest);
        EXPECT_TRUE(collector.anomalies.empty());
    }
}

TEST_F(HostOnSample, ReadRecordAtDecodesAReportedRecordAgainAndReadingGoesOn) {
    // An uninterrupted run serves as the reference for both texts and positions.
    Collector whole;
    {
        rbhost::Session session(rbhost::Filter::Linked(), whole);
        ASSERT_TRUE(session.OpenPath(db_).ok());
        ASSERT_EQ(session.Run(), rbhost::RunStatus::Eof);
    }
    ASSERT_EQ(whole.records.size(), LiveRecords());
    // Paused after the third record of the first table, the first one is decoded again; then
    // the run reads on and must still deliver every record of the sample, each once.
    Collector collector;
    collector.stopAfter = 2;
    rbhost::Session session(rbhost::Filter::Linked(), collector);
    ASSERT_TRUE(session.OpenPath(db_).ok());
    ASSERT_EQ(session.Run(), rbhost::RunStatus::Stopped);
    // The record comes back through the same OnRecordEnd and lands at index 3, past stopAfter = 2,
    // so neither it nor the later records ask for a stop.
    EXPECT_EQ(session.ReadRecordAt(collector.positions[0]), 0);
    // Has to end the test on a mismatch, because the erase calls below rely on index 3 being
    // there.
    ASSERT_EQ(collector.records.size(), 4u);
    EXPECT_EQ(collector.records.back(), whole.records[0]);
    EXPECT_EQ(collector.positions.back(), whole.positions[0]);
    EXPECT_EQ(session.recordsTotal(), 3u) << "the record decoded again is not counted";
    EXPECT_EQ(session.Run(), rbhost::RunStatus::Eof);
    // Taking out the repeated record lines both lists up with the uninterrupted run again.
    collector.records.erase(collector.records.begin() + 3);
    collector.positions.erase(collector.positions.begin() + 3);
    EXPECT_EQ(collector.records, whole.records);
    EXPECT_EQ(collector.positions, whole.positions);
    EXPECT_EQ(session.recordsTotal(), LiveRecords());
    // front() is evaluated only when the check fails, which means the list is not empty.
    EXPECT_TRUE(collector.anomalies.empty()) << collector.anomalies.front();
}

TEST_F(HostOnSample, AnInMemoryDataFileReadsLikeTheFileOnDisk) {
    Collector fromDisk;
    {
        rbhost::Session session(rbhost::Filter::Linked(), fromDisk);
        ASSERT_TRUE(session.OpenPath(db_).ok());
        ASSERT_EQ(session.Run(), rbhost::RunStatus::Eof);
    }
    rbtest::MemFileSystem files;
    // The schema goes in as well, under its bare name, since the session is handed only the data
    // file.
    for (const char *name : {"SHOP2.RBF", "SHOP1.RBF"}) {
        std::string bytes = clitest::ReadFile(dir_ / name);
        files.Add(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    Collector fromMemory;
    // Opened by the test instead of the session, so closing it is not the session's job; the two
    // counts at the end check this.
    rbtest::MemFile &data = files.OpenHostSide("SHOP2.RBF");
    {
        // The block ends the session before the open files are counted, so a schema file it failed
        // to close would show up as a second one.
        rbhost::Session session(rbhost::Filter::Linked(), fromMemory);
        ASSERT_TRUE(session.OpenHostFile(data.host(), "SHOP2.RBF").ok());
        ASSERT_EQ(session.Run(), rbhost::RunStatus::Eof);
    }
    EXPECT_EQ(fromMemory.records, fromDisk.records);
    EXPECT_EQ(data.Count(rbtest::OpKind::Close), 0) << "the data file stays the host's";
    EXPECT_EQ(files.OpenFileCount(), 1) << "only the data file is still open";
}

}  // namespace
