// SPDX-License-Identifier: MIT
#include "formats/json.h"

#include <cstring>
#include <utility>

#include "formats/append_with.h"

namespace rbexport {

// Builds the quoted strings and member names that JSON output is made of. JsonStringChars writes
// to memory without checking a bound and returns the new end, so its caller must first reserve
// JsonStringRoom: six bytes for each input byte, plus two quotes. AppendJsonString does this for a
// std::string, and JsonMemberPrefixes builds on it.
char *JsonStringChars(char *out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    *out++ = '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        char escaped = 0;
        switch (c) {
            case '"': escaped = '"'; break;
            case '\\': escaped = '\\'; break;
            case '\n': escaped = 'n'; break;
            case '\r': escaped = 'r'; break;
            case '\t': escaped = 't'; break;
            case '\b': escaped = 'b'; break;
            case '\f': escaped = 'f'; break;
            default:
                if (byte < 0x20) {
                    std::memcpy(out, "\\u00", 4);
                    out[4] = kHex[byte >> 4];
                    out[5] = kHex[byte & 15];
                    out += 6;
                } else {
                    *out++ = c;
                }
                continue;
        }
        *out++ = '\\';
        *out++ = escaped;
    }
    *out++ = '"';
    return out;
}

void AppendJsonString(std::string &out, std::string_view text) {
    AppendWith(out, JsonStringRoom(text.size()),
               [&](char *at) { return JsonStringChars(at, text); });
}

std::vector<std::string> JsonMemberPrefixes(const std::vector<std::string> &columns,
                                            bool memberBefore) {
    std::vector<std::string> prefixes;
    for (size_t i = 0; i < columns.size(); ++i) {
        std::string prefix(i > 0 || memberBefore ? 1 : 0, ',');
        AppendJsonString(prefix, columns[i]);
        prefix += ':';
        prefixes.push_back(std::move(prefix));
    }
    return prefixes;
}

std::string UniqueJsonMember(const std::string &tableName, std::set<std::string> &taken) {
    std::string unique = tableName;
    // Each candidate is tested too, since a table may really be named "t_2": with "t" and "t_2"
    // taken, the result is "t_3".
    for (int n = 2; taken.count(unique) != 0; ++n) unique = tableName + "_" + std::to_string(n);
    taken.insert(unique);
    return unique;
}

}  // namespace rbexport
