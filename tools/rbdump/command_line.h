// SPDX-License-Identifier: MIT
// rbdump's command line: each command declares its own options on its subcommand, and turns
// them into its own options struct with its own validation when it runs; main parses, sets up
// what every command shares (the text decoder, the filter, standard output) and dispatches.
#ifndef RBDUMP_COMMAND_LINE_H
#define RBDUMP_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace rbdump {

// The options that come before or after any command.
struct SharedOptions {
    int fileType = FILE_TYPE_RBASE;           // --type
    std::string encoding = kDefaultEncoding;  // --encoding
    std::string filterPath;                   // --filter
    std::string schemaPath;                   // --schema
};
void AddSharedOptions(CLI::App &app, SharedOptions &options);

// One subcommand: its options, declared when it is added, and its run.
class Command {
public:
    explicit Command(CLI::App *app) : app_(app) {}
    virtual ~Command() = default;
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    // The command was given on the command line.
    bool chosen() const { return static_cast<bool>(*app_); }
    const std::string &name() const { return app_->get_name(); }
    // DB, as given (every command takes one, by AddDbArgument).
    std::string database() const { return app_->get_option("DB")->as<std::string>(); }
    // Every database given, for the commands that take several (databases.h); else DB alone.
    virtual std::vector<std::string> databases() const { return {database()}; }
    // Checks the options that CLI11 cannot check alone and runs the command. A usage mistake is
    // an ExportError of ErrorKind::Usage, as every failure of the command is one of its kind.
    virtual int Run(Context &context) = 0;

protected:
    CLI::App *app_;
};

// The commands, in the order of rbdump --help.
std::unique_ptr<Command> AddTablesCommand(CLI::App &app);
std::unique_ptr<Command> AddSchemaCommand(CLI::App &app);
std::unique_ptr<Command> AddExportCommand(CLI::App &app);
std::unique_ptr<Command> AddSqliteCommand(CLI::App &app);
std::unique_ptr<Command> AddTraceCommand(CLI::App &app);
std::unique_ptr<Command> AddViewCommand(CLI::App &app);
std::unique_ptr<Command> AddEncodingsCommand(CLI::App &app);

// --encoding auto: the page that the chosen command's database is read in, found from its own
// bytes, put into shared.encoding; a note on stderr says which page and why, or a warning that
// none leads clearly. Nothing (and shared unchanged) for any other --encoding. The encodings
// command ranks the pages itself and reads no text: for it auto is the default page.
std::optional<EncodingChoice> ResolveAutoEncoding(SharedOptions &shared, const Command &chosen,
                                                  Warnings &warnings);

// The checks and options that several commands share.
// A whole number from low to high, written in decimal digits.
CLI::Validator NumberFrom(int low, int high);
// One of the names, exactly.
CLI::Validator OneOf(const std::vector<std::string> &names);
// --jobs N: what runs at once, each table on a thread of its own; the output is the same for
// every N.
void AddJobsOption(CLI::App *command, int &jobs, const std::string &what);
// "A, B and C".
std::string ListOf(const std::vector<std::string> &items);
// The refusal of an option given where it does not apply: "OPTION is not for WHERE: it is for
// WHICH", one text for every command.
std::string NotForMessage(const std::string &option, const std::string &where,
                          const std::string &which);
// --stop-on-damage, and with recovery --past-count, --deleted, --salvage and --position: what a
// command reads of each table and what a damaged table costs (docs/rbdump.md, Recovery).
class ReadingOptions {
public:
    void Add(CLI::App *command, bool recovery);
    ReadChoice Choice() const;

private:
    bool pastCount_ = false, deleted_ = false, salvage_ = false, position_ = false;
    bool stop_ = false;
};

// DB, the data file: every command's first argument.
void AddDbArgument(CLI::App *command, std::string &db);

}  // namespace rbdump

#endif
