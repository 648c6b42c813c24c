// SPDX-License-Identifier: MIT
#include "source/database.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "files/path.h"
#include "format/schema_name.h"
#include "rbfilter.h"
#include "report/error.h"
#include "tables/names.h"

namespace rbexport {

namespace {
// Opens a database through the rbr_ reader, steps through its tables' rows, and turns what goes
// wrong into errors or warnings. The constructor must succeed before anything else can be used,
// and a failed open becomes an ExportError with its reason. Rows pass from OpenCursor through
// StepRows to the caller's function; the end of a table then goes through CloseCursor to
// TableEnded, which picks between an error, a damage line and a short-count warning. What a read
// takes in is held in reading_, which has to be set before the tables are read. The free functions
// build messages from file names and directories and settle the decimal scale.
constexpr int kMaxDecimalScale = 16;  // a decimal's digits
}

ReaderDatabase::ReaderDatabase(const std::string &db, const std::optional<std::string> &schema,
                               uint16_t fileType, Warnings &warnings)
    : path_(db) {
    // The reader reads both file types alike; any other is refused, as the filter refuses it.
    if (fileType != FILE_TYPE_RBASE && fileType != FILE_TYPE_RBASE_5000)
        throw ExportError(ErrorKind::Refused, db + ": file type " + std::to_string(fileType) +
                                                  " refused (the filter reads 1210 and 1211)");
    // Without a schema argument the reader gets a null pointer and looks for the schema file
    // itself. A failed open may still set db_, and the handle then carries the details of the
    // failure.
    const int status = rbr_open(db.c_str(), schema ? schema->c_str() : nullptr, 0, &db_);
    if (status == RBR_OK) {
        if (rbr_data_truncated(db_))
            warnings.Once("4GiB", db + ": the data file is larger than 4 GiB; records and texts "
                                       "past 4 GiB cannot be read");
        return;
    }
    // Message, errno and schema path are taken into local copies first, because the handle they
    // come from is closed before the switch below uses them.
    const std::string message = db_ != nullptr ? rbr_errmsg(db_) : rbr_status_text(status);
    const int error = rbr_errno(db_);
    // The schema file the reader looked for or read, which the messages name.
    const std::string tried = db_ != nullptr ? rbr_schema_path(db_) : std::string();
    // The destructor does not run for an object whose constructor throws, so the handle must be
    // closed here or it would leak.
    rbr_close(db_);
    db_ = nullptr;
    // Each case throws, so the constructor never returns with a null db_. The reader's status
    // travels in the ExportError beside the broader ErrorKind.
    switch (status) {
        case RBR_DATA_NOT_OPENED:
            // A directory is tested for before errno is looked at, so that the user is told which
            // data file to name instead of only that the open failed.
            if (std::error_code none; std::filesystem::is_directory(PathOf(db), none))
                throw ExportError(ErrorKind::NotFound, DirectoryGivenAsDataFile(db), status);
            if (error == ENOENT)
                throw ExportError(ErrorKind::NotFound, db + ": no such file", status);
            throw ExportError(ErrorKind::NotFound, message, status);  // "DB: cannot open: why"
        case RBR_SCHEMA_NOT_FOUND: {
            throw ExportError(ErrorKind::Schema,
                              tried +
                                  ": schema file not opened: no such file, in any "
                                  "case (the catalog of " +
                                  db + " must lie beside it, or be named with --schema)",
                              status);
        }
        case RBR_CHANGED: throw ExportError(ErrorKind::Changed, message, status);
        case RBR_SCHEMA_AMBIGUOUS: {
            // The reader's hint names its own argument; here the option that names the file.
            std::string said = message;
            const std::string readers = "(name one with the schema path)";
            // The last occurrence is replaced, since a path earlier in the message could contain
            // the same words. A message without the hint is passed on as it is.
            if (const size_t at = said.rfind(readers); at != std::string::npos)
                said.replace(at, readers.size(), "(name one with --schema FILE)");
            throw ExportError(ErrorKind::Schema, said, status);
        }
        case RBR_SCHEMA_NOT_OPENED: throw ExportError(ErrorKind::Schema, message, status);
        case RBR_BAD_NAME: throw ExportError(ErrorKind::Refused, DataFileNameRefused(db), status);
        case RBR_NO_TABLES: {
            throw ExportError(ErrorKind::Refused, SchemaFileRefused(tried), status);
        }
        case RBR_NO_MEMORY: throw ExportError(ErrorKind::Failure, db + ": out of memory", status);
        default: throw ExportError(ErrorKind::Failure, message, status);
    }
}

// Copying is deleted, so one object owns db_ and closes it once.
ReaderDatabase::~ReaderDatabase() { rbr_close(db_); }

std::string ReaderDatabase::DisplayName(int index, TextDecoder &decoder) const {
    // The qualified name is needed: inside the class, the member DisplayName hides the free
    // function that does the decoding.
    return rbexport::DisplayName(table(index).stored_name, decoder);
}

std::vector<std::string> ReaderDatabase::Headers(int index, TextDecoder &decoder,
                                                 const std::vector<std::string> &reserved) const {
    const rbr_table &t = table(index);
    // These are views of the names in the reader's table description, not copies, so they hold
    // only while the database is open.
    std::vector<std::string_view> stored;
    stored.reserve(static_cast<size_t>(t.column_count));
    for (int i = 0; i < t.column_count; ++i) stored.emplace_back(t.columns[i].stored_name);
    return ColumnHeaders(stored, decoder, reserved);
}

int ReaderDatabase::Find(const std::string &name, TextDecoder &decoder) const {
    const std::string wanted = AsciiLower(name);
    // Names are decoded afresh on each call, up to the first match. When two tables share a name
    // apart from ASCII case, the lower index wins.
    for (int i = 0; i < tableCount(); ++i)
        if (AsciiLower(DisplayName(i, decoder)) == wanted) return i;
    return -1;
}

uint64_t ReaderDatabase::ForEachRow(int index, TextDecoder &decoder, Warnings &warnings,
                                    const std::function<void(rbr_cursor *)> &row) const {
    return StepRows(index, decoder, warnings, [&](rbr_cursor *cursor) {
        // An empty function is allowed: the rows are still stepped and counted, and damage is
        // still reported.
        if (row) row(cursor);
    });
}

Cursor ReaderDatabase::OpenCursor(int index) const {
    rbr_cursor *cursor = nullptr;
    // The recovery flags are handed over when the cursor is opened, so a later SetReading does not
    // change a cursor already in use.
    if (rbr_cursor_open(db_, index, reading_.recovery, &cursor) != RBR_OK)
        throw ExportError(ErrorKind::Failure, path_ + ": out of memory", RBR_NO_MEMORY);
    return Cursor(cursor);
}

std::vector<std::string> ReadChoice::ExtraColumns() const {
    // The order and conditions must match PutExtraColumns, or values land under the wrong header.
    // Any recovery flag gives both columns; position alone gives only "_position".
    std::vector<std::string> names;
    if (withPosition()) names.emplace_back("_position");
    if (withState()) names.emplace_back("_state");
    return names;
}

void ReaderDatabase::CloseCursor(int index, TextDecoder &decoder, Cursor cursor, int status,
                                 uint64_t rows, Warnings &warnings, uint32_t lastOnChain,
                                 uint64_t salvaged) const {
    // The short-count flag lives in the cursor, so it is read before the reset. Closing comes
    // before TableEnded because nothing there needs the cursor, and TableEnded may throw.
    const bool countShort = rbr_cursor_count_short(cursor.get()) != 0;
    cursor.reset();
    TableEnded(index, decoder, status, rows, countShort, warnings, lastOnChain, salvaged);
}

namespace {

// What a damaged table's line says after the table's name.
std::string RowsRead(uint64_t rows, uint64_t stored) {
    return std::to_string(rows) + (rows == 1 ? " row" : " rows") + " read of its " +
           std::to_string(stored) + " records";
}

}  // namespace

bool ReaderDatabase::TableEnded(int index, TextDecoder &decoder, int status, uint64_t rows,
                                bool countShort, Warnings &warnings, uint32_t lastOnChain,
                                uint64_t salvaged) const {
    const std::string name = ListedName(DisplayName(index, decoder));
    // A changed file ends the run whatever reading_ says, since rows already read may not belong
    // together with what the file holds now.
    if (status == RBR_CHANGED)
        throw ExportError(ErrorKind::Changed, path_ + ": the data file changed while it was read",
                          RBR_CHANGED);
    if (status == RBR_DAMAGED) {
        if (reading_.stopOnDamage)
            throw ExportError(ErrorKind::Failure,
                              path_ + ": table " + name + " is damaged after " +
                                  std::to_string(rows) + " of its " +
                                  std::to_string(table(index).record_count) +
                                  " records: its record chain leaves the data file, comes back "
                                  "on itself, or a record runs past the file's end",
                              RBR_DAMAGED);
        // Position 0 stands for "no record read on the chain", so it is worded differently instead
        // of being printed as a place.
        const std::string where =
            lastOnChain == 0 ? std::string(" before its first record")
                             : " after the record at position " + std::to_string(lastOnChain);
        // Salvaged rows are part of rows and are taken out for the first figure: 12 rows with 3
        // salvaged, of 20 stored, reads "9 rows read of its 20 records and 3 salvaged". salvaged
        // must not exceed rows, or the unsigned subtraction wraps round.
        warnings.Damaged(
            {DisplayName(index, decoder), rows, lastOnChain,
             path_ + ": table " + name +
                 " is damaged: " + RowsRead(rows - salvaged, table(index).record_count) +
                 (salvaged > 0 ? " and " + std::to_string(salvaged) + " salvaged" : std::string()) +
                 "; its record chain breaks" + where +
                 " (it leaves the data file, comes back on itself, or a record runs past the "
                 "file's end)"});
        return true;
    }
    // With RBR_PAST_COUNT the rows past the stored count were read, so there is nothing to warn
    // of. The index in the key keeps the warnings of different tables apart.
    if (countShort && (reading_.recovery & RBR_PAST_COUNT) == 0)
        warnings.Once("count-short:" + std::to_string(index),
                      name + ": " + CountShortText(table(index).record_count));
    return false;
}

void ReaderDatabase::FieldDamaged(int index, TextDecoder &decoder, uint64_t rows, uint32_t position,
                                  const std::string &why, Warnings &warnings) const {
    // rows counts only the rows before the broken one. StepRows raises its count before it calls
    // the row function, so it passes rows - 1: a fault in the fifth row is reported as 4 rows
    // read.
    warnings.Damaged({DisplayName(index, decoder), rows, position,
                      why + " (table " + ListedName(DisplayName(index, decoder)) +
                          " is damaged: " + RowsRead(rows, table(index).record_count) +
                          " before it; the rest of the table is not read)"});
}

namespace {

namespace fs = std::filesystem;

// The names of the files in the directory, by their names without regard to ASCII case.
std::set<std::string> LowerNamesIn(const fs::path &directory) {
    std::set<std::string> names;
    std::error_code failure;
    // An empty path means the current directory, as for a data file named without one. The
    // error_code forms do not throw; a directory that cannot be listed gives the names gathered so
    // far, possibly none.
    for (fs::directory_iterator it(directory.empty() ? fs::path(".") : directory, failure), end;
         !failure && it != end; it.increment(failure))
        if (std::error_code none; it->is_regular_file(none))
            names.insert(AsciiLower(TextOf(it->path().filename())));
    return names;
}

// The name with another digit at the place that tells data and schema file apart.
std::string WithDigit(std::string name, char digit) {
    // The place is counted from the end of the name, so "ABC2.xyz" with '1' becomes "ABC1.xyz".
    // The length stays the same, and an empty name is left alone because it has no character to
    // replace.
    if (!name.empty()) name[rbf::format::SchemaDigitAt(name.size())] = digit;
    return name;
}

}  // namespace

std::string DataFileNameRefused(const std::string &db) {
    const fs::path path = PathOf(db);
    const std::string name = TextOf(path.filename());
    // The empty test must come first, since a path ending in a separator has no file name to index
    // into.
    if (name.empty() || name[rbf::format::SchemaDigitAt(name.size())] != '1')
        return db +
               ": name refused: the fifth character from the end must be '2' (the schema "
               "file has '1' there)";
    // A schema file given for the data file: the data file is the one with '2' there.
    const std::string dataName = WithDigit(name, '2');
    std::error_code failure;
    std::string data = TextOf(path.parent_path() / PathOf(dataName));
    // The name is first tried in the case the user typed. Only if that fails is the directory
    // searched without regard to ASCII case, so "Abc1.xyz" can lead to "ABC2.XYZ" on a file system
    // that tells case apart.
    if (!fs::is_regular_file(PathOf(data), failure)) {
        data.clear();
        std::error_code none;
        for (fs::directory_iterator
                 it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), none),
             end;
             !none && it != end; it.increment(none))
            if (AsciiLower(TextOf(it->path().filename())) == AsciiLower(dataName)) {
                // The name is taken from the directory entry, so the message shows the file's real
                // spelling. An empty data after the loop means that nothing was found.
                data = TextOf(path.parent_path() / it->path().filename());
                break;
            }
    }
    if (data.empty())
        return db +
               " is a schema file's name ('1' at the fifth character from the end); its "
               "data file, " +
               dataName + " with '2' there, is not beside it";
    return db + " is the schema file; the data file is " + data;
}

