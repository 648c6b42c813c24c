// SPDX-License-Identifier: MIT
// HostFile objects over files of the file system, read through stdio.
//
// A DiskFile begins with the HostFile operation table, so the filter can use it as it is. Its
// Open serves both kinds the filter asks for:
//   OPEN_PATH     the request is a path, opened as given (relative to the working directory);
//   OPEN_RELATED  the request names the parent file and a bare file name, which is looked up in
//                 the parent's directory. A bare name that could leave that directory (one that
//                 holds '/' or '\', or is "", "." or "..") is refused, and so is a parent that is
//                 no DiskFile.
// Every operation returns 0 for success and an errno-style nonzero value for failure. The file is
// read unbuffered (the filter buffers its reads itself), and Tell answers from the position the
// object keeps.
#ifndef RBHOST_DISK_FILE_H
#define RBHOST_DISK_FILE_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "rbfilter.h"

namespace rbhost {

// The errno-style value that a file which is neither a regular file nor a directory (a FIFO, a
// device, a socket) is refused with, before anything is read from it.
inline constexpr int kNotRegularFile = ENODEV;

// Why a file could not be opened, for an errno-style value: strerror's text, or that the file is
// not a regular file.
std::string OpenFailureText(int error);

class DiskFile {
public:
    // Opens path for reading; on failure returns null and stores the errno value in *error
    // (kNotRegularFile for a FIFO, a device or a socket, EISDIR for a directory).
    static DiskFile *Open(const std::string &path, int *error = nullptr);
    // The DiskFile whose table this is, or null for any other HostFile.
    static DiskFile *FromHost(const HostFile *file);
    // Closes the file and frees the object, as its Close operation does.
    static void Close(DiskFile *file);

    HostFile *host() { return &handle_.ops; }
    const std::string &path() const { return path_; }

    DiskFile(const DiskFile &) = delete;
    DiskFile &operator=(const DiskFile &) = delete;

private:
    friend struct DiskFileOps;
    DiskFile(std::FILE *stream, std::string path);
    ~DiskFile();

    // The block the filter sees: a HostFile* of a DiskFile points at handle_.ops, the first
    // member of a standard-layout record, and so converts back to the record.
    struct Handle {
        HostFile ops;
        uint32_t tag;
        DiskFile *owner;
    };

    Handle handle_;
    std::FILE *stream_;
    std::string path_;
    long long position_ = 0;  // where the next read starts, kept here so that Tell costs no call
};

// True for a name that an OPEN_RELATED request may carry: not empty, not "." or "..", and
// without '/' or '\'.
bool IsPlainFileName(std::string_view name);

// The path of bareName in the directory of parentPath (bareName alone when parentPath has no
// directory part).
std::string SiblingPath(const std::string &parentPath, std::string_view bareName);

// DiskFiles open at this moment in the whole program.
int OpenDiskFileCount();

}  // namespace rbhost

#endif
