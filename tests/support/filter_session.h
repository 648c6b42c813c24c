// SPDX-License-Identifier: MIT
// A whole host session over in-memory files, driven through the routine table only:
// FxGetRtns, FxAllocProc, FxLocalUp, the recording SO routines, FxStreamOpen, and at the end
// FxStreamClose (after a successful open), FxLocalDown and FxFreeProc.
//
//   rbtest::FilterSession s(rbtest::Build(db));
//   ASSERT_EQ(s.Open(), 0);
//   std::string trace = s.ReadAll();   // every section and record, as the recorder traces them
#ifndef RBTEST_FILTER_SESSION_H
#define RBTEST_FILTER_SESSION_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db_builder.h"
#include "mem_host_file.h"
#include "rbfilter.h"
#include "so_recorder.h"

namespace rbtest {

class FilterSession {
public:
    // The data file is served under db.dataName, the schema file under db.schemaName (reachable
    // by path); schemaKey overrides the schema file's name in the file system.
    explicit FilterSession(const BuiltDatabase &db, const std::string *schemaKey = nullptr);
    ~FilterSession();
    FilterSession(const FilterSession &) = delete;
    FilterSession &operator=(const FilterSession &) = delete;

    int16_t Open(uint16_t fileType = FILE_TYPE_RBASE);
    int16_t Open(uint16_t fileType, const char *name);
    int16_t Section();
    int16_t Read();
    int16_t ReadRecord(uint32_t position);
    uint32_t Tell();
    int16_t Seek();
    PositionData GetPosition();
    void SetPosition(const PositionData &position);
    SectionData GetSection();
    void SetSection(const SectionData &section);
    int16_t Close();

    // Section and read until BREAK_EOF (or maxReads calls of FxStreamRead); the recorder's
    // trace of everything that happened.
    std::string ReadAll(int maxReads = 100000);

    MemFileSystem fs;
    SoRecorder rec;
    std::array<FxRtn, FX_ENTRY_COUNT> rtns{};
    ProcData *proc = nullptr;
    BufferedStream *stream = nullptr;
    MemFile *data = nullptr;
    std::string dataName;
    bool opened = false;

private:
    template <typename Fn>
    Fn Entry(int entry) const {
        return reinterpret_cast<Fn>(rtns[static_cast<std::size_t>(entry - 1)]);
    }
};

}  // namespace rbtest

#endif
