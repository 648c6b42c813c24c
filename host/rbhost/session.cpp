// SPDX-License-Identifier: MIT
#include "rbhost/session.h"

#include <cstring>
#include <utility>

#include "format/schema_name.h"
#include "values/value_text.h"

namespace rbhost {

// ------------------------------------------------------------------ kinds

const char *ColumnKindName(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Integer: return "integer";
        case ColumnKind::Real: return "real";
        case ColumnKind::Text: return "text";
        case ColumnKind::Date: return "date";
        case ColumnKind::Time: return "time";
        case ColumnKind::Decimal: return "decimal";
        case ColumnKind::Double: return "double";
        case ColumnKind::VarText: return "vartext";
        case ColumnKind::Other: return "other";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind is left out.
    return "other";
}

// VarText never comes from here: a definition only says Text, and BeginSection changes the kind
// once it has the stored column types.
ColumnKind KindOfFieldDef(const FieldDef &def) {
    // Integer and date columns share their typeCode and differ in formatCode.
    switch (def.typeCode) {
        case FIELD_TYPE_INTEGER:
            return def.formatCode == FIELD_FORMAT_DATE ? ColumnKind::Date : ColumnKind::Integer;
        case FIELD_TYPE_TIME: return ColumnKind::Time;
        case FIELD_TYPE_REAL: return ColumnKind::Real;
        case FIELD_TYPE_DOUBLE: return ColumnKind::Double;
        case FIELD_TYPE_DECIMAL: return ColumnKind::Decimal;
        case FIELD_TYPE_TEXT: return ColumnKind::Text;
        default: return ColumnKind::Other;
    }
}

std::string Section::TrimmedName() const {
    // Only blanks at the end go: " AB  " becomes " AB", and a name of nothing but blanks becomes
    // empty.
    size_t end = name.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// Returns nothing when the name is not accepted as a data file name. Otherwise a copy is rewritten
// in place, so the schema name has the same length as the data name.
std::optional<std::string> SchemaNameFor(std::string_view dataName) {
    if (!rbf::format::IsDataFileName(dataName.data(), dataName.size())) return std::nullopt;
    std::string schema(dataName);
    rbf::format::MakeSchemaName(schema.data(), schema.size());
    return schema;
}

// ------------------------------------------------------------------ callbacks

namespace {

// Callbacks carry two 32-bit user values, so the session's address travels in halves:
// 0x7F0012345678 is sent as 0x12345678 and 0x7F00, and SessionCallbacks::From joins them again.
uint32_t LowHalf(const void *p) {
    return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
}
uint32_t HighHalf(const void *p) {
    // Widened to 64 bits before the shift, since shifting a 32-bit uintptr_t by 32 is undefined.
    // With 32-bit pointers the high half is 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) >> 32);
}

// Fixed sizes of the values RTN_FIELD points at.
size_t FieldSize(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Integer:
        case ColumnKind::Real:
        case ColumnKind::Date:
        case ColumnKind::Time: return 4;
        case ColumnKind::Decimal:
        case ColumnKind::Double: return 8;
        // Text kinds and Other have no fixed size; with 0, FieldValue copies no bytes from the
        // pointer.
        default: return 0;
    }
}

// Registers routine, of the type the filter calls slot id with, under the name the trace shows.
template <typename Rtn>
void Register(SessionCalls &calls, ProcData *proc, int16_t id, Rtn routine, const char *name) {
    // The cast would accept any function. The check is in the explicit template argument at each
    // call: a handler whose signature differs from the slot's type does not compile.
    calls.SetSoRtn(id, reinterpret_cast<SoRtn>(routine), name, proc);
}

}  // namespace

std::string_view SectionNameText(const char *name) {
    // Reads at most 64 bytes, so a name without a terminator still ends. The result is a view of
    // the caller's memory, not a copy.
    return name != nullptr ? std::string_view(name, strnlen(name, 64)) : std::string_view();
}

namespace {

// ReadFieldValue, inline for the session's own field callback.
inline Value FieldValue(ColumnKind kind, const void *pointer) {
    Value value;
    value.kind = kind;
    // The kind alone decides how many bytes are read, so for a kind of fixed size the pointer must
    // not be null; OnField handles null before it calls this.
    value.rawSize = static_cast<uint8_t>(FieldSize(kind));
    // Copies of a constant size, each a single load and store.
    if (value.rawSize == 8) std::memcpy(value.raw, pointer, 8);
    else if (value.rawSize == 4) std::memcpy(value.raw, pointer, 4);
    // Decoding starts from the copy in raw, so the filter's pointer needs no alignment and the
    // consumer gets the stored bytes along with the decoded value.
    switch (kind) {
        case ColumnKind::Integer: std::memcpy(&value.integer, value.raw, 4); break;
        case ColumnKind::Real: value.real = rbexport::RealFromBytes(value.raw); break;
        case ColumnKind::Date: std::memcpy(value.date, value.raw, 4); break;
        case ColumnKind::Time: std::memcpy(&value.time, value.raw, 4); break;
        case ColumnKind::Decimal: std::memcpy(value.decimal.bytes, value.raw, 8); break;
        case ColumnKind::Double: value.dbl = rbexport::DoubleFromBytes(value.raw); break;
        default: break;
    }
    return value;
}

}  // namespace

Value ReadFieldValue(ColumnKind kind, const void *pointer) { return FieldValue(kind, pointer); }

inline void Session::EmitValue(Value &value) {
    // valueIndex_ is the number of columns already dealt with in this record and so also the index
    // of the next one. It moves on before the consumer is called, so a consumer that throws does
    // not leave it behind.
    value.column = valueIndex_++;
    consumer_.OnValue(value);
}

struct SessionCallbacks {
    static Session *From(uint32_t user1, uint32_t user2) {
        uint64_t address = static_cast<uint64_t>(user2) << 32 | user1;
        // The second test matters with 32-bit pointers: a high half other than 0 cannot be part of
        // an address there, and the cast would silently drop it.
        if (address == 0 || static_cast<uint64_t>(static_cast<uintptr_t>(address)) != address)
            return nullptr;
        auto *session = reinterpret_cast<Session *>(static_cast<uintptr_t>(address));
        // The destructor sets magic_ to 0, so the value is right only between construction and
        // destruction.
        return session->magic_ == Session::kMagic ? session : nullptr;
    }

