// SPDX-License-Identifier: MIT
// rbdump: lists, describes and exports the tables of an RBase database, through the exact-value
// reader or the filter.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "command_line.h"
#include "commands.h"
#include "exit_codes.h"
#include "rbhost/filter.h"

#ifndef RBDUMP_VERSION
#define RBDUMP_VERSION "0.0.0"
#endif

namespace {

using namespace rbdump;

// Flushes stdout first, so that output already printed comes before the message when both streams
// go to the same place. Gives the code back, so that a caller can report and leave in one
// statement: return Fail(...).
int Fail(int code, const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "rbdump: %s\n", message.c_str());
    return code;
}

// A pipe holds 64 KiB by default on Linux: an export that writes hundreds of megabytes into
// one then spends its time waiting for the reader to take each block, the two switching in
// turn (with --jobs, the threads that make the output wait on that one writer). A pipe of 1
// MiB is asked for; the system may refuse (an unprivileged process gets at most
// /proc/sys/fs/pipe-max-size, and less past the user's share), and the pipe then stays as it is.
void WidenStandardOutputPipe() {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    constexpr int kPipeBytes = 1 << 20;
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int bytes = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (bytes >= 0 && bytes < kPipeBytes) (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
#endif
}

// The run's end: a line per damaged table, each written as far as it could be read, and status
// 1 for them unless the run failed otherwise.
int Summarized(int status, const Warnings &warnings) {
    std::fflush(stdout);
    for (const TableDamage &damage : warnings.damaged())
        std::fprintf(stderr, "rbdump: %s\n", damage.line.c_str());
    return status == kExitOk && !warnings.damaged().empty() ? kExitFailure : status;
}

const char *const kCommands = "tables, schema, export, sqlite, sql, trace, view or encodings";

// The one line that a command-line mistake is reported with.
std::string UsageMessage(const CLI::App &app, const CLI::ParseError &error) {
    // The first list holds the commands that CLI11 recognised before it gave up, the second the
    // arguments that nothing took, those left over inside a subcommand included.
    std::vector<CLI::App *> given = app.get_subcommands();
    std::vector<std::string> left = app.remaining(true);
    if (given.empty()) {
        // Without a command, the first leftover that does not look like an option is taken for a
        // mistyped one, whatever kind of error CLI11 raised: "rbdump tabels" is answered with
        // "unknown command 'tabels'".
        for (const std::string &arg : left)
            if (arg.empty() || arg[0] != '-')
                return "unknown command '" + arg + "': the commands are " + kCommands;
        if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr && left.empty())
            return std::string("no command given: ") + kCommands + " (rbdump --help)";
    }
    // Only the first leftover is named, to keep the report to one line. A lone "-" has a size of 1
    // and so counts as an argument, while "-x" is reported as an unknown option.
    if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr && !left.empty()) {
        const std::string &arg = left.front();
        if (arg.size() > 1 && arg[0] == '-') return "unknown option '" + arg + "'";
        return "unexpected argument '" + arg + "'";
    }
    std::string message = error.what();
    // CLI11 begins this text with the option's name and a colon; what follows speaks of counts and
    // types. Cut at the colon, "--jobs: ..." becomes "--jobs needs a value". Without a colon, find
    // gives npos and substr keeps the whole text.
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr &&
        message.rfind("--", 0) == 0)
        return message.substr(0, message.find(':')) + " needs a value";
    // A missing argument is reported with its command in front, as in "export: DB is required",
    // since several commands have an argument of that name.
    if (!given.empty() && dynamic_cast<const CLI::RequiredError *>(&error) != nullptr)
        message = given.front()->get_name() + ": " + message;
    return message;
}

// Asks the linked filter even when --filter is given: the version is printed straight after the
// parse, before another library would be loaded.
std::string VersionText() {
    std::string text = std::string("rbdump ") + RBDUMP_VERSION + "\n";
    std::string stamp = rbhost::Filter::Linked().BuildStamp();
    if (!stamp.empty())
        text += "filter stamp: " + stamp +
                " (a fixed value of the file format's era that the filter reports, not the "
                "date it was built)\n";
    return text;
}

