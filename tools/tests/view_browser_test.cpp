// SPDX-License-Identifier: MIT
// The pages of rbdump view opened in a real browser: headless Chromium loads each page, runs its
// script in virtual time and prints the rendered document, and the checks read that document.
//
// The browser is RBFILTER_BROWSER when set, else chromium (or chromium-browser) on PATH. Without
// one the tests are skipped, unless RBFILTER_REQUIRE_BROWSER or CI is set (as CI does): then a
// missing browser is a failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"
#include "text_families.h"
#include "view_page.h"

namespace {

namespace fs = std::filesystem;

// A browser named in RBFILTER_BROWSER is returned as given, with no search of PATH. Otherwise each
// directory is tried for chromium before any is tried for chromium-browser, so chromium in the
// last directory wins over chromium-browser in the first. An empty result means none was found,
// which SetUp turns into a skip or a failure.
std::string FindBrowser() {
    if (const char *named = std::getenv("RBFILTER_BROWSER"); named != nullptr && *named != '\0')
        return named;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (const char *name : {"chromium", "chromium-browser"}) {
        size_t start = 0;
        // The bound includes dirs.size() so that the piece after the last colon is also looked at.
        // With no further colon, end becomes dirs.size() and start then passes it, which ends the
        // loop.
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
            // An empty PATH entry leaves a bare file name without a parent path. It is passed
            // over, so the current directory is not searched by way of it.
            if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
            start = end + 1;
        }
    }
    return "";
}

// A variable that is empty, "0" or "false" counts as not set. The comparison is exact, so "False"
// or "no" still makes the browser required.
bool BrowserRequired() {
    for (const char *name : {"RBFILTER_REQUIRE_BROWSER", "CI"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0' && std::string(value) != "0" &&
            std::string(value) != "false")
            return true;
    }
    return false;
}

// Text of the serialized document as text: the character references a serializer writes.
std::string Unescape(const std::string &html) {
    static const std::map<std::string, std::string> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"#39", "'"}, {"nbsp", "\xC2\xA0"}};
    std::string out;
    for (size_t i = 0; i < html.size(); ++i) {
        // Without a closing semicolon, or with a name not in the map, only the ampersand is copied
        // and the scan goes on with the next character.
        size_t end = html[i] == '&' ? html.find(';', i) : std::string::npos;
        auto known =
            end == std::string::npos ? named.end() : named.find(html.substr(i + 1, end - i - 1));
        if (known == named.end()) {
            out += html[i];
            continue;
        }
        out += known->second;
        // Moving to the semicolon makes this a single pass, so what a reference yields is not read
        // again: "&amp;lt;" gives "&lt;" and not "<". The hostile data test needs this, as one of
        // its strings looks escaped already.
        i = end;
    }
    return out;
}

