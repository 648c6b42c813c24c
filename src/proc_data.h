// SPDX-License-Identifier: MIT
// ProcData: everything the filter knows about one open database, in one block.
//
// Three regions, in this order:
//   1. the private part, 4264 bytes: PositionData (28), SectionData (2812), the working fields,
//      and reserved space up to 4264. FxStreamOpen clears exactly this region.
//   2. the SO routine table: 107 routine pointers (storage order: ids 1-35, 104, 36-103, 105-107).
//   3. the host values user1 and user2, and the block's memory handle.
// PositionData and SectionData are byte contracts with the host (rbfilter.h); the working fields
// are the filter's own.
#ifndef RBFILTER_PROC_DATA_H
#define RBFILTER_PROC_DATA_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/global_memory.h"
#include "rbfilter.h"

static_assert(std::endian::native == std::endian::little,
              "the exchanged records are little-endian and are used in place");

namespace rbf {

inline constexpr std::size_t kSchemaBlockSize = 512;
inline constexpr std::size_t kTextBufSize = RBF_TEXT_PIECE_MAX + 1;
inline constexpr std::size_t kDateFormatSize = 30;
inline constexpr std::size_t kTimeFormatSize = 20;
inline constexpr std::size_t kFileNameSize = 148;

// The loop guard of a table's record chain (AdvanceToLiveRecord). It is kept across the walks
// of one uninterrupted read of a table, so that a chain of live records that comes round is
// noticed as a chain of passed-over records is: a walk takes it up only where the last walk
// left the chain, on a live record of the same table, and only when nothing but reads has
// happened since. An open (which clears the block), a table load, FxSetData, FxSetSectionData
// and FxStreamSeek start it afresh (RestartChainGuard), whatever the values they leave.
//
// So the guard only ever holds headers of the one path the chain has taken since it started,
// and meets one of them again only when the chain comes back to it: no guard ever ends a table
// whose chain does not loop before recordCount live records are delivered.
struct ChainGuard {
    uint32_t mark;       // a header offset met earlier on the chain
    uint32_t hops;       // hops since the mark was set
    uint32_t span;       // hops after which the mark moves on
    uint32_t resumeAt;   // nextRecord as the last walk left it, on a live record
    int16_t table;       // tableIndex of that walk
    uint16_t resumable;  // 1 when the last walk ended on a live record and nothing came since
};

// The next walk starts the guard afresh.
inline void RestartChainGuard(ChainGuard &guard) { guard.resumable = 0; }

// The working fields, in the order that the state block defines; the filter's own fields
// follow them.
struct WorkingFields {
    uint16_t tableCount;              // entries in the table directory
    int16_t columnIndex;              // column being decoded; equals columnCount after a table load
    uint8_t block[kSchemaBlockSize];  // one read of the schema file
    char textBuf[kTextBufSize];       // one text piece and its terminating 0
    uint32_t tableDirPos;             // schema-file offset of the table directory
    uint32_t columnDirPos;            // schema-file offset of the column directory
    uint8_t decimalSetting;           // goes into COL_DECIMAL field definitions
    BufferedStream *schema;           // the open schema file; all-ones after a failed open
    char dateFormat[kDateFormatSize];
    char timeFormat[kTimeFormatSize];
    uint16_t dateSubFlags;
    uint32_t dateFlags;
    uint16_t timeWidth;
    uint16_t dateWidth;
    BufferedStream *stream;        // the data stream of the current call
    uint16_t stopCode;             // last answer of the break routine
    uint32_t inRead;               // 1 while FxStreamRead runs
    char fileName[kFileNameSize];  // data-file name, turned into the schema name in place
    ChainGuard chain;
};

struct PrivatePart {
    PositionData position;
    SectionData section;
    WorkingFields work;
    uint8_t reserved[RBF_PRIVATE_SIZE - sizeof(PositionData) - sizeof(SectionData) -
                     sizeof(WorkingFields)];
};

struct ProcDataLayout {
    PrivatePart priv;
    SoRtn soRtns[RTN_COUNT];
    uint32_t user1;
    uint32_t user2;
    platform::MemHandle memHandle;
};

static_assert(sizeof(PrivatePart) == RBF_PRIVATE_SIZE, "the private part is 4264 bytes");
static_assert(offsetof(PrivatePart, position) == 0, "PositionData opens the block");
static_assert(offsetof(PrivatePart, section) == RBF_POSITION_DATA_SIZE,
              "SectionData follows PositionData");
static_assert(offsetof(PrivatePart, work) == RBF_POSITION_DATA_SIZE + RBF_SECTION_DATA_SIZE,
              "the working fields follow SectionData");
static_assert(offsetof(ProcDataLayout, soRtns) == RBF_PRIVATE_SIZE,
              "the SO routine table follows the private part");
static_assert(offsetof(ProcDataLayout, user1) == RBF_PRIVATE_SIZE + RTN_COUNT * sizeof(SoRtn),
              "user1 follows the SO routine table");
static_assert(offsetof(ProcDataLayout, user2) == offsetof(ProcDataLayout, user1) + 4,
              "user2 follows user1");

// Storage index of SO routine id 1..107: ids 1-35, then 104, then 36-103, then 105-107.
constexpr int SoSlotIndex(int id) {
    if (id <= 35) return id - 1;
    if (id == 104) return 35;
    if (id <= 103) return id;
    return id - 1;
}
static_assert(SoSlotIndex(1) == 0 && SoSlotIndex(35) == 34 && SoSlotIndex(104) == 35 &&
              SoSlotIndex(36) == 36 && SoSlotIndex(103) == 103 && SoSlotIndex(105) == 104 &&
              SoSlotIndex(107) == 106);

}  // namespace rbf

// The exported name of the block is ProcData; its layout is ProcDataLayout.
struct ProcData : rbf::ProcDataLayout {};

namespace rbf {
// The all-ones value that stands in schema after a failed open of the schema file.
inline BufferedStream *SchemaOpenFailed() {
    return reinterpret_cast<BufferedStream *>(~static_cast<uintptr_t>(0));
}
}  // namespace rbf

#endif
