// SPDX-License-Identifier: MIT
// The exact-value reader: rbfilter_reader.h.
//
// rbr_open runs the filter's own catalog code (OpenCatalog, then LoadTable table after table,
// as the read loop walks the directory) on a ProcData block of its own, over a HostFile that
// opens the schema file, and keeps what each table load left in SectionData: the columns and
// the first-record pointer. The schema file is closed again before rbr_open returns.
//
// A cursor walks its table's record chain through the mapped data file with the chain walk and
// loop guard of the filter (FollowChain, HopMeetsMark), the guard started afresh by each walk of
// the table from its first record. Fields lie back to back from a record's position, each of
// its column's stored size, so a table's field offsets are computed once and every getter reads
// its field in place, with the stored-form rules of the field decoders.
//
// A cursor with a recovery flag finds all its rows when it is opened (reader/recovery.h) and
// steps through their positions; the getters are the same.
#include "rbfilter_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "catalog/database_open.h"
#include "catalog/table_catalog.h"
#include "format/calendar.h"
#include "input/buffered_stream.h"
#include "input/companion_file.h"
#include "output/record_chain.h"
#include "output/stored_forms.h"
#include "proc_data.h"
#include "reader/data_view.h"
#include "reader/recovery.h"
#include "reader/regular_file.h"
#include "reader/schema_file.h"

namespace {

using rbf::reader::DataView;

struct Table {
    rbr_table info{};
    std::string name;                   // pad spaces removed
    std::string storedName;             // up to a NUL
    int32_t firstColumn = 0;            // the number of its first column record, less one
    const uint32_t *offsets = nullptr;  // the column store's record offsets from its first
    uint32_t rowSize = 0;               // all fields
    uint32_t firstRecord = 0;
};

// A table's columns are a run of the column directory's records: the record its directory
// entry names and those after it. Tables share the records they name, so each record is made
// into an rbr_column once, in a store of every record that some table uses, and a table's
// columns are its run in that store. Thus no catalog makes more columns than its column
// directory has records that tables use: at most the 65,735 that a signed 16-bit first record
// and 200 columns reach, however many tables name them.
constexpr int32_t kLowestColumnRecord = -32769;  // a first record of -32768, less one
constexpr int32_t kColumnRecordSpan = 32766 + RBF_MAX_COLUMNS - kLowestColumnRecord;

enum class CursorState : uint8_t { BeforeFirst, OnRow, Done, Damaged, Changed };

std::string WithoutPad(const char *text, std::size_t n) {
    std::size_t length = 0;
    while (length < n && text[length] != '\0') ++length;
    while (length > 0 && text[length - 1] == ' ') --length;
    return std::string(text, length);
}

std::string UpToNul(const char *text, std::size_t n) {
    std::size_t length = 0;
    while (length < n && text[length] != '\0') ++length;
    return std::string(text, length);
}

// Record headers read straight from the mapped file; a header that does not lie wholly in it
// is past the end.
struct MemoryHeaders {
    const uint8_t *bytes;
    uint32_t size;
    uint32_t lastAt = 0;  // the header offset of the last header read

    rbf::RecordHeader HeaderAt(uint32_t at) {
        lastAt = at;
        if (at > size || size - at < rbf::kRecordHeaderSize) return {0, 0, true};
        return rbf::ParseRecordHeader(bytes + at);
    }
};

}  // namespace

struct rbr_db {
    int status = RBR_OK;
    std::string message;
    int systemError = 0;
    std::string schemaPath;
    DataView data;
    std::string dateFormat;
    std::string timeFormat;
    rbr_settings settings{};
    std::vector<Table> tables;
    // The column store: the records from the lowest that a table uses to the highest.
    std::vector<rbr_column> columns;
    std::vector<std::string> columnNames;  // two per column: display, stored
    std::vector<uint32_t> columnOffsets;   // of each record's field from the first's, and the end
};

// rbr_value's layout is pinned in the header; a row of it holds any table's fields.
static_assert(RBR_MAX_COLUMNS == RBF_MAX_COLUMNS);

namespace {

// What a getter needs of a column, in the cursor: one load for the field's place and type.
struct FieldSlot {
    uint32_t offset;  // of the field from the record's position
    uint8_t type;     // the column's rbr_column type
    // For an RBR_TEXT column trimmed from the mask of its bytes (TrimmedLengthInBlock): its
    // stored size, 1 to kSpaceBlock; 0 for a longer one, or with RBR_KEEP_PAD.
    uint8_t blockTrim;
};

}  // namespace

struct rbr_cursor {
    // The getters' common path reads only these first members and the column's slot.
    const uint8_t *fields;  // the current row's, while one is current; else null
    // columnCount while a row with fields is current, else 0: one compare of a getter's column
    // tells both that the column exists and that there is a field to read.
    int readable;
    int columnCount;
    const uint8_t *bytes;  // the data file's, and its size: DataView's, at hand
    uint32_t size;
    uint32_t position;  // of the current row's fields
    // The highest address a text can start at with kSpaceBlock bytes inside the file, or 0
    // when the file is shorter than that.
    uintptr_t blockLimit;
    const rbr_db *db;
    const Table *table;
    const rbr_column *columns;  // the table's
    unsigned flags;
    CursorState state;
    bool countShort;
    rbf::ChainGuard guard;
    uint32_t link;  // the link of the current record: where the chain goes on
    uint32_t row;   // rows delivered
    uint32_t recordCount;
    uint32_t rowSize;
    // With a recovery flag: the rows found in rbr_cursor_open, the next one to deliver, and
    // the current row's state.
    std::unique_ptr<rbf::reader::RecoveryPlan> recovery;
    std::size_t next;
    int rowState;
    // rbr_cursor_seek's index, made at its first call: the rows' ordinals in recovery->rows
    // (which a plain cursor then gets too, its chain's rows), ordered by position.
    std::vector<uint32_t> byPosition;
    FieldSlot slots[RBF_MAX_COLUMNS];
    // rbr_get_row's plan: the columns grouped by type, each group in column order, so that the
    // call reads a group's fields in a loop of their own and makes no jump on the type a field;
    // group g is rowPlan[rowGroups[g]] to rowPlan[rowGroups[g + 1] - 1].
    uint8_t rowPlan[RBF_MAX_COLUMNS];
    uint8_t rowGroups[RBR_VARTEXT + 1];
};