std::vector<std::string> DataFilesIn(const std::string &directory) {
    // The lowered names are gathered first, so that each data file's partner can be looked up in
    // any case without listing the directory again.
    const std::set<std::string> lower = LowerNamesIn(PathOf(directory));
    std::set<std::string> found;  // by their own names, so that the first is the same everywhere
    std::error_code failure;
    for (fs::directory_iterator it(PathOf(directory), failure), end; !failure && it != end;
         it.increment(failure)) {
        const std::string name = TextOf(it->path().filename());
        std::error_code none;
        if (!it->is_regular_file(none) || !rbf::format::IsDataFileName(name.c_str(), name.size()))
            continue;
        // A file with the right name counts only if its schema file is there too: "ABC2.xyz" is
        // kept when "abc1.xyz" is among the lowered names.
        if (lower.count(AsciiLower(WithDigit(name, '1'))) != 0) found.insert(name);
    }
    std::vector<std::string> paths;
    for (const std::string &name : found) paths.push_back(TextOf(PathOf(directory) / PathOf(name)));
    return paths;
}

std::string NoDataFileIn(const std::string &directory) {
    return directory +
           ": is a directory, and holds no data file (a file with '2' at the fifth "
           "character from the end of its name, its schema file beside it)";
}

std::string DirectoryGivenAsDataFile(const std::string &db) {
    const std::vector<std::string> found = DataFilesIn(db);
    if (found.empty()) return NoDataFileIn(db);
    // front() is the first name in byte order, so the same directory gives the same suggestion
    // each time. With three data files the message ends in "(one of 3 it holds)".
    std::string message = db + ": is a directory: name its data file, " + found.front();
    if (found.size() > 1) message += " (one of " + std::to_string(found.size()) + " it holds)";
    return message;
}

