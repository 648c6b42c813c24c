// SPDX-License-Identifier: MIT
// The seam between a Session and what it calls: every routine of the filter and the opening and
// closing of its own data file go through SessionCalls, and the filter's callbacks reach the
// session through an SoHandler. A plain SessionCalls passes everything straight on; the one that
// TracedCalls makes describes every call, callback and host file operation to a CallObserver
// and then passes it on, so the session itself holds the calling protocol alone.
#ifndef RBHOST_SESSION_CALLS_H
#define RBHOST_SESSION_CALLS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rbfilter.h"
#include "rbhost/disk_file.h"
#include "rbhost/filter.h"

namespace rbhost {

enum class ColumnKind;
class CallObserver;

// The SO routines a session takes, one method each, with user1 and user2 already resolved.
class SoHandler {
public:
    virtual ~SoHandler() = default;
    virtual int32_t OnBreak(uint32_t code, uint32_t position) = 0;
    virtual void OnField(const void *value) = 0;
    // first: RTN_TEXT, else RTN_TEXT_MORE.
    virtual void OnText(const char *text, uint32_t length, uint32_t more, bool first) = 0;
    virtual void OnSectionType(uint32_t type, uint32_t a, uint32_t b) = 0;
    virtual void OnSectionName(const char *name) = 0;
    virtual void OnFieldsBegin() = 0;
    virtual void OnFieldDef(const FieldDef *def) = 0;
    virtual void OnFieldsEnd() = 0;
    virtual void OnSlot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;

    // The kind of the column that an RTN_FIELD value would be taken for now; nothing when no
    // column would take one.
    virtual std::optional<ColumnKind> NextFieldKind() const = 0;
};

class SessionCalls {
public:
    explicit SessionCalls(const Routines &rtn) : rtn_(rtn) {}
    virtual ~SessionCalls() = default;
    SessionCalls(const SessionCalls &) = delete;
    SessionCalls &operator=(const SessionCalls &) = delete;

    // The handler the session's callbacks call: the session's own, or one that describes each
    // callback before it passes it on.
    virtual SoHandler &Handler(SoHandler &session) { return session; }
    // The file handed to FxLocalUp for the data file.
    virtual HostFile *FileForFilter(HostFile *data, const std::string &nameForFilter) {
        (void)nameForFilter;
        return data;
    }
    // A protocol fault the session found.
    virtual void Anomaly(const std::string &what) { (void)what; }

    virtual DiskFile *OpenDataFile(const std::string &path, int *error) {
        return DiskFile::Open(path, error);
    }
    virtual void CloseDataFile(DiskFile *file) { DiskFile::Close(file); }

    virtual ProcData *AllocProc() { return rtn_.allocProc(); }
    virtual BufferedStream *LocalUp(HostFile *file, ProcData *proc) {
        BufferedStream *stream = nullptr;
        rtn_.localUp(file, &stream, proc);
        return stream;
    }
    // name: how the trace calls the routine ("OnBreak").
    virtual void SetSoRtn(int16_t id, SoRtn routine, const char *name, ProcData *proc) {
        (void)name;
        rtn_.setSoRtn(id, routine, proc);
    }
    virtual void SetUser(uint32_t user1, uint32_t user2, ProcData *proc) {
        rtn_.setUser(user1, user2, proc);
    }
    virtual int16_t StreamOpen(BufferedStream *stream, uint16_t fileType, const std::string &name,
                               FileInfo *info, ProcData *proc) {
        return rtn_.streamOpen(stream, fileType, name.c_str(), info, proc);
    }
    virtual int16_t StreamSection(BufferedStream *stream, ProcData *proc) {
        return rtn_.streamSection(stream, proc);
    }
    virtual int16_t StreamRead(BufferedStream *stream, ProcData *proc) {
        return rtn_.streamRead(stream, proc);
    }
    virtual int16_t StreamReadRecord(BufferedStream *stream, uint32_t position, ProcData *proc) {
        return rtn_.streamReadRecord(stream, position, proc);
    }
    virtual int16_t StreamTell(BufferedStream *stream, uint32_t *position) {
        return rtn_.streamTell(stream, position);
    }
    virtual int16_t StreamSeek(BufferedStream *stream, ProcData *proc) {
        return rtn_.streamSeek(stream, proc);
    }
    virtual void GetData(PositionData *position, ProcData *proc) { rtn_.getData(position, proc); }
    virtual void SetData(const uint8_t *block, ProcData *proc) { rtn_.setData(block, proc); }
    virtual void GetSectionData(SectionData *section, ProcData *proc) {
        rtn_.getSectionData(section, proc);
    }
    virtual void SetSectionData(const SectionData *section, ProcData *proc) {
        rtn_.setSectionData(section, proc);
    }
    virtual int16_t StreamClose(BufferedStream *stream, ProcData *proc) {
        return rtn_.streamClose(stream, proc);
    }
    virtual HostFile *LocalDown(BufferedStream *stream) {
        HostFile *back = nullptr;
        rtn_.localDown(stream, &back);
        return back;
    }
    virtual void FreeProc(ProcData *proc) { rtn_.freeProc(proc); }

protected:
    const Routines &rtn_;
};

// SessionCalls that describe every call to observer, one line each: the host's calls at the
// start of the line, the filter's callbacks and the host file operations made during a call
// indented beneath it.
std::unique_ptr<SessionCalls> TracedCalls(const Routines &rtn, CallObserver &observer);

}  // namespace rbhost

#endif
