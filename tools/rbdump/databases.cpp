// SPDX-License-Identifier: MIT
#include "databases.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "files/path.h"
#include "files/table_file.h"
#include "format/schema_name.h"
#include "jobs/table_jobs.h"
#include "source/database.h"
#include "tables/names.h"

namespace rbdump {
namespace {

namespace fs = std::filesystem;

// A path separator settles it, whether or not the path exists. Without one, a dot is required as
// well as a data file's name, so a bare word such as ORDERS stays a table.
bool NamesDatabase(const std::string &argument) {
#if defined(_WIN32)
    const char *separators = "/\\";
#else
    const char *separators = "/";
#endif
    if (argument.find_first_of(separators) != std::string::npos) return true;
    return argument.find('.') != std::string::npos &&
           rbf::format::IsDataFileName(argument.c_str(), argument.size());
}

bool IsDirectory(const std::string &path) {
    // The overload with an error code does not throw: a path that is missing or cannot be examined
    // counts as no directory, and FindDatabases then lists it as a data file.
    std::error_code none;
    return fs::is_directory(PathOf(path), none);
}

// A database's part of the run, from the thread that works on it to the one that gives it.
struct Job {
    Warnings warnings;
    Output out{nullptr, "standard output"};  // held whole until given
    // Keeps this value when the work throws, so hand must look at failure as well as status.
    int status = kExitOk;
    std::optional<ExportError> failure;
};

void Work(Context &context, const DatabaseWork &work, size_t k, int jobs, TextDecoder &decoder,
          Job &job) {
    // The copy lets decoder, warnings and output be redirected for this database without touching
    // the caller's context, which other threads may be copying at the same moment.
    Context own = context;
    own.decoder = &decoder;
    own.warnings = &job.warnings;
    own.out = &job.out;
    try {
        job.status = work(own, k, jobs);
    } catch (const ExportError &error) {
        // An interrupt is no failure of one database. It leaves Work, and so ends the whole run
        // instead of being stored in the part.
        if (error.kind() == ErrorKind::Interrupted) throw;
        job.failure = error;
    } catch (const std::bad_alloc &) {
        job.failure = ExportError(ErrorKind::Failure, "out of memory");
    }
}

}  // namespace

void TakeDatabaseArguments(std::vector<std::string> &databases, std::vector<std::string> &tables) {
    // The scan stops at the first argument that is a table. B.RBF ORDERS C.RBF moves B.RBF alone;
    // C.RBF stays among the tables.
    auto first = std::find_if_not(tables.begin(), tables.end(), NamesDatabase);
    databases.insert(databases.end(), tables.begin(), first);
    tables.erase(tables.begin(), first);
}

bool SeveralDatabases(const std::vector<std::string> &databases) {
    return databases.size() > 1 || (databases.size() == 1 && IsDirectory(databases.front()));
}

DatabaseList FindDatabases(const std::vector<std::string> &databases) {
    DatabaseList list;
    for (const std::string &argument : databases) {
        if (!IsDirectory(argument)) {
            list.paths.push_back(argument);
            continue;
        }
        std::vector<std::string> found = DataFilesIn(argument);
        // Recorded, not thrown, so that the remaining arguments are still looked at; RunDatabases
        // reports it and counts it as a failure.
        if (found.empty()) list.problems.emplace_back(ErrorKind::NotFound, NoDataFileIn(argument));
        list.paths.insert(list.paths.end(), found.begin(), found.end());
    }
    std::vector<std::string> stems;
    for (const std::string &path : list.paths)
        stems.push_back(SafeFileName(TextOf(PathOf(path).stem())));
    // Made over the whole list at once, so that equal file names from two directories get
    // different names. names[k] belongs to paths[k].
    list.names = UniqueNames(stems, "database");
    return list;
}

int RunDatabases(Context &context, const DatabaseList &list, int jobs, const std::string &done,
                 const DatabaseWork &work, const DatabaseGive &give) {
    std::optional<ExportError> firstFailure;
    size_t failed = 0;
    // These come before any database is worked on, so a problem here becomes the first failure,
    // whose status may be the run's.
    for (const ExportError &problem : list.problems) {
        std::fprintf(stderr, "rbdump: %s\n", problem.what());
        if (!firstFailure) firstFailure = problem;
        ++failed;
    }
    const size_t count = list.paths.size();
    // With 8 jobs and 3 databases, 3 threads run and 8 / 3 gives each database 2 jobs; with 4 jobs
    // and 10 databases, 4 threads run with 1 job each. An empty list gives 0 threads, hence the
    // guard on the division.
    const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(jobs, 1)), count);
    // Threads go to the databases first; what is left over goes to each one's tables.
    const int each = threads == 0 ? 1 : std::max(1, jobs / static_cast<int>(threads));
    std::vector<std::unique_ptr<Job>> parts(count);
    size_t shown = 0;
    auto make = [&](size_t k) {
        parts[k] = std::make_unique<Job>();
        // Must precede the work, so that its warnings are held for hand to replay and do not mix
        // with another database's.
        parts[k]->warnings.Capture();
    };
    // Writes the results of one finished database and updates shown, failed and firstFailure
    // without a lock, so two calls must not overlap.
    auto hand = [&](size_t k) {
        Job &job = *parts[k];
        // A warning of a database names it, and is given once for it.
        Warnings named([&](const std::string &message) {
            std::fprintf(stderr, "rbdump: warning: %s: %s\n", list.paths[k].c_str(),
                         message.c_str());
        });
        job.warnings.Replay(named);
        // Its damaged tables are the run's, each line naming the data file.
        for (const TableDamage &damage : named.damaged()) context.warnings->Damaged(damage);
        std::string &held = job.out.buffer();
        // Output is passed on for a complete success; what a failed database had written so far is
        // dropped with its part.
        if (!job.failure && job.status == kExitOk) {
            if (give) give(*context.out, k, held, shown);
            else context.out->buffer() += held;
            context.out->Flush();
            // Raised after give, which therefore sees 0 for the first successful database even
            // when earlier ones failed.
            ++shown;
        } else {
            if (job.failure) std::fprintf(stderr, "rbdump: %s\n", job.failure->what());
            // A status without an exception is turned into an error so that EndDatabases can
            // derive an exit status from it: a write failure keeps its own kind, other statuses
            // become a general failure.
            if (!firstFailure)
                firstFailure = job.failure
                                   ? *job.failure
                                   : ExportError(job.status == kExitWrite ? ErrorKind::Write
                                                                          : ErrorKind::Failure,
                                                 list.paths[k]);
            ++failed;
        }
        // Frees the held output at once, so that memory does not grow with the databases already
        // given.
        parts[k].reset();
    };
    if (threads < 2) {
        for (size_t k = 0; k < count; ++k) {
            make(k);
            Work(context, work, k, each, *context.decoder, *parts[k]);
            hand(k);
        }
    } else {
        TableJobs run(count, threads);
        // Decoders go by worker, not by database: a worker has one database at a time, so no two
        // threads use the same decoder.
        WorkerDecoders decoders(*context.decoder, threads);
        run.Run([&](size_t k) { make(k); },
                [&](size_t k, size_t worker) {
                    Work(context, work, k, each, decoders.For(worker), *parts[k]);
                },
                [&](size_t k, std::exception_ptr failure) {
                    // What Work lets through, such as an interrupt, is thrown again here and ends
                    // the run without a summary.
                    if (failure) std::rethrow_exception(failure);
                    hand(k);
                });
    }
    return EndDatabases(count + list.problems.size(), shown, failed, firstFailure, done);
}

int EndDatabases(size_t total, size_t done, size_t failed, const std::optional<ExportError> &first,
                 const std::string &what) {
    // Three databases with one failure give "3 databases: 2 exported, 1 failed"; a single success
    // gives "1 database exported".
    std::string summary = std::to_string(total) + (total == 1 ? " database" : " databases");
    if (failed == 0) summary += " " + what;
    else
        summary +=
            ": " + std::to_string(done) + " " + what + ", " + std::to_string(failed) + " failed";
    std::fprintf(stderr, "rbdump: %s\n", summary.c_str());
    if (failed == 0) return kExitOk;
    // The particular status is kept when nothing succeeded. As soon as one database was done, a
    // failure elsewhere gives the general status.
    if (done == 0 && first) return ExitCodeFor(*first);
    return kExitFailure;
}

void RefuseForSeveral(const std::string &what) {
    throw ExportError(ErrorKind::Usage, "with several databases, " + what);
}

}  // namespace rbdump
