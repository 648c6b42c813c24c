// SPDX-License-Identifier: MIT
// The code page of a database found from its bytes: real text of each family of languages,
// written in its page by the database builder, is ranked with that page on top, or with a page
// that reads those bytes the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "code_page.h"
#include "db_builder.h"
#include "encodings/detect.h"
#include "encodings/letters.h"
#include "rbfilter_reader.h"
#include "temp_dir.h"
#include "text_families.h"
#include "values/text_encoding.h"

namespace {

namespace fs = std::filesystem;
using namespace rbexport;

// Checks that the code page of a database can be ranked from its bytes, and what is then chosen.
// RankDatabase builds a described database on disk, opens it, collects samples and ranks them; the
// family tests run it for each text family and compare what the top page reads with the text as
// written. Further tests feed such reports to ChooseEncoding for text that is ASCII only, too
// short or clear, and one report is filled in by hand to get an unclear lead. The last test needs
// no database and checks how single characters are classed.
struct ReaderClose {
    void operator()(rbr_db *db) const { rbr_close(db); }
};

// Name becomes part of the directory, so two calls with the same name use the same place, one
// after the other.
EncodingReport RankDatabase(const rbtest::Database &description, const std::string &name) {
    const fs::path dir = rbtest::ProcessTempDir() / ("rbexport_encodings_" + name);
    // Clears what an earlier run may have left, so that only the files built here are read.
    fs::remove_all(dir);
    const fs::path data = rbtest::Build(description).WriteToDisk(dir);
    rbr_db *opened = nullptr;
    // An ASSERT macro can't stand here, as it returns without a value and this function returns a
    // report.
    EXPECT_EQ(rbr_open(data.string().c_str(), nullptr, 0, &opened), RBR_OK);
    std::unique_ptr<rbr_db, ReaderClose> db(opened);
    EncodingReport report = RankEncodings(CollectSamples(db.get()));
    // The database is closed before its directory is removed, since Windows doesn't delete a file
    // that is open. The report is used after this point.
    db.reset();
    fs::remove_all(dir);
    return report;
}

// The whole text of a family as the page reads it.
std::string ReadAs(const rbtest::TextFamily &family, const std::string &page) {
    // The bytes are always those of the family's own page; only the page that decodes them varies.
    // ReadAs(family, family.page) is therefore the reference text, and another page passes if it
    // gives the same string.
    std::unique_ptr<TextDecoder> decoder = TextDecoder::Create(page);
    std::string text;
    for (const auto &[name, note] : family.rows) {
        text += decoder->Decode(rbtest::InCodePage(name, family.page));
        text += '\n';
        text += decoder->Decode(rbtest::InCodePage(note, family.page));
        text += '\n';
    }
    return text;
}

// The ranking's head, for a failure's message.
std::string Ranking(const EncodingReport &report) {
    std::string out;
    // Five candidates at most, in the order of the report, keep the message short.
    for (size_t i = 0; i < report.candidates.size() && i < 5; ++i) {
        const EncodingCandidate &c = report.candidates[i];
        out += " " + c.page + " " + std::to_string(c.score) + " (fit " + std::to_string(c.fit) +
               ", ICU " + std::to_string(c.detector) + ")";
    }
    return out;
}

}  // namespace

namespace rbtest {
// A family by its name and page in the tests' names and messages.
void PrintTo(const TextFamily &family, std::ostream *out) {
    *out << family.family << " in " << family.page;
}
}  // namespace rbtest

