// SPDX-License-Identifier: MIT
// In-memory host files for driving the filter without a host engine.
//
// A MemFileSystem holds named byte buffers and the files opened over them. Every file is a
// MemFile whose first member is the HostFile operation table, so the HostFile* handed to the
// filter converts back with MemFile::FromHost. Every operation the filter calls is counted per
// file and appended to the file system's log, and any operation can be made to fail.
//
//   rbtest::MemFileSystem fs;
//   fs.Add("C:\\DB\\SHOP1.RBF", dataBytes);
//   fs.Add("SHOP2.RBF", schemaBytes);            // reachable by an OPEN_RELATED open only
//   rbtest::MemFile& data = fs.OpenHostSide("C:\\DB\\SHOP1.RBF");
//   FxLocalUp(data.host(), &stream, proc);
//   ...
//   EXPECT_EQ(data.Count(rbtest::OpKind::Close), 0);
//   EXPECT_EQ(fs.FilesNamed("SHOP2.RBF").at(0)->closeCount(), 1);
//
// Open resolves names by exact match on the buffer's key: OPEN_PATH with the request string,
// OPEN_RELATED with the bare name of the RelatedOpenRequest.
#ifndef RBTEST_MEM_HOST_FILE_H
#define RBTEST_MEM_HOST_FILE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rbfilter.h"

namespace rbtest {

enum class OpKind { Read, Seek, Tell, Open, Close };
inline constexpr int kOpKindCount = 5;
const char *OpKindName(OpKind kind);

// Status returned by an Open whose name is not in the file system.
inline constexpr int32_t kStatusNotFound = 2;
// Status returned by any operation on a file that was already closed.
inline constexpr int32_t kStatusClosed = 9;
// Status returned for an argument the operation does not accept (unknown whence or open kind).
inline constexpr int32_t kStatusBadArgument = 22;

// One host operation as the filter called it.
struct HostOp {
    int fileId = -1;       // the file the operation was called on (for Open: the parent)
    std::string fileName;  // its buffer name
    OpKind kind = OpKind::Read;
    // Read: wanted, delivered (as written, 0 when nothing was written)
    // Seek: whence, offset
    // Tell: position written (0 when nothing was written)
    // Open: open kind, flags
    uint32_t a = 0;
    uint32_t b = 0;
    bool wroteOut = false;  // Read/Tell: the count or position was written through the pointer
    int32_t status = 0;     // what the operation returned
    bool injected = false;  // the status came from a fault, not from the operation itself
    bool afterClose = false;
    // Open only.
    std::string request;                      // OPEN_PATH: the path; OPEN_RELATED: the bare name
    bool requestTerminated = true;            // OPEN_RELATED: the name has its NUL within 256 bytes
    const HostFile *requestParent = nullptr;  // OPEN_RELATED: the parent given in the request
    int requestParentId = -1;  // its file id, or -1 when it is no file of this file system
    int newFileId = -1;        // the file written through out, or -1

    // For example `DATA.RBF Read 2048 -> 0 delivered=100`, `S.RBF Seek 0 512 -> 0`,
    // `DATA.RBF Open RELATED "S.RBF" parent=1 flags=1 -> 0 new=2`.
    std::string ToString() const;
};

// A fault: the nth operation of its kind (counted from 1, on the file or across the file
// system, where the fault was set), or every one when nth is 0, returns status without doing
// anything. For Read and Tell, outValue, when set, is still written through the count or
// position pointer, to catch a caller that uses it after a failure.
struct Fault {
    OpKind kind = OpKind::Read;
    int nth = 0;
    int32_t status = -1;
    std::optional<uint32_t> outValue;
};

// Settings of one file, copied into every file opened over a buffer name.
struct FileConfig {
    uint32_t startPosition = 0;  // where a newly opened file stands
    uint32_t maxRead = 0;        // a Read delivers at most this many bytes; 0 for no limit
    std::vector<Fault> faults;
};

class MemFileSystem;

class MemFile {
public:
    ~MemFile();
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;

    HostFile *host() { return &ops_; }
    // The MemFile whose table this is, or null for any other HostFile.
    static MemFile *FromHost(const HostFile *file);

    int id() const { return id_; }
    const std::string &name() const { return name_; }
    // The bytes served; shared with every file opened over the same name.
    std::vector<uint8_t> &bytes() { return *bytes_; }
    const std::vector<uint8_t> &bytes() const { return *bytes_; }

