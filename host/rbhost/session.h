// SPDX-License-Identifier: MIT
// One database read from start to end the way a host engine reads it, through the filter's
// routine table only, with the callbacks turned into typed events for a Consumer.
//
//   rbhost::Filter filter = rbhost::Filter::Linked();
//   MyConsumer consumer;                       // derives from rbhost::Consumer
//   rbhost::Session session(filter, consumer);
//   rbhost::OpenResult opened = session.OpenPath("shop/SHOP2.RBF");
//   if (opened.ok()) session.Run();            // every section, every record, to BREAK_EOF
//   session.Close();                           // or let the destructor do it
//
// The session drives the filter in the documented order: FxAllocProc, FxLocalUp, FxSetSoRtn
// for every routine the filter calls, FxSetUser, FxStreamOpen; then FxStreamSection and
// FxStreamRead for each section until BREAK_EOF; FxStreamClose, FxLocalDown, FxFreeProc.
//
// Callbacks reach the session through user1 and user2, which carry the low and high halves of
// its address (user2 is 0 in a 32-bit program). Consumer code runs inside the filter's calls: it
// must not call back into the session, and an exception it throws is held until the filter has
// returned, then rethrown from the session call that was running (the break routine answers
// "stop" meanwhile, so the filter returns at the next record end).
#ifndef RBHOST_SESSION_H
#define RBHOST_SESSION_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rbfilter.h"
#include "rbhost/disk_file.h"
#include "rbhost/filter.h"
#include "rbhost/session_calls.h"

namespace rbhost {

// What a column holds, as its field definition announces it. Text and VarText are told apart
// by the column's stored type (from FxGetSectionData); both arrive as text pieces.
enum class ColumnKind { Integer, Real, Text, Date, Time, Decimal, Double, VarText, Other };
const char *ColumnKindName(ColumnKind kind);

// The kind that a field definition's typeCode and formatCode announce.
ColumnKind KindOfFieldDef(const FieldDef &def);
// True for the kinds whose values arrive as text pieces (Text, VarText, Other).
inline bool IsTextKind(ColumnKind kind) {
    return kind == ColumnKind::Text || kind == ColumnKind::VarText || kind == ColumnKind::Other;
}

struct Column {
    std::string name;  // the field definition's name, trailing spaces included
    FieldDef def{};    // the field definition as it was handed over
    ColumnKind kind = ColumnKind::Other;
    int16_t storedType = 0;   // the column's type word in SectionData (0 when not known)
    int16_t storedWidth = 0;  // its width in SectionData: for text, the stored byte count
};

struct Section {
    std::string name;  // as announced: up to 8 characters, trailing spaces included
    std::vector<Column> columns;
    int tableIndex = -1;  // PositionData's tableIndex after FxStreamSection
    int recordCount = 0;  // the table directory's record count (SectionData), unsigned: 0 to 65535
    uint32_t typeArgs[3] = {};    // the RTN_SECTION_TYPE arguments
    uint32_t slot99Args[4] = {};  // the RTN_SLOT99 arguments

    // The name without its trailing spaces.
    std::string TrimmedName() const;
};

// One field value of a record, decoded by its column's kind.
struct Value {
    size_t column = 0;                   // index in Section::columns
    ColumnKind kind = ColumnKind::Text;  // Text for every value that came as text pieces
    bool null = false;
    int32_t integer = 0;      // Integer
    float real = 0;           // Real
    uint8_t date[4] = {};     // Date: the 4 stored bytes
    uint32_t time = 0;        // Time: seconds since midnight
    PackedDecimal decimal{};  // Decimal
    double dbl = 0;           // Double
    std::string_view text;    // Text: all pieces joined (a single piece where the filter put
                              // it); valid during OnValue only
    uint8_t raw[8] = {};      // fixed-size kinds: the bytes the filter pointed at
    uint8_t rawSize = 0;
};

// The table name that RTN_SECTION_NAME points at: up to its NUL, cut at 64 characters when it has
// none (a table name is at most 8); "" for a null pointer.
std::string_view SectionNameText(const char *name);

// The value that an RTN_FIELD pointer (not null) holds for a column of a fixed-size kind: its
// bytes in raw, and the number they stand for.
Value ReadFieldValue(ColumnKind kind, const void *pointer);

enum class Flow { Continue, Stop };

// Receives a session's events. Every method has an empty default.
class Consumer {
public:
    virtual ~Consumer() = default;

