// SPDX-License-Identifier: MIT
#include "files/stream.h"

#include <cerrno>
#include <cstring>

#include "report/error.h"

namespace rbexport {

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
