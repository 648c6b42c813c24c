// Small text helpers for trace lines.
#ifndef RBHOST_TRACE_TEXT_H
#define RBHOST_TRACE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace rbhost {

// The bytes in double quotes: printable ASCII as it is, except '"' and '\' which get a
// backslash; every other byte as \xNN.
std::string QuoteText(std::string_view bytes);

// The bytes as lower-case hex, two digits each, in the order given: "01000000".
std::string HexBytes(const void *data, size_t size);

} // namespace rbhost

#endif
