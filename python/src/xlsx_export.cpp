// SPDX-License-Identifier: MIT
// Database.to_xlsx's and Table.to_xlsx's engine: the export library's workbook writer
// (export/xlsx), the code of `rbdump export --format xlsx` too, run with the GIL released. What
// it says comes back as it is, as to_sqlite's does: (the kind of failure, the reader's status
// behind it, its message, tables and rows written, its warnings, and per damaged table its name,
// rows read, position and line).
#include "xlsx/xlsx_export.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "export_error.h"
#include "report/error.h"

namespace py = pybind11;

namespace rbpy {

void AddXlsxExport(py::module_ &m);

namespace {

py::tuple ExportToXlsx(const py::bytes &dbPath, const py::bytes &outPath,
                       const std::vector<int> &tables, const std::optional<py::bytes> &schemaPath,
                       const std::string &encoding, int decimalScale, const std::string &dateFormat,
                       const std::string &timeFormat, bool force, unsigned recovery, bool position,
                       bool stopOnDamage) {
    rbexport::XlsxExportOptions options;
    options.tableIndexes = tables;
    if (schemaPath) options.schema = *schemaPath;
    options.encoding = encoding;
    options.decimalScale = decimalScale;
    options.dateFormat = dateFormat;
    options.timeFormat = timeFormat;
    options.force = force;
    options.reading.recovery = recovery;
    options.reading.position = position;
    options.reading.stopOnDamage = stopOnDamage;
    options.forceName = "force=True";  // the messages name this function's argument
    std::vector<std::string> warnings;
    options.warning = [&warnings](const std::string &message) { warnings.push_back(message); };
    const std::string db = dbPath, out = outPath;
    rbexport::XlsxExportSummary summary;
    std::string kind, message;
    int status = 0;
    {
        py::gil_scoped_release release;
        try {
            summary = rbexport::ExportToXlsx(db, out, options);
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

void AddXlsxExport(py::module_ &m) {
    m.def("_to_xlsx", &ExportToXlsx, py::arg("db_path"), py::arg("out_path"), py::arg("tables"),
          py::arg("schema_path"), py::arg("encoding"), py::arg("decimal_scale"),
          py::arg("date_format"), py::arg("time_format"), py::arg("force"), py::arg("recovery"),
          py::arg("position"), py::arg("stop_on_damage"));
}

}  // namespace rbpy
