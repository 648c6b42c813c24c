// SPDX-License-Identifier: MIT
#include "files/table_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <random>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/interrupt.h"
#include "files/path.h"
#include "report/error.h"
#include "tables/names.h"

namespace rbexport {

TableFile::TableFile(const std::string &directory, const std::string &fileName) {
    path_ = TextOf(PathOf(directory) / PathOf(fileName));
    temporary_ = PartialPath(path_);
    // Made while the signal handler knows it, so that no signal can leave it behind.
    int error = 0;
    const bool made = InterruptCleanup::Create(
        temporary_.c_str(),
        [&] {
            errno = 0;
            stream_ = CreateExclusive(temporary_);
            error = errno;
            return stream_ != nullptr;
        },
        slot_);
    if (!made)
        throw ExportError(ErrorKind::Write,
                          temporary_ + ": cannot create: " + std::strerror(error));
    std::setvbuf(stream_, nullptr, _IONBF, 0);  // Output writes whole buffers
    output_.emplace(stream_, path_);
}

TableFile::~TableFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        std::remove(temporary_.c_str());
    }
    InterruptCleanup::Forget(slot_);  // only now: until here a signal must remove the file itself
}

void TableFile::Commit() {
    output_->Flush();
    InterruptCleanup::Finish(
        slot_, [this] { PlaceFinishedFile(std::exchange(stream_, nullptr), temporary_, path_); });
}

void PlaceFinishedFile(std::FILE *mine, const std::string &temporary, const std::string &path,
                       const std::string &keepName) {
    // Only the file made here takes the name: not one that was put in its place meanwhile.
    if (!StillTheFile(mine, temporary)) {
        std::fclose(mine);
        throw ExportError(ErrorKind::Write,
                          temporary + ": replaced while it was written; not renamed");
    }
    errno = 0;
    if (std::fclose(mine) != 0) {
        int error = errno;
        std::remove(temporary.c_str());
        throw ExportError(ErrorKind::Write, path + ": write error: " + std::strerror(error));
    }
    std::error_code failure;
    if (!keepName.empty()) {
        // A file that appeared at the name while this one was written is kept: the finished
        // file is linked to the name only where none is, then its own name goes.
        std::filesystem::create_hard_link(PathOf(temporary), PathOf(path), failure);
        if (!failure) {
            std::remove(temporary.c_str());
            return;
        }
        if (failure == std::errc::file_exists) {
            std::remove(temporary.c_str());
            throw ExportError(ErrorKind::Write, AlreadyExists(path, keepName));
        }
        failure.clear();  // no links on this file system: a plain rename
    }
    std::filesystem::rename(PathOf(temporary), PathOf(path), failure);
    if (failure) {
        std::remove(temporary.c_str());
        throw ExportError(
            ErrorKind::Write,
            path + ": cannot rename the finished file into place: " + failure.message());
    }
}

