// SPDX-License-Identifier: MIT
// The page of `rbdump view`: one HTML5 file that shows a database's tables, needs no other file
// and loads nothing. It knows nothing of databases: the view command hands it names, counts and
// the values as text.
#ifndef RBDUMP_VIEW_PAGE_H
#define RBDUMP_VIEW_PAGE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exit_codes.h"
#include "files/stream.h"

namespace rbdump {

// Appends text for HTML text and for quoted attribute values: & < > " ' as character
// references; invalid UTF-8 and control characters other than tab, LF and CR as U+FFFD.
void AppendHtmlText(std::string &out, std::string_view text);

// Appends a JSON string, with its quotes, that is safe inside a <script> element: '"', '\' and
// control characters escaped as JSON needs; '<', '>' and '&' as \u003c, \u003e and \u0026, so
// that no "</script" or "<!--" can appear; U+2028 and U+2029 as \u2028 and \u2029; invalid
// UTF-8 as \ufffd, one per byte that begins no valid sequence.
void AppendScriptJsonString(std::string &out, std::string_view text);

// Appends text for a URL fragment: its UTF-8 bytes percent-encoded except A-Z a-z 0-9 - . _ ~
// (invalid UTF-8 first becomes U+FFFD).
void AppendFragment(std::string &out, std::string_view text);

// Text as valid UTF-8: invalid sequences as U+FFFD, one per byte that begins none.
std::string ValidUtf8(std::string_view text);

struct ViewColumn {
    std::string name;  // UTF-8
    std::string
        type;  // integer, real, text, date, time, decimal, double, vartext; "state" for _state
    int width = 0;
};

struct ViewHeader {
    std::string title;                                       // the data file's name
    std::vector<std::pair<std::string, std::string>> facts;  // shown as a list: label, value
};

// Writes the page as it goes, table after table: Begin, then per table BeginTable, rows (BeginRow,
// one cell call per column, EndRow), EndTable, then End. Nothing of a table is held but the
// table of contents' line, which comes last in the file and is shown first.
class ViewPage {
public:
    explicit ViewPage(Output &out) : out_(out) {}

    void Begin(const ViewHeader &header, const std::string &generator);
    // name must be unique among the page's tables: the address #NAME selects the table.
    void BeginTable(const std::string &name, const std::vector<ViewColumn> &columns);
    void BeginRow() {
        std::string &out = out_.buffer();
        out += rows_ == 0 ? "\n[" : ",\n[";
        cells_ = 0;
    }
    void NullCell() { Separate().append("null"); }
    void TextCell(std::string_view text) { AppendScriptJsonString(Separate(), text); }
    // A value that could not be read: shown marked, with this text.
    void BadCell(std::string_view text) {
        std::string &out = Separate();
        out += "{\"bad\":";
        AppendScriptJsonString(out, text);
        out += '}';
    }
    void EndRow() {
        out_.buffer() += ']';
        ++rows_;
        out_.MaybeFlush();
    }
    // notes: what went wrong in reading the table, shown in its section and in the contents.
    void EndTable(const std::vector<std::string> &notes);
    void End();

    uint64_t rows() const { return rows_; }

private:
    std::string &Separate() {
        std::string &out = out_.buffer();
        if (cells_++ > 0) out += ',';
        return out;
    }

    struct Entry {
        std::string name;
        uint64_t rows = 0;
        size_t columns = 0;
        bool noted = false;
    };

    Output &out_;
    std::vector<Entry> contents_;
    uint64_t rows_ = 0;
    int cells_ = 0;
};

}  // namespace rbdump

#endif