namespace {

// Why a file could not be opened: the system's message, or that it is no regular file.
std::string OpenFailureText(int error) {
    return error == rbf::reader::kNotRegularFile
               ? "not a regular file (a FIFO, a device or a socket)"
               : std::strerror(error);
}

int Fail(rbr_db *db, int status, std::string message, int systemError = 0) {
    db->status = status;
    db->message = std::move(message);
    db->systemError = systemError;
    return status;
}

// The column records that the tables use, by number (less one) from kLowestColumnRecord, as
// the table loads leave them.
// The entries are left uninitialised until a table's load fills them, so that a small catalog
// touches no more of the block than its own records.
struct ColumnRecords {
    std::unique_ptr<ColumnEntry[]> entries =
        std::make_unique_for_overwrite<ColumnEntry[]>(kColumnRecordSpan);
    std::vector<uint8_t> used = std::vector<uint8_t>(kColumnRecordSpan);
    int32_t low = kColumnRecordSpan;  // the used records' range
    int32_t high = 0;
};

// The table that proc's last LoadTable left in its blocks; its columns go to records.
void KeepLoadedTable(const ProcData &proc, int32_t firstColumn, Table &table,
                     ColumnRecords &records) {
    const PositionData &position = proc.priv.position;
    const SectionData &section = proc.priv.section;
    table.name = WithoutPad(position.tableName, sizeof position.tableName);
    table.storedName = UpToNul(position.tableName, sizeof position.tableName);
    table.firstRecord = position.nextRecord;
    const int count = rbf::ColumnLimit(section);
    table.firstColumn = firstColumn - 1;
    if (count > 0) {
        const int32_t at = table.firstColumn - kLowestColumnRecord;
        records.low = std::min(records.low, at);
        records.high = std::max(records.high, at + count);
    }
    // A record reads the same for every table that names it: one place in the schema file.
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(table.firstColumn + i - kLowestColumnRecord);
        if (records.used[at] != 0) continue;
        records.used[at] = 1;
        records.entries[at] = section.columns[i];
    }
    table.info.record_count = static_cast<uint16_t>(section.recordCount);
    table.info.column_count = count;
    table.info.catalog_index = position.tableIndex;
}

// Makes the column store of the records that tables use, and points the published records at
// it and at the strings they describe, once the vectors are final.
void Publish(rbr_db *db, const ColumnRecords &records) {
    const int32_t low = records.low;
    const int32_t high = records.high;
    const auto n = static_cast<std::size_t>(high > low ? high - low : 0);
    db->columns.resize(n);
    db->columnNames.resize(2 * n);
    db->columnOffsets.resize(n + 1);
    uint32_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A record between two used ones that no table uses stays empty, of no size.
        const std::size_t at = static_cast<std::size_t>(low) + i;
        db->columnOffsets[i] = offset;
        if (records.used[at] == 0) {
            db->columns[i].name = db->columns[i].stored_name = "";
            continue;
        }
        const ColumnEntry &entry = records.entries[at];
        const int type = rbf::AbsoluteType(entry.type);
        const uint32_t size = rbf::StoredFieldSize(type, entry.width);
        db->columnNames[2 * i] = WithoutPad(entry.name, sizeof entry.name);
        db->columnNames[2 * i + 1] = UpToNul(entry.name, sizeof entry.name);
        rbr_column &column = db->columns[i];
        column.name = db->columnNames[2 * i].c_str();
        column.stored_name = db->columnNames[2 * i + 1].c_str();
        column.type = type >= COL_INTEGER && type <= COL_VARTEXT ? type : RBR_TEXT;
        column.type_word = entry.type;
        column.width = entry.width;
        column.stored_size = static_cast<int>(size);
        offset += size;  // at most 65,735 x 32767 bytes: no overflow
    }
    db->columnOffsets[n] = offset;
    for (Table &table : db->tables) {
        table.info.name = table.name.c_str();
        table.info.stored_name = table.storedName.c_str();
        if (table.info.column_count == 0) continue;
        const auto first = static_cast<std::size_t>(table.firstColumn - kLowestColumnRecord - low);
        table.info.columns = db->columns.data() + first;
        table.offsets = db->columnOffsets.data() + first;
        table.rowSize =
            table.offsets[table.info.column_count] - table.offsets[0];  // the run's fields
    }
}

int ReadCatalog(rbr_db *db, const std::string &schemaPath) {
    auto proc = std::make_unique<ProcData>();
    std::memset(static_cast<void *>(proc.get()), 0, sizeof(ProcData));
    HostFile opener = rbf::reader::OpeningHostFile();
    BufferedStream dataStream{};  // only its HostFile is used: the parent of the schema file
    dataStream.file = &opener;
    proc->priv.work.stream = &dataStream;

    errno = 0;
    const int16_t status = rbf::OpenCatalog(schemaPath.c_str(), proc.get());
    if (status == rbf::kCatalogNotOpened) {
        const int error = errno;
        return Fail(db, RBR_SCHEMA_NOT_OPENED,
                    schemaPath + ": schema file not opened" +
                        (error != 0 ? std::string(": ") + OpenFailureText(error) : std::string()),
                    error);
    }
    if (status != 0)
        return Fail(db, RBR_NO_TABLES,
                    schemaPath + ": the catalog cannot be read or lists no user table");

    const rbf::WorkingFields &work = proc->priv.work;
    db->dateFormat = WithoutPad(work.dateFormat, sizeof work.dateFormat);
    db->timeFormat = WithoutPad(work.timeFormat, sizeof work.timeFormat);
    db->settings.date_format = db->dateFormat.c_str();
    db->settings.time_format = db->timeFormat.c_str();
    db->settings.date_flags = work.dateFlags;
    db->settings.date_order = work.dateSubFlags;
    db->settings.decimal_setting = work.decimalSetting;

    // Table after table, as the read loop goes on to the next one. The first, which the open
    // loaded, is loaded again for the number of its first column record.
    PositionData &position = proc->priv.position;
    ColumnRecords records;
    int32_t firstColumn = 0;
    if (rbf::LoadTable(proc.get(), &firstColumn) != 0) {
        rbf::CloseSchema(proc.get());
        return Fail(db, RBR_NO_TABLES,
                    schemaPath + ": the catalog cannot be read or lists no user table");
    }
    do {
        db->tables.emplace_back();
        KeepLoadedTable(*proc, firstColumn, db->tables.back(), records);
        position.tableIndex = static_cast<int16_t>(position.tableIndex + 1);
        position.recordsDone = 0;
    } while (rbf::LoadTable(proc.get(), &firstColumn) == 0);
    rbf::CloseSchema(proc.get());
    Publish(db, records);
    return RBR_OK;
}

