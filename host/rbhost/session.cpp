#include "rbhost/session.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "rbhost/trace_text.h"
#include "rbhost/value_text.h"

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
    return "other";
}

ColumnKind KindOfFieldDef(const FieldDef &def) {
    // typeCode as the field definitions give it for each column type; integer and date share
    // typeCode 0 and differ in formatCode (6 for dates).
    constexpr uint32_t kDateFormatCode = 6;
    switch (def.typeCode) {
    case 0: return def.formatCode == kDateFormatCode ? ColumnKind::Date : ColumnKind::Integer;
    case 1: return ColumnKind::Time;
    case 2: return ColumnKind::Real;
    case 4: return ColumnKind::Double;
    case 8: return ColumnKind::Decimal;
    case 12: return ColumnKind::Text;
    default: return ColumnKind::Other;
    }
}

bool IsTextKind(ColumnKind kind) {
    return kind == ColumnKind::Text || kind == ColumnKind::VarText || kind == ColumnKind::Other;
}

std::string Section::TrimmedName() const {
    size_t end = name.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

const char *OpenStatusName(OpenStatus status) {
    switch (status) {
    case OpenStatus::Ok: return "opened";
    case OpenStatus::DataFileNotOpened: return "data file not opened";
    case OpenStatus::OutOfMemory: return "out of memory in the filter";
    case OpenStatus::Refused: return "refused by the filter";
    case OpenStatus::SchemaNotOpened: return "schema file not opened";
    case OpenStatus::UnexpectedStatus: return "unexpected status from FxStreamOpen";
    case OpenStatus::WrongState: return "session already open";
    }
    return "unknown";
}

std::optional<std::string> SchemaNameFor(std::string_view dataName) {
    if (dataName.empty()) return std::nullopt;
    size_t at = dataName.size() >= 5 ? dataName.size() - 5 : 0;
    if (dataName[at] != '2') return std::nullopt;
    std::string schema(dataName);
    schema[at] = '1';
    return schema;
}

// ------------------------------------------------------------------ callbacks

namespace {

uint32_t LowHalf(const void *p) {
    return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
}
uint32_t HighHalf(const void *p) {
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
    default: return 0;
    }
}

std::string DescribeFieldDef(const FieldDef &def) {
    std::string name(def.name, strnlen(def.name, sizeof(def.name)));
    char numbers[160];
    std::snprintf(numbers, sizeof(numbers),
                  " type=%u format=%u flags=0x%X options=0x%X class=%u}",
                  static_cast<unsigned>(def.typeCode), static_cast<unsigned>(def.formatCode),
                  static_cast<unsigned>(def.formatFlags),
                  static_cast<unsigned>(def.formatOptions), static_cast<unsigned>(def.classCode));
    return "{size=" + std::to_string(def.size) + " width=" + std::to_string(def.width) +
           " name=" + QuoteText(name) + numbers;
}

std::string DescribeValue(const Value &v) {
    switch (v.kind) {
    case ColumnKind::Integer: return std::to_string(v.integer);
    case ColumnKind::Real: return FloatText(v.real);
    case ColumnKind::Date: return DateText(DateDayNumber(v.date));
    case ColumnKind::Time: return TimeText(v.time);
    case ColumnKind::Decimal: return DecimalText(UnpackDecimal(v.decimal));
    case ColumnKind::Double: return DoubleText(v.dbl);
    default: return {};
    }
}

} // namespace

struct SessionCallbacks {
    static Session *From(uint32_t user1, uint32_t user2) {
        uint64_t address = static_cast<uint64_t>(user2) << 32 | user1;
        if (address == 0 || static_cast<uint64_t>(static_cast<uintptr_t>(address)) != address)
            return nullptr;
        auto *session = reinterpret_cast<Session *>(static_cast<uintptr_t>(address));
        return session->magic_ == Session::kMagic ? session : nullptr;
    }

    // Runs a handler; an exception is kept for the session call that is running.
    template <typename F>
    static void Guard(Session *s, F &&handler) {
        if (s->pending_) return;
        try {
            handler();
        } catch (...) {
            s->pending_ = std::current_exception();
        }
    }

