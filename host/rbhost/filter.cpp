// SPDX-License-Identifier: MIT
#include "rbhost/filter.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rbhost {
namespace {

// Entry numbers start at 1, so entry 1 is table[0]. A null entry stays null after the cast, and
// callers must test for it.
template <typename Fn>
Fn Entry(const FxRtn *table, int entry) {
    // The table holds every routine under the generic type; each is called through its own.
    return reinterpret_cast<Fn>(table[entry - 1]);
}

#if defined(_WIN32)
// Gives both platforms one deleter signature for the shared_ptr in Load.
void UnloadModule(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }
#else
void UnloadModule(void *module) { dlclose(module); }
#endif

}  // namespace

Filter::Filter(FxGetRtnsFn getRtns, std::shared_ptr<void> module, std::string origin)
    : module_(std::move(module)), origin_(std::move(origin)) {
    // The table starts out all null, so an entry that getRtns leaves alone is null in rtn_ too.
    // The typed copies below must therefore come after this call.
    getRtns(table_, FX_ENTRY_COUNT);
    rtn_.streamOpen = Entry<FxStreamOpenFn>(table_, FX_ENTRY_STREAM_OPEN);
    rtn_.streamSection = Entry<FxStreamSectionFn>(table_, FX_ENTRY_STREAM_SECTION);
    rtn_.streamRead = Entry<FxStreamReadFn>(table_, FX_ENTRY_STREAM_READ);
    rtn_.streamTell = Entry<FxStreamTellFn>(table_, FX_ENTRY_STREAM_TELL);
    rtn_.streamSeek = Entry<FxStreamSeekFn>(table_, FX_ENTRY_STREAM_SEEK);
    rtn_.getInfo = Entry<FxGetInfoFn>(table_, FX_ENTRY_GET_INFO);
    rtn_.getData = Entry<FxGetDataFn>(table_, FX_ENTRY_GET_DATA);
    rtn_.setData = Entry<FxSetDataFn>(table_, FX_ENTRY_SET_DATA);
    rtn_.localUp = Entry<FxLocalUpFn>(table_, FX_ENTRY_LOCAL_UP);
    rtn_.localDown = Entry<FxLocalDownFn>(table_, FX_ENTRY_LOCAL_DOWN);
    rtn_.allocProc = Entry<FxAllocProcFn>(table_, FX_ENTRY_ALLOC_PROC);
    rtn_.freeProc = Entry<FxFreeProcFn>(table_, FX_ENTRY_FREE_PROC);
    rtn_.setUser = Entry<FxSetUserFn>(table_, FX_ENTRY_SET_USER);
    rtn_.setSoRtn = Entry<FxSetSoRtnFn>(table_, FX_ENTRY_SET_SO_RTN);
    rtn_.streamClose = Entry<FxStreamCloseFn>(table_, FX_ENTRY_STREAM_CLOSE);
    rtn_.getSectionData = Entry<FxGetSectionDataFn>(table_, FX_ENTRY_GET_SECTION_DATA);
    rtn_.setSectionData = Entry<FxSetSectionDataFn>(table_, FX_ENTRY_SET_SECTION_DATA);
    rtn_.streamReadRecord = Entry<FxStreamReadRecordFn>(table_, FX_ENTRY_STREAM_READ_RECORD);
    rtn_.doSpecial = Entry<FxDoSpecialFn>(table_, FX_ENTRY_DO_SPECIAL);
}

// There is no module to hold here, so module_ stays empty and nothing is unloaded at the end.
Filter Filter::Linked() { return Filter(&::FxGetRtns, nullptr, "linked"); }

Filter Filter::FromEntry(FxGetRtnsFn getRtns) { return Filter(getRtns, nullptr, "entry"); }

// Success means only that FxGetRtns was found and called. Whether it filled the table is for the
// caller to ask with complete().
std::optional<Filter> Filter::Load(const std::string &path, std::string *error) {
    auto fail = [&](std::string reason) -> std::optional<Filter> {
        if (error != nullptr) *error = std::move(reason);
        return std::nullopt;
    };
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr)
        return fail("cannot load the library (error " + std::to_string(GetLastError()) + ")");
    FARPROC entry = GetProcAddress(module, "FxGetRtns");
#else
    // RTLD_NOW resolves all function references now, so a missing one fails here and not in a
    // later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded after it.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char *why = dlerror();
        return fail(why != nullptr ? why : "cannot load the library");
    }
    void *entry = dlsym(module, "FxGetRtns");
#endif
    // The holder owns the module before the check that can fail, so the return below unloads the
    // library again.
    std::shared_ptr<void> holder(module, UnloadModule);
    if (entry == nullptr) return fail("the library exports no FxGetRtns");
    FxGetRtnsFn getRtns;
    static_assert(sizeof(getRtns) == sizeof(entry), "a symbol address holds a routine address");
    // The bytes are copied because C++ does not promise a cast from an object pointer to a
    // function pointer.
    std::memcpy(&getRtns, &entry, sizeof(getRtns));
    return Filter(getRtns, std::move(holder), path);
}

bool Filter::complete() const {
    // The loop ends at the last entry a host needs; a null entry above it does not make the build
    // incomplete.
    for (int entry = 1; entry <= FX_ENTRY_STREAM_READ_RECORD; ++entry)
        if (table_[entry - 1] == nullptr) return false;
    return true;
}

std::string Filter::BuildStamp() const {
    char date[16] = {};
    char time[16] = {};
    // A missing routine, or any answer other than 1, gives an empty string and never half a stamp.
    if (rtn_.getInfo == nullptr || rtn_.getInfo(date, INFO_BUILD_DATE) != 1 ||
        rtn_.getInfo(time, INFO_BUILD_TIME) != 1)
        return {};
    // The last byte is forced to zero so that the string ends inside the array even if the routine
    // filled all 16 bytes.
    date[sizeof(date) - 1] = '\0';
    time[sizeof(time) - 1] = '\0';
    return std::string(date) + " " + time;
}

}  // namespace rbhost