int OpenDatabase(rbr_db *db, const char *dataPath, const char *schemaPath, unsigned flags) {
    // The data file first, then its name, then the schema file: the order in which a host and
    // the filter find out what is wrong.
    switch (db->data.Open(dataPath, (flags & RBR_OPEN_NO_MAP) != 0)) {
        case DataView::Status::Ok: break;
        case DataView::Status::NotOpened: {
            const int error = db->data.systemError();
            return Fail(db, RBR_DATA_NOT_OPENED,
                        std::string(dataPath) + ": cannot open: " + OpenFailureText(error), error);
        }
        case DataView::Status::TooLarge:
            return Fail(db, RBR_TOO_LARGE,
                        std::string(dataPath) + ": cannot be mapped or read into memory",
                        db->data.systemError());
        case DataView::Status::Changed:
            return Fail(db, RBR_CHANGED,
                        std::string(dataPath) + ": the data file changed while it was read");
    }

    std::string schema;
    if (schemaPath != nullptr) {
        schema = schemaPath;
    } else {
        std::string named;
        if (!rbf::reader::SchemaNameFor(dataPath, named))
            return Fail(db, RBR_BAD_NAME,
                        std::string(dataPath) +
                            ": name refused: the fifth character from the end must be '2' (the "
                            "schema file has '1' there)");
        std::string other;
        switch (rbf::reader::FindSchemaFile(named, schema, other)) {
            case rbf::reader::LookupResult::Found: break;
            case rbf::reader::LookupResult::Missing:
                db->schemaPath = named;  // the name looked for, for the caller's message
                return Fail(db, RBR_SCHEMA_NOT_FOUND,
                            named + ": schema file not found (the catalog of " + dataPath +
                                " must lie beside it)",
                            ENOENT);
            case rbf::reader::LookupResult::Ambiguous:
                return Fail(db, RBR_SCHEMA_AMBIGUOUS,
                            named +
                                ": two files match the schema file's name without regard to "
                                "case: " +
                                schema + " and " + other + " (name one with the schema path)");
        }
    }
    db->schemaPath = schema;
    return ReadCatalog(db, schema);
}

const Table *TableAt(const rbr_db *db, int index) {
    if (db == nullptr || db->status != RBR_OK || index < 0 ||
        static_cast<std::size_t>(index) >= db->tables.size())
        return nullptr;
    return &db->tables[static_cast<std::size_t>(index)];
}

// The field of `column` in the current row, and its column; RBR_OK, RBR_MISUSE, or
// RBR_NOT_DECODED on a row without fields (a dead record that cannot be decoded).
int FieldOf(const rbr_cursor *cursor, int column, const uint8_t *&field, const rbr_column *&info) {
    // fields is set only while a row is current.
    if (cursor == nullptr ||
        static_cast<unsigned>(column) >= static_cast<unsigned>(cursor->columnCount))
        return RBR_MISUSE;
    if (cursor->fields == nullptr)
        return cursor->state == CursorState::OnRow ? RBR_NOT_DECODED : RBR_MISUSE;
    info = cursor->columns + column;
    field = cursor->fields + cursor->slots[column].offset;
    return RBR_OK;
}

// The field of a column of the given type; RBR_OK, RBR_MISUSE or RBR_TYPE_MISMATCH.
int TypedField(const rbr_cursor *cursor, int column, int type, const uint8_t *&field) {
    const rbr_column *info = nullptr;
    if (int status = FieldOf(cursor, column, field, info); status != RBR_OK) return status;
    return info->type == type ? RBR_OK : RBR_TYPE_MISMATCH;
}

// The current row's field of a column of `type` on the getters' common path; false when the
// cursor, the column, the row or the type is not what it needs (FieldStatus then says which).
inline bool FastField(const rbr_cursor *cursor, int column, int type, const uint8_t *&field) {
    if (cursor == nullptr ||
        static_cast<unsigned>(column) >= static_cast<unsigned>(cursor->readable))
        return false;
    const FieldSlot &slot = cursor->slots[column];
    field = cursor->fields + slot.offset;
    return slot.type == type;
}

// The status of a typed getter whose common path was not taken: that of TypedField, or
// RBR_MISUSE for the value pointer that was null.
[[gnu::noinline, gnu::cold]] int FieldStatus(const rbr_cursor *cursor, int column, int type) {
    const uint8_t *field = nullptr;
    if (int status = TypedField(cursor, column, type, field); status != RBR_OK) return status;
    return RBR_MISUSE;
}

// A row is current with these fields, or (null) none is.
void SetFields(rbr_cursor *cursor, const uint8_t *fields) {
    cursor->fields = fields;
    cursor->readable = fields != nullptr ? cursor->columnCount : 0;
}

bool FieldIsNull(const uint8_t *field, int type) {
    switch (type) {
        case RBR_INTEGER: return rbf::IntegerIsNull(rbf::ReadU32(field));
        case RBR_TIME: return rbf::TimeIsNull(rbf::ReadU32(field));
        case RBR_REAL:
        case RBR_DATE:
        case RBR_DOUBLE: return rbf::FourBytesAreNull(field);
        case RBR_DECIMAL: {
            const int16_t words[4] = {rbf::ReadI16(field), rbf::ReadI16(field + 2),
                                      rbf::ReadI16(field + 4), rbf::ReadI16(field + 6)};
            return rbf::DecimalIsNull(words);
        }
        case RBR_VARTEXT: return false;
        default: return rbf::TextIsNull(field[0], field[1]);
    }
}

// The decimal's four words of 0 to 9999 (DecimalWordBits: w0 in the low 16 bits), and whether it
// is below zero; RBR_OK, RBR_NULL or RBR_BAD_VALUE.
[[gnu::always_inline]] inline int DecimalMagnitudeOf(const uint8_t *field, uint64_t &magnitude,
                                                     bool &below) {
    const uint64_t bits = rbf::DecimalWordBits(field);
    if (rbf::DecimalBitsNull(bits)) return RBR_NULL;
    // The sign step without a branch, on all four words at once. The sign of one value says
    // nothing about the next one's, so a branch on it would be mispredicted about as often as
    // it is taken.
    below = rbf::DecimalBitsNegative(bits);
    magnitude = rbf::DecimalMagnitudeBits(bits, below);
    return rbf::DecimalBitsValid(magnitude) ? RBR_OK : RBR_BAD_VALUE;
}

// The decimal's 16 digits as BCD, and whether it is below zero; RBR_OK, RBR_NULL or
// RBR_BAD_VALUE.
int DecimalBcdOf(const uint8_t *field, uint64_t &bcd, bool &negative) {
    uint64_t magnitude = 0;
    bool below = false;
    if (int status = DecimalMagnitudeOf(field, magnitude, below); status != RBR_OK) return status;
    bcd = rbf::DecimalBitsBcd(magnitude);
    negative = below & (bcd != 0);  // no -0; & rather than &&, for no branch on the sign
    return RBR_OK;
}