// A piece of the document from the first `open` at or after `from` to the next `close`.
std::string Between(const std::string &text, const std::string &open, const std::string &close,
                    size_t from = 0) {
    // The result is empty both when a marker is missing and when nothing stands between the two.
    // Callers that must tell these apart need a check of their own.
    size_t start = text.find(open, from);
    if (start == std::string::npos) return "";
    start += open.size();
    size_t end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

struct Cell {
    std::string className;
    std::string text;  // the cell's content as serialized, character references undone
};
using Rows = std::vector<std::vector<Cell>>;

// The opening tag of the table section whose data-name the page wrote as `escapedName` (the
// script adds `hidden` to the sections not shown); empty if there is none.
std::string SectionTag(const std::string &dom, const std::string &escapedName) {
    size_t start = dom.find("<section class=\"table\" data-name=\"" + escapedName + "\"");
    if (start == std::string::npos) return "";
    return dom.substr(start, dom.find('>', start) + 1 - start);
}

// The table section whose data-name the page wrote as `escapedName`.
std::string Section(const std::string &dom, const std::string &escapedName) {
    std::string tag = SectionTag(dom, escapedName);
    return tag.empty() ? "" : Between(dom, tag, "</section>");
}

// The rows shown in a section, without the row-number cell; each row's number goes to numbers.
Rows ShownRows(const std::string &section, std::vector<int> *numbers = nullptr) {
    Rows rows;
    std::string body = Between(section, "<table class=\"rows\">", "</table>");
    body = Between(body, "<tbody>", "</tbody>");
    for (size_t at = body.find("<tr"); at != std::string::npos; at = body.find("<tr", at + 1)) {
        size_t end = body.find("</tr>", at);
        std::string line = body.substr(at, end - at);
        if (numbers) numbers->push_back(std::atoi(Between(line, "data-row=\"", "\"").c_str()));
        std::vector<Cell> cells;
        for (size_t td = line.find("<td"); td != std::string::npos; td = line.find("<td", td + 1)) {
            size_t close = line.find('>', td);
            std::string tag = line.substr(td, close - td);
            size_t stop = line.find("</td>", close);
            Cell cell{Between(tag + ">", "class=\"", "\""),
                      Unescape(line.substr(close + 1, stop - close - 1))};
            cells.push_back(cell);
        }
        if (!cells.empty()) cells.erase(cells.begin());  // the row's number
        rows.push_back(cells);
    }
    return rows;
}

// Columns count from 0 after the row number has been removed. Nulls become "(null)" so that an
// expected list can tell them from empty text; a row too short for the column throws through at().
std::vector<std::string> Column(const Rows &rows, size_t column) {
    std::vector<std::string> values;
    for (const auto &row : rows)
        values.push_back(row.at(column).className == "null" ? "(null)" : row.at(column).text);
    return values;
}

class ViewInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        browser_ = FindBrowser();
        if (browser_.empty()) {
            // FAIL returns from SetUp, so the skip below is reached only when the browser is
            // optional. In both cases the test body does not run and work_ stays empty, which
            // TearDown checks before removing anything.
            if (BrowserRequired()) FAIL() << "no browser: install chromium or set RBFILTER_BROWSER";
            GTEST_SKIP() << "no chromium on PATH and RBFILTER_BROWSER not set";
        }
        work_ = clitest::ScratchDir("browser");
    }
    // The browser's profiles take megabytes each.
    void TearDown() override {
        if (!work_.empty()) fs::remove_all(work_);
    }

    // The document as the browser has rendered it once the page's script has run.
    std::string Dom(const fs::path &page, const std::string &fragment = "") {
        std::vector<std::string> args = {
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + (work_ / ("profile" + std::to_string(++runs_))).string(),
            "--virtual-time-budget=10000",
            "--dump-dom"};
        if (geteuid() == 0) args.push_back("--no-sandbox");  // root has no sandbox
        args.push_back("file://" + fs::absolute(page).string() +
                       (fragment.empty() ? "" : "#" + fragment));
        clitest::Run run = clitest::Execute(browser_, args);
        // The browser's own log is long; its end says what went wrong.
        std::string log = run.err.substr(run.err.size() > 3000 ? run.err.size() - 3000 : 0);
        EXPECT_EQ(run.status, 0) << log;
        EXPECT_NE(run.out.find("data-ready=\"yes\""), std::string::npos)
            << "the page's script did not finish: " << log;
        return run.out;
    }

    // Runs the rbdump program's view command and returns the path of the page it was told to
    // write. The arguments come before -o, so they may hold options as well as the database path.
    fs::path View(const std::vector<std::string> &args, const std::string &name) {
        fs::path page = work_ / name;
        std::vector<std::string> all = {"view"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"-o", page.string()});
        clitest::Run run = clitest::Execute(RBDUMP_PATH, all);
        EXPECT_EQ(run.status, 0) << run.err;
        return page;
    }

    std::string browser_;
    fs::path work_;
    int runs_ = 0;
};

// The sample's ORDERS with --deleted: its two deleted records are shown among the live rows,
// set apart (their rows of class "recovered"), their _state and _position in the last columns.
TEST_F(ViewInBrowser, RecoveredRowsAreSetApart) {
    const std::string db = std::string(SAMPLE_DIR) + "/SHOP2.RBF";
    const std::string orders =
        Section(Dom(View({"--deleted", db, "ORDERS"}, "deleted.html")), "ORDERS");
    size_t recovered = 0;
    for (size_t at = 0; (at = orders.find("class=\"recovered\"", at)) != std::string::npos; ++at)
        ++recovered;
    EXPECT_EQ(recovered, 2u) << orders;
    EXPECT_NE(orders.find("title=\"recovered: deleted\""), std::string::npos);
    EXPECT_NE(orders.find(">1048</td><td>deleted</td></tr>"), std::string::npos) << orders;
}