    // Runs a handler; an exception is kept for the session call that is running.
    template <typename F>
    static void Guard(Session *s, F &&handler) {
        // After one exception the later handlers are skipped until RethrowPending has run, so the
        // first error is the one the caller sees. It is kept and not thrown here because it must
        // not unwind through the filter's frames.
        if (s->pending_) return;
        try {
            handler();
        } catch (...) {
            s->pending_ = std::current_exception();
        }
    }

    static int32_t RBF_CALL Break(uint32_t code, uint32_t position, uint32_t u1, uint32_t u2) {
        Session *s = From(u1, u2);
        // Without a session nobody can take the data, so the filter is told to stop.
        if (s == nullptr) return 1;
        int32_t answer = 1;
        Guard(s, [&] { answer = s->so_->OnBreak(code, position); });
        // The exception may come from an earlier callback, such as OnField, in which case OnBreak
        // did not run. The answer 1 ends the filter's read so that Read can rethrow.
        if (s->pending_) answer = 1;
        // Only a record break counts as a pause. Section and end breaks are answered with 1 as
        // well, but they have flags of their own, set in OnBreak.
        if (code == BREAK_RECORD && answer != 0) s->sawStop_ = true;
        return answer;
    }
    static void RBF_CALL Field(const void *value, uint32_t u1, uint32_t u2) {
        // The other callbacks have this same form: find the session, run the handler under Guard,
        // and do nothing when there is no session.
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnField(value); });
    }
    static void RBF_CALL Text(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                              uint32_t u2) {
        // The last argument tells OnText that this piece starts a value; TextMore passes false for
        // a piece that continues one.
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnText(text, length, more, true); });
    }
    static void RBF_CALL TextMore(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                                  uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnText(text, length, more, false); });
    }
    static void RBF_CALL FieldsBegin(uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnFieldsBegin(); });
    }
    static void RBF_CALL FieldDefRtn(const FieldDef *def, uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnFieldDef(def); });
    }
    static void RBF_CALL FieldsEnd(uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnFieldsEnd(); });
    }
    static void RBF_CALL SectionType(uint32_t type, uint32_t a, uint32_t b, uint32_t u1,
                                     uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnSectionType(type, a, b); });
    }
    static void RBF_CALL SectionName(const char *name, uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnSectionName(name); });
    }
    static void RBF_CALL Slot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1,
                                uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->so_->OnSlot99(a, b, c, d); });
    }
};

