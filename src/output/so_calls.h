// SPDX-License-Identifier: MIT
// Calling the host's SO routines. Every call passes user1 and user2 last. A slot that holds the
// default routine is not called at all: FxDoSpecial does nothing, so skipping it changes nothing
// the host can see and spares a call through a mismatched routine type.
#ifndef RBFILTER_OUTPUT_SO_CALLS_H
#define RBFILTER_OUTPUT_SO_CALLS_H

#include <cstdint>

#include "proc_data.h"

namespace rbf {

// The stop code when slot 5 holds the default routine: stop, so that a host that registered
// no break routine gets one record (or one break) per FxStreamRead and never an endless loop.
inline constexpr uint16_t kDefaultBreakAnswer = 1;

template <typename Routine, typename... Args>
inline void CallSo(ProcData *proc, int id, Args... args) {
    SoRtn slot = proc->soRtns[SoSlotIndex(id)];
    if (slot == &FxDoSpecial) return;
    reinterpret_cast<Routine>(slot)(args..., proc->user1, proc->user2);
}

// Calls the break routine and keeps the low 16 bits of its answer in stopCode.
inline uint16_t CallBreak(ProcData *proc, uint32_t code, uint32_t position) {
    SoRtn slot = proc->soRtns[SoSlotIndex(RTN_BREAK)];
    uint16_t answer = kDefaultBreakAnswer;
    if (slot != &FxDoSpecial)
        answer = static_cast<uint16_t>(
            reinterpret_cast<SoBreakRtn>(slot)(code, position, proc->user1, proc->user2));
    proc->priv.work.stopCode = answer;
    return answer;
}

}  // namespace rbf

#endif