TEST_F(ViewInBrowser, SamplePageShowsEveryTableWithTheExportedValues) {
    fs::path dir = clitest::SampleCopy();
    std::string db = (dir / "SHOP2.RBF").string();
    std::string dom = Dom(View({db}, "shop.html"));

    std::string toc = Between(dom, "<nav id=\"toc\">", "</nav>");
    for (const char *table : {"CUSTOMER", "PRODUCT", "ORDERS", "ARCHIVE"})
        EXPECT_NE(toc.find(std::string("<a href=\"#") + table + "\">" + table + "</a>"),
                  std::string::npos)
            << table;
    // RULES must not be offered in the table of contents at all, under any spelling of the link.
    EXPECT_EQ(toc.find("RULES"), std::string::npos);

    for (const char *table : {"CUSTOMER", "PRODUCT", "ORDERS", "ARCHIVE"}) {
        SCOPED_TRACE(table);
        // The export command's CSV is the reference: the page must show the same values in the
        // same order. The first CSV line is the heading, hence the one extra row in the count and
        // the r + 1 below.
        clitest::Run exported = clitest::Execute(RBDUMP_PATH, {"export", db, table});
        ASSERT_EQ(exported.status, 0) << exported.err;
        std::vector<clitest::CsvRow> csv = clitest::ParseCsv(exported.out);
        Rows rows = ShownRows(Section(dom, table));
        // The sizes are asserted before any indexing. The comparison also relies on the whole
        // table standing on one page, since only the rows shown are read.
        ASSERT_EQ(rows.size() + 1, csv.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].size(), csv[r + 1].size());
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const clitest::CsvField &want = csv[r + 1][c];
                const Cell &got = rows[r][c];
                SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + std::to_string(c + 1));
                // In the CSV an empty field without quotes is a null, and an empty field in quotes
                // is an empty text. The page must keep the two apart by class.
                if (want.text.empty() && !want.quoted) {
                    EXPECT_EQ(got.className, "null");
                    EXPECT_EQ(got.text, "");
                } else if (want.text.empty()) {
                    EXPECT_EQ(got.className, "empty");
                } else {
                    EXPECT_EQ(got.text, want.text);
                    EXPECT_NE(got.className, "null");
                }
            }
        }
    }
    // Numbers stand right-aligned, the rest not.
    Rows customers = ShownRows(Section(dom, "CUSTOMER"));
    EXPECT_EQ(customers[0][0].className, "num");
    EXPECT_EQ(customers[0][1].className, "");
}

TEST_F(ViewInBrowser, FragmentFiltersAndSortsByValue) {
    fs::path dir = clitest::SampleCopy();
    fs::path page = View({(dir / "SHOP2.RBF").string()}, "shop.html");

    std::string dom = Dom(page, "CUSTOMER?q=Oslo");
    Rows customers = ShownRows(Section(dom, "CUSTOMER"));
    ASSERT_EQ(customers.size(), 1u);
    EXPECT_EQ(customers[0][1].text, "Anna Berg");
    EXPECT_EQ(ShownRows(Section(dom, "PRODUCT")).size(), 4u) << "other tables keep their rows";
    EXPECT_NE(Section(dom, "CUSTOMER").find("1 of 6 rows"), std::string::npos);

    // Decimals as numbers, not as text; nulls last in both directions.
    dom = Dom(page, "CUSTOMER?sort=BALANCE");
    EXPECT_EQ(Column(ShownRows(Section(dom, "CUSTOMER")), 4),
              (std::vector<std::string>{"-300.00", "-0.01", "0.00", "1250.50", "999999999999.99",
                                        "(null)"}));
    dom = Dom(page, "ORDERS?sort=-AT");
    EXPECT_EQ(Column(ShownRows(Section(dom, "ORDERS")), 4),
              (std::vector<std::string>{"24:00:00", "23:59:59", "09:30:00", "(null)"}));
}