// The decimal's sign and 16 digits; RBR_OK, RBR_NULL or RBR_BAD_VALUE.
int DecimalOf(const uint8_t *field, rbr_decimal &value) {
    uint64_t magnitude = 0;
    bool below = false;
    if (int status = DecimalMagnitudeOf(field, magnitude, below); status != RBR_OK) return status;
    rbf::DecimalBitsDigits(magnitude, 0, value.digits);
    value.negative = static_cast<int>(below & (magnitude != 0));  // no -0
    return RBR_OK;
}

// Each type's field read, for its getter and for rbr_get_row alike: RBR_OK and the value, or
// RBR_NULL (or RBR_BAD_VALUE) with nothing written.
inline int IntegerAt(const uint8_t *field, int32_t &value) {
    const uint32_t stored = rbf::ReadU32(field);
    if (rbf::IntegerIsNull(stored)) return RBR_NULL;
    value = static_cast<int32_t>(stored);
    return RBR_OK;
}

inline int RealAt(const uint8_t *field, float &value) {
    if (rbf::FourBytesAreNull(field)) return RBR_NULL;
    std::memcpy(&value, field, sizeof value);  // little-endian IEEE 754, as the host's
    return RBR_OK;
}

inline int DoubleAt(const uint8_t *field, double &value) {
    if (rbf::FourBytesAreNull(field)) return RBR_NULL;
    std::memcpy(&value, field, sizeof value);
    return RBR_OK;
}

inline int DateAt(const uint8_t *field, int32_t &dayNumber) {
    if (rbf::FourBytesAreNull(field)) return RBR_NULL;
    dayNumber = static_cast<int32_t>(rbf::ReadU32(field));
    return RBR_OK;
}

inline int TimeAt(const uint8_t *field, uint32_t &seconds) {
    const uint32_t stored = rbf::ReadU32(field);
    if (rbf::TimeIsNull(stored)) return RBR_NULL;
    seconds = stored;
    return RBR_OK;
}

inline int DecimalUnitsAt(const uint8_t *field, int64_t &units) {
    uint64_t m = 0;
    bool below = false;
    if (int status = DecimalMagnitudeOf(field, m, below); status != RBR_OK) return status;
    const auto word = [m](int w) { return static_cast<int64_t>(m >> (16 * w) & 0xFFFF); };
    const int64_t value = ((word(3) * 10000 + word(2)) * 10000 + word(1)) * 10000 + word(0);
    units = below ? -value : value;
    return RBR_OK;
}

// Ends the walk at the stored count, and notes whether the chain goes on to a live record. A
// link of 0 is the chain's end.
void FinishWalk(rbr_cursor *cursor) {
    cursor->state = CursorState::Done;
    const uint32_t at = cursor->link & rbf::kLinkMask;
    if (at == 0 || (cursor->row > 0 && rbf::HopMeetsMark(cursor->guard, at))) return;
    if (cursor->row == 0) rbf::StartChainGuard(cursor->guard, at);
    MemoryHeaders headers{cursor->bytes, cursor->size};
    uint32_t link = cursor->link;
    cursor->countShort = rbf::FollowChain(headers, at, cursor->guard, link) == rbf::ChainStop::Live;
}

// The rows that rbr_cursor_open found for a recovery cursor, one by one.
int RecoveryStep(rbr_cursor *cursor) {
    const rbf::reader::RecoveryPlan &plan = *cursor->recovery;
    if (cursor->next >= plan.rows.size()) {
        const bool done = plan.end == RBR_DONE;
        cursor->state = done ? CursorState::Done : CursorState::Damaged;
        cursor->countShort = done && plan.countShort;
        return plan.end;
    }
    const rbf::reader::RecoveredRow &row = plan.rows[cursor->next++];
    cursor->position = row.position;
    cursor->rowState = row.state;
    SetFields(cursor, row.state == RBR_STATE_DEAD_UNREAD ? nullptr : cursor->bytes + row.position);
    cursor->row += 1;
    cursor->state = CursorState::OnRow;
    return RBR_ROW;
}

// The first rbr_cursor_seek: a plain cursor walks its chain once and from then on steps
// through the rows it found, as a recovery cursor does; either way the rows are indexed by
// position (the first of repeated positions first). Throws std::bad_alloc.
int Step(rbr_cursor *cursor);
void IndexRows(rbr_cursor *cursor) {
    if (!cursor->recovery) {
        auto plan = std::make_unique<rbf::reader::RecoveryPlan>();
        rbr_cursor_reset(cursor);
        int status;
        while ((status = Step(cursor)) == RBR_ROW)
            plan->rows.push_back({cursor->position, static_cast<uint8_t>(RBR_STATE_LIVE)});
        plan->end = status == RBR_DONE ? RBR_DONE : RBR_DAMAGED;
        plan->countShort = cursor->countShort;
        cursor->recovery = std::move(plan);
    }
    const std::vector<rbf::reader::RecoveredRow> &rows = cursor->recovery->rows;
    cursor->byPosition.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) cursor->byPosition[i] = static_cast<uint32_t>(i);
    std::stable_sort(
        cursor->byPosition.begin(), cursor->byPosition.end(),
        [&rows](uint32_t a, uint32_t b) { return rows[a].position < rows[b].position; });
}

// rbr_step's walk, before the test for a changed file.
int Step(rbr_cursor *cursor) {
    // BeforeFirst and OnRow come before the states that end the walk.
    if (cursor->state > CursorState::OnRow) [[unlikely]] {
        if (cursor->state == CursorState::Done) return RBR_DONE;
        if (cursor->state == CursorState::Damaged) return RBR_DAMAGED;
        return RBR_CHANGED;
    }
    SetFields(cursor, nullptr);
    if (cursor->recovery) return RecoveryStep(cursor);
    if (cursor->row >= cursor->recordCount) {
        FinishWalk(cursor);
        return RBR_DONE;
    }
    // The first hop starts the guard; every later one, off the current live record, counts.
    const uint32_t at = cursor->link & rbf::kLinkMask;
    if (cursor->state == CursorState::BeforeFirst) {
        rbf::StartChainGuard(cursor->guard, at);
    } else if (rbf::HopMeetsMark(cursor->guard, at)) {
        cursor->state = CursorState::Damaged;
        return RBR_DAMAGED;
    }
    MemoryHeaders headers{cursor->bytes, cursor->size};
    if (rbf::FollowChain(headers, at, cursor->guard, cursor->link) != rbf::ChainStop::Live) {
        cursor->state = CursorState::Damaged;
        return RBR_DAMAGED;
    }
    // The fields must lie wholly in the file.
    const uint64_t position = uint64_t{headers.lastAt} + rbf::kRecordHeaderSize;
    if (position + cursor->rowSize > cursor->size) {
        cursor->state = CursorState::Damaged;
        return RBR_DAMAGED;
    }
    cursor->position = static_cast<uint32_t>(position);
    SetFields(cursor, cursor->bytes + position);
    cursor->row += 1;
    cursor->state = CursorState::OnRow;
    return RBR_ROW;
}

