// SPDX-License-Identifier: MIT
// The error that ends an export: what kind of failure it is, the one line that says it, and the
// reader's status or the signal behind it where there is one. Each face turns the kind into its
// own terms: rbdump into an exit status, the Python package into an exception.
#ifndef RBEXPORT_REPORT_ERROR_H
#define RBEXPORT_REPORT_ERROR_H

#include <stdexcept>
#include <string>

namespace rbexport {

enum class ErrorKind {
    Failure,       // the database or a table could not be read to the end, or no memory
    Usage,         // options that do not go together, or an unknown name among them
    NotFound,      // the data file cannot be opened
    Schema,        // the schema file cannot be opened
    Refused,       // file type, name or schema contents refused
    UnknownTable,  // a table name that names no table of the database
    Write,         // output could not be written
    Changed,       // the data file changed (was cut) while it was read
    Interrupted,   // a signal ended the export (signal())
};

class ExportError : public std::runtime_error {
public:
    // status: the reader's status (RBR_...) that the failure comes from, or 0.
    ExportError(ErrorKind kind, const std::string &message, int status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}
    ErrorKind kind() const { return kind_; }
    int status() const { return status_; }
    // Interrupted: the signal's number.
    int signal() const { return kind_ == ErrorKind::Interrupted ? status_ : 0; }

private:
    ErrorKind kind_;
    int status_;
};

}  // namespace rbexport

#endif
