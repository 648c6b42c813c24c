// SPDX-License-Identifier: MIT
// Whole sessions through the routine table, from a schema file, a data file and a host script
// (session_script.h). The host keeps to the calling order but otherwise does what a host may
// do or get wrong: any file type and name, break answers of every kind (zeros included), save
// points and restores, PositionData and SectionData altered or made up, FxStreamReadRecord at
// any position, host operations that fail, short reads, a data file moved between calls,
// allocations that fail, reads after a refused open, and even calls made from inside a break.
//
// Work is bounded by the input: at most kMaxOps operations, and break answers that read on are
// taken from the script (at most kMaxRecords of them to records); the host answers 1 otherwise.
//
// Besides the sanitizers, every call is checked against what the filter promises:
//   - names, field definitions and text pieces are terminated and lie within their records;
//   - break codes are 2, 3 or 5, and only BREAK_RECORD carries a position;
//   - FxStreamRead makes breaks until one answers nonzero in its low 16 bits or a section
//     break or the end comes, which always ends it; past the end, every read reports BREAK_EOF
//     again and decodes nothing, until a position is given back or the file is opened again;
//   - a table delivers at most three records per record header the data file can hold;
//   - every file the filter opened is closed once, the data file never, no memory is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "catalog/table_catalog.h"
#include "fuzz_check.h"
#include "mem_host_file.h"
#include "platform/global_memory.h"
#include "proc_data.h"
#include "rbfilter.h"
#include "session_script.h"

namespace {

using rbtest::MemFile;
using rbtest::MemFileSystem;
using rbtest::OpKind;

constexpr int kMaxOps = 96;
constexpr int kMaxRecords = 64;
constexpr int kSlots = 4;
constexpr std::size_t kMaxSeen = 64;
const char *const kDataKey = "DATA";

// Bytes of the input in order; 0 past its end.
struct Break {
    uint32_t code;
    int32_t answer;
};

struct Saved {
    PositionData position{};
    SectionData section{};
};

volatile uint32_t g_sink;  // bytes the host looked at, so that every one of them is read

void Touch(const void *p, std::size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += b[i];
    g_sink = g_sink + sum;
}

class Session;
Session *g_session = nullptr;  // the SO routines find the host through it: one session at a time

class Session {
public:
    Session(const std::vector<uint8_t> &schema, const std::vector<uint8_t> &data, Reader &script);
    ~Session();
    void Run(Reader &script);

    // ---------------------------------------------------------------- the SO routines
    static int32_t RBF_CALL OnBreak(uint32_t code, uint32_t position, uint32_t u1, uint32_t u2);
    static void RBF_CALL OnField(const void *value, uint32_t u1, uint32_t u2);
    static void RBF_CALL OnText(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                                uint32_t u2);
    static void RBF_CALL OnTextMore(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                                    uint32_t u2);
    static void RBF_CALL OnFieldsBegin(uint32_t u1, uint32_t u2);
    static void RBF_CALL OnFieldDef(const FieldDef *def, uint32_t u1, uint32_t u2);
    static void RBF_CALL OnFieldsEnd(uint32_t u1, uint32_t u2);
    static void RBF_CALL OnSectionType(uint32_t type, uint32_t a, uint32_t b, uint32_t u1,
                                       uint32_t u2);
    static void RBF_CALL OnSectionName(const char *name, uint32_t u1, uint32_t u2);
    static void RBF_CALL OnSlot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1,
                                  uint32_t u2);

private:
    template <typename Fn>
    Fn Entry(int entry) const {
        return reinterpret_cast<Fn>(rtns_[entry - 1]);
    }
    static Session &Host(uint32_t u1, uint32_t u2) {
        Session &s = *g_session;
        CHECK(u1 == s.user1_ && u2 == s.user2_);
        return s;
    }
    // A value the filter is handing over: count it when a top-level call makes it.
    void Value() {
        if (calls_ == 1) ++topValues_;
    }
    void SetRoutines();
    void Open();
    void SetPosition(const PositionData &p);
    void SetSection(const SectionData &s);
    int16_t Seek();
    void Save(int slot);
    void Read();
    void ReadRecord(uint32_t position);
    void RunHook(uint32_t position);
    MemFile *SchemaFile() const;
    void Fault(Reader &script);
    void ResetChain() {
        chainRecords_ = 0;
        ended_ = false;
        resetDuringCall_ = true;
    }

