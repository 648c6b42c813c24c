// SPDX-License-Identifier: MIT
// Hostile input: damaged schema and data files, host blocks that belong to another file, and a
// host whose operations fail or deliver short. Whatever the input, a session ends: the open is
// refused, or a host that wants everything reaches BREAK_EOF within a number of breaks bounded
// by the sizes of the two files, every later read reports BREAK_EOF again and decodes nothing,
// every name and text piece handed over is terminated, and every file the filter opened is
// closed exactly once. Each case is one row of a table; ReadToEnd checks all of this for every
// row, and the rows add what is particular to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "db_builder.h"
#include "filter_session.h"
#include "input/buffered_stream.h"
#include "platform/global_memory.h"

namespace {

using namespace rbtest;

constexpr uint32_t kEntrySize = 42;   // one table directory entry
constexpr uint32_t kHeaderSize = 10;  // one record header

// The breaks a read-all session may make, from the sizes of the two files alone. Every table
// shown has its directory entry inside the schema file; a table delivers at most three records
// per record header the data file can hold (headers lie at even offsets, and a chain that comes
// round is noticed within three rounds of its loop); each table ends with one more break.
uint64_t BreakBound(const BuiltDatabase &files) {
    const uint64_t tables = files.schema.size() / kEntrySize + 2;
    const uint64_t records = 3 * (files.data.size() / 2 + 1) + 1;
    return tables * (records + 1) + 1;
}

// What a read-all host saw, and the first promise that did not hold (empty when all held).
struct Seen {
    int16_t open = 0;
    std::vector<std::string> sections;
    std::vector<std::vector<uint32_t>> records;  // BREAK_RECORD positions, per section
    std::string broken;
};

void Broke(Seen &seen, const std::string &what) {
    if (seen.broken.empty()) seen.broken = what;
}

// Every call the host received: names and pieces terminated, pieces within their buffer, and
// only the three break codes.
void CheckCalls(const SoRecorder &rec, Seen &seen) {
    for (const SoCall &call : rec.Calls()) {
        if (!call.terminated) Broke(seen, "unterminated: " + call.ToString());
        if ((call.id == RTN_TEXT || call.id == RTN_TEXT_MORE) && call.length() > RBF_TEXT_PIECE_MAX)
            Broke(seen, "overlong piece: " + call.ToString());
        if (call.id == RTN_BREAK && call.code() != BREAK_EOF && call.code() != BREAK_SECTION &&
            call.code() != BREAK_RECORD)
            Broke(seen, "unknown break: " + call.ToString());
    }
}

// From wherever the session stands, sections and reads as a host that wants every record,
// until BREAK_EOF; then one read more, which must report the end again and nothing else.
void ReadToEnd(FilterSession &s, const BuiltDatabase &files, Seen &seen) {
    const uint64_t bound = BreakBound(files);
    s.rec.Clear();
    s.rec.SetReadAll();
    s.rec.SetBreakLimit(static_cast<int>(std::min<uint64_t>(bound + 16, INT_MAX)));
    s.ReadAll(static_cast<int>(files.schema.size() / kEntrySize + 4));
    CheckCalls(s.rec, seen);
    uint64_t breaks = 0;
    uint32_t last = 0;
    for (const SoCall &call : s.rec.Calls()) {
        if (call.id == RTN_SECTION_NAME) {
            seen.sections.push_back(call.text());
            seen.records.emplace_back();
        } else if (call.id == RTN_BREAK) {
            ++breaks;
            last = call.code();
            if (call.code() == BREAK_RECORD) {
                if (seen.records.empty()) seen.records.emplace_back();
                seen.records.back().push_back(call.position());
            }
        }
    }
    if (s.rec.breakLimitHit() || breaks > bound)
        Broke(seen, "more breaks than the files can hold: over " + std::to_string(bound));
    else if (last != BREAK_EOF) Broke(seen, "no BREAK_EOF; last break " + std::to_string(last));
    s.rec.Clear();
    s.Read();
    if (s.rec.Trace() != "BREAK 2 0 -> 1\n")
        Broke(seen, "a read after the end gave:\n" + s.rec.Trace());
}

// Every file the filter opened was closed once; the data file, the host's, never.
void CheckFiles(const FilterSession &s, Seen &seen) {
    for (const MemFile *file : s.fs.Files()) {
        if (file == s.data) {
            if (file->closeCount() != 0) Broke(seen, "the data file was closed");
        } else if (file->closeCount() != 1) {
            Broke(seen, file->name() + " closed " + std::to_string(file->closeCount()) + " times");
        }
    }
}

// One whole session over the files: `before` may set faults; `after` runs once the open has
// succeeded (restores, blocks of its own). Allocations are checked to come back in full.
Seen RunSession(const BuiltDatabase &files, const std::function<void(FilterSession &)> &before = {},
                const std::function<void(FilterSession &)> &after = {}) {
    Seen seen;
    const long live = rbf::platform::LiveAllocations();
    {
        FilterSession s(files);
        s.fs.SetLogging(false);
        if (before) before(s);
        seen.open = s.Open();
        if (seen.open == 0) {
            if (after) after(s);
            ReadToEnd(s, files, seen);
            s.Close();
        } else if (seen.open != -2 && seen.open != -5) {
            Broke(seen, "open gave " + std::to_string(seen.open));
        }
        CheckFiles(s, seen);
    }
    if (rbf::platform::LiveAllocations() != live) Broke(seen, "memory blocks left behind");
    return seen;
}

bool IsPrefix(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A database with every column type, passed-over records, a system table, an empty table, a
// table whose columns fill two column blocks, and texts in a text area after the records.
Database Rich() {
    Table people{.name = "PEOPLE",
                 .columns = {{"ID", COL_INTEGER},
                             {"NAME", COL_TEXT, 10},
                             {"BORN", COL_DATE},
                             {"AT", COL_TIME},
                             {"PAY", COL_DECIMAL},
                             {"RATE", COL_REAL},
                             {"BIG", COL_DOUBLE},
                             {"NOTE", COL_VARTEXT}},
                 .records = {{.fields = {Int(1), Text("Ann"), Date(7), Time(60), Decimal(12345),
                                         Real(1.5f), Double(2.5), VarText(std::string(300, 'n'))}},
                             Dead(),
                             {.fields = {Int(2), Null(), Null(), Null(), Null(), Null(), Null(),
                                         VarText("")}},
                             Dead(-4),
                             {.fields = {Int(3), Text("Bo"), Date(9), Time(7), Decimal(-5),
                                         Real(0.0f), Double(-1.0), VarText("four")}}}};
    Table rules{
        .name = "RULES   ", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(9)}}}};
    Table empty{.name = "EMPTY", .columns = {{"X", COL_INTEGER}}};
    Table items{.name = "ITEMS"};
    for (int i = 0; i < 30; ++i) items.columns.push_back({"C" + std::to_string(i), COL_INTEGER});
    for (int r = 0; r < 3; ++r) items.records.push_back({.fields = std::vector<Field>(30, Int(r))});
    return Database{.tables = {people, rules, empty, items},
                    .order = Order::Interleaved,
                    .textPlace = TextPlace::TextArea};
}