// ------------------------------------------------------------------ session

Session::Session(const Filter &filter, Consumer &consumer, SessionOptions options)
    : filter_(filter), consumer_(consumer), options_(std::move(options)) {
    // With an observer the calls go through the tracing variant. Both are used as SessionCalls, so
    // the rest of the session does not differ.
    calls_ = options_.observer != nullptr ? TracedCalls(filter_.rtn(), *options_.observer)
                                          : std::make_unique<SessionCalls>(filter_.rtn());
    so_ = &calls_->Handler(*this);
    // The filter is given this address, so the session must stay where it was built for as long as
    // the filter may call back.
    user1_ = LowHalf(this);
    user2_ = HighHalf(this);
    // Room for joining long text values; a longer value makes the string grow, and clear() keeps
    // the storage.
    text_.reserve(1024);
}

Session::~Session() {
    try {
        // Close can report an anomaly to the consumer, and an exception that left a destructor
        // would end the program.
        Close();
    } catch (...) {
        // A consumer that throws from OnAnomaly while the session is torn down.
    }
    // Cleared only after Close, so that a callback arriving during the teardown still finds its
    // session.
    magic_ = 0;
}

void Session::Anomaly(const std::string &what) {
    // Counted and traced before the consumer hears of it, so both records stand even if OnAnomaly
    // throws. Inside a callback Guard catches that exception; elsewhere it goes to the caller.
    ++anomalyCount_;
    calls_->Anomaly(what);
    consumer_.OnAnomaly(what);
}

void Session::RethrowPending() {
    if (!pending_) return;
    // pending_ is emptied before the throw. Otherwise the same error would be thrown again by the
    // next call, and Guard would go on skipping every handler.
    std::exception_ptr error = std::exchange(pending_, nullptr);
    // BeginSection and Read refuse to work in this state; RestorePosition can lead out of it while
    // the stream is open.
    state_ = State::Failed;
    std::rethrow_exception(error);
}

OpenResult Session::OpenPath(const std::string &path) {
    OpenResult result;
    if (state_ != State::Idle) {
        result.status = OpenStatus::WrongState;
        return result;
    }
    int error = 0;
    DiskFile *file = calls_->OpenDataFile(path, &error);
    if (file == nullptr) {
        result.status = OpenStatus::DataFileNotOpened;
        result.systemError = error;
        return result;
    }
    // Stored before the open, so that the Close which OpenHostFile runs on most failures also
    // closes this file.
    ownFile_ = file;
    result = OpenHostFile(file->host(), options_.nameForFilter.value_or(path));
    // When no ProcData could be had, OpenHostFile returns without Close and the file is still
    // held. After a Close ownFile_ is already null, so the file is not closed twice.
    if (!result.ok() && ownFile_ != nullptr) {
        calls_->CloseDataFile(ownFile_);
        ownFile_ = nullptr;
    }
    return result;
}

