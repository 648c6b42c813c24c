// SPDX-License-Identifier: MIT
#include "so_recorder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rbhost/trace_text.h"

namespace rbtest {

using rbhost::HexBytes;
using rbhost::HexCase;
using rbhost::QuoteText;

namespace {

// Used where no usable recorder can be handed back: the constructor finds no free slot, or Route
// has nothing to return a reference to.
[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "rbtest::SoRecorder: %s\n", what);
    std::abort();
}

// user1 of a recorder's own user values: this tag in the high half, its slot in the low half;
// user2 is the recorder's cookie, so that values that merely look alike do not match.
constexpr uint32_t kUserTag = 0x52430000u;
// A slot number has to fit the low 16 bits of user1. The constructor's failure message spells out
// 64, so change both together.
constexpr int kSlots = 64;
// A null entry marks a free slot. g_mutex guards this table, the cookies and the serial.
SoRecorder *g_recorders[kSlots];
// An entry outlives its recorder, so Route tests the recorder pointer before it compares the
// cookie.
uint32_t g_cookies[kSlots];
// Never reset, so a recorder that reuses a freed slot still gets a new cookie.
uint32_t g_serial = 0;
std::mutex g_mutex;
// Being current is per thread: a recorder constructed on one thread is not the fallback on another
// until that thread calls Register or MakeCurrent.
thread_local SoRecorder *t_current = nullptr;

// These are type codes, not sizes: code 4 also leads to an eight-byte copy.
constexpr uint32_t kTypeCodeDecimal = 8;
constexpr uint32_t kTypeCodeDouble = 4;

}  // namespace

// These names begin the trace lines, so changing one changes every trace text a test compares
// against.
const char *SoRoutineName(int id) {
    switch (id) {
        case RTN_BREAK: return "BREAK";
        case RTN_FIELD: return "FIELD";
        case RTN_TEXT: return "TEXT";
        case RTN_TEXT_MORE: return "TEXT_MORE";
        case RTN_FIELDS_BEGIN: return "FIELDS_BEGIN";
        case RTN_FIELD_DEF: return "FIELD_DEF";
        case RTN_FIELDS_END: return "FIELDS_END";
        case RTN_SECTION_TYPE: return "SECTION_TYPE";
        case RTN_SECTION_NAME: return "SECTION_NAME";
        case RTN_SLOT99: return "SLOT99";
    }
    return "?";
}

// ------------------------------------------------------------------------------ routines

struct SoRoutines {
    static int32_t RBF_CALL Break(uint32_t code, uint32_t position, uint32_t user1,
                                  uint32_t user2) {
        SoRecorder &rec = SoRecorder::Route(user1, user2);
        // Logged on entry: calls the hook makes into the filter follow the break in the log.
        rec.Append(RTN_BREAK, {code, position}, user1, user2);
        // An index is kept instead of the reference from Append, because calls made inside the
        // hook can append to calls_ and move its elements.
        const size_t index = rec.calls_.size() - 1;
        rec.nextColumn_ = 0;
        // The hook runs before Answer, so an answer it queues can already serve this break if the
        // queue was empty.
        if (rec.hook_) rec.hook_(code, position);
        const int32_t answer = rec.Answer(code, position);
        if (index < rec.calls_.size()) rec.calls_[index].answer = answer;  // the hook may Clear
        return answer;
    }

    static void RBF_CALL Field(const void *value, uint32_t user1, uint32_t user2) {
        SoRecorder &rec = SoRecorder::Route(user1, user2);
        // The column is counted even when the value is null, so the columns after it still get
        // their own sizes.
        const int column = rec.nextColumn_++;
        SoCall &call = rec.Append(RTN_FIELD, {}, user1, user2);
        call.column = column;
        SetPointer(call, value);
        if (value != nullptr) {
            // The size comes from the column, not from the caller, so value must point at that
            // many readable bytes. With sizes {4, 8}, column 1 copies 8 bytes and column 2, beyond
            // the known ones, copies the default 4.
            call.valueSize = rec.ValueSize(column);
            const auto *bytes = static_cast<const uint8_t *>(value);
            call.bytes.assign(bytes, bytes + call.valueSize);
        }
    }

