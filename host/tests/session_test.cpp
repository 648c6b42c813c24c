// SPDX-License-Identifier: MIT
// The session against a scripted filter: the order of the host's calls, the typed events made
// from the callbacks, the break answers, and the clean-up after every kind of open failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_filter.h"
#include "rbhost/session.h"
#include "rbhost/trace_text.h"
#include "values/value_text.h"

namespace {

using rbhost::ColumnKind;

// Every event as one line of text.
class Recorder : public rbhost::Consumer {
public:
    // Tests compare this list line by line, so the exact wording of each pushed line is part of
    // what they check.
    std::vector<std::string> events;
    // Kept apart from events, so a test can require a complete event list and an empty anomaly
    // list separately.
    std::vector<std::string> anomalies;
    // The default -1 matches no record, because the counter starts at 0. A given number matches
    // once, so a run resumed after the stop is not stopped again.
    int stopAtRecord = -1;  // answer Stop at this record end (counted from 0)
    int throwAtValue = -1;  // throw from this value (counted from 0)

    // The name is recorded as it arrives, and the brackets make the padding visible: ALL shows as
    // "[ALL     ]".
    void OnSectionName(std::string_view name) override {
        events.push_back("name [" + std::string(name) + "]");
    }
    void OnSectionReady(const rbhost::Section &section) override {
        std::string line = "ready " + section.TrimmedName();
        for (const rbhost::Column &c : section.columns)
            line += std::string(" ") + rbhost::ColumnKindName(c.kind);
        events.push_back(line);
    }
    void OnValue(const rbhost::Value &v) override {
        // Null values are counted too, and the throw comes before anything is recorded. With
        // throwAtValue 2, v0 and v1 are in events and the third value is not.
        if (values_++ == throwAtValue) throw std::runtime_error("consumer failed");
        std::string line = "v" + std::to_string(v.column) + " ";
        // Null is checked before the kind, so a null column of any kind gives the same line, such
        // as "v2 null".
        if (v.null) {
            events.push_back(line + "null");
            return;
        }
        switch (v.kind) {
            case ColumnKind::Integer: line += "int " + std::to_string(v.integer); break;
            case ColumnKind::Real: line += "real " + rbexport::FloatText(v.real); break;
            // The stored bytes are shown undecoded: 1, 2, 3, 4 becomes "01020304".
            case ColumnKind::Date: line += "date " + rbhost::HexBytes(v.date, 4); break;
            case ColumnKind::Time: line += "time " + std::to_string(v.time); break;
            case ColumnKind::Decimal: line += "dec " + rbhost::HexBytes(v.decimal.bytes, 8); break;
            case ColumnKind::Double: line += "double " + rbexport::DoubleText(v.dbl); break;
            // Text and vartext both land here. The full length and at most 12 characters are
            // recorded, which shows that pieces were joined without a long line; substr also
            // accepts shorter and empty text.
            default:
                line += "text " + std::to_string(v.text.size()) + " [" +
                        std::string(v.text.substr(0, 12)) + "]";
                break;
        }
        events.push_back(line);
    }
    rbhost::Flow OnRecordEnd(uint32_t position) override {
        // The line is pushed before the answer is worked out, so the record that causes a stop is
        // still the last event.
        events.push_back("end " + std::to_string(position));
        return records_++ == stopAtRecord ? rbhost::Flow::Stop : rbhost::Flow::Continue;
    }
    void OnSectionBreak() override { events.push_back("section break"); }
    void OnEof() override { events.push_back("eof"); }
    void OnAnomaly(const std::string &what) override { anomalies.push_back(what); }

private:
    // Both counters run over the recorder's whole life, across sections and repeated reads. Only a
    // new Recorder starts them again at 0.
    int values_ = 0;
    int records_ = 0;
};

// Shifting gives little-endian bytes whatever the machine's own order: -5, cast to 0xFFFFFFFB,
// becomes FB FF FF FF.
std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Two tables: one of every column type, and one with two plain records.
void ScriptTwoTables() {
    fake::Reset();
    fake::Table all;
    all.name = "ALL";
    // The date column has the same typeCode as a plain integer and differs only in its formatCode.
    // S and V have definitions that are alike except for the name.
    all.defs = {fake::Def("I", FIELD_TYPE_INTEGER),
                fake::Def("R", FIELD_TYPE_REAL),
                fake::Def("D", FIELD_TYPE_INTEGER, FIELD_FORMAT_DATE),
                fake::Def("T", FIELD_TYPE_TIME, FIELD_FORMAT_TIME),
                fake::Def("N", FIELD_TYPE_DECIMAL, FIELD_FORMAT_DECIMAL),
                fake::Def("F", FIELD_TYPE_DOUBLE),
                fake::Def("S", FIELD_TYPE_TEXT, 0, FIELD_CLASS_TEXT),
                fake::Def("V", FIELD_TYPE_TEXT, 0, FIELD_CLASS_TEXT)};
    // The stored types tell S (3, text) from V (-8, vartext), which the definitions cannot. A
    // stored type may be negated, so its absolute value counts.
    all.storedTypes = {1, 2, 4, 5, 6, 7, 3, -8};
    // 1.5f is 0x3FC00000, written lowest byte first.
    uint8_t oneAndHalf[4] = {0x00, 0x00, 0xC0, 0x3F};                               // 1.5f
    std::vector<uint8_t> tenth = {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F};  // 0.1
    // 128 bytes is RBF_TEXT_PIECE_MAX, a full first piece. It is sent with more set to 1, and the
    // continuation "bcd" brings the value to 131 bytes.
    std::string first(128, 'a');
    // Nine calls make eight values, because Text and TextMore together fill column 6. The closing
    // Text("") is an empty value, not a null. In the decimal, 0x37 is 0x36 plus one significant
    // digit, and the high half of 0x50 is that digit, 5.
    fake::Record r1{
        100,
        {fake::Bytes(Le32(static_cast<uint32_t>(-5))), fake::Bytes({oneAndHalf, oneAndHalf + 4}),
         fake::Bytes({1, 2, 3, 4}), fake::Bytes(Le32(3661)),
         fake::Bytes({0x37, 0x50, 0, 0, 0, 0, 0, 0}), fake::Bytes(tenth), fake::Text(first, 1),
         fake::TextMore("bcd"), fake::Text("")}};
    // Columns 0 to 5 get their null through the field callback and column 6 through the text
    // callback, so both null paths are used.
    fake::Record r2{200,
                    {fake::NullField(), fake::NullField(), fake::NullField(), fake::NullField(),
                     fake::NullField(), fake::NullField(), fake::NullText(), fake::Text("x")}};
    all.records = {r1, r2};
    fake::Table plain;
    plain.name = "PLAIN";
    plain.defs = {fake::Def("A", FIELD_TYPE_INTEGER)};
    plain.storedTypes = {1};
    plain.records = {{300, {fake::Bytes(Le32(7))}}, {400, {fake::Bytes(Le32(8))}}};
    fake::script.tables = {all, plain};
}

rbhost::Filter FakeFilter() { return rbhost::Filter::FromEntry(&fake::GetRtns); }

// A session over the scripted filter, with a recorder for its events. The script is the two
// tables unless a test changes it before Open.
class HostSession : public ::testing::Test {
protected:
    void SetUp() override { ScriptTwoTables(); }

