// SPDX-License-Identifier: MIT
// A database's tables written into a new workbook, through libxlsxwriter in its constant-memory
// mode: a first sheet of the database's facts and the tables' sheets, then one sheet per table
// with a frozen header row, an autofilter and typed cells. rbdump's export --format xlsx and the
// Python package's to_xlsx call ExportToXlsx.
#ifndef RBEXPORT_XLSX_XLSX_EXPORT_H
#define RBEXPORT_XLSX_XLSX_EXPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report/warnings.h"
#include "source/database.h"

namespace rbexport {

struct XlsxExportOptions {
    std::vector<std::string> tables;  // display names, without regard to ASCII case; empty: all
    std::vector<int> tableIndexes;    // or these tables, by their index in the reader's list
    std::string schema;               // the schema file; empty: the one beside the data file
    std::string encoding = "CP850";   // the database's text: an iconv name, or "raw"
    int decimalScale = -1;            // digits after the point of decimals; -1: the database's
    // Patterns of --date-format and --time-format (values/date_time_format.h), shown by the
    // cells' number formats; empty: ISO 8601.
    std::string dateFormat, timeFormat;
    bool force = false;  // replace an existing file
    // How the caller names force, in the message that refuses an existing file.
    std::string forceName = "--force";
    // The rows read beyond the live records (each sheet then ends with the columns _position, a
    // number, and _state, a string), and what a damaged table costs: by default only itself
    // (its rows before the damage in its sheet, the tables after it written, a line in the
    // summary); with stopOnDamage the export ends there (ExportError).
    ReadChoice reading;
    // Each warning once per call; empty: on stderr as "rbdump: warning: ...". The warnings are
    // listed in the workbook's first sheet too.
    std::function<void(const std::string &message)> warning;
};

struct XlsxExportSummary {
    int tables = 0;
    uint64_t rows = 0;
    int warnings = 0;
    std::vector<TableDamage> damaged;  // each damaged table, in table order
};

// The name of the workbook's first sheet, which no table's sheet takes.
inline constexpr const char *kXlsxFactsSheet = "Database";

// Writes the tables of the database whose data file is dbPath into a new workbook outPath,
// one sheet per table (a table without columns gives an empty sheet). Integers, reals and
// decimals of at most 15 significant digits are numbers, dates from 1900 on and times before
// 24:00:00 are numbers shown as dates and times, texts are strings (never formulas), nulls
// are empty cells; what a cell cannot hold as it is comes with a warning per column (see
// docs/rbdump.md). The file is written under a temporary name beside outPath and renamed to
// it only when complete; an existing outPath is refused unless options.force. Failures throw
// rbexport::ExportError, as ExportToSqlite's do.
XlsxExportSummary ExportToXlsx(const std::string &dbPath, const std::string &outPath,
                               const XlsxExportOptions &options);

}  // namespace rbexport

#endif
