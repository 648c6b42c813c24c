// SPDX-License-Identifier: MIT
// Where an export writes its tables, whichever source reads them (the exact-value reader, or the
// filter's routine table with --as-host): standard output or one file per table, with progress
// on a terminal.
#ifndef RBDUMP_EXPORT_SINK_H
#define RBDUMP_EXPORT_SINK_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "files/table_file.h"
#include "formats/format_writer.h"

namespace rbdump {

// --output DIR, created when missing.
inline void CreateOutputDirectory(const ExportOptions &options) {
    if (options.outputDir) rbexport::CreateOutputDirectory(*options.outputDir);
}

// CSV and TSV on standard output hold one table.
inline bool OneTableStream(const ExportOptions &options) {
    return !options.outputDir && (options.format == Format::Csv || options.format == Format::Tsv);
}

// Progress on stderr for exports that take more than a second, when stderr is a terminal.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {}
    ~Progress() { Clear(); }

    void Tick(const std::string &table, uint64_t done, uint64_t total) {
        if (!enabled_ || (++ticks_ & 255) != 0) return;
        Clock::time_point now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        std::fprintf(stderr, "\r\033[Krbdump: %s: %llu of %llu records", table.c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    uint64_t ticks_ = 0;
    Clock::time_point start_;
    Clock::time_point last_{};
};

// Where an export writes its tables, whichever source reads them: one writer for every table
// on standard output, or one file per table under --output. A table is Begin, then per record
// its cells and EndRecord, then End.
class TableSink {
public:
    TableSink(Context &context, const ExportOptions &options)
        : TableSink(context, options, *context.warnings, context.progress) {}

    // A sink of one thread of a parallel export: its warnings go to warnings, and a finished
    // table's file is left to the caller to commit (TakeFinished) instead of committed by End.
    TableSink(Context &context, const ExportOptions &options, Warnings &warnings, bool progress)
        : options_(options), warnings_(warnings), progress_(progress) {
        writerOptions_.format = options.format;
        writerOptions_.nullText = options.nullText;
        writerOptions_.csv = options.csv;
        if (!options.outputDir) {
            writerOptions_.sharedStream = true;
            shared_ = std::make_unique<FormatWriter>(*context.out, writerOptions_);
            shared_->BeginDocument();
        }
    }

    // A sink of one table of standard output in a parallel export: the table is written to out
    // as its part of the stream, as the table that earlier (a writer of the stream) has begun
    // last. The stream's document is begun and ended by the stream's own sink.
    TableSink(const ExportOptions &options, Warnings &warnings, Output &out,
              const FormatWriter &earlier)
        : options_(options), warnings_(warnings), progress_(false) {
        writerOptions_.format = options.format;
        writerOptions_.nullText = options.nullText;
        writerOptions_.csv = options.csv;
        writerOptions_.sharedStream = true;
        shared_ = std::make_unique<FormatWriter>(out, writerOptions_);
        shared_->ContinueAtBegun(earlier);
    }

    bool sharedStream() const { return shared_ != nullptr; }
    const WriterOptions &writerOptions() const { return writerOptions_; }
    // The stream's tables were written by the sinks of a parallel export, following earlier.
    void ContinueAfter(const FormatWriter &earlier) { shared_->ContinueAfter(earlier); }
    // A table is being written: not before Begin, after End, or once its file has failed.
    bool writing() const { return writer_ != nullptr; }
    // Some table's file could not be written (each failure has been reported).
    bool failed() const { return failed_; }
    // The cells of the record being read, one per column; null again after each record.
    std::vector<Cell> &cells() { return cells_; }

    // headersFor(reserved) gives the table's column headers, none of which may be one of the
    // names in reserved (what the chosen writer puts into rows itself).
    // fileName, when given, is the table's file under --output, taken by the caller from a
    // FileNames of its own.
    template <typename HeadersFor>
    void Begin(const std::string &tableName, size_t columns, uint64_t recordTotal,
               HeadersFor headersFor, const std::string *fileName = nullptr) {
        tableName_ = tableName;
        recordTotal_ = recordTotal;
        records_ = 0;
        cells_.assign(columns, Cell{});
        warnings_.NextTable();
        if (shared_) {
            writer_ = shared_.get();
            headers_ = headersFor(writer_->ReservedNames());
            writer_->BeginTable(tableName_, headers_);
            return;
        }
        const std::string name =
            fileName != nullptr ? *fileName
                                : fileNames_.Next(tableName_, FormatExtension(options_.format));
        // The routes that know their tables' names beforehand refuse a file that is there
        // before anything is written; the filter's route learns each name as it comes to it.
        if (fileName == nullptr && !options_.force)
            RefuseExistingFiles(*options_.outputDir, {name});
        OwnFile([&] {
            file_ = std::make_unique<TableFile>(*options_.outputDir, name);
            own_ = std::make_unique<FormatWriter>(file_->output(), writerOptions_);
            writer_ = own_.get();
            headers_ = headersFor(writer_->ReservedNames());
            own_->BeginDocument();
            own_->BeginTable(tableName_, headers_);
        });
    }

    // The record's cells are filled: its warnings are given, with position, where its fields
    // start in the data file, and it is written.
    void EndRecord(uint32_t position) {
        ++records_;
        warnings_.Flush(tableName_, headers_, records_, position);
        OwnFile([&] { writer_->Row(cells_); });
        for (Cell &cell : cells_) cell.type = Cell::Type::Null;
        progress_.Tick(tableName_, records_, recordTotal_);
    }

    // A record written field by field: fill(fields) gives its fields to a writer's RowFields
    // (FormatWriter::WriteRow), and the record's warnings are given as EndRecord gives them.
    template <typename Fill>
    void WriteRecord(uint32_t position, Fill &&fill) {
        writer_->WriteRow(fill);
        ++records_;
        warnings_.Flush(tableName_, headers_, records_, position);
        OwnFile([&] { writer_->EndRow(); });
        progress_.Tick(tableName_, records_, recordTotal_);
    }

    // keepOpen: the finished file is kept for TakeFinished, not committed.
    void End(bool keepOpen = false) {
        if (!writer_) return;
        OwnFile([&] {
            writer_->EndTable();
            if (file_) {
                own_->EndDocument();
                if (keepOpen) finished_ = std::move(file_);
                else file_->Commit();
            }
        });
        file_.reset();
        own_.reset();
        writer_ = nullptr;
    }

    void Finish() {
        progress_.Clear();
        if (shared_) shared_->EndDocument();
    }

    std::unique_ptr<TableFile> TakeFinished() { return std::move(finished_); }
    void MarkFailed() { failed_ = true; }

    // Commits a file that a sink of a parallel export finished, as End would have; a failure
    // is reported and marks this sink failed.
    void Commit(std::unique_ptr<TableFile> file) {
        if (!file) return;
        own_.reset();
        file_ = std::move(file);
        OwnFile([&] { file_->Commit(); });
        file_.reset();
    }

private:
    // Runs a step of writing a table. With one file per table, a write failure ends that table
    // alone: it is reported, its temporary file removed, and the export goes on with the next.
    template <typename Step>
    void OwnFile(Step step) {
        if (shared_) return step();
        try {
            step();
        } catch (const ExportError &error) {
            if (error.kind() != ErrorKind::Write) throw;
            progress_.Clear();
            warnings_.Error(error.what());
            failed_ = true;
            own_.reset();
            file_.reset();  // removes the temporary file
            writer_ = nullptr;
        }
    }

    const ExportOptions &options_;
    Warnings &warnings_;
    WriterOptions writerOptions_;
    Progress progress_;
    FileNames fileNames_;
    std::unique_ptr<FormatWriter> shared_;
    std::unique_ptr<FormatWriter> own_;
    std::unique_ptr<TableFile> file_;
    std::unique_ptr<TableFile> finished_;
    FormatWriter *writer_ = nullptr;
    bool failed_ = false;
    std::string tableName_;
    std::vector<std::string> headers_;
    std::vector<Cell> cells_;
    uint64_t records_ = 0;
    uint64_t recordTotal_ = 0;
};

}  // namespace rbdump

#endif
