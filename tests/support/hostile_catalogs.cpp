// SPDX-License-Identifier: MIT
#include "hostile_catalogs.h"

#include <string>
#include <utility>
#include <vector>

namespace rbtest {

Database ManyTablesOnFewColumnRecords(uint32_t tables, ColumnRuns runs, std::string dataName) {
    constexpr int kColumns = 200;
    constexpr uint32_t kColumnDirPos = 1024;
    Table first{.name = "T0"};
    Record record;
    for (int c = 0; c < kColumns; ++c) {
        first.columns.push_back({"C" + std::to_string(c), COL_INTEGER});
        record.fields.push_back(Int(c));
    }
    first.records.push_back(std::move(record));
    // The 200 column records of 18 bytes fill 1024 to 4623 and the table directory follows at
    // 4624, so a run that starts after record 1 reads on into the table entries.
    Database db{.dataName = std::move(dataName),
                .tableDirPos = kColumnDirPos + 18u * kColumns,
                .columnDirPos = kColumnDirPos};
    db.tables.push_back(std::move(first));
    for (uint32_t k = 1; k < tables; ++k) {
        // The remainder keeps the record number at 30000 or less, within the 16-bit firstColumn.
        const uint32_t run = runs == ColumnRuns::Same ? 0 : k % 30000;
        // No columns are described here, so the count of 200 and firstColumn are given outright to
        // point at the first table's records.
        db.tables.push_back({.name = "T" + std::to_string(k),
                             .columnCount = kColumns,
                             .recordCount = 0,
                             .firstColumn = static_cast<uint16_t>(1 + run)});
    }
    return db;
}

Database ManyTinyTables(uint32_t tables, std::string dataName) {
    Database db{.dataName = std::move(dataName), .tableDirPos = 1024 + 512, .columnDirPos = 1024};
    db.tables.push_back(
        {.name = "T0", .columns = {{"N", COL_INTEGER}}, .records = {{.fields = {Int(0)}}}});
    for (uint32_t k = 1; k < tables; ++k) {
        // The table describes no column that a field could match, so its number goes in as
        // trailing bytes, least significant first: k = 258 gives 02 01 00 00, where the integer N
        // is read.
        std::vector<uint8_t> n(4);
        for (int i = 0; i < 4; ++i) n[i] = static_cast<uint8_t>(k >> (8 * i));
        db.tables.push_back({.name = "T" + std::to_string(k),
                             .records = {{.trailing = n}},
                             .columnCount = 1,
                             .firstColumn = 1});
    }
    return db;
}

}  // namespace rbtest
