// SPDX-License-Identifier: MIT
// Global memory and string copy: the platform services the filter uses for its blocks.
//
// The filter allocates exactly two kinds of block, ProcData and BufferedStream, each one fixed,
// zero-filled block whose handle is kept inside the block itself. On Windows these are the
// system's GlobalAlloc family; elsewhere a stand-in of our own gives the same behaviour:
//   GlobalAlloc(GMEM_FIXED_ZEROED, n) -> handle of n zero bytes, or null when none can be had
//   GlobalLock(handle)                -> the block's address
//   GlobalUnlock(handle), GlobalFree(handle) -> give it back
//   lstrcpyA(dest, src)               -> copies src with its NUL
//
// Test builds (RBFILTER_ALLOC_FAULTS) go through functions of our own on every platform, which
// count the blocks and can make allocations fail; on Windows they pass every call on to the
// system's functions.
#ifndef RBFILTER_PLATFORM_GLOBAL_MEMORY_H
#define RBFILTER_PLATFORM_GLOBAL_MEMORY_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(RBFILTER_ALLOC_FAULTS)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
namespace rbf::platform {
using ::GlobalAlloc;
using ::GlobalFree;
using ::GlobalLock;
using ::GlobalUnlock;
using ::lstrcpyA;
using MemHandle = HGLOBAL;
}  // namespace rbf::platform
#else
namespace rbf::platform {

using MemHandle = void *;

MemHandle GlobalAlloc(unsigned flags, std::size_t bytes);
void *GlobalLock(MemHandle handle);
int GlobalUnlock(MemHandle handle);
MemHandle GlobalFree(MemHandle handle);
char *lstrcpyA(char *dest, const char *src);

#if defined(RBFILTER_ALLOC_FAULTS)
// Test builds only: the next `successes` allocations succeed, every later one fails, until
// called again with a negative count (never fail).
void FailAllocationsAfter(long successes);
// Blocks handed out and not yet freed.
long LiveAllocations();
#endif

}  // namespace rbf::platform
#endif

namespace rbf::platform {
// Fixed memory, filled with zeros.
inline constexpr unsigned kFixedZeroed = 0x40;
}  // namespace rbf::platform

#endif
