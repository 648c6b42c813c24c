// SPDX-License-Identifier: MIT
// rbfilter.to_sqlite's engine: the export library's SQLite writer (export/sqlite), the code of
// `rbdump sqlite` too, run with the GIL released. What it says comes back as it is, for the
// package to turn into Python's terms: (the kind of failure, the reader's status behind it, its
// message, tables and rows written, its warnings, and per damaged table its name, rows read,
// position and line).
#include "sqlite/sqlite_export.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "run_export.h"

namespace py = pybind11;

namespace rbpy {

void AddSqliteExport(py::module_ &m);

namespace {

py::tuple ExportToSqlite(const py::bytes &dbPath, const py::bytes &outPath,
                         const std::vector<std::string> &tables,
                         const std::optional<py::bytes> &schemaPath, const std::string &encoding,
                         int decimalScale, bool force, int jobs, unsigned recovery, bool position,
                         bool stopOnDamage) {
    rbexport::SqliteExportOptions options;
    options.tables = tables;
    if (schemaPath) options.schema = *schemaPath;
    options.encoding = encoding;
    options.decimalScale = decimalScale;
    options.force = force;
    options.forceName = "force=True";  // the messages name this function's argument
    options.jobs = jobs;
    options.reading.recovery = recovery;
    options.reading.position = position;
    options.reading.stopOnDamage = stopOnDamage;
    return RunExport(rbexport::ExportToSqlite, dbPath, outPath, options);
}

}  // namespace

void AddSqliteExport(py::module_ &m) {
    m.def("_to_sqlite", &ExportToSqlite, py::arg("db_path"), py::arg("out_path"), py::arg("tables"),
          py::arg("schema_path"), py::arg("encoding"), py::arg("decimal_scale"), py::arg("force"),
          py::arg("jobs"), py::arg("recovery"), py::arg("position"), py::arg("stop_on_damage"));
    m.attr("_RECOVER_PAST_COUNT") = static_cast<unsigned>(RBR_PAST_COUNT);
    m.attr("_RECOVER_DELETED") = static_cast<unsigned>(RBR_DELETED);
    m.attr("_RECOVER_SALVAGE") = static_cast<unsigned>(RBR_SALVAGE);
}

}  // namespace rbpy
