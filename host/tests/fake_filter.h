// SPDX-License-Identifier: MIT
// A scripted stand-in for the filter, reached through its own FxGetRtns, so that the session
// can be tested on exact callback sequences: each table's field definitions and each record's
// field calls are given, and the fake replays them the way the filter's read loop orders them.
#ifndef RBHOST_TEST_FAKE_FILTER_H
#define RBHOST_TEST_FAKE_FILTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "rbfilter.h"

namespace fake {

// One callback of a record: RTN_FIELD (bytes, or null), RTN_TEXT or RTN_TEXT_MORE.
struct FieldCall {
    enum Kind { Field, Text, TextMore } kind = Field;
    std::vector<uint8_t> bytes;
    bool null = false;
    uint32_t more = 0;
};

struct Record {
    uint32_t position = 0;
    std::vector<FieldCall> calls;
};

struct Table {
    std::string name;  // padded to 8 with spaces when announced
    std::vector<FieldDef> defs;
    std::vector<int16_t> storedTypes;  // SectionData column types
    std::vector<Record> records;
};

struct Script {
    int16_t openStatus = 0;
    bool allocFails = false;
    bool localUpFails = false;
    std::vector<Table> tables;
};

// What the fake saw, across every ProcData it made.
struct Log {
    int allocs = 0, frees = 0, localUps = 0, localDowns = 0, streamOpens = 0, streamCloses = 0;
    std::vector<int> registeredAfterLocalUp;  // SO ids set after the last FxLocalUp
    std::vector<int32_t> breakAnswers;        // in order, all procs
    std::vector<uint32_t> breakCodes;
    std::string openedName;
    uint16_t openedType = 0;
    uint32_t lastSeekPos = 0;  // seekPos of the last FxSetData
    int sectionDataSets = 0;
};

extern Script script;
extern Log log;
void Reset();

void RBF_CALL GetRtns(FxRtn *table, uint16_t count);

// Field definitions and calls for the common cases.
FieldDef Def(const char *name, uint32_t typeCode, uint32_t formatCode = 0, uint32_t classCode = 2);
FieldCall Bytes(std::vector<uint8_t> bytes);
FieldCall NullField();
FieldCall Text(const std::string &text, uint32_t more = 0);
FieldCall NullText();
FieldCall TextMore(const std::string &text, uint32_t more = 0);

}  // namespace fake

#endif
