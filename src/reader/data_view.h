// SPDX-License-Identifier: MIT
// The data file as one read-only span of memory: mapped where the system allows it, else read
// into a block of its own. Positions in the file are 32-bit, so at most 4 GiB less one byte of
// it is ever used.
#ifndef RBFILTER_READER_DATA_VIEW_H
#define RBFILTER_READER_DATA_VIEW_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rbf::reader {

class DataView {
public:
    // Changed: the file gave fewer bytes than its size said while it was read into memory.
    enum class Status { Ok, NotOpened, TooLarge, Changed };

    DataView() = default;
    ~DataView();
    DataView(const DataView &) = delete;
    DataView &operator=(const DataView &) = delete;

    // Opens path and maps it (or, with noMap or when mapping fails, reads it). On NotOpened
    // and TooLarge, systemError() says why.
    Status Open(const char *path, bool noMap);

    const uint8_t *bytes() const { return bytes_; }
    // Bytes of the file that can be reached: its size, but at most 0xFFFFFFFF.
    uint32_t size() const { return size_; }
    uint64_t fileSize() const { return fileSize_; }
    bool mapped() const { return mapped_; }
    // True once a read of the mapping found the file shorter than when it was mapped: it was
    // cut (or replaced in place) while being read. The pages past its new end then read as
    // zeros instead of ending the process with SIGBUS.
    bool changed() const { return changed_.load(std::memory_order_relaxed) != 0; }
    int systemError() const { return systemError_; }
    // A mapping's pages leave the process's resident set; the next read of each maps it in
    // again, with the same bytes. A block read into memory is kept.
    void ReleaseResident();

private:
    void Release();

    const uint8_t *bytes_ = nullptr;
    uint32_t size_ = 0;
    uint64_t fileSize_ = 0;
    bool mapped_ = false;
    int systemError_ = 0;
    std::atomic<int> changed_{0};  // set by the SIGBUS handler
    int watchSlot_ = -1;           // this mapping's place among the watched ones
#if defined(_WIN32)
    void *mapping_ = nullptr;  // the file mapping object's handle
#endif
};

}  // namespace rbf::reader

#endif
