// SPDX-License-Identifier: MIT
#include "counting_file.h"

#include <cerrno>
#include <new>
#include <type_traits>

#include "rbhost/disk_file.h"

namespace rbbench {

namespace {

// OPEN_PATH requests carry no parent, so the counters of the most recent opener serve them.
HostOpCounts *g_pathOpenCounts = nullptr;
// Receives the opens when there is nobody to charge them to: g_pathOpenCounts is still null, or a
// parent has no openedCounts_. It keeps Open from incrementing through a null pointer.
HostOpCounts g_unclaimedCounts;

}  // namespace

// Fills the HostFile's operation table. The static functions have the plain signatures the table
// needs, and friendship with CountingFile lets them reach its private members and constructor.
struct CountingFileOps {
    static_assert(std::is_standard_layout_v<CountingFile>, "a HostFile* converts back to it");

    // Valid just for a HostFile that Wrap set up, since the cast relies on ops_ lying at the start
    // of a CountingFile.
    static CountingFile *Self(HostFile *file) { return reinterpret_cast<CountingFile *>(file); }

    static int32_t RBF_CALL Close(HostFile *file) {
        CountingFile *self = Self(file);
        // Counted before Destroy, which deletes self; the counters live outside the object and
        // outlast it.
        ++self->counts_->closes;
        self->Destroy();
        return 0;
    }

    static int32_t RBF_CALL Read(HostFile *file, void *dest, uint32_t wanted, uint32_t *delivered) {
        CountingFile *self = Self(file);
        ++self->counts_->reads;
        int32_t status = self->inner_->Read(self->inner_, dest, wanted, delivered);
        // Adds what arrived, not what was wanted, so a short read counts its real size. *delivered
        // is looked at only after a successful read.
        if (status == 0) self->counts_->bytesRead += *delivered;
        return status;
    }

    static int32_t RBF_CALL Seek(HostFile *file, uint32_t whence, uint32_t offset) {
        CountingFile *self = Self(file);
        ++self->counts_->seeks;
        return self->inner_->Seek(self->inner_, whence, offset);
    }

    static int32_t RBF_CALL Tell(HostFile *file, uint32_t *position) {
        CountingFile *self = Self(file);
        ++self->counts_->tells;
        return self->inner_->Tell(self->inner_, position);
    }

    static int32_t RBF_CALL Open(HostFile **out, uint32_t kind, const void *request,
                                 uint32_t flags) {
        HostOpCounts *counts = g_pathOpenCounts;
        RelatedOpenRequest unwrapped;
        HostFile *opener = nullptr;
        if (kind == OPEN_RELATED) {
            // The parent is one of ours; the DiskFile behind it takes the request.
            const auto *related = static_cast<const RelatedOpenRequest *>(request);
            CountingFile *parent = Self(related->parent);
            // The request is const and belongs to the caller, so a copy gets the inner parent. The
            // copy lives to the end of this function, past the call that uses it.
            unwrapped = *related;
            unwrapped.parent = parent->inner_;
            request = &unwrapped;
            opener = parent->inner_;
            counts = parent->openedCounts_;
        }
        if (counts == nullptr) counts = &g_unclaimedCounts;
        // Counted before the attempt, so opens that fail are included.
        ++counts->opens;
        HostFile *inner = nullptr;
        if (opener != nullptr) {
            int32_t status = opener->Open(&inner, kind, request, flags);
            if (status != 0) return status;
        } else if (kind == OPEN_PATH) {
            // A path needs no parent: the DiskFile opens it as any DiskFile's Open would.
            int error = 0;
            rbhost::DiskFile *file =
                rbhost::DiskFile::Open(static_cast<const char *>(request), &error);
            if (file == nullptr) return error;
            inner = file->host();
        } else {
            return EINVAL;
        }
        // The new file gets the same counters for its own operations and for whatever is opened
        // through it, so nested opens stay together.
        CountingFile *file = Wrap(inner, counts, counts);
        // Wrap has closed inner by now, so nothing is left to release here.
        if (file == nullptr) return ENOMEM;
        *out = file->host();
        return 0;
    }

    // Wraps a file that is open already; closes it when the wrapper cannot be had.
    static CountingFile *Wrap(HostFile *inner, HostOpCounts *ops, HostOpCounts *openedOps) {
        auto *file = new (std::nothrow) CountingFile();
        if (file == nullptr) {
            inner->Close(inner);
            return nullptr;
        }
        file->ops_.Close = &Close;
        file->ops_.Read = &Read;
        file->ops_.Seek = &Seek;
        file->ops_.Tell = &Tell;
        file->ops_.Open = &Open;
        file->inner_ = inner;
        file->counts_ = ops;
        file->openedCounts_ = openedOps;
        return file;
    }
};

CountingFile *CountingFile::OpenPath(const std::string &path, HostOpCounts *ops,
                                     HostOpCounts *openedOps) {
    rbhost::DiskFile *disk = rbhost::DiskFile::Open(path);
    if (disk == nullptr) return nullptr;
    HostOpCounts *opened = openedOps != nullptr ? openedOps : ops;
    // Set after the file has opened, so a failed OpenPath leaves the previous opener's counters in
    // place. Later OPEN_PATH requests through any CountingFile count here until the next OpenPath
    // succeeds.
    g_pathOpenCounts = opened;
    return CountingFileOps::Wrap(disk->host(), ops, opened);
}

// Adds nothing to closes; the increment is in CountingFileOps::Close, which ends here too. The
// object must come from Wrap's new and is gone afterwards.
void CountingFile::Destroy() {
    inner_->Close(inner_);
    delete this;
}

}  // namespace rbbench