// One table at a time beside the list of tables: the first, or the one the address names; its
// rows before its column details, which are folded.
TEST_F(ViewInBrowser, OneTableIsShownAtATimeRowsFirst) {
    fs::path dir = clitest::SampleCopy();
    fs::path page = View({(dir / "SHOP2.RBF").string()}, "shop.html");
    const std::vector<std::string> tables = {"CUSTOMER", "PRODUCT", "ORDERS", "ARCHIVE"};
    struct Case {
        std::string fragment;
        std::string shown;
    };
    for (const Case &c : std::vector<Case>{{"", "CUSTOMER"},
                                           {"ORDERS?sort=-AT", "ORDERS"},
                                           {"archive", "ARCHIVE"},
                                           {"NO-SUCH-TABLE", "CUSTOMER"}}) {
        SCOPED_TRACE("#" + c.fragment);
        std::string dom = Dom(page, c.fragment);
        std::string toc = Between(dom, "<nav id=\"toc\">", "</nav>");
        for (const std::string &table : tables) {
            SCOPED_TRACE(table);
            std::string tag = SectionTag(dom, table);
            ASSERT_NE(tag, "");
            EXPECT_EQ(tag.find(" hidden") == std::string::npos, table == c.shown) << tag;
            // The list's line of the table shown, and only that one, is marked.
            size_t link = toc.find("<a href=\"#" + table + "\">");
            ASSERT_NE(link, std::string::npos);
            std::string line = toc.substr(toc.rfind("<tr", link), link - toc.rfind("<tr", link));
            EXPECT_EQ(line.find("class=\"current\"") != std::string::npos, table == c.shown)
                << line;

            std::string section = Section(dom, table);
            size_t rows = section.find("<table class=\"rows\">");
            size_t details = section.find("<details class=\"columns\"");
            ASSERT_NE(rows, std::string::npos);
            ASSERT_NE(details, std::string::npos);
            EXPECT_LT(rows, details) << "the rows come before the column details";
            std::string detailsTag = section.substr(details, section.find('>', details) - details);
            EXPECT_EQ(detailsTag.find("open"), std::string::npos) << detailsTag;
        }
    }
    // The shown table keeps what the address asked of it.
    std::string dom = Dom(page, "ORDERS?sort=-AT");
    EXPECT_EQ(Column(ShownRows(Section(dom, "ORDERS")), 4),
              (std::vector<std::string>{"24:00:00", "23:59:59", "09:30:00", "(null)"}));
    EXPECT_NE(Section(dom, "ORDERS").find("<summary>Columns (7)</summary>"), std::string::npos);
}