    // A new session, not yet opened, in place of the last one.
    rbhost::Session &NewSession(rbhost::SessionOptions options = {}) {
        // emplace destroys the session held so far before it builds the new one, so a reference
        // returned earlier must not be used after this call.
        session_.emplace(FakeFilter(), recorder, options);
        return *session_;
    }
    // A new session opened on the fixture's data file; the test fails when the open does.
    rbhost::Session &Open(rbhost::SessionOptions options = {}) {
        rbhost::Session &session = NewSession(options);
        // EXPECT is used because gtest's ASSERT macros need a function returning void. After a
        // failed open the test therefore carries on with an unopened session.
        EXPECT_TRUE(session.OpenHostFile(&data, "DB2.RBF").ok());
        return session;
    }
    // Destroying the session early puts its closing calls in the fake's log while the test can
    // still check them.
    void CloseSession() { session_.reset(); }

    Recorder recorder;
    HostFile data{};  // never read: the scripted filter makes no file operations

private:
    // Declared last, so it is destroyed first, while the recorder and the HostFile it was given
    // still exist.
    std::optional<rbhost::Session> session_;
};

// One Run covers both tables, starting the second section itself after the section break, hence
// four records in total.
TEST_F(HostSession, RunTurnsEveryCallbackIntoTypedEvents) {
    rbhost::Session &session = Open();
    EXPECT_EQ(session.Run(), rbhost::RunStatus::Eof);
    EXPECT_EQ(session.recordsTotal(), 4u);
    CloseSession();
    std::vector<std::string> expected = {
        "name [ALL     ]",
        "ready ALL integer real date time decimal double text vartext",
        "v0 int -5",
        "v1 real 1.5",
        "v2 date 01020304",
        "v3 time 3661",
        "v4 dec 3750000000000000",
        "v5 double 0.1",
        "v6 text 131 [aaaaaaaaaaaa]",
        "v7 text 0 []",
        "end 100",
        "v0 null",
        "v1 null",
        "v2 null",
        "v3 null",
        "v4 null",
        "v5 null",
        "v6 null",
        "v7 text 1 [x]",
        "end 200",
        "section break",
        "name [PLAIN   ]",
        "ready PLAIN integer",
        "v0 int 7",
        "end 300",
        "v0 int 8",
        "end 400",
        "eof"};
    EXPECT_EQ(recorder.events, expected);
    EXPECT_TRUE(recorder.anomalies.empty());
    // Records are answered 0, the section break and the end nonzero.
    EXPECT_EQ(fake::log.breakCodes, (std::vector<uint32_t>{5, 5, 3, 5, 5, 2}));
    // The codes follow the script: two records and a section break, then two records and the end.
    // Answers and codes are logged in step, so the same index belongs to the same break.
    for (size_t i = 0; i < fake::log.breakCodes.size(); ++i)
        EXPECT_EQ(fake::log.breakAnswers[i] != 0, fake::log.breakCodes[i] != BREAK_RECORD) << i;
    EXPECT_EQ(fake::log.openedName, "DB2.RBF");
    EXPECT_EQ(fake::log.openedType, FILE_TYPE_RBASE);
    // Each of the three releasing calls must have been made exactly once by the destroyed session.
    EXPECT_EQ(fake::log.streamCloses, 1);
    EXPECT_EQ(fake::log.localDowns, 1);
    EXPECT_EQ(fake::log.frees, 1);
}

// SectionData.recordCount is an int16_t, in which 40000 reads as 40000 - 65536 = -25536. The
// section must turn it back into 40000.
TEST_F(HostSession, TheStoredRecordCountIsUnsigned) {
    fake::Reset();
    fake::Table big;
    big.name = "BIG";
    big.defs = {fake::Def("A", 0)};
    big.storedTypes = {1};
    // The count has to lie above 32767 to reach the sign bit and below 65536 to fit 16 bits. The
    // records can all be copies, since only their number matters.
    big.records.assign(40000, {300, {fake::Bytes(Le32(7))}});
    fake::script.tables = {big};
    struct Counts : rbhost::Consumer {
        std::vector<int> counts;
        void OnSectionReady(const rbhost::Section &section) override {
            counts.push_back(section.recordCount);
        }
    } counts;
    // A session of its own is needed because the fixture's sessions report to recorder. It is
    // declared after counts, so it is destroyed before its consumer.
    rbhost::Session session(FakeFilter(), counts);
    ASSERT_TRUE(session.OpenHostFile(&data, "DB2.RBF").ok());
    EXPECT_EQ(session.Run(), rbhost::RunStatus::Eof);
    EXPECT_EQ(counts.counts, std::vector<int>{40000});
}

// FxLocalUp resets every slot, so only routines set after it count. Opening is enough here, with
// no section begun; the ids are sorted because their order of registration is free.
TEST_F(HostSession, RegistersEveryRoutineTheFilterCallsAfterLocalUp) {
    Open();
    std::vector<int> ids = fake::log.registeredAfterLocalUp;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{5, 9, 10, 11, 13, 15, 17, 18, 19, 99}));
}

