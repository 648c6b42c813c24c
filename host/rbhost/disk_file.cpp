// SPDX-License-Identifier: MIT
#include "rbhost/disk_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>

#include <sys/stat.h>
#include <sys/types.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rbhost {
namespace {

// The constructor puts this in Handle::tag and FromHost compares it there. Stored low byte first,
// the value is the bytes 44 69 73 6B, which read as the four letters.
constexpr uint32_t kDiskFileTag = 0x6B736944;  // "Disk"

// Atomic, so the count stays exact when files are opened and closed on different threads. The
// constructor raises it and the destructor lowers it, so a refused open is not counted.
std::atomic<int> g_openCount{0};

#if defined(_WIN32)
using FileOffset = long long;
// The 64-bit call is needed because long has 32 bits on Windows, and plain fseek would stop at 2
// GiB.
int SeekStream(std::FILE *f, FileOffset offset, int origin) { return _fseeki64(f, offset, origin); }
FileOffset TellStream(std::FILE *f) { return _ftelli64(f); }
bool IsDirectory(std::FILE *f) {
    struct _stat64 info;
    return _fstat64(_fileno(f), &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}
#else
using FileOffset = off_t;
int SeekStream(std::FILE *f, FileOffset offset, int origin) { return fseeko(f, offset, origin); }
FileOffset TellStream(std::FILE *f) { return ftello(f); }
bool IsDirectory(std::FILE *f) {
    struct stat info;
    return fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode);
}
#endif

// A status of 0 means success, so a failure that left errno at 0 is reported as EIO instead.
int32_t Failure(int error) { return error != 0 ? error : EIO; }

#if defined(_WIN32)
std::FILE *OpenRegular(const std::string &path) { return std::fopen(path.c_str(), "rb"); }
#else
// A FIFO, a device or a socket is refused (kNotRegularFile) without waiting: the open does not
// block (O_NONBLOCK, cleared again for a regular file), and the file checked is the one opened.
std::FILE *OpenRegular(const std::string &path) {
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs that this process starts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    int error = 0;
    // The first step that fails sets error and the later ones are skipped, so error is 0 just when
    // the descriptor may become a stream.
    if (fstat(fd, &info) != 0) error = errno;
    else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))  // a directory: EISDIR below
        error = kNotRegularFile;
    else if (const int flags = fcntl(fd, F_GETFL);
             flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        error = errno;
    // fdopen takes over the descriptor only when it succeeds; in every other case fd must be
    // closed here.
    std::FILE *stream = error == 0 ? fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        if (error == 0) error = errno;
        ::close(fd);
        // close may change errno, and DiskFile::Open reads the reason from there, so it is put
        // back last.
        errno = error;
    }
    return stream;
}
#endif

}  // namespace

struct DiskFileOps {
    static DiskFile *Self(HostFile *file) {
        // The cast holds only for a table that lies at the start of a Handle; nothing is checked
        // here, unlike in FromHost.
        return reinterpret_cast<DiskFile::Handle *>(file)->owner;
    }

    static int32_t RBF_CALL Close(HostFile *file) {
        DiskFile *self = Self(file);
        // This frees the table that file points at as well, so the pointer is dead once the call
        // returns.
        DiskFile::Close(self);
        return 0;
    }

    static int32_t RBF_CALL Read(HostFile *file, void *dest, uint32_t wanted, uint32_t *delivered) {
        DiskFile *self = Self(file);
        size_t got = std::fread(dest, 1, wanted, self->stream_);
        int32_t status = 0;
        // A short count without ferror is the end of the file and still a success: 100 bytes
        // wanted with 40 left gives delivered 40 and status 0.
        if (got < wanted && std::ferror(self->stream_)) {
            status = Failure(errno);
            // Without this the error mark would stay set, and a later short read at the end of the
            // file would be taken for a failure.
            std::clearerr(self->stream_);
        }
        *delivered = static_cast<uint32_t>(got);
        self->position_ += static_cast<long long>(got);
        return status;
    }

    static int32_t RBF_CALL Seek(HostFile *file, uint32_t whence, uint32_t offset) {
        DiskFile *self = Self(file);
        int32_t status = 0;
        // From the start the offset is unsigned, so it reaches up to 4294967295. The kept position
        // changes only when the seek succeeds.
        if (whence == 0) {
            status = SeekStream(self->stream_, static_cast<FileOffset>(offset), SEEK_SET) == 0
                         ? 0
                         : Failure(errno);
            if (status == 0) self->position_ = offset;
        } else if (whence == 2) {
            // From the end the offset is signed.
            FileOffset back = static_cast<int32_t>(offset);
            // An offset of 0xFFFFFFFC is -4 here and leads to four bytes before the end.
            status = SeekStream(self->stream_, back, SEEK_END) == 0 ? 0 : Failure(errno);
            // TellStream gives -1 when it fails; that is stored as it is, and Tell then answers
            // EIO.
            if (status == 0) self->position_ = TellStream(self->stream_);
        } else {
            status = EINVAL;
        }
        return status;
    }