TEST_F(ViewInBrowser, NothingInTheDataBecomesMarkupOrScript) {
    using namespace rbtest;
    // Each string tries a different way out of its place: tags, an attribute's closing quote, the
    // end of a script element, and a comment opening that changes how HTML finds a script's end.
    // Others are already escaped, ill-formed UTF-8, line separators U+2028 and U+2029, the word
    // NULL, and outer spaces. The checks below use positions in this list, so new strings belong
    // at the end.
    const std::vector<std::string> hostile = {
        "<script>document.title='pwned'</script>",
        "\"><img src=x onerror=\"document.body.setAttribute('data-pwned','1')\">",
        "</script><script>document.title='pwned'</script>",
        "<!--<script>document.title='pwned'</script>-->",
        "&amp; &lt;b&gt; &#39;",
        "bad \xC3( \xFF\xFE utf-8",
        "line\xE2\x80\xA8sep\xE2\x80\xA9"
        "end",
        "NULL",
        "  two around  ",
    };
    // The table and column names are hostile too, as is the data name below, because they reach
    // the title, headings and attributes and not just cells.
    Table table{.name = "<script>",
                .columns = {{"\"><img", COL_TEXT, 80}, {"&amp;", COL_VARTEXT}, {"N", COL_INTEGER}}};
    // Every string goes into a fixed and a variable text column, and N holds its index, so a
    // filtered row can be traced back to its string.
    for (size_t i = 0; i < hostile.size(); ++i)
        table.records.push_back({.fields = {Text(hostile[i]), VarText(hostile[i]), Int(int(i))}});
    table.records.push_back({.fields = {Null(), VarText(""), Null()}});
    Database description{.dataName = "<i>\"'2.RBF", .tables = {table}};
    fs::path dir = clitest::ScratchDir("db");
    std::string db = Build(description).WriteToDisk(dir).string();
    fs::path page = View({"--encoding", "raw", db}, "hostile.html");

    std::string dom = Dom(page);
    EXPECT_EQ(Unescape(Between(dom, "<title>", "</title>")), "<i>\"'2.RBF");
    // The hostile text itself contains data-pwned followed by a single quote. Only an attribute
    // that was really set is serialized with the equals sign and double quote, so the search does
    // not match the harmless text.
    EXPECT_EQ(dom.find("data-pwned=\""), std::string::npos);
    // The content of script elements is serialized without escaping, so this search covers the
    // data block as well: the block may not contain a literal "<img" either.
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<i>"), std::string::npos);
    size_t scripts = 0;
    // This counts every literal "<script" in the dump, inside the data block too, so a count of
    // two also shows that the block spells the hostile strings some other way.
    for (size_t at = dom.find("<script"); at != std::string::npos; at = dom.find("<script", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 2u) << "the data block and the page's own script, no more";

    std::string section = Section(dom, "&lt;script&gt;");
    ASSERT_NE(section, "");
    Rows rows = ShownRows(section);
    ASSERT_EQ(rows.size(), hostile.size() + 1);
    for (size_t i = 0; i < hostile.size(); ++i) {
        std::string shown = rbdump::ValidUtf8(hostile[i]);
        SCOPED_TRACE(shown);
        // The fixed text loses its trailing pad spaces; the variable text keeps every byte.
        std::string fixed = shown.substr(0, shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(rows[i][0].text, fixed);
        EXPECT_EQ(rows[i][1].text, shown);
        EXPECT_NE(rows[i][0].className, "null");
    }
    // The literal is split because the e of "end" would otherwise be read as another digit of the
    // hex escape.
    EXPECT_EQ(rows[6][1].text,
              "line\xE2\x80\xA8sep\xE2\x80\xA9"
              "end");
    // One replacement character stands for the cut-short C3, and one each for FF and FE; the
    // parenthesis after C3 survives.
    EXPECT_EQ(rows[5][1].text, "bad \xEF\xBF\xBD( \xEF\xBF\xBD\xEF\xBF\xBD utf-8");
    EXPECT_EQ(rows.back()[0].className, "null");
    EXPECT_EQ(rows.back()[1].className, "empty");

    // The odd table name finds its table; the filter takes markup as text; spaces on demand.
    dom = Dom(page, "%3Cscript%3E?q=%3Cimg");
    rows = ShownRows(Section(dom, "&lt;script&gt;"));
    ASSERT_EQ(rows.size(), 1u);
    // Index 1 is the only string containing "<img", so the filter matched cell text and not the
    // column heading that also has it.
    EXPECT_EQ(rows[0][2].text, "1");
    dom = Dom(page, "%3Cscript%3E?q=around&spaces=1");
    section = Section(dom, "&lt;script&gt;");
    // With spaces=1 each leading or trailing space is shown as a middle dot, while the space
    // between the words stays. Dots on both sides can come only from the variable column, as the
    // fixed one loses its trailing spaces.
    EXPECT_NE(section.find("<td><span class=\"sp\">\xC2\xB7\xC2\xB7</span>two around<span "
                           "class=\"sp\">\xC2\xB7\xC2\xB7</span></td>"),
              std::string::npos);
}

// A page of 100,000 rows (more than a table of the format can hold: the page does not depend on
// the reader) shows one page of them, and filters, sorts and turns pages over all of them.
TEST_F(ViewInBrowser, HundredThousandRowsAreShownPageByPage) {
    fs::path page = work_ / "big.html";
    std::FILE *stream = std::fopen(page.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    {
        rbdump::Output out(stream, page.string());
        rbdump::ViewPage view(out);
        view.Begin({"BIG2.RBF", {}}, "test");
        view.BeginTable("BIG", {{"N", "integer", 10},
                                {"LABEL", "text", 12},
                                {"DAY", "date", 8},
                                {"AMOUNT", "decimal", 15}});
        for (int n = 1; n <= 100000; ++n) {
            view.BeginRow();
            view.TextCell(std::to_string(n));
            view.TextCell("row " + std::to_string(n));
            // Day numbers stand for dates outside years 1 to 9999: 1000 is in 4712 BC.
            char day[16];
            std::snprintf(day, sizeof day, "%04d-%02d-%02d", 1900 + n % 100, 1 + n % 12,
                          1 + n % 28);
            view.TextCell(n == 1 ? "1000" : n == 2 ? "9999999" : day);
            // 16 digits, beyond what a double tells apart.
            view.TextCell(n == 3   ? "9999999999999998"
                          : n == 4 ? "9999999999999999"
                          : n == 5 ? "-9999999999999999"
                                   : std::to_string(n % 1000) + "." + std::to_string(n % 90 + 10));
            view.EndRow();
        }
        view.EndTable({});
        view.End();
    }
    std::fclose(stream);

    std::vector<int> numbers;
    std::string section = Section(Dom(page), "BIG");
    EXPECT_EQ(ShownRows(section, &numbers).size(), 200u);
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_NE(section.find("100000 rows, 1\xE2\x80\x93"
                           "200 shown (page 1 of 500)"),
              std::string::npos);

    struct Case {
        std::string fragment;
        std::vector<int> first;  // the first rows shown, by number
        size_t shown;
    };
    const std::vector<Case> cases = {
        {"BIG?q=row%2099999", {99999}, 1}, {"BIG?sort=-AMOUNT", {4, 3}, 200},
        {"BIG?sort=AMOUNT", {5}, 200},     {"BIG?sort=DAY", {1}, 200},
        {"BIG?sort=-DAY", {2}, 200},       {"BIG?page=500", {99801}, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fragment);
        numbers.clear();
        EXPECT_EQ(ShownRows(Section(Dom(page, c.fragment), "BIG"), &numbers).size(), c.shown);
        ASSERT_GE(numbers.size(), c.first.size());
        EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + long(c.first.size())),
                  c.first);
    }
}

}  // namespace

