// SPDX-License-Identifier: MIT
#include "xlsx/cells.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "values/value_text.h"

namespace rbexport {
namespace {

// The length of the UTF-8 sequence that begins with this byte (1 for a byte that begins none).
size_t SequenceLength(unsigned char lead) {
    // 0xF8 to 0xFF fail this test and get 1 from the next line; continuation bytes fall through to
    // the last return. The result is at least 1, so a loop that steps by it moves on even through
    // malformed text.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The name cut to at most limit UTF-16 units, at a character's boundary.
std::string CutToUnits(const std::string &name, size_t limit) {
    size_t units = 0, at = 0;
    while (at < name.size()) {
        size_t length =
            std::min(SequenceLength(static_cast<unsigned char>(name[at])), name.size() - at);
        // A four-byte sequence is a character above U+FFFF, which UTF-16 writes as a surrogate
        // pair.
        size_t need = length == 4 ? 2 : 1;
        // A pair that would straddle the limit is left out whole: with limit 31 and 30 units used,
        // the result stays at 30.
        if (units + need > limit) break;
        units += need;
        at += length;
    }
    return name.substr(0, at);
}

// The key a name is compared by: ASCII and Latin-1 letters in lower case.
std::string FoldedName(const std::string &name) {
    std::string key = name;
    for (size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (c >= 'A' && c <= 'Z') key[i] = static_cast<char>(c + 32);
        else if (c == 0xC3 && i + 1 < key.size()) {
            // In UTF-8 the Latin-1 letters are 0xC3 and a second byte, and the two cases lie 0x20
            // apart in that byte: C3 89 (É) becomes C3 A9 (é).
            unsigned char next = static_cast<unsigned char>(key[i + 1]);
            if (next >= 0x80 && next <= 0x9E && next != 0x97)  // U+00C0 to U+00DE but U+00D7
                key[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        }
    }
    return key;
}

std::string ValidSheetName(const std::string &name) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so multi-byte characters stay whole. strchr would
        // also match a NUL, but the range test has caught it by then.
        bool bad = c < 0x20 || c == 0x7F || std::strchr("[]:*?/\\", ch) != nullptr;
        out += bad ? '_' : ch;
    }
    if (!out.empty() && out.front() == '\'') out.front() = '_';
    out = CutToUnits(out, kSheetNameMaxChars);
    // Tested after the cut, because cutting can bring an apostrophe from inside the name to its
    // end.
    if (!out.empty() && out.back() == '\'') out.back() = '_';
    return out;
}

// A literal character of a pattern in a number format: backslash-escaped unless it means
// nothing there.
void AppendLiteral(std::string &format, std::string_view character) {
    // A multi-byte character gets a single backslash before its whole sequence, so callers must
    // pass one complete character at a time.
    if (character.size() != 1 || std::strchr(" -/:", character[0]) == nullptr) format += '\\';
    format += character;
}

// One row of a conversion table. The search in NumberFormat has no length to go by, so a table
// must end with a row whose letter is '\0'.
struct Conversion {
    char letter;
    // A null code marks a letter that is a conversion but has no counterpart; it gives the same
    // message as a letter that is not in the table.
    const char *code;  // nullptr: none
};

// Translates pattern from left to right: "%d.%m.%Y" with the date table gives "dd\.mm\.yyyy".
// Returns nullopt on success. When it returns a message, format holds only the part translated so
// far and must not be used.
std::optional<std::string> NumberFormat(const std::string &pattern, const Conversion *table,
                                        std::string &format) {
    format.clear();
    for (size_t i = 0; i < pattern.size();) {
        // A lone '%' at the very end has no letter after it and falls through to be written as a
        // literal.
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            char letter = pattern[i + 1];
            i += 2;
            if (letter == '%') {
                AppendLiteral(format, "%");
                continue;
            }
            const Conversion *found = table;
            while (found->letter != '\0' && found->letter != letter) ++found;
            if (found->letter == '\0' || found->code == nullptr) {
                // Appended piece by piece: a chain of + draws a false -Wrestrict from g++ 12.
                std::string message(1, '%');
                message += letter;
                message += " has no spreadsheet number format";
                return message;
            }
            format += found->code;
            continue;
        }
        size_t length =
            std::min(SequenceLength(static_cast<unsigned char>(pattern[i])), pattern.size() - i);
        AppendLiteral(format, std::string_view(pattern).substr(i, length));
        i += length;
    }
    return std::nullopt;
}

// Steps over the pattern in pairs, as NumberFormat does, so that the H in "%%H" is not taken for a
// conversion.
bool HasConversion(const std::string &pattern, char letter) {
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (pattern[i + 1] == letter) return true;
        ++i;  // %% and every other conversion
    }
    return false;
}

}  // namespace

