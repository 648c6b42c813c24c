// SPDX-License-Identifier: MIT
#include "view_page.h"

#include <array>

#include "view_assets.h"

namespace rbdump {
namespace {

// Digits for the JSON escapes; the percent-encoder takes kUpperHex instead, as RFC 3986 prefers
// upper case there.
constexpr char kHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence that starts at text[at], 0 when none does: overlong
// forms, surrogates and values above U+10FFFF are not valid.
size_t Utf8Length(std::string_view text, size_t at) {
    // Bytes are read as unsigned, since plain char may be signed and 0xC3 would then compare as
    // negative. The caller must pass at < text.size(), because byte(0) is read without a check;
    // follows tests the bound before it reads.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    auto follows = [&](size_t i) { return at + i < text.size() && (byte(i) & 0xC0) == 0x80; };
    unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF can only continue a character, and 0xC0 and 0xC1 could only begin overlong
    // forms of ASCII.
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return follows(1) ? 2 : 0;
    if (lead < 0xF0) {
        if (!follows(1) || !follows(2)) return 0;
        // For example, E0 9F BF would come to U+07FF, which fits in two bytes.
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (lead < 0xF5) {
        if (!follows(1) || !follows(2) || !follows(3)) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
        // F4 8F BF BF is U+10FFFF, the last code point, so a second byte of 0x90 or more lies past
        // the end.
        if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Bytes that the escapers look at one by one; every other byte is copied in runs.
constexpr std::array<bool, 256> kScriptSpecial = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    // Bytes from 0x80 up stop the run, so that the sequence they belong to is checked by
    // Utf8Length before it is copied.
    for (int c = 0x80; c < 0x100; ++c) table[c] = true;
    for (unsigned char c : {'"', '\\', '<', '>', '&'}) table[c] = true;
    return table;
}();

constexpr std::array<bool, 256> kHtmlSpecial = [] {
    std::array<bool, 256> table{};
    // Tab, LF and CR are ordinary here, unlike in kScriptSpecial: HTML text may hold them raw, a
    // JSON string may not.
    for (int c = 0; c < 0x20; ++c) table[c] = c != '\t' && c != '\n' && c != '\r';
    for (int c = 0x80; c < 0x100; ++c) table[c] = true;
    for (unsigned char c : {'&', '<', '>', '"', '\''}) table[c] = true;
    return table;
}();

void AppendUnicodeEscape(std::string &out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
}

// Copies the run of ordinary bytes from at; returns where the next special byte stands.
size_t CopyRun(std::string &out, std::string_view text, size_t at,
               const std::array<bool, 256> &special) {
    // The result equals text.size() when no special byte is left, which is what ends the callers'
    // loops. A special byte at the start gives an empty run and returns at unchanged.
    size_t end = at;
    while (end < text.size() && !special[static_cast<unsigned char>(text[end])]) ++end;
    out.append(text.data() + at, end - at);
    return end;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = Utf8Length(text, i);
        // Moving on by one byte after a failure lets the next valid character survive: E2 82 41
        // gives U+FFFD twice, then the letter A.
        if (length == 0) {
            out += kReplacementUtf8;
            ++i;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    return out;
}

void AppendHtmlText(std::string &out, std::string_view text) {
    // Each pass starts on a special byte. The continue statements below belong to this loop, so
    // they go on to its CopyRun step, which copies up to the next special byte.
    for (size_t i = CopyRun(out, text, 0, kHtmlSpecial); i < text.size();
         i = CopyRun(out, text, i, kHtmlSpecial)) {
        switch (text[i]) {
            case '&':
                out += "&amp;";
                ++i;
                continue;
            case '<':
                out += "&lt;";
                ++i;
                continue;
            case '>':
                out += "&gt;";
                ++i;
                continue;
            case '"':
                out += "&quot;";
                ++i;
                continue;
            case '\'':
                out += "&#39;";
                ++i;
                continue;
            default: break;
        }
        // An ASCII byte that gets here is a control character, as the switch has dealt with the
        // other special ones. Utf8Length would accept it with length 1, so it is given 0 to have
        // it replaced.
        size_t length = static_cast<unsigned char>(text[i]) < 0x80 ? 0 : Utf8Length(text, i);
        if (length == 0) {
            out += kReplacementUtf8;  // a control character or a byte that begins no character
            ++i;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
}

void AppendScriptJsonString(std::string &out, std::string_view text) {
    out += '"';
    for (size_t i = CopyRun(out, text, 0, kScriptSpecial); i < text.size();
         i = CopyRun(out, text, i, kScriptSpecial)) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: AppendUnicodeEscape(out, byte); break;  // < > & and control characters
            }
            ++i;
            continue;
        }
        size_t length = Utf8Length(text, i);
        if (length == 0) {
            // Written as an ASCII escape, where AppendHtmlText writes the character's three bytes;
            // JSON parsing turns it into the same U+FFFD.
            out += "\\ufffd";
            ++i;
        } else if (length == 3 && byte == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) | 1) == 0xA9) {
            // The two separators are E2 80 A8 and E2 80 A9, so setting the lowest bit of the third
            // byte lets one comparison match both. JSON allows them raw, but older JavaScript took
            // them as line ends inside string literals.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    out += '"';
}

void AppendFragment(std::string &out, std::string_view text) {
    // Validation comes first so that the fragment decodes to valid UTF-8: a stray byte FF leaves
    // as %EF%BF%BD.
    for (char c : ValidUtf8(text)) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            // The high half of the byte comes first: a space, 0x20, becomes %20, and the two bytes
            // C3 A9 become %C3%A9.
            out += kUpperHex[byte >> 4];
            out += kUpperHex[byte & 15];
        }
    }
}

void ViewPage::Begin(const ViewHeader &header, const std::string &generator) {
    std::string &out = out_.buffer();
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be loaded: only the page's own script and style run, recognised by hash.
    out +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "script-src '";
    out += kViewScriptHash;
    out += "'; style-src '";
    out += kViewStyleHash;
    out +=
        "'; base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"generator\" content=\"";
    AppendHtmlText(out, generator);
    out += "\">\n<title>";
    AppendHtmlText(out, header.title);
    out += "</title>\n<style>";
    // The hash in the policy above covers the exact text between the tags, so even a line break
    // added around the style would make the browser refuse it. sizeof gives the full length only
    // while kViewStyle is an array, not a pointer.
    out.append(kViewStyle, sizeof kViewStyle);
    out += "</style>\n</head>\n<body>\n<header>\n<h1>";
    AppendHtmlText(out, header.title);
    out += "</h1>\n<dl class=\"facts\">\n";
    for (const auto &[label, value] : header.facts) {
        out += "<dt>";
        AppendHtmlText(out, label);
        out += "</dt><dd>";
        AppendHtmlText(out, value);
        out += "</dd>\n";
    }
    out +=
        "</dl>\n<p class=\"controls\"><label><input type=\"checkbox\" id=\"show-spaces\"> "
        "Show leading and trailing spaces</label></p>\n"
        "<noscript><p class=\"note\">The rows are shown by the page's own script: allow "
        "JavaScript for this file to see them.</p></noscript>\n</header>\n<main>\n";
    out_.MaybeFlush();
}

void ViewPage::BeginTable(const std::string &name, const std::vector<ViewColumn> &columns) {
    // The row count and the note flag are not known yet; EndTable fills them in through
    // contents_.back().
    contents_.push_back({name, 0, columns.size(), false});
    // BeginRow tells the first row from later ones by this count, so without the reset a second
    // table's array would begin with a comma.
    rows_ = 0;
    std::string &out = out_.buffer();
    out += "<section class=\"table\" data-name=\"";
    AppendHtmlText(out, name);
    out += "\">\n<h2>";
    AppendHtmlText(out, name);
    out +=
        "</h2>\n<details class=\"columns\" open><summary>Columns</summary>\n"
        "<table class=\"columns\"><thead><tr><th class=\"num\">#</th><th>Name</th>"
        "<th>Type</th><th class=\"num\">Width</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < columns.size(); ++i) {
        const ViewColumn &column = columns[i];
        out += "<tr data-type=\"";
        AppendHtmlText(out, column.type);
        out += "\"><td class=\"num\">" + std::to_string(i + 1) + "</td><td>";
        AppendHtmlText(out, column.name);
        out += "</td><td>";
        AppendHtmlText(out, column.type);
        out += "</td><td class=\"num\">" + std::to_string(column.width) + "</td></tr>\n";
    }
    // The array stays open here for BeginRow and the cell calls to fill, and EndTable closes it.
    // The browser treats this script type as data and does not run it. Character references are
    // not decoded inside a script element, which is why the cells go through
    // AppendScriptJsonString and not AppendHtmlText.
    out += "</tbody></table>\n</details>\n<script type=\"application/json\" class=\"rows\">[";
}

void ViewPage::EndTable(const std::vector<std::string> &notes) {
    // This is the entry that BeginTable added, so a BeginTable must have come before.
    Entry &entry = contents_.back();
    entry.rows = rows_;
    entry.noted = !notes.empty();
    std::string &out = out_.buffer();
    // An empty table gives [] on one line; with rows, the closing bracket stands on a line of its
    // own, after the last row and without a trailing comma.
    out += rows_ > 0 ? "\n]</script>\n" : "]</script>\n";
    out += "<p class=\"counts\">" + std::to_string(rows_) +
           (rows_ == 1 ? " record, " : " records, ") + std::to_string(entry.columns) +
           (entry.columns == 1 ? " column" : " columns") + "</p>\n";
    for (const std::string &note : notes) {
        out += "<p class=\"note\">";
        AppendHtmlText(out, note);
        out += "</p>\n";
    }
    out += "</section>\n";
    out_.MaybeFlush();
}

void ViewPage::End() {
    std::string &out = out_.buffer();
    out +=
        "</main>\n<nav id=\"toc\">\n<h2>Tables</h2>\n<table><thead><tr><th>Table</th>"
        "<th class=\"num\">Records</th><th class=\"num\">Columns</th></tr></thead><tbody>\n";
    // The contents can be written only now, when the row count and notes of every table are known,
    // because earlier output may already have left the buffer.
    for (const Entry &entry : contents_) {
        out += "<tr><td><a href=\"#";
        // The result holds only letters, digits and - . _ ~ %, so it needs no HTML escaping inside
        // the attribute. The visible name on the next line does.
        AppendFragment(out, entry.name);
        out += "\">";
        AppendHtmlText(out, entry.name);
        out += "</a>";
        if (entry.noted) out += "<span class=\"toc-note\"> (see its notes)</span>";
        out += "</td><td class=\"num\">" + std::to_string(entry.rows) + "</td><td class=\"num\">" +
               std::to_string(entry.columns) + "</td></tr>\n";
    }
    out += "</tbody></table>\n</nav>\n<script>";
    // Placed at the end of the body, the script runs when all the sections and their rows have
    // been parsed. As with the style, its hash covers these exact bytes, so nothing may be added
    // between the tags.
    out.append(kViewScript, sizeof kViewScript);
    out += "</script>\n</body>\n</html>\n";
    // A full Flush, since MaybeFlush would leave a last part smaller than a block in the buffer.
    out_.Flush();
}

}  // namespace rbdump
