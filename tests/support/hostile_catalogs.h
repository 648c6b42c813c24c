// SPDX-License-Identifier: MIT
// Hostile catalogs for memory bounds: a small schema file whose table directory names the same
// column records again and again, so that building every table's columns on its own would take
// memory out of all proportion to the files.
#ifndef RBTEST_HOSTILE_CATALOGS_H
#define RBTEST_HOSTILE_CATALOGS_H

#include <cstdint>

#include "db_builder.h"

namespace rbtest {

enum class ColumnRuns : uint8_t {
    // Every table names the first table's 200 column records.
    Same,
    // Table k names the 200 records from record 1 + k % 30000 on: runs that overlap but are
    // never equal (the records past the first table's own are the table directory's bytes).
    Sliding,
};

// `tables` table entries (at most 65535) of 200 columns each. The first table has 200 integer
// columns C0 to C199 and one record whose fields are 0 to 199; the others have no records.
Database ManyTablesOnFewColumnRecords(uint32_t tables, ColumnRuns runs,
                                      std::string dataName = "HOSTILE2.RBF");

// `tables` tables (at most 65535) of one integer column N and one record each, N = the table's
// number: every table names the first one's column record.
Database ManyTinyTables(uint32_t tables, std::string dataName = "TINY2.RBF");

}  // namespace rbtest

#endif
