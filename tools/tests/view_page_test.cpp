// SPDX-License-Identifier: MIT
// The view page's escaping, and a whole page written from hostile names and values: nothing of
// them may become markup, end a data block or break its JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "temp_stream.h"
#include "view_page.h"

namespace rbdump {
namespace {

// Pairs input bytes with the exact bytes expected back. Both are std::string, so an input may
// contain a NUL if it is built with an explicit length.
struct Case {
    std::string in;
    std::string out;
};

// Runs one escaping function over a table of cases. The destination is a fresh string for each
// case, so results don't pile up, and EXPECT_EQ lets the remaining cases run after a mismatch.
void ExpectAppends(void (*append)(std::string &, std::string_view),
                   const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        std::string out;
        append(out, c.in);
        EXPECT_EQ(out, c.out) << "input: " << c.in;
    }
}

TEST(ViewPageEscaping, ScriptJsonStrings) {
    const std::vector<Case> cases = {
        {"plain text", "\"plain text\""},
        {"</script><script>alert(1)</script>",
         "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
        {"</SCRIPT", "\"\\u003c/SCRIPT\""},
        {"<!-- x", "\"\\u003c!-- x\""},
        {"&amp;", "\"\\u0026amp;\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"a\nb\r\nc\td\x01\x1f", "\"a\\nb\\r\\nc\\td\\u0001\\u001f\""},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "\"line\\u2028para\\u2029\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        // Invalid UTF-8: one U+FFFD per byte that begins no character.
        {"\xC3(", "\"\\ufffd(\""},
        {"\xFF\xFE", "\"\\ufffd\\ufffd\""},
        {"end\xE2\x82", "\"end\\ufffd\\ufffd\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                        // overlong '/'
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
        {"\x80x", "\"\\ufffdx\""},
        {std::string("nul\0here", 8), "\"nul\\u0000here\""},
    };
    ExpectAppends(AppendScriptJsonString, cases);
}

TEST(ViewPageEscaping, HtmlTextAndFragments) {
    // An ampersand is escaped even where the input already looks like an entity, so the reader
    // sees the stored text as it was. Tab and newline stay, while a control such as \x07 or an
    // invalid byte becomes U+FFFD, here as its raw bytes EF BF BD instead of a JSON escape.
    const std::vector<Case> html = {
        {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {"&amp;", "&amp;amp;"},
        {"O'Hara", "O&#39;Hara"},
        {"tab\tnew\nline", "tab\tnew\nline"},
        {"bell\x07", "bell\xEF\xBF\xBD"},
        {"K\xC3\xB6ln \xFF", "K\xC3\xB6ln \xEF\xBF\xBD"},
    };
    ExpectAppends(AppendHtmlText, html);
    // Encoding works on UTF-8 bytes: C3 A4 becomes %C3%A4. An invalid byte is replaced before it
    // is encoded, so \xFF gives the three bytes of U+FFFD, not %FF.
    const std::vector<Case> fragments = {
        {"CUSTOMER", "CUSTOMER"},     {"A B/\xC3\xA4", "A%20B%2F%C3%A4"},
        {"<script>", "%3Cscript%3E"}, {"x\"y'z#?&", "x%22y%27z%23%3F%26"},
        {"\xFF", "%EF%BF%BD"},
    };
    ExpectAppends(AppendFragment, fragments);
}

// Every tag name the page writes outside its script elements.
bool KnownTag(const std::string &name) {
    static const std::vector<std::string> known = {
        "!DOCTYPE", "html", "head",    "meta",    "title",   "style", "body",  "header",
        "h1",       "h2",   "dl",      "dt",      "dd",      "p",     "label", "input",
        "noscript", "main", "section", "details", "summary", "table", "thead", "tbody",
        "tr",       "th",   "td",      "script",  "nav",     "a",     "span"};
    // A closing tag is looked up under its opening name, so "/td" matches "td". The comparison is
    // exact and case-sensitive, and an empty name matches nothing.
    std::string bare = name[0] == '/' ? name.substr(1) : name;
    for (const std::string &tag : known)
        if (bare == tag) return true;
    return false;
}

TEST(ViewPage, HostilePageKeepsItsStructure) {
    const std::vector<std::string> hostile = {
        "<script>document.title='pwned'</script>",
        "\"><img src=x onerror=\"document.title='pwned'\">",
        "</script><script>document.title='pwned'</script>",
        "<!--<script>",
        "&amp;",
        "bad \xC3( \xFF utf-8",
        "line\xE2\x80\xA8sep",
    };
    std::FILE *stream = clitest::TempStream();
    ASSERT_NE(stream, nullptr);
    {
        // The inner block destroys page and then out before the stream is rewound and read back.
        Output out(stream, "page");
        ViewPage page(out);
        ViewHeader header{"<b>2.RBF", {{"Data file", "\"><img src=x>"}}};
        page.Begin(header, "rbdump test");
        // Two tables are written, which is where the two data blocks counted below come from.
        for (const std::string &name : {std::string("<script>"), std::string("\"><img")}) {
            page.BeginTable(name, {{"</script", "text", 8}, {"&amp;", "vartext", 25}});
            for (const std::string &value : hostile) {
                page.BeginRow();
                page.TextCell(value);
                page.BadCell(value);
                page.EndRow();
            }
            // This row must come out as [null,""], which is searched for at the end of the test.
            page.BeginRow();
            page.NullCell();
            page.TextCell("");
            page.EndRow();
            page.EndTable({"note </p><script>x</script>"});
        }
        page.End();
    }
    std::rewind(stream);
    std::string text;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, stream)) > 0;) text.append(block, n);
    std::fclose(stream);

    // Two data blocks and the page's own script: no other script element begins or ends, and
    // the data blocks hold no '<' at all.
    const std::string dataOpen = "<script type=\"application/json\" class=\"rows\">";
    size_t blocks = 0;
    // The search moves past the opening tag, then requires the first '<' after it to be the one
    // that starts the closing tag. Any unescaped '<' in a value would be found earlier and fail
    // the comparison.
    for (size_t at = text.find(dataOpen); at != std::string::npos; at = text.find(dataOpen, at)) {
        at += dataOpen.size();
        size_t end = text.find("</script>", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(text.find('<', at), end) << "a '<' inside a data block";
        ++blocks;
    }
    EXPECT_EQ(blocks, 2u);
    size_t opens = 0, closes = 0;
    // The pattern omits '>' so that tags with attributes count too: two data blocks plus the
    // page's script make three.
    for (size_t at = text.find("<script"); at != std::string::npos;
         at = text.find("<script", at + 1))
        ++opens;
    for (size_t at = text.find("</script"); at != std::string::npos;
         at = text.find("</script", at + 1))
        ++closes;
    EXPECT_EQ(opens, 3u);
    EXPECT_EQ(closes, 3u);

    // Outside the page's own script every tag is one the page writes.
    size_t script = text.rfind("<script>");
    ASSERT_NE(script, std::string::npos);
    std::string markup = text.substr(0, script);
    for (size_t at = markup.find('<'); at != std::string::npos; at = markup.find('<', at + 1)) {
        // The name runs up to a space, '>' or newline, so "<script type=" yields "script". If none
        // follows, substr clamps the oversized length and takes the rest.
        size_t end = markup.find_first_of(" >\n", at + 1);
        std::string name = markup.substr(at + 1, end - at - 1);
        if (!KnownTag(name)) {
            // Only the style sheet and the data blocks may hold other text after a '<'.
            ADD_FAILURE() << "unexpected tag <" << name << " at " << at;
            break;
        }
    }
    EXPECT_NE(text.find("<title>&lt;b&gt;2.RBF</title>"), std::string::npos);
    EXPECT_NE(text.find("[null,\"\"]"), std::string::npos) << "null and empty text differ";
    // The table named "<script>" must be linked by its percent-encoded fragment.
    EXPECT_NE(text.find("href=\"#%3Cscript%3E\""), std::string::npos);
}

}  // namespace
}  // namespace rbdump
