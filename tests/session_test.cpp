// SPDX-License-Identifier: MIT
// Whole sessions through the routine table: sections and field definitions, the read loop and
// record chain, breaks, save points and restores, and damaged chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "db_builder.h"
#include "filter_session.h"
#include "proc_data.h"

namespace {

using namespace rbtest;

std::string Break(uint32_t code, uint32_t position, int32_t answer) {
    return "BREAK " + std::to_string(code) + " " + std::to_string(position) + " -> " +
           std::to_string(answer) + "\n";
}

constexpr const char *kSectionTail = "FIELDS_END\nSLOT99 84 260455 0 0\n";

Database Shop() {
    Table customer{.name = "CUSTOMER",
                   .columns = {{"ID", COL_INTEGER}, {"NAME", COL_TEXT, 6}, {"SINCE", COL_DATE}},
                   .records = {{.fields = {Int(1), Text("Ann"), Date(0x01020304)}},
                               Dead(),
                               {.fields = {Int(2), Null(), Null()}, .oddLink = true},
                               Dead(-3),
                               {.fields = {Int(3), Text("Bo"), Date(5)}}}};
    Table rules{
        .name = "RULES   ", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(9)}}}};
    Table hidden{.name = "HIDDEN",
                 .columns = {{"X", COL_INTEGER}},
                 .records = {{.fields = {Int(9)}}},
                 .recordCount = 65535};
    Table orders{.name = "ORDERS",
                 .columns = {{"NO", COL_INTEGER}, {"NOTE", COL_VARTEXT}, {"TOTAL", COL_DECIMAL}},
                 .records = {{.fields = {Int(10), VarText("first order"), Decimal(1250)}},
                             {.fields = {Int(11), VarText(""), Null()}}}};
    return Database{.tables = {customer, rules, hidden, orders}};
}

TEST(Session, WholeFileTrace) {
    BuiltDatabase built = Build(Shop());
    FilterSession s(built);
    ASSERT_EQ(s.Open(), 0);
    const std::vector<uint32_t> c = built.tables[0].LivePositions();
    const std::vector<uint32_t> o = built.tables[3].LivePositions();
    ASSERT_EQ(c.size(), 3u);
    ASSERT_EQ(o.size(), 2u);
    std::string want =
        "SECTION_TYPE 2 0 0\nSECTION_NAME \"CUSTOMER\"\nFIELDS_BEGIN\n"
        "FIELD_DEF w=10 name=\"ID      \" type=0 fmt=0 flags=0 opts=0 class=2\n"
        "FIELD_DEF w=8 name=\"NAME    \" type=12 fmt=0 flags=0 opts=0 class=1\n"
        "FIELD_DEF w=8 name=\"SINCE   \" type=0 fmt=6 flags=2179328 opts=1616 class=2\n";
    want += kSectionTail;
    want += "FIELD 01000000\nTEXT \"Ann\" len=3 more=0\nFIELD 04030201\n" + Break(5, c[0], 0);
    want += "FIELD 02000000\nTEXT null len=0 more=0\nFIELD null\n" + Break(5, c[1], 0);
    want += "FIELD 03000000\nTEXT \"Bo\" len=2 more=0\nFIELD 05000000\n" + Break(5, c[2], 0);
    want += Break(3, 0, 1);
    want +=
        "SECTION_TYPE 2 0 0\nSECTION_NAME \"ORDERS  \"\nFIELDS_BEGIN\n"
        "FIELD_DEF w=10 name=\"NO      \" type=0 fmt=0 flags=0 opts=0 class=2\n"
        "FIELD_DEF w=25 name=\"NOTE    \" type=12 fmt=0 flags=0 opts=0 class=1\n"
        "FIELD_DEF w=15 name=\"TOTAL   \" type=8 fmt=1 flags=8 opts=2 class=2\n";
    want += kSectionTail;
    want += "FIELD 0A000000\nTEXT \"first order\" len=11 more=0\nFIELD 3A12500000000000\n" +
            Break(5, o[0], 0);
    want += "FIELD 0B000000\nTEXT \"\" len=0 more=0\nFIELD null\n" + Break(5, o[1], 0);
    want += Break(2, 0, 1);
    EXPECT_EQ(s.ReadAll(), want);
    EXPECT_TRUE(s.rec.AllUsersAre(s.rec.user1(), s.rec.user2()));
}

