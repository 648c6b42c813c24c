// SPDX-License-Identifier: MIT
// Position save and restore: the four block copies, FxStreamTell and FxStreamSeek.
#include <cstring>

#include "catalog/table_catalog.h"
#include "input/buffered_stream.h"
#include "proc_data.h"

extern "C" {

RBF_API void RBF_CALL FxGetData(void *dest, ProcData *proc) {
    std::memcpy(dest, &proc->priv.position, RBF_POSITION_DATA_SIZE);
}

// A block given back, or a seek, interrupts the read of the table: whatever the values, the
// chain guard starts afresh at the next walk.
RBF_API void RBF_CALL FxSetData(const void *src, ProcData *proc) {
    std::memcpy(&proc->priv.position, src, RBF_POSITION_DATA_SIZE);
    rbf::RestartChainGuard(proc->priv.work.chain);
}

RBF_API void RBF_CALL FxGetSectionData(void *dest, ProcData *proc) {
    std::memcpy(dest, &proc->priv.section, RBF_SECTION_DATA_SIZE);
}

RBF_API void RBF_CALL FxSetSectionData(const void *src, ProcData *proc) {
    std::memcpy(&proc->priv.section, src, RBF_SECTION_DATA_SIZE);
    rbf::RestartChainGuard(proc->priv.work.chain);
}

RBF_API int16_t RBF_CALL FxStreamTell(BufferedStream *stream, uint32_t *position) {
    *position = rbf::StreamTell(stream);
    return 0;
}

RBF_API int16_t RBF_CALL FxStreamSeek(BufferedStream *stream, ProcData *proc) {
    proc->priv.work.stream = stream;
    rbf::RestartChainGuard(proc->priv.work.chain);
    if (rbf::RestoreTable(proc) != 0) return STREAM_SEEK_NO_TABLE;
    rbf::StreamSeek(stream, proc->priv.position.seekPos, 0);
    return STREAM_SEEK_OK;
}

}  // extern "C"
