// SPDX-License-Identifier: MIT
#include "mem_host_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "rbhost/trace_text.h"

namespace rbtest {

using rbhost::QuoteText;

// Serves byte buffers as host files behind a table of function pointers, counting every operation
// and letting tests make chosen ones fail. A call through the table reaches MemFileOps, which
// turns the HostFile back into its MemFile, counts the call in Begin, lets Proceed settle closed
// files and faults, does the work and passes the HostOp to the file system's Record. Open gets no
// HostFile, so it finds its file through a slot tied to the routine called. The MemFileSystem
// holds the buffers, settings and files, and files opened under one name share a buffer.
static_assert(std::is_standard_layout_v<MemFile>,
              "MemFile must be standard layout so that its HostFile converts back");

const char *OpKindName(OpKind kind) {
    switch (kind) {
        case OpKind::Read: return "Read";
        case OpKind::Seek: return "Seek";
        case OpKind::Tell: return "Tell";
        case OpKind::Open: return "Open";
        case OpKind::Close: return "Close";
    }
    return "?";
}

namespace {

// Being noreturn, it lets ClaimOpenSlot end without a return value and Self dereference its
// pointer after the null check.
[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "rbtest::MemFile: %s\n", what);
    std::abort();
}

// Open takes no HostFile, so each file gets an Open routine of its own from a fixed pool of
// routines, each bound to one slot that names the file it was called through.
constexpr int kOpenSlots = 256;
// A null entry is a free slot. The pool is shared by all file systems in the process, hence the
// mutex.
MemFile *g_openSlots[kOpenSlots];
std::mutex g_openSlotMutex;

// Takes the lowest free slot. It is held until the MemFile is destroyed, not until it is closed,
// so closed files still count towards the 256.
int ClaimOpenSlot(MemFile *file) {
    std::lock_guard<std::mutex> lock(g_openSlotMutex);
    for (int i = 0; i < kOpenSlots; ++i) {
        if (g_openSlots[i] == nullptr) {
            g_openSlots[i] = file;
            return i;
        }
    }
    Die("more than 256 files open at once");
}

void ReleaseOpenSlot(int slot) {
    std::lock_guard<std::mutex> lock(g_openSlotMutex);
    g_openSlots[slot] = nullptr;
}

// The lock covers the lookup only. Open may go on to create a MemFile, whose constructor takes the
// same non-recursive mutex in ClaimOpenSlot.
MemFile *OpenSlotFile(int slot) {
    std::lock_guard<std::mutex> lock(g_openSlotMutex);
    return g_openSlots[slot];
}

}  // namespace

struct MemFileOps {
    static void Begin(MemFile &f, OpKind kind, HostOp &op, int &fileCount, int &fsCount) {
        op.fileId = f.id_;
        if (f.fs_->logging_) op.fileName = f.name_;
        op.kind = kind;
        // Counted before the outcome is known, so closed-file calls and injected failures use up a
        // number too. The first operation of a kind is number 1, which is what Fault::nth is
        // compared with.
        fileCount = ++f.counts_[static_cast<int>(kind)];
        fsCount = ++f.fs_->counts_[static_cast<int>(kind)];
    }

    // Settles closed-file use and injected faults; true when the operation is to go ahead.
    static bool Proceed(MemFile &f, HostOp &op, int fileCount, int fsCount, uint32_t *out) {
        // Close is let through because it does its own check for a repeated close. For the other
        // kinds a closed file wins over any fault.
        if (f.closeCount_ > 0 && op.kind != OpKind::Close) {
            ++f.opsAfterClose_;
            op.afterClose = true;
            op.status = kStatusClosed;
            return false;
        }
        // The file's own faults go first, by its own count; the file system's faults use the count
        // over all files. A file system fault on Read number 3 hits the third Read overall, even
        // if it is this file's first.
        const Fault *fault = MemFileSystem::FindFault(f.config_.faults, op.kind, fileCount);
        if (fault == nullptr) fault = MemFileSystem::FindFault(f.fs_->faults_, op.kind, fsCount);
        if (fault == nullptr) return true;
        op.status = fault->status;
        op.injected = true;
        // Without an outValue the caller's variable stays untouched, as a failing host might leave
        // it. Close, Seek and Open pass no out pointer, so an outValue has no effect there.
        if (out != nullptr && fault->outValue) {
            *out = *fault->outValue;
            op.b = *fault->outValue;
            op.wroteOut = true;
        }
        return false;
    }

    static MemFile &Self(HostFile *file) {
        MemFile *f = MemFile::FromHost(file);
        if (f == nullptr) Die("operation called on a HostFile that is no MemFile");
        return *f;
    }

