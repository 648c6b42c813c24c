// SPDX-License-Identifier: MIT
#include "files/stream.h"

#include <cerrno>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#elif !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "report/error.h"

namespace rbexport {

#if defined(_WIN32)
MappedBytes::MappedBytes(size_t size) : data_(new char[size]), size_(size) {}

void MappedBytes::Release() {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}
#else
MappedBytes::MappedBytes(size_t size) : size_(size) {
    void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char *>(pages);
}

void MappedBytes::Release() {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}
#endif

void Output::Flush() {
    // One piece: the rows alone, or the rows after the buffer's text.
    if (!buffer_.empty() && rowsUsed_ != 0) TakeRows();
    const char *bytes = buffer_.empty() ? rows_.get() : buffer_.data();
    size_t size = buffer_.empty() ? rowsUsed_ : buffer_.size();
    if (stream_ == nullptr) {
        if (!keep_) return;  // a scratch output holds what it is given
        // Kept while there is room; the rest, and everything after, to the stream.
        const size_t kept = size != 0 ? keep_(bytes, size) : 0;
        if (kept == size) {
            buffer_.clear();
            rowsUsed_ = 0;
            return;
        }
        stream_ = spill_();
        bytes += kept;
        size -= kept;
    }
    WriteBytes(bytes, size);
    buffer_.clear();
    rowsUsed_ = 0;
}

void Output::FlushAfterFailure() {
    if (failed_) return;
    try {
        Flush();
    } catch (const ExportError &) {
    }
}

void Output::Write(const char *bytes, size_t size) {
    if (!buffer_.empty() || rowsUsed_ != 0) Flush();
    WriteBytes(bytes, size);
}

bool Output::HandsPages() {
    if (handsPages_ < 0) {
        handsPages_ = 0;
#if defined(__linux__)
        struct stat st;
        if (stream_ != nullptr && fstat(fileno(stream_), &st) == 0 && S_ISFIFO(st.st_mode))
            handsPages_ = 1;
#endif
    }
    return handsPages_ == 1;
}

void Output::Hand(const char *bytes, size_t size) {
    if (!buffer_.empty() || rowsUsed_ != 0) Flush();
    size_t given = 0;
#if defined(__linux__)
    if (size != 0 && HandsPages()) {
        // What stdio holds goes first; it holds nothing when every write goes through
        // WriteBytes, which flushes.
        errno = 0;
        if (std::fflush(stream_) != 0) {
            failed_ = true;
            throw ExportError(ErrorKind::Write, name_ + ": write error: " + std::strerror(errno));
        }
        const int fd = fileno(stream_);
        while (given < size) {
            struct iovec piece = {const_cast<char *>(bytes) + given, size - given};
            const ssize_t n = vmsplice(fd, &piece, 1, 0);
            if (n > 0) {
                given += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // Refused: the rest is written, and so every block after it, so that a failure
                // is the one a write gives.
                handsPages_ = 0;
                break;
            }
        }
    }
#endif
    WriteBytes(bytes + given, size - given);
}

void Output::WriteBytes(const char *bytes, size_t size) {
    if (size != 0) {
        errno = 0;
        size_t written = std::fwrite(bytes, 1, size, stream_);
        failed_ = written != size;
        if (failed_)
            throw ExportError(ErrorKind::Write, name_ + ": write error: " + std::strerror(errno));
    }
    errno = 0;
    if (std::fflush(stream_) != 0) {
        failed_ = true;
        throw ExportError(ErrorKind::Write, name_ + ": write error: " + std::strerror(errno));
    }
}

}  // namespace rbexport
