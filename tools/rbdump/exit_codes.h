// SPDX-License-Identifier: MIT
// rbdump's exit statuses and the error that carries one to main.
#ifndef RBDUMP_EXIT_CODES_H
#define RBDUMP_EXIT_CODES_H

#include <stdexcept>
#include <string>

namespace rbdump {

enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,      // the filter could not be loaded or broke its calling protocol
    kExitUsage = 2,        // bad command line
    kExitNotFound = 3,     // the data file cannot be opened
    kExitSchema = 4,       // the schema file cannot be opened
    kExitRefused = 5,      // file type, name or schema contents refused by the filter
    kExitUnknownTable = 6, // a TABLE argument names no table of the database
    kExitWrite = 7,        // output could not be written
    kExitChanged = 8,      // the data file changed (was cut) while it was read
};

// One line for stderr (without the "rbdump: " prefix) and the status to exit with.
class DumpError : public std::runtime_error {
public:
    DumpError(int code, const std::string &message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

} // namespace rbdump

#endif
