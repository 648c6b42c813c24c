// SPDX-License-Identifier: MIT
// Global memory outside the system's own functions: the stand-in for them on platforms other
// than Windows, and the counting layer of test builds (over the stand-in, or over the system's
// functions on Windows).
//
// In the stand-in a handle is the block's own address, as it is for fixed blocks on Windows, so
// GlobalLock only hands the handle back. Only the fixed, zero-filled kind of block exists there.
#include "platform/global_memory.h"

#if !defined(_WIN32) || defined(RBFILTER_ALLOC_FAULTS)
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cstdlib>
#include <cstring>
#endif

namespace rbf::platform {

#if defined(RBFILTER_ALLOC_FAULTS)
namespace {
long allowedAllocations = -1;
long liveAllocations = 0;
}  // namespace

void FailAllocationsAfter(long successes) { allowedAllocations = successes; }
long LiveAllocations() { return liveAllocations; }
#endif

MemHandle GlobalAlloc(unsigned flags, std::size_t bytes) {
#if defined(RBFILTER_ALLOC_FAULTS)
    if (allowedAllocations == 0) return nullptr;
    if (allowedAllocations > 0) --allowedAllocations;
#endif
#if defined(_WIN32)
    MemHandle handle = ::GlobalAlloc(flags, bytes);
#else
    (void)flags;  // every block the filter asks for is fixed and zero-filled
    MemHandle handle = std::calloc(1, bytes == 0 ? 1 : bytes);
#endif
#if defined(RBFILTER_ALLOC_FAULTS)
    if (handle != nullptr) ++liveAllocations;
#endif
    return handle;
}

void *GlobalLock(MemHandle handle) {
#if defined(_WIN32)
    return ::GlobalLock(handle);
#else
    return handle;
#endif
}

int GlobalUnlock(MemHandle handle) {
#if defined(_WIN32)
    return ::GlobalUnlock(handle);
#else
    (void)handle;
    return 0;  // a fixed block has no lock count
#endif
}

MemHandle GlobalFree(MemHandle handle) {
#if defined(RBFILTER_ALLOC_FAULTS)
    if (handle != nullptr) --liveAllocations;
#endif
#if defined(_WIN32)
    return ::GlobalFree(handle);
#else
    std::free(handle);
    return nullptr;
#endif
}

char *lstrcpyA(char *dest, const char *src) {
#if defined(_WIN32)
    return ::lstrcpyA(dest, src);
#else
    std::size_t n = std::strlen(src);
    std::memcpy(dest, src, n + 1);
    return dest;
#endif
}

}  // namespace rbf::platform
#endif