// Where the records lie in the data file changes positions and host operations, never values.
TEST(Session, RecordPlacementChangesNoValue) {
    auto values = [](Database db) {
        FilterSession s(Build(db));
        EXPECT_EQ(s.Open(), 0);
        s.ReadAll();
        std::string out;
        for (const SoCall &call : s.rec.Calls())
            if (call.id != RTN_BREAK || call.code() != BREAK_RECORD) out += call.ToString() + "\n";
        return std::make_pair(out, s.data->Count(OpKind::Seek));
    };
    Database base = Shop();
    for (int i = 0; i < 40; ++i)
        base.tables[0].records.push_back({.fields = {Int(100 + i), Text("r" + std::to_string(i)),
                                                     Date(static_cast<uint32_t>(i))}});
    const auto [reference, baseSeeks] = values(base);
    struct Case {
        Order order;
        uint32_t gap;
        TextPlace place;
    };
    for (Case c : {Case{Order::Interleaved, 0, TextPlace::AfterRecord},
                   Case{Order::Reversed, 0, TextPlace::TextArea},
                   Case{Order::Shuffled, 3000, TextPlace::TextArea},
                   Case{Order::Sequential, 2100, TextPlace::AfterRecord}}) {
        SCOPED_TRACE(static_cast<int>(c.order));
        Database db = base;
        db.order = c.order;
        db.recordGap = c.gap;
        db.textPlace = c.place;
        const auto [trace, seeks] = values(db);
        EXPECT_EQ(trace, reference);
        if (c.gap > 2048) {
            EXPECT_GT(seeks, baseSeeks);  // hops that leave the buffer
        }
    }
}

// Records in chain order inside one buffer cost no host operation beyond the refills.
TEST(Session, ChainOrderReadsEachBufferOnce) {
    Database db{.tables = {{.name = "T", .columns = {{"N", COL_INTEGER}, {"S", COL_TEXT, 20}}}}};
    for (int i = 0; i < 2000; ++i) db.tables[0].records.push_back({.fields = {Int(i), Text("x")}});
    BuiltDatabase built = Build(db);
    FilterSession s(built);
    ASSERT_EQ(s.Open(), 0);
    s.ReadAll();
    EXPECT_EQ(s.rec.Count(RTN_BREAK), 2001);
    // Each buffer is read once: a hop seeks the host file only when the next header starts
    // past the buffered bytes, and the refill after it then needs no seek of its own.
    const int buffers = static_cast<int>((built.data.size() + 2047) / 2048);
    EXPECT_LE(s.data->Count(OpKind::Read), buffers + 1);
    EXPECT_LE(s.data->Count(OpKind::Seek), buffers);
    EXPECT_EQ(s.data->Count(OpKind::Tell), s.data->Count(OpKind::Read));
}

TEST(Session, BreakStopsMidTableAndTheNextReadGoesOn) {
    Database db{
        .tables = {
            {.name = "T",
             .columns = {{"N", COL_INTEGER}},
             .records = {{.fields = {Int(1)}}, {.fields = {Int(2)}}, {.fields = {Int(3)}}}}}};
    BuiltDatabase built = Build(db);
    const std::vector<uint32_t> p = built.tables[0].LivePositions();
    FilterSession s(built);
    ASSERT_EQ(s.Open(), 0);
    s.rec.QueueAnswers({0, 1});
    s.Section();
    EXPECT_EQ(s.Read(), 0);
    PositionData where = s.GetPosition();
    EXPECT_EQ(where.recordsDone, 2);
    EXPECT_EQ(where.recordPos, p[2]);
    EXPECT_EQ(s.Tell(), p[2]);  // the stream stands on the third record's fields
    s.rec.Clear();
    s.Read();
    EXPECT_EQ(s.rec.Trace(), "FIELD 03000000\n" + Break(5, p[2], 0) + Break(2, 0, 1));

    // A stop on the last record still makes the section break in the same call.
    FilterSession t(built);
    ASSERT_EQ(t.Open(), 0);
    t.rec.QueueAnswers({0, 0, 1});
    t.Section();
    t.Read();
    EXPECT_EQ(t.rec.Trace({RTN_BREAK}),
              Break(5, p[0], 0) + Break(5, p[1], 0) + Break(5, p[2], 1) + Break(2, 0, 1));
}