namespace {

// The names Windows keeps for devices, whatever follows them after a dot: CON.csv is the
// console. Superscript digits count as digits there.
bool IsDeviceName(std::string_view stem) {
    std::string lower = AsciiLower(stem);
    for (const char *name : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (lower == name) return true;
    if (lower.size() < 4) return false;
    std::string_view head = std::string_view(lower).substr(0, 3);
    if (head != "com" && head != "lpt") return false;
    std::string_view digit = std::string_view(lower).substr(3);
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

}  // namespace

void CreateOutputDirectory(const std::string &directory) {
    std::error_code failure;
    std::filesystem::create_directories(PathOf(directory), failure);
    if (failure || !std::filesystem::is_directory(PathOf(directory)))
        throw ExportError(ErrorKind::Write,
                          directory + ": cannot create the output directory" +
                              (failure ? ": " + failure.message() : std::string()));
    // A directory that cannot be written to is said once, before any table, and not as the
    // failure of every table's temporary file: a file is made there and removed at once.
    const std::string probe = PartialPath(TextOf(PathOf(directory) / "probe"));
    std::FILE *stream = nullptr;
    int error = 0;
    int slot = -1;
    const bool made = InterruptCleanup::Create(
        probe.c_str(),
        [&] {
            errno = 0;
            stream = CreateExclusive(probe);
            error = errno;
            return stream != nullptr;
        },
        slot);
    if (!made)
        throw ExportError(ErrorKind::Write, directory +
                                                ": the output directory cannot be "
                                                "written to: " +
                                                std::strerror(error));
    std::fclose(stream);
    std::remove(probe.c_str());
    InterruptCleanup::Forget(slot);
}

std::string AlreadyExists(const std::string &path, const std::string &forceName) {
    return path + ": already exists (" + forceName + " replaces it)";
}

void RefuseExistingFiles(const std::string &directory, const std::vector<std::string> &fileNames) {
    std::string first;
    size_t more = 0;
    for (const std::string &name : fileNames) {
        const std::string path = TextOf(PathOf(directory) / PathOf(name));
        std::error_code none;
        if (!std::filesystem::exists(std::filesystem::symlink_status(PathOf(path), none))) continue;
        if (first.empty()) first = path;
        else ++more;
    }
    if (first.empty()) return;
    std::string message = AlreadyExists(first);
    if (more > 0)
        message += ", and " + std::to_string(more) + (more == 1 ? " more file" : " more files") +
                   " of this export";
    throw ExportError(ErrorKind::Write, message);
}

std::string PartialPath(const std::string &path) {
    const std::filesystem::path final = PathOf(path);
    // 64 bits from the system's random source: a name that no one can plant a link at first.
    std::random_device source;
    const uint64_t draw = (uint64_t{source()} << 32) ^ source();
    char hex[17];
    for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(draw >> (4 * (15 - i))) & 15];
    hex[16] = '\0';
    // Appended piece by piece: "." + name + ... draws a false -Wrestrict from g++ 12 at -O3.
    std::string name(1, '.');
    name += TextOf(final.filename());
    name += '.';
    name += hex;
    name += ".partial";
    return TextOf(final.parent_path() / PathOf(name));
}

std::FILE *CreateExclusive(const std::string &path) {
#if defined(_WIN32)
    // _O_EXCL is CREATE_NEW: nothing that is there, a link included, is opened.
    const int fd =
        _wopen(PathOf(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
    std::FILE *stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (stream == nullptr && fd >= 0) _close(fd);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE *stream = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (stream == nullptr && fd >= 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
#endif
    return stream;
}

bool StillTheFile(std::FILE *stream, const std::string &path) {
#if defined(_WIN32)
    (void)stream;
    (void)path;
    return true;  // a file opened for writing cannot be renamed or removed under its writer
#else
    struct stat opened {};
    struct stat named {};
    return ::fstat(fileno(stream), &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
#endif
}

std::string SafeFileName(const std::string &name) {
    std::string out = name;
    for (char &c : out) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\<>:\"|?*", c) != nullptr) c = '_';
    }
    if (!out.empty() && out[0] == '.') out[0] = '_';
    // Windows drops trailing dots and spaces from a name.
    for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i)
        out[i - 1] = '_';
    if (out.empty()) out.assign(1, '_');  // not = "_": g++ 12 at -O3 warns falsely (-Wrestrict)
    // The device names count up to the first dot, trailing spaces not counted.
    std::string_view stem = std::string_view(out).substr(0, out.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (IsDeviceName(stem)) out.insert(stem.size(), 1, '_');
    return out;
}

std::string FileNames::Next(const std::string &tableName, const std::string &extension) {
    const std::string base = SafeFileName(tableName);
    std::string fileName = base + "." + extension;
    for (int n = 2; taken_.count(AsciiLower(fileName)) != 0; ++n)
        fileName = base + "-" + std::to_string(n) + "." + extension;
    taken_.insert(AsciiLower(fileName));
    return fileName;
}

}  // namespace rbexport
