// SPDX-License-Identifier: MIT
// Recovery for the reader's cursors: the rows of a table that a plain walk of its chain leaves
// out (live records past the stored count, dead records, records that no chain reaches), found
// once when the cursor is opened and kept as a list of record positions and states.
#ifndef RBFILTER_READER_RECOVERY_H
#define RBFILTER_READER_RECOVERY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rbfilter_reader.h"

namespace rbf::reader {

// What recovery needs of a table: where its chain starts, its count, and its record layout.
struct TableLayout {
    uint32_t firstRecord;
    uint32_t recordCount;
    uint32_t rowSize;  // bytes of all fields
    const rbr_column *columns;
    const uint32_t *offsets;  // of each field, less offsetBase, from the record's position
    int columnCount;
    uint32_t offsetBase;  // tables share their columns' offsets, counted from a store's start
};

struct RecoveredRow {
    uint32_t position;  // byte 10 of the record
    uint8_t state;      // an rbr_row_state
};

struct RecoveryPlan {
    std::vector<RecoveredRow> rows;  // in the order they are delivered
    int end = RBR_DONE;       // RBR_DONE, or RBR_DAMAGED when the chain broke within the count
    bool countShort = false;  // a live record on the chain after the count
};

// The rows of tables[index] that a cursor with these flags (RBR_PAST_COUNT, RBR_DELETED,
// RBR_SALVAGE) delivers, live ones included. data holds size bytes. Throws std::bad_alloc.
RecoveryPlan PlanRecovery(const uint8_t *data, uint32_t size,
                          const std::vector<TableLayout> &tables, std::size_t index,
                          unsigned flags);

}  // namespace rbf::reader

#endif