std::string SchemaFileRefused(const std::string &schema) {
    std::error_code failure;
    // file_size is reached only for a regular file, and a failure to get the size falls through to
    // the general message.
    if (fs::is_regular_file(PathOf(schema), failure) &&
        fs::file_size(PathOf(schema), failure) == 0 && !failure)
        return schema + ": schema file refused: it is empty (0 bytes), so it holds no catalog";
    return schema +
           ": schema file refused: it holds no catalog that can be read, or its "
           "catalog lists no user table";
}

int DecimalScaleOfSetting(const std::string &db, int setting, int given, Warnings &warnings) {
    // The user's choice wins and is not checked against the upper limit here. With given -1, a
    // setting of 2 gives 2, while 17 gives a warning and 0.
    if (given >= 0) return given;
    if (setting >= 0 && setting <= kMaxDecimalScale) return setting;
    warnings.Once("decimal-setting",
                  db + ": the decimal setting " + std::to_string(setting) +
                      " is not 0 to 16 digits; decimals are written as whole numbers (give "
                      "--decimal-scale N for another scale)");
    return 0;
}

int DecimalScaleFor(const ReaderDatabase &db, int given, Warnings &warnings) {
    return DecimalScaleOfSetting(db.path(), db.settings().decimal_setting, given, warnings);
}

std::string CountShortText(uint64_t storedCount) {
    return "the stored record count of " + std::to_string(storedCount) +
           " is short: the record chain goes on with more records, which are not read";
}

}  // namespace rbexport
