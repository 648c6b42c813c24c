// SPDX-License-Identifier: MIT
// Little-endian readers for the bytes of the schema and data files, and writers for the numbers
// the filter hands to the host. They go through unsigned temporaries, so no shift is ever
// undefined.
#ifndef RBFILTER_BYTE_ORDER_H
#define RBFILTER_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

namespace rbf {

constexpr uint16_t ReadU16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}
constexpr int16_t ReadI16(const uint8_t *p) { return static_cast<int16_t>(ReadU16(p)); }
constexpr uint32_t ReadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes value at p, least significant byte first; p needs no alignment.
inline void StoreU16(uint8_t *p, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    std::memcpy(p, bytes, sizeof bytes);
}
inline void StoreU32(uint8_t *p, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::memcpy(p, bytes, sizeof bytes);
}

}  // namespace rbf

#endif
