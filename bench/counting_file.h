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

class CountingFile {
public:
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
};

}  // namespace rbbench

#endif
