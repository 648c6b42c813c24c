// SPDX-License-Identifier: MIT
// The benchmarks' HostFile: the reference host's DiskFile (unbuffered reads and seeks, its
// position kept in the object, so that Tell costs no system call) behind a decorator that
// counts every operation.
//
//   rbbench::CountingFile *data = rbbench::CountingFile::OpenPath("/tmp/x/BENCH2.RBF", &dataOps);
//   ...FxLocalUp(data->host(), &stream, proc)...
//   // files that the filter opens through data->host()->Open count into openedOps
#ifndef RBBENCH_COUNTING_FILE_H
#define RBBENCH_COUNTING_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "rbfilter.h"

namespace rbbench {

struct HostOpCounts {
    uint64_t reads = 0;
    uint64_t bytesRead = 0;
    uint64_t seeks = 0;
    uint64_t tells = 0;
    uint64_t opens = 0;
    uint64_t closes = 0;
};

// One host operation as a decode made it, for a replay without the filter: a read of count
// bytes, a seek (whence, offset), a tell, an open with flags of the path name or of the file
// name related to file parent (it becomes file number `file`, or failed when b is 1), or a
// close.
struct RecordedOp {
    enum Kind : uint8_t { Read, Seek, Tell, OpenPath, OpenRelated, Close } kind;
    uint8_t file;    // 0: the file opened by OpenPath; n: the n-th file opened through Open
    uint8_t parent;  // the file whose Open was called
    uint32_t a = 0;  // Read: bytes wanted; Seek: whence; an open: flags
    uint32_t b = 0;  // Seek: offset; an open: 1 when it failed
    std::string name;
};

class CountingFile {
public:
    // Every operation of every CountingFile from now on is appended to log (none when null).
    static void RecordInto(std::vector<RecordedOp> *log);

    // Opens path for reading; null when it cannot be opened. The file counts its operations
    // into ops, and every file opened through its Open counts into *openedOps (ops when null).
    static CountingFile *OpenPath(const std::string &path, HostOpCounts *ops,
                                  HostOpCounts *openedOps = nullptr);
    // Closes the file and frees the object (the HostFile's Close does the same).
    void Destroy();

    HostFile *host() { return &ops_; }

private:
    CountingFile() = default;
    friend struct CountingFileOps;

    HostFile ops_{};             // first: a HostFile* is a CountingFile*
    HostFile *inner_ = nullptr;  // the DiskFile
    HostOpCounts *counts_ = nullptr;
    HostOpCounts *openedCounts_ = nullptr;
    uint8_t number_ = 0;  // in RecordedOp::file
};

}  // namespace rbbench

#endif
