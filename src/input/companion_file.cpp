// SPDX-License-Identifier: MIT
// Opening, reading and closing the schema file, and FxStreamClose.
#include "input/companion_file.h"

#include "input/buffered_stream.h"

namespace rbf {
namespace {

// The bare name: what follows the last backslash, slash or colon, or the whole name.
const char *BareName(const char *name) {
    const char *bare = name;
    for (const char *p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') bare = p + 1;
    return bare;
}

// An Open counts as done only when the host reports success and hands over a file.
HostFile *TryOpen(HostFile *parent, uint32_t kind, const void *request) {
    HostFile *opened = nullptr;
    if (parent->Open(&opened, kind, request, 1) != 0) return nullptr;
    return opened;
}

}  // namespace

HostFile *OpenCompanionFile(HostFile *parent, const char *name) {
    if (name[0] == '\0') return nullptr;
    if (HostFile *file = TryOpen(parent, OPEN_PATH, name)) return file;

    RelatedOpenRequest request{};
    request.parent = parent;
    const char *bare = BareName(name);
    // The names given here come from fileName (at most 147 characters), so the bare name fits;
    // the copy is bounded all the same.
    std::size_t n = 0;
    while (bare[n] != '\0' && n < sizeof(request.name) - 1) ++n;
    if (bare[n] == '\0') {
        platform::lstrcpyA(request.name, bare);
    } else {  // NEVER: see above
        std::memcpy(request.name, bare, n);
        request.name[n] = '\0';
    }
    return TryOpen(parent, OPEN_RELATED, &request);
}

BufferedStream *OpenCompanionStream(BufferedStream *data, const char *name) {
    HostFile *file = OpenCompanionFile(data->file, name);
    if (file == nullptr) return nullptr;
    BufferedStream *stream = StreamCreate(file);
    if (stream == nullptr) {
        HostFileClose(file);
        return nullptr;
    }
    return stream;
}

int16_t OpenSchema(const char *name, ProcData *proc) {
    BufferedStream *schema = OpenCompanionStream(proc->priv.work.stream, name);
    proc->priv.work.schema = schema != nullptr ? schema : SchemaOpenFailed();
    return schema != nullptr ? 0 : -1;
}

bool SchemaIsOpen(const ProcData *proc) {
    BufferedStream *schema = proc->priv.work.schema;
    return schema != nullptr && schema != SchemaOpenFailed();
}

int16_t CloseSchema(ProcData *proc) {
    // After a failed open, or a second close, there is nothing to release.
    if (!SchemaIsOpen(proc)) return 0;
    StreamCloseFile(proc->priv.work.schema);
    proc->priv.work.schema = nullptr;
    return 0;
}

uint16_t ReadSchemaBlock(BufferedStream *schema, ProcData *proc) {
    uint16_t delivered = 0;
    // A failed read delivered nothing that can be trusted, whatever count it wrote.
    if (HostFileRead(schema->file, proc->priv.work.block, kSchemaBlockSize, &delivered) != 0)
        return 0;
    return delivered;
}

}  // namespace rbf

// Without a block there is nothing to close. The stream is never used, so a null one closes
// the schema file all the same.
extern "C" RBF_API int16_t RBF_CALL FxStreamClose(BufferedStream *stream, ProcData *proc) {
    (void)stream;  // the data file is not touched
    if (proc == nullptr) return 0;
    return rbf::CloseSchema(proc);
}