    static void Piece(int id, const char *text, uint32_t length, uint32_t more, uint32_t user1,
                      uint32_t user2) {
        SoRecorder &rec = SoRecorder::Route(user1, user2);
        // After a TEXT at column 2, nextColumn_ is 3, so each TEXT_MORE that follows reports 3 - 1
        // = 2 and moves nothing. A TEXT_MORE straight after a break reports -1.
        const int column = id == RTN_TEXT ? rec.nextColumn_++ : rec.nextColumn_ - 1;
        SoCall &call = rec.Append(id, {length, more}, user1, user2);
        call.column = column;
        SetPointer(call, text);
        if (text != nullptr) {
            // Just the copy is capped. The length as passed stays in args, which is how ToString
            // can mark the piece overlong.
            const uint32_t copied = length < RBF_TEXT_PIECE_MAX ? length : RBF_TEXT_PIECE_MAX;
            call.bytes.assign(text, text + copied);
            // The length test comes first so that text[length] is not read for an overlong piece,
            // which then counts as terminated. At exactly RBF_TEXT_PIECE_MAX the byte after the
            // piece is still read.
            call.terminated = length > RBF_TEXT_PIECE_MAX || text[length] == 0;
        }
    }

    static void RBF_CALL Text(const char *text, uint32_t length, uint32_t more, uint32_t user1,
                              uint32_t user2) {
        Piece(RTN_TEXT, text, length, more, user1, user2);
    }

    static void RBF_CALL TextMore(const char *text, uint32_t length, uint32_t more, uint32_t user1,
                                  uint32_t user2) {
        Piece(RTN_TEXT_MORE, text, length, more, user1, user2);
    }

    static void RBF_CALL FieldsBegin(uint32_t user1, uint32_t user2) {
        SoRecorder &rec = SoRecorder::Route(user1, user2);
        rec.Append(RTN_FIELDS_BEGIN, {}, user1, user2);
        // Sizes are dropped when a new set of definitions begins, not when it ends, because the
        // FIELD calls after FIELDS_END rely on them.
        rec.columnSizes_.clear();
        rec.nextColumn_ = 0;
    }

    static void RBF_CALL FieldDefinition(const FieldDef *def, uint32_t user1, uint32_t user2) {
        SoRecorder &rec = SoRecorder::Route(user1, user2);
        SoCall &call = rec.Append(RTN_FIELD_DEF, {}, user1, user2);
        SetPointer(call, def);
        // A null definition is logged but adds no column size.
        if (def == nullptr) return;
        std::memcpy(&call.def, def, sizeof call.def);
        const auto *bytes = reinterpret_cast<const uint8_t *>(def);
        call.bytes.assign(bytes, bytes + sizeof(FieldDef));
        // The search is bounded by the array, so a name that fills it without a NUL is reported
        // and not overrun.
        call.terminated = std::memchr(call.def.name, 0, sizeof call.def.name) != nullptr;
        const bool wide =
            call.def.typeCode == kTypeCodeDecimal || call.def.typeCode == kTypeCodeDouble;
        // The position in columnSizes_ is the column index, so sizes follow the order of the
        // definitions: type codes 8, 3, 4 give {8, 4, 8}.
        rec.columnSizes_.push_back(wide ? 8u : 4u);
    }

    static void RBF_CALL FieldsEnd(uint32_t user1, uint32_t user2) {
        SoRoutines::Plain(RTN_FIELDS_END, user1, user2);
    }

    static void RBF_CALL SectionType(uint32_t type, uint32_t a, uint32_t b, uint32_t user1,
                                     uint32_t user2) {
        SoRecorder::Route(user1, user2).Append(RTN_SECTION_TYPE, {type, a, b}, user1, user2);
    }

