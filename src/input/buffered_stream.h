// SPDX-License-Identifier: MIT
// BufferedStream: a 2048-byte read buffer over one HostFile.
//
// The stream's position is never stored: it is bufferPos + filled - unread (32-bit arithmetic,
// unread with its sign). A refill asks the host file where it stands and seeks only when that
// differs from where the buffer ends; a seek inside the buffered bytes calls no host operation.
//
// States: empty (filled 0, unread 0), buffered (filled > 0), exhausted (a refill found nothing:
// filled 0, unread < 0; every further fetch tries the refill again at the same bufferPos).
#ifndef RBFILTER_INPUT_BUFFERED_STREAM_H
#define RBFILTER_INPUT_BUFFERED_STREAM_H

#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "platform/global_memory.h"
#include "rbfilter.h"

namespace rbf {
inline constexpr uint32_t kStreamBufferSize = 2048;
}  // namespace rbf

struct BufferedStream {
    // Bytes of buffer not yet given out; a fetch takes one off before it looks, and a negative
    // value means the buffer must be refilled. Held in 32 bits (and never let below
    // kUnreadFloor) so that a long run of fetches past the end can never wrap it to a positive
    // count that would give out bytes that are not in the buffer.
    int32_t unread;
    uint32_t filled;     // bytes the last refill placed in buffer, 0 to 2048
    uint32_t bufferPos;  // file offset of buffer[0]
    uint8_t buffer[rbf::kStreamBufferSize];
    uint8_t *nextByte;  // the byte the next fetch gives out
    HostFile *file;     // belongs to whoever gave it
    rbf::platform::MemHandle memHandle;
};

namespace rbf {

inline constexpr int32_t kUnreadFloor = -(1 << 30);

BufferedStream *StreamCreate(HostFile *file);
HostFile *StreamRelease(BufferedStream *stream);
int16_t StreamFill(BufferedStream *stream);
int16_t StreamSeek(BufferedStream *stream, uint32_t offset, int16_t mode);

// The index in the buffer of the byte at file offset `at` when the buffer holds it, or -1.
inline int32_t BufferIndexOf(const BufferedStream *stream, uint32_t at) {
    const uint32_t index = at - stream->bufferPos;
    return at >= stream->bufferPos && index < stream->filled ? static_cast<int32_t>(index) : -1;
}

// StreamSeek(stream, offset, 0), the seek inside the buffered bytes done here, without a call.
inline int16_t StreamSeekTo(BufferedStream *stream, uint32_t offset) {
    const int32_t index = BufferIndexOf(stream, offset);
    if (index < 0) return StreamSeek(stream, offset, 0);
    stream->unread = static_cast<int32_t>(stream->filled) - index;
    stream->nextByte = stream->buffer + index;
    return 0;
}
int16_t StreamCloseFile(BufferedStream *stream);

// The next byte, 0 to 255, or -1 when no byte could be had. One decrement, one sign test, one
// load and one increment while the buffer holds a byte; a call only once per refill.
inline int16_t StreamGetByte(BufferedStream *stream) {
    if (--stream->unread >= 0) return *stream->nextByte++;
    return StreamFill(stream);
}

// The file offset of the byte that the next fetch gives out.
inline uint32_t StreamTell(const BufferedStream *stream) {
    return stream->bufferPos + stream->filled - static_cast<uint32_t>(stream->unread);
}

// Copies n bytes between buffers that do not overlap, in fixed-size moves of 16, 8 or 4 bytes
// (the last one overlapping the one before it) rather than a string instruction, whose start-up
// costs more than a field's few bytes.
inline void CopyShort(uint8_t *dest, const uint8_t *src, uint32_t n) {
    if (n > 32) {
        uint32_t i = 0;
        for (; i + 16 <= n; i += 16) std::memcpy(dest + i, src + i, 16);
        if (i < n) std::memcpy(dest + n - 16, src + n - 16, 16);
    } else if (n >= 16) {
        std::memcpy(dest, src, 16);
        std::memcpy(dest + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dest, src, 8);
        std::memcpy(dest + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dest, src, 4);
        std::memcpy(dest + n - 4, src + n - 4, 4);
    } else {
        for (uint32_t i = 0; i < n; ++i) dest[i] = src[i];
    }
}

// StreamGetBytes where the buffer does not hold all n bytes.
void StreamGetBytesAcross(BufferedStream *stream, uint8_t *dest, uint32_t n);

// Several fetches at once. Assumes nothing: when the buffer holds all n bytes they are copied
// straight out of it (the same end state as n single fetches); otherwise StreamGetBytesAcross
// makes the same fetches, a byte past the end arriving as 0xFF, the low 8 bits of the -1 fetch.
inline void StreamGetBytes(BufferedStream *stream, uint8_t *dest, uint32_t n) {
    if (stream->unread >= static_cast<int32_t>(n)) {
        CopyShort(dest, stream->nextByte, n);
        stream->nextByte += n;
        stream->unread -= static_cast<int32_t>(n);
        return;
    }
    StreamGetBytesAcross(stream, dest, n);
}

// Fetches n bytes and drops them.
inline void StreamSkipBytes(BufferedStream *stream, uint32_t n) {
    if (stream->unread >= static_cast<int32_t>(n)) {
        stream->nextByte += n;
        stream->unread -= static_cast<int32_t>(n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) StreamGetByte(stream);
}

// A little-endian number of `bytes` bytes built from fetches: each fetched value, -1 past the
// end included, is shifted to its byte's place and added in 32-bit arithmetic.
inline uint32_t StreamGetNumber(BufferedStream *stream, int bytes) {
    uint32_t value = 0;
    if (stream->unread >= bytes) {
        if (bytes == 4) {
            value = ReadU32(stream->nextByte);
        } else if (bytes == 2) {
            value = ReadU16(stream->nextByte);
        } else {
            for (int k = 0; k < bytes; ++k)
                value |= static_cast<uint32_t>(stream->nextByte[k]) << (8 * k);
        }
        stream->nextByte += bytes;
        stream->unread -= bytes;
        return value;
    }
    for (int k = 0; k < bytes; ++k)
        value += static_cast<uint32_t>(static_cast<int32_t>(StreamGetByte(stream))) << (8 * k);
    return value;
}

// Raw operations on a HostFile that bypass any buffer; any nonzero host status becomes -1.
int16_t HostFileRead(HostFile *file, void *dest, uint16_t count, uint16_t *delivered);
int16_t HostFileSeek(HostFile *file, uint32_t position, uint32_t whence);
int16_t HostFileClose(HostFile *file);

}  // namespace rbf

#endif
