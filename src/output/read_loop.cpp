// SPDX-License-Identifier: MIT
// The read loop and the record chain: FxStreamRead, FxStreamReadRecord, AdvanceToLiveRecord.
#include <array>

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

// ------------------------------------------------------------------ the record plan

// A column's decoder, in a dense numbering so that the field loop dispatches on one small jump
// table: ShortText and Text are both COL_TEXT, of one piece and of more; End follows the last
// column's step.
enum class FieldKind : uint8_t {
    Integer,
    Real,
    Date,
    Time,
    Decimal,
    Double,
    VarText,
    ShortText,
    Text,
    End
};

// On the type word itself, a type and its negation alike (AbsoluteType without the step): any
// other word, the most negative one included, is a text.
constexpr FieldKind KindOf(int16_t type) {
    switch (type) {
        case COL_INTEGER:
        case -COL_INTEGER: return FieldKind::Integer;
        case COL_REAL:
        case -COL_REAL: return FieldKind::Real;
        case COL_DATE:
        case -COL_DATE: return FieldKind::Date;
        case COL_TIME:
        case -COL_TIME: return FieldKind::Time;
        case COL_DECIMAL:
        case -COL_DECIMAL: return FieldKind::Decimal;
        case COL_DOUBLE:
        case -COL_DOUBLE: return FieldKind::Double;
        case COL_VARTEXT:
        case -COL_VARTEXT: return FieldKind::VarText;
        default: return FieldKind::Text;
    }
}

struct FieldStep {
    FieldKind kind;
    int16_t column;  // the column's index
    uint32_t size;   // bytes the field takes in the record
};

// The fields of the loaded table, worked out once for one routine call, and a step of kind End
// after them: no bytes, and the last column's index, which the field loop leaves in columnIndex.
// SectionData changes during a call only by the filter's own table load, which ends the call,
// so the plan holds for every record of the call; it lives on the stack and dies with the call,
// since a host may change SectionData between calls.
// The routines of RTN_FIELD and RTN_TEXT are read with it, for the same reason (FieldSlots).
struct RecordPlan {
    int columns;
    FieldSlots slots;
    FieldStep steps[RBF_MAX_COLUMNS + 1];