namespace {

// A database of real text in each script's page, read with --encoding auto: the browser shows
// the text as it was written, and the page says which page it was read as.
TEST_F(ViewInBrowser, AutoEncodingShowsEachScriptsTextAsWritten) {
    if (clitest::Execute(RBDUMP_PATH, {"encodings", "NONE2.RBF"})
            .err.find("detection is not available") != std::string::npos)
        GTEST_SKIP() << "rbdump was built without ICU's charset detector";
    for (const rbtest::TextFamily &family : rbtest::TextFamilies()) {
        if (family.page != "CP850" && family.page != "CP1250" && family.page != "CP866" &&
            family.page != "CP737" && family.page != "CP857" && family.page != "CP932" &&
            family.page != "GB18030")
            continue;
        SCOPED_TRACE(family.family + " in " + family.page);
        const std::string db = rbtest::Build(rbtest::FamilyDatabase(family))
                                   .WriteToDisk(work_ / ("db_" + family.page))
                                   .string();
        const std::string dom = Dom(View({"--encoding", "auto", db}, family.page + ".html"));
        EXPECT_NE(dom.find("<dt>Text read as</dt><dd>" + family.page +
                           " (--encoding auto: read as " + family.page + ", chosen by its bytes"),
                  std::string::npos)
            << Between(dom, "<dl", "</dl>");
        const Rows rows = ShownRows(Section(dom, family.table));
        std::vector<std::string> names, notes;
        for (const auto &[name, note] : family.rows) {
            names.push_back(name);
            notes.push_back(note);
        }
        ASSERT_EQ(rows.size(), family.rows.size());
        EXPECT_EQ(Column(rows, 1), names);
        EXPECT_EQ(Column(rows, 2), notes);
    }
}

}  // namespace
