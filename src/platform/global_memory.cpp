// Stand-in for the Windows global-memory functions on other platforms.
//
// A handle is the block's own address, as it is for fixed blocks on Windows, so GlobalLock
// only hands the handle back. Only the fixed, zero-filled kind of block exists here.
#include "platform/global_memory.h"

#if !defined(_WIN32)
#include <cstdlib>
#include <cstring>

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
    (void)flags;  // every block the filter asks for is fixed and zero-filled
#if defined(RBFILTER_ALLOC_FAULTS)
    if (allowedAllocations == 0) return nullptr;
    if (allowedAllocations > 0) --allowedAllocations;
    ++liveAllocations;
#endif
    return std::calloc(1, bytes == 0 ? 1 : bytes);
}

void *GlobalLock(MemHandle handle) { return handle; }

int GlobalUnlock(MemHandle handle) {
    (void)handle;
    return 0;  // a fixed block has no lock count
}

MemHandle GlobalFree(MemHandle handle) {
#if defined(RBFILTER_ALLOC_FAULTS)
    if (handle != nullptr) --liveAllocations;
#endif
    std::free(handle);
    return nullptr;
}

char *lstrcpyA(char *dest, const char *src) {
    std::size_t n = std::strlen(src);
    std::memcpy(dest, src, n + 1);
    return dest;
}

}  // namespace rbf::platform
#endif
