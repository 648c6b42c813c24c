/*
 * Turns raw bytes into text for the traces, either quoted with escapes or as bare hex; both forms
 * take their digits from one table.
 */
#include "trace_text.h"

namespace rbtest {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::string QuoteBytes(const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::string out = "\"";
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Both digits are written even for small values, so byte 0x01 becomes \x01: c >> 4
            // picks the high digit and c & 15 the low one.
            out += "\\x";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
    }
    out += '"';
    return out;
}

std::string HexBytes(const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 15];
    }
    return out;
}

} // namespace rbtest
