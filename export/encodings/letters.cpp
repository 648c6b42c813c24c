// SPDX-License-Identifier: MIT
#include "encodings/letters.h"

namespace rbexport {
namespace {

// Decodes UTF-8 into code points and sorts a code point into a letter of some script and case, a
// control, a box-drawing character, an invalid mark or anything else, by range tests alone.
// ClassOf takes the ranges in ascending order at first and hands Latin, Greek and Cyrillic blocks
// to a helper each, which relies on that range having been checked. CodePoints writes U+FFFD for
// bytes it cannot decode, and ClassOf reports that value as Invalid, so the two agree on it.
// Nothing is shared or kept between calls.
constexpr CharClass Letter(Script script, Case letterCase) {
    return {CharKind::Letter, script, letterCase};
}

// Where a block alternates capital and small letters in pairs: the capital on evenFirst's
// parity.
constexpr Case Paired(char32_t c, bool upperEven) {
    return ((c % 2 == 0) == upperEven) ? Case::Upper : Case::Lower;
}

CharClass LatinOf(char32_t c) {
    if (c >= 0xC0 && c <= 0xFF) {
        if (c == 0xD7 || c == 0xF7) return {};  // multiplication and division signs
        return Letter(Script::Latin, c <= 0xDE ? Case::Upper : Case::Lower);
    }
    if (c <= 0x137) return Letter(Script::Latin, Paired(c, true));
    if (c == 0x138 || c == 0x149 || c == 0x17F) return Letter(Script::Latin, Case::Lower);
    // Capitals sit on odd code points from here: U+0139 is a capital and U+013A its small letter.
    // They are even again from U+014A and odd from U+0179.
    if (c <= 0x148) return Letter(Script::Latin, Paired(c, false));
    if (c == 0x178) return Letter(Script::Latin, Case::Upper);
    if (c <= 0x177) return Letter(Script::Latin, Paired(c, true));
    if (c <= 0x17E) return Letter(Script::Latin, Paired(c, false));
    if (c == 0x192) return Letter(Script::Latin, Case::Lower);  // the florin sign's small f
    return Letter(Script::Latin, Case::None);                   // Latin Extended-B
}

CharClass GreekOf(char32_t c) {
    if (c == 0x387 || c == 0x38B || c == 0x38D || c == 0x3A2) return {};
    // U+0390 is a small letter placed before the capitals, so it needs its own test.
    if (c == 0x390 || c >= 0x3AC) return Letter(Script::Greek, Case::Lower);
    return Letter(Script::Greek, Case::Upper);
}

CharClass CyrillicOf(char32_t c) {
    if (c <= 0x42F) return Letter(Script::Cyrillic, Case::Upper);
    if (c <= 0x45F) return Letter(Script::Cyrillic, Case::Lower);
    if (c >= 0x482 && c <= 0x489) return {};  // signs and combining marks
    return Letter(Script::Cyrillic, Paired(c, true));
}

bool EastAsianLetter(char32_t c) {
    // U+30FB, the katakana middle dot, is punctuation. Fullwidth A to Z count as East Asian here,
    // not Latin.
    return (c >= 0x3041 && c <= 0x30FF && c != 0x30FB) || (c >= 0x3131 && c <= 0x318E) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) ||
           (c >= 0xFF66 && c <= 0xFF9F);
}

}  // namespace

CharClass ClassOf(char32_t c) {
    if (c >= 'A' && c <= 'Z') return Letter(Script::Latin, Case::Upper);
    if (c >= 'a' && c <= 'z') return Letter(Script::Latin, Case::Lower);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return {CharKind::Control};
    // ASCII letters and controls have returned already, so digits, punctuation and U+00A0 to
    // U+00BF end as Other.
    if (c < 0xC0) return {};
    if (c <= 0x24F) return LatinOf(c);
    if (c >= 0x1E00 && c <= 0x1EFF) return Letter(Script::Latin, Paired(c, true));
    if (c >= 0x386 && c <= 0x3CE) return GreekOf(c);
    if (c >= 0x400 && c <= 0x4FF) return CyrillicOf(c);
    if ((c >= 0x5D0 && c <= 0x5EA) || (c >= 0x621 && c <= 0x64A))
        return Letter(Script::OtherLetters, Case::None);
    if (c >= 0x2500 && c <= 0x259F) return {CharKind::Box};
    if (EastAsianLetter(c)) return Letter(Script::EastAsian, Case::None);
    if (c == 0xFFFD) return {CharKind::Invalid};
    if ((c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFE || c == 0xFFFF) return {CharKind::Control};
    return {};
}

std::vector<char32_t> CodePoints(std::string_view utf8) {
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            c = lead & 0x07;
        }
        // A length of 0 marks a byte that cannot lead; the bound keeps the loop from reading past
        // a cut-off sequence.
        bool valid = length > 0 && i + static_cast<size_t>(length) <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xE9.
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so the next is tried as a lead: E2 41 gives U+FFFD, then
            // A.
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<size_t>(length);
    }
    return out;
}

}  // namespace rbexport