std::vector<std::string> SheetNames(const std::vector<std::string> &names,
                                    const std::vector<std::string> &reserved) {
    std::set<std::string> taken;
    taken.insert("history");  // a name the spreadsheet keeps for itself
    // Reserved names are folded like the candidates below; stored as given, "Info" would not block
    // "info".
    for (const std::string &name : reserved) taken.insert(FoldedName(name));
    std::vector<std::string> out;
    out.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        std::string base = ValidSheetName(names[i]);
        if (base.empty()) {
            base = "table_";
            base += std::to_string(i + 1);
        }
        std::string name = base;
        // Each try starts again from base, so suffixes do not pile up: "Orders", "orders",
        // "ORDERS" give "Orders", "orders_2", "ORDERS_3". The shortened name is looked up too,
        // since the cut can make it equal to another.
        for (int n = 2; taken.count(FoldedName(name)) != 0; ++n) {
            std::string suffix(1, '_');
            suffix += std::to_string(n);
            // The suffix is ASCII, so its size in bytes is its size in UTF-16 units: a base of 31
            // units is cut to 29 before "_2".
            name = CutToUnits(base, kSheetNameMaxChars - suffix.size()) + suffix;
        }
        taken.insert(FoldedName(name));
        out.push_back(std::move(name));
    }
    return out;
}

std::optional<std::string> DateNumberFormat(const std::string &pattern, std::string &format) {
    static constexpr Conversion kDate[] = {{'Y', "yyyy"},       {'y', "yy"},    {'m', "mm"},
                                           {'d', "dd"},         {'e', "d"},     {'b', "mmm"},
                                           {'B', "mmmm"},       {'a', "ddd"},   {'A', "dddd"},
                                           {'F', "yyyy-mm-dd"}, {'j', nullptr}, {'\0', nullptr}};
    if (pattern.empty()) {
        format = "yyyy-mm-dd";
        return std::nullopt;
    }
    return NumberFormat(pattern, kDate, format);
}

std::optional<std::string> TimeNumberFormat(const std::string &pattern, std::string &format) {
    if (pattern.empty()) {
        format = "hh:mm:ss";
        return std::nullopt;
    }
    // A number format shows 12-hour clocks only beside AM/PM, and takes "mm" for minutes only
    // next to hours or seconds.
    const bool twelve = HasConversion(pattern, 'I'), marker = HasConversion(pattern, 'p');
    if (twelve != marker) {
        std::string message = twelve ? "%I without %p" : "%p without %I";
        message += " has no spreadsheet number format";
        return message;
    }
    // Beside AM/PM the code "hh" shows a 12-hour clock, so %H would lose its 24-hour meaning.
    if (HasConversion(pattern, 'H') && marker)
        return std::string("%H beside %p has no spreadsheet number format");
    if (HasConversion(pattern, 'M') && !HasConversion(pattern, 'S') &&
        !HasConversion(pattern, 'H') && !HasConversion(pattern, 'I'))
        return std::string("%M without hours or seconds has no spreadsheet number format");
    static constexpr Conversion kTime[] = {{'H', "hh"},    {'I', "hh"}, {'p', "AM/PM"},
                                           {'M', "mm"},    {'S', "ss"}, {'T', "hh:mm:ss"},
                                           {'\0', nullptr}};
    return NumberFormat(pattern, kTime, format);
}

std::string DecimalNumberFormat(int scale) {
    std::string format = "0";
    if (scale > 0) {
        format += '.';
        format.append(static_cast<size_t>(scale), '0');
    }
    return format;
}

// Counts the digits from the first nonzero one to the last, so the sign, leading zeros and
// trailing zeros do not matter: "-0.0500" has 1, "1200.50" has 5. Fifteen is the number of decimal
// digits that a double preserves for certain.
bool DecimalFitsDouble(std::string_view text) {
    size_t first = text.find_first_of("123456789");
    if (first == std::string_view::npos) return true;  // zero
    size_t last = text.find_last_of("123456789");
    size_t digits = 0;
    for (size_t i = first; i <= last; ++i) digits += text[i] != '.' ? 1 : 0;
    return digits <= 15;
}