    MemFileSystem fs_;
    FxRtn rtns_[FX_ENTRY_COUNT] = {};
    ProcData *proc_ = nullptr;
    BufferedStream *stream_ = nullptr;
    MemFile *data_ = nullptr;
    std::string schemaKey_;
    std::string dataName_;
    uint16_t fileType_ = 0;
    std::size_t dataSize_ = 0;
    bool opened_ = false;
    uint32_t user1_ = 0x55AA0001u;
    uint32_t user2_ = 0x00C0FFEEu;

    std::deque<int32_t> answers_;
    int recordAnswers_ = 0;
    int calls_ = 0;                 // calls into the filter in progress
    std::vector<Break> topBreaks_;  // breaks of the current top-level call
    int topValues_ = 0;             // values, texts and field definitions of it
    bool readActive_ = false;       // a top-level FxStreamRead is in progress
    bool breakSet_ = true;          // slot 5 holds OnBreak
    uint64_t chainRecords_ = 0;     // records the read loop delivered since the chain restarted
    bool ended_ = false;            // a read reported the end, and no position came back since
    bool resetDuringCall_ = false;
    int hook_ = -1;
    std::vector<uint32_t> seen_;
    Saved slots_[kSlots];
};

// ---------------------------------------------------------------- the SO routines

int32_t RBF_CALL Session::OnBreak(uint32_t code, uint32_t position, uint32_t u1, uint32_t u2) {
    Session &s = Host(u1, u2);
    CHECK(code == BREAK_EOF || code == BREAK_SECTION || code == BREAK_RECORD);
    if (code == BREAK_RECORD) {
        if (s.seen_.size() < kMaxSeen) s.seen_.push_back(position);
        if (s.readActive_) {
            ++s.chainRecords_;
            CHECK(s.chainRecords_ <= 3 * (s.dataSize_ / 2 + 1) + 2);
        }
    } else {
        CHECK(position == 0);
        s.chainRecords_ = 0;
    }
    int32_t answer = 1;
    if (!s.answers_.empty()) {
        answer = s.answers_.front();
        s.answers_.pop_front();
    }
    if (code == BREAK_RECORD && ++s.recordAnswers_ > kMaxRecords) answer = 1;
    if (s.calls_ == 1) s.topBreaks_.push_back({code, answer});
    if (s.hook_ >= 0) s.RunHook(position);
    return answer;
}

void RBF_CALL Session::OnField(const void *value, uint32_t u1, uint32_t u2) {
    Session &s = Host(u1, u2);
    s.Value();
    // The value has the size of the decoder that made it, the one of the column being decoded.
    const int index = s.proc_->priv.work.columnIndex;
    CHECK(index >= 0 && index < RBF_MAX_COLUMNS);
    const int type = rbf::AbsoluteType(s.proc_->priv.section.columns[index].type);
    if (value != nullptr) Touch(value, type == COL_DECIMAL || type == COL_DOUBLE ? 8 : 4);
}

void RBF_CALL Session::OnText(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                              uint32_t u2) {
    Session &s = Host(u1, u2);
    s.Value();
    CHECK(length <= RBF_TEXT_PIECE_MAX && more <= 1);
    if (text == nullptr) {
        CHECK(length == 0 && more == 0);
        return;
    }
    Touch(text, length);
    CHECK(text[length] == '\0');
}

void RBF_CALL Session::OnTextMore(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                                  uint32_t u2) {
    CHECK(text != nullptr);
    OnText(text, length, more, u1, u2);
}

