// The read loop and the record chain: FxStreamRead, FxStreamReadRecord, AdvanceToLiveRecord.
#include "catalog/table_catalog.h"
#include "input/buffered_stream.h"
#include "output/fixed_decoders.h"
#include "output/record_chain.h"
#include "output/so_calls.h"
#include "output/text_decoders.h"

namespace rbf {
namespace {

constexpr uint32_t kLinkMask = ~1u;
constexpr uint32_t kHeaderUnused = 4;

// One hop of the loop guard, onto the header at `at`: true when that is the mark, a header the
// chain has already met. The mark moves forward at every power of two hops (Brent), so a loop
// is found within three times the length of the chain up to where it closes.
bool HopMeetsMark(ChainGuard &guard, uint32_t at) {
    if (at == guard.mark) return true;
    if (++guard.hops == guard.span) {
        guard.mark = at;
        // NEVER false: a data file of 4 GiB holds fewer than 2^31 record headers.
        if (guard.span < 0x80000000u) guard.span *= 2;
        guard.hops = 0;
    }
    return false;
}

// A table that cannot be loaded (a failed seek or read of the schema file, an entry beyond its
// end) is the end of the tables, as the directory's end is: the position is put there, so that
// every later read reports the end again and decodes nothing. A position already at or beyond
// the end is left as it is.
void EndTablesHere(ProcData *proc) {
    if (!AtEndOfTables(proc))
        proc->priv.position.tableIndex = static_cast<int16_t>(proc->priv.work.tableCount);
}

}  // namespace

bool AdvanceToLiveRecord(ProcData *proc) {
    BufferedStream *stream = proc->priv.work.stream;
    PositionData &position = proc->priv.position;
    ChainGuard &guard = proc->priv.work.chain;

    // The guard goes on from the last walk when this walk starts where that one ended, on a
    // live record of the same table; the hop off that record then counts like any other. After
    // a restore, a new table or an open, it starts afresh here. A well-formed chain meets no
    // header twice, so the guard never ends one.
    uint32_t at = position.nextRecord & kLinkMask;
    const bool resumes = guard.resumable != 0 && guard.table == position.tableIndex &&
                         guard.resumeAt == position.nextRecord;
    guard.resumable = 0;
    if (!resumes) {
        guard.mark = at;
        guard.hops = 0;
        guard.span = 1;
    } else if (HopMeetsMark(guard, at)) {
        return false;
    }
    for (;;) {
        StreamSeek(stream, at, 0);
        uint32_t link, length;
        bool pastEnd = false;
        if (stream->unread >= 10) {
            // The whole header is buffered, so no fetch can fall past the end.
            link = StreamGetNumber(stream, 4);
            StreamSkipBytes(stream, kHeaderUnused);
            length = StreamGetNumber(stream, 2);
        } else {
            // Fetch one by one and note any fetch past the end of the data file.
            int16_t bytes[10];
            for (int16_t &b : bytes) {
                b = StreamGetByte(stream);
                if (b < 0) pastEnd = true;
            }
            link = 0;
            for (int k = 0; k < 4; ++k)
                link += static_cast<uint32_t>(static_cast<int32_t>(bytes[k])) << (8 * k);
            length = static_cast<uint32_t>(static_cast<int32_t>(bytes[8])) +
                     (static_cast<uint32_t>(static_cast<int32_t>(bytes[9])) << 8);
        }
        position.nextRecord = link;
        if (pastEnd) return false;
        if (static_cast<int16_t>(length) >= 1) {
            guard.resumeAt = link;
            guard.table = position.tableIndex;
            guard.resumable = 1;
            return true;
        }
        at = link & kLinkMask;
        if (HopMeetsMark(guard, at)) return false;
    }
}

}  // namespace rbf

extern "C" RBF_API int16_t RBF_CALL FxStreamReadRecord(BufferedStream *stream, uint32_t position,
                                                       ProcData *proc) {
    using namespace rbf;
    WorkingFields &work = proc->priv.work;
    const SectionData &section = proc->priv.section;

    // Inside the read loop the stream already stands on the record's fields.
    work.stream = stream;
    if (work.inRead == 0) StreamSeek(stream, position, 0);

    // Each field through the decoder of its column type.
    const int columns = ColumnLimit(section);
    for (int i = 0; i < columns; ++i) {
        work.columnIndex = static_cast<int16_t>(i);
        switch (AbsoluteType(section.columns[i].type)) {
            case COL_INTEGER: DecodeInteger(proc); break;
            case COL_REAL: DecodeReal(proc); break;
            case COL_DATE: DecodeDate(proc); break;
            case COL_TIME: DecodeTime(proc); break;
            case COL_DECIMAL: DecodeDecimal(proc); break;
            case COL_DOUBLE: DecodeDouble(proc); break;
            case COL_VARTEXT: DecodeVarText(position - 2, proc); break;
            default: DecodeText(proc); break;
        }
    }

    // Count it, and inside the read loop walk on to the next live record of the table.
    PositionData &where = proc->priv.position;
    where.recordsDone = static_cast<int16_t>(where.recordsDone + 1);
    if (work.inRead != 0 && !TableDone(proc)) {
        if (!AdvanceToLiveRecord(proc)) EndTableHere(proc);
        where.recordPos = StreamTell(stream);
    }

    // Report the record just decoded.
    return static_cast<int16_t>(CallBreak(proc, BREAK_RECORD, position));
}

extern "C" RBF_API int16_t RBF_CALL FxStreamRead(BufferedStream *stream, ProcData *proc) {
    using namespace rbf;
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