// The recovery rows of a cursor with a recovery flag.
void PlanRows(rbr_cursor *cursor) {
    std::vector<rbf::reader::TableLayout> layouts;
    layouts.reserve(cursor->db->tables.size());
    for (const Table &table : cursor->db->tables)
        layouts.push_back({table.firstRecord, table.info.record_count, table.rowSize,
                           table.info.columns, table.offsets, table.info.column_count,
                           table.offsets != nullptr ? table.offsets[0] : 0});
    const auto index = static_cast<std::size_t>(cursor->table - cursor->db->tables.data());
    cursor->recovery = std::make_unique<rbf::reader::RecoveryPlan>(rbf::reader::PlanRecovery(
        cursor->db->data.bytes(), cursor->db->data.size(), layouts, index, cursor->flags));
}

}  // namespace

extern "C" {

RBR_API const char *rbr_type_name(int type) {
    switch (type) {
        case RBR_INTEGER: return "integer";
        case RBR_REAL: return "real";
        case RBR_DATE: return "date";
        case RBR_TIME: return "time";
        case RBR_DECIMAL: return "decimal";
        case RBR_DOUBLE: return "double";
        case RBR_VARTEXT: return "vartext";
        default: return "text";
    }
}

RBR_API const char *rbr_status_text(int status) {
    switch (status) {
        case RBR_OK: return "no error";
        case RBR_ROW: return "a row is ready";
        case RBR_DONE: return "no more rows";
        case RBR_MISUSE: return "bad argument or call out of order";
        case RBR_NO_MEMORY: return "out of memory";
        case RBR_DATA_NOT_OPENED: return "the data file cannot be opened";
        case RBR_BAD_NAME: return "the data file's fifth character from the end is not '2'";
        case RBR_SCHEMA_NOT_FOUND: return "no schema file beside the data file";
        case RBR_SCHEMA_AMBIGUOUS: return "two files match the schema file's name";
        case RBR_SCHEMA_NOT_OPENED: return "the schema file cannot be opened";
        case RBR_NO_TABLES: return "the catalog cannot be read or lists no user table";
        case RBR_TOO_LARGE: return "the data file cannot be mapped or read into memory";
        case RBR_DAMAGED: return "the table is damaged: its chain or a field leaves the data file";
        case RBR_CHANGED: return "the data file changed while it was read";
        case RBR_NULL: return "the field is null";
        case RBR_TYPE_MISMATCH: return "the column is of another type";
        case RBR_BAD_VALUE: return "the stored form is not a value";
        case RBR_BUFFER_SMALL: return "the buffer is too small";
        case RBR_NOT_DECODED: return "the row is a dead record whose fields cannot be decoded";
        case RBR_NO_ROW: return "no row of the table lies at that position";
        default: return "unknown status";
    }
}

RBR_API int rbr_open(const char *data_path, const char *schema_path, unsigned flags, rbr_db **db) {
    if (db == nullptr) return RBR_MISUSE;
    *db = nullptr;
    if (data_path == nullptr) return RBR_MISUSE;
    try {
        auto opened = std::make_unique<rbr_db>();
        const int status = OpenDatabase(opened.get(), data_path, schema_path, flags);
        *db = opened.release();
        return status;
    } catch (const std::bad_alloc &) {
        return RBR_NO_MEMORY;
    }
}

RBR_API void rbr_close(rbr_db *db) { delete db; }

RBR_API const char *rbr_errmsg(const rbr_db *db) {
    return db == nullptr ? rbr_status_text(RBR_MISUSE) : db->message.c_str();
}

RBR_API int rbr_errno(const rbr_db *db) { return db == nullptr ? 0 : db->systemError; }

RBR_API const char *rbr_schema_path(const rbr_db *db) {
    return db == nullptr ? "" : db->schemaPath.c_str();
}

RBR_API uint64_t rbr_data_size(const rbr_db *db) { return db == nullptr ? 0 : db->data.fileSize(); }

RBR_API int rbr_data_truncated(const rbr_db *db) {
    return db != nullptr && db->data.fileSize() > db->data.size() ? 1 : 0;
}

RBR_API void rbr_data_release(rbr_db *db) {
    if (db != nullptr) db->data.ReleaseResident();
}

RBR_API const rbr_settings *rbr_db_settings(const rbr_db *db) {
    return db == nullptr || db->status != RBR_OK ? nullptr : &db->settings;
}

RBR_API int rbr_db_decimal_scale(const rbr_db *db, int *in_range) {
    const bool valid = db != nullptr && db->status == RBR_OK && db->settings.decimal_setting >= 0 &&
                       db->settings.decimal_setting <= rbf::kDecimalDigits;
    if (in_range != nullptr) *in_range = valid ? 1 : 0;
    return valid ? db->settings.decimal_setting : 0;
}

RBR_API int rbr_table_count(const rbr_db *db) {
    return db == nullptr || db->status != RBR_OK ? 0 : static_cast<int>(db->tables.size());
}

RBR_API const rbr_table *rbr_table_at(const rbr_db *db, int index) {
    const Table *table = TableAt(db, index);
    return table == nullptr ? nullptr : &table->info;
}

RBR_API int rbr_table_find(const rbr_db *db, const char *name) {
    if (db == nullptr || name == nullptr || db->status != RBR_OK) return -1;
    for (std::size_t i = 0; i < db->tables.size(); ++i)
        if (db->tables[i].name == name) return static_cast<int>(i);
    return -1;
}

RBR_API int rbr_cursor_open(rbr_db *db, int index, unsigned flags, rbr_cursor **cursor) {
    if (cursor == nullptr) return RBR_MISUSE;
    *cursor = nullptr;
    const Table *table = TableAt(db, index);
    if (table == nullptr) return RBR_MISUSE;
    auto *made = new (std::nothrow) rbr_cursor{};
    if (made == nullptr) return RBR_NO_MEMORY;
    made->db = db;
    made->table = table;
    made->columns = table->info.columns;
    made->columnCount = table->info.column_count;
    made->flags = flags;
    made->recordCount = table->info.record_count;
    made->rowSize = table->rowSize;
    const DataView &data = db->data;
    made->bytes = data.bytes();
    made->size = data.size();
    made->blockLimit = data.size() >= rbf::kSpaceBlock ? reinterpret_cast<uintptr_t>(data.bytes()) +
                                                             (data.size() - rbf::kSpaceBlock)
                                                       : 0;
    for (int c = 0; c < made->columnCount; ++c) {
        const rbr_column &column = made->columns[c];
        FieldSlot &slot = made->slots[c];
        slot.offset = table->offsets[c] - table->offsets[0];
        slot.type = static_cast<uint8_t>(column.type);
        const bool blockTrim = column.type == RBR_TEXT && (flags & RBR_KEEP_PAD) == 0 &&
                               column.stored_size <= static_cast<int>(rbf::kSpaceBlock);
        slot.blockTrim = blockTrim ? static_cast<uint8_t>(column.stored_size) : 0;
    }
    // Group g holds the columns of type g + 1 (the types are 1 to RBR_VARTEXT).
    int planned = 0;
    for (int g = 0; g < RBR_VARTEXT; ++g) {
        made->rowGroups[g] = static_cast<uint8_t>(planned);
        for (int c = 0; c < made->columnCount; ++c)
            if (made->slots[c].type == g + 1) made->rowPlan[planned++] = static_cast<uint8_t>(c);
    }
    made->rowGroups[RBR_VARTEXT] = static_cast<uint8_t>(planned);
    if ((flags & RBR_RECOVER_ALL) != 0) {
        try {
            PlanRows(made);
        } catch (const std::bad_alloc &) {
            delete made;
            return RBR_NO_MEMORY;
        }
    }
    rbr_cursor_reset(made);
    *cursor = made;
    return RBR_OK;
}

RBR_API void rbr_cursor_close(rbr_cursor *cursor) { delete cursor; }

RBR_API int rbr_cursor_reset(rbr_cursor *cursor) {
    if (cursor == nullptr) return RBR_MISUSE;
    cursor->state = CursorState::BeforeFirst;
    cursor->countShort = false;
    cursor->guard = rbf::ChainGuard{};
    cursor->link = cursor->table->firstRecord;
    cursor->row = 0;
    cursor->position = 0;
    SetFields(cursor, nullptr);
    cursor->next = 0;
    cursor->rowState = RBR_STATE_LIVE;
    return RBR_OK;
}

RBR_API int rbr_step(rbr_cursor *cursor) {
    if (cursor == nullptr) return RBR_MISUSE;
    const int status = Step(cursor);
    // Whatever this step or a getter before it read, a file found cut meanwhile ends the walk:
    // what was read since may be zeros.
    if (cursor->db->data.changed()) [[unlikely]] {
        cursor->state = CursorState::Changed;
        SetFields(cursor, nullptr);
        return RBR_CHANGED;
    }
    return status;
}

RBR_API int rbr_cursor_seek(rbr_cursor *cursor, uint32_t position) {
    if (cursor == nullptr) return RBR_MISUSE;
    if (cursor->state == CursorState::Changed || cursor->db->data.changed()) {
        cursor->state = CursorState::Changed;
        SetFields(cursor, nullptr);
        return RBR_CHANGED;
    }
    if (!cursor->recovery || cursor->byPosition.size() != cursor->recovery->rows.size()) {
        try {
            IndexRows(cursor);
        } catch (const std::bad_alloc &) {
            cursor->recovery.reset();
            cursor->byPosition.clear();
            rbr_cursor_reset(cursor);
            return RBR_NO_MEMORY;
        }
    }
    const rbf::reader::RecoveryPlan &plan = *cursor->recovery;
    const auto found = std::lower_bound(
        cursor->byPosition.begin(), cursor->byPosition.end(), position,
        [&plan](uint32_t ordinal, uint32_t at) { return plan.rows[ordinal].position < at; });
    if (found == cursor->byPosition.end() || plan.rows[*found].position != position) {
        // Where the chain broke, a row past the break is not known.
        rbr_cursor_reset(cursor);
        return plan.end == RBR_DONE ? RBR_NO_ROW : RBR_DAMAGED;
    }
    // The rows before it count as delivered: rbr_cursor_row and the next rbr_step go on from it.
    rbr_cursor_reset(cursor);
    cursor->next = *found;
    cursor->row = *found;
    return rbr_step(cursor);
}

RBR_API uint32_t rbr_cursor_row(const rbr_cursor *cursor) {
    return cursor == nullptr ? 0 : cursor->row;
}

RBR_API uint32_t rbr_cursor_position(const rbr_cursor *cursor) {
    return cursor == nullptr || cursor->state != CursorState::OnRow ? 0 : cursor->position;
}

RBR_API int rbr_cursor_state(const rbr_cursor *cursor) {
    return cursor == nullptr || cursor->state != CursorState::OnRow ? -1 : cursor->rowState;
}

RBR_API const char *rbr_state_name(int state) {
    switch (state) {
        case RBR_STATE_LIVE: return "live";
        case RBR_STATE_PAST_COUNT: return "past_count";
        case RBR_STATE_DELETED: return "deleted";
        case RBR_STATE_SALVAGED: return "salvaged";
        case RBR_STATE_DEAD_UNREAD: return "dead_unread";
        default: return "";
    }
}

RBR_API int rbr_cursor_count_short(const rbr_cursor *cursor) {
    return cursor != nullptr && cursor->countShort ? 1 : 0;
}

RBR_API int rbr_is_null(const rbr_cursor *cursor, int column) {
    const uint8_t *field = nullptr;
    const rbr_column *info = nullptr;
    if (FieldOf(cursor, column, field, info) != RBR_OK) return 0;
    return FieldIsNull(field, info->type) ? 1 : 0;
}

RBR_API int rbr_get_integer(const rbr_cursor *cursor, int column, int32_t *value) {
    const uint8_t *field = nullptr;
    if (!FastField(cursor, column, RBR_INTEGER, field) || value == nullptr) [[unlikely]]
        return FieldStatus(cursor, column, RBR_INTEGER);
    return IntegerAt(field, *value);
}

RBR_API int rbr_get_real(const rbr_cursor *cursor, int column, float *value) {
    const uint8_t *field = nullptr;
    if (!FastField(cursor, column, RBR_REAL, field) || value == nullptr) [[unlikely]]
        return FieldStatus(cursor, column, RBR_REAL);
    return RealAt(field, *value);
}

RBR_API int rbr_get_double(const rbr_cursor *cursor, int column, double *value) {
    const uint8_t *field = nullptr;
    if (!FastField(cursor, column, RBR_DOUBLE, field) || value == nullptr) [[unlikely]]
        return FieldStatus(cursor, column, RBR_DOUBLE);
    return DoubleAt(field, *value);
}

RBR_API int rbr_get_date(const rbr_cursor *cursor, int column, int32_t *day_number) {
    const uint8_t *field = nullptr;
    if (!FastField(cursor, column, RBR_DATE, field) || day_number == nullptr) [[unlikely]]
        return FieldStatus(cursor, column, RBR_DATE);
    return DateAt(field, *day_number);
}

RBR_API int rbr_get_date_ymd(const rbr_cursor *cursor, int column, int32_t *year, int *month,
                             int *day) {
    int32_t julian = 0;
    if (year == nullptr || month == nullptr || day == nullptr) return RBR_MISUSE;
    if (int status = rbr_get_date(cursor, column, &julian); status != RBR_OK) return status;
    const rbf::format::CivilDate date = rbf::format::CivilFromJulianDay(julian);
    *day = static_cast<int>(date.day);
    *month = static_cast<int>(date.month);
    *year = static_cast<int32_t>(date.year);
    return RBR_OK;
}

RBR_API int rbr_get_time(const rbr_cursor *cursor, int column, uint32_t *seconds) {
    const uint8_t *field = nullptr;
    if (!FastField(cursor, column, RBR_TIME, field) || seconds == nullptr) [[unlikely]]
        return FieldStatus(cursor, column, RBR_TIME);
    return TimeAt(field, *seconds);
}

RBR_API int rbr_get_decimal(const rbr_cursor *cursor, int column, rbr_decimal *value) {
    const uint8_t *field = nullptr;
    if (!FastField(cursor, column, RBR_DECIMAL, field) || value == nullptr) [[unlikely]]
        return FieldStatus(cursor, column, RBR_DECIMAL);
    return DecimalOf(field, *value);  // writes only on RBR_OK
}

RBR_API int rbr_get_decimal_units(const rbr_cursor *cursor, int column, int64_t *units) {
    const uint8_t *field = nullptr;
    if (!FastField(cursor, column, RBR_DECIMAL, field) || units == nullptr) [[unlikely]]
        return FieldStatus(cursor, column, RBR_DECIMAL);
    return DecimalUnitsAt(field, *units);
}

}  // extern "C"

