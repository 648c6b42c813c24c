// SPDX-License-Identifier: MIT
// The table catalog: the schema file's table directory and column directory.
#ifndef RBFILTER_CATALOG_TABLE_CATALOG_H
#define RBFILTER_CATALOG_TABLE_CATALOG_H

#include <cstdint>

#include "proc_data.h"

namespace rbf {

// Loads the first table at or after tableIndex that is to be shown. 0 when loaded; -1 when no
// further table is to be shown, a seek of the schema file failed, or a directory entry or the
// column records of the table are not delivered whole (they lie beyond the schema file's end,
// or a read failed). A load that fails on the schema file leaves columnCount 0.
int16_t LoadTable(ProcData *proc);
// The same, and on 0 *firstColumn is the number (from 1) of the loaded table's first column
// record: its columns are that record and the ones after it, for a table with columns.
int16_t LoadTable(ProcData *proc, int32_t *firstColumn);

// Brings SectionData in line with PositionData's tableIndex, keeping nextRecord. 0 when the
// loaded definition matches, else LoadTable's failure.
int16_t RestoreTable(ProcData *proc);

// Whether tableIndex stands at or beyond the end of the table directory.
inline bool AtEndOfTables(const ProcData *proc) {
    return static_cast<uint16_t>(proc->priv.position.tableIndex) >= proc->priv.work.tableCount;
}

// The number of ColumnEntry items to go through: columnCount, but never below 0 nor above the
// 200 the block holds (a SectionData given back by the host may hold any count).
inline int ColumnLimit(const SectionData &section) {
    int count = section.columnCount;
    if (count < 0) return 0;
    return count > RBF_MAX_COLUMNS ? RBF_MAX_COLUMNS : count;
}

// The absolute value of a column's type word in 16 bits: the most negative word stays negative
// and so matches no column type.
inline int AbsoluteType(int16_t type) {
    return type < 0 ? static_cast<int16_t>(-static_cast<int32_t>(type)) : type;
}

}  // namespace rbf

#endif
