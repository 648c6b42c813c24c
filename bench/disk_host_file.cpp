/*
 * Serves HostFile requests from a POSIX descriptor. Read, Seek, Tell and Close turn the HostFile
 * pointer back into its DiskFile, count the operation there and report failure as a nonzero
 * status. OpenPath builds the object and fills its function table; Open turns a request into a
 * path and goes through OpenPath again, so a file opened from another one behaves the same way.
 * Objects live on the heap and end with one Close or Destroy, while the counters belong to the
 * caller and must outlive them.
 */
#include "disk_host_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace rbbench {

struct DiskFileOps {
    static DiskFile *Self(HostFile *file) { return reinterpret_cast<DiskFile *>(file); }

    static int32_t RBF_CALL Close(HostFile *file) {
        DiskFile *self = Self(file);
        // Counted before Destroy, since self is gone afterwards.
        ++self->counts_->closes;
        self->Destroy();
        return 0;
    }

    static int32_t RBF_CALL Read(HostFile *file, void *dest, uint32_t wanted, uint32_t *delivered) {
        DiskFile *self = Self(file);
        ++self->counts_->reads;
        ssize_t got;
        // A read interrupted by a signal is tried again and still counts as one. At the end of the
        // file got is 0, so the caller sees status 0 with nothing delivered, not an error.
        do {
            got = ::read(self->fd_, dest, wanted);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return errno != 0 ? errno : -1;
        *delivered = static_cast<uint32_t>(got);
        self->pos_ += static_cast<uint32_t>(got);
        self->counts_->bytesRead += static_cast<uint64_t>(got);
        return 0;
    }

    static int32_t RBF_CALL Seek(HostFile *file, uint32_t whence, uint32_t offset) {
        DiskFile *self = Self(file);
        ++self->counts_->seeks;
        off_t at;
        // From the start the offset is unsigned; from the end it is signed, so 0xFFFFFFFC means
        // four bytes before the end. Any other whence is refused with the position unchanged.
        if (whence == 0)
            at = ::lseek(self->fd_, static_cast<off_t>(offset), SEEK_SET);
        else if (whence == 2)
            at = ::lseek(self->fd_, static_cast<off_t>(static_cast<int32_t>(offset)), SEEK_END);
        else
            return EINVAL;
        if (at < 0) return errno != 0 ? errno : -1;
        self->pos_ = static_cast<uint32_t>(at);
        return 0;
    }

    static int32_t RBF_CALL Tell(HostFile *file, uint32_t *position) {
        DiskFile *self = Self(file);
        ++self->counts_->tells;
        *position = self->pos_;
        return 0;
    }

    static int32_t RBF_CALL Open(HostFile **out, uint32_t kind, const void *request,
                                 uint32_t flags);
};

namespace {

// The parent of an OPEN_RELATED request is a HostFile of ours; OPEN_PATH requests carry no
// parent, so the counters of the most recent opener serve them.
HostOpCounts *g_pathOpenCounts = nullptr;
HostOpCounts g_unclaimedCounts;

}  // namespace

int32_t RBF_CALL DiskFileOps::Open(HostFile **out, uint32_t kind, const void *request,
                                   uint32_t flags) {
    (void)flags;
    std::string path;
    HostOpCounts *counts = g_pathOpenCounts;
    if (kind == OPEN_PATH) {
        path = static_cast<const char *>(request);
    } else if (kind == OPEN_RELATED) {
        const auto *related = static_cast<const RelatedOpenRequest *>(request);
        DiskFile *parent = Self(related->parent);
        path = parent->dir_ + related->name;
        counts = parent->openedCounts_;
    } else {
        return EINVAL;
    }
    if (counts == nullptr) counts = &g_unclaimedCounts;
    ++counts->opens;
    // With no third argument, files opened from this one in turn share its counters.
    DiskFile *file = DiskFile::OpenPath(path, counts);
    if (file == nullptr) return ENOENT;
    *out = file->host();
    return 0;
}

DiskFile *DiskFile::OpenPath(const std::string &path, HostOpCounts *ops, HostOpCounts *openedOps) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto *file = new (std::nothrow) DiskFile();
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    file->ops_.Close = &DiskFileOps::Close;
    file->ops_.Read = &DiskFileOps::Read;
    file->ops_.Seek = &DiskFileOps::Seek;
    file->ops_.Tell = &DiskFileOps::Tell;
    file->ops_.Open = &DiskFileOps::Open;
    file->fd_ = fd;
    // The slash stays on, so a related name can simply be appended: "/tmp/x/BENCH2.RBF" gives
    // "/tmp/x/". A path without a slash gives an empty directory, and related names then resolve
    // against the working directory.
    const size_t slash = path.find_last_of('/');
    file->dir_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    file->counts_ = ops;
    file->openedCounts_ = openedOps != nullptr ? openedOps : ops;
    g_pathOpenCounts = file->openedCounts_;
    return file;
}

void DiskFile::Destroy() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    delete this;
}

}  // namespace rbbench