TEST(Session, EmptyTablesAndTablesWithoutColumns) {
    Database db{
        .tables = {{.name = "EMPTY", .columns = {{"N", COL_INTEGER}}},
                   {.name = "NOCOLS", .columns = {}, .records = {{.fields = {}}, {.fields = {}}}}}};
    BuiltDatabase built = Build(db);
    const std::vector<uint32_t> p = built.tables[1].LivePositions();
    FilterSession s(built);
    ASSERT_EQ(s.Open(), 0);
    s.ReadAll();
    EXPECT_EQ(s.rec.Trace({RTN_BREAK, RTN_FIELDS_BEGIN, RTN_FIELD_DEF, RTN_FIELDS_END}),
              "FIELDS_BEGIN\nFIELD_DEF w=10 name=\"N       \" type=0 fmt=0 flags=0 opts=0 class=2\n"
              "FIELDS_END\n" +
                  Break(3, 0, 1) + "FIELDS_BEGIN\nFIELDS_END\n" + Break(5, p[0], 0) +
                  Break(5, p[1], 0) + Break(2, 0, 1));
}

// Members a column's row does not set carry over from the previous column.
TEST(Session, FieldDefinitionsCarryOverAndClampTextWidths) {
    Database db{
        .settings = {.dateFormat = "DD-MMM-YYYY", .dateCodes = {2, 0, 3}, .decimalSetting = 7},
        .tables = {{.name = "T",
                    .columns = {{"T4", COL_TEXT, 4},
                                {"D", COL_DATE},
                                {"T100", COL_TEXT, 100},
                                {"TM", -COL_TIME},
                                {"R", COL_REAL},
                                {"T20", COL_TEXT, 20},
                                {"V", COL_VARTEXT},
                                {"DEC", COL_DECIMAL},
                                {"DBL", COL_DOUBLE}}}}};
    FilterSession s(Build(db));
    ASSERT_EQ(s.Open(), 0);
    s.Section();
    const uint32_t dateFlags = 0x200000 | 0x2000 | 0x8000 | 0x200;
    const std::string df = std::to_string(dateFlags);
    EXPECT_EQ(s.rec.Trace({RTN_FIELD_DEF}),
              "FIELD_DEF w=8 name=\"T4      \" type=12 fmt=0 flags=0 opts=0 class=1\n"
              "FIELD_DEF w=11 name=\"D       \" type=0 fmt=6 flags=" +
                  df +
                  " opts=1664 class=2\n"
                  "FIELD_DEF w=40 name=\"T100    \" type=12 fmt=6 flags=" +
                  df +
                  " opts=1664 class=1\n"
                  "FIELD_DEF w=8 name=\"TM      \" type=1 fmt=7 flags=262144 opts=4096 class=2\n"
                  "FIELD_DEF w=8 name=\"R       \" type=2 fmt=0 flags=0 opts=4096 class=2\n"
                  "FIELD_DEF w=20 name=\"T20     \" type=12 fmt=0 flags=0 opts=4096 class=1\n"
                  "FIELD_DEF w=25 name=\"V       \" type=12 fmt=0 flags=0 opts=4096 class=1\n"
                  "FIELD_DEF w=15 name=\"DEC     \" type=8 fmt=1 flags=8 opts=7 class=2\n"
                  "FIELD_DEF w=15 name=\"DBL     \" type=4 fmt=0 flags=0 opts=7 class=2\n");
}

