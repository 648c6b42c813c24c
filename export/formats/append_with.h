// SPDX-License-Identifier: MIT
// The string forms of the field writers of formats/, which write with their char forms into
// room made at the string's end.
#ifndef RBEXPORT_FORMATS_APPEND_WITH_H
#define RBEXPORT_FORMATS_APPEND_WITH_H

#include <cstddef>
#include <string>

namespace rbexport {

template <typename Chars>
void AppendWith(std::string &out, size_t room, Chars chars) {
    const size_t start = out.size();
    out.resize(start + room);
    out.resize(static_cast<size_t>(chars(out.data() + start) - out.data()));
}

}  // namespace rbexport

#endif
