// SPDX-License-Identifier: MIT
// DataView: mmap on POSIX systems, a file mapping on Windows; a whole-file read otherwise.
#include "reader/data_view.h"

#include "reader/regular_file.h"

#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace rbf::reader {
namespace {

constexpr uint64_t kReachable = 0xFFFFFFFFu;

// The part of a file of `size` bytes that positions can reach, or false when it cannot be held
// in this process's address space.
bool ReachableLength(uint64_t size, std::size_t &length) {
    const uint64_t reachable = size < kReachable ? size : kReachable;
    if (reachable > static_cast<uint64_t>(SIZE_MAX)) return false;
    length = static_cast<std::size_t>(reachable);
    return true;
}

}  // namespace

DataView::~DataView() { Release(); }

#if defined(_WIN32)

DataView::Status DataView::Open(const char *path, bool noMap) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        systemError_ = static_cast<int>(GetLastError());
        return Status::NotOpened;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        systemError_ = static_cast<int>(GetLastError());
        CloseHandle(file);
        return Status::NotOpened;
    }
    fileSize_ = static_cast<uint64_t>(size.QuadPart);
    std::size_t length = 0;
    if (!ReachableLength(fileSize_, length)) {
        CloseHandle(file);
        return Status::TooLarge;
    }
    if (length == 0) {
        CloseHandle(file);
        return Status::Ok;
    }
    if (!noMap) {
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length);
            if (view != nullptr) {
                CloseHandle(file);
                mapping_ = mapping;
                bytes_ = static_cast<const uint8_t *>(view);
                size_ = static_cast<uint32_t>(length);
                mapped_ = true;
                return Status::Ok;
            }
            CloseHandle(mapping);
        }
    }
    auto *block = static_cast<uint8_t *>(std::malloc(length));
    if (block == nullptr) {
        CloseHandle(file);
        return Status::TooLarge;
    }
    std::size_t done = 0;
    while (done < length) {
        DWORD want = length - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length - done);
        DWORD got = 0;
        if (!ReadFile(file, block + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    CloseHandle(file);
    bytes_ = block;
    size_ = static_cast<uint32_t>(done);  // a file that shrank meanwhile ends where the read did
    return Status::Ok;
}

void DataView::Release() {
    if (mapped_) {
        UnmapViewOfFile(bytes_);
        CloseHandle(static_cast<HANDLE>(mapping_));
    } else {
        std::free(const_cast<uint8_t *>(bytes_));
    }
    bytes_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

#else

DataView::Status DataView::Open(const char *path, bool noMap) {
    int fd = OpenRegularFile(path);
    if (fd < 0) {
        systemError_ = errno;
        return Status::NotOpened;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        systemError_ = errno;
        ::close(fd);
        return Status::NotOpened;
    }
    fileSize_ = static_cast<uint64_t>(info.st_size);
    std::size_t length = 0;
    if (!ReachableLength(fileSize_, length)) {
        ::close(fd);
        return Status::TooLarge;
    }
    if (length == 0) {
        ::close(fd);
        return Status::Ok;
    }
    if (!noMap) {
        // Every page is read in a walk of all tables, so a file of moderate size is faulted in
        // at once. A larger one is only announced: listing its tables, or reading one of them,
        // must not read the whole file first.
        constexpr std::size_t kPopulateMax = std::size_t{256} << 20;
        int flags = MAP_PRIVATE;
#if defined(MAP_POPULATE)
        if (length <= kPopulateMax) flags |= MAP_POPULATE;
#endif
        void *view = ::mmap(nullptr, length, PROT_READ, flags, fd, 0);
        if (view != MAP_FAILED) {
#if defined(MADV_WILLNEED)
            if (length > kPopulateMax) ::madvise(view, length, MADV_WILLNEED);
#endif
            ::close(fd);
            bytes_ = static_cast<const uint8_t *>(view);
            size_ = static_cast<uint32_t>(length);
            mapped_ = true;
            return Status::Ok;
        }
    }
    auto *block = static_cast<uint8_t *>(std::malloc(length));
    if (block == nullptr) {
        ::close(fd);
        return Status::TooLarge;
    }
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, block + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes_ = block;
    size_ = static_cast<uint32_t>(done);  // a file that shrank meanwhile ends where the read did
    return Status::Ok;
}

void DataView::Release() {
    if (mapped_) ::munmap(const_cast<uint8_t *>(bytes_), size_);
    else std::free(const_cast<uint8_t *>(bytes_));
    bytes_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

#endif

}  // namespace rbf::reader
