// SPDX-License-Identifier: MIT
// rbdump encodings and --encoding auto, end to end on databases of real text written in their
// families' pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "code_page.h"
#include "db_builder.h"
#include "text_families.h"

namespace {

using clitest::Lines;

// The arguments go in without the program's name. The returned Run holds the exit status and the
// captured output and error text, which the tests check separately.
clitest::Run Rbdump(const std::vector<std::string> &args) {
    return clitest::Execute(RBDUMP_PATH, args);
}

// Returns a reference into the container that TextFamilies() hands out, not a copy, so that
// container has to outlive the call. A page with no family throws, which gtest reports as a
// failure of the running test.
const rbtest::TextFamily &Family(const std::string &page) {
    for (const rbtest::TextFamily &family : rbtest::TextFamilies())
        if (family.page == page) return family;
    throw std::invalid_argument(page);
}

// Returns the path as a string, ready to be an argument of Rbdump. The page is part of the scratch
// directory's name, such as encodings_CP852, which keeps the databases of different pages apart.
std::string WriteFamily(const std::string &page) {
    return rbtest::Build(rbtest::FamilyDatabase(Family(page)))
        .WriteToDisk(clitest::ScratchDir("encodings_" + page))
        .string();
}

// A build without ICU's charset detector (the 32-bit and Windows ones) says that the detection is
// not available, and has nothing else to test here.
class RbdumpEncodings : public testing::Test {
protected:
    // Skipping in SetUp keeps the test's body from running at all.
    void SetUp() override {
        // Being a static local, the probe starts rbdump once per process and later tests reuse the
        // answer. It needs no database: what counts is whether the error text has the "not
        // available" message, and the exit status is ignored.
        static const bool built =
            Rbdump({"encodings", "NONE2.RBF"}).err.find("detection is not available") ==
            std::string::npos;
        if (!built) GTEST_SKIP() << "rbdump was built without ICU's charset detector";
    }
};

TEST_F(RbdumpEncodings, RanksThePagesWithTheEvidence) {
    const std::string db = WriteFamily("CP852");
    const clitest::Run run = Rbdump({"encodings", db});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    // An ASSERT, because lines[4] is indexed below: a shorter listing must end the test here
    // instead of reading past the vector.
    ASSERT_GT(lines.size(), 6u) << run.out;
    // These counts come from the CP852 family's own text, so a change to that text changes them
    // too.
    EXPECT_EQ(lines[0], db + ": 54 bytes outside ASCII, in 10 of 14 texts and names read");
    EXPECT_EQ(lines[1], "Top candidate: CP852, a clear lead.");
    // The ranking's first row is CP852's, with nothing left as box drawing, control or invalid.
    EXPECT_EQ(lines[4].substr(0, 4), "   1") << lines[4];
    EXPECT_NE(lines[4].find(" CP852 "), std::string::npos) << lines[4];
    // The spaces between the three zeros belong to the match, so a change of column widths fails
    // here as well.
    EXPECT_NE(lines[4].find("0        0       0"), std::string::npos) << lines[4];
    // The sample words as the top page reads them, and as the next misreads them.
    EXPECT_NE(run.out.find("  CP852:       Jiří Dvořák"), std::string::npos) << run.out;
    // In CP852 the byte 0xFD is ř, while in a page such as CP850 it is ². The á is 0xA0 in both,
    // so only the one letter of Dvořák goes wrong.
    EXPECT_NE(run.out.find("Dvo²ák"), std::string::npos) << run.out;
    // --encoding auto leaves the ranking to the command: no note, the same listing.
    const clitest::Run automatic = Rbdump({"--encoding", "auto", "encodings", db});
    EXPECT_EQ(automatic.err, "");
    EXPECT_EQ(automatic.out, run.out);
}

TEST_F(RbdumpEncodings, JsonSaysWhatAutoChoosesAndWhenItCannotTell) {
    const clitest::Run russian = Rbdump({"encodings", "--json", WriteFamily("CP866")});
    ASSERT_EQ(russian.status, 0) << russian.err;
    EXPECT_NE(russian.out.find("\"verdict\": \"clear\""), std::string::npos) << russian.out;
    EXPECT_NE(russian.out.find("\"chosen\": \"CP866\""), std::string::npos) << russian.out;
    // The match stops before the score's value, leaving the number free to change with the
    // scoring.
    EXPECT_NE(russian.out.find("{\"page\": \"CP866\", \"alike\": [], \"score\": "),
              std::string::npos)
        << russian.out;
    // The list is left open after the third word, so further words may follow.
    EXPECT_NE(russian.out.find("\"words\": [\"в\", \"на\", \"счёт\""), std::string::npos)
        << russian.out;

    using namespace rbtest;
    // Both fields hold plain ASCII, the case with no evidence at all: zero bytes to count, no
    // candidates to rank, and a verdict of its own.
    Table ascii{.name = "T",
                .columns = {{"NAME", COL_TEXT, 8}, {"NOTE", COL_VARTEXT}},
                .records = {{.fields = {Text("ANN"), VarText("likes tea")}}}};
    const std::string db =
        Build(Database{.tables = {ascii}}).WriteToDisk(clitest::ScratchDir("ascii")).string();
    const clitest::Run json = Rbdump({"encodings", "--json", db});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"non_ascii_bytes\": 0"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"verdict\": \"ascii_only\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"candidates\": []"), std::string::npos) << json.out;
    const clitest::Run text = Rbdump({"encodings", db});
    EXPECT_NE(text.out.find("Cannot tell: no byte of the text is outside ASCII, so every code "
                            "page gives the same text."),
              std::string::npos)
        << text.out;
}

