// SPDX-License-Identifier: MIT
// Opening a file for reading that must be a regular file, without blocking on one that is not:
// a FIFO's open would wait for a writer, and a device's read may never end.
#ifndef RBFILTER_READER_REGULAR_FILE_H
#define RBFILTER_READER_REGULAR_FILE_H

#include <cerrno>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rbf::reader {

// The errno that a file which is not a regular file (nor a directory) is refused with.
inline constexpr int kNotRegularFile = ENODEV;

#if !defined(_WIN32)
// A descriptor of path opened for reading, or -1 with errno set: EISDIR for a directory,
// kNotRegularFile for a FIFO, a device or a socket. The open itself does not wait (O_NONBLOCK,
// which a FIFO's open needs, and which is cleared again for the regular file), and what is
// checked is the file that was opened, so that a name replaced in between changes nothing.
inline int OpenRegularFile(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0) error = errno;
    else if (S_ISDIR(info.st_mode)) error = EISDIR;
    else if (!S_ISREG(info.st_mode)) error = kNotRegularFile;
    else if (const int flags = ::fcntl(fd, F_GETFL);
             flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        error = errno;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
#endif

}  // namespace rbf::reader

#endif