TEST_F(HostSession, StopAtARecordPausesAndTheNextReadGoesOn) {
    recorder.stopAtRecord = 0;
    rbhost::Session &session = Open();
    EXPECT_EQ(session.Run(), rbhost::RunStatus::Stopped);
    EXPECT_EQ(recorder.events.back(), "end 100");
    // A single answer shows that the filter returned at once, without decoding the record at 200.
    EXPECT_EQ(fake::log.breakAnswers, (std::vector<int32_t>{1}));
    // Read delivers the rest of the current table, the record at 200, and ends at the break. The
    // Run below then begins the next section itself.
    EXPECT_EQ(session.Read(), rbhost::ReadOutcome::SectionBreak);
    EXPECT_EQ(recorder.events.back(), "section break");
    EXPECT_EQ(session.Run(), rbhost::RunStatus::Eof);
}

TEST_F(HostSession, OpenFailuresAreToldApartAndCleanedUp) {
    struct Case {
        int16_t status;
        bool allocFails;
        bool localUpFails;
        rbhost::OpenStatus expected;
        int frees, localDowns;
    };
    // The counts follow how far the open got. With no block there is nothing to release; with a
    // block but no stream only the block is freed; after a failed FxStreamOpen both are released.
    // The status -3 is none of the STREAM_OPEN values, so it must be reported as unexpected.
    const Case cases[] = {
        {STREAM_OPEN_REFUSED, false, false, rbhost::OpenStatus::Refused, 1, 1},
        {STREAM_OPEN_NO_SCHEMA, false, false, rbhost::OpenStatus::SchemaNotOpened, 1, 1},
        {-3, false, false, rbhost::OpenStatus::UnexpectedStatus, 1, 1},
        {0, true, false, rbhost::OpenStatus::OutOfMemory, 0, 0},
        {0, false, true, rbhost::OpenStatus::OutOfMemory, 1, 0},
    };
    for (const Case &c : cases) {
        ScriptTwoTables();
        fake::script.openStatus = c.status;
        fake::script.allocFails = c.allocFails;
        fake::script.localUpFails = c.localUpFails;
        rbhost::Session &session = NewSession();
        rbhost::OpenResult result = session.OpenHostFile(&data, "DB2.RBF");
        EXPECT_EQ(result.status, c.expected) << c.status;
        EXPECT_FALSE(session.IsOpen());
        // Closing after a failed open must not release anything a second time; the counts below
        // are taken after it. It also leaves the next turn's NewSession no late release to add to
        // the new counts.
        session.Close();
        EXPECT_EQ(fake::log.streamCloses, 0) << "FxStreamClose only after a successful open";
        EXPECT_EQ(fake::log.frees, c.frees) << c.status;
        EXPECT_EQ(fake::log.localDowns, c.localDowns) << c.status;
        EXPECT_FALSE(session.BeginSection());
    }
}