    static int32_t RBF_CALL Close(HostFile *file) {
        MemFile &f = Self(file);
        HostOp op;
        int fileCount = 0, fsCount = 0;
        Begin(f, OpKind::Close, op, fileCount, fsCount);
        // Only the first close consults the faults; later ones report kStatusClosed.
        if (f.closeCount_ > 0) {
            op.afterClose = true;
            op.status = kStatusClosed;
        } else {
            // An injected failure still releases the file: the caller cannot do otherwise.
            Proceed(f, op, fileCount, fsCount, nullptr);
        }
        ++f.closeCount_;
        // Copied out first, because op is moved into the log on the next line.
        const int32_t status = op.status;
        f.fs_->Record(std::move(op));
        return status;
    }

    static int32_t RBF_CALL Read(HostFile *file, void *dest, uint32_t wanted, uint32_t *delivered) {
        MemFile &f = Self(file);
        HostOp op;
        int fileCount = 0, fsCount = 0;
        Begin(f, OpKind::Read, op, fileCount, fsCount);
        op.a = wanted;
        if (Proceed(f, op, fileCount, fsCount, delivered)) {
            const size_t size = f.bytes_->size();
            uint32_t n = 0;
            // Seek may leave the position beyond the end; without this test size - pos_ would wrap
            // to a huge count. Such a read delivers 0 bytes and is not an error.
            if (f.pos_ < size) {
                // With 100 bytes, position 90 and 64 wanted, n is 10; a maxRead of 4 cuts it to 4.
                // A maxRead of 0 means no limit.
                n = static_cast<uint32_t>(std::min<size_t>(wanted, size - f.pos_));
                if (f.config_.maxRead != 0) n = std::min(n, f.config_.maxRead);
            }
            if (n != 0) std::memcpy(dest, f.bytes_->data() + f.pos_, n);
            f.pos_ += n;
            *delivered = n;
            op.b = n;
            op.wroteOut = true;
        }
        const int32_t status = op.status;
        f.fs_->Record(std::move(op));
        return status;
    }

    static int32_t RBF_CALL Seek(HostFile *file, uint32_t whence, uint32_t offset) {
        MemFile &f = Self(file);
        HostOp op;
        int fileCount = 0, fsCount = 0;
        Begin(f, OpKind::Seek, op, fileCount, fsCount);
        op.a = whence;
        op.b = offset;
        if (Proceed(f, op, fileCount, fsCount, nullptr)) {
            // Stays -1 for any whence other than 0 and 2, so the range check below refuses it.
            int64_t target = -1;
            if (whence == 0) {
                target = offset;
            } else if (whence == 2) {
                // From the end the offset is signed: 0xFFFFFFF0 is -16, which in a 1000-byte file
                // gives 984.
                target = static_cast<int64_t>(f.bytes_->size()) + static_cast<int32_t>(offset);
            }
            // A target past the end of the file is accepted. A refused seek leaves the position
            // where it was.
            if (target < 0 || target > static_cast<int64_t>(UINT32_MAX)) {
                op.status = kStatusBadArgument;
            } else {
                f.pos_ = static_cast<uint32_t>(target);
            }
        }
        const int32_t status = op.status;
        f.fs_->Record(std::move(op));
        return status;
    }

    static int32_t RBF_CALL Tell(HostFile *file, uint32_t *position) {
        MemFile &f = Self(file);
        HostOp op;
        int fileCount = 0, fsCount = 0;
        Begin(f, OpKind::Tell, op, fileCount, fsCount);
        if (Proceed(f, op, fileCount, fsCount, position)) {
            *position = f.pos_;
            op.b = f.pos_;
            op.wroteOut = true;
        }
        const int32_t status = op.status;
        f.fs_->Record(std::move(op));
        return status;
    }

