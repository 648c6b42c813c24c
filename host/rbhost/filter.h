// SPDX-License-Identifier: MIT
// The routine table of one filter build: the filter this program is linked with, or another
// build loaded by path. A host reaches the filter only through this table.
#ifndef RBHOST_FILTER_H
#define RBHOST_FILTER_H

#include <memory>
#include <optional>
#include <string>

#include "rbfilter.h"

namespace rbhost {

// The 19 routines of the table, each with its own type.
struct Routines {
    FxStreamOpenFn streamOpen = nullptr;
    FxStreamSectionFn streamSection = nullptr;
    FxStreamReadFn streamRead = nullptr;
    FxStreamTellFn streamTell = nullptr;
    FxStreamSeekFn streamSeek = nullptr;
    FxGetInfoFn getInfo = nullptr;
    FxGetDataFn getData = nullptr;
    FxSetDataFn setData = nullptr;
    FxLocalUpFn localUp = nullptr;
    FxLocalDownFn localDown = nullptr;
    FxAllocProcFn allocProc = nullptr;
    FxFreeProcFn freeProc = nullptr;
    FxSetUserFn setUser = nullptr;
    FxSetSoRtnFn setSoRtn = nullptr;
    FxStreamCloseFn streamClose = nullptr;
    FxGetSectionDataFn getSectionData = nullptr;
    FxSetSectionDataFn setSectionData = nullptr;
    FxStreamReadRecordFn streamReadRecord = nullptr;
    FxDoSpecialFn doSpecial = nullptr;
};

class Filter {
public:
    // The filter linked into this program (librbfilter).
    static Filter Linked();
    // The filter whose FxGetRtns this is (for a program that links a filter build of its own).
    static Filter FromEntry(FxGetRtnsFn getRtns);
    // Loads a filter build from a shared library and takes its FxGetRtns by name. On failure
    // returns nothing and, when error is given, a one-line reason.
    static std::optional<Filter> Load(const std::string &path, std::string *error = nullptr);

    const Routines &rtn() const { return rtn_; }
    // The raw table as FxGetRtns filled it (FX_ENTRY_COUNT entries; entry n at index n - 1).
    const FxRtn *table() const { return table_; }
    // True when FxGetRtns filled all 18 entries that a host needs.
    bool complete() const;
    // Where the filter came from: "linked" or the path it was loaded from.
    const std::string &origin() const { return origin_; }

    // FxGetInfo items 8 and 9: the filter's build stamp, "date time".
    std::string BuildStamp() const;

private:
    Filter(FxGetRtnsFn getRtns, std::shared_ptr<void> module, std::string origin);

    std::shared_ptr<void> module_;  // keeps a loaded build loaded while any copy lives
    FxRtn table_[FX_ENTRY_COUNT] = {};
    Routines rtn_;
    std::string origin_;
};

}  // namespace rbhost

#endif
