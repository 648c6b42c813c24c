// SPDX-License-Identifier: MIT
// Checks of the test doubles themselves: the in-memory host files and the SO recorder. Nothing
// here calls the filter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mem_host_file.h"
#include "so_recorder.h"

namespace {

using rbtest::MemFile;
using rbtest::MemFileSystem;
using rbtest::OpKind;
using rbtest::SoCall;
using rbtest::SoRecorder;

// Each byte holds its own offset (modulo 256), so a value that was read tells which position it
// came from.
std::vector<uint8_t> Iota(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// Seek takes its offset unsigned, so a backward step is passed modulo 2^32: -3 becomes 4294967293,
// which is also how the trace prints it.
uint32_t Neg(int32_t value) { return static_cast<uint32_t>(value); }

// ------------------------------------------------------------------------------ MemFile

TEST(MemFile, ReadSeekTellFollowThePositionAndAreLogged) {
    MemFileSystem fs;
    fs.Add("D.RBF", Iota(10));
    MemFile &file = fs.OpenHostSide("D.RBF");
    HostFile *h = file.host();
    ASSERT_EQ(MemFile::FromHost(h), &file);

    uint8_t buf[16] = {};
    // 99 is a value that no call here should produce, so an output that was left unwritten shows
    // up in the checks.
    uint32_t delivered = 99;
    uint32_t pos = 99;
    EXPECT_EQ(h->Read(h, buf, 4, &delivered), 0);
    EXPECT_EQ(delivered, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
    // Origin 2 counts from the end: 10 - 3 = 7, so the next read asks for 16 bytes and gets just
    // 7, 8 and 9.
    EXPECT_EQ(h->Seek(h, 2, Neg(-3)), 0);
    EXPECT_EQ(h->Read(h, buf, 16, &delivered), 0);
    EXPECT_EQ(delivered, 3u);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[2], 9);
    EXPECT_EQ(h->Read(h, buf, 16, &delivered), 0);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(h->Seek(h, 0, 100), 0);  // past the end: allowed, reads deliver nothing
    EXPECT_EQ(h->Read(h, buf, 16, &delivered), 0);
    EXPECT_EQ(delivered, 0u);
    // 10 - 11 would be -1. Both refused seeks must leave the position at 100, which the Tell below
    // confirms.
    EXPECT_NE(h->Seek(h, 2, Neg(-11)), 0);  // before the start
    EXPECT_NE(h->Seek(h, 1, 0), 0);         // no such origin
    EXPECT_EQ(h->Tell(h, &pos), 0);
    EXPECT_EQ(pos, 100u);

    // Refused operations count too: the four seeks are two accepted and two refused.
    EXPECT_EQ(file.Count(OpKind::Read), 4);
    EXPECT_EQ(file.Count(OpKind::Seek), 4);
    EXPECT_EQ(file.Count(OpKind::Tell), 1);
    EXPECT_EQ(fs.Trace(),
              "D.RBF Read 4 -> 0 delivered=4\n"
              "D.RBF Seek 2 4294967293 -> 0\n"
              "D.RBF Read 16 -> 0 delivered=3\n"
              "D.RBF Read 16 -> 0 delivered=0\n"
              "D.RBF Seek 0 100 -> 0\n"
              "D.RBF Read 16 -> 0 delivered=0\n"
              "D.RBF Seek 2 4294967285 -> 22\n"
              "D.RBF Seek 1 0 -> 22\n"
              "D.RBF Tell -> 0 pos=100\n");
}

TEST(MemFile, ConfiguredStartPositionAndShortReads) {
    MemFileSystem fs;
    fs.Add("D.RBF", Iota(10));
    // Start position and read limit belong to the name in the file system and apply to the file
    // opened from it, with no Seek needed.
    fs.Config("D.RBF").startPosition = 5;
    fs.Config("D.RBF").maxRead = 2;
    MemFile &file = fs.OpenHostSide("D.RBF");
    HostFile *h = file.host();

    uint32_t pos = 0;
    EXPECT_EQ(h->Tell(h, &pos), 0);
    EXPECT_EQ(pos, 5u);
    std::vector<uint32_t> deliveries;
    uint8_t buf[8];
    for (int i = 0; i < 4; ++i) {
        uint32_t delivered = 0;
        ASSERT_EQ(h->Read(h, buf, 8, &delivered), 0);
        deliveries.push_back(delivered);
    }
    // Starting at 5 of 10 bytes with at most 2 a read, the loop gets bytes 5-6, then 7-8, then 9
    // alone, then nothing.
    EXPECT_EQ(deliveries, (std::vector<uint32_t>{2, 2, 1, 0}));
    // The last read delivered nothing and so left the buffer as the read before it did, with byte
    // 9 in front.
    EXPECT_EQ(buf[0], 9);
}

TEST(MemFile, FaultsHitOnlyTheChosenOperations) {
    MemFileSystem fs;
    fs.Add("D.RBF", Iota(10));
    MemFile &file = fs.OpenHostSide("D.RBF");
    HostFile *h = file.host();
    // A fault set on the file itself applies to one kind of operation: the Reads before and after
    // the second succeed, and so does the Seek below.
    file.FailNth(OpKind::Read, 2, -7);
    file.FailAll(OpKind::Tell, 3, 0u);  // fails but still writes position 0

    uint8_t buf[4];
    std::vector<int32_t> statuses;
    std::vector<uint32_t> delivered;
    for (int i = 0; i < 3; ++i) {
        // A marker that survives only if the call does not write the count, which is how the
        // failed read is told from one that delivers 0 bytes.
        uint32_t count = 0xAAAA;
        statuses.push_back(h->Read(h, buf, 2, &count));
        delivered.push_back(count);
    }
    EXPECT_EQ(statuses, (std::vector<int32_t>{0, -7, 0}));
    EXPECT_EQ(delivered, (std::vector<uint32_t>{2, 0xAAAA, 2}));  // a failed read moves nothing
    // Two good reads of 2 bytes each; the failed one between them did not advance the position.
    EXPECT_EQ(file.position(), 4u);

    for (int i = 0; i < 2; ++i) {
        // Preset to a value other than 0, so the 0 checked below must have been written by the
        // failing Tell.
        uint32_t pos = 77;
        EXPECT_EQ(h->Tell(h, &pos), 3);
        EXPECT_EQ(pos, 0u);
    }
    EXPECT_EQ(h->Seek(h, 0, 1), 0);

    file.ClearFaults();
    uint32_t pos = 0;
    EXPECT_EQ(h->Tell(h, &pos), 0);
    EXPECT_EQ(pos, 1u);
    // The log is in call order and includes failed calls: entries 0 to 2 are the reads, 3 and 4
    // the failing Tells.
    EXPECT_EQ(file.Ops()[1].ToString(), "D.RBF Read 2 -> -7 [fault]");
    EXPECT_EQ(file.Ops()[3].ToString(), "D.RBF Tell -> 3 pos=0 [fault]");
}

TEST(MemFile, OpenResolvesNamesRecordsRequestsAndTracksClosing) {
    MemFileSystem fs;
    fs.Add("C:\\DB\\A1.RBF", Iota(4));
    fs.Add("A2.RBF", Iota(8));
    fs.Config("A2.RBF").startPosition = 3;
    MemFile &data = fs.OpenHostSide("C:\\DB\\A1.RBF");
    HostFile *h = data.host();

    HostFile *opened = nullptr;
    // The file was added as plain A2.RBF, so a path open with a directory in front does not find
    // it, while the related open below does.
    EXPECT_EQ(h->Open(&opened, OPEN_PATH, "C:\\DB\\A2.RBF", 1), rbtest::kStatusNotFound);
    EXPECT_EQ(opened, nullptr);
    RelatedOpenRequest request{};
    request.parent = h;
    std::strcpy(request.name, "A2.RBF");
    // The count includes the Open already made and refused above, so the very next one is the
    // second and fails.
    fs.FailNth(OpKind::Open, 2, 5);  // the second Open anywhere
    EXPECT_EQ(h->Open(&opened, OPEN_RELATED, &request, 1), 5);
    EXPECT_EQ(h->Open(&opened, OPEN_RELATED, &request, 1), 0);
    // Stops the test here on null, because the handle is called through further down.
    ASSERT_NE(opened, nullptr);
    MemFile *schema = MemFile::FromHost(opened);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->name(), "A2.RBF");
    EXPECT_EQ(schema->position(), 3u);
    // A refused open must leave the output handle alone: opened is used again below and still has
    // to be the file from the related open.
    EXPECT_EQ(h->Open(&opened, 4, "A2.RBF", 1), rbtest::kStatusBadArgument);

    // Each file has an Open of its own, so the parent of an open is known.
    HostFile *again = nullptr;
    EXPECT_EQ(opened->Open(&again, OPEN_PATH, "A2.RBF", 0), 0);
    // The four are the path not found, the injected failure, the successful open and the unknown
    // kind; the fifth in the file system's total was made through A2.RBF.
    EXPECT_EQ(data.Count(OpKind::Open), 4);
    EXPECT_EQ(schema->Count(OpKind::Open), 1);
    EXPECT_EQ(fs.Count(OpKind::Open), 5);

    EXPECT_EQ(opened->Close(opened), 0);
    uint32_t pos = 0;
    EXPECT_EQ(opened->Tell(opened, &pos), rbtest::kStatusClosed);
    // A second Close is refused but still adds to closeCount, while opsAfterClose comes to 1 for
    // the Tell and this Close together.
    EXPECT_EQ(opened->Close(opened), rbtest::kStatusClosed);
    EXPECT_EQ(schema->closeCount(), 2);
    EXPECT_EQ(schema->opsAfterClose(), 1);
    EXPECT_FALSE(data.closed());
    EXPECT_EQ(fs.OpenFileCount(), 2);  // the data file and the second A2.RBF
    // Opening one name twice gives two separate files, and the closed one stays listed.
    EXPECT_EQ(fs.FilesNamed("A2.RBF").size(), 2u);

    // Files are numbered in the order they were opened, and failed opens use up no number: the
    // data file is 1, then new=2 and new=3. Backslashes are doubled only inside the quoted names,
    // not in the file name that starts a line.
    EXPECT_EQ(fs.Trace(),
              "C:\\DB\\A1.RBF Open PATH \"C:\\\\DB\\\\A2.RBF\" flags=1 -> 2\n"
              "C:\\DB\\A1.RBF Open RELATED \"A2.RBF\" parent=1 flags=1 -> 5 [fault]\n"
              "C:\\DB\\A1.RBF Open RELATED \"A2.RBF\" parent=1 flags=1 -> 0 new=2\n"
              "C:\\DB\\A1.RBF Open kind=4 flags=1 -> 22\n"
              "A2.RBF Open PATH \"A2.RBF\" flags=0 -> 0 new=3\n"
              "A2.RBF Close -> 0\n"
              "A2.RBF Tell -> 9 [closed]\n"
              "A2.RBF Close -> 9 [closed]\n");
}

// ------------------------------------------------------------------------------ SoRecorder

SoFieldsBeginRtn FieldsBegin() {
    // Routine hands out one generic pointer type for every id. It must be cast back to the
    // routine's real signature before the call, since calling through another type is undefined
    // behaviour.
    return reinterpret_cast<SoFieldsBeginRtn>(SoRecorder::Routine(RTN_FIELDS_BEGIN));
}

TEST(SoRecorder, RoutesByItsOwnUserValuesOrToTheCurrentRecorder) {
    SoRecorder a;
    SoRecorder b;  // the newest recorder is current
    EXPECT_NE(a.user1(), b.user1());

    FieldsBegin()(a.user1(), a.user2());
    FieldsBegin()(a.user1(), a.user2());
    FieldsBegin()(b.user1(), b.user2());
    // Both values must belong to the same recorder. This mixed pair falls to the current one, b,
    // as does the unknown pair 7, 9, which makes b's count 3.
    FieldsBegin()(a.user1(), b.user2());  // a's slot with b's cookie names nobody
    FieldsBegin()(7, 9);
    EXPECT_EQ(a.Count(RTN_FIELDS_BEGIN), 2);
    EXPECT_EQ(b.Count(RTN_FIELDS_BEGIN), 3);
    EXPECT_TRUE(a.AllUsersAre(a.user1(), a.user2()));

    // The same unknown pair now goes to a, which raises its count to 3 and leaves it with a call
    // that does not carry its own values.
    a.MakeCurrent();
    FieldsBegin()(7, 9);
    EXPECT_EQ(a.Count(RTN_FIELDS_BEGIN), 3);
    EXPECT_EQ(a.Calls().back().ToString(true), "FIELDS_BEGIN u=7,9");
    EXPECT_FALSE(a.AllUsersAre(a.user1(), a.user2()));
}

struct SetCall {
    int16_t id;
    SoRtn routine;
};
// The fakes are plain functions in a table of pointers and can capture nothing, so they leave
// their arguments in globals. A test that uses them must clear these first.
std::vector<SetCall> g_setCalls;
std::vector<uint32_t> g_users;

void RBF_CALL FakeSetSoRtn(int16_t id, SoRtn routine, ProcData *) {
    g_setCalls.push_back({id, routine});
}
void RBF_CALL FakeSetUser(uint32_t user1, uint32_t user2, ProcData *) { g_users = {user1, user2}; }

TEST(SoRecorder, RegisterSetsTheTenRoutinesThroughTheTable) {
    FxRtn table[FX_ENTRY_COUNT] = {};
    // Entry numbers start at 1 and the array at 0, hence the - 1. The other entries stay null, so
    // Register can call no entry but these two.
    table[FX_ENTRY_SET_SO_RTN - 1] = reinterpret_cast<FxRtn>(&FakeSetSoRtn);
    table[FX_ENTRY_SET_USER - 1] = reinterpret_cast<FxRtn>(&FakeSetUser);
    g_setCalls.clear();
    g_users.clear();

    SoRecorder rec;
    rec.SetUserValues(7, 9);
    rec.Register(table, nullptr);
    // Must be fatal: the loop below indexes ten elements.
    ASSERT_EQ(g_setCalls.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(g_setCalls[i].id, SoRecorder::kIds[i]);
        // Registration follows the order of kIds, and each id has to come with the routine that
        // Routine returns for it.
        EXPECT_EQ(g_setCalls[i].routine, SoRecorder::Routine(SoRecorder::kIds[i]));
    }
    EXPECT_EQ(g_users, (std::vector<uint32_t>{7, 9}));
    // An id past the last routine gives null instead of a pointer to call.
    EXPECT_EQ(SoRecorder::Routine(RTN_BREAK + 1), nullptr);
}

// Zeroes the whole definition first, so format fields that a test does not set appear as 0 in the
// trace. The name is copied with its terminator and must fit the array.
FieldDef Def(const char *name, int32_t width, uint32_t typeCode, uint32_t classCode) {
    FieldDef def{};
    // The trace mentions the size only when it differs from this one, as for RATE below with 60.
    def.size = sizeof(FieldDef);
    def.width = width;
    std::strcpy(def.name, name);
    def.typeCode = typeCode;
    def.classCode = classCode;
    return def;
}

TEST(SoRecorder, TraceShowsEveryRoutineAndSizesValuesByColumn) {
    SoRecorder rec;
    const uint32_t u1 = rec.user1(), u2 = rec.user2();
    auto sectionType = reinterpret_cast<SoSectionTypeRtn>(SoRecorder::Routine(RTN_SECTION_TYPE));
    auto sectionName = reinterpret_cast<SoSectionNameRtn>(SoRecorder::Routine(RTN_SECTION_NAME));
    auto fieldDef = reinterpret_cast<SoFieldDefRtn>(SoRecorder::Routine(RTN_FIELD_DEF));
    auto fieldsEnd = reinterpret_cast<SoFieldsEndRtn>(SoRecorder::Routine(RTN_FIELDS_END));
    auto slot99 = reinterpret_cast<SoSlot99Rtn>(SoRecorder::Routine(RTN_SLOT99));
    auto field = reinterpret_cast<SoFieldRtn>(SoRecorder::Routine(RTN_FIELD));
    auto text = reinterpret_cast<SoTextRtn>(SoRecorder::Routine(RTN_TEXT));
    auto textMore = reinterpret_cast<SoTextMoreRtn>(SoRecorder::Routine(RTN_TEXT_MORE));
    auto brk = reinterpret_cast<SoBreakRtn>(SoRecorder::Routine(RTN_BREAK));

    sectionType(2, 0, 0, u1, u2);
    sectionName("ORDERS  ", u1, u2);
    FieldsBegin()(u1, u2);
    FieldDef def = Def("ID      ", 10, 0, 2);
    fieldDef(&def, u1, u2);
    // The one def is reused for all four columns, so the recorder has to keep a copy: the last
    // check reads formatOptions of the second definition long after it was overwritten here.
    def = Def("AMOUNT  ", 12, 8, 2);
    def.formatCode = 1;
    def.formatFlags = 8;
    def.formatOptions = 2;
    fieldDef(&def, u1, u2);
    def = Def("RATE    ", 9, 4, 2);
    def.size = 60;
    fieldDef(&def, u1, u2);
    def = Def("NOTE", 40, 12, 1);
    fieldDef(&def, u1, u2);
    fieldsEnd(u1, u2);
    slot99(84, 260455, 0, 0, u1, u2);

    // The first column has type 0, which the trace shows as 4 bytes. The 0xEE filler would appear
    // in the line if more were taken.
    const uint8_t value[8] = {1, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    const uint8_t decimal[8] = {0x3E, 0x12, 0x34, 0x56, 0x78, 0, 0, 0};
    char piece[RBF_TEXT_PIECE_MAX + 1] = "a\"b\\\x01";  // byte [5] is the terminator
    field(value, u1, u2);
    // Values are matched to columns by the order of the calls: this one falls to AMOUNT, type 8,
    // and is shown with all 8 bytes.
    field(decimal, u1, u2);
    field(nullptr, u1, u2);
    text(piece, 5, 1, u1, u2);
    // Continues the same column, so it is recorded with column 3, counted from 0. With length 2
    // the byte after the piece is 'b', hence "unterminated".
    textMore(piece, 2, 0, u1, u2);  // byte [2] is not 0
    EXPECT_EQ(brk(BREAK_RECORD, 1234, u1, u2), 0);
    // The same 8 bytes now fall to the first column, so only the first four are shown: 3E123456.
    field(decimal, u1, u2);  // a new record starts again at the first column
    text(nullptr, 0, 0, u1, u2);
    // An explicit size takes the place of the one derived from the column type, so after the next
    // break the first column shows all 8 bytes.
    rec.SetColumnValueSizes({8});
    EXPECT_EQ(brk(BREAK_RECORD, 1300, u1, u2), 0);
    field(decimal, u1, u2);
    // Nine characters, one more than the padded ORDERS name above, which is accepted; the trace
    // marks this one as unterminated.
    sectionName("TOOLONGXY", u1, u2);

    EXPECT_EQ(rec.Trace(),
              "SECTION_TYPE 2 0 0\n"
              "SECTION_NAME \"ORDERS  \"\n"
              "FIELDS_BEGIN\n"
              "FIELD_DEF w=10 name=\"ID      \" type=0 fmt=0 flags=0 opts=0 class=2\n"
              "FIELD_DEF w=12 name=\"AMOUNT  \" type=8 fmt=1 flags=8 opts=2 class=2\n"
              "FIELD_DEF w=9 name=\"RATE    \" type=4 fmt=0 flags=0 opts=0 class=2 size=60\n"
              "FIELD_DEF w=40 name=\"NOTE\" type=12 fmt=0 flags=0 opts=0 class=1\n"
              "FIELDS_END\n"
              "SLOT99 84 260455 0 0\n"
              "FIELD 01000000\n"
              "FIELD 3E12345678000000\n"
              "FIELD null\n"
              "TEXT \"a\\\"b\\\\\\x01\" len=5 more=1\n"
              "TEXT_MORE \"a\\\"\" len=2 more=0 unterminated\n"
              "BREAK 5 1234 -> 0\n"
              "FIELD 3E123456\n"
              "TEXT null len=0 more=0\n"
              "BREAK 5 1300 -> 0\n"
              "FIELD 3E12345678000000\n"
              "SECTION_NAME \"TOOLONGXY\" unterminated\n");
    const std::vector<SoCall> pieces = rec.Calls(RTN_TEXT_MORE);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].column, 3);
    EXPECT_EQ(rec.Calls(RTN_FIELD_DEF)[1].def.formatOptions, 2u);
}