const std::vector<std::string> kRichSections = {"PEOPLE  ", "EMPTY   ", "ITEMS   "};
const std::vector<size_t> kRichShown = {0, 2, 3};

// The live records of a table that a data file cut at `size` still delivers: those met in chain
// order before the first record whose header the cut reaches.
std::vector<uint32_t> SurvivingRecords(const BuiltTable &table, size_t size) {
    std::vector<uint32_t> out;
    for (const BuiltRecord &r : table.records) {
        if (r.header + kHeaderSize > size) break;
        if (r.live) out.push_back(r.position);
    }
    return out;
}

// ---------------------------------------------------------------- damaged files

TEST(HostileFiles, DataFileCutAtEveryOffset) {
    const BuiltDatabase built = Build(Rich());
    for (size_t cut = 0; cut <= built.data.size(); ++cut) {
        SCOPED_TRACE(cut);
        BuiltDatabase files = built;
        files.data.resize(cut);
        const Seen seen = RunSession(files);
        ASSERT_EQ(seen.broken, "");
        ASSERT_EQ(seen.open, 0);
        ASSERT_EQ(seen.sections, kRichSections);
        for (size_t k = 0; k < kRichShown.size(); ++k)
            ASSERT_EQ(seen.records[k], SurvivingRecords(built.tables[kRichShown[k]], cut)) << k;
    }
}

// A cut schema file refuses the open or shows the tables whose entries it still holds.
TEST(HostileFiles, SchemaFileCutAtEveryOffset) {
    const BuiltDatabase built = Build(Rich());
    int opened = 0;
    for (size_t cut = 0; cut <= built.schema.size(); ++cut) {
        SCOPED_TRACE(cut);
        BuiltDatabase files = built;
        files.schema.resize(cut);
        const Seen seen = RunSession(files);
        ASSERT_EQ(seen.broken, "");
        if (seen.open != 0) continue;
        ++opened;
        ASSERT_TRUE(IsPrefix(seen.sections, kRichSections));
        // A table is shown only when its whole entry and its column records lie in what is
        // left of the file.
        for (size_t k = 0; k < seen.sections.size(); ++k) {
            const BuiltTable &t = built.tables[kRichShown[k]];
            ASSERT_LE(t.entryPos + kEntrySize, cut) << k;
            ASSERT_LE(t.firstColumnPos + 18u * t.columnCount, cut) << k;
        }
    }
    EXPECT_GT(opened, 0);
}

Record Live(std::optional<size_t> linkTo = std::nullopt) {
    return {.fields = {Int(7)}, .linkTo = linkTo};
}
Record DeadTo(size_t linkTo) {
    Record r = Dead();
    r.linkTo = linkTo;
    return r;
}