    static void RBF_CALL SectionName(const char *name, uint32_t user1, uint32_t user2) {
        SoRecorder &rec = SoRecorder::Route(user1, user2);
        SoCall &call = rec.Append(RTN_SECTION_NAME, {}, user1, user2);
        SetPointer(call, name);
        if (name == nullptr) return;
        constexpr size_t kLimit = 9;  // 8 characters and their NUL
        // memchr stops at the NUL, so a shorter name is not read past its end. "ORDERS" with two
        // trailing spaces has its NUL at index 8, giving length 8 and terminated; with no NUL in 9
        // bytes, all 9 are kept and terminated is false.
        const void *end = std::memchr(name, 0, kLimit);
        const size_t length =
            end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - name) : kLimit;
        call.bytes.assign(name, name + length);
        call.terminated = end != nullptr;
    }

    static void RBF_CALL Slot99(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t user1,
                                uint32_t user2) {
        SoRecorder::Route(user1, user2).Append(RTN_SLOT99, {a, b, c, d}, user1, user2);
    }

    static void Plain(int id, uint32_t user1, uint32_t user2) {
        SoRecorder::Route(user1, user2).Append(id, {}, user1, user2);
    }

    static void SetPointer(SoCall &call, const void *pointer) {
        call.isNull = pointer == nullptr;
        // Stored as a number for comparing addresses; the contents to inspect are the copies in
        // bytes and def.
        call.pointer = reinterpret_cast<uintptr_t>(pointer);
    }
};

// The cast drops the signature, so each id must be paired with the routine whose parameters the
// caller of that id uses.
SoRtn SoRecorder::Routine(int id) {
    switch (id) {
        case RTN_BREAK: return reinterpret_cast<SoRtn>(&SoRoutines::Break);
        case RTN_FIELD: return reinterpret_cast<SoRtn>(&SoRoutines::Field);
        case RTN_TEXT: return reinterpret_cast<SoRtn>(&SoRoutines::Text);
        case RTN_TEXT_MORE: return reinterpret_cast<SoRtn>(&SoRoutines::TextMore);
        case RTN_FIELDS_BEGIN: return reinterpret_cast<SoRtn>(&SoRoutines::FieldsBegin);
        case RTN_FIELD_DEF: return reinterpret_cast<SoRtn>(&SoRoutines::FieldDefinition);
        case RTN_FIELDS_END: return reinterpret_cast<SoRtn>(&SoRoutines::FieldsEnd);
        case RTN_SECTION_TYPE: return reinterpret_cast<SoRtn>(&SoRoutines::SectionType);
        case RTN_SECTION_NAME: return reinterpret_cast<SoRtn>(&SoRoutines::SectionName);
        case RTN_SLOT99: return reinterpret_cast<SoRtn>(&SoRoutines::Slot99);
    }
    return nullptr;
}

// ------------------------------------------------------------------------------ SoCall

