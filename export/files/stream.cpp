// SPDX-License-Identifier: MIT
#include "files/stream.h"

#include <cerrno>
#include <cstring>

#include "report/error.h"

namespace rbexport {

void Output::Flush() {
    if (stream_ == nullptr) {
        // Held: written out only once it has grown past what is held.
        if (!spill_ || buffer_.size() + rowsUsed_ < flushAt_) return;
        stream_ = spill_();
        flushAt_ = kBlock;
    }
    // One write: the rows alone, or the rows after the buffer's text.
    if (!buffer_.empty() && rowsUsed_ != 0) TakeRows();
    const char *bytes = buffer_.empty() ? rows_.get() : buffer_.data();
    const size_t size = buffer_.empty() ? rowsUsed_ : buffer_.size();
    if (size != 0) {
        errno = 0;
        size_t written = std::fwrite(bytes, 1, size, stream_);
        if (written != size)
            throw ExportError(ErrorKind::Write, name_ + ": write error: " + std::strerror(errno));
        buffer_.clear();
        rowsUsed_ = 0;
    }
    errno = 0;
    if (std::fflush(stream_) != 0)
        throw ExportError(ErrorKind::Write, name_ + ": write error: " + std::strerror(errno));
}

}  // namespace rbexport