TEST_F(HostSession, MissingDataFileIsReportedBeforeTheFilterIsCalled) {
    rbhost::OpenResult result = NewSession().OpenPath("/nonexistent/dir/DB2.RBF");
    EXPECT_EQ(result.status, rbhost::OpenStatus::DataFileNotOpened);
    EXPECT_NE(result.systemError, 0);
    // No block was allocated, so the data file is tried before any filter state is made.
    EXPECT_EQ(fake::log.allocs, 0);
}

TEST_F(HostSession, ConsumerExceptionStopsTheFilterAndIsRethrown) {
    // Value 2 is the date column of the first record, so the exception comes in the middle of a
    // record, inside a callback made by the filter.
    recorder.throwAtValue = 2;
    rbhost::Session &session = Open();
    ASSERT_TRUE(session.BeginSection());
    EXPECT_THROW(session.Read(), std::runtime_error);
    // The record's break was answered with a stop although the consumer never said so.
    ASSERT_FALSE(fake::log.breakAnswers.empty());
    EXPECT_NE(fake::log.breakAnswers.front(), 0);
    // The exception is delivered once; a further read answers Failed instead of throwing again.
    EXPECT_EQ(session.Read(), rbhost::ReadOutcome::Failed);
    session.Close();
    EXPECT_EQ(fake::log.streamCloses, 1);
    EXPECT_EQ(fake::log.frees, 1);
}