    uint32_t position() const { return pos_; }
    void SetPosition(uint32_t position) { pos_ = position; }  // not logged

    // Operations called on this file (failed ones included).
    int Count(OpKind kind) const { return counts_[static_cast<int>(kind)]; }
    int TotalOps() const;
    // This file's operations, in order, from the file system's log.
    std::vector<HostOp> Ops() const;

    bool closed() const { return closeCount_ > 0; }
    int closeCount() const { return closeCount_; }
    int opsAfterClose() const { return opsAfterClose_; }  // operations other than Close

    FileConfig &config() { return config_; }
    void SetMaxRead(uint32_t maxBytes) { config_.maxRead = maxBytes; }
    void FailNth(OpKind kind, int nth, int32_t status = -1,
                 std::optional<uint32_t> outValue = std::nullopt);
    void FailAll(OpKind kind, int32_t status = -1, std::optional<uint32_t> outValue = std::nullopt);
    void ClearFaults() { config_.faults.clear(); }

private:
    friend class MemFileSystem;
    friend struct MemFileOps;
    MemFile(MemFileSystem *fs, int id, std::string name,
            std::shared_ptr<std::vector<uint8_t>> bytes, const FileConfig &config);

    HostFile ops_;  // first: a HostFile* is a MemFile*
    MemFileSystem *fs_;
    int id_;
    std::string name_;
    std::shared_ptr<std::vector<uint8_t>> bytes_;
    uint32_t pos_;
    FileConfig config_;
    int counts_[kOpKindCount] = {};
    int closeCount_ = 0;
    int opsAfterClose_ = 0;
    int openSlot_ = -1;
};

class MemFileSystem {
public:
    MemFileSystem() = default;
    ~MemFileSystem();
    MemFileSystem(const MemFileSystem &) = delete;
    MemFileSystem &operator=(const MemFileSystem &) = delete;

    // Adds or replaces a named buffer. Files already open over the old buffer keep it.
    void Add(const std::string &name, std::vector<uint8_t> bytes);
    void Remove(const std::string &name);
    bool Has(const std::string &name) const { return buffers_.count(name) != 0; }
    std::vector<uint8_t> &Bytes(const std::string &name);  // the buffer; it must exist

    // Settings for every file opened over this name from now on (by the host or by Open).
    FileConfig &Config(const std::string &name) { return configs_[name]; }

    // Opens a file as the host engine does before handing it to the filter: not logged, not
    // counted. The name must exist. The file lives as long as the file system.
    MemFile &OpenHostSide(const std::string &name);

    // Faults counted across the file system (for example the second Open of any file).
    void FailNth(OpKind kind, int nth, int32_t status = -1,
                 std::optional<uint32_t> outValue = std::nullopt);
    void FailAll(OpKind kind, int32_t status = -1, std::optional<uint32_t> outValue = std::nullopt);
    void ClearFaults() { faults_.clear(); }

    const std::vector<HostOp> &Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    // Whether operations are appended to the log (on by default). Counts are kept either way;
    // long runs such as fuzzing switch the log off to keep time and memory flat.
    void SetLogging(bool on) { logging_ = on; }
    bool logging() const { return logging_; }
    std::string Trace() const;  // one HostOp::ToString per line
    int Count(OpKind kind) const { return counts_[static_cast<int>(kind)]; }

    // Every file ever opened, in order of opening (ids count from 1 in that order).
    std::vector<MemFile *> Files() const;
    MemFile *File(int id) const;
    std::vector<MemFile *> FilesNamed(const std::string &name) const;
    int OpenFileCount() const;  // files not yet closed

private:
    friend struct MemFileOps;
    MemFile &Make(const std::string &name);
    void Record(HostOp op) {
        if (logging_) log_.push_back(std::move(op));
    }
    // The fault, if any, that the operation counted as number `count` of its kind should take.
    static const Fault *FindFault(const std::vector<Fault> &faults, OpKind kind, int count);

    std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> buffers_;
    std::map<std::string, FileConfig> configs_;
    std::vector<std::unique_ptr<MemFile>> files_;
    std::vector<Fault> faults_;
    std::vector<HostOp> log_;
    bool logging_ = true;
    int counts_[kOpKindCount] = {};
};

}  // namespace rbtest

#endif
