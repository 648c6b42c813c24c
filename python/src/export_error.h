// SPDX-License-Identifier: MIT
// The kinds of the export library's failures by the names the package knows them by.
#ifndef RBFILTER_PYTHON_EXPORT_ERROR_H
#define RBFILTER_PYTHON_EXPORT_ERROR_H

#include "report/error.h"

namespace rbpy {

inline const char *KindName(rbexport::ErrorKind kind) {
    switch (kind) {
        case rbexport::ErrorKind::Failure: return "failure";
        case rbexport::ErrorKind::Usage: return "usage";
        case rbexport::ErrorKind::NotFound: return "not_found";
        case rbexport::ErrorKind::Schema: return "schema";
        case rbexport::ErrorKind::Refused: return "refused";
        case rbexport::ErrorKind::UnknownTable: return "unknown_table";
        case rbexport::ErrorKind::Write: return "write";
        case rbexport::ErrorKind::Changed: return "changed";
        case rbexport::ErrorKind::Interrupted: return "interrupted";
    }
    return "failure";
}

}  // namespace rbpy

#endif
