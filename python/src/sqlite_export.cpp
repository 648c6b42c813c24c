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

#include "export_error.h"
#include "report/error.h"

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
    std::vector<std::string> warnings;
    options.warning = [&warnings](const std::string &message) { warnings.push_back(message); };
    const std::string db = dbPath, out = outPath;
    rbexport::SqliteExportSummary summary;
    std::string kind, message;
    int status = 0;
    {
        py::gil_scoped_release release;
        try {
            summary = rbexport::ExportToSqlite(db, out, options);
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
