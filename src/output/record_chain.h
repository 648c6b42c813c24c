// The record chain of the data file.
//
// Record header (10 bytes at the record's header offset):
//   0-3 u32 link to the next record of the same table (bit 0 takes no part)
//   4-7 not used | 8-9 i16 length: 1 or more is live, 0 or negative is passed over
// The record's position is that of byte 10, where its fields begin.
#ifndef RBFILTER_OUTPUT_RECORD_CHAIN_H
#define RBFILTER_OUTPUT_RECORD_CHAIN_H

#include <cstdint>

#include "proc_data.h"

namespace rbf {

// Follows the chain from nextRecord to the next live record, leaving the data stream on its
// fields and nextRecord holding its link. false when the chain leaves the data file, or comes
// back to a header it has already met, before a live record is found: the table ends there.
// The headers met count from where the guard last started (the first walk after an open, a
// table load, a block given back or a seek), live records included, so a chain of live records
// that loops ends too: the table then delivers at most three times as many records as its
// chain holds up to where it closes. A chain that does not loop before recordCount live records
// are delivered is never ended by the guard (ChainGuard).
bool AdvanceToLiveRecord(ProcData *proc);

// The table's records are all delivered (counts taken unsigned, so tables of more than 32767
// records are read in full).
inline bool TableDone(const ProcData *proc) {
    return static_cast<uint16_t>(proc->priv.position.recordsDone) >=
           static_cast<uint16_t>(proc->priv.section.recordCount);
}

// The chain of the current table has ended early: no further record is delivered from it.
inline void EndTableHere(ProcData *proc) {
    proc->priv.position.recordsDone = proc->priv.section.recordCount;
}

}  // namespace rbf

#endif
