// SPDX-License-Identifier: MIT
// The routine table, the lifecycle of a state block, the SO routine slots and the export list.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "db_builder.h"
#include "filter_session.h"
#include "mem_host_file.h"
#include "platform/global_memory.h"
#include "proc_data.h"

namespace {

// Makes a distinct, non-null pointer for each index, so Marker(3) is 0x1003. A table entry that
// still equals its marker was not written. The pointers are only compared, never called.
FxRtn Marker(int i) { return reinterpret_cast<FxRtn>(static_cast<uintptr_t>(0x1000 + i)); }

TEST(RoutineTable, CountDecidesTheTail) {
    // Expected order of the table: entry number n sits at index n - 1. The casts give routines
    // with different signatures one comparable type.
    const FxRtn expected[18] = {
        reinterpret_cast<FxRtn>(&FxStreamOpen),     reinterpret_cast<FxRtn>(&FxStreamSection),
        reinterpret_cast<FxRtn>(&FxStreamRead),     reinterpret_cast<FxRtn>(&FxStreamTell),
        reinterpret_cast<FxRtn>(&FxStreamSeek),     reinterpret_cast<FxRtn>(&FxGetInfo),
        reinterpret_cast<FxRtn>(&FxGetData),        reinterpret_cast<FxRtn>(&FxSetData),
        reinterpret_cast<FxRtn>(&FxLocalUp),        reinterpret_cast<FxRtn>(&FxLocalDown),
        reinterpret_cast<FxRtn>(&FxAllocProc),      reinterpret_cast<FxRtn>(&FxFreeProc),
        reinterpret_cast<FxRtn>(&FxSetUser),        reinterpret_cast<FxRtn>(&FxSetSoRtn),
        reinterpret_cast<FxRtn>(&FxStreamClose),    reinterpret_cast<FxRtn>(&FxGetSectionData),
        reinterpret_cast<FxRtn>(&FxSetSectionData), reinterpret_cast<FxRtn>(&FxStreamReadRecord),
    };
    // written + nulls is the first index that FxGetRtns must leave alone.
    struct Case {
        uint16_t count;
        int written;  // entries holding a routine
        int nulls;    // null entries after them
    };
    // Counts sit on both sides of each step. Up to 18, even for 0, the same 18 routines are
    // written; 19 adds FxDoSpecial. The three nulls at indexes 19 to 21 come as a group: 21 gives
    // none of them, 22 gives all, and 200 gives no more than 22 does.
    for (Case c : {Case{0, 18, 0}, Case{17, 18, 0}, Case{18, 18, 0}, Case{19, 19, 0},
                   Case{21, 19, 0}, Case{22, 19, 3}, Case{200, 19, 3}}) {
        SCOPED_TRACE(c.count);
        // 30 entries leave room past the 22 that can be written, so an overrun shows up as a lost
        // marker. The table is refilled for each case, so nothing carries over from the one
        // before.
        std::array<FxRtn, 30> table;
        for (int i = 0; i < 30; ++i) table[i] = Marker(i);
        FxGetRtns(table.data(), c.count);
        for (int i = 0; i < 18; ++i) EXPECT_EQ(table[i], expected[i]) << i;
        if (c.written == 19) {
            EXPECT_EQ(table[18], &FxDoSpecial);
        }
        for (int i = c.written; i < c.written + c.nulls; ++i) EXPECT_EQ(table[i], nullptr) << i;
        // With count 19 this covers indexes 19 to 29, with count 22 indexes 22 to 29.
        for (int i = c.written + c.nulls; i < 30; ++i) EXPECT_EQ(table[i], Marker(i)) << i;
    }
}

// Each typed accessor reads its own entry of the table: a wrong entry number (a missing - 1)
// would hand out the neighbouring routine.
TEST(RoutineTable, TypedAccessorsGiveTheRoutineOfTheirEntry) {
    FxRtn table[FX_ENTRY_COUNT];
    FxGetRtns(table, FX_ENTRY_COUNT);
    // The pairs follow entry order, because the check below derives the entry number in its
    // message from the position in this list.
    const std::vector<std::pair<FxRtn, FxRtn>> cases = {
        {reinterpret_cast<FxRtn>(FxTableStreamOpen(table)), reinterpret_cast<FxRtn>(&FxStreamOpen)},
        {reinterpret_cast<FxRtn>(FxTableStreamSection(table)),
         reinterpret_cast<FxRtn>(&FxStreamSection)},
        {reinterpret_cast<FxRtn>(FxTableStreamRead(table)), reinterpret_cast<FxRtn>(&FxStreamRead)},
        {reinterpret_cast<FxRtn>(FxTableStreamTell(table)), reinterpret_cast<FxRtn>(&FxStreamTell)},
        {reinterpret_cast<FxRtn>(FxTableStreamSeek(table)), reinterpret_cast<FxRtn>(&FxStreamSeek)},
        {reinterpret_cast<FxRtn>(FxTableGetInfo(table)), reinterpret_cast<FxRtn>(&FxGetInfo)},
        {reinterpret_cast<FxRtn>(FxTableGetData(table)), reinterpret_cast<FxRtn>(&FxGetData)},
        {reinterpret_cast<FxRtn>(FxTableSetData(table)), reinterpret_cast<FxRtn>(&FxSetData)},
        {reinterpret_cast<FxRtn>(FxTableLocalUp(table)), reinterpret_cast<FxRtn>(&FxLocalUp)},
        {reinterpret_cast<FxRtn>(FxTableLocalDown(table)), reinterpret_cast<FxRtn>(&FxLocalDown)},
        {reinterpret_cast<FxRtn>(FxTableAllocProc(table)), reinterpret_cast<FxRtn>(&FxAllocProc)},
        {reinterpret_cast<FxRtn>(FxTableFreeProc(table)), reinterpret_cast<FxRtn>(&FxFreeProc)},
        {reinterpret_cast<FxRtn>(FxTableSetUser(table)), reinterpret_cast<FxRtn>(&FxSetUser)},
        {reinterpret_cast<FxRtn>(FxTableSetSoRtn(table)), reinterpret_cast<FxRtn>(&FxSetSoRtn)},
        {reinterpret_cast<FxRtn>(FxTableStreamClose(table)),
         reinterpret_cast<FxRtn>(&FxStreamClose)},
        {reinterpret_cast<FxRtn>(FxTableGetSectionData(table)),
         reinterpret_cast<FxRtn>(&FxGetSectionData)},
        {reinterpret_cast<FxRtn>(FxTableSetSectionData(table)),
         reinterpret_cast<FxRtn>(&FxSetSectionData)},
        {reinterpret_cast<FxRtn>(FxTableStreamReadRecord(table)),
         reinterpret_cast<FxRtn>(&FxStreamReadRecord)},
        {reinterpret_cast<FxRtn>(FxTableDoSpecial(table)), reinterpret_cast<FxRtn>(&FxDoSpecial)},
    };
    // A failure at i = 4 prints 5, the entry of FxStreamSeek.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << i + 1;
}

// Gives each test its own new block. TearDown also runs when an ASSERT ends the test early or
// SetUp fails; proc is then possibly null, which FxFreeProc accepts.
struct Block : ::testing::Test {
    ProcData *proc = nullptr;
    void SetUp() override {
        proc = FxAllocProc();
        ASSERT_NE(proc, nullptr);
    }
    void TearDown() override { FxFreeProc(proc); }
};

// Nop and Nop2 only supply addresses to store in the slots, so their parameters do not matter once
// cast to SoRtn.
void Nop(uint32_t, uint32_t) {}
void Nop2(uint32_t, uint32_t) {}

// The bytes are checked one by one up to the offset of memHandle, so padding and fields without a
// check of their own are covered too. Bytes after the handle are not examined.
TEST_F(Block, NewBlockIsZeroExceptItsHandle) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(proc);
    std::size_t handleAt = offsetof(rbf::ProcDataLayout, memHandle);
    for (std::size_t i = 0; i < handleAt; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_NE(proc->memHandle, nullptr);
}

TEST_F(Block, SetSoRtnStoresInOrderAndIgnoresBadIds) {
    rbtest::MemFileSystem fs;
    fs.Add("D2.RBF", {});
    BufferedStream *stream = nullptr;
    FxLocalUp(fs.OpenHostSide("D2.RBF").host(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    // The later checks compare against the default, so every slot must hold it at the start.
    for (SoRtn slot : proc->soRtns) ASSERT_EQ(slot, &FxDoSpecial);

    // A copy as std::array, since built-in arrays cannot be compared by value with ==.
    const auto before = std::to_array(proc->soRtns);
    // Valid ids run from 1 to 107. These are the nearest ids outside that range, 0 and 108, then a
    // negative one and both ends of int16_t.
    for (int16_t id : {int16_t{0}, int16_t{-1}, int16_t{108}, int16_t{32767}, int16_t{-32768}})
        FxSetSoRtn(id, reinterpret_cast<SoRtn>(&Nop), proc);
    EXPECT_EQ(std::to_array(proc->soRtns), before);

    // Storage order: ids 1-35, then 104, then 36-103, then 105-107.
    struct Case {
        int16_t id;
        int slot;
    };
    // The cases are the edges of each run. Ids 1 to 35 and 105 to 107 go to slot id - 1, but 104
    // takes slot 35, which moves 36 to 103 up to the slot equal to their id.
    for (Case c : {Case{1, 0}, Case{35, 34}, Case{104, 35}, Case{36, 36}, Case{103, 103},
                   Case{105, 104}, Case{107, 106}}) {
        FxSetSoRtn(c.id, reinterpret_cast<SoRtn>(&Nop), proc);
        EXPECT_EQ(proc->soRtns[c.slot], reinterpret_cast<SoRtn>(&Nop)) << c.id;
        FxSetSoRtn(c.id, nullptr, proc);  // null puts the default back
        EXPECT_EQ(proc->soRtns[c.slot], &FxDoSpecial) << c.id;
    }

    // A second FxLocalUp resets every callback set since.
    FxSetSoRtn(RTN_BREAK, reinterpret_cast<SoRtn>(&Nop2), proc);
    // Unlike the callbacks, the user values must survive the second FxLocalUp.
    FxSetUser(7, 9, proc);
    BufferedStream *second = nullptr;
    FxLocalUp(fs.OpenHostSide("D2.RBF").host(), &second, proc);
    // Slot 4 belongs to id 5 in the storage order above.
    EXPECT_EQ(proc->soRtns[4], &FxDoSpecial);
    EXPECT_EQ(proc->user1, 7u);
    EXPECT_EQ(proc->user2, 9u);

    HostFile *back = nullptr;
    // Both calls write to back, so the first stream goes last: back then holds the handle of the
    // first file opened, which is what the next check compares.
    FxLocalDown(second, &back);
    FxLocalDown(stream, &back);
    EXPECT_EQ(back, fs.Files()[0]->host());
    EXPECT_FALSE(fs.Files()[0]->closed());  // given back as it was, not closed
}

TEST(Lifecycle, FreeOfBlockWithoutHandleFreesNothing) {
    // Static storage that did not come from the allocator. Its memHandle is null, and that must be
    // enough to make FxFreeProc leave it alone.
    alignas(ProcData) static uint8_t zeroed[sizeof(ProcData)] = {};
    const long live = rbf::platform::LiveAllocations();
    FxFreeProc(reinterpret_cast<ProcData *>(zeroed));
    EXPECT_EQ(rbf::platform::LiveAllocations(), live);
}

TEST(Lifecycle, AllocationFailuresAreReportedAsTheRoutinesSay) {
    const long live = rbf::platform::LiveAllocations();
    // The argument is how many allocations still succeed. With 0 the block itself fails; with 1
    // FxAllocProc uses up the one allowed, so the stream allocation in FxLocalUp fails.
    rbf::platform::FailAllocationsAfter(0);
    EXPECT_EQ(FxAllocProc(), nullptr);
    rbf::platform::FailAllocationsAfter(1);
    ProcData *proc = FxAllocProc();
    ASSERT_NE(proc, nullptr);
    // No memory for the stream: the host receives null, and every slot is the default.
    rbtest::MemFileSystem fs;
    fs.Add("D2.RBF", {});
    // Starts as a non-null address, never to be dereferenced, so the null seen afterwards must
    // have been written by FxLocalUp.
    BufferedStream *stream = reinterpret_cast<BufferedStream *>(&fs);
    FxLocalUp(fs.OpenHostSide("D2.RBF").host(), &stream, proc);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(proc->soRtns[0], &FxDoSpecial);
    // The setting outlives this test, so it is switched off before the test ends.
    rbf::platform::FailAllocationsAfter(-1);
    FxFreeProc(proc);
    // Freeing the block brings the count back to its start, so the failed FxLocalUp left nothing
    // allocated.
    EXPECT_EQ(rbf::platform::LiveAllocations(), live);
    EXPECT_EQ(fs.Count(rbtest::OpKind::Read) + fs.Count(rbtest::OpKind::Seek), 0);
}

// A host's error path calls the closing routines, and may call the reading ones, with what it
// has: a null block or a null stream. They do nothing: no callback, no host operation, no
// change to the block, and the host's variable for the data file stays as it was.
TEST(Lifecycle, NullBlockOrStreamDoesNothing) {
    rbtest::FilterSession s(
        rbtest::Build(rbtest::Database{.tables = {{.name = "T",
                                                   .columns = {{"N", COL_INTEGER}},
                                                   .records = {{.fields = {rbtest::Int(1)}}}}}}));
    ASSERT_EQ(s.Open(), 0);
    // The snapshots are taken after Open, which does work of its own. From here on, any callback,
    // file operation, allocation or changed byte comes from the calls with null arguments.
    const long live = rbf::platform::LiveAllocations();
    std::vector<uint8_t> before(sizeof(ProcData));
    std::memcpy(before.data(), s.proc, before.size());
    s.rec.Clear();
    const size_t ops = s.fs.Log().size();
    EXPECT_EQ(FxStreamSection(nullptr, s.proc), 0);
    EXPECT_EQ(FxStreamRead(nullptr, s.proc), 0);
    EXPECT_EQ(FxStreamSection(s.stream, nullptr), 0);
    EXPECT_EQ(FxStreamRead(s.stream, nullptr), 0);
    EXPECT_EQ(FxStreamClose(s.stream, nullptr), 0);
    EXPECT_EQ(FxStreamClose(nullptr, nullptr), 0);
    // Holds a real handle, so a write by FxLocalDown with a null stream would be noticed.
    HostFile *mine = s.data->host();
    FxLocalDown(nullptr, &mine);
    EXPECT_EQ(mine, s.data->host());
    FxLocalDown(nullptr, nullptr);
    FxFreeProc(nullptr);
    EXPECT_EQ(s.rec.Calls().size(), 0u);
    EXPECT_EQ(s.fs.Log().size(), ops);
    EXPECT_EQ(std::memcmp(before.data(), s.proc, before.size()), 0);
    EXPECT_EQ(rbf::platform::LiveAllocations(), live);
    // The close takes no stream, so a null one still closes the schema file, once.
    EXPECT_EQ(FxStreamClose(nullptr, s.proc), 0);
    // The close was made by hand above, so the session is marked as no longer open.
    s.opened = false;
    // A count of 1 also shows that the earlier closes with a null block did not reach this file.
    EXPECT_EQ(s.fs.FilesNamed("SAMPLE1.RBF").at(0)->closeCount(), 1);
}

// The shared library's dynamic symbol table holds exactly the 20 routines.
TEST(ExportList, SharedLibraryExportsExactlyTheRoutines) {
    // -D lists the dynamic symbols and --defined-only drops the ones the library imports. The
    // quotes keep a path with spaces in one piece.
    const std::string command =
        std::string(RBFILTER_NM) + " -D --defined-only '" + RBFILTER_SO + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // The name is the last field of a line. Without a space, npos + 1 wraps to 0 and the whole
        // line is taken.
        auto space = text.find_last_of(' ');
        std::string name = text.substr(space + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        // Cuts off a symbol version: FxGetRtns@@V1 becomes FxGetRtns.
        auto at = name.find('@');
        if (at != std::string::npos) name.resize(at);
        if (!name.empty()) names.insert(name);
    }
    // A failed nm run stops the test here, instead of appearing as a wrong export list.
    ASSERT_EQ(pclose(pipe), 0);
    // The 19 routines of the table plus FxGetRtns, which fills the table and is not in it.
    // Comparing whole sets catches an extra export as well as a missing one.
    const std::set<std::string> expected = {
        "FxGetRtns",     "FxDoSpecial",      "FxStreamOpen",     "FxStreamSection",
        "FxStreamRead",  "FxStreamTell",     "FxStreamSeek",     "FxGetInfo",
        "FxGetData",     "FxSetData",        "FxLocalUp",        "FxLocalDown",
        "FxAllocProc",   "FxFreeProc",       "FxSetUser",        "FxSetSoRtn",
        "FxStreamClose", "FxGetSectionData", "FxSetSectionData", "FxStreamReadRecord"};
    EXPECT_EQ(names, expected);
}

}  // namespace
