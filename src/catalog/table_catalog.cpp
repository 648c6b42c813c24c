// SPDX-License-Identifier: MIT
// The table catalog: LoadTable and RestoreTable.
//
// Table directory entry (42 bytes, at tableDirPos + 42 * k):
//   0-7 name | 26-27 u16 column count | 28-29 u16 record count (65535: not shown)
//   32-35 u32 first record | 36-39 u32 second pointer | 40-41 u16 first column record (from 1)
// Column directory record (18 bytes, numbered from 1, at columnDirPos + 18 * (n - 1)):
//   0-7 name | 10-11 i16 type word | 12-13 u16 stored length
#include "catalog/table_catalog.h"

#include <cstring>

#include "byte_order.h"
#include "input/buffered_stream.h"
#include "input/companion_file.h"

namespace rbf {
namespace {

constexpr uint32_t kTableEntrySize = 42;
constexpr std::size_t kTableNameOffset = 0;
constexpr std::size_t kTableColumnCountOffset = 26;
constexpr std::size_t kTableRecordCountOffset = 28;
constexpr std::size_t kTableFirstRecordOffset = 32;
constexpr std::size_t kTableTailOffset = 36;
constexpr std::size_t kTableFirstColumnOffset = 40;
constexpr uint16_t kHiddenRecordCount = 0xFFFF;

constexpr uint32_t kColumnRecordSize = 18;
constexpr std::size_t kColumnTypeOffset = 10;
constexpr std::size_t kColumnLengthOffset = 12;
// 28 column records fill 504 bytes of a block; the next block is read from there, so
// successive blocks overlap by 8 bytes.
constexpr std::size_t kColumnBlockUse = 504;
constexpr int kColumnsPerBlock = static_cast<int>(kColumnBlockUse / kColumnRecordSize);
static_assert(kColumnsPerBlock == 28);

// Whether a column block read delivered the records of the `remaining` columns it is used for.
bool HoldsColumns(uint16_t delivered, int remaining) {
    const int used = remaining < kColumnsPerBlock ? remaining : kColumnsPerBlock;
    return delivered >= static_cast<uint32_t>(used) * kColumnRecordSize;
}

// The catalog's own tables, never shown: 8 characters padded with spaces.
constexpr const char kSystemTableNames[14][9] = {
    "VIEWS   ", "VIEWCOND", "COMPCOLS", "RULES   ", "FORMS   ", "REPORTS ", "SYSCOMP ",
    "SYSFORM ", "SYSINFO ", "SYSLABEL", "SYSREP  ", "SYSRULES", "SYSVIEWS", "SYSLO   ",
};

// Exact comparison as text: trailing spaces must match, a NUL ends the name.
bool IsSystemTable(const char *name) {
    for (const char *system : kSystemTableNames)
        if (std::strcmp(name, system) == 0) return true;
    return false;
}

// The display width by type; a type word outside the eight types becomes COL_TEXT.
void ApplyWidthRule(ColumnEntry &column, int16_t typeWord, uint16_t storedLength,
                    const WorkingFields &work) {
    column.type = typeWord;
    switch (AbsoluteType(typeWord)) {
        case COL_INTEGER: column.width = 10; break;
        case COL_REAL: column.width = 8; break;
        case COL_TEXT:
            column.width = static_cast<int16_t>(storedLength + (storedLength & 1u));
            break;
        case COL_DATE: column.width = static_cast<int16_t>(work.dateWidth); break;
        case COL_TIME: column.width = static_cast<int16_t>(work.timeWidth); break;
        case COL_DECIMAL: column.width = 15; break;
        case COL_DOUBLE: column.width = 15; break;
        case COL_VARTEXT: column.width = 25; break;
        default:
            column.width = 15;
            column.type = COL_TEXT;
            break;
    }
}

}  // namespace

int16_t LoadTable(ProcData *proc) { return LoadTable(proc, nullptr); }

int16_t LoadTable(ProcData *proc, int32_t *firstColumnOut) {
    PositionData &position = proc->priv.position;
    SectionData &section = proc->priv.section;
    WorkingFields &work = proc->priv.work;
    RestartChainGuard(work.chain);  // a table load ends the read of the table before it
    if (!SchemaIsOpen(proc)) return -1;
    BufferedStream *schema = work.schema;
    const uint8_t *block = work.block;

    // A table whose definition the catalog does not deliver whole (a seek fails, or a read
    // does not deliver the entry or the column records) cannot be loaded. It leaves no columns
    // behind: the columns would then describe part of one table and part of another, or a table
    // the host was never shown, and no record may be decoded with them.
    auto unreadable = [&section] {
        section.columnCount = 0;
        return int16_t{-1};
    };

    for (;;) {
        // Any index at or beyond the directory's end is the end of the tables. The index is
        // taken unsigned, so a directory of more than 32767 tables is read to its end.
        if (AtEndOfTables(proc)) return -1;
        uint16_t index = static_cast<uint16_t>(position.tableIndex);

        section.loadedTable = position.tableIndex;
        if (HostFileSeek(schema->file, work.tableDirPos + kTableEntrySize * index, 0) != 0)
            return unreadable();
        // An entry that the read does not deliver whole lies beyond the end of the schema file
        // (or the read failed): the directory ends there. Otherwise the block would still hold
        // the last block read, and every index up to tableCount would show it again.
        if (ReadSchemaBlock(schema, proc) < kTableEntrySize) return unreadable();

        std::memcpy(position.tableName, block + kTableNameOffset, sizeof position.tableName);
        position.tableNameEnd = '\0';
        bool skip = IsSystemTable(position.tableName);
        uint16_t records = ReadU16(block + kTableRecordCountOffset);
        section.recordCount = static_cast<int16_t>(records);
        if (records == kHiddenRecordCount) skip = true;
        if (skip) {
            position.tableIndex = static_cast<int16_t>(index + 1);
            continue;  // the end test above ends the walk at the directory's end
        }

        // Accepted. A table of more than 200 columns keeps its first 200: the block holds no
        // more, and records stay in step because the chain walk follows links, not sizes.
        int16_t columns = ReadI16(block + kTableColumnCountOffset);
        if (columns > RBF_MAX_COLUMNS) columns = RBF_MAX_COLUMNS;
        section.columnCount = columns;
        position.nextRecord = ReadU32(block + kTableFirstRecordOffset);
        section.tailPointer = static_cast<int32_t>(ReadU32(block + kTableTailOffset) & ~1u);

        int32_t firstColumn = ReadI16(block + kTableFirstColumnOffset);
        if (firstColumnOut != nullptr) *firstColumnOut = firstColumn;
        uint32_t blockPos =
            work.columnDirPos +
            static_cast<uint32_t>(static_cast<int32_t>(kColumnRecordSize) * (firstColumn - 1));
        if (HostFileSeek(schema->file, blockPos, 0) != 0) return unreadable();
        uint16_t delivered =
            ReadSchemaBlock(schema, proc);  // read even for a table without columns
        if (columns <= 0) return 0;
        // Column records past the end of the schema file are not in the block: it still holds
        // the table's own directory entry.
        if (!HoldsColumns(delivered, columns)) return unreadable();

        std::size_t offset = 0;
        for (int i = 0; i < columns; ++i) {
            ColumnEntry &column = section.columns[i];
            std::memcpy(column.name, block + offset, sizeof column.name);
            column.nameEnd = '\0';
            ApplyWidthRule(column, ReadI16(block + offset + kColumnTypeOffset),
                           ReadU16(block + offset + kColumnLengthOffset), work);
            offset += kColumnRecordSize;
            if (offset == kColumnBlockUse) {
                blockPos += kColumnBlockUse;
                if (HostFileSeek(schema->file, blockPos, 0) != 0) return unreadable();
                delivered = ReadSchemaBlock(schema, proc);
                if (!HoldsColumns(delivered, columns - 1 - i)) return unreadable();
                offset = 0;
            }
        }
        return 0;
    }
}

int16_t RestoreTable(ProcData *proc) {
    PositionData &position = proc->priv.position;
    uint32_t nextRecord = position.nextRecord;
    int16_t status = 0;
    if (proc->priv.section.loadedTable != position.tableIndex) {
        status = LoadTable(proc);
        proc->priv.work.columnIndex = proc->priv.section.columnCount;
    }
    position.nextRecord = nextRecord;
    return status;
}

}  // namespace rbf