namespace {

// A decimal's text with its NUL into the caller's buffer: written in place when any text fits;
// else into a buffer of its own, and copied when it fits the caller's (nothing written when not).
// makeText(out) writes the text (at most kDecimalTextMax bytes, no NUL) and returns its length.
template <typename MakeText>
int WriteDecimalText(MakeText makeText, char *buffer, size_t size, size_t *length) {
    size_t n = 0;
    if (size > rbf::kDecimalTextMax) {
        n = makeText(buffer);
    } else {
        char text[rbf::kDecimalTextMax];
        n = makeText(text);
        if (size < n + 1) return RBR_BUFFER_SMALL;
        std::memcpy(buffer, text, n);
    }
    buffer[n] = '\0';
    if (length != nullptr) *length = n;
    return RBR_OK;
}

}  // namespace

extern "C" {

RBR_API int rbr_get_decimal_text(const rbr_cursor *cursor, int column, int scale, char *buffer,
                                 size_t size, size_t *length) {
    if (scale < 0 || scale > rbf::kDecimalDigits || buffer == nullptr) return RBR_MISUSE;
    const uint8_t *field = nullptr;
    if (int status = TypedField(cursor, column, RBR_DECIMAL, field); status != RBR_OK)
        return status;
    uint64_t bcd = 0;
    bool negative = false;
    if (int status = DecimalBcdOf(field, bcd, negative); status != RBR_OK) return status;
    return WriteDecimalText([&](char *out) { return rbf::DecimalText(bcd, negative, scale, out); },
                            buffer, size, length);
}

RBR_API int rbr_decimal_units_text(int64_t units, int scale, char *buffer, size_t size,
                                   size_t *length) {
    constexpr int64_t kUnitsLimit = 10'000'000'000'000'000;  // 10^16: past 16 digits
    if (scale < 0 || scale > rbf::kDecimalDigits || buffer == nullptr || units >= kUnitsLimit ||
        units <= -kUnitsLimit)
        return RBR_MISUSE;
    return WriteDecimalText([&](char *out) { return rbf::DecimalUnitsText(units, scale, out); },
                            buffer, size, length);
}

}  // extern "C"

