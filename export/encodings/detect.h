// SPDX-License-Identifier: MIT
// The code page of a database's text, found from its own bytes: the non-ASCII bytes of every
// text, variable text and name are decoded by each candidate page and ranked, with the evidence
// (sample words as each page reads them, and what each leaves as box drawing, controls or
// invalid sequences). docs/rbdump.md tells the scoring in a paragraph.
#ifndef RBEXPORT_ENCODINGS_DETECT_H
#define RBEXPORT_ENCODINGS_DETECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "rbfilter_reader.h"

namespace rbexport {

// --encoding auto.
inline constexpr const char *kAutoEncoding = "auto";

// The texts that hold a non-ASCII byte, as stored, in table order: table names, column names,
// then the TEXT and VARTEXT values, up to kSampleLimit bytes in all.
struct EncodingSamples {
    static constexpr size_t kSampleLimit = 256 * 1024;
    std::vector<std::string> texts;
    uint64_t nonAsciiBytes = 0;  // in texts
    uint64_t textsRead = 0;      // every name and text looked at, ASCII or not
    bool limited = false;        // the limit was reached: the rest was not read
};

// Reads the samples of an open database. A table that cannot be read to its end gives what was
// read before.
EncodingSamples CollectSamples(rbr_db *db);

// One candidate: a page, with the pages that read every sample the same.
struct EncodingCandidate {
    std::string page;                     // an iconv name (CP850, ISO-8859-2, CP932, ...)
    std::vector<std::string> alike = {};  // pages that give the same text
    int score = 0;                        // 0 to 100
    int fit = 0;                          // 0 to 100: how the non-ASCII characters read as letters
    int detector = -1;                    // ICU's confidence, 0 to 100; -1 when ICU does not cover
    uint64_t characters = 0;              // non-ASCII characters decoded
    uint64_t letters = 0;                 // letters that agree with their word in script and case
    uint64_t box = 0;                     // box drawing and block elements
    uint64_t controls = 0;                // controls and private use
    uint64_t invalid = 0;                 // invalid sequences (U+FFFD)
    std::vector<std::string> words = {};  // the sample words as this page reads them, UTF-8
};

struct EncodingReport {
    uint64_t nonAsciiBytes = 0;
    uint64_t textsRead = 0;
    uint64_t textsWithNonAscii = 0;
    bool limited = false;
    bool detectorUsed = false;                  // ICU's detector took part
    bool tooFew = false;                        // too few non-ASCII bytes to tell
    bool clear = false;                         // the top candidate leads clearly
    std::vector<std::string> samples;           // the sample words, as stored
    std::vector<EncodingCandidate> candidates;  // best first
};

// Fewer non-ASCII bytes than this cannot tell pages apart.
inline constexpr uint64_t kFewestNonAscii = 4;
// The top candidate leads clearly when it scores at least kClearScore and kClearLead more than
// the next.
inline constexpr int kClearScore = 50;
inline constexpr int kClearLead = 10;

// Every candidate page, in the order that breaks ties: the DOS pages (CP850 first, the default),
// the Windows pages, the ISO pages, then the East Asian multi-byte pages where a detector that
// tells them apart is built in.
std::vector<std::string> CandidatePages();
// Whether ICU's charset detector is built in (it is not in the cross builds). Without it the
// ranking is by the fit alone, which cannot tell pages of one script apart (French in CP1252
// ties with CP1250 and CP1257): rbdump and the Python package then say that the detection is
// not available.
bool DetectorAvailable();
// The message that says so.
inline constexpr const char *kNoDetector =
    "the code page detection is not available: this build has no ICU charset detector";

EncodingReport RankEncodings(const EncodingSamples &samples);

// What --encoding auto reads the text in: the top candidate when it leads clearly, else
// fallback; note says which page and why, warning (when not empty) names the runners-up.
struct EncodingChoice {
    std::string page;
    bool clear = false;
    std::string note;
};
EncodingChoice ChooseEncoding(const EncodingReport &report, const std::string &fallback);

}  // namespace rbexport

#endif
