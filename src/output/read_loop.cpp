// SPDX-License-Identifier: MIT
// The read loop and the record chain: FxStreamRead, FxStreamReadRecord, AdvanceToLiveRecord.
#include "catalog/table_catalog.h"
#include "input/buffered_stream.h"
#include "output/fixed_decoders.h"
#include "output/record_chain.h"
#include "output/so_calls.h"
#include "output/text_decoders.h"

namespace rbf {
namespace {

// The data stream as the chain walk's source of record headers.
struct StreamHeaders {
    BufferedStream *stream;

    RecordHeader HeaderAt(uint32_t at) const {
        StreamSeekTo(stream, at);
        if (stream->unread >= static_cast<int32_t>(kRecordHeaderSize)) {
            // The whole header is buffered, so no fetch can fall past the end.
            const RecordHeader header = ParseRecordHeader(stream->nextByte);
            stream->nextByte += kRecordHeaderSize;
            stream->unread -= static_cast<int32_t>(kRecordHeaderSize);
            return header;
        }
        RecordHeader header{};
        // Fetch one by one and note any fetch past the end of the data file.
        int16_t bytes[kRecordHeaderSize];
        for (int16_t &b : bytes) {
            b = StreamGetByte(stream);
            if (b < 0) header.pastEnd = true;
        }
        for (int k = 0; k < 4; ++k)
            header.link += static_cast<uint32_t>(static_cast<int32_t>(bytes[k])) << (8 * k);
        header.length = static_cast<uint32_t>(static_cast<int32_t>(bytes[8])) +
                        (static_cast<uint32_t>(static_cast<int32_t>(bytes[9])) << 8);
        return header;
    }
};

// A table that cannot be loaded (a failed seek or read of the schema file, an entry beyond its
// end) is the end of the tables, as the directory's end is: the position is put there, so that
// every later read reports the end again and decodes nothing. A position already at or beyond
// the end is left as it is.
void EndTablesHere(ProcData *proc) {
    if (!AtEndOfTables(proc))
        proc->priv.position.tableIndex = static_cast<int16_t>(proc->priv.work.tableCount);
}

// AdvanceToLiveRecord, compiled into the read loop itself, where it runs once a record.
[[gnu::always_inline]] inline bool AdvanceInline(ProcData *proc);

}  // namespace

bool AdvanceToLiveRecord(ProcData *proc) { return AdvanceInline(proc); }

namespace {

inline bool AdvanceInline(ProcData *proc) {
    BufferedStream *stream = proc->priv.work.stream;
    PositionData &position = proc->priv.position;
    ChainGuard &guard = proc->priv.work.chain;

    // The guard goes on from the last walk only when this walk starts where that one ended, on
    // a live record of the same table, and nothing but reads came between (ChainGuard); the hop
    // off that record then counts like any other. Otherwise it starts afresh here. A chain
    // meets no header twice unless it loops, so the guard never ends one that does not.
    uint32_t at = position.nextRecord & kLinkMask;
    const bool resumes = guard.resumable != 0 && guard.table == position.tableIndex &&
                         guard.resumeAt == position.nextRecord;
    guard.resumable = 0;
    if (!resumes) {
        StartChainGuard(guard, at);
    } else if (HopMeetsMark(guard, at)) {
        return false;
    }
    StreamHeaders headers{stream};
    uint32_t link = position.nextRecord;
    const ChainStop stop = FollowChain(headers, at, guard, link);
    position.nextRecord = link;
    if (stop != ChainStop::Live) return false;
    guard.resumeAt = link;
    guard.table = position.tableIndex;
    guard.resumable = 1;
    return true;
}

}  // namespace
}  // namespace rbf

extern "C" RBF_API int16_t RBF_CALL FxStreamReadRecord(BufferedStream *stream, uint32_t position,
                                                       ProcData *proc) {
    using namespace rbf;
    WorkingFields &work = proc->priv.work;
    const SectionData &section = proc->priv.section;

    // Inside the read loop the stream already stands on the record's fields.
    work.stream = stream;
    if (work.inRead == 0) StreamSeekTo(stream, position);

    // Each field through the decoder of its column type.
    const int columns = ColumnLimit(section);
    for (int i = 0; i < columns; ++i) {
        work.columnIndex = static_cast<int16_t>(i);
        // On the type word itself, a type and its negation alike (AbsoluteType without the
        // step): any other word, the most negative one included, is a text.
        switch (section.columns[i].type) {
            case COL_INTEGER:
            case -COL_INTEGER: DecodeInteger(proc); break;
            case COL_REAL:
            case -COL_REAL: DecodeReal(proc); break;
            case COL_DATE:
            case -COL_DATE: DecodeDate(proc); break;
            case COL_TIME:
            case -COL_TIME: DecodeTime(proc); break;
            case COL_DECIMAL:
            case -COL_DECIMAL: DecodeDecimal(proc); break;
            case COL_DOUBLE:
            case -COL_DOUBLE: DecodeDouble(proc); break;
            case COL_VARTEXT:
            case -COL_VARTEXT: DecodeVarText(position - 2, proc); break;
            default: DecodeText(proc); break;
        }
    }

    // Count it, and inside the read loop walk on to the next live record of the table.
    PositionData &where = proc->priv.position;
    where.recordsDone = static_cast<int16_t>(where.recordsDone + 1);
    if (work.inRead != 0 && !TableDone(proc)) {
        if (!AdvanceInline(proc)) EndTableHere(proc);
        where.recordPos = StreamTell(stream);
    }

    // Report the record just decoded.
    return static_cast<int16_t>(CallBreak(proc, BREAK_RECORD, position));
}

extern "C" RBF_API int16_t RBF_CALL FxStreamRead(BufferedStream *stream, ProcData *proc) {
    using namespace rbf;
    if (stream == nullptr || proc == nullptr) return 0;  // nothing to read: no call at all
    WorkingFields &work = proc->priv.work;
    PositionData &where = proc->priv.position;

    work.stream = stream;
    work.inRead = 1;
    work.stopCode = 0;
    if (RestoreTable(proc) != 0) EndTablesHere(proc);
    where.recordPos = StreamTell(stream);

    // Past the last table the end is reported again and nothing is read.
    if (AtEndOfTables(proc)) {
        CallBreak(proc, BREAK_EOF, 0);
        work.inRead = 0;
        return 0;
    }

    for (;;) {
        if (!TableDone(proc)) FxStreamReadRecord(stream, where.recordPos, proc);
        if (TableDone(proc)) {
            // The next table is loaded before the break, so that the blocks describe it.
            where.tableIndex = static_cast<int16_t>(where.tableIndex + 1);
            where.recordsDone = 0;
            const bool loaded = LoadTable(proc) == 0;
            if (!loaded) EndTablesHere(proc);
            CallBreak(proc, loaded ? BREAK_SECTION : BREAK_EOF, 0);
            // A section break or the end always ends the call, whatever the answer: the next
            // table's records come only after FxStreamSection has placed the stream on them.
            break;
        }
        if (work.stopCode != 0) break;
    }
    work.inRead = 0;
    return 0;
}
