// SPDX-License-Identifier: MIT
// A recording set of SO routines.
//
// SoRecorder stands in for the host engine's callbacks: each of the ten routines the filter
// calls appends one SoCall (id, every argument, copies of what the pointers point at) to the
// recorder's log, and the break routine answers from a script.
//
//   rbtest::SoRecorder rec;
//   rec.Register(table, proc);          // FxSetSoRtn for the ten ids, then FxSetUser
//   rec.QueueAnswers({0, 0, 1});        // then the default: read everything
//   ...FxStreamSection / FxStreamRead...
//   EXPECT_EQ(rec.Trace(), "SECTION_TYPE 2 0 0\nSECTION_NAME \"ORDERS  \"\n...");
//
// Routing: the routines are plain C functions, so they find their recorder through the user
// values. By default Register passes the recorder's own user values (a tag with a registry slot
// in user1, a per-recorder cookie in user2). When the user values name no recorder (a test set
// them to 7 and 9, say) the calls go to the thread's current recorder: the one most recently
// constructed, registered or made current with MakeCurrent.
//
// RTN_FIELD value sizes: 8 bytes for a column whose FieldDef typeCode is 8 (decimal) or
// 4 (double), otherwise 4. The sizes come from the FieldDefs since the last RTN_FIELDS_BEGIN,
// or from SetColumnValueSizes. RTN_FIELD and RTN_TEXT each take the next column of the record,
// RTN_TEXT_MORE continues the previous one, and every RTN_BREAK starts a new record.
#ifndef RBTEST_SO_RECORDER_H
#define RBTEST_SO_RECORDER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "rbfilter.h"

namespace rbtest {

// Name used in traces for an SO routine id: "BREAK", "FIELD", ..., "SLOT99".
const char *SoRoutineName(int id);

struct SoCall {
    int id = 0;
    // Numeric arguments before user1 and user2, in order:
    //   BREAK: code, position    TEXT / TEXT_MORE: length, more
    //   SECTION_TYPE: 3 values   SLOT99: 4 values    others: none
    std::vector<uint32_t> args;
    uint32_t user1 = 0;
    uint32_t user2 = 0;

    // Pointer arguments (FIELD value, TEXT piece, FIELD_DEF record, SECTION_NAME name).
    bool isNull = false;
    uintptr_t pointer = 0;
    // FIELD: the value's bytes (4 or 8, see valueSize); TEXT/TEXT_MORE: the piece's `length`
    // bytes (at most RBF_TEXT_PIECE_MAX are copied); SECTION_NAME: the name up to its NUL
    // (at most 9 bytes looked at); FIELD_DEF: all 68 bytes.
    std::vector<uint8_t> bytes;
    // TEXT/TEXT_MORE: byte [length] of the piece is 0 (not looked at past RBF_TEXT_PIECE_MAX);
    // SECTION_NAME: a NUL came within 9 bytes; FIELD_DEF: name has a NUL within 40 bytes.
    bool terminated = true;
    FieldDef def{};          // FIELD_DEF: the record as passed
    int column = -1;         // FIELD/TEXT/TEXT_MORE: column index within the record
    uint32_t valueSize = 0;  // FIELD: bytes copied from the value

    int32_t answer = 0;  // BREAK: what the routine returned

    uint32_t code() const { return args.size() > 0 ? args[0] : 0; }      // BREAK
    uint32_t position() const { return args.size() > 1 ? args[1] : 0; }  // BREAK
    uint32_t length() const { return args.size() > 0 ? args[0] : 0; }    // TEXT, TEXT_MORE
    uint32_t more() const { return args.size() > 1 ? args[1] : 0; }      // TEXT, TEXT_MORE
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }

    // One line, for example `BREAK 5 1234 -> 0`, `FIELD 01000000`, `TEXT "abc" len=3 more=0`.
    // withUsers appends ` u=7,9`.
    std::string ToString(bool withUsers = false) const;
};

class SoRecorder {
public:
    // The ten SO routine ids the filter calls.
    static constexpr int kIds[10] = {
        RTN_BREAK,     RTN_FIELD,      RTN_TEXT,         RTN_TEXT_MORE,    RTN_FIELDS_BEGIN,
        RTN_FIELD_DEF, RTN_FIELDS_END, RTN_SECTION_TYPE, RTN_SECTION_NAME, RTN_SLOT99};