// A chain of live records that comes round ends its table: each record of it is delivered, no
// more than three records per record of the chain in all, and the next table follows, whatever
// the record count claims.
TEST(HostileFiles, LiveChainsThatComeRoundEndTheirTable) {
    struct Case {
        const char *what;
        std::vector<Record> records;
        uint16_t count;
    };
    std::vector<Record> longLoop;
    std::vector<Record> leadIn;
    for (size_t i = 0; i < 50; ++i) {
        longLoop.push_back(Live(i + 1 < 50 ? i + 1 : 0));
        leadIn.push_back(Live(i + 1 < 50 ? i + 1 : 49));
    }
    const std::vector<Case> cases = {
        {"a live record linking to itself", {Live(0)}, 65534},
        {"two live records linking to each other", {Live(1), Live(0)}, 65534},
        {"a lead-in, then a loop of three", {Live(1), Live(2), Live(3), Live(1)}, 65534},
        {"live and passed-over records in a loop", {Live(1), DeadTo(2), Live(0)}, 40000},
        {"fifty live records back to the first", longLoop, 32768},
        {"a long lead-in to a record linking to itself", leadIn, 65534},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Database db{.tables = {{.name = "LOOP",
                                .columns = {{"N", COL_INTEGER}},
                                .records = c.records,
                                .recordCount = c.count},
                               {.name = "NEXT",
                                .columns = {{"N", COL_INTEGER}},
                                .records = {{.fields = {Int(42)}}}}}};
        const BuiltDatabase built = Build(db);
        const Seen seen = RunSession(built);
        ASSERT_EQ(seen.broken, "");
        ASSERT_EQ(seen.sections, (std::vector<std::string>{"LOOP    ", "NEXT    "}));
        const std::vector<uint32_t> live = built.tables[0].LivePositions();
        const std::vector<uint32_t> &got = seen.records[0];
        ASSERT_GE(got.size(), live.size());
        EXPECT_TRUE(std::equal(live.begin(), live.end(), got.begin()));  // each one, in order
        EXPECT_LE(got.size(), 3 * c.records.size() + 1);
        EXPECT_EQ(seen.records[1], built.tables[1].LivePositions());
        // A host that stops after every record reads on with the same guard: the same records.
        FilterSession s(built);
        ASSERT_EQ(s.Open(), 0);
        s.rec.SetDefaultAnswer(1);
        s.ReadAll(static_cast<int>(4 * c.records.size() + 8));
        std::vector<uint32_t> stopping;
        for (const SoCall &call : s.rec.Calls(RTN_BREAK)) {
            if (call.code() == BREAK_SECTION) break;
            stopping.push_back(call.position());
        }
        EXPECT_EQ(stopping, got);
        EXPECT_EQ(s.rec.Calls().back().code(), static_cast<uint32_t>(BREAK_EOF));
    }
}