void Session::RegisterCallbacks() {
    SessionCalls &calls = *calls_;
    // All registrations need proc_, and OpenHostFile makes them before FxStreamOpen, so the slots
    // are filled before the filter first works on the stream.
    Register<SoBreakRtn>(calls, proc_, RTN_BREAK, &SessionCallbacks::Break, "OnBreak");
    Register<SoFieldRtn>(calls, proc_, RTN_FIELD, &SessionCallbacks::Field, "OnField");
    Register<SoTextRtn>(calls, proc_, RTN_TEXT, &SessionCallbacks::Text, "OnText");
    Register<SoTextMoreRtn>(calls, proc_, RTN_TEXT_MORE, &SessionCallbacks::TextMore, "OnTextMore");
    Register<SoFieldsBeginRtn>(calls, proc_, RTN_FIELDS_BEGIN, &SessionCallbacks::FieldsBegin,
                               "OnFieldsBegin");
    Register<SoFieldDefRtn>(calls, proc_, RTN_FIELD_DEF, &SessionCallbacks::FieldDefRtn,
                            "OnFieldDef");
    Register<SoFieldsEndRtn>(calls, proc_, RTN_FIELDS_END, &SessionCallbacks::FieldsEnd,
                             "OnFieldsEnd");
    Register<SoSectionTypeRtn>(calls, proc_, RTN_SECTION_TYPE, &SessionCallbacks::SectionType,
                               "OnSectionType");
    Register<SoSectionNameRtn>(calls, proc_, RTN_SECTION_NAME, &SessionCallbacks::SectionName,
                               "OnSectionName");
    Register<SoSlot99Rtn>(calls, proc_, RTN_SLOT99, &SessionCallbacks::Slot99, "OnSlot99");
    // These two values come back as the last two arguments of every callback, from which From
    // finds the session.
    calls.SetUser(user1_, user2_, proc_);
}

OpenResult Session::OpenHostFile(HostFile *data, const std::string &nameForFilter) {
    OpenResult result;
    // state_ stays Idle until the stream is open, so proc_ is tested too: it refuses a second open
    // made from a callback while the first is still running.
    if (state_ != State::Idle || proc_ != nullptr) {
        result.status = OpenStatus::WrongState;
        return result;
    }
    // Kept to be compared in Close with what FxLocalDown gives back. It need not be the pointer
    // the caller passed in.
    data_ = calls_->FileForFilter(data, nameForFilter);
    nameForFilter_ = nameForFilter;

    proc_ = calls_->AllocProc();
    if (proc_ == nullptr) {
        result.status = OpenStatus::OutOfMemory;
        return result;
    }
    stream_ = calls_->LocalUp(data_, proc_);
    if (stream_ == nullptr) {
        Close();
        result.status = OpenStatus::OutOfMemory;
        return result;
    }
    RegisterCallbacks();

    info_ = FileInfo{};
    // The filter's own number is kept in filterStatus, so a value that maps to UnexpectedStatus
    // can still be reported.
    result.filterStatus =
        calls_->StreamOpen(stream_, options_.fileType, nameForFilter_, &info_, proc_);
    switch (result.filterStatus) {
        case STREAM_OPEN_OK: result.status = OpenStatus::Ok; break;
        case STREAM_OPEN_REFUSED: result.status = OpenStatus::Refused; break;
        case STREAM_OPEN_NO_SCHEMA: result.status = OpenStatus::SchemaNotOpened; break;
        default: result.status = OpenStatus::UnexpectedStatus; break;
    }
    if (!result.ok()) {
        // opened_ is still false here, so Close releases the stream and the ProcData without
        // calling FxStreamClose. The session ends up Idle and may be opened again.
        Close();
        state_ = State::Idle;
        return result;
    }
    opened_ = true;
    state_ = State::SectionPending;
    return result;
}