void RBF_CALL Session::OnFieldsBegin(uint32_t u1, uint32_t u2) { Host(u1, u2).Value(); }

void RBF_CALL Session::OnFieldDef(const FieldDef *def, uint32_t u1, uint32_t u2) {
    Host(u1, u2).Value();
    CHECK(def != nullptr);
    Touch(def, sizeof *def);
    CHECK(def->size == sizeof(FieldDef));
    CHECK(std::memchr(def->name, 0, sizeof def->name) != nullptr);
}

void RBF_CALL Session::OnFieldsEnd(uint32_t u1, uint32_t u2) { Host(u1, u2).Value(); }

void RBF_CALL Session::OnSectionType(uint32_t type, uint32_t a, uint32_t b, uint32_t u1,
                                     uint32_t u2) {
    Host(u1, u2).Value();
    CHECK(type == 2 && a == 0 && b == 0);
}

void RBF_CALL Session::OnSectionName(const char *name, uint32_t u1, uint32_t u2) {
    Host(u1, u2).Value();
    CHECK(name != nullptr);
    std::size_t n = 0;
    while (n < 9 && name[n] != '\0') ++n;  // byte by byte: never past the NUL
    CHECK(n < 9);
}

void RBF_CALL Session::OnSlot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1,
                                uint32_t u2) {
    Host(u1, u2).Value();
    CHECK(a == RBF_SLOT99_ARG1 && b == RBF_SLOT99_ARG2 && c == 0 && d == 0);
}

// ---------------------------------------------------------------- the host

Session::Session(const std::vector<uint8_t> &schema, const std::vector<uint8_t> &data,
                 Reader &script)
    : dataSize_(data.size()) {
    g_session = this;
    fs_.SetLogging(false);
    fileType_ = rbfuzz::kFileTypes[script.U8() % 8];
    const uint8_t how = script.U8();
    const rbfuzz::NameChoice &name = rbfuzz::kNames[how & 3];
    dataName_ = name.dataName != nullptr ? name.dataName : "C:\\" + std::string(190, 'D') + "2.RBF";
    schemaKey_ = name.schemaKey;
    const uint8_t dataLimit = script.U8();
    const uint8_t schemaLimit = script.U8();
    fs_.Add(kDataKey, data);
    fs_.Add(schemaKey_, schema);
    if (schemaLimit >= 0xF0) fs_.Config(schemaKey_).maxRead = (schemaLimit & 0x0Fu) * 37 + 1;

    FxGetRtns(rtns_, FX_ENTRY_COUNT);
    if ((how >> 2 & 3) != 0) rbf::platform::FailAllocationsAfter((how >> 2 & 3) - 1);
    proc_ = Entry<FxAllocProcFn>(FX_ENTRY_ALLOC_PROC)();
    if (proc_ == nullptr) return;
    data_ = &fs_.OpenHostSide(kDataKey);
    if (dataLimit >= 0xC0) data_->SetMaxRead((dataLimit & 0x3Fu) + 1);
    Entry<FxLocalUpFn>(FX_ENTRY_LOCAL_UP)(data_->host(), &stream_, proc_);
    if (stream_ == nullptr) return;  // the host must stop here
    SetRoutines();
    Entry<FxSetUserFn>(FX_ENTRY_SET_USER)(user1_, user2_, proc_);
    Open();
}

Session::~Session() {
    if (stream_ != nullptr) {
        if (opened_) Entry<FxStreamCloseFn>(FX_ENTRY_STREAM_CLOSE)(stream_, proc_);
        HostFile *back = nullptr;
        Entry<FxLocalDownFn>(FX_ENTRY_LOCAL_DOWN)(stream_, &back);
        CHECK(back == data_->host());
    }
    if (proc_ != nullptr) Entry<FxFreeProcFn>(FX_ENTRY_FREE_PROC)(proc_);
    for (const MemFile *file : fs_.Files()) {
        CHECK(file->opsAfterClose() == 0);
        CHECK(file->closeCount() == (file == data_ ? 0 : 1));
    }
    g_session = nullptr;
}

