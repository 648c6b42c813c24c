// A HostFile over a real file, for the benchmarks: POSIX read and lseek on a descriptor, the
// position kept in the object (Tell costs no system call, as in a host that buffers its own
// position), and every operation counted.
//
//   rbbench::DiskFile *data = rbbench::DiskFile::OpenPath("/tmp/x/BENCH2.RBF", &dataOps);
//   ...FxLocalUp(data->host(), &stream, proc)...
//   // files that the filter opens through data->host()->Open count into openedOps
#ifndef RBBENCH_DISK_HOST_FILE_H
#define RBBENCH_DISK_HOST_FILE_H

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

class DiskFile {
public:
    // Opens path for reading; null when it cannot be opened. The file counts its operations
    // into ops, and every file opened through its Open counts into *openedOps (ops when null).
    static DiskFile *OpenPath(const std::string &path, HostOpCounts *ops,
                              HostOpCounts *openedOps = nullptr);
    // Closes the descriptor and frees the object (the HostFile's Close does the same).
    void Destroy();

    HostFile *host() { return &ops_; }

private:
    DiskFile() = default;
    friend struct DiskFileOps;

    HostFile ops_{};  // first: a HostFile* is a DiskFile*
    int fd_ = -1;
    uint32_t pos_ = 0;
    std::string dir_;  // for OPEN_RELATED: the directory the file lies in
    HostOpCounts *counts_ = nullptr;
    HostOpCounts *openedCounts_ = nullptr;
};

}  // namespace rbbench

#endif