    static int32_t Open(int slot, HostFile **out, uint32_t kind, const void *request,
                        uint32_t flags) {
        MemFile *parent = OpenSlotFile(slot);
        if (parent == nullptr) Die("Open called through a file whose file system is gone");
        MemFile &f = *parent;
        MemFileSystem &fs = *f.fs_;
        HostOp op;
        int fileCount = 0, fsCount = 0;
        Begin(f, OpKind::Open, op, fileCount, fsCount);
        op.a = kind;
        op.b = flags;
        // The request is decoded before Proceed runs, so the log shows what was asked for even
        // when a fault stops the open.
        bool known = request != nullptr && out != nullptr;
        if (kind == OPEN_PATH && request != nullptr) {
            op.request = static_cast<const char *>(request);
        } else if (kind == OPEN_RELATED && request != nullptr) {
            const auto *related = static_cast<const RelatedOpenRequest *>(request);
            // The name may fill its array with no terminator, so the length is bounded by the
            // array size and requestTerminated records which case it was.
            const size_t length = strnlen(related->name, sizeof related->name);
            op.request.assign(related->name, length);
            op.requestTerminated = length < sizeof related->name;
            op.requestParent = related->parent;
            // Turns the parent pointer into a file id by comparing addresses only, so a bad
            // pointer is never dereferenced here.
            for (const auto &file : fs.files_) {
                if (file->host() == related->parent) op.requestParentId = file->id();
            }
        } else {
            known = false;
        }
        if (Proceed(f, op, fileCount, fsCount, nullptr)) {
            if (!known) {
                op.status = kStatusBadArgument;
            } else if (!fs.Has(op.request)) {
                op.status = kStatusNotFound;
            } else {
                // Each successful open makes a new MemFile with its own position, counts and id,
                // even for a name that is already open.
                MemFile &opened = fs.Make(op.request);
                *out = opened.host();
                op.newFileId = opened.id();
            }
        }
        const int32_t status = op.status;
        fs.Record(std::move(op));
        return status;
    }
};

namespace {

// Each Slot value gives a separate function, so the address called is enough to tell which file
// Open came through.
template <int Slot>
int32_t RBF_CALL OpenThunk(HostFile **out, uint32_t kind, const void *request, uint32_t flags) {
    return MemFileOps::Open(Slot, out, kind, request, flags);
}

template <int... Slots>
constexpr std::array<HostFileOpenFn, sizeof...(Slots)> MakeOpenThunks(
    std::integer_sequence<int, Slots...>) {
    return {&OpenThunk<Slots>...};
}

// Entry i is OpenThunk<i>, so a slot number from ClaimOpenSlot indexes this table directly.
constexpr std::array<HostFileOpenFn, kOpenSlots> kOpenThunks =
    MakeOpenThunks(std::make_integer_sequence<int, kOpenSlots>{});

}  // namespace

// ------------------------------------------------------------------------------ HostOp

std::string HostOp::ToString() const {
    // A read of 512 bytes that returns status 0 and delivers 100 reads "NAME Read 512 -> 0
    // delivered=100". The out value is shown only if it was written, by the operation or by a
    // fault.
    std::string s = fileName + " " + OpKindName(kind);
    switch (kind) {
        case OpKind::Read:
            s += " " + std::to_string(a) + " -> " + std::to_string(status);
            if (wroteOut) s += " delivered=" + std::to_string(b);
            break;
        case OpKind::Seek:
            s +=
                " " + std::to_string(a) + " " + std::to_string(b) + " -> " + std::to_string(status);
            break;
        case OpKind::Tell:
            s += " -> " + std::to_string(status);
            if (wroteOut) s += " pos=" + std::to_string(b);
            break;
        case OpKind::Close: s += " -> " + std::to_string(status); break;
        case OpKind::Open:
            if (a == OPEN_PATH) {
                s += " PATH " + QuoteText(request);
            } else if (a == OPEN_RELATED) {
                s += " RELATED " + QuoteText(request);
                if (!requestTerminated) s += " unterminated";
                s += " parent=" + std::to_string(requestParentId);
            } else {
                s += " kind=" + std::to_string(a);
            }
            s += " flags=" + std::to_string(b) + " -> " + std::to_string(status);
            if (newFileId >= 0) s += " new=" + std::to_string(newFileId);
            break;
    }
    if (injected) s += " [fault]";
    if (afterClose) s += " [closed]";
    return s;
}

// ------------------------------------------------------------------------------ MemFile

MemFile::MemFile(MemFileSystem *fs, int id, std::string name,
                 std::shared_ptr<std::vector<uint8_t>> bytes, const FileConfig &config)
    : ops_{}, fs_(fs), id_(id), name_(std::move(name)), bytes_(std::move(bytes)),
      pos_(config.startPosition), config_(config) {
    ops_.Close = &MemFileOps::Close;
    ops_.Read = &MemFileOps::Read;
    ops_.Seek = &MemFileOps::Seek;
    ops_.Tell = &MemFileOps::Tell;
    // The slot stores this object's address, so a MemFile must stay where it was built until its
    // destructor frees the slot.
    openSlot_ = ClaimOpenSlot(this);
    ops_.Open = kOpenThunks[static_cast<size_t>(openSlot_)];
}

MemFile::~MemFile() {
    if (openSlot_ >= 0) ReleaseOpenSlot(openSlot_);
}

