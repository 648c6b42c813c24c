// SPDX-License-Identifier: MIT
// The record chain of the data file.
//
// Record header (10 bytes at the record's header offset):
//   0-3 u32 link to the next record of the same table (bit 0 takes no part)
//   4-7 not used | 8-9 i16 length: 1 or more is live, 0 or negative is passed over
// The record's position is that of byte 10, where its fields begin.
#ifndef RBFILTER_OUTPUT_RECORD_CHAIN_H
#define RBFILTER_OUTPUT_RECORD_CHAIN_H

#include <cstdint>

#include "byte_order.h"
#include "proc_data.h"

namespace rbf {

inline constexpr uint32_t kLinkMask = ~1u;         // bit 0 of a link takes no part
inline constexpr uint32_t kRecordHeaderSize = 10;  // the fields begin at byte 10
inline constexpr uint32_t kRecordHeaderUnused = 4;
inline constexpr uint32_t kRecordLengthOffset = 8;

// A record header as the chain walk sees it. pastEnd: some of its bytes lie past the end of the
// data file (link and length then hold what the source made of them).
struct RecordHeader {
    uint32_t link;
    uint32_t length;  // bytes 8-9 in the low 16 bits
    bool pastEnd;
};

// A header whose ten bytes are all at hand.
constexpr RecordHeader ParseRecordHeader(const uint8_t bytes[kRecordHeaderSize]) {
    return {ReadU32(bytes), ReadU16(bytes + kRecordLengthOffset), false};
}

constexpr bool RecordIsLive(uint32_t length) { return static_cast<int16_t>(length) >= 1; }

// The loop guard starts on the header at `at`.
inline void StartChainGuard(ChainGuard &guard, uint32_t at) {
    guard.mark = at;
    guard.hops = 0;
    guard.span = 1;
}

// One hop of the loop guard, onto the header at `at`: true when that is the mark, a header the
// chain has already met. The mark moves forward at every power of two hops (Brent), so a loop
// is found within three times the length of the chain up to where it closes.
inline bool HopMeetsMark(ChainGuard &guard, uint32_t at) {
    if (at == guard.mark) return true;
    if (++guard.hops == guard.span) {
        guard.mark = at;
        // NEVER false: a data file of 4 GiB holds fewer than 2^31 record headers.
        if (guard.span < 0x80000000u) guard.span *= 2;
        guard.hops = 0;
    }
    return false;
}

enum class ChainStop : uint8_t {
    Live,     // a live record: its fields follow its header
    PastEnd,  // a header lies (partly) past the end of the data file
    Loop,     // the chain came back to a header it had met
};

// Follows the chain from the header at `at` (whose hop the guard has counted) to the next live
// record. source.HeaderAt(at) gives the RecordHeader at a header offset; link receives every
// header's link as it is read, so that it ends holding the last one.
template <typename Source>
inline ChainStop FollowChain(Source &source, uint32_t at, ChainGuard &guard, uint32_t &link) {
    for (;;) {
        const RecordHeader header = source.HeaderAt(at);
        link = header.link;
        if (header.pastEnd) return ChainStop::PastEnd;
        if (RecordIsLive(header.length)) return ChainStop::Live;
        at = link & kLinkMask;
        if (HopMeetsMark(guard, at)) return ChainStop::Loop;
    }
}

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