bool Session::BeginSection() {
    // Works once after the open and once after each section break. In any other state nothing is
    // called and nothing changes.
    if (state_ != State::SectionPending) return false;
    // Emptied before the filter call, because the handlers fill section_ while FxStreamSection is
    // running.
    section_ = Section{};
    recordsInSection_ = 0;
    ResetRecord();
    // The definition handlers look at this flag and report an anomaly when they are called outside
    // FxStreamSection.
    inSectionCall_ = true;
    int16_t status = calls_->StreamSection(stream_, proc_);
    inSectionCall_ = false;
    // A nonzero status is reported but does not end the section; only an exception does.
    if (status != 0) Anomaly("FxStreamSection returned " + std::to_string(status));
    RethrowPending();

    // The stored types tell text from variable text and give text columns' stored widths.
    SectionData stored{};
    PositionData where{};
    calls_->GetSectionData(&stored, proc_);
    calls_->GetData(&where, proc_);
    section_.tableIndex = where.tableIndex;
    section_.recordCount = static_cast<uint16_t>(stored.recordCount);  // as the filter counts it
    // A negative count becomes 0, since the cast alone would turn it into a huge number. The upper
    // limit bounds the index into stored.columns below.
    size_t storedCount = stored.columnCount > 0 ? static_cast<size_t>(stored.columnCount) : 0;
    if (storedCount > RBF_MAX_COLUMNS) storedCount = RBF_MAX_COLUMNS;
    if (storedCount != section_.columns.size())
        Anomaly("section has " + std::to_string(section_.columns.size()) +
                " field definitions but SectionData has " + std::to_string(stored.columnCount) +
                " columns");
    // Runs to the smaller of the two counts: with 5 definitions and 3 stored columns, the last two
    // keep the defaults of Column.
    for (size_t i = 0; i < section_.columns.size() && i < storedCount; ++i) {
        Column &column = section_.columns[i];
        column.storedType = stored.columns[i].type;
        column.storedWidth = stored.columns[i].width;
        // The sign is dropped for the comparison only, so COL_VARTEXT and its negative both mean
        // variable text; storedType keeps the sign.
        int absolute = column.storedType < 0 ? -column.storedType : column.storedType;
        if (absolute == COL_VARTEXT && column.kind == ColumnKind::Text)
            column.kind = ColumnKind::VarText;
    }
    // Set before the consumer is told, so a consumer that throws here leaves a session whose
    // records can still be read.
    state_ = State::InSection;
    consumer_.OnSectionReady(section_);
    return true;
}

ReadOutcome Session::Read() {
    if (state_ != State::InSection) return ReadOutcome::Failed;
    // The flags belong to one FxStreamRead call; a mark left from the last call would give a wrong
    // outcome.
    sawStop_ = sawSection_ = sawEof_ = false;
    int16_t status = calls_->StreamRead(stream_, proc_);
    if (status != 0) Anomaly("FxStreamRead returned " + std::to_string(status));
    // Must come before the flags are read: Break answers a failed record with a stop, which would
    // otherwise look like a normal pause.
    RethrowPending();
    if (sawEof_) {
        state_ = State::Finished;
        return ReadOutcome::Eof;
    }
    if (sawSection_) {
        state_ = State::SectionPending;
        return ReadOutcome::SectionBreak;
    }
    if (sawStop_) return ReadOutcome::Paused;
    // Every regular return follows a break that was answered with 1. With none of the flags set
    // the place in the stream is unknown, so the session stops here.
    Anomaly("FxStreamRead returned although no break was answered with a stop");
    state_ = State::Failed;
    return ReadOutcome::Failed;
}

RunStatus Session::Run() {
    for (;;) {
        if (state_ == State::SectionPending) BeginSection();
        // Run may be called again after Stopped, when it goes straight on to Read, and after the
        // end, when it answers Eof each time.
        if (state_ == State::Finished) return RunStatus::Eof;
        if (state_ != State::InSection) return RunStatus::Failed;
        switch (Read()) {
            case ReadOutcome::Paused: return RunStatus::Stopped;
            // Leaves the switch, not the loop; the next round begins the new section.
            case ReadOutcome::SectionBreak: break;
            case ReadOutcome::Eof: return RunStatus::Eof;
            case ReadOutcome::Failed: return RunStatus::Failed;
        }
    }
}

