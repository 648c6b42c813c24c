// SPDX-License-Identifier: MIT
// An export of the library run for Python: without the GIL, its failure caught, and what the
// package's wrapper reads given back as one tuple.
#ifndef RBFILTER_PYTHON_RUN_EXPORT_H
#define RBFILTER_PYTHON_RUN_EXPORT_H

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "export_error.h"
#include "report/error.h"
#include "report/warnings.h"

namespace rbpy {

// exportTo(db, out, options) is the library's export (ExportToSqlite, ExportToXlsx); its summary
// has tables, rows and damaged. Gives (kind, status, message, tables, rows, warnings, damaged),
// kind empty when the export ended well; the warnings are gathered here (options.warning).
template <typename Options, typename Export>
pybind11::tuple RunExport(Export exportTo, const pybind11::bytes &dbPath,
                          const pybind11::bytes &outPath, Options &options) {
    namespace py = pybind11;
    std::vector<std::string> warnings;
    options.warning = [&warnings](const std::string &message) { warnings.push_back(message); };
    const std::string db = dbPath, out = outPath;
    decltype(exportTo(db, out, options)) summary;
    std::string kind, message;
    int status = 0;
    {
        py::gil_scoped_release release;
        try {
            summary = exportTo(db, out, options);
        } catch (const rbexport::ExportError &e) {
            kind = KindName(e.kind());
            status = e.status();
            message = e.what();
        }
    }
    py::list said;
    for (const std::string &warning : warnings) said.append(py::bytes(warning));
    py::list damaged;
    for (const rbexport::TableDamage &damage : summary.damaged)
        damaged.append(py::make_tuple(py::bytes(damage.table), damage.rowsRead, damage.position,
                                      py::bytes(damage.line)));
    return py::make_tuple(kind, status, py::bytes(message), summary.tables, summary.rows, said,
                          damaged);
}

}  // namespace rbpy

#endif