// Each case breaks one rule of the callback sequence for a record of an integer and a text column.
// The session must report it through OnAnomaly, and a part of the message is enough to match.
TEST_F(HostSession, ProtocolFaultsAreReportedAsAnomalies) {
    struct Case {
        const char *what;
        std::vector<fake::FieldCall> calls;
        const char *expected;  // part of the anomaly's text
    };
    const Case cases[] = {
        {"too few values", {fake::Bytes(Le32(1))}, "had 1 values for 2 columns"},
        {"continuation first",
         {fake::Bytes(Le32(1)), fake::TextMore("x")},
         "without a first piece"},
        {"field for text", {fake::Bytes(Le32(1)), fake::Bytes(Le32(2))}, "field value for text"},
        {"unfinished text", {fake::Bytes(Le32(1)), fake::Text("a", 1)}, "still expected more"},
        {"too many values",
         {fake::Bytes(Le32(1)), fake::Text("a"), fake::Bytes(Le32(3))},
         "table with 2 columns"},
    };
    for (const Case &c : cases) {
        fake::Reset();
        fake::Table t;
        t.name = "T";
        t.defs = {fake::Def("A", FIELD_TYPE_INTEGER),
                  fake::Def("B", FIELD_TYPE_TEXT, 0, FIELD_CLASS_TEXT)};
        t.storedTypes = {1, 3};
        t.records = {{50, c.calls}};
        fake::script.tables = {t};
        // Assigning a new Recorder clears the lines and counters of the case before, while the
        // object that sessions refer to stays the same.
        recorder = Recorder();
        Open().Run();
        // This must be an ASSERT, because the failure message below calls front(), which is not
        // allowed on an empty list.
        ASSERT_FALSE(recorder.anomalies.empty()) << c.what;
        bool found = false;
        // One fault may bring more than one anomaly, so the expected text is looked for in all of
        // them.
        for (const std::string &a : recorder.anomalies)
            found = found || a.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << c.what << ": " << recorder.anomalies.front();
    }
}

TEST_F(HostSession, RestoredPositionCarriesTheStreamPositionInItsFirstBytes) {
    recorder.stopAtRecord = 0;
    rbhost::Session &session = Open();
    ASSERT_EQ(session.Run(), rbhost::RunStatus::Stopped);
    rbhost::SavedPosition saved = session.SavePosition();
    EXPECT_EQ(saved.streamPosition, 200u);  // the record after the one that stopped
    // Reading on leaves the saved place well behind: the break means the filter has already loaded
    // the next table, so the restore has to bring back the table as well as the offset.
    ASSERT_EQ(session.Read(), rbhost::ReadOutcome::SectionBreak);

    EXPECT_EQ(session.RestorePosition(saved), 0);
    EXPECT_EQ(fake::log.lastSeekPos, 200u);
    // The table definition was given back along with the position, which spares the filter a
    // catalog read when it seeks.
    EXPECT_EQ(fake::log.sectionDataSets, 1);
    // Clearing makes the indexes below count from the restored read: eight values at 0 to 7, "end
    // 200" at 8 and the section break at 9. No name or ready line comes again.
    recorder.events.clear();
    EXPECT_EQ(session.Read(), rbhost::ReadOutcome::SectionBreak);
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[recorder.events.size() - 2], "end 200");
    // The restored section view still knows the column kinds.
    EXPECT_EQ(recorder.events[0], "v0 null");
    EXPECT_EQ(recorder.events[7], "v7 text 1 [x]");
}

