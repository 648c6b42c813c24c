// SPDX-License-Identifier: MIT
// The routine table and the lifecycle of a ProcData block: FxGetRtns, FxAllocProc, FxFreeProc,
// FxLocalUp, FxLocalDown, FxSetUser, FxSetSoRtn and the default SO routine FxDoSpecial.
#include <cstring>

#include "input/buffered_stream.h"
#include "proc_data.h"

namespace {

constexpr uint16_t kTableRoutines = 18;
constexpr uint16_t kWithDoSpecial = 19;
constexpr uint16_t kWithNullTail = 22;

}  // namespace

extern "C" {

// Takes any argument list and does nothing: the default of every SO slot.
RBF_API void RBF_CALL FxDoSpecial(void) {}

RBF_API void RBF_CALL FxGetRtns(FxRtn *table, uint16_t count) {
    const FxRtn routines[kTableRoutines] = {
        reinterpret_cast<FxRtn>(&FxStreamOpen),     reinterpret_cast<FxRtn>(&FxStreamSection),
        reinterpret_cast<FxRtn>(&FxStreamRead),     reinterpret_cast<FxRtn>(&FxStreamTell),
        reinterpret_cast<FxRtn>(&FxStreamSeek),     reinterpret_cast<FxRtn>(&FxGetInfo),
        reinterpret_cast<FxRtn>(&FxGetData),        reinterpret_cast<FxRtn>(&FxSetData),
        reinterpret_cast<FxRtn>(&FxLocalUp),        reinterpret_cast<FxRtn>(&FxLocalDown),
        reinterpret_cast<FxRtn>(&FxAllocProc),      reinterpret_cast<FxRtn>(&FxFreeProc),
        reinterpret_cast<FxRtn>(&FxSetUser),        reinterpret_cast<FxRtn>(&FxSetSoRtn),
        reinterpret_cast<FxRtn>(&FxStreamClose),    reinterpret_cast<FxRtn>(&FxGetSectionData),
        reinterpret_cast<FxRtn>(&FxSetSectionData), reinterpret_cast<FxRtn>(&FxStreamReadRecord),
    };
    // The first 18 entries whatever the count; the host's array must hold them.
    for (uint16_t i = 0; i < kTableRoutines; ++i) table[i] = routines[i];
    if (count >= kWithDoSpecial) table[kWithDoSpecial - 1] = &FxDoSpecial;
    if (count >= kWithNullTail)
        for (uint16_t i = kWithDoSpecial; i < kWithNullTail; ++i) table[i] = nullptr;
}

RBF_API ProcData *RBF_CALL FxAllocProc(void) {
    using namespace rbf::platform;
    MemHandle handle = GlobalAlloc(kFixedZeroed, sizeof(ProcData));
    if (handle == nullptr) return nullptr;
    auto *proc = static_cast<ProcData *>(GlobalLock(handle));
    if (proc == nullptr) {
        GlobalFree(handle);
        return nullptr;
    }
    proc->memHandle = handle;
    return proc;
}

// FxFreeProc and FxLocalDown given nothing (a host's error path passing on what it has) do
// nothing; FxLocalDown then leaves the host's variable as it was.
RBF_API void RBF_CALL FxFreeProc(ProcData *proc) {
    using namespace rbf::platform;
    if (proc == nullptr) return;
    MemHandle handle = proc->memHandle;
    if (handle == nullptr) return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

RBF_API void RBF_CALL FxLocalUp(HostFile *file, BufferedStream **streamOut, ProcData *proc) {
    *streamOut = rbf::StreamCreate(file);
    for (SoRtn &slot : proc->soRtns) slot = &FxDoSpecial;
}

RBF_API void RBF_CALL FxLocalDown(BufferedStream *stream, HostFile **fileOut) {
    if (stream == nullptr) return;
    *fileOut = rbf::StreamRelease(stream);
}

RBF_API void RBF_CALL FxSetUser(uint32_t user1, uint32_t user2, ProcData *proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

RBF_API void RBF_CALL FxSetSoRtn(int16_t id, SoRtn routine, ProcData *proc) {
    if (id < RTN_FIRST || id > RTN_LAST) return;
    proc->soRtns[rbf::SoSlotIndex(id)] = routine != nullptr ? routine : &FxDoSpecial;
}

}  // extern "C"
