// SPDX-License-Identifier: MIT
// export through the exact-value reader: the chosen tables written in database order, on
// several threads with --jobs.
#include "commands.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "export_sink.h"
#include "files/interrupt.h"
#include "jobs/table_jobs.h"
#include "rows/row_plan.h"
#include "source/database.h"
#include "tables/choice.h"
#include "tables/names.h"

namespace rbdump {
namespace {

// Writes the selected tables from the exact reader, in database order. With --jobs above 1
// tables are written on several threads at once, each with a cursor and a text decoder of its
// own over the one database, and everything that shows is still done in table order: a table's
// warnings and error lines are gathered and given when the tables before it are done. With one
// file per table its finished file is committed (renamed into place) only then; on standard
// output the table at the head is written straight through while those after it wait in
// temporary files, copied out in their turn. A table that ends the export (a damaged table)
// ends it at the same table as one thread would: the tables after it, written or being
// written, are dropped.
class ReaderExport {
public:
    ReaderExport(Context &context, const ReaderDatabase &reader, const ExportOptions &options)
        : context_(context), reader_(reader), options_(options), sink_(context, options) {}

    // kExitOk, or kExitWrite when some table's file could not be written.
    int Run(const std::vector<int> &tables) {
        const size_t threads =
            std::min<size_t>(static_cast<size_t>(std::max(options_.jobs, 1)), tables.size());
        if (threads >= 2 && sink_.sharedStream()) {
            RunParallelStream(tables, threads);
        } else if (threads >= 2) {
            RunParallelFiles(tables, threads);
        } else {
            // A table that ends the export leaves what it wrote before the failure, as with
            // --jobs.
            try {
                for (int t : tables) WriteTable(t, sink_, *context_.decoder, *context_.warnings);
            } catch (...) {
                if (sink_.sharedStream()) context_.out->FlushAfterFailure();
                throw;
            }
        }
        sink_.Finish();
        return sink_.failed() ? kExitWrite : kExitOk;
    }

private:
    // One table of a parallel export, from the thread that writes it to the one that gives it.
    struct Job {
        Job(Output &stream, PartMemory &memory) : part(stream, memory) {}
        int table = 0;
        std::string fileName;
        Warnings warnings;
        std::unique_ptr<TableFile> file;  // finished, not yet committed
        bool failed = false;              // its file could not be written (reported in warnings)
        StreamPart part;                  // on standard output: where the table is written
        std::unique_ptr<TableSink> sink;  // on standard output: made in table order
    };

    // eachRecord, when given, runs at each record before its fields are written.
    void WriteTable(int t, TableSink &sink, TextDecoder &decoder, Warnings &warnings,
                    const std::string *fileName = nullptr,
                    const std::function<void()> &eachRecord = {}) {
        const rbr_table &table = reader_.table(t);
        const std::string name = reader_.DisplayName(t, decoder);
        const ReadChoice &choice = reader_.reading();
        sink.Begin(
            name, static_cast<size_t>(table.column_count), table.record_count,
            [&](std::vector<std::string> reserved) {
                // The extra columns keep their names; a column of the table's own that has one
                // is renamed, as for the writer's own members.
                const std::vector<std::string> extras = choice.ExtraColumns();
                reserved.insert(reserved.end(), extras.begin(), extras.end());
                std::vector<std::string> headers = reader_.Headers(t, decoder, reserved);
                headers.insert(headers.end(), extras.begin(), extras.end());
                return headers;
            },
            fileName);
        const RowPlan plan(table, options_.render);
        reader_.StepRows(t, decoder, warnings, [&](rbr_cursor *cursor) {
            InterruptCleanup::Check();
            if (eachRecord) eachRecord();
            if (!sink.writing()) return;  // its file failed: the next table is still written
            sink.WriteRecord(rbr_cursor_position(cursor), [&](auto &fields) {
                if (RowNotDecoded(cursor)) {
                    for (int c = 0; c < table.column_count; ++c) fields.Null();
                } else if (int c = plan.Render(cursor, decoder, warnings, fields); c >= 0) {
                    throw ExportError(
                        ErrorKind::Failure,
                        reader_.path() + ": table " + ListedName(name) + ", record at " +
                            std::to_string(rbr_cursor_position(cursor)) + ", column " +
                            ListedName(DisplayName(table.columns[c].stored_name, decoder)) +
                            ": the text lies outside the data file",
                        RBR_DAMAGED);
                }
                PutExtraColumns(choice, cursor, fields);
            });
        });
        sink.End(fileName != nullptr);
    }

    // Table k's job, made as the table is taken up (start, in table order) and dropped once it
    // is given: only the tables in flight have one.
    Job &MakeJob(std::vector<std::unique_ptr<Job>> &jobs, const std::vector<int> &tables,
                 size_t k) {
        jobs[k] = std::make_unique<Job>(*context_.out, memory_);
        jobs[k]->table = tables[k];
        jobs[k]->warnings.Capture();
        return *jobs[k];
    }

