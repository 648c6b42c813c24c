// SPDX-License-Identifier: MIT
#include "tables/names.h"

#include <set>

namespace rbexport {

// Makes stored names fit for display, headers and comparison; the functions keep no state of their
// own between calls. Column names pass through DisplayName one by one and then to UniqueNames,
// whose overload for a vector of reserved names lowers them and hands over to the one that takes a
// set, where the numbering is done. ListedName and DisplayWidth each walk the bytes of a text, one
// to escape control characters, the other to add up terminal columns.
std::string DisplayName(std::string_view stored, TextDecoder &decoder) {
    // Only the space byte is trimmed, and before decoding; a name of spaces alone ends up empty,
    // which UniqueNames later replaces by a numbered name.
    size_t end = stored.find_last_not_of(' ');
    std::string_view trimmed =
        end == std::string_view::npos ? std::string_view() : stored.substr(0, end + 1);
    return std::string(decoder.Decode(trimmed));
}

std::string ListedName(std::string_view name) {
    if (name.empty()) return "\"\"";
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        // C1 controls are U+0080 to U+009F: C2 80 to C2 9F.
        bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                  static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        // Each continue here goes on with the outer for loop, so these four bytes skip the hex
        // form below. Doubling the backslash keeps a name that contains the two characters \n
        // apart from one that contains a line feed.
        switch (byte) {
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F || c1) {
            // A C1 control takes both of its bytes: C2 85 becomes \xc2\x85.
            for (size_t n = c1 ? 2 : 1; n > 0; --n, ++i) {
                auto b = static_cast<unsigned char>(name[i]);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 15];
            }
            // The inner loop has left i one past the last escaped byte, and the outer loop adds
            // one again; without this step the next byte would be lost.
            --i;
            continue;
        }
        out += name[i];
    }
    return out;
}

namespace {

// Both ends belong to the range.
struct Range {
    char32_t first, last;
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
    for (const Range &range : ranges)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
        // The shift leaves just the lead byte's payload bits: 1F for two bytes, 0F for three, 07
        // for four. For E4 B8 AD, c goes from 4 to 0x138 to 0x4E2D, which lies in kWide and counts
        // 2.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        // Only one byte is passed over, so a good character right after a broken sequence is still
        // recognised.
        if (!valid) {
            ++width;
            ++i;
            continue;
        }
        i += length;
        width += InRanges(kZeroWidth, c) ? 0 : InRanges(kWide, c) ? 2 : 1;
    }
    return width;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> ColumnHeaders(const std::vector<std::string_view> &storedNames,
                                       TextDecoder &decoder,
                                       const std::vector<std::string> &reserved) {
    std::vector<std::string> names;
    names.reserve(storedNames.size());
    for (std::string_view stored : storedNames) names.push_back(DisplayName(stored, decoder));
    return UniqueNames(std::move(names), "column_", reserved);
}

std::vector<std::string> UniqueNames(std::vector<std::string> names, const std::string &emptyPrefix,
                                     const std::vector<std::string> &reserved) {
    std::set<std::string> taken;
    for (const std::string &name : reserved) taken.insert(AsciiLower(name));
    // The argument is a set, which selects the overload below.
    return UniqueNames(std::move(names), emptyPrefix, taken);
}

// The reserved set is only read; a caller that keeps it across calls has to add the returned names
// itself.
std::vector<std::string> UniqueNames(std::vector<std::string> names, const std::string &emptyPrefix,
                                     const std::set<std::string> &reserved) {
    std::set<std::string> taken;
    auto isTaken = [&](const std::string &lowered) {
        return taken.count(lowered) != 0 || reserved.count(lowered) != 0;
    };
    // Earlier names win: "a", "a", "a_2" become "a", "a_2", "a_2_2".
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i].empty() ? emptyPrefix + std::to_string(i + 1) : names[i];
        std::string unique = name;
        // Each try starts again from name, so suffixes don't pile up: "A", "a", "A" give "A",
        // "a_2", "A_3".
        for (int n = 2; isTaken(AsciiLower(unique)); ++n) unique = name + "_" + std::to_string(n);
        taken.insert(AsciiLower(unique));
        names[i] = std::move(unique);
    }
    return names;
}

}  // namespace rbexport