std::string SoCall::ToString(bool withUsers) const {
    std::string s = SoRoutineName(id);
    switch (id) {
        case RTN_BREAK:
            s += " " + std::to_string(code()) + " " + std::to_string(position()) + " -> " +
                 std::to_string(answer);
            break;
        case RTN_FIELD:
            s += isNull ? " null" : " " + HexBytes(bytes.data(), bytes.size(), HexCase::Upper);
            break;
        case RTN_TEXT:
        case RTN_TEXT_MORE:
            s += isNull ? " null" : " " + QuoteText(bytes.data(), bytes.size());
            s += " len=" + std::to_string(length()) + " more=" + std::to_string(more());
            // Marks a piece whose quoted text is shorter than its len, since the copy stopped at
            // the limit.
            if (length() > RBF_TEXT_PIECE_MAX) s += " overlong";
            if (!terminated) s += " unterminated";
            break;
        case RTN_FIELD_DEF: {
            if (isNull) {
                s += " null";
                break;
            }
            // strnlen keeps the read inside def.name when the name has no NUL.
            const size_t nameLength = strnlen(def.name, sizeof def.name);
            s += " w=" + std::to_string(def.width) + " name=" + QuoteText(def.name, nameLength) +
                 " type=" + std::to_string(def.typeCode) +
                 " fmt=" + std::to_string(def.formatCode) +
                 " flags=" + std::to_string(def.formatFlags) +
                 " opts=" + std::to_string(def.formatOptions) +
                 " class=" + std::to_string(def.classCode);
            // The size is printed just when it differs from the struct's own, which keeps ordinary
            // traces short.
            if (def.size != sizeof(FieldDef)) s += " size=" + std::to_string(def.size);
            if (!terminated) s += " unterminated";
            break;
        }
        case RTN_SECTION_NAME:
            s += isNull ? " null" : " " + QuoteText(bytes.data(), bytes.size());
            if (!terminated) s += " unterminated";
            break;
        default:
            // Covers the routines with plain numeric arguments; those without arguments print
            // their name alone.
            for (uint32_t arg : args) {
                s += ' ';  // appended apart: g++ 12 at -O3 warns falsely (-Wrestrict) on " " + ...
                s += std::to_string(arg);
            }
            break;
    }
    if (withUsers) s += " u=" + std::to_string(user1) + "," + std::to_string(user2);
    return s;
}

// ------------------------------------------------------------------------------ SoRecorder

SoRecorder::SoRecorder() {
    // Fills defaultAnswer_, which Answer calls without checking; an empty std::function would
    // throw there.
    SetReadAll();
    {
        // The lock spans both the search and the claim, so two threads cannot take the same slot.
        std::lock_guard<std::mutex> lock(g_mutex);
        for (int i = 0; i < kSlots; ++i) {
            if (g_recorders[i] == nullptr) {
                slot_ = i;
                break;
            }
        }
        if (slot_ < 0) Die("more than 64 recorders at once");
        g_recorders[slot_] = this;
        // The multiplier is odd, so serials give distinct cookies until the 32-bit counter wraps:
        // serial 1 gives 0x9E3779B9 and serial 2 gives 0x3C6EF372.
        cookie_ = 0x9E3779B9u * ++g_serial;
        g_cookies[slot_] = cookie_;
    }
    // Slot 3, for example, gives 0x52430003, which Route splits again into tag and slot.
    user1_ = kUserTag | static_cast<uint32_t>(slot_);
    user2_ = cookie_;
    t_current = this;
}

SoRecorder::~SoRecorder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recorders[slot_] = nullptr;
    // Resets the pointer of the destroying thread only, as t_current is thread-local.
    if (t_current == this) t_current = nullptr;
}

void SoRecorder::MakeCurrent() { t_current = this; }

SoRecorder &SoRecorder::Route(uint32_t user1, uint32_t user2) {
    // The range check guards the array index below. Values such as 7 and 9 fail the tag test and
    // go on to the current recorder.
    if ((user1 & 0xFFFF0000u) == kUserTag && (user1 & 0xFFFFu) < kSlots) {
        std::lock_guard<std::mutex> lock(g_mutex);
        const uint32_t slot = user1 & 0xFFFFu;
        // Slot and cookie must both match, so user values left from a destroyed recorder do not
        // reach the one that now holds its slot.
        if (g_recorders[slot] != nullptr && g_cookies[slot] == user2) return *g_recorders[slot];
    }
    if (t_current == nullptr) Die("an SO routine was called and no recorder is current");
    return *t_current;
}

