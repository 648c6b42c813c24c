// SPDX-License-Identifier: MIT
// Finding the schema file, and the HostFile the catalog code reads it through.
#include "reader/schema_file.h"

#include "reader/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "format/native_path.h"
#include "format/schema_name.h"

namespace rbf::reader {
namespace {

// Turns a data file's path into its schema file's, finds that file on disk even when the letter
// case differs, and serves it as a HostFile over a C stream. Control starts at the HostFile from
// OpeningHostFile, whose Open slot is OpenerOpen; that allocates a StdioHostFile, and the Stdio
// callbacks get back to it from the HostFile pointer they are handed, until StdioClose frees it.
// The callbacks return 0 for success and 1 for failure.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringAsciiCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// ------------------------------------------------------------------ a HostFile over stdio

struct StdioHostFile {
    HostFile file;  // first, so that a HostFile pointer is the object's
    std::FILE *stream;
};

// Valid only for a HostFile that lies inside a StdioHostFile. The one from OpeningHostFile does
// not, so its callbacks must not use this.
StdioHostFile *Of(HostFile *file) { return reinterpret_cast<StdioHostFile *>(file); }

int32_t RBF_CALL StdioClose(HostFile *file) {
    StdioHostFile *self = Of(file);
    std::fclose(self->stream);
    delete self;
    return 0;
}

int32_t RBF_CALL StdioRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *delivered) {
    StdioHostFile *self = Of(file);
    const std::size_t got = std::fread(dest, 1, wanted, self->stream);
    *delivered = static_cast<uint32_t>(got);
    // A short read at the end of the file is a success: with 100 bytes left, a request for 2048
    // delivers 100 and returns 0.
    return got == wanted || std::feof(self->stream) ? 0 : 1;
}

int32_t RBF_CALL StdioSeek(HostFile *file, uint32_t whence, uint32_t offset) {
    StdioHostFile *self = Of(file);
    // Schema files are small: every position the catalog asks for fits a long when it lies in
    // the file; one that does not is past its end, where reads deliver nothing.
    if (whence == 0) {
        // A long may have only 32 bits, and the cast below would then make such an offset
        // negative.
        if (offset > 0x7FFFFFFFu) {
            if (std::fseek(self->stream, 0, SEEK_END) != 0) return 1;
            return 0;
        }
        return std::fseek(self->stream, static_cast<long>(offset), SEEK_SET) == 0 ? 0 : 1;
    }
    // The offset is signed here: 0xFFFFFFF6 is ten bytes before the end.
    if (whence == 2)
        return std::fseek(self->stream, static_cast<long>(static_cast<int32_t>(offset)),
                          SEEK_END) == 0
                   ? 0
                   : 1;
    return 1;
}

int32_t RBF_CALL StdioTell(HostFile *file, uint32_t *position) {
    const long at = std::ftell(Of(file)->stream);
    if (at < 0) return 1;
    *position = static_cast<uint32_t>(at);
    return 0;
}

int32_t RBF_CALL OpenerOpen(HostFile **out, uint32_t kind, const void *request, uint32_t flags);

int32_t RBF_CALL RefuseClose(HostFile *) { return 1; }
int32_t RBF_CALL RefuseRead(HostFile *, void *, uint32_t, uint32_t *delivered) {
    *delivered = 0;
    return 1;
}
int32_t RBF_CALL RefuseSeek(HostFile *, uint32_t, uint32_t) { return 1; }
int32_t RBF_CALL RefuseTell(HostFile *, uint32_t *) { return 1; }

}  // namespace

// On false schemaPath is left as it was. The name is rewritten in place, so its length stays that
// of dataPath.
bool SchemaNameFor(const std::string &dataPath, std::string &schemaPath) {
    if (!format::IsDataFileName(dataPath.data(), dataPath.size())) return false;
    schemaPath = dataPath;
    format::MakeSchemaName(schemaPath.data(), schemaPath.size());
    return true;
}

using format::PathOf;
using format::TextOf;

LookupResult FindSchemaFile(const std::string &schemaPath, std::string &path, std::string &other) {
    namespace fs = std::filesystem;
    // With an error code these calls do not throw; an exists that fails counts as false, and the
    // directory is searched.
    std::error_code error;
    const fs::path wanted = PathOf(schemaPath);
    if (fs::exists(wanted, error)) {
        path = schemaPath;
        return LookupResult::Found;
    }
    const std::string name = TextOf(wanted.filename());
    fs::path directory = wanted.parent_path();
    // A bare file name has an empty parent, which cannot be listed. The path handed back is still
    // built from the empty parent, so it gains no "./".
    if (directory.empty()) directory = ".";
    int matches = 0;
    fs::directory_iterator entries(directory, error);
    for (fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const fs::path &entry = entries->path();
        if (!SameIgnoringAsciiCase(TextOf(entry.filename()), name)) continue;
        // The name as found, in the directory as the caller gave it.
        const std::string found = TextOf(wanted.parent_path() / entry.filename());
        if (++matches == 1) {
            path = found;
        } else {
            other = found;
            return LookupResult::Ambiguous;
        }
    }
    return matches == 1 ? LookupResult::Found : LookupResult::Missing;
}

HostFile OpeningHostFile() {
    return HostFile{RefuseClose, RefuseRead, nullptr, RefuseSeek, RefuseTell, nullptr, OpenerOpen};
}

namespace {

int32_t RBF_CALL OpenerOpen(HostFile **out, uint32_t kind, const void *request, uint32_t) {
    *out = nullptr;
    if (kind != OPEN_PATH) return 1;
    // Cleared so that a value left by an earlier call is not taken for the reason of this failure.
    errno = 0;
#if defined(_WIN32)
    std::FILE *stream = std::fopen(static_cast<const char *>(request), "rb");
#else
    // A FIFO, a device or a socket is refused before anything is read from it.
    const int fd = OpenRegularFile(static_cast<const char *>(request));
    std::FILE *stream = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (stream == nullptr && fd >= 0) {
        // close may change errno, so the reason fdopen failed is kept across it.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
#endif
    if (stream == nullptr) return 1;
    // nothrow turns a lack of memory into a return value, so no exception passes through the
    // callback's caller.
    auto *file = new (std::nothrow) StdioHostFile{
        HostFile{StdioClose, StdioRead, nullptr, StdioSeek, StdioTell, nullptr, OpenerOpen},
        stream};
    if (file == nullptr) {
        std::fclose(stream);
        // Set after fclose, which may change errno itself.
        errno = ENOMEM;
        return 1;
    }
    *out = &file->file;
    return 0;
}

}  // namespace

}  // namespace rbf::reader
