// SPDX-License-Identifier: MIT
// The input of the session fuzzer: two files and a host script, in one byte string. Shared by
// the fuzzer, which plays it, and the seed maker, which writes it.
//
//   u16 schema size | u16 data size | schema file | data file | host script
//
// Numbers are little-endian. A size larger than what follows is cut to it. The host script is
// a preamble of four bytes, then operations: one opcode byte (taken modulo kOpCount) and its
// arguments. Bytes read past the end of the input are 0, so every byte string is a script.
//
// Preamble:
//   0  file type id: kFileTypes[byte % 8]
//   1  bits 0-1: the data file's name (kNames); bits 2-3: allocations that succeed before every
//      later one fails (0: none fails, 1-3: 0-2 succeed)
//   2  data-file reads deliver at most (byte & 0x3F) + 1 bytes when byte >= 0xC0
//   3  schema-file reads deliver at most (byte & 0x0F) * 37 + 1 bytes when byte >= 0xF0
#ifndef RBFILTER_FUZZ_SESSION_SCRIPT_H
#define RBFILTER_FUZZ_SESSION_SCRIPT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rbfilter.h"

namespace rbfuzz {

// Three of each type the filter reads, one it refuses, and 0.
inline constexpr uint16_t kFileTypes[8] = {FILE_TYPE_RBASE,
                                           FILE_TYPE_RBASE,
                                           FILE_TYPE_RBASE,
                                           FILE_TYPE_RBASE_5000,
                                           FILE_TYPE_RBASE_5000,
                                           FILE_TYPE_RBASE_5000,
                                           1209,
                                           0};

// The data file's name as the host gives it to FxStreamOpen, and where the schema file is kept:
// by the schema name of that path, or only by its bare name (reached by a related open).
struct NameChoice {
    const char *dataName;
    const char *schemaKey;
};
inline const NameChoice kNames[4] = {
    {"SAMPLE2.RBF", "SAMPLE1.RBF"},
    {"C:\\DB\\SAMPLE2.RBF", "SAMPLE1.RBF"},
    {"SAMPLE.RBF", "SAMPLE1.RBF"},  // no "2" where the schema name differs: refused
    {nullptr, "SAMPLE1.RBF"},       // a name of 200 characters: refused
};

enum Op : uint8_t {
    kSection,         // FxStreamSection
    kRead,            // FxStreamRead
    kReadRecordAt,    // u32 position: FxStreamReadRecord there
    kReadRecordSeen,  // u8 index: FxStreamReadRecord at a position a break reported
    kSave,            // u8 slot (% 4): FxGetData, FxGetSectionData, FxStreamTell as seekPos
    kRestore,         // u8 slot (% 4) | 4: give SectionData too | 8: no FxStreamSeek after
    kAlterPosition,   // u8 offset (% 28), u8 xor, u8 flags (bit 0: FxStreamSeek after)
    kAlterSection,    // u16 offset (% 2812), u8 xor
    kAnswers,         // u8 n (% 16 + 1), n bytes: break answers queued, see AnswerOf
    kFault,           // u8 file (bit 0: schema), u8 kind (% 5), u8 nth (0: always), u8 status
    kClearFaults,     // faults and read limits of both files gone
    kTell,            // u8 item (% 16): FxStreamTell, and FxGetInfo of the item
    kReopen,          // FxStreamClose (after a successful open), then FxStreamOpen again
    kMoveDataFile,    // u16 position: the host moves its data file between calls
    kBreakRoutine,    // u8 what (% 4): 0 unset slot 5, 1 set it again, 2 new user values,
                      // 3 unset the text routines
    kHook,            // u8 action (% 5): done inside the next break, see the fuzzer
    kOpCount
};

// A break answer from a script byte: mostly 0 (read on), also 1, answers whose low 16 bits are
// 0 (read on as well), and -1.
inline int32_t AnswerOf(uint8_t byte) {
    if (byte < 0x80) return 0;
    if (byte < 0xC0) return 1;
    if (byte < 0xE0) return 0x10000 * (byte & 7);
    return -1;
}

// Writes an input for the session fuzzer.
inline std::vector<uint8_t> SessionInput(const std::vector<uint8_t> &schema,
                                         const std::vector<uint8_t> &data,
                                         const std::vector<uint8_t> &script) {
    std::vector<uint8_t> out;
    auto u16 = [&](std::size_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    u16(schema.size());
    u16(data.size());
    out.insert(out.end(), schema.begin(), schema.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), script.begin(), script.end());
    return out;
}

}  // namespace rbfuzz

#endif
