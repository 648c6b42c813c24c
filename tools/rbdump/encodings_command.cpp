// SPDX-License-Identifier: MIT
// encodings: the candidate code pages of a database's text, ranked from its own bytes with the
// evidence; and --encoding auto's choice, which every command shares.
#include <cstdio>
#include <optional>
#include <string>

#include "command_line.h"
#include "databases.h"
#include "encodings/detect.h"
#include "formats/json.h"
#include "source/database.h"
#include "sql/dialect.h"

namespace rbdump {
namespace {

// The candidates the listing shows: the top ten, and no page that scores nothing after the
// third.
constexpr size_t kListed = 10;
// Used twice: rows up to this one are listed even with a score of zero, and the same number of
// candidates have their sample words printed.
constexpr size_t kWithWords = 3;

// The order of the tests matters: text without a byte outside ASCII is reported as ascii_only even
// if tooFew is set too, and clear counts only once both are ruled out.
std::string Verdict(const EncodingReport &report) {
    if (report.nonAsciiBytes == 0) return "ascii_only";
    if (report.tooFew) return "too_few";
    return report.clear ? "clear" : "unclear";
}

// Aligns to the right unless left is set: "7" at width 4 becomes three spaces and 7. Text that is
// already as wide is returned whole, never cut, so a long page name pushes its row to the right
// instead of losing letters. The width counts bytes.
std::string Padded(std::string text, size_t width, bool left = false) {
    if (text.size() >= width) return text;
    return left ? text + std::string(width - text.size(), ' ')
                : std::string(width - text.size(), ' ') + text;
}

void WriteText(std::string &out, const std::string &db, const EncodingReport &report,
               const EncodingChoice &choice) {
    out += db + ": " + std::to_string(report.nonAsciiBytes) + " bytes outside ASCII, in " +
           std::to_string(report.textsWithNonAscii) + " of " + std::to_string(report.textsRead) +
           " texts and names read" +
           (report.limited ? " (the first 256 KiB of such texts; the rest not read)" : "") + "\n";
    // Returns before the ranking and the sample words, which could not tell the pages apart here.
    // The JSON form has no such exit and writes the candidates it was given.
    if (report.nonAsciiBytes == 0) {
        out +=
            "Cannot tell: no byte of the text is outside ASCII, so every code page gives the "
            "same text.\n";
        return;
    }
    // Tested before clear, as in Verdict, so that both forms agree. Too few bytes still leave the
    // ranking printed below. The clear case reads candidates[0], so a clear report must hold at
    // least one candidate.
    if (report.tooFew)
        out +=
            "Cannot tell: too few bytes outside ASCII to tell the code pages apart; the "
            "ranking below is weak evidence.\n";
    else if (report.clear)
        out += "Top candidate: " + report.candidates[0].page + ", a clear lead.\n";
    else out += "No clear lead: --encoding auto reads " + choice.page + ", the default.\n";
    if (!report.detectorUsed)
        out +=
            "(Built without ICU's charset detector: scored by the letter fit alone, without "
            "the East Asian pages.)\n";
    // The headings are spaced by hand to fit the widths given to Padded below: 4, 6, 5 and 5, a
    // space, then 12, 4, 9 and 8. A change to one side needs the same change to the other.
    out += "\nrank score  fit  ICU page         box controls invalid  read the same by\n";
    for (size_t i = 0; i < report.candidates.size() && i < kListed; ++i) {
        const EncodingCandidate &c = report.candidates[i];
        // Stops the listing instead of skipping the row, which relies on the candidates being in
        // ranked order: what follows a zero score is not worth showing either.
        if (i >= kWithWords && c.score == 0) break;
        std::string alike;
        for (const std::string &page : c.alike) alike += (alike.empty() ? "" : ", ") + page;
        out += Padded(std::to_string(i + 1), 4) + Padded(std::to_string(c.score), 6) +
               Padded(std::to_string(c.fit), 5) +
               Padded(c.detector < 0 ? "-" : std::to_string(c.detector), 5) + " " +
               Padded(c.page, 12, true) + Padded(std::to_string(c.box), 4) +
               Padded(std::to_string(c.controls), 9) + Padded(std::to_string(c.invalid), 8) +
               (alike.empty() ? "" : "  " + alike) + "\n";
    }
    out += "\nSample words as the top candidates read them:\n";
    std::string scratch;
    for (size_t i = 0; i < report.candidates.size() && i < kWithWords; ++i) {
        const EncodingCandidate &c = report.candidates[i];
        out += "  " + Padded(c.page + ":", 13, true);
        // One scratch buffer serves all the words, so the result of ValidText is copied into a
        // string before the next call.
        for (size_t w = 0; w < c.words.size(); ++w)
            out += (w > 0 ? " " : "") + std::string(ValidText(c.words[w], scratch));
        out += "\n";
    }
}

// Writes the key and the colon alone; the caller adds the value, and the comma and indentation
// before the key.
void Member(std::string &out, const char *key) {
    AppendJsonString(out, key);
    out += ": ";
}

// Builds the object by hand, so commas and brackets must be kept in step with the members. Unlike
// the text form it lists all the candidates, with no limit of ten and no stop at a zero score.
void WriteJson(std::string &out, const std::string &db, const EncodingReport &report,
               const EncodingChoice &choice) {
    std::string scratch;
    out += "{\n  ";
    Member(out, "database");
    AppendJsonString(out, ValidText(db, scratch));
    out += ",\n  \"non_ascii_bytes\": " + std::to_string(report.nonAsciiBytes);
    out += ",\n  \"texts_read\": " + std::to_string(report.textsRead);
    out += ",\n  \"texts_with_non_ascii\": " + std::to_string(report.textsWithNonAscii);
    out += ",\n  \"limited\": " + std::string(report.limited ? "true" : "false");
    out += ",\n  \"detector\": " + std::string(report.detectorUsed ? "\"ICU\"" : "null");
    // Put between quotes without escaping, which holds as long as Verdict returns plain words like
    // its present four.
    out += ",\n  \"verdict\": \"" + Verdict(report) + "\"";
    out += ",\n  ";
    Member(out, "chosen");
    AppendJsonString(out, choice.page);
    out += ",\n  ";
    Member(out, "note");
    AppendJsonString(out, choice.note);
    out += ",\n  \"candidates\": [";
    for (size_t i = 0; i < report.candidates.size(); ++i) {
        const EncodingCandidate &c = report.candidates[i];
        out += i > 0 ? ",\n    {" : "\n    {";
        Member(out, "page");
        AppendJsonString(out, c.page);
        out += ", \"alike\": [";
        for (size_t k = 0; k < c.alike.size(); ++k) {
            if (k > 0) out += ", ";
            AppendJsonString(out, c.alike[k]);
        }
        // A negative detector value means that there is no score from it: null here, a dash in the
        // text form, so that it is not mistaken for a score of 0.
        out += "], \"score\": " + std::to_string(c.score) + ", \"fit\": " + std::to_string(c.fit) +
               ", \"detector\": " + (c.detector < 0 ? "null" : std::to_string(c.detector)) +
               ", \"characters\": " + std::to_string(c.characters) +
               ", \"letters\": " + std::to_string(c.letters) +
               ", \"box\": " + std::to_string(c.box) +
               ", \"controls\": " + std::to_string(c.controls) +
               ", \"invalid\": " + std::to_string(c.invalid) + ", \"words\": [";
        for (size_t w = 0; w < c.words.size(); ++w) {
            if (w > 0) out += ", ";
            AppendJsonString(out, ValidText(c.words[w], scratch));
        }
        out += "]}";
    }
    // An empty list closes on its own line as []; otherwise the bracket goes on a new line after
    // the last candidate.
    out += report.candidates.empty() ? "]\n}\n" : "\n  ]\n}\n";
}

EncodingReport RankDatabase(const std::string &db, const std::optional<std::string> &schema,
                            uint16_t fileType, Warnings &warnings) {
    // Checked before the database is opened, so a build without the detector gives this usage
    // error even for a file that cannot be read.
    if (!DetectorAvailable()) throw ExportError(ErrorKind::Usage, kNoDetector);
    ReaderDatabase database(db, schema, fileType, warnings);
    // The samples are collected and ranked while database is still open; the report is returned by
    // value and outlives it.
    return RankEncodings(CollectSamples(database.get()));
}

// The constructor binds db_ and json_ to the command line, so they hold their final values only
// after parsing, when Run is called.
class EncodingsCommand : public Command {
public:
    explicit EncodingsCommand(CLI::App &app)
        : Command(app.add_subcommand("encodings",
                                     "Rank the code pages the database's text may be in, from "
                                     "its own bytes, with the evidence")) {
        AddDbArgument(app_, db_);
        app_->add_flag("--json", json_, "The ranking and its evidence as JSON");
    }

