// SPDX-License-Identifier: MIT
// What a decoded character is, as far as telling code pages apart needs: a letter of which
// script and case, or a box-drawing, control or replacement character. Code point ranges only,
// so that the detection needs no Unicode library where none is found.
#ifndef RBEXPORT_ENCODINGS_LETTERS_H
#define RBEXPORT_ENCODINGS_LETTERS_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace rbexport {

enum class Script : uint8_t { None, Latin, Greek, Cyrillic, EastAsian, OtherLetters };
enum class Case : uint8_t { None, Upper, Lower };

enum class CharKind : uint8_t {
    Letter,   // a letter (Script and Case say which)
    Other,    // a digit, space, punctuation or symbol
    Box,      // box drawing and block elements (U+2500-U+259F), as the DOS pages have them
    Control,  // C0 and C1 controls, private use, noncharacters
    Invalid,  // U+FFFD: bytes the page does not define
};

struct CharClass {
    CharKind kind = CharKind::Other;
    Script script = Script::None;
    Case letterCase = Case::None;
};

CharClass ClassOf(char32_t c);

// UTF-8 as code points; an invalid byte becomes U+FFFD.
std::vector<char32_t> CodePoints(std::string_view utf8);

}  // namespace rbexport

#endif
