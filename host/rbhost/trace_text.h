// SPDX-License-Identifier: MIT
// Text helpers for trace lines, shared by the reference host's trace and by the traces of the
// test doubles (tests/support), which include this header alone.
#ifndef RBHOST_TRACE_TEXT_H
#define RBHOST_TRACE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rbhost {

enum class HexCase { Lower, Upper };

// Appends the bytes as hex, two digits each, in the order given, no separators: "01000000".
inline void AppendHexBytes(std::string &out, const void *data, size_t size,
                           HexCase hexCase = HexCase::Lower) {
    const char *digits = hexCase == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

// The same as a string of its own.
inline std::string HexBytes(const void *data, size_t size, HexCase hexCase = HexCase::Lower) {
    std::string out;
    out.reserve(size * 2);
    AppendHexBytes(out, data, size, hexCase);
    return out;
}

// The bytes in double quotes: printable ASCII as it is, except '"' and '\' which get a
// backslash; every other byte as \xNN (upper-case hex).
inline std::string QuoteText(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x" + HexBytes(&byte, 1, HexCase::Upper);
        }
    }
    out += '"';
    return out;
}
inline std::string QuoteText(const void *data, size_t size) {
    return QuoteText(std::string_view(static_cast<const char *>(data), size));
}

}  // namespace rbhost

#endif
