// SPDX-License-Identifier: MIT
#include "filter_session.h"

namespace rbtest {

// Runs one filter session over in-memory files by calling the filter only through the routine
// table that FxGetRtns fills. The constructor has to go in this order: Entry reads that table,
// proc comes from it, the host-side data file gives LocalUp its stream, and the recorder registers
// its routines with proc. After that, Open, Section and Read work on the same stream and proc, and
// ReadAll loops over them, steering by the breaks found in rec.
FilterSession::FilterSession(const BuiltDatabase &db, const std::string *schemaKey)
    : dataName(db.dataName) {
    fs.Add(db.dataName, db.data);
    fs.Add(schemaKey != nullptr ? *schemaKey : db.schemaName, db.schema);
    FxGetRtns(rtns.data(), static_cast<uint16_t>(rtns.size()));
    proc = Entry<FxAllocProcFn>(FX_ENTRY_ALLOC_PROC)();
    data = &fs.OpenHostSide(db.dataName);
    Entry<FxLocalUpFn>(FX_ENTRY_LOCAL_UP)(data->host(), &stream, proc);
    rec.Register(rtns.data(), proc);
    rec.SetReadAll();
}

FilterSession::~FilterSession() {
    // Undoes the set-up in reverse: stream, then proc. Members are destroyed only after this body,
    // so fs and rec still exist while the filter closes.
    if (opened) Close();
    HostFile *back = nullptr;
    if (stream != nullptr) Entry<FxLocalDownFn>(FX_ENTRY_LOCAL_DOWN)(stream, &back);
    if (proc != nullptr) Entry<FxFreeProcFn>(FX_ENTRY_FREE_PROC)(proc);
}

int16_t FilterSession::Open(uint16_t fileType) { return Open(fileType, dataName.c_str()); }

int16_t FilterSession::Open(uint16_t fileType, const char *name) {
    FileInfo info{};
    int16_t status =
        Entry<FxStreamOpenFn>(FX_ENTRY_STREAM_OPEN)(stream, fileType, name, &info, proc);
    // A failed open leaves this false, so the destructor skips FxStreamClose.
    opened = status == 0;
    return status;
}

int16_t FilterSession::Section() {
    return Entry<FxStreamSectionFn>(FX_ENTRY_STREAM_SECTION)(stream, proc);
}

int16_t FilterSession::Read() { return Entry<FxStreamReadFn>(FX_ENTRY_STREAM_READ)(stream, proc); }

int16_t FilterSession::ReadRecord(uint32_t position) {
    return Entry<FxStreamReadRecordFn>(FX_ENTRY_STREAM_READ_RECORD)(stream, position, proc);
}

uint32_t FilterSession::Tell() {
    uint32_t position = 0;
    Entry<FxStreamTellFn>(FX_ENTRY_STREAM_TELL)(stream, &position);
    return position;
}

int16_t FilterSession::Seek() { return Entry<FxStreamSeekFn>(FX_ENTRY_STREAM_SEEK)(stream, proc); }

PositionData FilterSession::GetPosition() {
    PositionData position;
    Entry<FxGetDataFn>(FX_ENTRY_GET_DATA)(&position, proc);
    return position;
}

void FilterSession::SetPosition(const PositionData &position) {
    Entry<FxSetDataFn>(FX_ENTRY_SET_DATA)(&position, proc);
}

SectionData FilterSession::GetSection() {
    SectionData section;
    Entry<FxGetSectionDataFn>(FX_ENTRY_GET_SECTION_DATA)(&section, proc);
    return section;
}

void FilterSession::SetSection(const SectionData &section) {
    Entry<FxSetSectionDataFn>(FX_ENTRY_SET_SECTION_DATA)(&section, proc);
}

int16_t FilterSession::Close() {
    // Cleared whatever status the close returns, so the destructor does not close a second time.
    opened = false;
    return Entry<FxStreamCloseFn>(FX_ENTRY_STREAM_CLOSE)(stream, proc);
}

std::string FilterSession::ReadAll(int maxReads) {
    Section();
    // maxReads ends the loop even when BREAK_EOF does not come, as with a record chain that loops.
    for (int reads = 0; reads < maxReads; ++reads) {
        Read();
        const std::vector<SoCall> &calls = rec.Calls();
        // Find the last break: a section break announces the next table, the end stops.
        uint32_t last = 0;
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->id == RTN_BREAK) {
                last = it->code();
                break;
            }
        if (last == BREAK_EOF) break;
        if (last == BREAK_SECTION) Section();
    }
    return rec.Trace();
}

}  // namespace rbtest
