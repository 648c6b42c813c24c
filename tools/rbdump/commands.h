// SPDX-License-Identifier: MIT
// rbdump's subcommands. Each returns an exit status or throws a ExportError.
#ifndef RBDUMP_COMMANDS_H
#define RBDUMP_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encodings/detect.h"
#include "exit_codes.h"
#include "formats/format_writer.h"
#include "rbhost/filter.h"
#include "rbhost/session.h"
#include "source/database.h"
#include "values/render.h"
#include "values/text_encoding.h"

namespace rbdump {

struct Context {
    rbhost::Filter filter;
    uint16_t fileType = FILE_TYPE_RBASE;
    TextDecoder *decoder = nullptr;
    Output *out = nullptr;  // standard output
    Warnings *warnings = nullptr;
    bool progress = false;  // stderr is a terminal
    // --schema FILE: the schema file, named outright (tables, schema and export).
    std::optional<std::string> schema;
    // --encoding auto: the page it chose, and why.
    std::optional<EncodingChoice> encodingChoice;
    // --past-count, --deleted, --salvage, --position, --stop-on-damage: set by the command that
    // takes them, for every database it opens.
    ReadChoice reading;
};

struct ExportOptions {
    Format format = Format::Csv;
    std::optional<std::string> outputDir;
    bool force = false;  // --force: files under outputDir that are there are replaced
    std::string nullText;
    RenderOptions render;
    CsvDialect csv;
    std::vector<std::string> tables;  // empty: every table
    // --as-host: read through the filter's routine table, as a host engine sees the values
    // (texts in trimmed pieces, decimals in their packed form), instead of the exact reader.
    bool asHost = false;
    // --jobs N: tables written on up to N threads at once (--as-host is written by one). The
    // output is the same for every N.
    int jobs = 1;
};

// A value of export --as-host, as the export library renders it: the host's value of a field,
// as it came.
FilterValue FilterValueOf(const rbhost::Value &value);
// A section's column headers by the rules of ColumnHeaders.
std::vector<std::string> SectionHeaders(const rbhost::Section &section, TextDecoder &decoder,
                                        const std::vector<std::string> &reserved = {});

// The default of --jobs: the machine's cores, at most 16.
int DefaultJobs();
// What the tables that wait for their turn on standard output with --jobs may hold in memory
// at once, in bytes: RBDUMP_JOBS_MEMORY MiB when that is set, else PartMemory's budget.
size_t WaitingMemory();
// Whether standard output takes the pages of waiting tables by reference (a pipe, on Linux):
// their memory is then mapped a block at a time, and each block goes to the pipe as it is.
bool HandsPages(Context &context);

// namesOnly: the names alone, one per line, as the listing shows them (for scripts and
// completion). jobs: tables whose records are counted at once, each on a thread of its own.
int CommandTables(Context &context, const std::string &db, bool namesOnly = false, int jobs = 1);
int CommandSchema(Context &context, const std::string &db, const std::optional<std::string> &table);
int CommandExport(Context &context, const std::string &db, const ExportOptions &options);
// export --as-host: the values as the routine table hands them to a host engine.
int CommandExportAsHost(Context &context, const std::string &db, const ExportOptions &options);
// maxCalls: at most this many lines of calls, then a line that says the trace was cut; 0: all.
int CommandTrace(Context &context, const std::string &db, uint64_t maxCalls = 0);

}  // namespace rbdump

#endif
