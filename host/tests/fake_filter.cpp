// SPDX-License-Identifier: MIT
#include "fake_filter.h"

#include <cstdio>
#include <cstring>

namespace fake {

// Plays the filter's part in tests: its entry points read tables and records from script, call the
// routines the host registered, and note in log what the host did. GetRtns hands the entry points
// out. AllocProc makes the state that the other calls share, LocalUp empties the routine slots and
// makes the stream, and routines are then registered with SetSoRtn. StreamSection announces a
// table, StreamRead delivers its records, and SetData followed by StreamSeek moves to a stored
// position. The functions at the end build script entries.
Script script;
Log log;

// Both objects are global, so a test that does not call this first sees the script and log of the
// one before.
void Reset() {
    script = Script{};
    log = Log{};
}

namespace {

struct FakeProc;

// Carries the FakeProc because StreamTell gets no ProcData, and the file so that LocalDown can
// give it back.
struct FakeStream {
    HostFile *file;
    FakeProc *proc;
};

struct FakeProc {
    // Indexed by the routine's id, from 1 to RTN_COUNT; slot 0 exists only to avoid subtracting
    // one.
    SoRtn slots[RTN_COUNT + 1] = {};
    uint32_t user1 = 0, user2 = 0;
    size_t table = 0;
    // Index of the next record to deliver within the table, which equals the number already
    // delivered when reading began at the start.
    size_t record = 0;
    uint32_t seekPos = 0;
    bool tracking = false;  // FxLocalUp has run: registrations are logged
};

FakeProc *P(ProcData *proc) { return reinterpret_cast<FakeProc *>(proc); }

void RBF_CALL Ignore(void) {}

// The cast is unchecked: Fn must be the signature that belongs to the id.
template <typename Fn>
Fn Slot(FakeProc *p, int id) {
    return reinterpret_cast<Fn>(p->slots[id]);
}

void Emit(FakeProc *p, const FieldCall &call) {
    // data() of an empty vector may be null, and the host would then take an empty text for a NULL
    // one.
    static const char kEmpty[1] = {0};  // an empty text still comes with a pointer
    const char *text =
        call.bytes.empty() ? kEmpty : reinterpret_cast<const char *>(call.bytes.data());
    switch (call.kind) {
        case FieldCall::Field:
            // Only a pointer is passed, no size; the receiver has to know the column's type to
            // read the right number of bytes.
            Slot<SoFieldRtn>(p, RTN_FIELD)(call.null ? nullptr : call.bytes.data(), p->user1,
                                           p->user2);
            break;
        case FieldCall::Text:
            Slot<SoTextRtn>(p, RTN_TEXT)(call.null ? nullptr : text,
                                         static_cast<uint32_t>(call.bytes.size()), call.more,
                                         p->user1, p->user2);
            break;
        case FieldCall::TextMore:
            // Unlike the other two kinds, a continuation ignores the null flag and passes a real
            // pointer.
            Slot<SoTextMoreRtn>(p, RTN_TEXT_MORE)(text, static_cast<uint32_t>(call.bytes.size()),
                                                  call.more, p->user1, p->user2);
            break;
    }
}

int32_t Break(FakeProc *p, uint32_t code, uint32_t position) {
    int32_t answer = Slot<SoBreakRtn>(p, RTN_BREAK)(code, position, p->user1, p->user2);
    // Logged after the callback returns, so a code and its answer have the same index in the two
    // lists.
    log.breakCodes.push_back(code);
    log.breakAnswers.push_back(answer);
    return answer;
}

// The record's result is the host's answer to its break: nonzero asks the read loop to stop.
int32_t DeliverRecord(FakeProc *p, const Record &record) {
    for (const FieldCall &call : record.calls) Emit(p, call);
    return Break(p, BREAK_RECORD, record.position);
}

int16_t RBF_CALL StreamOpen(BufferedStream *, uint16_t type, const char *name, FileInfo *info,
                            ProcData *proc) {
    ++log.streamOpens;
    log.openedName = name;
    log.openedType = type;
    // A scripted failure is still counted and its arguments logged, but info is left unfilled.
    if (script.openStatus != 0) return script.openStatus;
    info->marker = 122;
    info->version = 0x10100;
    std::strcpy(info->typeName, "RBase ");
    // A successful open starts again at the first record of the first table.
    P(proc)->table = 0;
    P(proc)->record = 0;
    return 0;
}

int16_t RBF_CALL StreamSection(BufferedStream *, ProcData *proc) {
    FakeProc *p = P(proc);
    // at() throws std::out_of_range when the script has no such table, so a test must script at
    // least one.
    const Table &t = script.tables.at(p->table);
    Slot<SoSectionTypeRtn>(p, RTN_SECTION_TYPE)(2, 0, 0, p->user1, p->user2);
    char name[9];
    // Pads the name with blanks to eight characters, "DB1" becoming "DB1" and five blanks, and
    // cuts a longer one to fit name's nine bytes.
    std::snprintf(name, sizeof(name), "%-8s", t.name.c_str());
    Slot<SoSectionNameRtn>(p, RTN_SECTION_NAME)(name, p->user1, p->user2);
    Slot<SoFieldsBeginRtn>(p, RTN_FIELDS_BEGIN)(p->user1, p->user2);
    for (const FieldDef &def : t.defs)
        Slot<SoFieldDefRtn>(p, RTN_FIELD_DEF)(&def, p->user1, p->user2);
    Slot<SoFieldsEndRtn>(p, RTN_FIELDS_END)(p->user1, p->user2);
    Slot<SoSlot99Rtn>(p, RTN_SLOT99)(84, 260455, 0, 0, p->user1, p->user2);
    return 0;
}

// The read loop's order: each record, then after the last one the section break in the same
// pass, whatever the record's answer was.
int16_t RBF_CALL StreamRead(BufferedStream *, ProcData *proc) {
    FakeProc *p = P(proc);
    // Ends only on a nonzero answer. At the end of the last table nothing advances, so an answer
    // of 0 to BREAK_EOF brings the same break again.
    for (;;) {
        const Table &t = script.tables.at(p->table);
        int32_t answer = 0;
        // The index moves on before the record is delivered, so a callback that asks for the
        // position gets that of the following record. An empty table goes straight to its break.
        if (p->record < t.records.size()) answer = DeliverRecord(p, t.records[p->record++]);
        if (p->record == t.records.size()) {
            bool last = p->table + 1 == script.tables.size();
            // The next table is selected before the section break is reported, so calls made from
            // that callback already see the new table.
            if (!last) {
                ++p->table;
                p->record = 0;
            }
            answer = Break(p, last ? BREAK_EOF : BREAK_SECTION, 0);
        }
        // Stopping is no error: the status is 0 whichever break was answered.
        if (answer != 0) return 0;
    }
}

// The position of the record the read loop stands on.
int16_t RBF_CALL StreamTell(BufferedStream *stream, uint32_t *position) {
    // Past the last record the position given is 0, with status 0 all the same.
    FakeProc *p = reinterpret_cast<FakeStream *>(stream)->proc;
    const Table &t = script.tables.at(p->table);
    *position = p->record < t.records.size() ? t.records[p->record].position : 0;
    return 0;
}

// Looks for the position stored by SetData, in the table that SetData chose, so SetData has to
// come first. The first match wins; with none the status is 1 and the current record stays.
int16_t RBF_CALL StreamSeek(BufferedStream *, ProcData *proc) {
    FakeProc *p = P(proc);
    const Table &t = script.tables.at(p->table);
    for (size_t i = 0; i < t.records.size(); ++i)
        if (t.records[i].position == p->seekPos) {
            p->record = i;
            return 0;
        }
    return 1;
}

int32_t RBF_CALL GetInfo(void *, uint16_t) { return 0; }

void RBF_CALL GetData(void *dest, ProcData *proc) {
    // Fields not set here stay zero. The copy with memcpy puts no demand on the alignment of dest.
    PositionData data{};
    data.tableIndex = static_cast<int16_t>(P(proc)->table);
    data.recordsDone = static_cast<int16_t>(P(proc)->record);
    std::memcpy(dest, &data, sizeof(data));
}

void RBF_CALL SetData(const void *src, ProcData *proc) {
    PositionData data;
    std::memcpy(&data, src, sizeof(data));
    P(proc)->seekPos = data.seekPos;
    // Table and seek position are restored but not the record, which StreamSeek sets when it finds
    // the position.
    P(proc)->table = static_cast<size_t>(data.tableIndex);
    log.lastSeekPos = data.seekPos;
}

void RBF_CALL GetSectionData(void *dest, ProcData *proc) {
    SectionData data{};
    const Table &t = script.tables.at(P(proc)->table);
    data.loadedTable = static_cast<int16_t>(P(proc)->table);
    data.columnCount = static_cast<int16_t>(t.defs.size());
    data.recordCount = static_cast<int16_t>(t.records.size());
    // Types beyond RBF_MAX_COLUMNS are dropped to stay within the array, while columnCount still
    // gives the number of definitions.
    for (size_t i = 0; i < t.storedTypes.size() && i < RBF_MAX_COLUMNS; ++i)
        data.columns[i].type = t.storedTypes[i];
    std::memcpy(dest, &data, sizeof(data));
}

void RBF_CALL SetSectionData(const void *, ProcData *) { ++log.sectionDataSets; }

void RBF_CALL LocalUp(HostFile *file, BufferedStream **out, ProcData *proc) {
    ++log.localUps;
    FakeProc *p = P(proc);
    // Discards routines registered earlier, so the host has to register its own after this call.
    // Each slot remains callable.
    for (SoRtn &slot : p->slots) slot = &Ignore;
    p->tracking = true;
    // The list then holds only the ids registered since the latest FxLocalUp.
    log.registeredAfterLocalUp.clear();
    *out =
        script.localUpFails ? nullptr : reinterpret_cast<BufferedStream *>(new FakeStream{file, p});
}

void RBF_CALL LocalDown(BufferedStream *stream, HostFile **fileOut) {
    ++log.localDowns;
    auto *s = reinterpret_cast<FakeStream *>(stream);
    *fileOut = s->file;
    // The file is read out before this; the stream must not be used afterwards. The file itself
    // stays open.
    delete s;
}

ProcData *RBF_CALL AllocProc(void) {
    // A scripted failure returns before the count, so allocs and frees can be compared for
    // balance.
    if (script.allocFails) return nullptr;
    ++log.allocs;
    return reinterpret_cast<ProcData *>(new FakeProc);
}

void RBF_CALL FreeProc(ProcData *proc) {
    ++log.frees;
    delete P(proc);
}

void RBF_CALL SetUser(uint32_t user1, uint32_t user2, ProcData *proc) {
    P(proc)->user1 = user1;
    P(proc)->user2 = user2;
}

void RBF_CALL SetSoRtn(int16_t id, SoRtn routine, ProcData *proc) {
    // Keeps the index within slots; other ids are dropped without a log entry.
    if (id < 1 || id > RTN_COUNT) return;
    // A null routine becomes Ignore, because the slots are called without a check.
    P(proc)->slots[id] = routine != nullptr ? routine : &Ignore;
    if (P(proc)->tracking) log.registeredAfterLocalUp.push_back(id);
}

int16_t RBF_CALL StreamClose(BufferedStream *, ProcData *) {
    ++log.streamCloses;
    return 0;
}

// Finds the record by its position and leaves the read loop's place alone. The status is the
// host's answer to the record's break; an unknown position gives 0 without a callback.
int16_t RBF_CALL StreamReadRecord(BufferedStream *, uint32_t position, ProcData *proc) {
    FakeProc *p = P(proc);
    for (const Record &record : script.tables.at(p->table).records)
        if (record.position == position) return static_cast<int16_t>(DeliverRecord(p, record));
    return 0;
}

template <typename Fn>
FxRtn Generic(Fn fn) {
    return reinterpret_cast<FxRtn>(fn);
}

}  // namespace

void RBF_CALL GetRtns(FxRtn *table, uint16_t count) {
    // The order is the contract: the host finds each entry by its index, so an entry added or
    // moved here shifts those after it.
    FxRtn all[FX_ENTRY_COUNT] = {Generic(&StreamOpen),
                                 Generic(&StreamSection),
                                 Generic(&StreamRead),
                                 Generic(&StreamTell),
                                 Generic(&StreamSeek),
                                 Generic(&GetInfo),
                                 Generic(&GetData),
                                 Generic(&SetData),
                                 Generic(&LocalUp),
                                 Generic(&LocalDown),
                                 Generic(&AllocProc),
                                 Generic(&FreeProc),
                                 Generic(&SetUser),
                                 Generic(&SetSoRtn),
                                 Generic(&StreamClose),
                                 Generic(&GetSectionData),
                                 Generic(&SetSectionData),
                                 Generic(&StreamReadRecord),
                                 Generic(&Ignore),
                                 nullptr,
                                 nullptr,
                                 nullptr};
    // Copies no more than the caller has room for: a count of 4 gives StreamOpen to StreamTell,
    // and one above FX_ENTRY_COUNT leaves the rest of table untouched.
    for (uint16_t i = 0; i < count && i < FX_ENTRY_COUNT; ++i) table[i] = all[i];
}

FieldDef Def(const char *name, uint32_t typeCode, uint32_t formatCode, uint32_t classCode) {
    FieldDef def{};
    def.size = sizeof(FieldDef);
    def.width = 10;
    // A name too long for the array is cut and still ends in a NUL.
    std::snprintf(def.name, sizeof(def.name), "%s", name);
    def.typeCode = typeCode;
    def.formatCode = formatCode;
    def.classCode = classCode;
    return def;
}

FieldCall Bytes(std::vector<uint8_t> bytes) {
    FieldCall call;
    call.bytes = std::move(bytes);
    return call;
}

FieldCall NullField() {
    FieldCall call;
    call.null = true;
    return call;
}

FieldCall Text(const std::string &text, uint32_t more) {
    FieldCall call;
    call.kind = FieldCall::Text;
    // Copies the characters without a NUL; the length passed to the callback marks the end.
    call.bytes.assign(text.begin(), text.end());
    call.more = more;
    return call;
}

FieldCall NullText() {
    FieldCall call;
    call.kind = FieldCall::Text;
    call.null = true;
    return call;
}

FieldCall TextMore(const std::string &text, uint32_t more) {
    FieldCall call = Text(text, more);
    call.kind = FieldCall::TextMore;
    return call;
}

}  // namespace fake
