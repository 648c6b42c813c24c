// SPDX-License-Identifier: MIT
// FxGetInfo: the filter's self-description, items 1 to 13.
#include <cstring>

#include "byte_order.h"
#include "interface/file_types.h"
#include "proc_data.h"

namespace rbf {
namespace {

// Answers a host's query by writing one fixed value, picked by item number, into the host's
// buffer; no ProcData is involved.
constexpr char kBuildDate[] = RBF_BUILD_DATE;
constexpr char kBuildTime[] = RBF_BUILD_TIME;
// Both sizes count the terminating zero, 11 + 1 and 8 + 1, which is copied out with the text.
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9);
static_assert(sizeof kFileTypes == RBF_FILE_TYPES_SIZE);

}  // namespace
}  // namespace rbf

// No buffer length is passed, so the host must provide room for the item asked for: 2 bytes up to
// the date's 12.
extern "C" RBF_API int32_t RBF_CALL FxGetInfo(void *buffer, uint16_t item) {
    using namespace rbf;
    auto *out = static_cast<uint8_t *>(buffer);
    switch (item) {
        case INFO_POSITION_DATA_SIZE: StoreU16(out, RBF_POSITION_DATA_SIZE); return 1;
        case INFO_PRIVATE_SIZE: StoreU16(out, RBF_PRIVATE_SIZE); return 1;
        case INFO_ITEM3: StoreU16(out, RBF_INFO_ITEM3_VALUE); return 1;
        case INFO_ITEM4: StoreU16(out, RBF_INFO_ITEM4_VALUE); return 1;
        // Spans all ten entries, 10 * 44 = 440 bytes, while the count below is 2.
        case INFO_FILE_TYPES_SIZE: StoreU16(out, RBF_FILE_TYPES_SIZE); return 1;
        case INFO_FILE_TYPE_COUNT: StoreU16(out, kFileTypesFilled); return 1;
        // Writes 4 bytes; a third filled entry would need its own store here.
        case INFO_FILE_TYPE_IDS:
            StoreU16(out, kFileTypes[0].id);
            StoreU16(out + 2, kFileTypes[1].id);
            return 1;
        case INFO_BUILD_DATE: std::memcpy(out, kBuildDate, sizeof kBuildDate); return 1;
        case INFO_BUILD_TIME: std::memcpy(out, kBuildTime, sizeof kBuildTime); return 1;
        case INFO_ITEM10: StoreU16(out, 0); return 1;
        case INFO_SECTION_DATA_SIZE: StoreU16(out, RBF_SECTION_DATA_SIZE); return 1;
        case INFO_MARKER: StoreU32(out, RBF_GET_INFO_MARKER); return 1;
        case INFO_ITEM13: StoreU32(out, 0); return 1;
        // The buffer is left untouched.
        default: return 0;
    }
}