    static int32_t RBF_CALL Break(uint32_t code, uint32_t position, uint32_t u1, uint32_t u2) {
        Session *s = From(u1, u2);
        if (s == nullptr) return 1;
        int32_t answer = 1;
        Guard(s, [&] { answer = s->OnBreak(code, position); });
        if (s->pending_) answer = 1;
        if (code == BREAK_RECORD && answer != 0) s->sawStop_ = true;
        return answer;
    }
    static void RBF_CALL Field(const void *value, uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnField(value); });
    }
    static void RBF_CALL Text(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                              uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnText(text, length, more, true); });
    }
    static void RBF_CALL TextMore(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                                  uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnText(text, length, more, false); });
    }
    static void RBF_CALL FieldsBegin(uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnFieldsBegin(); });
    }
    static void RBF_CALL FieldDefRtn(const FieldDef *def, uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnFieldDef(def); });
    }
    static void RBF_CALL FieldsEnd(uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnFieldsEnd(); });
    }
    static void RBF_CALL SectionType(uint32_t type, uint32_t a, uint32_t b, uint32_t u1,
                                     uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnSectionType(type, a, b); });
    }
    static void RBF_CALL SectionName(const char *name, uint32_t u1, uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnSectionName(name); });
    }
    static void RBF_CALL Slot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1,
                                uint32_t u2) {
        if (Session *s = From(u1, u2)) Guard(s, [&] { s->OnSlot99(a, b, c, d); });
    }
};

// ------------------------------------------------------------------ session

Session::Session(const Filter &filter, Consumer &consumer, SessionOptions options)
    : filter_(filter), consumer_(consumer), options_(std::move(options)) {
    user1_ = LowHalf(this);
    user2_ = HighHalf(this);
    text_.reserve(1024);
}

Session::~Session() {
    try {
        Close();
    } catch (...) {
        // A consumer that throws from OnAnomaly while the session is torn down.
    }
    magic_ = 0;
}

void Session::FileLines::OnFileOp(const std::string &line) { session_->TraceNested("  " + line); }

void Session::TraceCallBegin(std::string text) {
    callText_ = std::move(text);
    callFlushed_ = false;
}

void Session::TraceNested(const std::string &line) {
    if (!callFlushed_) {
        options_.observer->OnCallLine(callText_);
        callFlushed_ = true;
    }
    options_.observer->OnCallLine("  " + line);
}

void Session::TraceCallEnd(const std::string &result) {
    if (!callFlushed_) {
        options_.observer->OnCallLine(result.empty() ? callText_ : callText_ + " -> " + result);
        callFlushed_ = true;
    } else if (!result.empty()) {
        options_.observer->OnCallLine("-> " + result);
    }
}

void Session::Anomaly(const std::string &what) {
    ++anomalyCount_;
    if (tracing()) TraceNested("! " + what);
    consumer_.OnAnomaly(what);
}

void Session::RethrowPending() {
    if (!pending_) return;
    std::exception_ptr error = std::exchange(pending_, nullptr);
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
    DiskFile *file;
    {
        std::optional<DiskFileTrace> scope;
        if (tracing()) {
            scope.emplace(&fileLines_);
            TraceCallBegin("(host) open data file " + QuoteText(path));
        }
        file = DiskFile::Open(path, &error);
        if (tracing()) TraceCallEnd(file != nullptr ? "file" : "errno " + std::to_string(error));
    }
    if (file == nullptr) {
        result.status = OpenStatus::DataFileNotOpened;
        result.systemError = error;
        return result;
    }
    ownFile_ = file;
    result = OpenHostFile(file->host(), options_.nameForFilter.value_or(path));
    if (!result.ok() && ownFile_ != nullptr) {
        DiskFile::Close(ownFile_);
        ownFile_ = nullptr;
    }
    return result;
}

