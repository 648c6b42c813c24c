// FxGetInfo: the filter's self-description, items 1 to 13.
#include <cstring>

#include "interface/file_types.h"
#include "proc_data.h"

namespace rbf {
namespace {

constexpr char kBuildDate[] = "Jun 30 1998";
constexpr char kBuildTime[] = "12:01:06";
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9);

void PutU16(void *buffer, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    std::memcpy(buffer, bytes, sizeof bytes);
}

void PutU32(void *buffer, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::memcpy(buffer, bytes, sizeof bytes);
}

}  // namespace
}  // namespace rbf

extern "C" RBF_API int32_t RBF_CALL FxGetInfo(void *buffer, uint16_t item) {
    using namespace rbf;
    auto *out = static_cast<uint8_t *>(buffer);
    switch (item) {
        case 1: PutU16(out, RBF_POSITION_DATA_SIZE); return 1;
        case 2: PutU16(out, RBF_PRIVATE_SIZE); return 1;
        case 3: PutU16(out, 126); return 1;
        case 4: PutU16(out, 400); return 1;
        case 5: PutU16(out, sizeof kFileTypes); return 1;
        case 6: PutU16(out, kFileTypesFilled); return 1;
        case 7:
            PutU16(out, kFileTypes[0].id);
            PutU16(out + 2, kFileTypes[1].id);
            return 1;
        case 8: std::memcpy(out, kBuildDate, sizeof kBuildDate); return 1;
        case 9: std::memcpy(out, kBuildTime, sizeof kBuildTime); return 1;
        case 10: PutU16(out, 0); return 1;
        case 11: PutU16(out, RBF_SECTION_DATA_SIZE); return 1;
        case 12: PutU32(out, RBF_GET_INFO_MARKER); return 1;
        case 13: PutU32(out, 0); return 1;
        default: return 0;
    }
}