namespace {

// An RBR_VARTEXT field: the descriptor, then the text where it points, wholly inside the file.
inline int VarTextOf(const rbr_cursor *cursor, const uint8_t *field, const char **bytes,
                     size_t *length) {
    const rbf::VarTextDescriptor descriptor = rbf::ParseVarTextDescriptor(field);
    const uint64_t start = uint64_t{cursor->position} - 2 + 2u * uint64_t{descriptor.offset};
    const uint32_t size = cursor->size;
    const char *at = reinterpret_cast<const char *>(cursor->bytes) + (start <= size ? start : 0);
    switch (rbf::VarTextFormOf(descriptor.length)) {
        case rbf::VarTextForm::Empty:
            *bytes = reinterpret_cast<const char *>(field);
            *length = 0;
            return RBR_OK;
        case rbf::VarTextForm::Raw4:
            if (start + 1 > size) return RBR_DAMAGED;
            if (rbf::VarTextRaw4IsEmpty(static_cast<uint8_t>(at[0]))) {
                *bytes = at;
                *length = 0;
                return RBR_OK;
            }
            if (start + 4 > size) return RBR_DAMAGED;
            *bytes = at;
            *length = 4;
            return RBR_OK;
        case rbf::VarTextForm::Bytes:
            if (start + static_cast<uint64_t>(descriptor.length) > size) return RBR_DAMAGED;
            *bytes = at;
            *length = static_cast<std::size_t>(descriptor.length);
            return RBR_OK;
    }
    return RBR_DAMAGED;
}

// rbr_get_text in full, for the calls its common path leaves: a fixed text longer than the trim's
// block, kept with its pad or near the file's end, and every call that fails.
[[gnu::noinline]] int TextOf(const rbr_cursor *cursor, int column, const char **bytes,
                             size_t *length) {
    const uint8_t *field = nullptr;
    const rbr_column *info = nullptr;
    if (int status = FieldOf(cursor, column, field, info); status != RBR_OK) return status;
    if (info->type != RBR_TEXT && info->type != RBR_VARTEXT) return RBR_TYPE_MISMATCH;
    if (bytes == nullptr || length == nullptr) return RBR_MISUSE;
    const auto *text = reinterpret_cast<const char *>(field);
    if (info->type == RBR_TEXT) {
        if (rbf::TextIsNull(field[0], field[1])) return RBR_NULL;
        const auto stored = static_cast<uint32_t>(info->stored_size);
        *bytes = text;
        if ((cursor->flags & RBR_KEEP_PAD) != 0) {
            *length = stored;
            return RBR_OK;
        }
        // A text that fits in the trim's block, with the block's bytes inside the file, is
        // trimmed without a branch on its bytes; any other by the scan from its end.
        const auto after = static_cast<size_t>(cursor->bytes + cursor->size - field);
        const uint32_t last = stored <= rbf::kSpaceBlock && after >= rbf::kSpaceBlock
                                  ? rbf::LastNonSpaceInBlock(text, stored)
                                  : rbf::LastNonSpace(text, stored);
        *length = last == 0 && text[0] == ' ' ? 0 : last + 1;
        return RBR_OK;
    }
    return VarTextOf(cursor, field, bytes, length);
}

// rbr_get_text of a column that exists, on a row with fields, for the getter and rbr_get_row:
// the common path in place, the rest through TextOf.
inline int TextAt(const rbr_cursor *cursor, int column, const char **bytes, size_t *length) {
    const FieldSlot &slot = cursor->slots[column];
    const uint8_t *field = cursor->fields + slot.offset;
    if (slot.type == RBR_VARTEXT) return VarTextOf(cursor, field, bytes, length);
    if (slot.blockTrim != 0 && reinterpret_cast<uintptr_t>(field) <= cursor->blockLimit) {
        if (rbf::TextIsNull(field[0], field[1])) return RBR_NULL;
        const auto *text = reinterpret_cast<const char *>(field);
        *bytes = text;
        *length = rbf::TrimmedLengthInBlock<true>(text, slot.blockTrim);
        return RBR_OK;
    }
    return TextOf(cursor, column, bytes, length);
}

// rbr_get_row's fields of one type, among the first `count`, each through that type's read;
// bad is set when one of them has a status other than RBR_OK and RBR_NULL.
template <typename Read>
[[gnu::always_inline]] inline void ReadGroup(const rbr_cursor *cursor, rbr_value *values, int count,
                                             int type, bool &bad, Read read) {
    const int end = cursor->rowGroups[type];
    for (int i = cursor->rowGroups[type - 1]; i < end; ++i) {
        const int c = cursor->rowPlan[i];
        if (c >= count) break;  // the group is in column order
        rbr_value &out = values[c];
        out.v.word = 0;
        out.length = 0;
        out.type = static_cast<int16_t>(type);
        const int status = read(cursor, c, cursor->fields + cursor->slots[c].offset, out);
        out.status = static_cast<int16_t>(status);
        bad |= status != RBR_OK && status != RBR_NULL;
    }
}

}  // namespace