void Session::RegisterCallbacks() {
    FxSetSoRtnFn set = filter_.rtn().setSoRtn;
    FxSetSoBreak(set, &SessionCallbacks::Break, proc_);
    FxSetSoField(set, &SessionCallbacks::Field, proc_);
    FxSetSoText(set, &SessionCallbacks::Text, proc_);
    FxSetSoTextMore(set, &SessionCallbacks::TextMore, proc_);
    FxSetSoFieldsBegin(set, &SessionCallbacks::FieldsBegin, proc_);
    FxSetSoFieldDef(set, &SessionCallbacks::FieldDefRtn, proc_);
    FxSetSoFieldsEnd(set, &SessionCallbacks::FieldsEnd, proc_);
    FxSetSoSectionType(set, &SessionCallbacks::SectionType, proc_);
    FxSetSoSectionName(set, &SessionCallbacks::SectionName, proc_);
    FxSetSoSlot99(set, &SessionCallbacks::Slot99, proc_);
    if (tracing()) {
        static const char *const kNames[] = {
            "5 OnBreak", "9 OnField", "10 OnText", "11 OnTextMore", "13 OnFieldsBegin",
            "15 OnFieldDef", "17 OnFieldsEnd", "18 OnSectionType", "19 OnSectionName",
            "99 OnSlot99"};
        for (const char *name : kNames) {
            std::string text = name;
            size_t space = text.find(' ');
            TraceCallBegin("FxSetSoRtn(" + text.substr(0, space) + ", " + text.substr(space + 1) +
                           ", proc)");
            TraceCallEnd("");
        }
    }
    filter_.rtn().setUser(user1_, user2_, proc_);
    if (tracing()) {
        TraceCallBegin("FxSetUser(U1, U2, proc)");
        TraceCallEnd("");
    }
}

OpenResult Session::OpenHostFile(HostFile *data, const std::string &nameForFilter) {
    OpenResult result;
    if (state_ != State::Idle || proc_ != nullptr) {
        result.status = OpenStatus::WrongState;
        return result;
    }
    const Routines &rtn = filter_.rtn();
    data_ = data;
    nameForFilter_ = nameForFilter;
    std::optional<DiskFileTrace> scope;
    if (tracing()) scope.emplace(&fileLines_);

    if (tracing()) TraceCallBegin("FxAllocProc()");
    proc_ = rtn.allocProc();
    if (tracing()) TraceCallEnd(proc_ != nullptr ? "proc" : "NULL");
    if (proc_ == nullptr) {
        result.status = OpenStatus::OutOfMemory;
        return result;
    }

    if (tracing()) TraceCallBegin("FxLocalUp(file, &stream, proc)");
    stream_ = nullptr;
    rtn.localUp(data_, &stream_, proc_);
    if (tracing()) TraceCallEnd(stream_ != nullptr ? "stream" : "stream=NULL");
    if (stream_ == nullptr) {
        Close();
        result.status = OpenStatus::OutOfMemory;
        return result;
    }

    RegisterCallbacks();

    if (tracing())
        TraceCallBegin("FxStreamOpen(stream, " + std::to_string(options_.fileType) + ", " +
                       QuoteText(nameForFilter_) + ", &info, proc)");
    info_ = FileInfo{};
    result.filterStatus =
        rtn.streamOpen(stream_, options_.fileType, nameForFilter_.c_str(), &info_, proc_);
    if (tracing()) {
        std::string text = std::to_string(result.filterStatus);
        if (result.filterStatus == 0) {
            char described[128];
            std::snprintf(described, sizeof(described), "  info={marker=%u version=0x%X type=",
                          static_cast<unsigned>(info_.marker),
                          static_cast<unsigned>(info_.version));
            text += described;
            text += QuoteText(std::string_view(info_.typeName,
                                               strnlen(info_.typeName, sizeof(info_.typeName))));
            text += "}";
        }
        TraceCallEnd(text);
    }
    switch (result.filterStatus) {
    case 0: result.status = OpenStatus::Ok; break;
    case -2: result.status = OpenStatus::Refused; break;
    case -5: result.status = OpenStatus::SchemaNotOpened; break;
    default: result.status = OpenStatus::UnexpectedStatus; break;
    }
    if (!result.ok()) {
        scope.reset();
        Close();
        state_ = State::Idle;
        return result;
    }
    opened_ = true;
    state_ = State::SectionPending;
    return result;
}