    // FxStreamSection's callbacks, in their order.
    virtual void OnSectionBegin(uint32_t type, uint32_t a, uint32_t b) {
        (void)type, (void)a, (void)b;
    }
    virtual void OnSectionName(std::string_view name) { (void)name; }
    virtual void OnFieldsBegin() {}
    virtual void OnFieldDef(const FieldDef &def) { (void)def; }
    virtual void OnFieldsEnd() {}
    virtual void OnSlot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        (void)a, (void)b, (void)c, (void)d;
    }
    // After FxStreamSection has returned: the section with its columns' stored types.
    virtual void OnSectionReady(const Section &section) { (void)section; }

    // FxStreamRead's callbacks.
    virtual void OnValue(const Value &value) { (void)value; }
    // The record's end (BREAK_RECORD with the position of its fields). Stop makes the filter
    // return from FxStreamRead; Session::Run then ends with RunStatus::Stopped.
    virtual Flow OnRecordEnd(uint32_t position) {
        (void)position;
        return Flow::Continue;
    }
    virtual void OnSectionBreak() {}
    virtual void OnEof() {}

    // The filter did something its calling protocol does not allow (a value for a column it
    // never defined, a text piece out of order, ...). The session goes on.
    virtual void OnAnomaly(const std::string &what) { (void)what; }
};

// Receives one line per call between host and filter: the host's calls of routines at the
// start of the line, the filter's callbacks and host file operations made during a call
// indented beneath it. Pointers appear by role (stream, proc, &info), user1 and user2 as U1
// and U2.
class CallObserver {
public:
    virtual ~CallObserver() = default;
    virtual void OnCallLine(const std::string &line) = 0;
};

struct SessionOptions {
    uint16_t fileType = FILE_TYPE_RBASE;
    // The name given to FxStreamOpen. OpenPath uses the path when it is not set.
    std::optional<std::string> nameForFilter;
    CallObserver *observer = nullptr;
};

enum class OpenStatus {
    Ok,
    DataFileNotOpened,  // OpenPath could not open the data file (see systemError)
    OutOfMemory,        // FxAllocProc gave no block or FxLocalUp no stream
    Refused,            // FxStreamOpen -2: file type, name or schema contents refused
    SchemaNotOpened,    // FxStreamOpen -5: the schema file could not be opened
    UnexpectedStatus,   // FxStreamOpen returned a status it does not document
    WrongState,         // the session was already open
};

// The schema file's name for a data file's name, by the filter's naming rule: the fifth
// character from the end (the first of a name shorter than five) is '2' in the data file's name
// and '1' in the schema file's. Nothing when the name does not follow the rule.
std::optional<std::string> SchemaNameFor(std::string_view dataName);

struct OpenResult {
    OpenStatus status = OpenStatus::Ok;
    int16_t filterStatus = 0;  // FxStreamOpen's result, when it was called
    int systemError = 0;       // errno of a failed data-file open
    bool ok() const { return status == OpenStatus::Ok; }
};

enum class ReadOutcome {
    Paused,        // the consumer stopped at a record end; Read again goes on from there
    SectionBreak,  // the next section is loaded; BeginSection announces it
    Eof,           // no further section
    Failed,        // not reading, or the filter returned without a stop answer
};

enum class RunStatus { Eof, Stopped, Failed };

// A place to come back to: FxStreamTell, FxGetData and (optionally) FxGetSectionData, with the
// host's own view of the section.
struct SavedPosition {
    uint32_t streamPosition = 0;
    PositionData position{};
    std::optional<SectionData> section;
    Section view;
};

class Session : private SoHandler {
public:
    Session(const Filter &filter, Consumer &consumer, SessionOptions options = {});
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Opens the data file at path as a DiskFile that the session owns, then OpenHostFile.
    OpenResult OpenPath(const std::string &path);
    // Opens a database whose data file the caller supplies and keeps owning; the filter gets
    // nameForFilter (or the options' name) as the data file's name.
    OpenResult OpenHostFile(HostFile *data, const std::string &nameForFilter);

