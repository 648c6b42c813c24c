// Text helpers shared by the traces of the test doubles.
#ifndef RBTEST_TRACE_TEXT_H
#define RBTEST_TRACE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rbtest {

// The bytes in double quotes: printable ASCII as it is, except `"` and `\` which are escaped
// with a backslash; every other byte as \xNN (upper-case hex).
std::string QuoteBytes(const void *data, size_t size);
inline std::string QuoteBytes(std::string_view text) {
    return QuoteBytes(text.data(), text.size());
}

// The bytes as upper-case hex, two digits each, no separators: "01000000".
std::string HexBytes(const void *data, size_t size);

} // namespace rbtest

#endif