TEST(SoRecorder, BreakAnswersComeFromTheQueueThenTheDefault) {
    SoRecorder rec;
    auto brk = reinterpret_cast<SoBreakRtn>(SoRecorder::Routine(RTN_BREAK));
    std::vector<uint32_t> hooked;
    // The hook runs before the answer is chosen: what it queues during the second call is returned
    // by that same call. Code and position are packed into one number, so code 5 at 10 gives
    // 50010.
    rec.SetBreakHook([&](uint32_t code, uint32_t position) {
        hooked.push_back(code * 10000 + position);
        if (hooked.size() == 2) rec.QueueAnswer(0x10000);
    });
    rec.QueueAnswers({7});

    struct Case {
        uint32_t code, position;
        int32_t answer;
    };
    // One recorder serves all the cases, so their order matters: the queue is used up by the first
    // two, and only then do the defaults show.
    const Case cases[] = {
        {BREAK_RECORD, 10, 7},        // queued
        {BREAK_RECORD, 20, 0x10000},  // queued by the hook during this call
        {BREAK_RECORD, 30, 0},        // default: read on through records
        {BREAK_SECTION, 0, 1},        // ... and stop at a section
        {BREAK_EOF, 0, 1},            // ... and at the end
    };
    for (const Case &c : cases) {
        EXPECT_EQ(brk(c.code, c.position, rec.user1(), rec.user2()), c.answer)
            << c.code << " " << c.position;
    }
    // The hook sees all five calls, including the one answered from the queue that was filled
    // beforehand.
    EXPECT_EQ(hooked, (std::vector<uint32_t>{50010, 50020, 50030, 30000, 20000}));

    rec.SetDefaultAnswer(4);
    // The limit counts from the recorder's first break, not from here. Five were made above, so
    // the sixth still gets the default 4, while the seventh is answered 1 and sets the flag.
    rec.SetBreakLimit(6);
    EXPECT_EQ(brk(BREAK_RECORD, 40, rec.user1(), rec.user2()), 4);
    EXPECT_FALSE(rec.breakLimitHit());
    EXPECT_EQ(brk(BREAK_RECORD, 50, rec.user1(), rec.user2()), 1);
    EXPECT_TRUE(rec.breakLimitHit());
    // The trace can be narrowed to chosen routines, and it shows the answer actually given, so the
    // last line ends in 1 and not in the default 4.
    EXPECT_EQ(rec.Trace({RTN_BREAK}),
              "BREAK 5 10 -> 7\nBREAK 5 20 -> 65536\nBREAK 5 30 -> 0\nBREAK 3 0 -> 1\n"
              "BREAK 2 0 -> 1\nBREAK 5 40 -> 4\nBREAK 5 50 -> 1\n");
}

}  // namespace