TEST_F(HostSession, ReadRecordAtDeliversThatRecordAgain) {
    rbhost::Session &session = Open();
    ASSERT_TRUE(session.BeginSection());
    // Drops the name and ready lines of BeginSection. What is left must be the record alone, eight
    // values and its end, which makes nine.
    recorder.events.clear();
    EXPECT_EQ(session.ReadRecordAt(200), 0);
    ASSERT_EQ(recorder.events.size(), 9u);
    EXPECT_EQ(recorder.events.back(), "end 200");
}

// Both sessions stop after their first record, so the reads interleave: one, two, one, two. The
// scripts are the same, so a callback reaching the wrong session would make the two event lists
// differ.
TEST_F(HostSession, CallbacksReachTheirOwnSessionThroughTheUserValues) {
    // Two sessions read at the same time; each gets only its own records.
    Recorder first, second;
    first.stopAtRecord = 0;
    second.stopAtRecord = 0;
    HostFile a{}, b{};
    rbhost::Session one(FakeFilter(), first);
    rbhost::Session two(FakeFilter(), second);
    ASSERT_TRUE(one.OpenHostFile(&a, "A2.RBF").ok());
    ASSERT_TRUE(two.OpenHostFile(&b, "B2.RBF").ok());
    EXPECT_EQ(one.Run(), rbhost::RunStatus::Stopped);
    EXPECT_EQ(two.Run(), rbhost::RunStatus::Stopped);
    EXPECT_EQ(one.Run(), rbhost::RunStatus::Eof);
    EXPECT_EQ(two.Run(), rbhost::RunStatus::Eof);
    EXPECT_EQ(first.events, second.events);
    // The total goes on counting across the stop: one record in the first Run and three in the
    // second.
    EXPECT_EQ(one.recordsTotal(), 4u);
    EXPECT_EQ(two.recordsTotal(), 4u);
}

TEST_F(HostSession, TraceNamesEveryHostCallInOrder) {
    struct Lines : rbhost::CallObserver {
        std::vector<std::string> lines;
        void OnCallLine(const std::string &line) override { lines.push_back(line); }
    } lines;
    rbhost::SessionOptions options;
    options.observer = &lines;
    Open(options).Run();
    // The session must go before lines does, since lines is local to this test while the fixture's
    // session would outlive it. It also puts the closing calls in the trace.
    CloseSession();
    std::vector<std::string> calls;
    for (const std::string &line : lines.lines)
        if (line.rfind("Fx", 0) == 0) calls.push_back(line.substr(0, line.find('(')));
    // The calls of the lifecycle, in order, with the SO registrations between LocalUp and
    // StreamOpen.
    auto at = [&](const std::string &name) {
        // Gives the index of the first call with that name, so the comparisons below are about
        // first occurrences; later repeats, such as the second table's calls, do not matter.
        return std::find(calls.begin(), calls.end(), name) - calls.begin();
    };
    EXPECT_LT(at("FxAllocProc"), at("FxLocalUp"));
    EXPECT_LT(at("FxLocalUp"), at("FxSetSoRtn"));
    EXPECT_LT(at("FxSetUser"), at("FxStreamOpen"));
    EXPECT_LT(at("FxStreamOpen"), at("FxStreamSection"));
    EXPECT_LT(at("FxStreamSection"), at("FxStreamRead"));
    EXPECT_LT(at("FxStreamRead"), at("FxStreamClose"));
    EXPECT_LT(at("FxStreamClose"), at("FxLocalDown"));
    EXPECT_LT(at("FxLocalDown"), at("FxFreeProc"));
    // One registration for each routine the filter calls, and below it one FxStreamSection for
    // each of the two tables.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FxSetSoRtn"), 10);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FxStreamSection"), 2);
    // Callback lines start with "SO" and were left out of calls, so the full trace is searched.
    // The line wanted is the section break: code 3 at position 0.
    bool sawBreak = false;
    for (const std::string &line : lines.lines)
        sawBreak = sawBreak || line.find("SO 5 Break(3, 0, U1, U2)") != std::string::npos;
    EXPECT_TRUE(sawBreak);
}

}  // namespace