void Session::Close() {
    if (opened_) {
        // Cleared before the call, so that a Close called again cannot close the stream twice. The
        // handles below are set to null after release for the same reason.
        opened_ = false;
        calls_->StreamClose(stream_, proc_);
    }
    if (stream_ != nullptr) {
        HostFile *back = calls_->LocalDown(stream_);
        stream_ = nullptr;
        if (back != data_) Anomaly("FxLocalDown gave back another file than the data file");
    }
    if (proc_ != nullptr) {
        calls_->FreeProc(proc_);
        proc_ = nullptr;
    }
    // Only a file that OpenPath opened is closed here; one passed to OpenHostFile stays with the
    // caller. It goes last because the stream reads through it.
    if (ownFile_ != nullptr) {
        calls_->CloseDataFile(ownFile_);
        ownFile_ = nullptr;
    }
    data_ = nullptr;
    // A session that never got past its open stays Idle and can try again. Closed is final, as
    // both open calls demand Idle.
    if (state_ != State::Idle) state_ = State::Closed;
}

SavedPosition Session::SavePosition(bool withSectionData) {
    SavedPosition saved;
    // Without an open stream the result is an empty SavedPosition, and no error is reported.
    if (stream_ == nullptr || proc_ == nullptr) return saved;
    calls_->StreamTell(stream_, &saved.streamPosition);
    calls_->GetData(&saved.position, proc_);
    // Without the section data RestorePosition leaves the filter's current section data in place,
    // so such a position suits a return within the same section.
    if (withSectionData) {
        saved.section.emplace();
        calls_->GetSectionData(&*saved.section, proc_);
    }
    // The host's own copy of the section goes along, so that after a restore the values are
    // matched to the right columns.
    saved.view = section_;
    return saved;
}

int16_t Session::RestorePosition(const SavedPosition &saved) {
    if (stream_ == nullptr || proc_ == nullptr) return 1;
    // FxStreamSeek goes to the position in the block's first 4 bytes.
    uint8_t block[sizeof(PositionData)];
    std::memcpy(block, &saved.position, sizeof(block));
    // The low byte goes first whatever the host's byte order: position 0x00012345 is written as 45
    // 23 01 00, over the first 4 bytes of the saved block.
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(saved.streamPosition >> (8 * i));
    calls_->SetData(block, proc_);
    if (saved.section) calls_->SetSectionData(&*saved.section, proc_);
    // Comes after FxSetData because the seek takes its target from the block set there.
    int16_t status = calls_->StreamSeek(stream_, proc_);
    section_ = saved.view;
    // Drops the values and the open text of a record that was left halfway, so the next value
    // belongs to column 0.
    ResetRecord();
    // Holds also after the end or at a section break: the next Read goes on from the saved place.
    if (opened_) state_ = State::InSection;
    return status;
}

int16_t Session::ReadRecordAt(uint32_t position) {
    if (stream_ == nullptr || proc_ == nullptr || !opened_) return 0;
    // FxStreamReadRecord moves the data stream to the record and counts it in recordsDone: a
    // Read right after it would go on behind the re-decoded record and lose the records between.
    // So the place is taken before and given back after, as a saved position is.
    uint32_t streamPosition = 0;
    calls_->StreamTell(stream_, &streamPosition);
    PositionData place{};
    calls_->GetData(&place, proc_);
    // The record decoded here passes through OnBreak, which counts it like any other. The old
    // counts are put back below so that a record read again does not add to the totals.
    const uint64_t inSection = recordsInSection_;
    const uint64_t total = recordsTotal_;
    ResetRecord();
    // The values reach the consumer through the same callbacks as in Read, ending with
    // OnRecordEnd; its Flow has no effect on the session here.
    int16_t answer = calls_->StreamReadRecord(stream_, position, proc_);
    uint8_t block[sizeof(PositionData)];
    std::memcpy(block, &place, sizeof(block));
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(streamPosition >> (8 * i));
    calls_->SetData(block, proc_);
    calls_->StreamSeek(stream_, proc_);
    recordsInSection_ = inSection;
    recordsTotal_ = total;
    ResetRecord();
    // Rethrown only now, so the filter is back at its old place even when a handler failed.
    RethrowPending();
    return answer;
}

// ------------------------------------------------------------------ handlers

