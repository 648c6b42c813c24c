// SPDX-License-Identifier: MIT
// The files of an export under --output: the directory, a file per table written under a
// temporary name, and the file names that every system takes.
#ifndef RBEXPORT_FILES_TABLE_FILE_H
#define RBEXPORT_FILES_TABLE_FILE_H

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/stream.h"

namespace rbexport {

// A file written under a temporary name in its directory and renamed to its own name only by
// Commit, so that a run that fails leaves no file that looks complete.
class TableFile {
public:
    TableFile(const std::string &directory, const std::string &fileName);
    ~TableFile();
    TableFile(const TableFile &) = delete;
    TableFile &operator=(const TableFile &) = delete;

    Output &output() { return *output_; }
    const std::string &path() const { return path_; }
    void Commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE *stream_ = nullptr;
    std::optional<Output> output_;
    int slot_ = -1;  // of InterruptCleanup
};

// --output DIR: the directory, created with its parents when missing; a ExportError with
// ErrorKind::Write when it cannot be, or cannot be written to (said once, before any table).
void CreateOutputDirectory(const std::string &directory);

// The rule of every command that writes files: a file that is there is replaced only when the
// command is told to (--force). The text that refuses it, naming how to be told.
std::string AlreadyExists(const std::string &path, const std::string &forceName = "--force");
// The files of an export under --output DIR, before anything is written: the first of them
// that is there (and how many more are) refused by AlreadyExists.
void RefuseExistingFiles(const std::string &directory, const std::vector<std::string> &fileNames);

// Where a file is written before it takes its own name: ".NAME.R.partial" beside it, R 16 hex
// digits drawn from the system's random source, so that no one can know the name beforehand.
std::string PartialPath(const std::string &path);

// Creates path for writing, only when nothing is there (not following a link planted at the
// name: O_CREAT | O_EXCL | O_NOFOLLOW; CREATE_NEW on Windows), mode 0666 less the umask. null
// with errno set when it cannot.
std::FILE *CreateExclusive(const std::string &path);

// Whether path still names the file that stream writes (and not a link or another file put in
// its place), to be tested before it is renamed into place.
bool StillTheFile(std::FILE *stream, const std::string &path);

// Gives a finished file its own name. mine is the file as CreateExclusive made it at temporary,
// still open: it is closed here, and when temporary no longer names it (a link or another file
// was put in its place) nothing is renamed or removed. With keepName empty the file replaces
// whatever is at path; else it takes the name only where nothing is (a hard link, then the
// temporary name removed; a plain rename on a file system without links), and a file that
// appeared at path meanwhile is refused by AlreadyExists(path, keepName). On every other failure
// the temporary file is removed. Failures throw ExportError.
void PlaceFinishedFile(std::FILE *mine, const std::string &temporary, const std::string &path,
                       const std::string &keepName = std::string());

// A file name for a table, the same on every system: the display name with every character
// that is unsafe in a file name on common systems (path separators, control characters,
// <>:"|?*) replaced by '_', and a leading '.' and trailing dots and spaces too; "_" for an empty
// name. A name that Windows keeps for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in any case,
// alone or before a dot) gets '_' after that part: CON_, con_.x.
std::string SafeFileName(const std::string &name);

// The file names of an export's tables under --output, given in table order: the table's safe
// name and the extension, with -2, -3, ... for a name already given (without regard to ASCII
// case).
class FileNames {
public:
    std::string Next(const std::string &tableName, const std::string &extension);

private:
    std::set<std::string> taken_;
};

}  // namespace rbexport

#endif
