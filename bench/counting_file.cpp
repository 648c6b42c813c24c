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
// Catches opens that have no counters to go to, so that Open can count without a further test for
// null.
HostOpCounts g_unclaimedCounts;

// Not owned: the caller's vector must stay alive until RecordInto is given null or another log.
std::vector<RecordedOp> *g_log = nullptr;
uint8_t g_filesOpened = 0;  // files opened through Open since RecordInto

// Does nothing without a log. The name is copied into the entry's string, so a request's buffer
// may go away after the call.
void Note(RecordedOp::Kind kind, uint8_t file, uint8_t parent = 0, uint32_t a = 0, uint32_t b = 0,
          const char *name = "") {
    if (g_log != nullptr) g_log->push_back({kind, file, parent, a, b, name});
}

}  // namespace

struct CountingFileOps {
    static_assert(std::is_standard_layout_v<CountingFile>, "a HostFile* converts back to it");

    // Must only be given a file that Wrap made: the cast relies on ops_ lying at the very start of
    // the object.
    static CountingFile *Self(HostFile *file) { return reinterpret_cast<CountingFile *>(file); }

    static int32_t RBF_CALL Close(HostFile *file) {
        CountingFile *self = Self(file);
        ++self->counts_->closes;
        // Noted before Destroy, which frees self.
        Note(RecordedOp::Close, self->number_, 0);
        self->Destroy();
        return 0;
    }

    static int32_t RBF_CALL Read(HostFile *file, void *dest, uint32_t wanted, uint32_t *delivered) {
        CountingFile *self = Self(file);
        ++self->counts_->reads;
        Note(RecordedOp::Read, self->number_, 0, wanted);
        int32_t status = self->inner_->Read(self->inner_, dest, wanted, delivered);
        // Counts what arrived, not what was asked for: a read of 100 bytes that delivers 40 adds
        // 40. After a failure *delivered is not looked at.
        if (status == 0) self->counts_->bytesRead += *delivered;
        return status;
    }

    static int32_t RBF_CALL Seek(HostFile *file, uint32_t whence, uint32_t offset) {
        CountingFile *self = Self(file);
        ++self->counts_->seeks;
        Note(RecordedOp::Seek, self->number_, 0, whence, offset);
        return self->inner_->Seek(self->inner_, whence, offset);
    }

    static int32_t RBF_CALL Tell(HostFile *file, uint32_t *position) {
        CountingFile *self = Self(file);
        ++self->counts_->tells;
        Note(RecordedOp::Tell, self->number_, 0);
        return self->inner_->Tell(self->inner_, position);
    }

    static int32_t RBF_CALL Open(HostFile **out, uint32_t kind, const void *request,
                                 uint32_t flags) {
        HostOpCounts *counts = g_pathOpenCounts;
        RelatedOpenRequest unwrapped;
        CountingFile *parent = nullptr;
        if (kind == OPEN_RELATED) {
            // The parent is one of ours; the DiskFile behind it takes the request.
            const auto *related = static_cast<const RelatedOpenRequest *>(request);
            parent = Self(related->parent);
            // The request is const, so a copy gets the inner parent; the DiskFile must not be
            // handed a wrapper as its parent.
            unwrapped = *related;
            unwrapped.parent = parent->inner_;
            counts = parent->openedCounts_;
        }
        if (counts == nullptr) counts = &g_unclaimedCounts;
        ++counts->opens;
        HostFile *inner = nullptr;
        // Stays in force for a kind that is neither OPEN_RELATED nor OPEN_PATH.
        int32_t status = EINVAL;
        if (parent != nullptr) {
            status = parent->inner_->Open(&inner, kind, &unwrapped, flags);
        } else if (kind == OPEN_PATH) {
            // A path needs no parent: the DiskFile opens it as any DiskFile's Open would.
            int error = 0;
            rbhost::DiskFile *file =
                rbhost::DiskFile::Open(static_cast<const char *>(request), &error);
            status = file == nullptr ? error : 0;
            if (file != nullptr) inner = file->host();
        }
        // The new file takes the same counters for its own operations and for files opened through
        // it, so a whole tree of opens adds up in one place.
        CountingFile *file = status == 0 ? Wrap(inner, counts, counts) : nullptr;
        // Wrap has already closed inner here.
        if (status == 0 && file == nullptr) status = ENOMEM;
        // Other kinds are left out, since their request cannot be assumed to hold a name.
        if (g_log != nullptr && (parent != nullptr || kind == OPEN_PATH)) {
            // A failed open is made again too, and must fail again.
            const uint8_t number = file != nullptr ? ++g_filesOpened : 0;
            if (file != nullptr) file->number_ = number;
            if (parent != nullptr)
                Note(RecordedOp::OpenRelated, number, parent->number_, flags, status != 0,
                     unwrapped.name);
            else
                Note(RecordedOp::OpenPath, number, 0, flags, status != 0,
                     static_cast<const char *>(request));
        }
        // On failure *out is left as it was.
        if (status != 0) return status;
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
    // Later OPEN_PATH requests on any file count here, until the next successful OpenPath; the
    // counters must live that long.
    g_pathOpenCounts = opened;
    return CountingFileOps::Wrap(disk->host(), ops, opened);
}

void CountingFile::RecordInto(std::vector<RecordedOp> *log) {
    // Set the log before opening files: number_ is given out only while there is a log.
    g_log = log;
    g_filesOpened = 0;
}

// Called directly, this closes the file without a count or a log entry; the HostFile's Close adds
// both and then comes here.
void CountingFile::Destroy() {
    inner_->Close(inner_);
    delete this;
}

}  // namespace rbbench