void Session::SetRoutines() {
    const auto set = Entry<FxSetSoRtnFn>(FX_ENTRY_SET_SO_RTN);
    FxSetSoBreak(set, &OnBreak, proc_);
    FxSetSoField(set, &OnField, proc_);
    FxSetSoText(set, &OnText, proc_);
    FxSetSoTextMore(set, &OnTextMore, proc_);
    FxSetSoFieldsBegin(set, &OnFieldsBegin, proc_);
    FxSetSoFieldDef(set, &OnFieldDef, proc_);
    FxSetSoFieldsEnd(set, &OnFieldsEnd, proc_);
    FxSetSoSectionType(set, &OnSectionType, proc_);
    FxSetSoSectionName(set, &OnSectionName, proc_);
    FxSetSoSlot99(set, &OnSlot99, proc_);
}

void Session::Open() {
    FileInfo info;
    ++calls_;
    const int16_t status = Entry<FxStreamOpenFn>(FX_ENTRY_STREAM_OPEN)(
        stream_, fileType_, dataName_.c_str(), &info, proc_);
    --calls_;
    CHECK(status == STREAM_OPEN_OK || status == STREAM_OPEN_REFUSED ||
          status == STREAM_OPEN_NO_SCHEMA);
    opened_ = status == STREAM_OPEN_OK;
    ResetChain();
}

void Session::SetPosition(const PositionData &p) {
    Entry<FxSetDataFn>(FX_ENTRY_SET_DATA)(&p, proc_);
    ResetChain();
}

void Session::SetSection(const SectionData &s) {
    Entry<FxSetSectionDataFn>(FX_ENTRY_SET_SECTION_DATA)(&s, proc_);
    chainRecords_ = 0;
    resetDuringCall_ = true;
}

int16_t Session::Seek() {
    ++calls_;
    const int16_t status = Entry<FxStreamSeekFn>(FX_ENTRY_STREAM_SEEK)(stream_, proc_);
    --calls_;
    CHECK(status == STREAM_SEEK_OK || status == STREAM_SEEK_NO_TABLE);
    chainRecords_ = 0;
    return status;
}

void Session::Save(int slot) {
    Saved &saved = slots_[slot];
    Entry<FxGetDataFn>(FX_ENTRY_GET_DATA)(&saved.position, proc_);
    Entry<FxGetSectionDataFn>(FX_ENTRY_GET_SECTION_DATA)(&saved.section, proc_);
    uint32_t at = 0;
    CHECK(Entry<FxStreamTellFn>(FX_ENTRY_STREAM_TELL)(stream_, &at) == 0);
    saved.position.seekPos = at;
}

void Session::Read() {
    const bool expectEnd = ended_;
    topBreaks_.clear();
    topValues_ = 0;
    resetDuringCall_ = false;
    readActive_ = true;
    ++calls_;
    CHECK(Entry<FxStreamReadFn>(FX_ENTRY_STREAM_READ)(stream_, proc_) == 0);
    --calls_;
    readActive_ = false;
    // Without a break routine the filter answers for the host, and the host sees no break.
    if (!breakSet_) {
        CHECK(topBreaks_.empty());
        return;
    }
    // Record breaks until one answers nonzero in its low 16 bits, or a section break or the end,
    // which ends the read whatever its answer; the last record of a table is followed by the
    // section break or the end in the same read, whatever its own answer.
    CHECK(!topBreaks_.empty());
    const Break &last = topBreaks_.back();
    const bool tableEnd = last.code != BREAK_RECORD;
    CHECK(tableEnd || (last.answer & 0xFFFF) != 0);
    for (std::size_t i = 0; i + 1 < topBreaks_.size(); ++i) {
        CHECK(topBreaks_[i].code == BREAK_RECORD);
        CHECK((topBreaks_[i].answer & 0xFFFF) == 0 || (tableEnd && i + 2 == topBreaks_.size()));
    }
    if (resetDuringCall_) return;
    if (expectEnd) CHECK(topBreaks_.size() == 1 && last.code == BREAK_EOF && topValues_ == 0);
    if (last.code == BREAK_EOF) ended_ = true;
}