    SoRecorder();
    ~SoRecorder();
    SoRecorder(const SoRecorder &) = delete;
    SoRecorder &operator=(const SoRecorder &) = delete;

    // Sets the ten routines through the table's FxSetSoRtn entry (index FX_ENTRY_SET_SO_RTN - 1)
    // and, when setUser, the user values through its FxSetUser entry. Makes this recorder
    // current.
    void Register(const FxRtn *table, ProcData *proc, bool setUser = true);
    // The recorder's routine for an SO id, or null for an id the filter does not call.
    static SoRtn Routine(int id);

    // The user values Register passes. Defaults route to this recorder; any other values are
    // recorded as given and reach the current recorder.
    uint32_t user1() const { return user1_; }
    uint32_t user2() const { return user2_; }
    void SetUserValues(uint32_t user1, uint32_t user2) {
        user1_ = user1;
        user2_ = user2;
    }
    void MakeCurrent();

    // ---------------------------------------------------------------- break answers
    // Answers used one by one, in order, before the default.
    void QueueAnswers(std::initializer_list<int32_t> answers);
    void QueueAnswer(int32_t answer) { queue_.push_back(answer); }
    size_t QueuedAnswers() const { return queue_.size(); }
    // Default once the queue is empty: 0 to BREAK_RECORD and 1 to anything else.
    void SetReadAll();
    void SetDefaultAnswer(int32_t answer);
    void SetDefaultAnswer(std::function<int32_t(uint32_t code, uint32_t position)> answer);
    // Called inside the break routine, after the call is logged and before it answers; it may
    // save positions or call into the filter (those calls follow the break in the log).
    void SetBreakHook(std::function<void(uint32_t code, uint32_t position)> hook) {
        hook_ = std::move(hook);
    }
    // After this many break calls every further one answers 1 and breakLimitHit() turns true,
    // so that a read loop that never ends still returns. Default 1,000,000.
    void SetBreakLimit(int limit) { breakLimit_ = limit; }
    bool breakLimitHit() const { return breakLimitHit_; }

    // ---------------------------------------------------------------- field value sizes
    // Replaces the column value sizes until the next RTN_FIELDS_BEGIN.
    void SetColumnValueSizes(std::vector<uint32_t> sizes) { columnSizes_ = std::move(sizes); }
    const std::vector<uint32_t> &columnValueSizes() const { return columnSizes_; }
    // Size used for a column beyond the known ones.
    static constexpr uint32_t kDefaultValueSize = 4;

    // ---------------------------------------------------------------- the log
    const std::vector<SoCall> &Calls() const { return calls_; }
    std::vector<SoCall> Calls(int id) const;
    int Count(int id) const;
    void Clear();  // the log only; answers, sizes and hook stay
    // Every call's ToString, one per line, each line ending in '\n'.
    std::string Trace(bool withUsers = false) const;
    // Only the calls with these ids.
    std::string Trace(std::initializer_list<int> ids, bool withUsers = false) const;
    // True when every call carried exactly these user values.
    bool AllUsersAre(uint32_t user1, uint32_t user2) const;

private:
    friend struct SoRoutines;
    static SoRecorder &Route(uint32_t user1, uint32_t user2);
    SoCall &Append(int id, std::vector<uint32_t> args, uint32_t user1, uint32_t user2);
    uint32_t ValueSize(int column) const;
    int32_t Answer(uint32_t code, uint32_t position);

    int slot_ = -1;
    uint32_t cookie_ = 0;
    uint32_t user1_ = 0;
    uint32_t user2_ = 0;
    std::vector<SoCall> calls_;
    std::deque<int32_t> queue_;
    std::function<int32_t(uint32_t, uint32_t)> defaultAnswer_;
    std::function<void(uint32_t, uint32_t)> hook_;
    int breakCalls_ = 0;
    int breakLimit_ = 1000000;
    bool breakLimitHit_ = false;
    std::vector<uint32_t> columnSizes_;
    int nextColumn_ = 0;
};

}  // namespace rbtest

#endif
