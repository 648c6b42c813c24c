// SPDX-License-Identifier: MIT
// The buffered stream over a host file: fetches, refills, tell and seek, and exactly which host
// operations each of them costs.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "input/buffered_stream.h"
#include "mem_host_file.h"

namespace {

using rbtest::MemFile;
using rbtest::MemFileSystem;
using rbtest::OpKind;

std::vector<uint8_t> Counting(std::size_t n) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

struct StreamFixture : ::testing::Test {
    MemFileSystem fs;
    MemFile *file = nullptr;
    BufferedStream *stream = nullptr;

    void Open(std::vector<uint8_t> bytes, uint32_t startPosition = 0) {
        fs.Add("DATA2.RBF", std::move(bytes));
        fs.Config("DATA2.RBF").startPosition = startPosition;
        file = &fs.OpenHostSide("DATA2.RBF");
        stream = rbf::StreamCreate(file->host());
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override {
        if (stream != nullptr) {
            EXPECT_EQ(rbf::StreamRelease(stream), file->host());
        }
    }
    int Ops() const { return file->TotalOps(); }
};

TEST_F(StreamFixture, FirstFetchSeeksToStartWhenHostFileStandsElsewhere) {
    Open(Counting(100), 40);
    EXPECT_EQ(rbf::StreamGetByte(stream), 3);
    // Tell reported 40, so the refill sought 0 before its one read of a whole buffer.
    ASSERT_EQ(file->Count(OpKind::Tell), 1);
    ASSERT_EQ(file->Count(OpKind::Seek), 1);
    ASSERT_EQ(file->Count(OpKind::Read), 1);
    auto ops = file->Ops();
    EXPECT_EQ(ops[1].kind, OpKind::Seek);
    EXPECT_EQ(ops[1].a, 0u);
    EXPECT_EQ(ops[1].b, 0u);
    EXPECT_EQ(ops[2].a, 2048u);
    EXPECT_EQ(rbf::StreamTell(stream), 1u);  // bufferPos + 1 right after a refill
}

TEST_F(StreamFixture, RefillSeeksOnlyWhenTellDiffers) {
    Open(Counting(5000));
    for (int i = 0; i < 2049; ++i) rbf::StreamGetByte(stream);
    // Two refills, both found the host file where the buffer ends: no seek at all.
    EXPECT_EQ(file->Count(OpKind::Read), 2);
    EXPECT_EQ(file->Count(OpKind::Tell), 2);
    EXPECT_EQ(file->Count(OpKind::Seek), 0);
    // Someone moves the host file: the next refill puts it back.
    file->SetPosition(7);
    for (int i = 0; i < 2048; ++i) rbf::StreamGetByte(stream);
    EXPECT_EQ(file->Count(OpKind::Seek), 1);
    EXPECT_EQ(file->Ops().back().kind, OpKind::Read);
    EXPECT_EQ(rbf::StreamTell(stream), 4097u);
}

TEST_F(StreamFixture, EndOfFileYieldsMinusOneAndTellKeepsCounting) {
    std::vector<uint8_t> bytes = Counting(100);
    bytes[99] = 255;
    Open(bytes);
    for (int i = 0; i < 99; ++i) ASSERT_EQ(rbf::StreamGetByte(stream), bytes[i]);
    EXPECT_EQ(rbf::StreamGetByte(stream), 255);  // a byte of 255 is not the end
    EXPECT_EQ(rbf::StreamTell(stream), 100u);
    EXPECT_EQ(rbf::StreamGetByte(stream), -1);
    EXPECT_EQ(rbf::StreamTell(stream), 101u);
    EXPECT_EQ(rbf::StreamGetByte(stream), -1);
    EXPECT_EQ(rbf::StreamTell(stream), 102u);
    // Each fetch while exhausted tries the refill again at the same place.
    EXPECT_EQ(file->Count(OpKind::Read), 3);
}

TEST_F(StreamFixture, LongRunPastTheEndNeverWrapsToBufferedBytes) {
    Open(Counting(10));
    for (int i = 0; i < 10; ++i) rbf::StreamGetByte(stream);
    // Far more fetches than a 16-bit count could take: every one must still be the end.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(rbf::StreamGetByte(stream), -1) << i;
    EXPECT_EQ(rbf::StreamTell(stream), 70010u);
    // A seek still brings the stream back to real bytes.
    EXPECT_EQ(rbf::StreamSeek(stream, 4, 0), 0);
    EXPECT_EQ(rbf::StreamGetByte(stream), Counting(10)[4]);
}

TEST_F(StreamFixture, SeekInsideBufferCallsNoHostOperation) {
    Open(Counting(5000));
    rbf::StreamGetByte(stream);  // buffer holds 0..2047
    const int before = Ops();
    struct Case {
        uint32_t target;
        bool inside;
    };
    for (Case c : {Case{2047, true}, Case{0, true}, Case{1000, true}}) {
        EXPECT_EQ(rbf::StreamSeek(stream, c.target, 0), 0);
        EXPECT_EQ(rbf::StreamTell(stream), c.target);
        EXPECT_EQ(rbf::StreamGetByte(stream), Counting(5000)[c.target]);
    }
    EXPECT_EQ(Ops(), before);
    // Relative seek back by a negative offset, also inside the buffer.
    EXPECT_EQ(rbf::StreamSeek(stream, static_cast<uint32_t>(-501), 1), 0);
    EXPECT_EQ(rbf::StreamTell(stream), 500u);
    EXPECT_EQ(Ops(), before);
}

TEST_F(StreamFixture, SeekOutsideBufferSeeksHostFile) {
    for (uint32_t target : {2048u, 4000u}) {
        SCOPED_TRACE(target);
        fs.ClearLog();
        Open(Counting(5000));
        rbf::StreamGetByte(stream);
        const int seeks = file->Count(OpKind::Seek);
        EXPECT_EQ(rbf::StreamSeek(stream, target, 0), 0);
        EXPECT_EQ(file->Count(OpKind::Seek), seeks + 1);
        EXPECT_EQ(rbf::StreamTell(stream), target);
        EXPECT_EQ(rbf::StreamGetByte(stream), Counting(5000)[target]);
        // The refill found the host file at the target: no second seek.
        EXPECT_EQ(file->Count(OpKind::Seek), seeks + 1);
        rbf::StreamRelease(stream);
        stream = nullptr;
    }
}

TEST_F(StreamFixture, SeekBelowBufferStartLeavesBuffer) {
    Open(Counting(5000));
    rbf::StreamSeek(stream, 3000, 0);
    rbf::StreamGetByte(stream);  // buffer holds 3000..4999
    const int seeks = file->Count(OpKind::Seek);
    EXPECT_EQ(rbf::StreamSeek(stream, 2999, 0), 0);
    EXPECT_EQ(file->Count(OpKind::Seek), seeks + 1);
    EXPECT_EQ(rbf::StreamGetByte(stream), Counting(5000)[2999]);
}

TEST_F(StreamFixture, SeekFromEndPlacesStreamAtEnd) {
    Open(Counting(100));
    EXPECT_EQ(rbf::StreamSeek(stream, 0, 2), 0);
    EXPECT_EQ(rbf::StreamTell(stream), 100u);
    EXPECT_EQ(rbf::StreamGetByte(stream), -1);
}

TEST_F(StreamFixture, FailedSeeks) {
    Open(Counting(5000));
    rbf::StreamGetByte(stream);
    // Mode 0 outside the buffer with a failing host Seek: -1, and the target is the position.
    file->FailNth(OpKind::Seek, 1);
    EXPECT_EQ(rbf::StreamSeek(stream, 4000, 0), -1);
    EXPECT_EQ(rbf::StreamTell(stream), 4000u);
    EXPECT_EQ(rbf::StreamGetByte(stream), Counting(5000)[4000]);  // the refill seeks again
    // Mode 2 whose host Seek or Tell fails: -1 at once, the stream unchanged.
    const uint32_t here = rbf::StreamTell(stream);
    file->FailAll(OpKind::Seek);
    EXPECT_EQ(rbf::StreamSeek(stream, 0, 2), -1);
    EXPECT_EQ(rbf::StreamTell(stream), here);
    file->ClearFaults();
    file->FailAll(OpKind::Tell);
    EXPECT_EQ(rbf::StreamSeek(stream, 0, 2), -1);
    EXPECT_EQ(rbf::StreamTell(stream), here);
}

TEST_F(StreamFixture, FailedOrShortReads) {
    Open(Counting(300));
    file->SetMaxRead(64);  // a host that delivers less than asked
    std::vector<int> got;
    for (int i = 0; i < 300; ++i) got.push_back(rbf::StreamGetByte(stream));
    const std::vector<uint8_t> bytes = Counting(300);
    std::vector<int> want(bytes.begin(), bytes.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(file->Count(OpKind::Read), 5);  // 300 bytes in reads of 64

    rbf::StreamSeek(stream, 0, 0);
    file->FailNth(OpKind::Read, file->Count(OpKind::Read) + 1);
    EXPECT_EQ(rbf::StreamGetByte(stream), -1);                // a failed read is the end, for now
    EXPECT_EQ(rbf::StreamGetByte(stream), Counting(300)[0]);  // and the next refill retries
}

TEST_F(StreamFixture, FetchesOfSeveralBytesMatchSingleFetches) {
    // Straddling a refill and the end of the file, StreamGetBytes and StreamGetNumber must
    // give what single fetches give and leave the stream in the same place.
    Open(Counting(2052));
    rbf::StreamSeek(stream, 2046, 0);
    uint32_t n = rbf::StreamGetNumber(stream, 4);
    const auto b = Counting(2052);
    EXPECT_EQ(n, b[2046] | b[2047] << 8 | b[2048] << 16 | static_cast<uint32_t>(b[2049]) << 24);
    EXPECT_EQ(rbf::StreamTell(stream), 2050u);
    // Two real bytes, then two fetches past the end, each adding -1 at its byte's place.
    uint32_t tail = rbf::StreamGetNumber(stream, 4);
    EXPECT_EQ(tail, static_cast<uint32_t>(b[2050] + (b[2051] << 8) - (1 << 16) - (1 << 24)));
    EXPECT_EQ(rbf::StreamTell(stream), 2054u);
}

}  // namespace