bool Session::BeginSection() {
    if (state_ != State::SectionPending) return false;
    const Routines &rtn = filter_.rtn();
    section_ = Section{};
    recordsInSection_ = 0;
    ResetRecord();
    {
        std::optional<DiskFileTrace> scope;
        if (tracing()) {
            scope.emplace(&fileLines_);
            TraceCallBegin("FxStreamSection(stream, proc)");
        }
        inSectionCall_ = true;
        int16_t status = rtn.streamSection(stream_, proc_);
        inSectionCall_ = false;
        if (tracing()) TraceCallEnd(std::to_string(status));
        if (status != 0) Anomaly("FxStreamSection returned " + std::to_string(status));
    }
    RethrowPending();

    // The stored types tell text from variable text and give text columns' stored widths.
    SectionData stored{};
    PositionData where{};
    rtn.getSectionData(&stored, proc_);
    rtn.getData(&where, proc_);
    if (tracing()) {
        TraceCallBegin("FxGetSectionData(&section, proc)");
        TraceCallEnd("columnCount=" + std::to_string(stored.columnCount) +
                     " recordCount=" + std::to_string(stored.recordCount));
        TraceCallBegin("FxGetData(&position, proc)");
        TraceCallEnd("tableIndex=" + std::to_string(where.tableIndex) +
                     " nextRecord=" + std::to_string(where.nextRecord));
    }
    section_.tableIndex = where.tableIndex;
    section_.recordCount = static_cast<uint16_t>(stored.recordCount); // as the filter counts it
    size_t storedCount = stored.columnCount > 0 ? static_cast<size_t>(stored.columnCount) : 0;
    if (storedCount > RBF_MAX_COLUMNS) storedCount = RBF_MAX_COLUMNS;
    if (storedCount != section_.columns.size())
        Anomaly("section has " + std::to_string(section_.columns.size()) +
                " field definitions but SectionData has " + std::to_string(stored.columnCount) +
                " columns");
    for (size_t i = 0; i < section_.columns.size() && i < storedCount; ++i) {
        Column &column = section_.columns[i];
        column.storedType = stored.columns[i].type;
        column.storedWidth = stored.columns[i].width;
        int absolute = column.storedType < 0 ? -column.storedType : column.storedType;
        if (absolute == COL_VARTEXT && column.kind == ColumnKind::Text)
            column.kind = ColumnKind::VarText;
    }
    state_ = State::InSection;
    consumer_.OnSectionReady(section_);
    return true;
}

ReadOutcome Session::Read() {
    if (state_ != State::InSection) return ReadOutcome::Failed;
    sawStop_ = sawSection_ = sawEof_ = false;
    {
        std::optional<DiskFileTrace> scope;
        if (tracing()) {
            scope.emplace(&fileLines_);
            TraceCallBegin("FxStreamRead(stream, proc)");
        }
        int16_t status = filter_.rtn().streamRead(stream_, proc_);
        if (tracing()) TraceCallEnd(std::to_string(status));
        if (status != 0) Anomaly("FxStreamRead returned " + std::to_string(status));
    }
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
    Anomaly("FxStreamRead returned although no break was answered with a stop");
    state_ = State::Failed;
    return ReadOutcome::Failed;
}

RunStatus Session::Run() {
    for (;;) {
        if (state_ == State::SectionPending) BeginSection();
        if (state_ == State::Finished) return RunStatus::Eof;
        if (state_ != State::InSection) return RunStatus::Failed;
        switch (Read()) {
        case ReadOutcome::Paused: return RunStatus::Stopped;
        case ReadOutcome::SectionBreak: break;
        case ReadOutcome::Eof: return RunStatus::Eof;
        case ReadOutcome::Failed: return RunStatus::Failed;
        }
    }
}

