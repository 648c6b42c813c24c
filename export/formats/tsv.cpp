// SPDX-License-Identifier: MIT
#include "formats/tsv.h"

#include "formats/append_with.h"

namespace rbexport {

// Escapes the bytes that would otherwise split a TSV field or line. TsvFieldChars checks no bound,
// so its caller must first reserve TsvFieldRoom, two bytes for each input byte, as AppendTsvField
// does.
char *TsvFieldChars(char *out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\\':
                *out++ = '\\';
                *out++ = '\\';
                break;
            case '\t':
                *out++ = '\\';
                *out++ = 't';
                break;
            case '\n':
                *out++ = '\\';
                *out++ = 'n';
                break;
            case '\r':
                *out++ = '\\';
                *out++ = 'r';
                break;
            default: *out++ = c; break;
        }
    }
    return out;
}

void AppendTsvField(std::string &out, std::string_view text) {
    AppendWith(out, TsvFieldRoom(text.size()), [&](char *at) { return TsvFieldChars(at, text); });
}

void AppendTsvHeader(std::string &out, const std::vector<std::string> &columns) {
    for (size_t i = 0; i < columns.size(); ++i) {
        // Tabs go only between names, so a single empty name appends nothing and BeginTable's
        // EndLine can see the line as empty.
        if (i > 0) out += '\t';
        AppendTsvField(out, columns[i]);
    }
}

}  // namespace rbexport