    static int32_t RBF_CALL Tell(HostFile *file, uint32_t *position) {
        DiskFile *self = Self(file);
        long long at = self->position_;
        int32_t status = 0;
        // The negative case must come first: cast to unsigned, -1 would be a huge number and give
        // EOVERFLOW. *position is written only on success.
        if (at < 0) status = EIO;  // the position after a seek from the end could not be had
        else if (static_cast<unsigned long long>(at) > UINT32_MAX)
            status = EOVERFLOW;  // positions are 32-bit
        else *position = static_cast<uint32_t>(at);
        return status;
    }

    static int32_t RBF_CALL Open(HostFile **out, uint32_t kind, const void *request,
                                 uint32_t flags) {
        (void)flags;
        // Nothing may escape into the filter: every failure becomes a status.
        try {
            std::string path;
            if (kind == OPEN_PATH) {
                path = static_cast<const char *>(request);
            } else if (kind == OPEN_RELATED) {
                const auto *related = static_cast<const RelatedOpenRequest *>(request);
                // The name may fill its array without a terminator. A length equal to the array
                // size shows that, and such a name is refused below.
                size_t length = strnlen(related->name, sizeof(related->name));
                std::string_view bare(related->name, length);
                DiskFile *parent = DiskFile::FromHost(related->parent);
                if (length == sizeof(related->name) || parent == nullptr || !IsPlainFileName(bare))
                    return EACCES;
                path = SiblingPath(parent->path_, bare);
            } else {
                return EINVAL;
            }
            int error = 0;
            DiskFile *opened = DiskFile::Open(path, &error);
            if (opened == nullptr) return Failure(error);
            *out = opened->host();
            return 0;
        } catch (...) {
            return ENOMEM;
        }
    }
};

DiskFile::DiskFile(std::FILE *stream, std::string path)
    : handle_{}, stream_(stream), path_(std::move(path)) {
    static_assert(std::is_standard_layout_v<Handle>, "a HostFile* converts back to its Handle");
    handle_.ops.Close = &DiskFileOps::Close;
    handle_.ops.Read = &DiskFileOps::Read;
    handle_.ops.Seek = &DiskFileOps::Seek;
    handle_.ops.Tell = &DiskFileOps::Tell;
    handle_.ops.Open = &DiskFileOps::Open;
    handle_.tag = kDiskFileTag;
    // The object cannot be copied, so this pointer stays right for as long as the object lives.
    handle_.owner = this;
    ++g_openCount;
}

DiskFile::~DiskFile() {
    std::fclose(stream_);
    handle_.tag = 0;
    --g_openCount;
}

DiskFile *DiskFile::Open(const std::string &path, int *error) {
    // Cleared first, so that an old error is not reported for a failure that sets no errno.
    errno = 0;
    std::FILE *stream = OpenRegular(path);
    if (stream == nullptr) {
        if (error != nullptr) *error = Failure(errno);
        return nullptr;
    }
    // The filter buffers what it reads; a second buffer here would only copy it once more.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    // On POSIX systems a directory can be opened for reading and fails only at the first read, so
    // it is turned away here.
    if (IsDirectory(stream)) {
        std::fclose(stream);
        if (error != nullptr) *error = EISDIR;
        return nullptr;
    }
    DiskFile *file = new (std::nothrow) DiskFile(stream, path);
    if (file == nullptr) {
        std::fclose(stream);
        if (error != nullptr) *error = ENOMEM;
    }
    return file;
}

DiskFile *DiskFile::FromHost(const HostFile *file) {
    // The Open pointer is compared before the cast, because another kind of HostFile need not have
    // a tag behind its table.
    if (file == nullptr || file->Open != &DiskFileOps::Open) return nullptr;
    const auto *handle = reinterpret_cast<const Handle *>(file);
    return handle->tag == kDiskFileTag ? handle->owner : nullptr;
}

void DiskFile::Close(DiskFile *file) { delete file; }

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Both separators are refused on every platform, so a name with a backslash is turned down on
    // POSIX too.
    return name.find_first_of("/\\") == std::string_view::npos;
}

std::string SiblingPath(const std::string &parentPath, std::string_view bareName) {
#if defined(_WIN32)
    size_t cut = parentPath.find_last_of("/\\:");  // "C:name" lies in drive C's directory
#else
    size_t cut = parentPath.find_last_of("/\\");
#endif
    if (cut == std::string::npos) return std::string(bareName);
    // The separator stays in the prefix: "data/one.x" has cut 4, so "data/" and "two.x" give
    // "data/two.x".
    return parentPath.substr(0, cut + 1) + std::string(bareName);
}

int OpenDiskFileCount() { return g_openCount.load(); }

std::string OpenFailureText(int error) {
    return error == kNotRegularFile ? "not a regular file (a FIFO, a device or a socket)"
                                    : std::strerror(error);
}

}  // namespace rbhost