void Session::ReadRecord(uint32_t position) {
    topBreaks_.clear();
    ++calls_;
    const int16_t status =
        Entry<FxStreamReadRecordFn>(FX_ENTRY_STREAM_READ_RECORD)(stream_, position, proc_);
    --calls_;
    // Outside the read loop: one record, one break, whose answer comes back; without a break
    // routine, the filter's own answer, 1.
    if (!breakSet_) {
        CHECK(topBreaks_.empty() && status == 1);
        return;
    }
    CHECK(topBreaks_.size() == 1 && topBreaks_[0].code == BREAK_RECORD);
    CHECK(status == static_cast<int16_t>(topBreaks_[0].answer));
}

// Done inside a break, which the host guide forbids: the filter must still stay within its
// bounds, and the session must still end.
void Session::RunHook(uint32_t position) {
    const int action = hook_;
    hook_ = -1;
    ++calls_;
    switch (action) {
        case 0: Save(kSlots - 1); break;
        case 1: {
            uint32_t at = 0;
            CHECK(Entry<FxStreamTellFn>(FX_ENTRY_STREAM_TELL)(stream_, &at) == 0);
            break;
        }
        case 2:
            Entry<FxStreamReadRecordFn>(FX_ENTRY_STREAM_READ_RECORD)(stream_, position, proc_);
            break;
        case 3: SetPosition(slots_[0].position); break;
        default: SetSection(slots_[0].section); break;
    }
    --calls_;
}

MemFile *Session::SchemaFile() const {
    MemFile *open = nullptr;
    for (MemFile *file : fs_.FilesNamed(schemaKey_))
        if (!file->closed()) open = file;
    return open;
}

void Session::Fault(Reader &script) {
    const bool schema = (script.U8() & 1) != 0;
    const OpKind kind = static_cast<OpKind>(script.U8() % rbtest::kOpKindCount);
    const uint8_t nth = script.U8();
    const uint8_t statusByte = script.U8();
    const int32_t status = statusByte == 0 ? -1 : statusByte;
    // A failing Read or Tell sometimes writes a wild count or position as well.
    std::optional<uint32_t> out;
    if (statusByte & 1) out = 0x01010101u * statusByte;
    MemFile *file = schema ? SchemaFile() : data_;
    if (file == nullptr) {
        fs_.Config(schemaKey_).faults.push_back(rbtest::Fault{kind, nth, status, out});
        return;
    }
    file->FailNth(kind, nth == 0 ? 0 : file->Count(kind) + nth, status, out);
}