int Run(int argc, char **argv) {
    CLI::App app{
        "List, describe and export the tables of an RBase database.\n"
        "DB is the data file (NAME2.EXT); its schema file (NAME1.EXT) lies beside it,\n"
        "or is named with --schema.",
        "rbdump"};
    // Arguments that start with '/' are paths on every system, never options.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        "Options may come before or after the command.\n"
        "Exit status: 0 success, 1 damaged table or filter failure, 2 usage, 3 data file\n"
        "not opened, 4 schema file not opened, 5 refused, 6 unknown table, 7 write "
        "error,\n8 data file changed while read, 128+N ended by signal N (141: standard output "
        "closed early).");

    SharedOptions shared;
    AddSharedOptions(app, shared);
    app.set_version_flag("--version", std::string(), "rbdump's version and the filter's stamp");

    // Each command declares its own options; the first to be given runs.
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(AddTablesCommand(app));
    commands.push_back(AddSchemaCommand(app));
    commands.push_back(AddExportCommand(app));
    commands.push_back(AddSqliteCommand(app));
    commands.push_back(AddSqlCommand(app));
    commands.push_back(AddTraceCommand(app));
    commands.push_back(AddViewCommand(app));
    commands.push_back(AddEncodingsCommand(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &error) {
        app.exit(error);
        return kExitOk;
    } catch (const CLI::CallForAllHelp &error) {
        app.exit(error);
        return kExitOk;
    } catch (const CLI::CallForVersion &) {
        std::fputs(VersionText().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError &error) {
        return Fail(kExitUsage, UsageMessage(app, error));
    }

    Command *chosen = nullptr;
    for (const std::unique_ptr<Command> &command : commands)
        if (command->chosen()) chosen = command.get();
    Warnings warnings;
    std::optional<EncodingChoice> choice;
    try {
        if (chosen != nullptr) choice = ResolveAutoEncoding(shared, *chosen, warnings);
    } catch (const ExportError &error) {
        return Fail(ExitCodeFor(error), error.what());
    } catch (const std::bad_alloc &) {
        return Fail(kExitFailure, "out of memory");
    }

    std::unique_ptr<TextDecoder> decoder = TextDecoder::Create(shared.encoding);
    if (!decoder)
        return Fail(kExitUsage, "unknown encoding \"" + shared.encoding +
                                    "\": iconv has no conversion from it to UTF-8");
    // Table names are matched and shown as text: a character set that does not read ASCII
    // letters and digits as themselves would turn every name into something else.
    if (!decoder->ReadsAsciiNames())
        return Fail(kExitUsage, "encoding \"" + shared.encoding +
                                    "\" refused: it does not read ASCII letters and digits as "
                                    "themselves, so table names would not match (use an "
                                    "ASCII-compatible character set, or raw)");

    std::optional<rbhost::Filter> filter;
    if (!shared.filterPath.empty()) {
        std::string why;
        filter = rbhost::Filter::Load(shared.filterPath, &why);
        if (!filter) return Fail(kExitFailure, shared.filterPath + ": filter not loaded: " + why);
    } else {
        filter = rbhost::Filter::Linked();
    }
    if (!filter->complete())
        return Fail(kExitFailure, filter->origin() + ": the filter's routine table is incomplete");

    // Output hands stdio whole buffers of its own: each is one write, not split by stdio's.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    WidenStandardOutputPipe();
    Output out(stdout, "standard output");
    Context context{*filter,       static_cast<uint16_t>(shared.fileType),
                    decoder.get(), &out,
                    &warnings,     false,
                    std::nullopt,  std::nullopt,
                    ReadChoice{}};
    if (!shared.schemaPath.empty()) context.schema = shared.schemaPath;
    context.encodingChoice = choice;
    // The run's end says, column by column, how many values were written differently from what
    // is stored, whether it ended well or not.
    struct SummaryAtEnd {
        Warnings &warnings;
        ~SummaryAtEnd() { warnings.Summary(); }
    } summary{warnings};
    try {
        for (const std::unique_ptr<Command> &command : commands)
            if (command->chosen()) return Summarized(command->Run(context), warnings);
    } catch (const ExportError &error) {
        return Fail(ExitCodeFor(error), error.what());
    } catch (const std::bad_alloc &) {
        return Fail(kExitFailure, "out of memory");
    } catch (const std::exception &error) {
        return Fail(kExitFailure, std::string("internal error: ") + error.what());
    } catch (...) {
        return Fail(kExitFailure, "internal error");
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // line ends as written, as on other systems
#endif
    int status = Run(argc, argv);
    // Whatever is still buffered in stdout must reach it for the run to count as a success,
    // and nothing written before (help and version text among it) may have been lost.
    errno = 0;
    bool lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (lost && status == kExitOk)
        return Fail(kExitWrite,
                    std::string("standard output: write error") +
                        (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    return status;
}