// A save point taken between reads, restored after further reads, continues exactly as the
// first time: with SectionData given back, and with PositionData alone while another table
// is loaded.
TEST(Session, SavePointRestoresExactly) {
    Database db = Shop();
    for (int i = 0; i < 30; ++i)
        db.tables[3].records.push_back(
            {.fields = {Int(50 + i), VarText("n" + std::to_string(i)), Decimal(i)}});
    db.recordGap = 700;
    BuiltDatabase built = Build(db);
    // Reads on from where the last read stopped, announcing each new section, to the end.
    auto readOn = [](FilterSession &s) {
        for (int reads = 0; reads < 100; ++reads) {
            s.Read();
            const SoCall &last = s.rec.Calls().back();
            if (last.id == RTN_BREAK && last.code() == BREAK_EOF) break;
            if (last.id == RTN_BREAK && last.code() == BREAK_SECTION) s.Section();
        }
    };
    for (bool withSection : {true, false}) {
        SCOPED_TRACE(withSection);
        FilterSession s(built);
        ASSERT_EQ(s.Open(), 0);
        s.Section();
        s.rec.QueueAnswers({1});  // stop after the first record
        s.Read();
        PositionData saved = s.GetPosition();
        saved.seekPos = s.Tell();
        SectionData savedSection = s.GetSection();
        s.rec.Clear();
        readOn(s);  // to the end: the rest of CUSTOMER, then ORDERS
        const std::string first = s.rec.Trace();
        // Now ORDERS is loaded; go back into CUSTOMER.
        ASSERT_EQ(s.GetSection().loadedTable, 3);
        MemFile *schema = s.fs.FilesNamed("SAMPLE1.RBF").at(0);
        const int schemaReads = schema->Count(OpKind::Read);
        s.SetPosition(saved);
        if (withSection) s.SetSection(savedSection);
        EXPECT_EQ(s.Seek(), 0);
        EXPECT_EQ(s.Tell(), saved.seekPos);
        // Only a PositionData naming another table reloads it: one entry and one column block.
        EXPECT_EQ(schema->Count(OpKind::Read) - schemaReads, withSection ? 0 : 2);
        EXPECT_EQ(s.GetPosition().nextRecord, saved.nextRecord);
        // Given back, SectionData is used as it is and columnIndex keeps its value; reloaded,
        // columnIndex is the reloaded table's columnCount.
        EXPECT_EQ(s.proc->priv.work.columnIndex, withSection ? 2 : 3);
        s.rec.Clear();
        s.rec.SetColumnValueSizes({4, 4, 4});  // CUSTOMER's values, announced before the save
        readOn(s);
        EXPECT_EQ(s.rec.Trace(), first);
    }
}

// What a host is given, one line per call, the break answers left out.
std::vector<std::string> Delivered(const SoRecorder &rec, size_t from = 0) {
    std::vector<std::string> out;
    const std::vector<SoCall> &calls = rec.Calls();
    for (size_t i = from; i < calls.size(); ++i) {
        const SoCall &call = calls[i];
        out.push_back(call.id == RTN_BREAK ? "BREAK " + std::to_string(call.code()) + " " +
                                                 std::to_string(call.position())
                                           : call.ToString());
    }
    return out;
}

// The code of the last break in the recorder's log, 0 when there is none.
uint32_t LastBreak(const SoRecorder &rec) {
    const std::vector<SoCall> &calls = rec.Calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->id == RTN_BREAK) return it->code();
    return 0;
}

// Reads on from where the session stands, announcing each new section, answering `answer` to
// every record (1 to section breaks and the end), until the end or, with toTableEnd, until the
// first section break or the end.
void ReadOn(FilterSession &s, int32_t answer, bool toTableEnd) {
    s.rec.SetDefaultAnswer(
        [answer](uint32_t code, uint32_t) { return code == BREAK_RECORD ? answer : 1; });
    for (int reads = 0; reads < 200; ++reads) {
        s.Read();
        const uint32_t last = LastBreak(s.rec);
        if (last == BREAK_EOF || (toTableEnd && last == BREAK_SECTION)) return;
        if (last == BREAK_SECTION) s.Section();
    }
    ADD_FAILURE() << "no end after 200 reads";
}

