// SPDX-License-Identifier: MIT
// The traced SessionCalls: every host call, every callback of the filter and every host file
// operation as one line for a CallObserver. A call's line waits until the call ends, so that its
// result stands on the same line ("FxAllocProc() -> proc"); when something happens during the
// call (a callback, a file operation, a protocol fault), the call's line comes first and those
// lines are indented beneath it, and the result follows on a line of its own ("-> 0").
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "rbhost/session.h"
#include "rbhost/trace_text.h"
#include "values/value_text.h"

namespace rbhost {

using rbexport::DateDayNumber;
using rbexport::DateText;
using rbexport::DecimalText;
using rbexport::DoubleText;
using rbexport::FloatText;
using rbexport::TimeText;
using rbexport::UnpackDecimal;
namespace {

// Turns the host calls of a session into text lines for a CallObserver. TracingCalls stands on two
// sides: it passes host calls down to SessionCalls, and as the SoHandler placed before the session
// it sees the filter's callbacks and hands them on. TracedFile stands before the data file and
// before files opened through it, and reports to the same trace. They share one pending line,
// callText_ with callShown_, which the first nested line prints and otherwise the end of the call.
// A thread-local pointer tells an open by path which trace is running.
class TracingCalls;

// The trace whose call is running on this thread: a file opened by path (OPEN_PATH) carries no
// parent file to say whose request it is.
thread_local TracingCalls *t_activeTrace = nullptr;

// The last path component, for trace lines that do not depend on where a test put its files.
std::string ShortName(std::string_view path) {
    // Both separators count, whatever the platform: in "dir/sub/DB2.RBF" the last one is at 7, so
    // "DB2.RBF" remains. A path without a separator is kept whole, and one that ends in a
    // separator gives an empty name.
    size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The opening brace comes from the return expression and the closing one from the numbers' format
// string, so the two have to be changed together.
std::string DescribeFieldDef(const FieldDef &def) {
    // strnlen stops at the array's end, so a name that fills the array without a NUL is still read
    // within bounds.
    std::string name(def.name, strnlen(def.name, sizeof(def.name)));
    // With 32-bit unsigned values the text needs at most 88 characters and its NUL; count again
    // when a field is added, because snprintf would cut the closing brace off.
    char numbers[160];
    std::snprintf(numbers, sizeof(numbers), " type=%u format=%u flags=0x%X options=0x%X class=%u}",
                  static_cast<unsigned>(def.typeCode), static_cast<unsigned>(def.formatCode),
                  static_cast<unsigned>(def.formatFlags), static_cast<unsigned>(def.formatOptions),
                  static_cast<unsigned>(def.classCode));
    return "{size=" + std::to_string(def.size) + " width=" + std::to_string(def.width) +
           " name=" + QuoteText(name) + numbers;
}

// Dates and decimals are converted from their stored form before they are formatted. A kind
// without a case gives an empty text, so the field's line then ends its value with " = " and
// nothing after it.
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

// A HostFile that describes each operation of the file it stands for and passes it on. A file
// opened through it stands behind a TracedFile of its own, freed when the filter closes it.
class TracedFile {
public:
    // The handle records the address of this object, so a TracedFile must stay where it was built;
    // that is why copying is deleted below.
    TracedFile(HostFile *inner, TracingCalls *trace, std::string name, bool closesItself)
        : handle_{}, inner_(inner), trace_(trace), name_(std::move(name)),
          closesItself_(closesItself) {
        // Self() and FromHost() cast a HostFile pointer to a Handle pointer. That holds only for a
        // standard-layout type whose first member is the HostFile.
        static_assert(std::is_standard_layout_v<Handle>, "a HostFile* converts back to its Handle");
        handle_.ops.Close = &Close;
        handle_.ops.Read = &Read;
        handle_.ops.Seek = &Seek;
        handle_.ops.Tell = &Tell;
        handle_.ops.Open = &Open;
        handle_.owner = this;
    }
    TracedFile(const TracedFile &) = delete;
    TracedFile &operator=(const TracedFile &) = delete;

    // Points into this object, so the filter may use it only as long as the TracedFile lives.
    HostFile *host() { return &handle_.ops; }
    HostFile *inner() const { return inner_; }

private:
    // ops has to stay the first member, otherwise the casts back from HostFile no longer find
    // owner.
    struct Handle {
        HostFile ops;
        TracedFile *owner;
    };

    // Makes no check: the file must have come from host(). Use FromHost() for a pointer of unknown
    // origin.
    static TracedFile *Self(HostFile *file) { return reinterpret_cast<Handle *>(file)->owner; }
    // Recognises a traced file by its Open pointer, which is this class's own function. Null and
    // files of another kind give nullptr, and owner is not read for them.
    static TracedFile *FromHost(const HostFile *file) {
        if (file == nullptr || file->Open != &Open) return nullptr;
        return reinterpret_cast<const Handle *>(file)->owner;
    }
    void Line(const std::string &text);

    static int32_t RBF_CALL Close(HostFile *file);
    static int32_t RBF_CALL Read(HostFile *file, void *dest, uint32_t wanted, uint32_t *delivered);
    static int32_t RBF_CALL Seek(HostFile *file, uint32_t whence, uint32_t offset);
    static int32_t RBF_CALL Tell(HostFile *file, uint32_t *position);
    static int32_t RBF_CALL Open(HostFile **out, uint32_t kind, const void *request,
                                 uint32_t flags);

    Handle handle_;
    // Closed only through Close(); destroying the wrapper leaves the inner file open.
    HostFile *inner_;
    // Not owned: the trace has to outlive each file that reports to it.
    TracingCalls *trace_;
    std::string name_;
    bool closesItself_;  // a file the filter opened; the data file belongs to the trace
};

// Handler() has to run before the first callback, since it sets session_, and FileForFilter()
// before the filter opens a file by path, since that request is served through dataFile_.
class TracingCalls final : public SessionCalls, private SoHandler {
public:
    TracingCalls(const Routines &rtn, CallObserver &observer)
        : SessionCalls(rtn), observer_(observer) {}

    // A line indented beneath the running call (or on its own between calls).
    void Nested(const std::string &line) {
        // Marking the call as shown makes its line appear once, before its first nested line, and
        // tells Call::End to put the result on a line of its own.
        if (!callShown_) {
            observer_.OnCallLine(callText_);
            callShown_ = true;
        }
        observer_.OnCallLine("  " + line);
    }
    // Gives the real file and not its wrapper, so that an open served through it is reported once.
    // Null until FileForFilter() has run.
    HostFile *DataFile() const { return dataFile_ ? dataFile_->inner() : nullptr; }

    // Puts this object in the session's place as the receiver of callbacks; the session is kept by
    // pointer and must outlive them.
    SoHandler &Handler(SoHandler &session) override {
        session_ = &session;
        return *this;
    }
    // A second call replaces the wrapper and frees the earlier one, so the filter must no longer
    // be using that. The last argument is false because dataFile_ owns the wrapper and Close must
    // not delete it.
    HostFile *FileForFilter(HostFile *data, const std::string &nameForFilter) override {
        DiskFile *disk = DiskFile::FromHost(data);
        dataFile_ = std::make_unique<TracedFile>(
            data, this, ShortName(disk != nullptr ? disk->path() : nameForFilter), false);
        return dataFile_->host();
    }
    void Anomaly(const std::string &what) override { Nested("! " + what); }

    DiskFile *OpenDataFile(const std::string &path, int *error) override {
        Call call(*this, "(host) open data file " + QuoteText(path));
        DiskFile *file = SessionCalls::OpenDataFile(path, error);
        // The error is read only when the open failed, so on that path the caller's pointer must
        // be valid.
        call.End(file != nullptr ? "file" : "errno " + std::to_string(*error));
        return file;
    }
    void CloseDataFile(DiskFile *file) override {
        Plain("(host) close data file", [&] { SessionCalls::CloseDataFile(file); });
    }
    ProcData *AllocProc() override {
        Call call(*this, "FxAllocProc()");
        ProcData *proc = SessionCalls::AllocProc();
        call.End(proc != nullptr ? "proc" : "NULL");
        return proc;
    }
    BufferedStream *LocalUp(HostFile *file, ProcData *proc) override {
        Call call(*this, "FxLocalUp(file, &stream, proc)");
        // Kept so that LocalDown() can tell whether the filter returns the same file.
        localUpFile_ = file;
        BufferedStream *stream = SessionCalls::LocalUp(file, proc);
        call.End(stream != nullptr ? "stream" : "stream=NULL");
        return stream;
    }
    void SetSoRtn(int16_t id, SoRtn routine, const char *name, ProcData *proc) override {
        Plain("FxSetSoRtn(" + std::to_string(id) + ", " + name + ", proc)",
              [&] { SessionCalls::SetSoRtn(id, routine, name, proc); });
    }
    void SetUser(uint32_t user1, uint32_t user2, ProcData *proc) override {
        // The trace shows the placeholders U1 and U2 instead of the numbers, so its lines do not
        // change with the values a session picks.
        Plain("FxSetUser(U1, U2, proc)", [&] { SessionCalls::SetUser(user1, user2, proc); });
    }
    int16_t StreamOpen(BufferedStream *stream, uint16_t fileType, const std::string &name,
                       FileInfo *info, ProcData *proc) override {
        Call call(*this, "FxStreamOpen(stream, " + std::to_string(fileType) + ", " +
                             QuoteText(name) + ", &info, proc)");
        int16_t status = SessionCalls::StreamOpen(stream, fileType, name, info, proc);
        std::string text = std::to_string(status);
        // info is described only after a successful open. Marker 122, version 0x10100 and type
        // "RBase " give: 0  info={marker=122 version=0x10100 type="RBase "}.
        if (status == STREAM_OPEN_OK) {
            char described[128];
            std::snprintf(described, sizeof(described), "  info={marker=%u version=0x%X type=",
                          static_cast<unsigned>(info->marker),
                          static_cast<unsigned>(info->version));
            text += described;
            text += QuoteText(info->typeName, strnlen(info->typeName, sizeof(info->typeName)));
            text += "}";
        }
        call.End(text);
        return status;
    }
    int16_t StreamSection(BufferedStream *stream, ProcData *proc) override {
        return WithStatus("FxStreamSection(stream, proc)",
                          [&] { return SessionCalls::StreamSection(stream, proc); });
    }
    int16_t StreamRead(BufferedStream *stream, ProcData *proc) override {
        return WithStatus("FxStreamRead(stream, proc)",
                          [&] { return SessionCalls::StreamRead(stream, proc); });
    }
    int16_t StreamReadRecord(BufferedStream *stream, uint32_t position, ProcData *proc) override {
        return WithStatus("FxStreamReadRecord(stream, " + std::to_string(position) + ", proc)",
                          [&] { return SessionCalls::StreamReadRecord(stream, position, proc); });
    }
    int16_t StreamTell(BufferedStream *stream, uint32_t *position) override {
        Call call(*this, "FxStreamTell(stream, &position)");
        int16_t status = SessionCalls::StreamTell(stream, position);
        call.End(std::to_string(status) + " position=" + std::to_string(*position));
        return status;
    }
    int16_t StreamSeek(BufferedStream *stream, ProcData *proc) override {
        return WithStatus("FxStreamSeek(stream, proc)",
                          [&] { return SessionCalls::StreamSeek(stream, proc); });
    }
    void GetData(PositionData *position, ProcData *proc) override {
        Call call(*this, "FxGetData(&position, proc)");
        SessionCalls::GetData(position, proc);
        // The position is filled in by the call, so it can be described only afterwards.
        call.End("tableIndex=" + std::to_string(position->tableIndex) +
                 " nextRecord=" + std::to_string(position->nextRecord));
    }
    void SetData(const uint8_t *block, ProcData *proc) override {
        Call call(*this, "FxSetData(&position, proc)");
        SessionCalls::SetData(block, proc);
        uint32_t seekPos = 0;
        // Builds the number from the block's first four bytes, lowest byte first, whatever the
        // machine's byte order or the block's alignment. The bytes 10 27 00 00 (hex) give 0x2710,
        // shown as seekPos=10000.
        for (int i = 3; i >= 0; --i) seekPos = seekPos << 8 | block[i];
        call.End("seekPos=" + std::to_string(seekPos));
    }
    void GetSectionData(SectionData *section, ProcData *proc) override {
        Call call(*this, "FxGetSectionData(&section, proc)");
        SessionCalls::GetSectionData(section, proc);
        call.End("columnCount=" + std::to_string(section->columnCount) +
                 " recordCount=" + std::to_string(section->recordCount));
    }
    void SetSectionData(const SectionData *section, ProcData *proc) override {
        Plain("FxSetSectionData(&section, proc)",
              [&] { SessionCalls::SetSectionData(section, proc); });
    }
    int16_t StreamClose(BufferedStream *stream, ProcData *proc) override {
        return WithStatus("FxStreamClose(stream, proc)",
                          [&] { return SessionCalls::StreamClose(stream, proc); });
    }
    HostFile *LocalDown(BufferedStream *stream) override {
        Call call(*this, "FxLocalDown(stream, &file)");
        HostFile *back = SessionCalls::LocalDown(stream);
        // Compares addresses only; a differing file is named in the trace and still returned to
        // the caller.
        call.End(back == localUpFile_ ? "file" : "another file");
        return back;
    }
    void FreeProc(ProcData *proc) override {
        Plain("FxFreeProc(proc)", [&] { SessionCalls::FreeProc(proc); });
    }

private:
    // One host call: its line is shown at the first nested line or at its end.
    class Call {
    public:
        // Starts a new pending line and makes this trace the active one of the thread, remembering
        // the one before it.
        Call(TracingCalls &trace, std::string text) : trace_(trace), previous_(t_activeTrace) {
            trace_.callText_ = std::move(text);
            trace_.callShown_ = false;
            t_activeTrace = &trace_;
        }
        // Runs also when the call throws, so the thread never keeps a stale trace. End() is
        // skipped then, and a line not yet shown stays pending for the next nested line.
        ~Call() { t_activeTrace = previous_; }
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

        // Three outcomes: with nothing nested, text and result share a line ("FxStreamRead(stream,
        // proc) -> 0"); after nested lines the result stands alone ("-> 0"); an empty result adds
        // nothing to a line already shown.
        void End(const std::string &result) {
            CallObserver &observer = trace_.observer_;
            if (!trace_.callShown_) {
                observer.OnCallLine(result.empty() ? trace_.callText_
                                                   : trace_.callText_ + " -> " + result);
                trace_.callShown_ = true;
            } else if (!result.empty()) {
                observer.OnCallLine("-> " + result);
            }
        }

    private:
        TracingCalls &trace_;
        TracingCalls *previous_;
    };

    // A call without a result to show, and one whose 16-bit status is its result.
    template <typename Fn>
    void Plain(std::string text, Fn &&passOn) {
        // The text is built by the caller and moved in before passOn runs, so nested lines find it
        // ready.
        Call call(*this, std::move(text));
        passOn();
        call.End("");
    }
    template <typename Fn>
    int16_t WithStatus(std::string text, Fn &&passOn) {
        Call call(*this, std::move(text));
        int16_t status = passOn();
        call.End(std::to_string(status));
        return status;
    }

    // The SO routines: each described, then passed on to the session.
    int32_t OnBreak(uint32_t code, uint32_t position) override {
        // The line is written before the session acts, so whatever the session reports while it
        // handles the break follows it. The answer comes one step deeper.
        Nested("SO 5 Break(" + std::to_string(code) + ", " + std::to_string(position) +
               ", U1, U2)");
        int32_t answer = session_->OnBreak(code, position);
        Nested("  answer " + std::to_string(answer));
        return answer;
    }
    void OnField(const void *value) override {
        // The filter passes a bare pointer without type or size, so the session is asked for the
        // kind before the value is passed on. Without a kind the bytes cannot be measured, and the
        // line shows "?" even for a null value.
        std::optional<ColumnKind> kind = session_->NextFieldKind();
        std::string shown = "?";
        if (kind && value == nullptr) {
            shown = "NULL";
        } else if (kind) {
            // Raw bytes and meaning stand side by side: an Integer with raw bytes 01 00 00 00 and
            // value 1 appears as "&01000000 = 1".
            Value v = ReadFieldValue(*kind, value);
            shown = "&" + HexBytes(v.raw, v.rawSize) + " = " + DescribeValue(v);
        }
        Nested("SO 9 Field(" + shown + ", U1, U2)");
        session_->OnField(value);
    }
    void OnText(const char *text, uint32_t length, uint32_t more, bool first) override {
        // Only the quoted text is limited to RBF_TEXT_PIECE_MAX bytes. The length is printed as
        // the filter gave it, and the session receives it unchanged.
        std::string shown = "NULL";
        if (text != nullptr)
            shown = QuoteText(text, std::min<uint32_t>(length, RBF_TEXT_PIECE_MAX));
        Nested(std::string(first ? "SO 10 Text(" : "SO 11 TextMore(") + shown + ", " +
               std::to_string(length) + ", " + std::to_string(more) + ", U1, U2)");
        session_->OnText(text, length, more, first);
    }
    void OnSectionType(uint32_t type, uint32_t a, uint32_t b) override {
        Nested("SO 18 SectionType(" + std::to_string(type) + ", " + std::to_string(a) + ", " +
               std::to_string(b) + ", U1, U2)");
        session_->OnSectionType(type, a, b);
    }
    void OnSectionName(const char *name) override {
        Nested("SO 19 SectionName(" + QuoteText(SectionNameText(name)) + ", U1, U2)");
        session_->OnSectionName(name);
    }
    void OnFieldsBegin() override {
        Nested("SO 13 FieldsBegin(U1, U2)");
        session_->OnFieldsBegin();
    }
    void OnFieldDef(const FieldDef *def) override {
        // Describing the definition reads it before the session sees it, so def must not be null.
        Nested("SO 15 FieldDef(" + DescribeFieldDef(*def) + ", U1, U2)");
        session_->OnFieldDef(def);
    }
    void OnFieldsEnd() override {
        Nested("SO 17 FieldsEnd(U1, U2)");
        session_->OnFieldsEnd();
    }
    void OnSlot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
        Nested("SO 99 Slot99(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
               std::to_string(c) + ", " + std::to_string(d) + ", U1, U2)");
        session_->OnSlot99(a, b, c, d);
    }
    std::optional<ColumnKind> NextFieldKind() const override { return session_->NextFieldKind(); }

    // Held by reference: the observer must outlive the trace.
    CallObserver &observer_;
    SoHandler *session_ = nullptr;
    // Owned here and not by the filter, so the wrapper still exists after the filter has closed
    // the data file.
    std::unique_ptr<TracedFile> dataFile_;
    // Used for comparison only, never dereferenced.
    HostFile *localUpFile_ = nullptr;
    std::string callText_;
    // Starts as true so that a line written before the first call does not print an empty call
    // line above itself.
    bool callShown_ = true;
};

// Adds two spaces to the two of Nested(), which sets file operations one step deeper than
// callbacks.
void TracedFile::Line(const std::string &text) { trace_->Nested("  " + text); }

// The order matters: the inner file is closed first for its status, the line still needs name_ and
// trace_, and only then may the wrapper delete itself. After that the filter's pointer is dead.
int32_t RBF_CALL TracedFile::Close(HostFile *file) {
    TracedFile *self = Self(file);
    int32_t status = self->inner_->Close(self->inner_);
    self->Line(self->name_ + " Close -> " + std::to_string(status));
    if (self->closesItself_) delete self;
    return status;
}

int32_t RBF_CALL TracedFile::Read(HostFile *file, void *dest, uint32_t wanted,
                                  uint32_t *delivered) {
    TracedFile *self = Self(file);
    // The inner operation gets inner_, not file: the wrapper's handle means nothing to it.
    // delivered is read afterwards for the line and must point to a number.
    int32_t status = self->inner_->Read(self->inner_, dest, wanted, delivered);
    self->Line(self->name_ + " Read " + std::to_string(wanted) + " -> " + std::to_string(status) +
               " delivered=" + std::to_string(*delivered));
    return status;
}

int32_t RBF_CALL TracedFile::Seek(HostFile *file, uint32_t whence, uint32_t offset) {
    TracedFile *self = Self(file);
    int32_t status = self->inner_->Seek(self->inner_, whence, offset);
    // The offset is printed unsigned, as it was passed: a seek of -10 from the end shows as
    // 4294967286.
    self->Line(self->name_ + " Seek " + std::to_string(whence) + " " + std::to_string(offset) +
               " -> " + std::to_string(status));
    return status;
}

int32_t RBF_CALL TracedFile::Tell(HostFile *file, uint32_t *position) {
    TracedFile *self = Self(file);
    int32_t status = self->inner_->Tell(self->inner_, position);
    // The position is shown only on success, because a failed call need not have set it.
    self->Line(self->name_ + " Tell -> " + std::to_string(status) +
               (status == 0 ? " position=" + std::to_string(*position) : std::string()));
    return status;
}

int32_t RBF_CALL TracedFile::Open(HostFile **out, uint32_t kind, const void *request,
                                  uint32_t flags) {
    // Nothing may escape into the filter: every failure becomes a status.
    try {
        // Open receives no file of its own, so the running call supplies the trace and the data
        // file serves the request, unless a traced parent replaces both below.
        TracingCalls *trace = t_activeTrace;
        HostFile *opener = trace != nullptr ? trace->DataFile() : nullptr;
        const void *passed = request;
        // Declared out here because passed may point to it until the inner Open has returned.
        RelatedOpenRequest unwrapped;
        std::string described, newName;
        if (kind == OPEN_PATH) {
            std::string_view path = static_cast<const char *>(request);
            described = "PATH " + QuoteText(path);
            newName = ShortName(path);
        } else if (kind == OPEN_RELATED) {
            // The parent is the TracedFile the filter was given; its own file gets the request.
            const auto *related = static_cast<const RelatedOpenRequest *>(request);
            // The name is an array of fixed size, so the length is bounded in case the filter left
            // no NUL.
            std::string_view bare(related->name, strnlen(related->name, sizeof(related->name)));
            TracedFile *parent = FromHost(related->parent);
            described = "RELATED " + QuoteText(bare) +
                        " parent=" + (parent != nullptr ? parent->name_ : "(not traced)");
            newName = std::string(bare);
            if (parent != nullptr) {
                // The inner file expects a parent of its own kind and would not know the wrapper.
                // The request is copied so that the filter's own stays untouched; with an untraced
                // parent it goes on unchanged.
                unwrapped = *related;
                unwrapped.parent = parent->inner_;
                passed = &unwrapped;
                trace = parent->trace_;
                opener = parent->inner_;
            }
        } else {
            described = "kind=" + std::to_string(kind);
        }
        if (trace == nullptr || opener == nullptr) return EINVAL;  // never: opens come in a call
        HostFile *opened = nullptr;
        int32_t status = opener->Open(&opened, kind, passed, flags);
        TracedFile *wrapped = nullptr;
        if (status == 0) {
            // A disk file is named after the path really opened, which takes precedence over the
            // name in the request.
            if (DiskFile *disk = DiskFile::FromHost(opened)) newName = ShortName(disk->path());
            wrapped = new (std::nothrow) TracedFile(opened, trace, newName, true);
            // The nothrow form returns null here, which leaves the chance to close the file just
            // opened before the failure is reported.
            if (wrapped == nullptr) {
                opened->Close(opened);
                return ENOMEM;
            }
            *out = wrapped->host();
        }
        // Written for failed opens too, without "new="; in that case out has not been touched.
        trace->Nested("  Open " + described + " flags=" + std::to_string(flags) + " -> " +
                      std::to_string(status) + (wrapped != nullptr ? " new=" + newName : ""));
        return status;
    } catch (...) {
        return ENOMEM;
    }
}

}  // namespace

// The observer is kept by reference and must outlive the returned object.
std::unique_ptr<SessionCalls> TracedCalls(const Routines &rtn, CallObserver &observer) {
    return std::make_unique<TracingCalls>(rtn, observer);
}

}  // namespace rbhost
