// SPDX-License-Identifier: MIT
// BufferedStream: creation, refill, seek, and the raw HostFile operations.
#include "input/buffered_stream.h"

#include <cstddef>
#include <cstring>

namespace rbf {

BufferedStream *StreamCreate(HostFile *file) {
    platform::MemHandle handle =
        platform::GlobalAlloc(platform::kFixedZeroed, sizeof(BufferedStream));
    if (handle == nullptr) return nullptr;
    auto *stream = static_cast<BufferedStream *>(platform::GlobalLock(handle));
    if (stream == nullptr) {  // NEVER: locking a fixed block gives its address
        platform::GlobalFree(handle);
        return nullptr;
    }
    stream->nextByte = stream->buffer;
    stream->file = file;
    stream->memHandle = handle;
    return stream;
}

HostFile *StreamRelease(BufferedStream *stream) {
    HostFile *file = stream->file;
    platform::MemHandle handle = stream->memHandle;
    platform::GlobalUnlock(handle);
    platform::GlobalFree(handle);
    return file;
}

int16_t StreamFill(BufferedStream *stream) {
    HostFile *file = stream->file;

    // The new buffer begins where the old one ended.
    stream->bufferPos += stream->filled;

    // Seek only when the host file is not already there (a failed Tell counts as elsewhere).
    uint32_t hostPos = 0;
    if (file->Tell(file, &hostPos) != 0 || hostPos != stream->bufferPos)
        file->Seek(file, 0, stream->bufferPos);

    // One read of a whole buffer.
    uint32_t delivered = 0;
    if (file->Read(file, stream->buffer, kStreamBufferSize, &delivered) != 0) delivered = 0;
    if (delivered > kStreamBufferSize) delivered = kStreamBufferSize;  // never index past buffer
    stream->filled = delivered;

    // Nothing came: exhausted. unread stays below 0 as the fetch left it.
    if (delivered == 0) {
        if (stream->unread < kUnreadFloor) stream->unread = kUnreadFloor;
        return -1;
    }

    // Give out the first byte.
    stream->unread = static_cast<int32_t>(delivered) - 1;
    stream->nextByte = stream->buffer + 1;
    return stream->buffer[0];
}

void StreamGetBytesAcross(BufferedStream *stream, uint8_t *dest, uint32_t n) {
    // The bytes still buffered are n single fetches' first ones, taken at once; the fetch after
    // them refills the buffer (or finds the end), and the rest is taken the same way.
    uint32_t i = 0;
    while (i < n) {
        if (stream->unread > 0) {
            const uint32_t left = n - i;
            const uint32_t take = static_cast<uint32_t>(stream->unread) < left
                                      ? static_cast<uint32_t>(stream->unread)
                                      : left;
            std::memcpy(dest + i, stream->nextByte, take);
            stream->nextByte += take;
            stream->unread -= static_cast<int32_t>(take);
            i += take;
        } else {
            dest[i++] = static_cast<uint8_t>(StreamGetByte(stream));
        }
    }
}

int16_t StreamSeek(BufferedStream *stream, uint32_t offset, int16_t mode) {
    HostFile *file = stream->file;
    uint32_t target;
    if (mode == 1) {
        target = StreamTell(stream) + offset;  // 32-bit arithmetic: a negative offset moves back
    } else if (mode == 2) {
        if (file->Seek(file, 2, offset) != 0) return -1;
        if (file->Tell(file, &target) != 0) return -1;
    } else {
        target = offset;
    }

    // Inside the buffered bytes: no host operation.
    uint32_t index = target - stream->bufferPos;
    if (target >= stream->bufferPos && index < stream->filled) {
        stream->unread = static_cast<int32_t>(stream->filled - index);
        stream->nextByte = stream->buffer + index;
        return 0;
    }

    stream->filled = 0;
    stream->unread = 0;
    int32_t status = file->Seek(file, 0, target);
    stream->bufferPos = target;
    return status == 0 ? 0 : -1;
}

int16_t StreamCloseFile(BufferedStream *stream) {
    HostFileClose(StreamRelease(stream));
    return 0;
}

int16_t HostFileRead(HostFile *file, void *dest, uint16_t count, uint16_t *delivered) {
    uint32_t got = 0;
    int32_t status = file->Read(file, dest, count, &got);
    *delivered = static_cast<uint16_t>(got);
    return status == 0 ? 0 : -1;
}

int16_t HostFileSeek(HostFile *file, uint32_t position, uint32_t whence) {
    return file->Seek(file, whence, position) == 0 ? 0 : -1;
}

int16_t HostFileClose(HostFile *file) {
    file->Close(file);
    return 0;
}

}  // namespace rbf