// The link of a table's last record is never followed (the record count ends the table), so
// any value there is legitimate: 0, an earlier record of the table, or the record itself. A host
// that saves its place at every record and at every table start, and later comes back to each
// place in turn, must be given exactly what the read without restores gave from that place on:
// the chain guard never ends a table whose chain has no loop. Every table of one to six records
// with each such last link, in both tables of a database; restores with and without
// SectionData; a host that reads on in one call, and one that stops after every record.
TEST(SavePoints, EveryPlaceGivesBackWhatTheStraightReadGave) {
    struct Variant {
        size_t records;
        std::optional<size_t> lastLink;  // none: the link is 0
    };
    std::vector<Variant> variants;
    for (size_t n = 1; n <= 6; ++n) {
        variants.push_back({n, std::nullopt});
        for (size_t to = 0; to < n; ++to) variants.push_back({n, to});
    }
    auto table = [](const char *name, const Variant &v, int base) {
        Table t{.name = name, .columns = {{"N", COL_INTEGER}}};
        for (size_t i = 0; i < v.records; ++i)
            t.records.push_back({.fields = {Int(base + static_cast<int>(i))}});
        t.records.back().linkTo = v.lastLink;
        return t;
    };
    struct Place {
        PositionData position;
        SectionData section;
        size_t from;  // index in the straight read's calls where what follows the place begins
    };
    for (const Variant &a : variants) {
        for (const Variant &b : variants) {
            auto name = [](const Variant &v) {
                return std::to_string(v.records) + " records, the last linking to " +
                       (v.lastLink ? "record " + std::to_string(*v.lastLink) : "0");
            };
            SCOPED_TRACE("A: " + name(a) + "; B: " + name(b));
            const BuiltDatabase built =
                Build(Database{.tables = {table("A", a, 100), table("B", b, 200)}});
            FilterSession s(built);
            ASSERT_EQ(s.Open(), 0);

            // The straight read, stopping after every record to save the place.
            std::vector<Place> places;
            auto save = [&] {
                PositionData p = s.GetPosition();
                p.seekPos = s.Tell();
                places.push_back({p, s.GetSection(), s.rec.Calls().size()});
            };
            s.Section();
            save();
            s.rec.SetDefaultAnswer(1);
            for (int reads = 0; reads < 100; ++reads) {
                s.Read();
                const uint32_t last = LastBreak(s.rec);
                if (last == BREAK_EOF) break;
                if (last == BREAK_SECTION) s.Section();
                save();
            }
            const std::vector<std::string> straight = Delivered(s.rec);
            ASSERT_EQ(LastBreak(s.rec), static_cast<uint32_t>(BREAK_EOF));
            ASSERT_EQ(places.size(), a.records + b.records);
            // It delivers every record of both tables, in chain order.
            std::vector<uint32_t> positions;
            for (const SoCall &call : s.rec.Calls(RTN_BREAK))
                if (call.code() == BREAK_RECORD) positions.push_back(call.position());
            std::vector<uint32_t> want = built.tables[0].LivePositions();
            for (uint32_t p : built.tables[1].LivePositions()) want.push_back(p);
            ASSERT_EQ(positions, want);
            // And reading on in one call gives the same.
            {
                FilterSession t(built);
                ASSERT_EQ(t.Open(), 0);
                t.ReadAll();
                ASSERT_EQ(Delivered(t.rec), straight);
            }

            // Back to each place in turn, each time after the read of the place before.
            for (bool toTableEnd : {true, false}) {
                for (bool withSection : {true, false}) {
                    for (int32_t answer : {0, 1}) {
                        for (size_t k = 0; k < places.size(); ++k) {
                            SCOPED_TRACE("place " + std::to_string(k) + " section " +
                                         std::to_string(withSection) + " answer " +
                                         std::to_string(answer) + " to table end " +
                                         std::to_string(toTableEnd));
                            const Place &place = places[k];
                            s.SetPosition(place.position);
                            if (withSection) s.SetSection(place.section);
                            ASSERT_EQ(s.Seek(), 0);
                            s.rec.Clear();
                            ReadOn(s, answer, toTableEnd);
                            size_t end = straight.size();
                            if (toTableEnd)
                                for (size_t i = place.from; i < straight.size(); ++i)
                                    if (straight[i] == "BREAK 3 0" || straight[i] == "BREAK 2 0") {
                                        end = i + 1;
                                        break;
                                    }
                            ASSERT_EQ(Delivered(s.rec),
                                      std::vector<std::string>(straight.begin() + place.from,
                                                               straight.begin() + end));
                        }
                    }
                }
            }
        }
    }
}

TEST(Session, RestoreOfPositionPastTheTablesFails) {
    FilterSession s(Build(Shop()));
    ASSERT_EQ(s.Open(), 0);
    for (int16_t index : {int16_t{4}, int16_t{90}, int16_t{-1}}) {
        PositionData p = s.GetPosition();
        p.tableIndex = index;
        s.SetPosition(p);
        EXPECT_EQ(s.Seek(), 1) << index;
    }
}

