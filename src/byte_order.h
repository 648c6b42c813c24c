// Little-endian readers for the bytes of the schema and data files. They go through unsigned
// temporaries, so no shift is ever undefined.
#ifndef RBFILTER_BYTE_ORDER_H
#define RBFILTER_BYTE_ORDER_H

#include <cstdint>

namespace rbf {

constexpr uint16_t ReadU16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}
constexpr int16_t ReadI16(const uint8_t *p) { return static_cast<int16_t>(ReadU16(p)); }
constexpr uint32_t ReadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace rbf

#endif
