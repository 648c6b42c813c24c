// SPDX-License-Identifier: MIT
#include "sql_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "exit_codes.h"
#include "files/table_file.h"
#include "jobs/table_jobs.h"
#include "rows/typed_rows.h"
#include "tables/choice.h"
#include "tables/names.h"

namespace rbdump {

int CommandSqlSchema(Context &context, const std::string &db, const SqlSchemaOptions &options) {
    ReaderDatabase database(db, context.schema, context.fileType, *context.warnings);
    database.SetReading(context.reading);
    std::vector<int> tables =
        WithColumns(database, ChooseTables(database, *context.decoder, options.tables),
                    *context.decoder, *context.warnings);
    std::vector<TableNames> names = NamesFor(database, tables, *context.decoder);
    const int scale = DecimalScaleFor(database, options.decimalScale, *context.warnings);
    std::string &out = context.out->buffer();
    out += ScriptHead(options.dialect);
    for (size_t i = 0; i < tables.size(); ++i)
        out +=
            CreateTableSql(options.dialect, database.table(tables[i]), names[i].table,
                           names[i].columns, scale, options.drop, context.reading.ExtraColumns());
    context.out->Flush();
    return kExitOk;
}

int CommandSqlExport(Context &context, const std::string &db, const SqlExportOptions &given) {
    ReaderDatabase database(db, context.schema, context.fileType, *context.warnings);
    database.SetReading(context.reading);
    SqlExportOptions options = given;
    options.decimalScale = DecimalScaleFor(database, given.decimalScale, *context.warnings);
    std::vector<int> tables =
        WithColumns(database, ChooseTables(database, *context.decoder, options.tables),
                    *context.decoder, *context.warnings);
    std::vector<TableNames> names = NamesFor(database, tables, *context.decoder, false);
    const char *head = ScriptHead(options.copy ? SqlDialect::Postgres : options.dialect);
    const size_t threads =
        std::min<size_t>(static_cast<size_t>(std::max(options.jobs, 1)), tables.size());

    // With --jobs, tables are written on several threads, each with a text decoder of its own,
    // and given in table order: their warnings and error lines then, and on standard output
    // their text (the table at the head written straight through, the others from temporary
    // files), under --output their files committed.
    struct Job {
        Job(Output &stream, PartMemory &memory) : part(stream, memory) {}
        Warnings warnings;
        StreamPart part;
        std::unique_ptr<TableFile> file;
        std::string error;  // its file could not be written
    };
    // What the tables that wait for standard output hold (outlives the jobs).
    PartMemory memory(WaitingMemory(), PartMemory::kBlock, HandsPages(context));
    // A table's job is made as the table is taken up, and dropped once it is given.
    std::vector<std::unique_ptr<Job>> jobs(threads >= 2 ? tables.size() : 0);
    const auto makeJob = [&](size_t k) {
        jobs[k] = std::make_unique<Job>(*context.out, memory);
        jobs[k]->warnings.Capture();
    };
    WorkerDecoders decoders(*context.decoder, threads);

    if (!options.outputDir) {
        context.out->buffer() += head;
        if (threads < 2) {
            // A table that ends the run (damage, with --stop-on-damage) leaves what it wrote
            // before the damage, as with --jobs.
            try {
                for (size_t i = 0; i < tables.size(); ++i)
                    WriteSqlTable(database, tables[i], names[i], options, *context.decoder,
                                  *context.warnings, *context.out);
            } catch (...) {
                context.out->FlushAfterFailure();
                throw;
            }
            context.out->Flush();
            return kExitOk;
        }
        context.out->Flush();
        TableJobs run(TableCosts(database, tables), threads);
        run.Run(
            makeJob,
            [&](size_t k, size_t worker) {
                Job &job = *jobs[k];
                TextDecoder &decoder = decoders.For(worker);
                job.part.Start(run.AtHead(k));
                // A table that fails has its text up to the failure given all the same: it may
                // have come to the head, and been written through, before it failed.
                try {
                    WriteSqlTable(database, tables[k], names[k], options, decoder, job.warnings,
                                  job.part.output(), [&] {
                                      run.CheckCancelled();
                                      job.part.Follow(run.AtHead(k));
                                  });
                } catch (...) {
                    job.part.FinishFailed();
                    throw;
                }
                job.part.Finish();
            },
            [&](size_t k, std::exception_ptr failure) {
                jobs[k]->warnings.Replay(*context.warnings);
                if (failure) {
                    jobs[k]->part.GiveFailed();
                    std::rethrow_exception(failure);
                }
                jobs[k]->part.Give();
                jobs[k].reset();
            });
        return kExitOk;
    }
    FileNames files;
    std::vector<std::string> fileNames;
    for (size_t i = 0; i < tables.size(); ++i)
        fileNames.push_back(files.Next(names[i].table, "sql"));
    if (!options.force) RefuseExistingFiles(*options.outputDir, fileNames);
    CreateOutputDirectory(*options.outputDir);
    // A table whose file cannot be written is reported and left out; the others are written.
    bool failed = false;
    auto report = [&](const ExportError &error) {
        if (error.kind() != ErrorKind::Write) throw;
        std::fprintf(stderr, "rbdump: %s\n", error.what());
        failed = true;
    };
    if (threads < 2) {
        for (size_t i = 0; i < tables.size(); ++i) {
            try {
                TableFile file(*options.outputDir, fileNames[i]);
                file.output().buffer() += head;
                WriteSqlTable(database, tables[i], names[i], options, *context.decoder,
                              *context.warnings, file.output());
                file.Commit();
            } catch (const ExportError &error) {
                report(error);
            }
        }
        return failed ? kExitWrite : kExitOk;
    }
    TableJobs run(TableCosts(database, tables), threads);
    run.Run(
        makeJob,
        [&](size_t k, size_t worker) {
            Job &job = *jobs[k];
            TextDecoder &decoder = decoders.For(worker);
            try {
                job.file = std::make_unique<TableFile>(*options.outputDir, fileNames[k]);
                job.file->output().buffer() += head;
                WriteSqlTable(database, tables[k], names[k], options, decoder, job.warnings,
                              job.file->output(), [&] { run.CheckCancelled(); });
                job.file->output().Flush();
            } catch (const ExportError &error) {
                if (error.kind() != ErrorKind::Write) throw;
                job.file.reset();
                job.error = error.what();
            }
        },
        [&](size_t k, std::exception_ptr failure) {
            Job &job = *jobs[k];
            job.warnings.Replay(*context.warnings);
            if (failure) std::rethrow_exception(failure);
            try {
                if (!job.error.empty()) throw ExportError(ErrorKind::Write, job.error);
                job.file->Commit();
            } catch (const ExportError &error) {
                report(error);
            }
            jobs[k].reset();
        });
    return failed ? kExitWrite : kExitOk;
}

}  // namespace rbdump