TEST(Session, ReadRecordReplaysAReportedRecord) {
    BuiltDatabase built = Build(Shop());
    const std::vector<uint32_t> c = built.tables[0].LivePositions();
    FilterSession s(built);
    ASSERT_EQ(s.Open(), 0);
    s.Section();
    s.rec.QueueAnswers({0, 1});
    s.Read();
    const std::string secondRecord = s.rec.Trace({RTN_FIELD, RTN_TEXT}).substr(0);
    PositionData before = s.GetPosition();
    s.rec.Clear();
    EXPECT_EQ(s.ReadRecord(c[0]), 0);
    EXPECT_EQ(s.rec.Trace(),
              "FIELD 01000000\nTEXT \"Ann\" len=3 more=0\nFIELD 04030201\n" + Break(5, c[0], 0));
    PositionData after = s.GetPosition();
    EXPECT_EQ(after.recordsDone, before.recordsDone + 1);
    EXPECT_EQ(after.nextRecord, before.nextRecord);
    EXPECT_EQ(after.recordPos, before.recordPos);
}

// Field routines that ask FxStreamTell where the data stream stands, as a host may do.
struct TellProbe {
    static inline FxStreamTellFn tell = nullptr;
    static inline BufferedStream *stream = nullptr;
    static inline std::vector<uint32_t> seen;
    static void Note() {
        uint32_t at = 0;
        tell(stream, &at);
        seen.push_back(at);
    }
    static void RBF_CALL Field(const void *, uint32_t, uint32_t) { Note(); }
    static void RBF_CALL Text(const char *, uint32_t, uint32_t, uint32_t, uint32_t) { Note(); }
};

TEST(Session, TellFromAFieldRoutineStandsAfterWhatWasFetched) {
    // Records of 354 bytes one after another: as 2048 and 354 have no common factor but 2, the
    // buffer's end falls at every even place of some record, so that fields read from the buffer
    // and fields fetched across a refill both meet the host with the stream right after the
    // field (a null text skipped whole), or after the piece of a text just passed on.
    Table table{.name = "WIDE",
                .columns = {{"ID", COL_INTEGER},
                            {"BODY", COL_TEXT, 302},
                            {"AMOUNT", COL_DECIMAL},
                            {"PRICE", COL_REAL},
                            {"DAY", COL_DATE},
                            {"AT", COL_TIME},
                            {"RATIO", COL_DOUBLE},
                            {"CODE", COL_TEXT, 6},
                            {"QTY", COL_INTEGER}}};
    constexpr int kRecords = 1100;
    auto nulls = [](size_t record) { return record % 3 == 1; };
    for (int i = 0; i < kRecords; ++i)
        table.records.push_back(
            {.fields = {Int(i), nulls(i) ? Null() : Text(std::string(130 + i % 150, 'b')),
                        Decimal(-125 * i), Real(1.5f), Date(7), Time(60), Double(0.5),
                        nulls(i) ? Null() : Text("ab"), Int(3)}});
    BuiltDatabase built = Build(Database{.tables = {table}});
    std::vector<uint32_t> want;
    for (size_t r = 0; r < built.tables[0].records.size(); ++r) {
        const BuiltRecord &record = built.tables[0].records[r];
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const uint32_t start = record.fieldPositions[i];
            const uint32_t size = StoredFieldSize(table.columns[i]);
            if (table.columns[i].type != COL_TEXT || nulls(r)) {
                want.push_back(start + size);
                continue;
            }
            for (uint32_t piece = 0; piece < size; piece += RBF_TEXT_PIECE_MAX)
                want.push_back(start + std::min<uint32_t>(size, piece + RBF_TEXT_PIECE_MAX));
        }
    }

    // Once through the read loop, then each record through FxStreamReadRecord.
    for (bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "FxStreamReadRecord" : "FxStreamRead");
        FilterSession s(built);
        ASSERT_EQ(s.Open(), 0);
        TellProbe::tell = reinterpret_cast<FxStreamTellFn>(s.rtns[FX_ENTRY_STREAM_TELL - 1]);
        TellProbe::stream = s.stream;
        TellProbe::seen.clear();
        const auto setSoRtn = reinterpret_cast<FxSetSoRtnFn>(s.rtns[FX_ENTRY_SET_SO_RTN - 1]);
        setSoRtn(RTN_FIELD, reinterpret_cast<SoRtn>(&TellProbe::Field), s.proc);
        setSoRtn(RTN_TEXT, reinterpret_cast<SoRtn>(&TellProbe::Text), s.proc);
        setSoRtn(RTN_TEXT_MORE, reinterpret_cast<SoRtn>(&TellProbe::Text), s.proc);
        if (oneByOne) {
            s.Section();
            for (uint32_t position : built.tables[0].LivePositions()) s.ReadRecord(position);
        } else {
            s.ReadAll();
        }
        EXPECT_EQ(TellProbe::seen, want);
    }
}