void Session::Run(Reader &script) {
    if (stream_ == nullptr) return;
    for (int ops = 0; ops < kMaxOps && !script.done(); ++ops) {
        switch (script.U8() % rbfuzz::kOpCount) {
            case rbfuzz::kSection:
                topBreaks_.clear();
                ++calls_;
                CHECK(Entry<FxStreamSectionFn>(FX_ENTRY_STREAM_SECTION)(stream_, proc_) == 0);
                --calls_;
                CHECK(topBreaks_.empty());
                break;
            case rbfuzz::kRead: Read(); break;
            case rbfuzz::kReadRecordAt: ReadRecord(script.U32()); break;
            case rbfuzz::kReadRecordSeen: {
                const uint8_t index = script.U8();
                ReadRecord(seen_.empty() ? 0 : seen_[index % seen_.size()]);
                break;
            }
            case rbfuzz::kSave: Save(script.U8() % kSlots); break;
            case rbfuzz::kRestore: {
                const uint8_t how = script.U8();
                const Saved &saved = slots_[how % kSlots];
                SetPosition(saved.position);
                if (how & 4) SetSection(saved.section);
                if (!(how & 8)) Seek();
                break;
            }
            case rbfuzz::kAlterPosition: {
                PositionData p;
                Entry<FxGetDataFn>(FX_ENTRY_GET_DATA)(&p, proc_);
                const uint8_t offset = script.U8();
                const uint8_t mask = script.U8();
                reinterpret_cast<uint8_t *>(&p)[offset % sizeof p] ^= mask;
                SetPosition(p);
                if (script.U8() & 1) Seek();
                break;
            }
            case rbfuzz::kAlterSection: {
                SectionData sec;
                Entry<FxGetSectionDataFn>(FX_ENTRY_GET_SECTION_DATA)(&sec, proc_);
                const uint16_t offset = script.U16();
                reinterpret_cast<uint8_t *>(&sec)[offset % sizeof sec] ^= script.U8();
                SetSection(sec);
                break;
            }
            case rbfuzz::kAnswers: {
                const int n = script.U8() % 16 + 1;
                for (int i = 0; i < n; ++i) answers_.push_back(rbfuzz::AnswerOf(script.U8()));
                break;
            }
            case rbfuzz::kFault: Fault(script); break;
            case rbfuzz::kClearFaults:
                data_->ClearFaults();
                data_->SetMaxRead(0);
                fs_.Config(schemaKey_) = {};
                if (MemFile *schema = SchemaFile()) {
                    schema->ClearFaults();
                    schema->SetMaxRead(0);
                }
                break;
            case rbfuzz::kTell: {
                uint32_t at = 0;
                CHECK(Entry<FxStreamTellFn>(FX_ENTRY_STREAM_TELL)(stream_, &at) == 0);
                // And an item of the filter's self-description: 12 bytes at most.
                const uint16_t item = script.U8() % 16;
                uint8_t buffer[32];
                std::memset(buffer, 0xCC, sizeof buffer);
                const int32_t known = Entry<FxGetInfoFn>(FX_ENTRY_GET_INFO)(buffer, item);
                CHECK(known == (item >= 1 && item <= 13 ? 1 : 0));
                for (std::size_t i = 12; i < sizeof buffer; ++i) CHECK(buffer[i] == 0xCC);
                break;
            }
            case rbfuzz::kReopen:
                if (opened_) Entry<FxStreamCloseFn>(FX_ENTRY_STREAM_CLOSE)(stream_, proc_);
                opened_ = false;
                Open();
                break;
            case rbfuzz::kMoveDataFile: data_->SetPosition(script.U16()); break;
            case rbfuzz::kBreakRoutine: {
                const auto set = Entry<FxSetSoRtnFn>(FX_ENTRY_SET_SO_RTN);
                switch (script.U8() % 4) {
                    case 0:
                        set(RTN_BREAK, nullptr, proc_);
                        breakSet_ = false;
                        break;
                    case 1:
                        FxSetSoBreak(set, &OnBreak, proc_);
                        breakSet_ = true;
                        break;
                    case 2:
                        user1_ = 0x01010101u * script.U8();
                        user2_ = ~user1_;
                        Entry<FxSetUserFn>(FX_ENTRY_SET_USER)(user1_, user2_, proc_);
                        break;
                    default:
                        set(RTN_TEXT, nullptr, proc_);
                        set(RTN_TEXT_MORE, nullptr, proc_);
                        break;
                }
                break;
            }
            case rbfuzz::kHook: hook_ = script.U8() % 5; break;
            default: break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
    Reader in(bytes, size);
    const uint16_t schemaSize = in.U16();
    const uint16_t dataSize = in.U16();
    const std::vector<uint8_t> schema = in.Bytes(schemaSize);
    const std::vector<uint8_t> data = in.Bytes(dataSize);
    const long live = rbf::platform::LiveAllocations();
    {
        Session session(schema, data, in);
        session.Run(in);
    }
    rbf::platform::FailAllocationsAfter(-1);
    CHECK(rbf::platform::LiveAllocations() == live);
    return 0;
}