// --encoding auto reads as the page named outright would, and says once which page and why.
TEST_F(RbdumpEncodings, AutoReadsAsTheChosenPageWithOneNote) {
    struct Case {
        std::string page;
        std::vector<std::string> command;
    };
    // The cases vary the command and the output format along with the page. CP932 adds a page with
    // two-byte characters to the single-byte ones.
    const std::vector<Case> cases = {
        {"CP852", {"export"}},
        {"CP1251", {"export", "--format", "json"}},
        {"CP737", {"schema"}},
        {"CP932", {"export", "--format", "ndjson"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        const std::string db = WriteFamily(c.page);
        std::vector<std::string> named = {"--encoding", c.page};
        std::vector<std::string> automatic = {"--encoding", "auto"};
        // The loop goes over pointers so that the two vectors themselves grow. Both end up as the
        // encoding, the command and then the database, differing just in the value after
        // --encoding.
        for (std::vector<std::string> *args : {&named, &automatic}) {
            args->insert(args->end(), c.command.begin(), c.command.end());
            args->push_back(db);
        }
        const clitest::Run expected = Rbdump(named);
        const clitest::Run got = Rbdump(automatic);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, expected.out);
        // Exactly one line also rules out a note repeated for each table or record.
        EXPECT_EQ(Lines(got.err).size(), 1u) << got.err;
        // rfind with position 0 can match only at the start, so a result of 0 means the note
        // begins with this text. The score after it is not fixed.
        EXPECT_EQ(got.err.rfind("rbdump: note: read as " + c.page +
                                    ", chosen by its bytes: it "
                                    "scores ",
                                0),
                  0u)
            << got.err;
    }
}

TEST_F(RbdumpEncodings, AutoKeepsTheDefaultWithAWarningWhenItCannotTell) {
    using namespace rbtest;
    // In CP852 Žák is the bytes 0xA6, 0xA0 and an ASCII k, which gives the 2 bytes that the
    // warning below counts.
    Table few{.name = "T",
              .columns = {{"NAME", COL_TEXT, 8}},
              .records = {{.fields = {Text(InCodePage("Žák", "CP852"))}}}};
    const std::string db =
        Build(Database{.tables = {few}}).WriteToDisk(clitest::ScratchDir("few")).string();
    const clitest::Run got = Rbdump({"--encoding", "auto", "export", db});
    ASSERT_EQ(got.status, 0) << got.err;
    // The fallback has to give the same output as a run without --encoding, so the warning on the
    // error stream is the only difference.
    EXPECT_EQ(got.out, Rbdump({"export", db}).out);  // CP850, the default
    EXPECT_EQ(got.err,
              "rbdump: warning: only 2 bytes of the text are outside ASCII, too few to tell the "
              "code page: read as CP850, the default\n");
}

// With --json the choice is part of the listing itself, as an encoding_auto object beside the
// encoding.
TEST_F(RbdumpEncodings, ListingsShowThePageAutoChose) {
    const std::string db = WriteFamily("CP857");
    for (const char *command : {"tables", "schema"}) {
        SCOPED_TRACE(command);
        const clitest::Run got = Rbdump({"--encoding", "auto", command, "--json", db});
        ASSERT_EQ(got.status, 0) << got.err;
        // The match spans a line break and its two-space indent, so it fixes the order of the two
        // keys and the layout as well as their values.
        EXPECT_NE(got.out.find("\"encoding\": \"CP857\",\n  \"encoding_auto\": {\"clear\": "
                               "true, \"note\": \"read as CP857, chosen by its bytes"),
                  std::string::npos)
            << got.out;
        // Without --encoding the same database is listed as CP850, and the encoding_auto key is
        // absent altogether, not present with an empty value.
        const clitest::Run plain = Rbdump({command, "--json", db});
        EXPECT_NE(plain.out.find("\"encoding\": \"CP850\""), std::string::npos) << plain.out;
        EXPECT_EQ(plain.out.find("encoding_auto"), std::string::npos) << plain.out;
    }
}

TEST_F(RbdumpEncodings, ADatabaseNotOpenedIsItsUsualError) {
    // The test makes the path but never writes a file there.
    const std::string missing = (clitest::ScratchDir("missing") / "NONE2.RBF").string();
    // Two ways into detection: the command that ranks the pages, and auto ahead of an ordinary
    // command.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"encodings", missing},
          std::vector<std::string>{"--encoding", "auto", "tables", missing}}) {
        const clitest::Run got = Rbdump(args);
        EXPECT_EQ(got.status, 3);
        // Comparing the whole error text also shows that no note or warning about the code page is
        // printed beside the error.
        EXPECT_EQ(got.err, "rbdump: " + missing + ": no such file\n");
    }
}

}  // namespace