// The field and text slots are read at the start of each read: one left at the default routine
// gets no call, and a slot the host changes between two reads takes effect from the next one.
TEST(Session, FieldSlotsAsTheyStandAtEachRead) {
    FilterSession s(Build(Shop()));
    ASSERT_EQ(s.Open(), 0);
    const auto setSoRtn = reinterpret_cast<FxSetSoRtnFn>(s.rtns[FX_ENTRY_SET_SO_RTN - 1]);
    s.rec.SetDefaultAnswer(1);  // a record a read
    setSoRtn(RTN_FIELD, nullptr, s.proc);
    s.Section();
    s.Read();
    s.rec.Register(s.rtns.data(), s.proc);
    setSoRtn(RTN_TEXT, nullptr, s.proc);
    s.Read();
    s.rec.Register(s.rtns.data(), s.proc);
    s.Read();
    EXPECT_EQ(s.rec.Trace({RTN_FIELD, RTN_TEXT}),
              "TEXT \"Ann\" len=3 more=0\n"
              "FIELD 02000000\nFIELD null\n"
              "FIELD 03000000\nTEXT \"Bo\" len=2 more=0\nFIELD 05000000\n");
}

TEST(Session, UserValuesEndEveryCall) {
    Database db = Shop();
    FilterSession s(Build(db));
    s.rec.SetUserValues(7, 9);
    s.rec.Register(s.rtns.data(), s.proc);
    ASSERT_EQ(s.Open(), 0);
    s.ReadAll();
    EXPECT_GT(s.rec.Calls().size(), 20u);
    EXPECT_TRUE(s.rec.AllUsersAre(7, 9));
}

// ---------------------------------------------------------------- decisions for bad input