    explicit RecordPlan(const ProcData *proc)
        : columns(ColumnLimit(proc->priv.section)), slots(ResolveFieldSlots(proc)) {
        const SectionData &section = proc->priv.section;
        steps[columns] = {FieldKind::End, static_cast<int16_t>(columns - 1), 0};
        for (int i = columns - 1; i >= 0; --i) {
            const int16_t type = section.columns[i].type;
            const TypeStep &known = type >= -kLastType && type <= kLastType
                                        ? kTypeSteps[type + kLastType]
                                        : kTypeSteps[COL_TEXT + kLastType];
            FieldKind kind = known.kind;
            uint32_t size = known.size;
            if (kind == FieldKind::Text) {
                size = StoredFieldSize(COL_TEXT, section.columns[i].width);
                if (size <= kTextPieceMax) kind = FieldKind::ShortText;
            }
            steps[i] = {kind, static_cast<int16_t>(i), size};
        }
    }

private:
    // The kind and stored size (0 for a text, whose size is its width) of every type word from
    // -COL_VARTEXT to COL_VARTEXT, worked out by KindOf and StoredFieldSize: a plan is made at
    // every call, so a column costs a table look-up instead of two switches.
    struct TypeStep {
        FieldKind kind;
        uint32_t size;
    };
    static constexpr int kLastType = COL_VARTEXT;
    static constexpr auto kTypeSteps = [] {
        std::array<TypeStep, 2 * kLastType + 1> steps{};
        for (int type = -kLastType; type <= kLastType; ++type) {
            const FieldKind kind = KindOf(static_cast<int16_t>(type));
            steps[type + kLastType] = {
                kind, kind == FieldKind::Text ? 0 : StoredFieldSize(type < 0 ? -type : type, 0)};
        }
        return steps;
    }();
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

// The field of step's kind fetched through the data stream by its column's decoder, the stream
// standing on the field's first byte.
void DecodeFetched(FieldKind kind, uint32_t base, ProcData *proc) {
    switch (kind) {
        case FieldKind::Integer: DecodeInteger(proc); break;
        case FieldKind::Real: DecodeReal(proc); break;
        case FieldKind::Date: DecodeDate(proc); break;
        case FieldKind::Time: DecodeTime(proc); break;
        case FieldKind::Decimal: DecodeDecimal(proc); break;
        case FieldKind::Double: DecodeDouble(proc); break;
        case FieldKind::VarText: DecodeVarText(base, proc); break;
        case FieldKind::ShortText:
        case FieldKind::Text: DecodeText(proc); break;
        case FieldKind::End: break;  // NEVER: the End step is not fetched
    }
}

// The stream put where a fetch that ends at next, with unread bytes left, leaves it.
inline void StandAt(BufferedStream *stream, const uint8_t *next, int32_t unread) {
    stream->nextByte = const_cast<uint8_t *>(next);
    stream->unread = unread;
}

// Every field of the record at the stream's place. A field that the buffer holds whole is read
// where it lies and handed to its decoder's Pass routine; the stream is then made to tell just
// where the decoder's own fetch would have left it, before the host hears of the field (a host
// may ask FxStreamTell from inside a routine). A field that the buffer's end cuts (or any field,
// once the stream stands past the end of the data file) goes through its decoder's fetches,
// which refill the buffer as they need, and the fields after it are read where they lie again.
//
// FxStreamTell answers from the buffer's place and unread alone, and during a field routine
// nothing else of the filter's runs, so before a field of fixed size or a text of one piece
// only unread is stored. The byte pointer is stored where code that uses it follows: before a
// text of several pieces, a variable text or a fetched field (which fetch through the stream)
// and after the last field. The column index is stored for every field, as the fetches store
// it: a routine may look at which column it is given.
void DecodeFields(const RecordPlan &plan, uint32_t base, ProcData *proc) {
    if (plan.columns == 0) return;  // no field, and the column index left as the load set it
    BufferedStream *stream = proc->priv.work.stream;
    // The stream's place, kept here between the fields: nothing but the decoders moves it.
    const uint8_t *next = stream->nextByte;
    int32_t unread = stream->unread;
    const FieldStep *step = plan.steps;
    const uint8_t *bytes = nullptr;
    const ResolvedCalls out{proc, plan.slots};

    // Each field's code ends by taking the next step: the stream's unread count after it (below
    // 0 when the buffer does not hold the whole field), its bytes, the column index, and one
    // jump to the code of its kind (one indirect jump a field, where a loop round a switch
    // takes a bounds test, a table load and a jump). The End step after the last field, of no
    // bytes, jumps out. The table is in the order of FieldKind.
    static const void *const kEntry[] = {&&integer, &&real,    &&date,      &&time, &&decimal,
                                         &&double8, &&varText, &&shortText, &&text, &&end};
#define RBF_NEXT_FIELD()                            \
    do {                                            \
        unread -= static_cast<int32_t>(step->size); \
        proc->priv.work.columnIndex = step->column; \
        if (unread < 0) [[unlikely]]                \
            goto cut;                               \
        bytes = next;                               \
        next += step->size;                         \
        goto *kEntry[static_cast<int>(step->kind)]; \
    } while (0)

    // The values of the steps below, declared once before any jump.
    int16_t words[4];
    uint32_t size;
    uint32_t first;

    RBF_NEXT_FIELD();
integer:
    stream->unread = unread;
    PassInteger(out, ReadU32(bytes));
    ++step;
    RBF_NEXT_FIELD();
time:
    stream->unread = unread;
    PassTime(out, ReadU32(bytes));
    ++step;
    RBF_NEXT_FIELD();
real:
date:
    stream->unread = unread;
    PassStoredBytes<4>(out, bytes);
    ++step;
    RBF_NEXT_FIELD();
double8:
    stream->unread = unread;
    PassStoredBytes<8>(out, bytes);
    ++step;
    RBF_NEXT_FIELD();
decimal:
    ReadDecimalWords(bytes, words);
    stream->unread = unread;
    PassDecimal(out, words);
    ++step;
    RBF_NEXT_FIELD();
shortText:
    // A field of one piece: the fetch of it leaves the stream after the field.
    size = step->size;
    if (size > kTextPieceMax) __builtin_unreachable();  // a ShortText step is one piece
    stream->unread = unread;
    PassShortTextInBuffer(out, bytes, size,
                          static_cast<uint32_t>(stream->buffer + kStreamBufferSize - bytes));
    ++step;
    RBF_NEXT_FIELD();
text:
    // The fetch of the first piece leaves the stream after that piece; the rest of the field
    // is then fetched by the decoder, from the same buffer.
    size = step->size;
    first = TextFirstPiece(size);
    CopyShort(reinterpret_cast<uint8_t *>(proc->priv.work.textBuf), bytes, first);
    StandAt(stream, bytes + first, unread + static_cast<int32_t>(size - first));
    PassText(proc, size);
    ++step;
    RBF_NEXT_FIELD();
varText:
    StandAt(stream, next, unread);
    PassVarText(proc, base, ParseVarTextDescriptor(bytes));
    // The text may have been fetched from elsewhere in the file, the buffer refilled and the
    // stream put back after the descriptor: go on from where it stands.
    next = stream->nextByte;
    unread = stream->unread;
    ++step;
    RBF_NEXT_FIELD();
cut:
    // The stream put back on the field's first byte, as the fields before it leave it; the
    // End step, of no bytes, comes here only when the stream stands past the end of the file,
    // where the last fetch left it.
    unread += static_cast<int32_t>(step->size);
    StandAt(stream, next, unread);
    if (step->kind == FieldKind::End) return;
    DecodeFetched(step->kind, base, proc);
    next = stream->nextByte;
    unread = stream->unread;
    ++step;
    RBF_NEXT_FIELD();
#undef RBF_NEXT_FIELD
end:
    StandAt(stream, next, unread);
}

// FxStreamReadRecord with the plan of the loaded table.
[[gnu::always_inline]] inline int16_t ReadRecord(BufferedStream *stream, uint32_t position,
                                                 const RecordPlan &plan, ProcData *proc) {
    WorkingFields &work = proc->priv.work;

    // Inside the read loop the stream already stands on the record's fields.
    work.stream = stream;
    if (work.inRead == 0) StreamSeekTo(stream, position);

    DecodeFields(plan, position - 2, proc);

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

}  // namespace
}  // namespace rbf

extern "C" RBF_API int16_t RBF_CALL FxStreamReadRecord(BufferedStream *stream, uint32_t position,
                                                       ProcData *proc) {
    const rbf::RecordPlan plan(proc);
    return rbf::ReadRecord(stream, position, plan, proc);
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

    // Every record of this call is of the one table now loaded.
    const RecordPlan plan(proc);
    for (;;) {
        if (!TableDone(proc)) ReadRecord(stream, where.recordPos, plan, proc);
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