extern "C" {

RBR_API int rbr_get_text(const rbr_cursor *cursor, int column, const char **bytes, size_t *length) {
    if (cursor != nullptr &&
        static_cast<unsigned>(column) < static_cast<unsigned>(cursor->readable) &&
        bytes != nullptr && length != nullptr) [[likely]]
        return TextAt(cursor, column, bytes, length);
    return TextOf(cursor, column, bytes, length);
}

RBR_API int rbr_get_stored(const rbr_cursor *cursor, int column, const uint8_t **bytes,
                           size_t *length) {
    const uint8_t *field = nullptr;
    const rbr_column *info = nullptr;
    if (int status = FieldOf(cursor, column, field, info); status != RBR_OK) return status;
    if (bytes == nullptr || length == nullptr) return RBR_MISUSE;
    *bytes = field;
    *length = static_cast<std::size_t>(info->stored_size);
    return RBR_OK;
}

RBR_API int rbr_get_row(const rbr_cursor *cursor, rbr_value *values, int count) {
    if (cursor == nullptr || count < 0 || count > cursor->columnCount ||
        (count > 0 && values == nullptr))
        return RBR_MISUSE;
    if (cursor->fields == nullptr) {
        if (cursor->state != CursorState::OnRow) return RBR_MISUSE;
        // A dead record whose fields cannot be decoded: no field has a value.
        for (int c = 0; c < count; ++c) {
            // Every byte set: a union's value-initialisation sets only its first member.
            values[c].v.word = 0;
            values[c].length = 0;
            values[c].status = RBR_NOT_DECODED;
            values[c].type = cursor->slots[c].type;
        }
        return count > 0 ? RBR_NOT_DECODED : RBR_OK;
    }
    bool bad = false;
    ReadGroup(cursor, values, count, RBR_INTEGER, bad,
              [](const rbr_cursor *, int, const uint8_t *field, rbr_value &out) {
                  return IntegerAt(field, out.v.integer);
              });
    ReadGroup(cursor, values, count, RBR_REAL, bad,
              [](const rbr_cursor *, int, const uint8_t *field, rbr_value &out) {
                  return RealAt(field, out.v.real);
              });
    ReadGroup(cursor, values, count, RBR_DATE, bad,
              [](const rbr_cursor *, int, const uint8_t *field, rbr_value &out) {
                  return DateAt(field, out.v.day_number);
              });
    ReadGroup(cursor, values, count, RBR_TIME, bad,
              [](const rbr_cursor *, int, const uint8_t *field, rbr_value &out) {
                  return TimeAt(field, out.v.seconds);
              });
    ReadGroup(cursor, values, count, RBR_DOUBLE, bad,
              [](const rbr_cursor *, int, const uint8_t *field, rbr_value &out) {
                  return DoubleAt(field, out.v.real64);
              });
    ReadGroup(cursor, values, count, RBR_DECIMAL, bad,
              [](const rbr_cursor *, int, const uint8_t *field, rbr_value &out) {
                  return DecimalUnitsAt(field, out.v.units);
              });
    const auto text = [](const rbr_cursor *at, int column, const uint8_t *, rbr_value &out) {
        const char *bytes = nullptr;
        size_t length = 0;
        const int status = TextAt(at, column, &bytes, &length);
        if (status == RBR_OK) {
            out.v.bytes = bytes;
            out.length = static_cast<uint32_t>(length);  // inside a 32-bit file
        }
        return status;
    };
    ReadGroup(cursor, values, count, RBR_TEXT, bad, text);
    ReadGroup(cursor, values, count, RBR_VARTEXT, bad, text);
    if (!bad) [[likely]]
        return RBR_OK;
    for (int c = 0; c < count; ++c)
        if (values[c].status != RBR_OK && values[c].status != RBR_NULL) return values[c].status;
    return RBR_OK;
}

}  // extern "C"
