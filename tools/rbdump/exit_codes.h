// SPDX-License-Identifier: MIT
// rbdump's exit statuses, and the status of each kind of failure of the export library.
#ifndef RBDUMP_EXIT_CODES_H
#define RBDUMP_EXIT_CODES_H

#include "report/error.h"

namespace rbdump {

// The export library is rbdump's vocabulary: its names are used as they are.
using namespace rbexport;

enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,       // the filter could not be loaded or broke its calling protocol
    kExitUsage = 2,         // bad command line
    kExitNotFound = 3,      // the data file cannot be opened
    kExitSchema = 4,        // the schema file cannot be opened
    kExitRefused = 5,       // file type, name or schema contents refused by the filter
    kExitUnknownTable = 6,  // a TABLE argument names no table of the database
    kExitWrite = 7,         // output could not be written
    kExitChanged = 8,       // the data file changed (was cut) while it was read
};

// The status to exit with after error; a signal's is 128 + its number, as the signal would
// have ended the program.
inline int ExitCodeFor(const ExportError &error) {
    switch (error.kind()) {
        case ErrorKind::Failure: return kExitFailure;
        case ErrorKind::Usage: return kExitUsage;
        case ErrorKind::NotFound: return kExitNotFound;
        case ErrorKind::Schema: return kExitSchema;
        case ErrorKind::Refused: return kExitRefused;
        case ErrorKind::UnknownTable: return kExitUnknownTable;
        case ErrorKind::Write: return kExitWrite;
        case ErrorKind::Changed: return kExitChanged;
        case ErrorKind::Interrupted: return 128 + error.signal();
    }
    return kExitFailure;
}

}  // namespace rbdump

#endif