// A chain that loops among passed-over records, or leaves the data file, before a live record:
// the walk ends and the host is told the table ended, with no invented record.
TEST(DamagedChains, EndTheTableInsteadOfLooping) {
    struct Case {
        const char *what;
        Table table;
    };
    auto dead = [](std::optional<size_t> to, std::optional<uint32_t> link = {}) {
        Record r = Dead();
        r.linkTo = to;
        r.link = link;
        return r;
    };
    const std::vector<Case> cases = {
        {"first hop loops on itself",
         {.name = "T", .columns = {{"N", COL_INTEGER}}, .records = {dead(0)}, .recordCount = 3}},
        {"first hops loop round three records",
         {.name = "T",
          .columns = {{"N", COL_INTEGER}},
          .records = {dead(1), dead(2), dead(0)},
          .recordCount = 2}},
        {"first hop leaves the file",
         {.name = "T",
          .columns = {{"N", COL_INTEGER}},
          .records = {dead({}, 0x7FFFFFF0)},
          .recordCount = 1}},
        {"a later hop loops",
         {.name = "T",
          .columns = {{"N", COL_INTEGER}},
          .records = {{.fields = {Int(1)}}, dead(2), dead(1)},
          .recordCount = 5}},
        {"a later hop leaves the file",
         {.name = "T",
          .columns = {{"N", COL_INTEGER}},
          .records = {{.fields = {Int(1)}, .link = 0xFFFFFF00}},
          .recordCount = 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Database db{.tables = {c.table,
                               {.name = "NEXT",
                                .columns = {{"N", COL_INTEGER}},
                                .records = {{.fields = {Int(42)}}}}}};
        FilterSession s(Build(db));
        ASSERT_EQ(s.Open(), 0);
        s.rec.SetBreakLimit(100);
        s.ReadAll(20);
        EXPECT_FALSE(s.rec.breakLimitHit());
        // The damaged table gives at most the records it really has, then the next table.
        std::string breaks = s.rec.Trace({RTN_BREAK, RTN_SECTION_NAME});
        EXPECT_NE(breaks.find("SECTION_NAME \"NEXT    \""), std::string::npos) << breaks;
        EXPECT_LE(s.rec.Count(RTN_FIELD), 2);
        EXPECT_EQ(s.rec.Calls(RTN_FIELD).back().bytes, (std::vector<uint8_t>{42, 0, 0, 0}));
    }
}

// Record counts from 32768 to 65534 are taken unsigned: the whole table is read.
TEST(DamagedChains, RecordCountAboveSignedRange) {
    Database db{.tables = {{.name = "BIG", .columns = {{"N", COL_INTEGER}}}}};
    for (int i = 0; i < 33000; ++i) db.tables[0].records.push_back({.fields = {Int(i)}});
    FilterSession s(Build(db));
    ASSERT_EQ(s.Open(), 0);
    s.ReadAll();
    EXPECT_EQ(s.rec.Count(RTN_FIELD), 33000);
    EXPECT_EQ(s.rec.Calls(RTN_FIELD).back().bytes, (std::vector<uint8_t>{0xE7, 0x80, 0, 0}));
    EXPECT_EQ(s.rec.Calls().back().code(), static_cast<uint32_t>(BREAK_EOF));
}

// A zero answer to a section break or the end still ends the read; past the last table every
// further read reports the end again and decodes nothing.
TEST(DamagedChains, ZeroAnswersToSectionAndEndNeverReadOn) {
    BuiltDatabase built = Build(Shop());
    FilterSession s(built);
    ASSERT_EQ(s.Open(), 0);
    s.rec.SetDefaultAnswer(0);
    s.Section();
    s.Read();
    EXPECT_EQ(s.rec.Calls().back().code(), static_cast<uint32_t>(BREAK_SECTION));
    EXPECT_EQ(s.rec.Count(RTN_BREAK), 4);
    s.Section();
    s.Read();
    EXPECT_EQ(s.rec.Calls().back().code(), static_cast<uint32_t>(BREAK_EOF));
    const int fields = s.rec.Count(RTN_FIELD);
    for (int i = 0; i < 3; ++i) {
        s.rec.Clear();
        s.Read();
        EXPECT_EQ(s.rec.Trace(), Break(2, 0, 0));
    }
    EXPECT_EQ(s.GetPosition().tableIndex, 4);  // never beyond tableCount
    EXPECT_GT(fields, 0);
}

// A host that registered no break routine still gets a read that returns: the default answer
// stops after every record.
TEST(DamagedChains, NoBreakRoutineStopsAfterEachRecord) {
    FilterSession s(Build(Shop()));
    ASSERT_EQ(s.Open(), 0);
    reinterpret_cast<FxSetSoRtnFn>(s.rtns[FX_ENTRY_SET_SO_RTN - 1])(RTN_BREAK, nullptr, s.proc);
    s.Section();
    s.Read();
    EXPECT_EQ(s.rec.Trace({RTN_FIELD}), "FIELD 01000000\nFIELD 04030201\n");
    EXPECT_EQ(s.GetPosition().recordsDone, 1);
}

// A SectionData given back by the host with more than 200 columns, names without their NUL or
// a type word outside the eight types is used within its 200 entries and 8-character names.
TEST(DamagedChains, HostBlocksStayWithinTheirBounds) {
    BuiltDatabase built = Build(Shop());
    FilterSession s(built);
    ASSERT_EQ(s.Open(), 0);
    SectionData section = s.GetSection();
    section.columnCount = 300;
    for (ColumnEntry &c : section.columns) {
        std::memset(c.name, 'N', 8);
        c.nameEnd = 'X';
        c.type = 12;
        c.width = 4;
    }
    section.columns[1].type = INT16_MIN;
    PositionData p = s.GetPosition();
    p.tableNameEnd = 'Z';
    s.SetSection(section);
    s.SetPosition(p);
    s.Section();
    EXPECT_EQ(s.rec.Count(RTN_FIELD_DEF), 200);
    for (const SoCall &call : s.rec.Calls(RTN_FIELD_DEF)) {
        EXPECT_STREQ(call.def.name, "NNNNNNNN");
        EXPECT_EQ(call.def.typeCode, 10u);
    }
    EXPECT_EQ(s.rec.Calls(RTN_SECTION_NAME)[0].text(), "CUSTOMER");
    s.rec.Clear();
    s.rec.QueueAnswers({1});
    s.Read();
    EXPECT_EQ(s.rec.Count(RTN_TEXT), 200);  // every column decoded as text, 4 bytes each
}

}  // namespace