void Session::Close() {
    const Routines &rtn = filter_.rtn();
    std::optional<DiskFileTrace> scope;
    if (tracing()) scope.emplace(&fileLines_);
    if (opened_) {
        opened_ = false;
        if (tracing()) TraceCallBegin("FxStreamClose(stream, proc)");
        int16_t status = rtn.streamClose(stream_, proc_);
        if (tracing()) TraceCallEnd(std::to_string(status));
    }
    if (stream_ != nullptr) {
        HostFile *back = nullptr;
        if (tracing()) TraceCallBegin("FxLocalDown(stream, &file)");
        rtn.localDown(stream_, &back);
        stream_ = nullptr;
        if (tracing()) TraceCallEnd(back == data_ ? "file" : "another file");
        if (back != data_) Anomaly("FxLocalDown gave back another file than the data file");
    }
    if (proc_ != nullptr) {
        if (tracing()) TraceCallBegin("FxFreeProc(proc)");
        rtn.freeProc(proc_);
        proc_ = nullptr;
        if (tracing()) TraceCallEnd("");
    }
    if (ownFile_ != nullptr) {
        if (tracing()) TraceCallBegin("(host) close data file");
        DiskFile::Close(ownFile_);
        ownFile_ = nullptr;
        if (tracing()) TraceCallEnd("");
    }
    data_ = nullptr;
    if (state_ != State::Idle) state_ = State::Closed;
}

SavedPosition Session::SavePosition(bool withSectionData) {
    SavedPosition saved;
    if (stream_ == nullptr || proc_ == nullptr) return saved;
    const Routines &rtn = filter_.rtn();
    int16_t status = rtn.streamTell(stream_, &saved.streamPosition);
    rtn.getData(&saved.position, proc_);
    if (withSectionData) {
        saved.section.emplace();
        rtn.getSectionData(&*saved.section, proc_);
    }
    if (tracing()) {
        TraceCallBegin("FxStreamTell(stream, &position)");
        TraceCallEnd(std::to_string(status) + " position=" + std::to_string(saved.streamPosition));
        TraceCallBegin("FxGetData(&position, proc)");
        TraceCallEnd("");
        if (withSectionData) {
            TraceCallBegin("FxGetSectionData(&section, proc)");
            TraceCallEnd("");
        }
    }
    saved.view = section_;
    return saved;
}

int16_t Session::RestorePosition(const SavedPosition &saved) {
    if (stream_ == nullptr || proc_ == nullptr) return 1;
    const Routines &rtn = filter_.rtn();
    // FxStreamSeek goes to the position in the block's first 4 bytes.
    uint8_t block[sizeof(PositionData)];
    std::memcpy(block, &saved.position, sizeof(block));
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(saved.streamPosition >> (8 * i));
    std::optional<DiskFileTrace> scope;
    if (tracing()) scope.emplace(&fileLines_);
    rtn.setData(block, proc_);
    if (tracing()) {
        TraceCallBegin("FxSetData(&position, proc)");
        TraceCallEnd("seekPos=" + std::to_string(saved.streamPosition));
    }
    if (saved.section) {
        rtn.setSectionData(&*saved.section, proc_);
        if (tracing()) {
            TraceCallBegin("FxSetSectionData(&section, proc)");
            TraceCallEnd("");
        }
    }
    if (tracing()) TraceCallBegin("FxStreamSeek(stream, proc)");
    int16_t status = rtn.streamSeek(stream_, proc_);
    if (tracing()) TraceCallEnd(std::to_string(status));
    section_ = saved.view;
    ResetRecord();
    if (opened_) state_ = State::InSection;
    return status;
}

