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

// The routines of RTN_FIELD and RTN_TEXT as they stand at the start of a routine call, for the
// record path, which calls them for nearly every field. A host changes a slot only between the
// filter's calls (a callback may not call the filter's routines for the same ProcData), so
// slots read once at the start of FxStreamRead or FxStreamReadRecord hold for the whole call.
// A slot that holds the default routine is read as a routine of the filter's own that does
// nothing, so that each field is one indirect call, without the compare; like the default, it
// is never seen by the host.
struct FieldSlots {
    SoFieldRtn field;
    SoTextRtn text;
};

inline void RBF_CALL IgnoreField(const void *, uint32_t, uint32_t) {}
inline void RBF_CALL IgnoreText(const char *, uint32_t, uint32_t, uint32_t, uint32_t) {}

inline FieldSlots ResolveFieldSlots(const ProcData *proc) {
    const SoRtn field = proc->soRtns[SoSlotIndex(RTN_FIELD)];
    const SoRtn text = proc->soRtns[SoSlotIndex(RTN_TEXT)];
    return {field == &FxDoSpecial ? &IgnoreField : reinterpret_cast<SoFieldRtn>(field),
            text == &FxDoSpecial ? &IgnoreText : reinterpret_cast<SoTextRtn>(text)};
}

// Where a Pass routine sends a field: through the slots as they stand (SlotCalls), or through
// the slots of the call (ResolvedCalls).
struct SlotCalls {
    ProcData *proc;
    void Field(const void *value) const { CallSo<SoFieldRtn>(proc, RTN_FIELD, value); }
    void Text(const char *text, uint32_t length) const {
        CallSo<SoTextRtn>(proc, RTN_TEXT, text, length, uint32_t{0});
    }
};
struct ResolvedCalls {
    ProcData *proc;
    FieldSlots slots;
    void Field(const void *value) const { slots.field(value, proc->user1, proc->user2); }
    void Text(const char *text, uint32_t length) const {
        slots.text(text, length, 0, proc->user1, proc->user2);
    }
};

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
