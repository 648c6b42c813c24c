// SPDX-License-Identifier: MIT
// Several databases in one run (export, sqlite, tables, view): the data files and directories a
// command is given, the databases found in them, and the run that works on each in turn or on
// several threads, a database that fails costing only itself.
#ifndef RBDUMP_DATABASES_H
#define RBDUMP_DATABASES_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace rbdump {

// An argument after the first DB names another database, not a table, when it holds a path
// separator, or is a data file's name with a dot in it (SHOP2.RBF); a directory other than the
// first is written DIR/. The leading ones of tables that do are moved to the end of databases;
// the tables are what follows.
void TakeDatabaseArguments(std::vector<std::string> &databases, std::vector<std::string> &tables);

// More than one database argument, or a directory: the many-database form.
bool SeveralDatabases(const std::vector<std::string> &databases);

struct DatabaseList {
    std::vector<std::string> paths;  // the data files, as found
    // Each one's name for what is written of it: the data file's name without its extension,
    // "_2", "_3", ... after a name already taken (without regard to ASCII case).
    std::vector<std::string> names;
    // Arguments that gave no database (a directory that holds none), with why.
    std::vector<ExportError> problems;
};

// The data files as given, in their order; each directory's own data files (not those of its
// subdirectories) whose schema file lies beside them, in the byte order of their names.
DatabaseList FindDatabases(const std::vector<std::string> &databases);

// Runs one database: its context has a decoder, warnings and standard output of its own; jobs is
// its share of --jobs. Returns its exit status (kExitOk, or a status of a part that failed).
using DatabaseWork = std::function<int(Context &context, size_t k, int jobs)>;
// Gives what database k wrote to its standard output (held) to the real one, in database order;
// shown counts the databases given before it. Empty: held is copied as it is.
using DatabaseGive = std::function<void(Output &out, size_t k, std::string &held, size_t shown)>;

// Every database of list, on up to jobs threads, each database's warnings, error lines and
// output given in database order. A database whose work throws (it cannot be opened, a table is
// damaged, a file cannot be written) is reported and the others go on; an interrupt ends the
// run. Ends with one line on stderr: how many databases were done (done names what was done to
// them) and how many failed. kExitOk when all were done, else kExitFailure (or, when no database
// was done at all, the status of the first failure).
int RunDatabases(Context &context, const DatabaseList &list, int jobs, const std::string &done,
                 const DatabaseWork &work, const DatabaseGive &give = {});

// The run's last line (on stderr) and its status, as RunDatabases ends: total databases, done of
// them done, failed of them not; first is the first failure.
int EndDatabases(size_t total, size_t done, size_t failed, const std::optional<ExportError> &first,
                 const std::string &what);

// The refusals of the options that take one database.
[[noreturn]] void RefuseForSeveral(const std::string &what);

}  // namespace rbdump

#endif