int16_t Session::ReadRecordAt(uint32_t position) {
    if (stream_ == nullptr || proc_ == nullptr || !opened_) return 0;
    ResetRecord();
    int16_t answer;
    {
        std::optional<DiskFileTrace> scope;
        if (tracing()) {
            scope.emplace(&fileLines_);
            TraceCallBegin("FxStreamReadRecord(stream, " + std::to_string(position) + ", proc)");
        }
        answer = filter_.rtn().streamReadRecord(stream_, position, proc_);
        if (tracing()) TraceCallEnd(std::to_string(answer));
    }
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

void Session::EmitValue(Value &value) {
    value.column = valueIndex_++;
    consumer_.OnValue(value);
}

void Session::FlushOpenText(const char *why) {
    if (!textOpen_) return;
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
        FlushOpenText("the record end");
        if (valueIndex_ != section_.columns.size())
            Anomaly("record at " + std::to_string(position) + " had " +
                    std::to_string(valueIndex_) + " values for " +
                    std::to_string(section_.columns.size()) + " columns");
        ++recordsInSection_;
        ++recordsTotal_;
        if (tracing()) TraceNested("SO 5 Break(5, " + std::to_string(position) + ", U1, U2)");
        Flow flow = consumer_.OnRecordEnd(position);
        answer = flow == Flow::Stop ? 1 : 0;
        ResetRecord();
    } else if (code == BREAK_SECTION || code == BREAK_EOF) {
        if (tracing())
            TraceNested("SO 5 Break(" + std::to_string(code) + ", " + std::to_string(position) +
                        ", U1, U2)");
        if (position != 0)
            Anomaly("break " + std::to_string(code) + " came with position " +
                    std::to_string(position));
        FlushOpenText("a section break");
        if (code == BREAK_SECTION) {
            sawSection_ = true;
            consumer_.OnSectionBreak();
        } else {
            sawEof_ = true;
            consumer_.OnEof();
        }
    } else {
        if (tracing())
            TraceNested("SO 5 Break(" + std::to_string(code) + ", " + std::to_string(position) +
                        ", U1, U2)");
        Anomaly("unknown break code " + std::to_string(code));
    }
    if (tracing()) TraceNested("  answer " + std::to_string(answer));
    return answer;
}

void Session::OnField(const void *pointer) {
    FlushOpenText("a field value");
    Value value;
    size_t column = valueIndex_;
    if (column >= section_.columns.size()) {
        if (tracing()) TraceNested("SO 9 Field(?, U1, U2)");
        Anomaly("value for column " + std::to_string(column) + " of a table with " +
                std::to_string(section_.columns.size()) + " columns");
        ++valueIndex_;
        return;
    }
    value.kind = section_.columns[column].kind;
    if (IsTextKind(value.kind)) {
        if (tracing()) TraceNested("SO 9 Field(?, U1, U2)");
        Anomaly("field value for text column " + std::to_string(column));
        ++valueIndex_;
        return;
    }
    value.null = pointer == nullptr;
    if (!value.null) {
        value.rawSize = static_cast<uint8_t>(FieldSize(value.kind));
        std::memcpy(value.raw, pointer, value.rawSize);
        switch (value.kind) {
        case ColumnKind::Integer: std::memcpy(&value.integer, value.raw, 4); break;
        case ColumnKind::Real: value.real = RealFromBytes(value.raw); break;
        case ColumnKind::Date: std::memcpy(value.date, value.raw, 4); break;
        case ColumnKind::Time: std::memcpy(&value.time, value.raw, 4); break;
        case ColumnKind::Decimal: std::memcpy(value.decimal.bytes, value.raw, 8); break;
        case ColumnKind::Double: value.dbl = DoubleFromBytes(value.raw); break;
        default: break;
        }
    }
    if (tracing())
        TraceNested("SO 9 Field(" +
                    (value.null ? std::string("NULL")
                                : "&" + HexBytes(value.raw, value.rawSize) + " = " +
                                      DescribeValue(value)) +
                    ", U1, U2)");
    EmitValue(value);
}

