// SPDX-License-Identifier: MIT
// FxGetInfo: each item writes exactly its bytes and nothing past them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "rbfilter.h"

namespace {

TEST(FilterInfo, EachItemWritesExactlyItsBytes) {
    struct Case {
        uint16_t item;
        std::vector<uint8_t> bytes;
    };
    // Both strings are expected with their terminating zero, which makes them 12 and 9 bytes long.
    const std::vector<uint8_t> date = {'J', 'u', 'n', ' ', '3', '0', ' ', '1', '9', '9', '8', 0};
    const std::vector<uint8_t> time = {'1', '2', ':', '0', '1', ':', '0', '6', 0};
    // Numbers are little-endian: item 4 is 0x0190, or 400, and item 7 is two words, 0x04BA and
    // 0x04BB.
    const std::vector<Case> cases = {
        {1, {0x1C, 0x00}},
        {2, {0xA8, 0x10}},
        {3, {0x7E, 0x00}},
        {4, {0x90, 0x01}},
        {5, {0xB8, 0x01}},
        {6, {0x02, 0x00}},
        {7, {0xBA, 0x04, 0xBB, 0x04}},
        {8, date},
        {9, time},
        {10, {0, 0}},
        {11, {0xFC, 0x0A}},
        {12, {0x31, 0x46, 0x42, 0x52}},
        {13, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        std::array<uint8_t, 64> buffer;
        // 0xCC occurs in none of the expected values, so a written zero, as in items 10 and 13,
        // differs from an untouched byte, and a write past the item is caught by the loop over the
        // rest.
        buffer.fill(0xCC);
        EXPECT_EQ(FxGetInfo(buffer.data(), c.item), 1);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes);
        for (std::size_t i = c.bytes.size(); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xCC) << i;
    }
    // The marker is the same on every call.
    uint32_t first = 0, second = 0;
    FxGetInfo(&first, 12);
    FxGetInfo(&second, 12);
    EXPECT_EQ(first, second);
}

TEST(FilterInfo, OtherItemsWriteNothing) {
    // 0 and 14 lie directly beside the valid items 1 to 13, and 65535 is the largest number a
    // uint16_t item can hold.
    for (uint16_t item : {uint16_t{0}, uint16_t{14}, uint16_t{1000}, uint16_t{65535}}) {
        std::array<uint8_t, 16> buffer;
        buffer.fill(0xCC);
        EXPECT_EQ(FxGetInfo(buffer.data(), item), 0) << item;
        for (uint8_t b : buffer) ASSERT_EQ(b, 0xCC);
    }
}

}  // namespace