    // FxStreamSection for the loaded table; false when no section is waiting.
    bool BeginSection();
    // One FxStreamRead.
    ReadOutcome Read();
    // BeginSection and Read until BREAK_EOF, a consumer's stop, or a failure.
    RunStatus Run();
    // FxStreamClose (after a successful open), FxLocalDown, FxFreeProc, and the session's own
    // data file closed. Safe to call more than once.
    void Close();

    // Saves the place between two reads (after Read returned Paused).
    SavedPosition SavePosition(bool withSectionData = true);
    // FxSetData with the saved stream position in its first 4 bytes, FxSetSectionData when the
    // block was saved, FxStreamSeek. Returns FxStreamSeek's result; the next Read goes on from
    // the saved place.
    int16_t RestorePosition(const SavedPosition &saved);
    // FxStreamReadRecord: decodes the record whose fields start at position (as an earlier
    // OnRecordEnd reported it, in the loaded table); its values and record end go to the
    // consumer. The place the reading stood at is taken before (FxStreamTell, FxGetData) and
    // given back after (seekPos, FxSetData, FxStreamSeek), so that the next Read goes on as if
    // the record had not been decoded again; nor is it counted in recordsInSection and
    // recordsTotal. Returns the break routine's answer as the filter passes it on.
    int16_t ReadRecordAt(uint32_t position);

    bool IsOpen() const { return opened_; }
    bool AtEof() const { return state_ == State::Finished; }
    const FileInfo &info() const { return info_; }
    const Section &section() const { return section_; }
    uint64_t recordsInSection() const { return recordsInSection_; }
    uint64_t recordsTotal() const { return recordsTotal_; }
    int anomalyCount() const { return anomalyCount_; }
    const Filter &filter() const { return filter_; }
    ProcData *proc() const { return proc_; }
    BufferedStream *stream() const { return stream_; }

private:
    friend struct SessionCallbacks;
    enum class State { Idle, SectionPending, InSection, Finished, Failed, Closed };

    void RegisterCallbacks();
    void Anomaly(const std::string &what);
    void ResetRecord();
    void EmitValue(Value &value);
    // A text value still open (its last piece said more) is given as it stands, with an anomaly.
    void FlushOpenText(const char *why) {
        if (textOpen_) FlushUnfinishedText(why);
    }
    void FlushUnfinishedText(const char *why);
    void RethrowPending();

    // The SO routines, reached through so_.
    int32_t OnBreak(uint32_t code, uint32_t position) override;
    void OnField(const void *value) override;
    void OnText(const char *text, uint32_t length, uint32_t more, bool first) override;
    void OnSectionType(uint32_t type, uint32_t a, uint32_t b) override;
    void OnSectionName(const char *name) override;
    void OnFieldsBegin() override;
    void OnFieldDef(const FieldDef *def) override;
    void OnFieldsEnd() override;
    void OnSlot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    std::optional<ColumnKind> NextFieldKind() const override;

    static constexpr uint32_t kMagic = 0x53425248;  // "HRBS"
    uint32_t magic_ = kMagic;
    Filter filter_;
    Consumer &consumer_;
    SessionOptions options_;
    // Every call to the filter and to the data file, traced when options_ has an observer.
    std::unique_ptr<SessionCalls> calls_;
    SoHandler *so_ = this;

    DiskFile *ownFile_ = nullptr;
    HostFile *data_ = nullptr;
    std::string nameForFilter_;
    ProcData *proc_ = nullptr;
    BufferedStream *stream_ = nullptr;
    bool opened_ = false;
    State state_ = State::Idle;
    FileInfo info_{};
    uint32_t user1_ = 0;
    uint32_t user2_ = 0;

    Section section_;
    bool inSectionCall_ = false;  // FxStreamSection is running
    size_t valueIndex_ = 0;
    bool textOpen_ = false;
    bool textNull_ = false;
    std::string text_;
    uint64_t recordsInSection_ = 0;
    uint64_t recordsTotal_ = 0;
    int anomalyCount_ = 0;

    // Set by the break routine during one FxStreamRead.
    bool sawStop_ = false;
    bool sawSection_ = false;
    bool sawEof_ = false;
    std::exception_ptr pending_;
};

}  // namespace rbhost

#endif