MemFile *MemFile::FromHost(const HostFile *file) {
    // The Read pointer serves as the type mark: a HostFile with another Read routine gives nullptr
    // and is not cast.
    if (file == nullptr || file->Read != &MemFileOps::Read) return nullptr;
    // HostFile is the first member of a standard-layout MemFile.
    return reinterpret_cast<MemFile *>(const_cast<HostFile *>(file));
}

int MemFile::TotalOps() const {
    int total = 0;
    for (int count : counts_) total += count;
    return total;
}

std::vector<HostOp> MemFile::Ops() const {
    std::vector<HostOp> ops;
    for (const HostOp &op : fs_->Log()) {
        if (op.fileId == id_) ops.push_back(op);
    }
    return ops;
}

void MemFile::FailNth(OpKind kind, int nth, int32_t status, std::optional<uint32_t> outValue) {
    // Goes into this file's own copy of the settings, so other files of the same name are
    // unaffected. nth counts from the file's first operation, including those already done.
    config_.faults.push_back(Fault{kind, nth, status, outValue});
}

void MemFile::FailAll(OpKind kind, int32_t status, std::optional<uint32_t> outValue) {
    // An nth of 0 matches every count in FindFault.
    FailNth(kind, 0, status, outValue);
}

// ------------------------------------------------------------------------------ MemFileSystem

MemFileSystem::~MemFileSystem() = default;

void MemFileSystem::Add(const std::string &name, std::vector<uint8_t> bytes) {
    // Replaces the map entry only. Files already open keep the old buffer through their shared
    // pointer.
    buffers_[name] = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
}

void MemFileSystem::Remove(const std::string &name) { buffers_.erase(name); }

std::vector<uint8_t> &MemFileSystem::Bytes(const std::string &name) {
    auto it = buffers_.find(name);
    if (it == buffers_.end()) Die("Bytes: no buffer of that name");
    // This is the live buffer: changes, including a new size, show up in the next Read of files
    // that share it.
    return *it->second;
}

MemFile &MemFileSystem::OpenHostSide(const std::string &name) {
    if (!Has(name)) Die("OpenHostSide: no buffer of that name");
    // Goes straight to Make, so this open is neither counted nor logged as an Open and cannot meet
    // an injected fault.
    return Make(name);
}

MemFile &MemFileSystem::Make(const std::string &name) {
    auto config = configs_.find(name);
    const FileConfig settings = config == configs_.end() ? FileConfig{} : config->second;
    // Ids start at 1 and follow the position in files_, which File(id) relies on; removing an
    // entry would break both.
    const int id = static_cast<int>(files_.size()) + 1;
    // Held by pointer, so growth of files_ does not move the MemFile objects that slots and
    // HostFile pointers refer to.
    files_.push_back(
        std::unique_ptr<MemFile>(new MemFile(this, id, name, buffers_.at(name), settings)));
    return *files_.back();
}

void MemFileSystem::FailNth(OpKind kind, int nth, int32_t status,
                            std::optional<uint32_t> outValue) {
    faults_.push_back(Fault{kind, nth, status, outValue});
}

void MemFileSystem::FailAll(OpKind kind, int32_t status, std::optional<uint32_t> outValue) {
    FailNth(kind, 0, status, outValue);
}

// The first match in the order added wins, so an earlier nth of 0 hides later faults of that kind.
// The result points into the vector and is valid only until the vector changes.
const Fault *MemFileSystem::FindFault(const std::vector<Fault> &faults, OpKind kind, int count) {
    for (const Fault &fault : faults) {
        if (fault.kind == kind && (fault.nth == 0 || fault.nth == count)) return &fault;
    }
    return nullptr;
}

std::string MemFileSystem::Trace() const {
    std::string out;
    for (const HostOp &op : log_) {
        out += op.ToString();
        out += '\n';
    }
    return out;
}

std::vector<MemFile *> MemFileSystem::Files() const {
    std::vector<MemFile *> files;
    for (const auto &file : files_) files.push_back(file.get());
    return files;
}

MemFile *MemFileSystem::File(int id) const {
    if (id < 1 || id > static_cast<int>(files_.size())) return nullptr;
    return files_[static_cast<size_t>(id - 1)].get();
}

std::vector<MemFile *> MemFileSystem::FilesNamed(const std::string &name) const {
    std::vector<MemFile *> files;
    for (const auto &file : files_) {
        if (file->name() == name) files.push_back(file.get());
    }
    return files;
}

int MemFileSystem::OpenFileCount() const {
    int count = 0;
    for (const auto &file : files_) count += file->closed() ? 0 : 1;
    return count;
}

}  // namespace rbtest
