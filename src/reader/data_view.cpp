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
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>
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
    size_ = static_cast<uint32_t>(done);
    return done == length ? Status::Ok : Status::Changed;  // a file that shrank meanwhile
}

// Windows offers no call that drops a view's pages from the working set and keeps the view.
void DataView::ReleaseResident() {}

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

namespace {

// The mappings that a SIGBUS may come from. A read of a mapped page that lies past the end of
// a file that was cut after it was mapped raises SIGBUS on the reading thread. The handler looks
// the address up here; for a mapping of ours it maps zero pages over the rest of the mapping,
// so that the read (and every later one) finds zeros, and sets the mapping's changed flag,
// which the reader tests at each step. Any other SIGBUS goes to the handler that was there
// before, or ends the process as it would have. The handler reads only lock-free atomics;
// slots are taken and given back under a mutex, outside it.
struct WatchSlot {
    std::atomic<uintptr_t> begin{0};  // 0: free
    std::atomic<uintptr_t> end{0};
    std::atomic<std::atomic<int> *> changed{nullptr};
};
constexpr int kWatchSlots = 256;
WatchSlot g_watched[kWatchSlots];
std::mutex g_watchLock;
struct sigaction g_previousBus {};
bool g_handlerInstalled = false;

void ForeignBus(int signal, siginfo_t *info, void *context) {
    if ((g_previousBus.sa_flags & SA_SIGINFO) != 0 && g_previousBus.sa_sigaction != nullptr) {
        g_previousBus.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        g_previousBus.sa_handler(signal);
        return;
    }
    // The default action: on return the faulting read is made again and the signal, no longer
    // caught, ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

void OnBus(int signal, siginfo_t *info, void *context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (WatchSlot &slot : g_watched) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_relaxed))
            continue;
        const int saved = errno;
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t from = address & ~(page - 1);
        const uintptr_t end = slot.end.load(std::memory_order_relaxed);
        void *zeros = ::mmap(reinterpret_cast<void *>(from), end - from, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = saved;
        if (zeros == MAP_FAILED) break;  // nothing to read instead: as any other SIGBUS
        if (std::atomic<int> *changed = slot.changed.load(std::memory_order_relaxed))
            changed->store(1, std::memory_order_relaxed);
        return;
    }
    ForeignBus(signal, info, context);
}

// A slot for the mapping, the handler installed first; -1 when none is free.
int Watch(const void *bytes, std::size_t length, std::atomic<int> *changed) {
    std::lock_guard<std::mutex> hold(g_watchLock);
    if (!g_handlerInstalled) {
        struct sigaction action {};
        action.sa_sigaction = OnBus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGBUS, &action, &g_previousBus) != 0) return -1;
        g_handlerInstalled = true;
    }
    for (int i = 0; i < kWatchSlots; ++i) {
        WatchSlot &slot = g_watched[i];
        if (slot.begin.load(std::memory_order_relaxed) != 0) continue;
        slot.changed.store(changed, std::memory_order_relaxed);
        slot.end.store(reinterpret_cast<uintptr_t>(bytes) + length, std::memory_order_relaxed);
        slot.begin.store(reinterpret_cast<uintptr_t>(bytes), std::memory_order_release);
        return i;
    }
    return -1;
}

void Unwatch(int i) {
    std::lock_guard<std::mutex> hold(g_watchLock);
    g_watched[i].begin.store(0, std::memory_order_release);
    g_watched[i].changed.store(nullptr, std::memory_order_relaxed);
}

}  // namespace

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
        // A mapping that no SIGBUS could be turned back from (every watch slot taken) is given
        // up for a read into memory, which a file cut later cannot reach.
        if (view != MAP_FAILED && (watchSlot_ = Watch(view, length, &changed_)) < 0) {
            ::munmap(view, length);
            view = MAP_FAILED;
        }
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
    size_ = static_cast<uint32_t>(done);
    return done == length ? Status::Ok : Status::Changed;  // a file that shrank meanwhile
}

void DataView::ReleaseResident() {
#if defined(MADV_DONTNEED)
    // The mapping is private and never written, so its pages are the file cache's own: dropped
    // here, they are mapped again from the cache (or read from the file) when next touched.
    // Pages the SIGBUS handler mapped over a cut file read as zeros again.
    if (mapped_) ::madvise(const_cast<uint8_t *>(bytes_), size_, MADV_DONTNEED);
#endif
}

void DataView::Release() {
    if (watchSlot_ >= 0) Unwatch(watchSlot_);
    watchSlot_ = -1;
    if (mapped_) ::munmap(const_cast<uint8_t *>(bytes_), size_);
    else std::free(const_cast<uint8_t *>(bytes_));
    bytes_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

#endif

}  // namespace rbf::reader
