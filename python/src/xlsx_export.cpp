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

#include "run_export.h"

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
    return RunExport(rbexport::ExportToXlsx, dbPath, outPath, options);
}

}  // namespace

void AddXlsxExport(py::module_ &m) {
    m.def("_to_xlsx", &ExportToXlsx, py::arg("db_path"), py::arg("out_path"), py::arg("tables"),
          py::arg("schema_path"), py::arg("encoding"), py::arg("decimal_scale"),
          py::arg("date_format"), py::arg("time_format"), py::arg("force"), py::arg("recovery"),
          py::arg("position"), py::arg("stop_on_damage"));
}

}  // namespace rbpy