void SoRecorder::Register(const FxRtn *table, ProcData *proc, bool setUser) {
    // Entry numbers count from 1 while the table is indexed from 0, hence the - 1.
    const auto setSoRtn = reinterpret_cast<FxSetSoRtnFn>(table[FX_ENTRY_SET_SO_RTN - 1]);
    for (int id : kIds) setSoRtn(static_cast<int16_t>(id), Routine(id), proc);
    // Without setUser the proc keeps the user values it has, and calls reach this recorder through
    // them or because it is made current below.
    if (setUser) {
        const auto setUserFn = reinterpret_cast<FxSetUserFn>(table[FX_ENTRY_SET_USER - 1]);
        setUserFn(user1_, user2_, proc);
    }
    MakeCurrent();
}

void SoRecorder::QueueAnswers(std::initializer_list<int32_t> answers) {
    // Answers are added behind those still waiting, so repeated calls build one longer script.
    queue_.insert(queue_.end(), answers.begin(), answers.end());
}

void SoRecorder::SetReadAll() {
    defaultAnswer_ = [](uint32_t code, uint32_t) { return code == BREAK_RECORD ? 0 : 1; };
}

void SoRecorder::SetDefaultAnswer(int32_t answer) {
    defaultAnswer_ = [answer](uint32_t, uint32_t) { return answer; };
}

void SoRecorder::SetDefaultAnswer(std::function<int32_t(uint32_t, uint32_t)> answer) {
    // The function must hold a callable, since Answer invokes it unchecked.
    defaultAnswer_ = std::move(answer);
}

int32_t SoRecorder::Answer(uint32_t code, uint32_t position) {
    // Counts before comparing: with a limit of 3, breaks 1 to 3 are answered normally and the
    // fourth gets 1 without using up a queued answer. Clear does not reset the count.
    if (++breakCalls_ > breakLimit_) {
        breakLimitHit_ = true;
        return 1;
    }
    if (!queue_.empty()) {
        const int32_t answer = queue_.front();
        queue_.pop_front();
        return answer;
    }
    return defaultAnswer_(code, position);
}

uint32_t SoRecorder::ValueSize(int column) const {
    if (column >= 0 && static_cast<size_t>(column) < columnSizes_.size()) {
        return columnSizes_[static_cast<size_t>(column)];
    }
    return kDefaultValueSize;
}

SoCall &SoRecorder::Append(int id, std::vector<uint32_t> args, uint32_t user1, uint32_t user2) {
    // The returned reference points into calls_ and is good only until the next Append or Clear,
    // so callers fill in the entry at once.
    SoCall &call = calls_.emplace_back();
    call.id = id;
    call.args = std::move(args);
    call.user1 = user1;
    call.user2 = user2;
    return call;
}

std::vector<SoCall> SoRecorder::Calls(int id) const {
    // Returns copies, which stay valid after later calls or Clear, unlike references into the log.
    std::vector<SoCall> calls;
    for (const SoCall &call : calls_) {
        if (call.id == id) calls.push_back(call);
    }
    return calls;
}

int SoRecorder::Count(int id) const {
    int count = 0;
    for (const SoCall &call : calls_) count += call.id == id ? 1 : 0;
    return count;
}

// nextColumn_ and the break count stay too, so the log can be emptied in mid-record without
// renumbering columns.
void SoRecorder::Clear() { calls_.clear(); }

std::string SoRecorder::Trace(bool withUsers) const {
    std::string out;
    for (const SoCall &call : calls_) out += call.ToString(withUsers) + "\n";
    return out;
}

std::string SoRecorder::Trace(std::initializer_list<int> ids, bool withUsers) const {
    std::string out;
    for (const SoCall &call : calls_) {
        for (int id : ids) {
            if (call.id == id) {
                out += call.ToString(withUsers) + "\n";
                // Stops at the first match, so an id listed twice does not print its call twice.
                // Lines follow log order, not the order of ids.
                break;
            }
        }
    }
    return out;
}

bool SoRecorder::AllUsersAre(uint32_t user1, uint32_t user2) const {
    for (const SoCall &call : calls_) {
        if (call.user1 != user1 || call.user2 != user2) return false;
    }
    // An empty log also gives true, so a test may want to check the call count as well.
    return true;
}

}  // namespace rbtest