void Session::ResetRecord() {
    valueIndex_ = 0;
    textOpen_ = false;
    textNull_ = false;
    text_.clear();
}

void Session::FlushUnfinishedText(const char *why) {
    // What has arrived is still delivered after the report. That moves valueIndex_ on, so the
    // value that follows is not taken for this column.
    Anomaly(std::string("text value of column ") + std::to_string(valueIndex_) +
            " still expected more pieces at " + why);
    textOpen_ = false;
    Value value;
    value.kind = ColumnKind::Text;
    value.null = textNull_;
    value.text = text_;
    EmitValue(value);
}

int32_t Session::OnBreak(uint32_t code, uint32_t position) {
    int32_t answer = 1;
    if (code == BREAK_RECORD) {
        // Must come before the count is checked: with three columns and the last text still open,
        // valueIndex_ is 2 and becomes 3 only through the flush.
        FlushOpenText("the record end");
        if (valueIndex_ != section_.columns.size())
            Anomaly("record at " + std::to_string(position) + " had " +
                    std::to_string(valueIndex_) + " values for " +
                    std::to_string(section_.columns.size()) + " columns");
        ++recordsInSection_;
        ++recordsTotal_;
        // The counters are raised first, so they already include this record when the consumer is
        // called.
        Flow flow = consumer_.OnRecordEnd(position);
        answer = flow == Flow::Stop ? 1 : 0;
        ResetRecord();
    } else if (code == BREAK_SECTION || code == BREAK_EOF) {
        if (position != 0)
            Anomaly("break " + std::to_string(code) + " came with position " +
                    std::to_string(position));
        FlushOpenText("a section break");
        if (code == BREAK_SECTION) {
            // The flag is set before the consumer is called, so Read learns of the break even if
            // nothing else succeeds. The answer stays 1, which ends the filter's read; an unknown
            // code gets 1 too.
            sawSection_ = true;
            consumer_.OnSectionBreak();
        } else {
            sawEof_ = true;
            consumer_.OnEof();
        }
    } else {
        Anomaly("unknown break code " + std::to_string(code));
    }
    return answer;
}

std::optional<ColumnKind> Session::NextFieldKind() const {
    // A text value still open is closed by the field, which then belongs to the next column.
    size_t column = valueIndex_ + (textOpen_ ? 1 : 0);
    if (column >= section_.columns.size() || IsTextKind(section_.columns[column].kind))
        return std::nullopt;
    return section_.columns[column].kind;
}

void Session::OnField(const void *pointer) {
    FlushOpenText("a field value");
    size_t column = valueIndex_;
    if (column >= section_.columns.size()) {
        Anomaly("value for column " + std::to_string(column) + " of a table with " +
                std::to_string(section_.columns.size()) + " columns");
        // The value is dropped but its place is counted, so later values keep their columns and
        // the check at the record end sees the true number.
        ++valueIndex_;
        return;
    }
    ColumnKind kind = section_.columns[column].kind;
    if (IsTextKind(kind)) {
        Anomaly("field value for text column " + std::to_string(column));
        ++valueIndex_;
        return;
    }
    // A null pointer stands for a null value: nothing is decoded, and only the kind and the null
    // mark are set.
    Value value = pointer != nullptr ? FieldValue(kind, pointer) : Value{};
    if (pointer == nullptr) {
        value.kind = kind;
        value.null = true;
    }
    EmitValue(value);
}

