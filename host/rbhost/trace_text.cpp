/*
 * Turns raw bytes into printable text for trace lines, either quoted with escapes or as bare
 * lower-case hex; both functions build a new string and keep no state between calls.
 */
#include "rbhost/trace_text.h"

#include <cstdint>

namespace rbhost {

std::string QuoteText(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : bytes) {
        // Unsigned, so that a byte such as 0xE9 gives the table indexes 14 and 9.
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    out += '"';
    return out;
}

std::string HexBytes(const void *data, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

} // namespace rbhost