std::optional<int64_t> SpreadsheetDay(int64_t julianDay) {
    static const int64_t march = JulianDayFromCivil(1900, 3, 1);
    if (julianDay < march) return std::nullopt;
    // 1900-03-01 itself gives 61, and 2000-01-01, 36465 days later, gives 36526.
    return julianDay - march + 61;
}

bool DoubleWrittenExactly(double value) {
    if (!std::isfinite(value)) return false;
    // With at most 15 significant digits in the shortest text, the 16-digit one reads back to
    // the value too (it lies at least as near to it), except where the doubles below the value
    // lie closer than those above: at a power of two. Those and the rest are checked outright.
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back to value, so the
    // digits counted below are the fewest that identify it.
    std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
    int digits = 0;
    bool leading = true;
    // Stops at the exponent, whose digits are not significant ones. Trailing zeros of a fixed form
    // are counted, which at worst sends a value to the slower check below.
    for (const char *p = text; p < end.ptr && *p != 'e'; ++p) {
        if (*p < '0' || *p > '9') continue;
        if (leading && *p == '0') continue;
        leading = false;
        ++digits;
    }
    int exponent = 0;
    // frexp gives a magnitude from 0.5 up to 1, and exactly 0.5 for a power of two. Zero gives 0
    // and passes here.
    if (digits <= 15 && std::frexp(value, &exponent) != 0.5 && std::frexp(value, &exponent) != -0.5)
        return true;
    char written[40];
    std::snprintf(written, sizeof(written), "%.16G", value);
    // 0.1 + 0.2 needs 17 digits (0.30000000000000004); sixteen write it as 0.3, which reads back
    // as another double, so the result is false.
    return std::strtod(written, nullptr) == value;
}

// The result views either text or out, so both must outlive its use. text must not lie in out,
// which is rewritten while text is still being read.
std::string_view CellText(std::string_view text, std::string &out) {
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    auto looksEscaped = [&](size_t at) {  // "_xHHHH_" at text[at]
        // The length test comes first and keeps every index below inside text.
        if (at + 7 > text.size() || (text[at + 1] != 'x' && text[at + 1] != 'X')) return false;
        for (size_t k = at + 2; k < at + 6; ++k)
            if (!isHex(text[k])) return false;
        return text[at + 6] == '_';
    };
    auto needs = [&](size_t at) {
        char c = text[at];
        if (c == '\r' || c == '\0') return true;
        if (c == '_') return looksEscaped(at);
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. Other characters begin with EF
        // too, so all three bytes are compared.
        return c == '\xEF' && at + 2 < text.size() && text[at + 1] == '\xBF' &&
               (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
    };
    // The length is given because the list itself contains a NUL, at which a plain C string would
    // end.
    static constexpr std::string_view kMaybe("\r_\xEF\0", 4);
    size_t at = text.find_first_of(kMaybe);
    while (at != std::string_view::npos && !needs(at)) at = text.find_first_of(kMaybe, at + 1);
    if (at == std::string_view::npos) return text;
    out.assign(text.data(), at);
    // needs looks at text, not at out, so an escape just written is not escaped again, while
    // escapes that share a '_' are both caught: "_x0041_x0042_" becomes
    // "_x005F_x0041_x005F_x0042_".
    for (size_t i = at; i < text.size(); ++i) {
        if (!needs(i)) {
            out += text[i];
            continue;
        }
        if (text[i] == '\r') out += "_x000D_";
        else if (text[i] == '\0') out += "_x0000_";
        else if (text[i] == '_') out += "_x005F_";
        else {
            out += text[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
            // With the loop's own step this passes all three bytes of the character.
            i += 2;
        }
    }
    return out;
}

std::string_view FirstChars(std::string_view text, size_t limit, bool &cut) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the character before them and are not counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // True only at the first byte of character limit + 1, so a text of exactly limit
        // characters comes back whole with cut false.
        if (chars++ == limit) {
            cut = true;
            return text.substr(0, i);
        }
    }
    cut = false;
    return text;
}

}  // namespace rbexport
