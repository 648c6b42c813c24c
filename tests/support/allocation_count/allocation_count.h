// SPDX-License-Identifier: MIT
// A count of the program's allocations, for tests that show a path to allocate nothing. A program
// that links allocation_count.cpp has the global operator new and delete replaced by ones that
// count each allocation and pass it on to malloc and free; it must be a test program of its own,
// since every allocation of the program is counted.
//
//   const uint64_t before = rbtest::AllocationCount();
//   ReadEveryRecord();
//   EXPECT_EQ(rbtest::AllocationCount() - before, 0u);
#ifndef RBTEST_ALLOCATION_COUNT_H
#define RBTEST_ALLOCATION_COUNT_H

#include <cstdint>

namespace rbtest {

// Allocations made through operator new and operator new[] (with or without nothrow) since the
// program started, on every thread.
uint64_t AllocationCount();

}  // namespace rbtest

#endif