    void RunParallelFiles(const std::vector<int> &tables, size_t threads) {
        std::vector<std::unique_ptr<Job>> jobs(tables.size());
        FileNames names;
        std::vector<std::string> fileNames;
        for (int t : tables)
            fileNames.push_back(names.Next(reader_.DisplayName(t, *context_.decoder),
                                           FormatExtension(options_.format)));
        TableJobs run(TableCosts(reader_, tables), threads);
        WorkerDecoders decoders(*context_.decoder, threads);
        run.Run([&](size_t k) { MakeJob(jobs, tables, k).fileName = std::move(fileNames[k]); },
                [&](size_t k, size_t worker) {
                    Job &job = *jobs[k];
                    TableSink sink(context_, options_, job.warnings, false);
                    WriteTable(job.table, sink, decoders.For(worker), job.warnings, &job.fileName,
                               [&] { run.CheckCancelled(); });
                    job.file = sink.TakeFinished();
                    job.failed = sink.failed();
                },
                [&](size_t k, std::exception_ptr failure) {
                    Job &job = *jobs[k];
                    job.warnings.Replay(*context_.warnings);
                    if (failure) std::rethrow_exception(failure);
                    if (job.failed) sink_.MarkFailed();
                    sink_.Commit(std::move(job.file));
                    jobs[k].reset();
                });
        // Leaving, the files of tables after one that ended the export are removed.
    }

    // Standard output: JSON and NDJSON, whose stream carries every table.
    void RunParallelStream(const std::vector<int> &tables, size_t threads) {
        std::vector<std::unique_ptr<Job>> jobs(tables.size());
        std::vector<std::string> names;
        for (int t : tables) names.push_back(reader_.DisplayName(t, *context_.decoder));
        // What the stream's writer keeps from table to table (the member names taken), carried
        // in table order to the writer of each table as it starts.
        Output scratch(nullptr, context_.out->name());
        FormatWriter order(scratch, sink_.writerOptions());
        context_.out->Flush();  // the document's start, before any table's part
        TableJobs run(TableCosts(reader_, tables), threads);
        WorkerDecoders decoders(*context_.decoder, threads);
        run.Run(
            [&](size_t k) {
                Job &job = MakeJob(jobs, tables, k);
                order.BeginTable(names[k], {});
                scratch.buffer().clear();
                job.sink =
                    std::make_unique<TableSink>(options_, job.warnings, job.part.output(), order);
            },
            [&](size_t k, size_t worker) {
                Job &job = *jobs[k];
                job.part.Start(run.AtHead(k));
                // A table that ends the export is given up to where it failed: it may have
                // come to the head, and been written through, before it failed.
                try {
                    WriteTable(job.table, *job.sink, decoders.For(worker), job.warnings, nullptr,
                               [&] {
                                   run.CheckCancelled();
                                   job.part.Follow(run.AtHead(k));
                               });
                } catch (...) {
                    job.part.FinishFailed();
                    throw;
                }
                job.part.Finish();
                job.sink.reset();
            },
            [&](size_t k, std::exception_ptr failure) {
                Job &job = *jobs[k];
                job.warnings.Replay(*context_.warnings);
                if (failure) {
                    job.part.GiveFailed();
                    std::rethrow_exception(failure);
                }
                job.part.Give();
                jobs[k].reset();
            });
        sink_.ContinueAfter(order);
    }

    Context &context_;
    const ReaderDatabase &reader_;
    const ExportOptions &options_;
    TableSink sink_;
    // What the tables that wait for standard output hold (made before their jobs).
    PartMemory memory_{WaitingMemory(), PartMemory::kBlock, HandsPages(context_)};
};

}  // namespace

bool HandsPages(Context &context) { return context.out != nullptr && context.out->HandsPages(); }

size_t WaitingMemory() {
    const char *text = std::getenv("RBDUMP_JOBS_MEMORY");
    if (text == nullptr || *text == 0) return PartMemory::kBudget;
    const std::string value = text;
    size_t mib = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mib);
    if (error != std::errc() || end != value.data() + value.size() || mib > (size_t{1} << 20))
        throw ExportError(ErrorKind::Usage, "RBDUMP_JOBS_MEMORY=" + value +
                                                ": give the MiB that waiting tables may hold, "
                                                "0 to 1048576");
    return mib << 20;
}

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 16u));
}

int CommandExport(Context &context, const std::string &db, const ExportOptions &options) {
    if (options.asHost) {
        if (context.schema)
            throw ExportError(ErrorKind::Usage,
                              "--schema does not go with --as-host: the filter finds "
                              "the schema file by its own rule");
        return CommandExportAsHost(context, db, options);
    }
    const bool oneTableStream = OneTableStream(options);
    if (oneTableStream) CheckOneTableNames(TableChoice(options.tables));

    ReaderDatabase reader(db, context.schema, context.fileType, *context.warnings);
    reader.SetReading(context.reading);
    // Before anything is written: every named table exists, and a single-table stream gets a
    // single table. Each named table is written once, in database order.
    const std::vector<int> tables = ChooseTables(reader, *context.decoder, options.tables);
    if (oneTableStream && options.tables.empty()) CheckOneTableDatabase(db, tables.size());
    if (options.outputDir && !options.force) {
        FileNames files;
        std::vector<std::string> names;
        for (int t : tables)
            names.push_back(files.Next(reader.DisplayName(t, *context.decoder),
                                       FormatExtension(options.format)));
        RefuseExistingFiles(*options.outputDir, names);
    }
    CreateOutputDirectory(options);
    ExportOptions resolved = options;
    resolved.render.decimalScale =
        DecimalScaleFor(reader, options.render.decimalScale, *context.warnings);
    return ReaderExport(context, reader, resolved).Run(tables);
}

}  // namespace rbdump