void Session::OnText(const char *text, uint32_t length, uint32_t more, bool first) {
    if (tracing())
        TraceNested(std::string(first ? "SO 10 Text(" : "SO 11 TextMore(") +
                    (text == nullptr ? std::string("NULL")
                                     : QuoteText(std::string_view(
                                           text, length > RBF_TEXT_PIECE_MAX ? RBF_TEXT_PIECE_MAX
                                                                             : length))) +
                    ", " + std::to_string(length) + ", " + std::to_string(more) + ", U1, U2)");
    if (first) {
        FlushOpenText("the start of another text value");
        text_.clear();
        textNull_ = text == nullptr;
        textOpen_ = true;
    } else if (!textOpen_) {
        Anomaly("text continuation without a first piece, column " + std::to_string(valueIndex_));
        text_.clear();
        textNull_ = false;
        textOpen_ = true;
    }
    if (length > RBF_TEXT_PIECE_MAX) {
        Anomaly("text piece of " + std::to_string(length) + " bytes");
        length = RBF_TEXT_PIECE_MAX;
    }
    if (text != nullptr) {
        text_.append(text, length);
    } else if (!first) {
        Anomaly("text continuation without text, column " + std::to_string(valueIndex_));
    }
    if (more == 0) {
        textOpen_ = false;
        if (valueIndex_ < section_.columns.size() && !IsTextKind(section_.columns[valueIndex_].kind))
            Anomaly("text value for " +
                    std::string(ColumnKindName(section_.columns[valueIndex_].kind)) +
                    " column " + std::to_string(valueIndex_));
        else if (valueIndex_ >= section_.columns.size())
            Anomaly("value for column " + std::to_string(valueIndex_) + " of a table with " +
                    std::to_string(section_.columns.size()) + " columns");
        Value value;
        value.kind = ColumnKind::Text;
        value.null = textNull_;
        value.text = text_;
        EmitValue(value);
    }
}

void Session::OnSectionType(uint32_t type, uint32_t a, uint32_t b) {
    if (tracing())
        TraceNested("SO 18 SectionType(" + std::to_string(type) + ", " + std::to_string(a) +
                    ", " + std::to_string(b) + ", U1, U2)");
    if (!inSectionCall_) Anomaly("section type outside FxStreamSection");
    section_.typeArgs[0] = type;
    section_.typeArgs[1] = a;
    section_.typeArgs[2] = b;
    consumer_.OnSectionBegin(type, a, b);
}

void Session::OnSectionName(const char *name) {
    // A table name is at most 8 characters; a name without its NUL is cut at 64.
    std::string_view view = name != nullptr ? std::string_view(name, strnlen(name, 64)) : "";
    if (tracing()) TraceNested("SO 19 SectionName(" + QuoteText(view) + ", U1, U2)");
    if (!inSectionCall_) Anomaly("section name outside FxStreamSection");
    section_.name.assign(view);
    consumer_.OnSectionName(section_.name);
}

void Session::OnFieldsBegin() {
    if (tracing()) TraceNested("SO 13 FieldsBegin(U1, U2)");
    if (!inSectionCall_) Anomaly("field definitions outside FxStreamSection");
    section_.columns.clear();
    consumer_.OnFieldsBegin();
}

void Session::OnFieldDef(const FieldDef *def) {
    if (tracing()) TraceNested("SO 15 FieldDef(" + DescribeFieldDef(*def) + ", U1, U2)");
    if (!inSectionCall_) Anomaly("field definition outside FxStreamSection");
    if (def->size != sizeof(FieldDef))
        Anomaly("field definition of size " + std::to_string(def->size));
    Column column;
    std::memcpy(&column.def, def, sizeof(FieldDef));
    column.name.assign(def->name, strnlen(def->name, sizeof(def->name)));
    column.kind = KindOfFieldDef(*def);
    section_.columns.push_back(std::move(column));
    consumer_.OnFieldDef(section_.columns.back().def);
}

void Session::OnFieldsEnd() {
    if (tracing()) TraceNested("SO 17 FieldsEnd(U1, U2)");
    consumer_.OnFieldsEnd();
}

void Session::OnSlot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (tracing())
        TraceNested("SO 99 Slot99(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
                    std::to_string(c) + ", " + std::to_string(d) + ", U1, U2)");
    section_.slot99Args[0] = a;
    section_.slot99Args[1] = b;
    section_.slot99Args[2] = c;
    section_.slot99Args[3] = d;
    consumer_.OnSlot99(a, b, c, d);
}

} // namespace rbhost