void Session::OnText(const char *text, uint32_t length, uint32_t more, bool first) {
    if (first) {
        FlushOpenText("the start of another text value");
        text_.clear();
        // The first piece alone decides whether the value is null.
        textNull_ = text == nullptr;
        textOpen_ = true;
    } else if (!textOpen_) {
        // A stray continuation is reported and then treated as the start of a value, so its text
        // is not lost.
        Anomaly("text continuation without a first piece, column " + std::to_string(valueIndex_));
        text_.clear();
        textNull_ = false;
        textOpen_ = true;
    }
    if (length > RBF_TEXT_PIECE_MAX) {
        Anomaly("text piece of " + std::to_string(length) + " bytes");
        // Limits how much is read from the filter's buffer; the bytes beyond the limit are left
        // out of the value.
        length = RBF_TEXT_PIECE_MAX;
    }
    // A value of one piece is handed on from the filter's own buffer; the pieces of a longer
    // one are joined in text_, which keeps its storage from value to value.
    const bool onePiece = first && more == 0;
    if (text != nullptr) {
        // A piece of 200 bytes with more nonzero, then one of 50 with more 0, reaches the consumer
        // as a single value of 250 bytes.
        if (!onePiece) text_.append(text, length);
    } else if (!first) {
        Anomaly("text continuation without text, column " + std::to_string(valueIndex_));
    }
    if (more == 0) {
        textOpen_ = false;
        // A text for a column of another kind is reported but still delivered, as Text; OnField
        // drops a value in the opposite case.
        if (valueIndex_ < section_.columns.size() &&
            !IsTextKind(section_.columns[valueIndex_].kind))
            Anomaly("text value for " +
                    std::string(ColumnKindName(section_.columns[valueIndex_].kind)) + " column " +
                    std::to_string(valueIndex_));
        else if (valueIndex_ >= section_.columns.size())
            Anomaly("value for column " + std::to_string(valueIndex_) + " of a table with " +
                    std::to_string(section_.columns.size()) + " columns");
        Value value;
        value.kind = ColumnKind::Text;
        value.null = textNull_;
        // The text lies in the filter's buffer or in text_, both of which are used again, so a
        // consumer must copy what it wants to keep. A null value of one piece gets the emptied
        // text_.
        value.text = onePiece && text != nullptr ? std::string_view(text, length) : text_;
        EmitValue(value);
    }
}

void Session::OnSectionType(uint32_t type, uint32_t a, uint32_t b) {
    // As in the other definition handlers, a call at the wrong time is reported and then carried
    // out all the same.
    if (!inSectionCall_) Anomaly("section type outside FxStreamSection");
    section_.typeArgs[0] = type;
    section_.typeArgs[1] = a;
    section_.typeArgs[2] = b;
    consumer_.OnSectionBegin(type, a, b);
}

void Session::OnSectionName(const char *name) {
    if (!inSectionCall_) Anomaly("section name outside FxStreamSection");
    section_.name.assign(SectionNameText(name));
    consumer_.OnSectionName(section_.name);
}

void Session::OnFieldsBegin() {
    if (!inSectionCall_) Anomaly("field definitions outside FxStreamSection");
    // A second list of definitions replaces the first instead of adding to it, so a column's index
    // is its place in the latest list.
    section_.columns.clear();
    consumer_.OnFieldsBegin();
}

void Session::OnFieldDef(const FieldDef *def) {
    if (!inSectionCall_) Anomaly("field definition outside FxStreamSection");
    // A different size is only reported; the copy below takes sizeof(FieldDef) bytes in any case.
    if (def->size != sizeof(FieldDef))
        Anomaly("field definition of size " + std::to_string(def->size));
    Column column;
    std::memcpy(&column.def, def, sizeof(FieldDef));
    // The name may fill its array without a terminator, so the length is bounded by the array.
    column.name.assign(def->name, strnlen(def->name, sizeof(def->name)));
    column.kind = KindOfFieldDef(*def);
    section_.columns.push_back(std::move(column));
    // The consumer gets the session's own copy, which does not depend on the filter's memory.
    consumer_.OnFieldDef(section_.columns.back().def);
}

// The stored types are not known yet, so variable text still shows as Text here; the final kinds
// come with OnSectionReady.
void Session::OnFieldsEnd() { consumer_.OnFieldsEnd(); }

void Session::OnSlot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The arguments are kept as they came, and unlike the handlers above this one accepts them at
    // any time.
    section_.slot99Args[0] = a;
    section_.slot99Args[1] = b;
    section_.slot99Args[2] = c;
    section_.slot99Args[3] = d;
    consumer_.OnSlot99(a, b, c, d);
}

}  // namespace rbhost