// A chain that leaves the data file, at its first record or later, also where the record header
// is cut by the file's end, ends its table after the records before it.
TEST(HostileFiles, ChainsThatLeaveTheFileEndTheirTable) {
    constexpr uint32_t kSize = 200;  // the data file's size in every case
    struct Case {
        const char *what;
        std::optional<uint32_t> first;  // the first-record pointer
        std::optional<uint32_t> link;   // the first record's link
        size_t delivered;
    };
    const std::vector<Case> cases = {
        {"first record beyond the file", kSize + 100, {}, 0},
        {"first record header cut by the end", kSize - 6, {}, 0},
        {"first record at the end exactly", kSize, {}, 0},
        {"a link to a header cut by the end", {}, kSize - 4, 1},
        {"a link to the end exactly", {}, kSize, 1},
        {"an odd link to beyond the file", {}, 0xFFFFFFFF, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t{.name = "T",
                .columns = {{"N", COL_INTEGER}},
                .records = {{.fields = {Int(1)}, .link = c.link}, {.fields = {Int(2)}}},
                .recordCount = 2,
                .firstRecord = c.first};
        Database db{.tables = {t,
                               {.name = "NEXT",
                                .columns = {{"N", COL_INTEGER}},
                                .records = {{.fields = {Int(42)}}}}},
                    .dataSize = kSize};
        const BuiltDatabase built = Build(db);
        const Seen seen = RunSession(built);
        ASSERT_EQ(seen.broken, "");
        ASSERT_EQ(seen.sections.size(), 2u);
        const std::vector<uint32_t> live = built.tables[0].LivePositions();
        EXPECT_EQ(seen.records[0], std::vector<uint32_t>(live.begin(), live.begin() + c.delivered));
        EXPECT_EQ(seen.records[1], built.tables[1].LivePositions());
    }
}

// Directory entries and counts the files cannot back: the tables shown are those whose entries
// lie in the schema file, no more than 200 columns are described, and the read ends.
TEST(HostileFiles, DirectoriesAndCountsBeyondTheFiles) {
    struct Case {
        const char *what;
        Database db;
        int16_t open;
        size_t maxSections;
    };
    auto simple = [](std::string name, int records = 2) {
        Table t{.name = std::move(name), .columns = {{"N", COL_INTEGER}, {"S", COL_TEXT, 6}}};
        for (int i = 0; i < records; ++i) t.records.push_back({.fields = {Int(i), Text("s")}});
        return t;
    };
    std::vector<Case> cases;
    {
        // The schema file ends with the only entry, and the column directory is that entry: a
        // read of any further entry delivers nothing, so the block still holds the entry, and
        // the one live record links to itself. 65535 copies of it are no tables at all.
        Table t{.name = "ECHO",
                .records = {{.fields = {}, .linkTo = 0}},
                .columnCount = 1,
                .recordCount = 65534,
                .firstColumn = 1};
        Database db{.tables = {t}, .tableCount = 65535};
        const uint32_t dir = Build(db).tableDirPos;
        db.columnDirWord = static_cast<uint16_t>(dir + 1);
        db.schemaSize = dir + kEntrySize;
        cases.push_back({"entries past the file's end repeat the last block", db, 0, 1});
    }
    cases.push_back({"table count far beyond the directory",
                     Database{.tables = {simple("A"), simple("B")}, .tableCount = 65535}, 0, 40});
    {
        // The column directory first, so that only the table directory is cut.
        Database db{.tables = {simple("A"), simple("B"), simple("C")},
                    .tableDirPos = 2048,
                    .columnDirPos = 1024};
        db.schemaSize = 2048 + kEntrySize + 20;  // cut inside the second entry
        cases.push_back({"the file ends inside the directory", db, 0, 1});
    }
    cases.push_back({"the directory beyond the file",
                     Database{.tables = {simple("A")}, .tableDirWord = 60000}, -2, 0});
    cases.push_back(
        {"a directory word of 0", Database{.tables = {simple("A")}, .tableDirWord = 0}, -2, 0});
    // Column records or settings that the schema file does not hold are not taken from the
    // block the read before left: the table cannot be loaded, the settings cannot be read.
    {
        Database db{.tables = {simple("A")}};
        db.tables[0].firstColumn = 30000;
        cases.push_back({"the column block beyond the file", db, -2, 0});
        db.tables.insert(db.tables.begin(), simple("FIRST"));
        cases.push_back({"the second table's column block beyond the file", db, 0, 1});
    }
    {
        // The second table's two column records, the last in the file, cut after the first.
        Database db{.tables = {simple("A"), simple("B")}};
        const BuiltDatabase built = Build(db);
        db.schemaSize = built.tables[1].firstColumnPos + 18 + 9;
        cases.push_back({"column records cut by the file's end", db, 0, 1});
    }
    cases.push_back({"the settings block beyond the file",
                     Database{.tables = {simple("A")}, .schemaPatches = {PatchU16(6, 60000)}}, -2,
                     0});
    {
        Database db{.tables = {simple("A")}};
        const uint32_t size = static_cast<uint32_t>(Build(db).schema.size());
        db.schemaPatches = {PatchU16(6, static_cast<uint16_t>(size - 60))};
        cases.push_back({"the settings block cut by the file's end", db, -2, 0});
    }
    for (uint16_t columns : {uint16_t{1000}, uint16_t{65535}}) {
        Database db{.tables = {simple("WIDE")}};
        db.tables[0].columnCount = columns;
        // Records for 200 columns in the file, 2 of them the table's.
        db.schemaSize = Build(db).tables[0].firstColumnPos + 18 * 200;
        cases.push_back(
            {columns == 1000 ? "1000 columns, 2 in the file" : "65535 columns", db, 0, 1});
    }
    for (uint16_t records : {uint16_t{32768}, uint16_t{65534}}) {
        Database db{.tables = {simple("MANY", 3), simple("NEXT", 1)}};
        db.tables[0].recordCount = records;
        cases.push_back(
            {records == 32768 ? "32768 records, 3 in the chain" : "65534 records, 3 in the chain",
             db, 0, 2});
    }
    {
        Table t = simple("ABCDEFGH");
        t.columns[0].name = "12345678";
        cases.push_back({"names that fill their 8 bytes", Database{.tables = {t}}, 0, 1});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const BuiltDatabase built = Build(c.db);
        const Seen seen = RunSession(built, {}, [&](FilterSession &s) {
            EXPECT_LE(s.GetSection().columnCount, RBF_MAX_COLUMNS);
        });
        ASSERT_EQ(seen.broken, "");
        EXPECT_EQ(seen.open, c.open);
        EXPECT_LE(seen.sections.size(), c.maxSections);
        EXPECT_LE(seen.sections.size(), built.schema.size() / kEntrySize);
        for (size_t k = 0; k < seen.records.size() && k < built.tables.size(); ++k)
            EXPECT_LE(seen.records[k].size(), 3 * built.tables[k].records.size() + 1) << k;
    }
}

// Fields that lie past the end of the data file read as the end value, and every byte fetched
// past the end tries the refill again at the same place: one host read per byte, the position
// counting every byte, so the record still ends where its fields end.
TEST(HostileFiles, FieldsPastTheEndTryARefillPerByte) {
    struct Case {
        const char *what;
        int16_t type;
        uint16_t length;
        uint32_t fieldSize;     // bytes each field takes in the record
        uint32_t bytesFetched;  // bytes each field fetches past the end
        uint32_t piecesPerField;
    };
    constexpr int kColumns = 20;
    const std::vector<Case> cases = {
        {"text columns of 1000 bytes", COL_TEXT, 1000, 1000, 1000, 1},
        {"variable texts of 300 bytes", COL_VARTEXT, 0, 4, 300, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t{.name = "T"};
        for (int i = 0; i < kColumns; ++i) t.columns.push_back({"C", c.type, c.length});
        Record r{.fields = {}, .length = 1};
        if (c.type == COL_VARTEXT)  // descriptors in the file, texts far beyond its end
            r.fields.assign(kColumns, VarTextDescriptor(60000, 300));
        t.records = {r};
        const BuiltDatabase built = Build(Database{.tables = {t}});
        const uint32_t position = built.tables[0].records[0].position;
        FilterSession s(built);
        s.fs.SetLogging(false);
        ASSERT_EQ(s.Open(), 0);
        s.Section();
        s.rec.Clear();
        const int readsBefore = s.data->Count(OpKind::Read);
        s.ReadRecord(position);
        const int reads = s.data->Count(OpKind::Read) - readsBefore;
        EXPECT_EQ(s.Tell(), position + kColumns * c.fieldSize);
        const int pieces = s.rec.Count(RTN_TEXT) + s.rec.Count(RTN_TEXT_MORE);
        EXPECT_EQ(pieces, static_cast<int>(kColumns * c.piecesPerField));
        for (const SoCall &call : s.rec.Calls()) {
            if (call.id != RTN_TEXT && call.id != RTN_TEXT_MORE) continue;
            if (c.type == COL_TEXT) {
                ASSERT_TRUE(call.isNull);  // FF FF first: null
            } else {
                ASSERT_EQ(call.bytes, std::vector<uint8_t>(call.length(), 0xFF));
            }
        }
        // The descriptors lie inside the file: the first in the buffer the section's walk
        // filled, each later one read again after the seek back from its text.
        const int expected = static_cast<int>(kColumns * c.bytesFetched) +
                             (c.type == COL_VARTEXT ? kColumns - 1 : 0);
        EXPECT_EQ(reads, expected);
    }
}

// ---------------------------------------------------------------- the stream at its edges

struct StreamOver {
    MemFileSystem fs;
    MemFile *file;
    BufferedStream *stream;
    std::vector<uint8_t> bytes;
    explicit StreamOver(size_t size) {
        for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
        fs.Add("D2.RBF", bytes);
        file = &fs.OpenHostSide("D2.RBF");
        stream = rbf::StreamCreate(file->host());
    }
    ~StreamOver() { rbf::StreamRelease(stream); }
};

// Fetches past the end whose positions run past 2^32 are still the end: the position is 32
// bits and comes round to 0, but the stream stays where its refill found nothing. (Found by
// the stream fuzzer, whose model had let such a position read the file again.)
TEST(HostileStream, FetchesPastTheEndRunPast4GiB) {
    StreamOver s(100);
    EXPECT_EQ(rbf::StreamSeek(s.stream, 0xFFFFFFFBu, 0), 0);
    for (uint32_t k = 1; k <= 10; ++k) {
        ASSERT_EQ(rbf::StreamGetByte(s.stream), -1) << k;
        ASSERT_EQ(rbf::StreamTell(s.stream), 0xFFFFFFFBu + k);  // 4 GiB + 5 at the last
    }
    uint8_t bytes[4];
    rbf::StreamGetBytes(s.stream, bytes, 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(rbf::StreamTell(s.stream), 9u);
    EXPECT_EQ(rbf::StreamSeek(s.stream, 9, 0), 0);  // a seek to the same number is real again
    EXPECT_EQ(rbf::StreamGetByte(s.stream), s.bytes[9]);
}

// A refill that fails inside a multi-byte read gives the end value for that one byte; the next
// byte tries the refill again at the same place and, the host having recovered, reads on from
// there, as single fetches do. (Found by the stream fuzzer, whose model had expected every
// multi-byte read to move the position by its size even after such a retry.)
TEST(HostileStream, AReadThatFailsInsideARequestCostsOneByte) {
    StreamOver s(5000);
    EXPECT_EQ(rbf::StreamGetByte(s.stream), s.bytes[0]);
    EXPECT_EQ(rbf::StreamSeek(s.stream, 2040, 0), 0);  // 8 bytes before the buffer's end
    s.file->FailNth(OpKind::Read, s.file->Count(OpKind::Read) + 1);
    const int reads = s.file->Count(OpKind::Read);
    uint8_t got[16];
    rbf::StreamGetBytes(s.stream, got, sizeof got);
    std::vector<uint8_t> want(s.bytes.begin() + 2040, s.bytes.begin() + 2048);
    want.push_back(0xFF);
    want.insert(want.end(), s.bytes.begin() + 2048, s.bytes.begin() + 2055);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16), want);
    EXPECT_EQ(rbf::StreamTell(s.stream), 2055u);
    EXPECT_EQ(s.file->Count(OpKind::Read), reads + 2);
}

// ---------------------------------------------------------------- a host that misbehaves

// Another database, laid out differently, whose blocks are given to a session over Rich().
Database Other() {
    Table a{.name = "OTHER", .columns = {{"V", COL_VARTEXT}, {"T", COL_TEXT, 300}}};
    for (int i = 0; i < 6; ++i)
        a.records.push_back({.fields = {VarText("v" + std::to_string(i)), Text("t")}});
    Table b{
        .name = "SECOND", .columns = {{"D", COL_DECIMAL}}, .records = {{.fields = {Decimal(1)}}}};
    return Database{.tables = {b, a, b, a}, .order = Order::Reversed, .recordGap = 900};
}

struct Blocks {
    std::string what;
    PositionData position;
    SectionData section;
};

// PositionData and SectionData of a session over Other() at three places, and blocks of
// random bytes, some with a table index inside the directory.
std::vector<Blocks> ForeignBlocks() {
    std::vector<Blocks> out;
    FilterSession other(Build(Other()));
    EXPECT_EQ(other.Open(), 0);
    out.push_back({"after open", other.GetPosition(), other.GetSection()});
    other.Section();
    other.rec.QueueAnswers({0, 0, 1});
    other.Read();
    out.push_back({"inside a table", other.GetPosition(), other.GetSection()});
    other.ReadAll();
    out.push_back({"at the end", other.GetPosition(), other.GetSection()});
    std::mt19937 rng(2024);
    for (int i = 0; i < 24; ++i) {
        Blocks b{"random " + std::to_string(i), {}, {}};
        auto *p = reinterpret_cast<uint8_t *>(&b.position);
        auto *q = reinterpret_cast<uint8_t *>(&b.section);
        for (size_t k = 0; k < sizeof b.position; ++k) p[k] = static_cast<uint8_t>(rng());
        for (size_t k = 0; k < sizeof b.section; ++k) q[k] = static_cast<uint8_t>(rng());
        if (i % 2 == 0) b.position.tableIndex = static_cast<int16_t>(rng() % 5);
        if (i % 3 == 0) b.position.nextRecord = rng() % 2048;
        out.push_back(b);
    }
    return out;
}

TEST(HostileHost, BlocksFromAnotherFile) {
    const BuiltDatabase built = Build(Rich());
    enum Give { PositionOnly, SectionOnly, Both };
    for (const Blocks &b : ForeignBlocks()) {
        for (Give give : {PositionOnly, SectionOnly, Both}) {
            for (bool midTable : {false, true}) {
                SCOPED_TRACE(b.what + " give " + std::to_string(give) + " mid " +
                             std::to_string(midTable));
                const Seen seen = RunSession(built, {}, [&](FilterSession &s) {
                    if (midTable) {
                        s.Section();
                        s.rec.QueueAnswers({1});
                        s.Read();
                    }
                    if (give != SectionOnly) s.SetPosition(b.position);
                    if (give != PositionOnly) s.SetSection(b.section);
                    const int16_t status = s.Seek();
                    EXPECT_TRUE(status == 0 || status == 1) << status;
                });
                ASSERT_EQ(seen.broken, "");
                ASSERT_EQ(seen.open, 0);
            }
        }
    }
}

// Each host operation of a whole session failing in its turn, and each kind failing always;
// a failing Read or Tell also writes a wild count or position. Some opens are refused; every
// other session ends.
TEST(HostileHost, EveryOperationFailingInTurn) {
    const BuiltDatabase built = Build(Rich());
    int baseline[kOpKindCount] = {};
    {
        // Count what a whole session costs, the read after the end included.
        FilterSession s(built);
        ASSERT_EQ(s.Open(), 0);
        s.ReadAll();
        s.Read();
        s.Close();
        for (int k = 0; k < kOpKindCount; ++k) baseline[k] = s.fs.Count(static_cast<OpKind>(k));
    }
    int opened = 0, refused = 0;
    for (int k = 0; k < kOpKindCount; ++k) {
        const OpKind kind = static_cast<OpKind>(k);
        for (int nth = 0; nth <= baseline[k]; ++nth) {
            SCOPED_TRACE(std::string(OpKindName(kind)) + " " +
                         (nth == 0 ? std::string("always") : "number " + std::to_string(nth)));
            const Seen seen = RunSession(
                built, [&](FilterSession &s) { s.fs.FailNth(kind, nth, -1, 0xFFFFFFFFu); });
            ASSERT_EQ(seen.broken, "");
            (seen.open == 0 ? opened : refused) += 1;
            if (seen.open == 0) {
                ASSERT_TRUE(IsPrefix(seen.sections, kRichSections));
            }
        }
    }
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

// A host whose reads deliver less than asked: on the data file the host sees exactly what a
// full read shows; on the schema file the open is refused or the session ends.
TEST(HostileHost, ShortReads) {
    const BuiltDatabase built = Build(Rich());
    std::string reference;
    {
        FilterSession s(built);
        ASSERT_EQ(s.Open(), 0);
        reference = s.ReadAll();
    }
    for (uint32_t most : {1u, 9u, 10u, 100u, 2047u}) {
        SCOPED_TRACE(most);
        FilterSession s(built);
        s.data->SetMaxRead(most);
        ASSERT_EQ(s.Open(), 0);
        EXPECT_EQ(s.ReadAll(), reference);
    }
    for (uint32_t most : {1u, 41u, 42u, 100u, 511u}) {
        SCOPED_TRACE(most);
        const Seen seen = RunSession(
            built, [&](FilterSession &s) { s.fs.Config(built.schemaName).maxRead = most; });
        ASSERT_EQ(seen.broken, "");
        if (seen.open == 0) {
            EXPECT_TRUE(IsPrefix(seen.sections, kRichSections));
        }
    }
}

// ---------------------------------------------------------------- kept inputs

// Every input that a fuzzer, a review or a host's trial found and that needed a mend is kept
// as a pair of files in tests/hostile_inputs, named after what it shows: NAME2.rbf, the data
// file, and NAME1.rbf, its schema file. They are bytes, not builder cases, so they show the
// same thing whatever becomes of the builder (make_hostile_inputs.cpp says how each was made).
BuiltDatabase Kept(const std::string &name) {
    auto read = [](const std::string &file) {
        std::ifstream in(std::string(HOSTILE_INPUTS_DIR) + "/" + file, std::ios::binary);
        EXPECT_TRUE(in.good()) << file;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    BuiltDatabase files;
    files.dataName = name + "2.rbf";
    files.schemaName = name + "1.rbf";
    files.data = read(files.dataName);
    files.schema = read(files.schemaName);
    return files;
}

// The positions of the BREAK_RECORD calls in the recorder's log.
std::vector<uint32_t> RecordBreaks(const SoRecorder &rec) {
    std::vector<uint32_t> out;
    for (const SoCall &call : rec.Calls(RTN_BREAK))
        if (call.code() == BREAK_RECORD) out.push_back(call.position());
    return out;
}

// From a section already announced, reads to the end, announcing each further section.
void ReadOnToTheEnd(FilterSession &s) {
    for (int reads = 0; reads < 100; ++reads) {
        s.Read();
        const uint32_t last = s.rec.Calls().back().code();
        if (last == BREAK_EOF) return;
        if (last == BREAK_SECTION) s.Section();
    }
    ADD_FAILURE() << "no end after 100 reads";
}

int Values(const SoRecorder &rec) {
    return rec.Count(RTN_FIELD) + rec.Count(RTN_TEXT) + rec.Count(RTN_TEXT_MORE);
}

TEST(KeptInputs, EachStillShowsWhatItWasKeptFor) {
    struct KeptInput {
        const char *name;
        const char *foundBy;
        // What the input shows, beyond the promises every session keeps (checked first).
        std::function<void(const BuiltDatabase &, const Seen &)> shows;
    };
    const std::vector<KeptInput> inputs = {
        {"live-record-links-to-itself", "examining the chain walk",
         [](const BuiltDatabase &, const Seen &seen) {
             // Delivered a few times at most, not 65534 times; then the next table.
             ASSERT_EQ(seen.sections, (std::vector<std::string>{"LOOP    ", "NEXT    "}));
             ASSERT_GE(seen.records[0].size(), 1u);
             EXPECT_LE(seen.records[0].size(), 4u);
             EXPECT_EQ(seen.records[1].size(), 1u);
         }},
        {"a-link-cut-before-the-next-table", "the rule that damage costs only its table",
         [](const BuiltDatabase &, const Seen &seen) {
             // The table ends at the cut, after its first two records; the next is read whole.
             ASSERT_EQ(seen.sections, (std::vector<std::string>{"CUT     ", "AFTER   "}));
             EXPECT_EQ(seen.records[0].size(), 2u);
             EXPECT_EQ(seen.records[1].size(), 1u);
         }},
        {"deleted-records-among-the-live", "the recovery of deleted records",
         [](const BuiltDatabase &, const Seen &seen) {
             // The host is given the live records alone, the deleted ones passed over.
             ASSERT_EQ(seen.records.size(), 1u);
             EXPECT_EQ(seen.records[0].size(), 2u);
         }},
        {"entries-past-the-end-repeat-the-last-block", "the hostile tables",
         [](const BuiltDatabase &, const Seen &seen) {
             EXPECT_EQ(seen.open, 0);
             EXPECT_EQ(seen.sections.size(), 1u);  // not 65535 copies of the one entry
         }},
        {"schema-cut-inside-the-directory", "cutting the schema file at every offset",
         [](const BuiltDatabase &, const Seen &seen) {
             EXPECT_EQ(seen.sections, (std::vector<std::string>{"A       "}));
         }},
        {"column-records-past-the-end", "a review of the column block read",
         [](const BuiltDatabase &, const Seen &seen) {
             // The second table is not described by the bytes of its own directory entry.
             EXPECT_EQ(seen.sections, (std::vector<std::string>{"FIRST   "}));
         }},
        {"settings-block-past-the-end", "a review of the settings block read",
         [](const BuiltDatabase &, const Seen &seen) { EXPECT_EQ(seen.open, -2); }},
        {"last-record-links-back-into-its-table", "a host saving and restoring",
         [](const BuiltDatabase &files, const Seen &seen) {
             // Back at the table's start after reading it to the end, a host that stops after
             // the first record is given the other two after it.
             ASSERT_EQ(seen.records.size(), 1u);
             ASSERT_EQ(seen.records[0].size(), 3u);
             for (bool withSection : {false, true}) {
                 SCOPED_TRACE(withSection);
                 FilterSession s(files);
                 ASSERT_EQ(s.Open(), 0);
                 s.Section();
                 PositionData saved = s.GetPosition();
                 saved.seekPos = s.Tell();
                 const SectionData savedSection = s.GetSection();
                 ReadOnToTheEnd(s);
                 s.SetPosition(saved);
                 if (withSection) s.SetSection(savedSection);
                 ASSERT_EQ(s.Seek(), 0);
                 s.rec.Clear();
                 s.rec.SetDefaultAnswer(1);
                 for (int reads = 0; reads < 3; ++reads) s.Read();
                 EXPECT_EQ(RecordBreaks(s.rec), seen.records[0]);
             }
         }},
        {"decimals-then-a-wide-table", "failing host reads and seeks of the schema file",
         [](const BuiltDatabase &files, const Seen &seen) {
             // A table load that fails part-way leaves no columns to decode with: a record
             // read after it delivers no value at all, never one under a type the host was not
             // given for its column.
             ASSERT_EQ(seen.records.size(), 2u);
             const uint32_t first = seen.records[0].at(0);
             {
                 // The seek to WIDE's second column block fails, after 28 columns were filled;
                 // then the host decodes again a record that BREAK_RECORD reported.
                 FilterSession s(files);
                 ASSERT_EQ(s.Open(), 0);
                 MemFile *schema = s.fs.FilesNamed(files.schemaName).at(0);
                 schema->FailNth(OpKind::Seek, schema->Count(OpKind::Seek) + 3);
                 s.ReadAll();
                 EXPECT_EQ(s.rec.Calls().back().code(), static_cast<uint32_t>(BREAK_EOF));
                 EXPECT_EQ(s.rec.Count(RTN_SECTION_NAME), 1);
                 s.rec.Clear();
                 s.Read();  // the end stays the end
                 EXPECT_EQ(s.rec.Trace(), "BREAK 2 0 -> 1\n");
                 s.rec.Clear();
                 s.ReadRecord(first);
                 EXPECT_EQ(s.rec.Trace(), "BREAK 5 " + std::to_string(first) + " -> 0\n");
             }
             {
                 // Back to the start of MONEY while WIDE is loaded, with PositionData alone:
                 // the read of MONEY's entry fails, so the restore does; the host reads on.
                 FilterSession s(files);
                 ASSERT_EQ(s.Open(), 0);
                 s.Section();
                 PositionData saved = s.GetPosition();
                 saved.seekPos = s.Tell();
                 ReadOnToTheEnd(s);
                 MemFile *schema = s.fs.FilesNamed(files.schemaName).at(0);
                 schema->FailNth(OpKind::Read, schema->Count(OpKind::Read) + 1);
                 s.SetPosition(saved);
                 EXPECT_EQ(s.Seek(), 1);
                 s.rec.Clear();
                 s.Read();
                 EXPECT_GT(s.rec.Count(RTN_BREAK), 0);
                 EXPECT_EQ(Values(s.rec), 0) << s.rec.Trace();
             }
         }},
    };
    for (const KeptInput &input : inputs) {
        SCOPED_TRACE(std::string(input.name) + ", found by " + input.foundBy);
        const BuiltDatabase files = Kept(input.name);
        ASSERT_FALSE(files.data.empty());
        ASSERT_FALSE(files.schema.empty());
        const Seen seen = RunSession(files);
        ASSERT_EQ(seen.broken, "");
        input.shows(files, seen);
    }
}

}  // namespace
