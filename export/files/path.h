// SPDX-License-Identifier: MIT
// Paths from the narrow text that names them, by the process's code page: the format core's rule
// (format/native_path.h), under the export library's names.
#ifndef RBEXPORT_FILES_PATH_H
#define RBEXPORT_FILES_PATH_H

#include "format/native_path.h"

namespace rbexport {

using rbf::format::PathOf;
using rbf::format::TextOf;

}  // namespace rbexport

#endif