namespace {

// The fixture holds nothing of its own; GetParam gives each test its family.
class FamilyTest : public testing::TestWithParam<rbtest::TextFamily> {};

TEST_P(FamilyTest, TopCandidateReadsTheTextAsWritten) {
    const rbtest::TextFamily &family = GetParam();
    // The skip ends the test here, before any database is built.
    if (!DetectorAvailable())
        GTEST_SKIP() << "built without ICU's charset detector, which the ranking needs";
    const EncodingReport report = RankDatabase(rbtest::FamilyDatabase(family), family.page);
    ASSERT_FALSE(report.candidates.empty());
    // front() needs the check above, which ends the test when there is no candidate. The reference
    // points into report, which lives until the end of the test.
    const EncodingCandidate &top = report.candidates.front();
    // The top page gives the text that was written: the page itself, or one that reads those
    // bytes the same (CP850 for Nordic text in CP865, say).
    EXPECT_TRUE(ReadAs(family, top.page) == ReadAs(family, family.page))
        << family.family << " in " << family.page << ":" << Ranking(report);
    EXPECT_TRUE(report.clear) << Ranking(report);
    EXPECT_FALSE(report.tooFew);
    // The three counts are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(top.box + top.controls + top.invalid, 0u);
    // The page written in is the top candidate or one of those alike to it.
    bool named = top.page == family.page;
    // Pages that read the bytes alike can't be told apart by their text, so it is enough that the
    // written page is listed with the top one.
    for (const std::string &alike : top.alike) named = named || alike == family.page;
    EXPECT_TRUE(named) << family.page << " is not among " << top.page << "'s alike";
    // The sample words, as the top page reads them, are words of the text.
    ASSERT_FALSE(top.words.empty());
    // The word is searched for in the reference text, so a word that the top page misread would
    // not be found.
    EXPECT_NE(ReadAs(family, family.page).find(top.words.front()), std::string::npos)
        << top.words.front();
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, testing::ValuesIn(rbtest::TextFamilies()),
                         [](const testing::TestParamInfo<rbtest::TextFamily> &info) {
                             // Family and page together name the test; GoogleTest requires the
                             // names within a suite to be unique.
                             std::string name = info.param.family + "_" + info.param.page;
                             // Characters such as a space or hyphen aren't allowed in a test name
                             // and become underscores. The cast matters because isalnum is
                             // undefined for negative char values.
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(Encodings, AsciiOnlyCannotTell) {
    // Every name and value is plain ASCII, and one note is empty, so the samples hold nothing that
    // could set one page apart from another.
    rbtest::Database db{
        .tables = {{.name = "PEOPLE",
                    .columns = {{"NAME", COL_TEXT, 12}, {"NOTE", COL_VARTEXT}},
                    .records = {{.fields = {rbtest::Text("ANN"), rbtest::VarText("likes tea")}},
                                {.fields = {rbtest::Text("BOB"), rbtest::VarText("")}}}}}};
    const EncodingReport report = RankDatabase(db, "ascii");
    EXPECT_EQ(report.nonAsciiBytes, 0u);
    EXPECT_TRUE(report.tooFew);
    EXPECT_FALSE(report.clear);
    // With no non-ASCII byte there is no ranking at all, not one of equal scores; ChooseEncoding
    // has to cope with an empty list and return the default passed to it.
    EXPECT_TRUE(report.candidates.empty());
    const EncodingChoice choice = ChooseEncoding(report, kDefaultEncoding);
    EXPECT_EQ(choice.page, kDefaultEncoding);
    EXPECT_NE(choice.note.find("every code page gives the same text"), std::string::npos)
        << choice.note;
}

TEST(Encodings, FewNonAsciiBytesKeepTheDefault) {
    // One word of two non-ASCII bytes, in a table name and a value: not enough to tell.
    rbtest::Database db{
        .tables = {{.name = rbtest::InCodePage("MÜLL", "CP852"),
                    .columns = {{"NAME", COL_TEXT, 12}},
                    .records = {{.fields = {rbtest::Text(rbtest::InCodePage("Žák", "CP852"))}}}}}};
    const EncodingReport report = RankDatabase(db, "few");
    // One byte for Ü in the table name, and one each for Ž and á in the value: CP852 stores each
    // of them in a single byte. The count shows that table names are sampled as well as values.
    EXPECT_EQ(report.nonAsciiBytes, 3u);
    EXPECT_TRUE(report.tooFew);
    EXPECT_FALSE(report.clear);
    const EncodingChoice choice = ChooseEncoding(report, kDefaultEncoding);
    EXPECT_EQ(choice.page, kDefaultEncoding);
    EXPECT_FALSE(choice.clear);
    EXPECT_NE(choice.note.find("too few"), std::string::npos) << choice.note;
}

TEST(Encodings, ClearLeadIsChosenWithItsReason) {
    // The family is taken by its position in the list; the check on the next line stops the test
    // if another family moves there.
    const rbtest::TextFamily &czech = rbtest::TextFamilies()[3];
    ASSERT_EQ(czech.page, "CP852");
    const EncodingReport report = RankDatabase(rbtest::FamilyDatabase(czech), "choice");
    const EncodingChoice choice = ChooseEncoding(report, kDefaultEncoding);
    EXPECT_EQ(choice.page, "CP852");
    EXPECT_TRUE(choice.clear);
    EXPECT_NE(choice.note.find("CP852"), std::string::npos) << choice.note;
    // The note must also name the page that came second, not just the one chosen.
    EXPECT_NE(choice.note.find("the next " + report.candidates[1].page), std::string::npos)
        << choice.note;
}

TEST(Encodings, UnclearLeadKeepsTheDefaultAndNamesTheRunnersUp) {
    // Filled in by hand, so this tests the choice alone, independent of how the scores come about.
    EncodingReport report;
    report.nonAsciiBytes = 40;
    report.candidates = {{.page = "CP852", .score = 60}, {.page = "CP775", .score = 55}};
    // The flag decides, not the order: CP852 leads with 60 to 55, yet the default is kept and both
    // pages appear in the note with their scores.
    report.clear = false;
    const EncodingChoice choice = ChooseEncoding(report, kDefaultEncoding);
    EXPECT_EQ(choice.page, kDefaultEncoding);
    EXPECT_FALSE(choice.clear);
    EXPECT_NE(choice.note.find("CP852 60, CP775 55"), std::string::npos) << choice.note;
}

// What the scoring counts a character as.
TEST(Encodings, CharacterClasses) {
    // This local Case hides rbexport::Case inside the test, which is why the letter case is
    // written with its namespace.
    struct Case {
        char32_t c;
        CharKind kind;
        Script script;
        rbexport::Case letterCase;
    };
    // The list includes characters that are easily misjudged: the dotted İ and dotless ı, the
    // division sign, which lies among the Latin-1 letters but isn't one, and U+FFFD, the
    // replacement character, which counts as invalid. The East Asian letter has a script but no
    // case.
    const Case cases[] = {
        {U'ü', CharKind::Letter, Script::Latin, rbexport::Case::Lower},
        {U'Ü', CharKind::Letter, Script::Latin, rbexport::Case::Upper},
        {U'ř', CharKind::Letter, Script::Latin, rbexport::Case::Lower},
        {U'Ł', CharKind::Letter, Script::Latin, rbexport::Case::Upper},
        {U'ł', CharKind::Letter, Script::Latin, rbexport::Case::Lower},
        {U'İ', CharKind::Letter, Script::Latin, rbexport::Case::Upper},
        {U'ı', CharKind::Letter, Script::Latin, rbexport::Case::Lower},
        {U'Ž', CharKind::Letter, Script::Latin, rbexport::Case::Upper},
        {U'ž', CharKind::Letter, Script::Latin, rbexport::Case::Lower},
        {U'ά', CharKind::Letter, Script::Greek, rbexport::Case::Lower},
        {U'Ω', CharKind::Letter, Script::Greek, rbexport::Case::Upper},
        {U'Ё', CharKind::Letter, Script::Cyrillic, rbexport::Case::Upper},
        {U'я', CharKind::Letter, Script::Cyrillic, rbexport::Case::Lower},
        {U'漢', CharKind::Letter, Script::EastAsian, rbexport::Case::None},
        {U'÷', CharKind::Other, Script::None, rbexport::Case::None},
        {U'½', CharKind::Other, Script::None, rbexport::Case::None},
        {U'╬', CharKind::Box, Script::None, rbexport::Case::None},
        {U'▀', CharKind::Box, Script::None, rbexport::Case::None},
        {0x85, CharKind::Control, Script::None, rbexport::Case::None},
        {0xFFFD, CharKind::Invalid, Script::None, rbexport::Case::None},
    };
    for (const Case &c : cases) {
        const CharClass got = ClassOf(c.c);
        // The code point is printed as a hexadecimal number, so a failure names the character even
        // where it can't be displayed.
        EXPECT_EQ(got.kind, c.kind) << std::hex << static_cast<uint32_t>(c.c);
        EXPECT_EQ(got.script, c.script) << std::hex << static_cast<uint32_t>(c.c);
        EXPECT_EQ(got.letterCase, c.letterCase) << std::hex << static_cast<uint32_t>(c.c);
    }
}

}  // namespace