    int Run(Context &context) override {
        const EncodingReport report =
            RankDatabase(db_, context.schema, context.fileType, *context.warnings);
        // The default is passed as the page to fall back on, the same as in ResolveAutoEncoding,
        // so the listing shows what --encoding auto would choose.
        const EncodingChoice choice = ChooseEncoding(report, kDefaultEncoding);
        std::string &out = context.out->buffer();
        if (json_) WriteJson(out, db_, report, choice);
        else WriteText(out, db_, report, choice);
        context.out->Flush();
        return kExitOk;
    }

private:
    std::string db_;
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> AddEncodingsCommand(CLI::App &app) {
    return std::make_unique<EncodingsCommand>(app);
}

// Replaces the word auto in shared.encoding by the name of a page, so it must run after parsing
// and before a decoder is made from that option. The choice is returned only when a ranking was
// made here; otherwise the result is empty.
std::optional<EncodingChoice> ResolveAutoEncoding(SharedOptions &shared, const Command &chosen,
                                                  Warnings &warnings) {
    if (shared.encoding != kAutoEncoding) return std::nullopt;
    // This command does its own ranking in Run. Setting the default here removes the word auto
    // without reading the database twice.
    if (chosen.name() == "encodings") {
        shared.encoding = kDefaultEncoding;
        return std::nullopt;
    }
    // Refused before anything is read, since one page chosen from one database's bytes would be
    // applied to the others as well.
    if (SeveralDatabases(chosen.databases()))
        RefuseForSeveral(
            "--encoding auto does not apply: it reads one database's bytes (name the "
            "character set, or run rbdump encodings on each)");
    // An empty path means that the option was not given, and is passed on as no schema path, not
    // as an empty one.
    std::optional<std::string> schema;
    if (!shared.schemaPath.empty()) schema = shared.schemaPath;
    const EncodingChoice choice = ChooseEncoding(
        RankDatabase(chosen.database(), schema, static_cast<uint16_t>(shared.fileType), warnings),
        kDefaultEncoding);
    shared.encoding = choice.page;
    // A clear lead is worth a note; a doubtful one goes through the warnings, so that it is
    // treated like the run's other warnings.
    if (choice.clear) std::fprintf(stderr, "rbdump: note: %s\n", choice.note.c_str());
    else warnings.Once("encoding", choice.note);
    return choice;
}

}  // namespace rbdump
