// SPDX-License-Identifier: MIT
#include "encodings/detect.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#if defined(RBEXPORT_WITH_ICU)
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/uvernum.h>
#endif

#include "encodings/letters.h"
#include "values/text_encoding.h"

#if defined(RBEXPORT_WITH_ICU) && defined(RBEXPORT_LAZY_LIBRARIES)
#include "files/lazy_library.h"
// ICU's functions, looked up the first time a code page is detected.
#define RBEXPORT_ICU_CALLS(X) \
    X(ucsdet_open)            \
    X(ucsdet_setText)         \
    X(ucsdet_detectAll)       \
    X(ucsdet_getName)         \
    X(ucsdet_getConfidence)   \
    X(ucsdet_close)           \
    X(ucnv_convert)
namespace rbexport {
namespace {
struct IcuCalls {
    RBEXPORT_ICU_CALLS(RBEXPORT_LAZY_MEMBER)
};
const IcuCalls &Icu() {
    static const IcuCalls calls = [] {
        // The charset detector's library; ucnv_convert is in libicuuc, which it loads.
        static const LazyLibrary library(
            "libicui18n.so." RBEXPORT_LAZY_NAME(U_ICU_VERSION_MAJOR_NUM));
        IcuCalls table;
        RBEXPORT_ICU_CALLS(RBEXPORT_LAZY_LOAD)
        return table;
    }();
    return calls;
}
}  // namespace
}  // namespace rbexport
#define RBEXPORT_ICU ::rbexport::Icu().
#else
#define RBEXPORT_ICU
#endif

namespace rbexport {
namespace {

bool HasNonAscii(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

uint64_t CountNonAscii(std::string_view bytes) {
    return static_cast<uint64_t>(std::count_if(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

struct Collector {
    EncodingSamples samples;
    size_t bytes = 0;

    // False once the limit is reached.
    bool Add(std::string_view text) {
        ++samples.textsRead;
        if (!HasNonAscii(text)) return true;
        if (bytes + text.size() > EncodingSamples::kSampleLimit) {
            samples.limited = true;
            return false;
        }
        bytes += text.size();
        samples.nonAsciiBytes += CountNonAscii(text);
        samples.texts.emplace_back(text);
        return true;
    }
};

// The pages whose scripts ICU's detector knows, by the names it reports: its recognizer of a
// language reports the ISO page, or the Windows page of the same letters when bytes 0x80-0x9F
// occur, so its confidence stands for both.
const std::map<std::string, std::vector<std::string>> &DetectorPages() {
    static const std::map<std::string, std::vector<std::string>> pages = {
        {"ISO-8859-1", {"ISO-8859-1", "CP1252"}},
        {"windows-1252", {"ISO-8859-1", "CP1252"}},
        {"ISO-8859-2", {"ISO-8859-2", "CP1250"}},
        {"windows-1250", {"ISO-8859-2", "CP1250"}},
        {"ISO-8859-5", {"ISO-8859-5"}},
        {"windows-1251", {"CP1251"}},
        {"ISO-8859-7", {"ISO-8859-7", "CP1253"}},
        {"windows-1253", {"ISO-8859-7", "CP1253"}},
        {"ISO-8859-9", {"CP1254"}},
        {"windows-1254", {"CP1254"}},
        {"ISO-8859-8", {"CP1255"}},
        {"windows-1255", {"CP1255"}},
        {"ISO-8859-6", {"CP1256"}},
        {"windows-1256", {"CP1256"}},
        {"Shift_JIS", {"CP932"}},
        {"EUC-JP", {"EUC-JP"}},
        {"GB18030", {"GB18030"}},
        {"Big5", {"BIG5"}},
        {"EUC-KR", {"EUC-KR"}},
    };
    return pages;
}

bool MultiByte(const std::string &page) {
    return page == "CP932" || page == "EUC-JP" || page == "GB18030" || page == "BIG5" ||
           page == "EUC-KR";
}

// Whether one of the detector's recognizers reads this page's bytes themselves.
bool DetectorReads(const std::string &page) {
    for (const auto &[name, pages] : DetectorPages())
        if (std::find(pages.begin(), pages.end(), page) != pages.end()) return true;
    return false;
}

// ICU's confidence (0-100) per page it covers, for bytes laid end to end.
std::map<std::string, int> DetectorConfidences(const std::string &bytes) {
    std::map<std::string, int> confidences;
#if defined(RBEXPORT_WITH_ICU)
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector *detector = RBEXPORT_ICU ucsdet_open(&status);
    if (U_FAILURE(status)) return confidences;
    RBEXPORT_ICU ucsdet_setText(detector, bytes.data(), static_cast<int32_t>(bytes.size()),
                                &status);
    int32_t found = 0;
    const UCharsetMatch **matches = RBEXPORT_ICU ucsdet_detectAll(detector, &found, &status);
    for (int32_t i = 0; U_SUCCESS(status) && i < found; ++i) {
        const char *name = RBEXPORT_ICU ucsdet_getName(matches[i], &status);
        const int confidence = RBEXPORT_ICU ucsdet_getConfidence(matches[i], &status);
        if (U_FAILURE(status) || name == nullptr) break;
        auto known = DetectorPages().find(name);
        if (known == DetectorPages().end()) continue;
        for (const std::string &page : known->second)
            confidences[page] = std::max(confidences[page], confidence);
    }
    RBEXPORT_ICU ucsdet_close(detector);
#else
    (void)bytes;
#endif
    return confidences;
}

// The Windows page of the same script as a page the detector has no recognizer for: text read
// in the page and written in its mate is what the detector judges the page's language by.
// Empty for the Baltic pages, whose languages the detector has no model of.
std::string MateOf(const std::string &page) {
    for (const char *latin : {"CP850", "CP437", "CP860", "CP861", "CP863", "CP865", "ISO-8859-15"})
        if (page == latin) return "CP1252";
    if (page == "CP852") return "CP1250";
    if (page == "CP866") return "CP1251";
    if (page == "CP737") return "CP1253";
    if (page == "CP857") return "CP1254";
    return "";
}

// UTF-8 text in a Windows page, a character it lacks as its substitute; empty without ICU.
std::string InMate(const std::string &utf8, const std::string &mate) {
    std::string out;
#if defined(RBEXPORT_WITH_ICU)
    const std::string icuName = "windows-" + mate.substr(2);
    out.resize(utf8.size() + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = RBEXPORT_ICU ucnv_convert(icuName.c_str(), "UTF-8", out.data(),
                                               static_cast<int32_t>(out.size()), utf8.data(),
                                               static_cast<int32_t>(utf8.size()), &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
#else
    (void)utf8;
    (void)mate;
#endif
    return out;
}

constexpr int kNationalVariantHandicap = 10;
bool NationalVariant(const std::string &page) {
    return page == "CP860" || page == "CP861" || page == "CP863" || page == "CP865";
}

bool AsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the word around text[at] (its run of letters) holds an ASCII letter.
bool AsciiLetterInWord(const std::vector<char32_t> &text, size_t at) {
    for (size_t i = at; i < text.size() && ClassOf(text[i]).kind == CharKind::Letter; ++i)
        if (AsciiLetter(text[i])) return true;
    for (size_t i = at; i-- > 0 && ClassOf(text[i]).kind == CharKind::Letter;)
        if (AsciiLetter(text[i])) return true;
    return false;
}

// How a page reads the non-ASCII characters of one text. A letter fits when the letters next to
// it in its word are of its script, and its case is the word's: a capital at the start or after
// capitals, a small letter at the start, after small letters or after the word's first capital.
void Tally(const std::vector<char32_t> &text, EncodingCandidate &candidate) {
    std::vector<CharClass> classes(text.size());
    for (size_t i = 0; i < text.size(); ++i) classes[i] = ClassOf(text[i]);
    size_t wordStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const CharClass &here = classes[i];
        const bool letter = here.kind == CharKind::Letter;
        const bool follows = i > 0 && classes[i - 1].kind == CharKind::Letter;
        if (letter && !follows) wordStart = i;
        if (text[i] < 0x80) continue;
        ++candidate.characters;
        switch (here.kind) {
            case CharKind::Box: ++candidate.box; continue;
            case CharKind::Control: ++candidate.controls; continue;
            case CharKind::Invalid: ++candidate.invalid; continue;
            case CharKind::Other: continue;
            case CharKind::Letter: break;
        }
        if (here.script == Script::OtherLetters) continue;
        // Words of Latin letters hold ASCII letters: a word of nothing but accented letters is
        // more likely another script read in a Latin page.
        if (here.script == Script::Latin && !AsciiLetterInWord(text, i)) continue;
        const CharClass *before = follows ? &classes[i - 1] : nullptr;
        const CharClass *after = i + 1 < text.size() && classes[i + 1].kind == CharKind::Letter
                                     ? &classes[i + 1]
                                     : nullptr;
        if ((before != nullptr && before->script != here.script) ||
            (after != nullptr && after->script != here.script))
            continue;
        bool fits = true;
        if (before != nullptr && here.letterCase == Case::Upper)
            fits = before->letterCase != Case::Lower;
        if (before != nullptr && here.letterCase == Case::Lower)
            fits = before->letterCase != Case::Upper || i - 1 == wordStart;
        if (fits) ++candidate.letters;
    }
}

int FitOf(const EncodingCandidate &candidate) {
    if (candidate.characters == 0) return 0;
    const uint64_t bad = candidate.box + candidate.controls + candidate.invalid;
    if (candidate.letters <= bad) return 0;
    return static_cast<int>((candidate.letters - bad) * 100 / candidate.characters);
}

// The words that hold non-ASCII bytes, the most frequent first (then by first appearance).
std::vector<std::string> SampleWords(const std::vector<std::string> &texts, size_t count) {
    std::map<std::string, std::pair<int, size_t>> seen;  // word: count, first appearance
    for (const std::string &text : texts) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = start;
            while (end < text.size() && static_cast<unsigned char>(text[end]) > 0x20) ++end;
            std::string_view word(text.data() + start, end - start);
            if (HasNonAscii(word) && word.size() <= 40) {
                auto [it, added] = seen.try_emplace(std::string(word), 0, seen.size());
                ++it->second.first;
            }
            start = end + 1;
        }
    }
    std::vector<std::pair<std::string, std::pair<int, size_t>>> words(seen.begin(), seen.end());
    std::sort(words.begin(), words.end(), [](const auto &a, const auto &b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        return a.second.second < b.second.second;
    });
    std::vector<std::string> out;
    for (size_t i = 0; i < words.size() && i < count; ++i) out.push_back(words[i].first);
    return out;
}

std::string JoinPages(const std::vector<EncodingCandidate> &candidates, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < candidates.size() && i < from + count; ++i) {
        if (!out.empty()) out += ", ";
        out += candidates[i].page + " " + std::to_string(candidates[i].score);
    }
    return out;
}

}  // namespace

bool DetectorAvailable() {
#if defined(RBEXPORT_WITH_ICU)
    return true;
#else
    return false;
#endif
}

std::vector<std::string> CandidatePages() {
    std::vector<std::string> pages = {
        "CP850",  "CP437",      "CP852",      "CP857",      "CP860",      "CP861",
        "CP863",  "CP865",      "CP866",      "CP737",      "CP775",      "CP1250",
        "CP1251", "CP1252",     "CP1253",     "CP1254",     "CP1255",     "CP1256",
        "CP1257", "ISO-8859-1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-7", "ISO-8859-15"};
    // The East Asian pages decode one another's bytes into valid characters as often as not;
    // only the detector's knowledge of their frequent characters tells them apart.
    if (DetectorAvailable())
        for (const char *page : {"CP932", "EUC-JP", "GB18030", "BIG5", "EUC-KR"})
            pages.emplace_back(page);
    return pages;
}

EncodingSamples CollectSamples(rbr_db *db) {
    Collector collector;
    const int tables = rbr_table_count(db);
    for (int t = 0; t < tables; ++t) {
        const rbr_table &table = *rbr_table_at(db, t);
        collector.Add(table.stored_name);
        for (int c = 0; c < table.column_count; ++c) collector.Add(table.columns[c].stored_name);
    }
    for (int t = 0; t < tables && !collector.samples.limited; ++t) {
        const rbr_table &table = *rbr_table_at(db, t);
        std::vector<int> texts;
        for (int c = 0; c < table.column_count; ++c)
            if (table.columns[c].type == RBR_TEXT || table.columns[c].type == RBR_VARTEXT)
                texts.push_back(c);
        if (texts.empty()) continue;
        rbr_cursor *cursor = nullptr;
        if (rbr_cursor_open(db, t, 0, &cursor) != RBR_OK) continue;
        // A damaged record ends the table's samples: what was read before still counts.
        while (!collector.samples.limited && rbr_step(cursor) == RBR_ROW)
            for (int c : texts) {
                const char *bytes = nullptr;
                size_t length = 0;
                if (rbr_get_text(cursor, c, &bytes, &length) != RBR_OK) continue;
                if (!collector.Add(std::string_view(bytes, length))) break;
            }
        rbr_cursor_close(cursor);
    }
    return collector.samples;
}

EncodingReport RankEncodings(const EncodingSamples &samples) {
    EncodingReport report;
    report.nonAsciiBytes = samples.nonAsciiBytes;
    report.textsRead = samples.textsRead;
    report.textsWithNonAscii = samples.texts.size();
    report.limited = samples.limited;
    report.tooFew = samples.nonAsciiBytes < kFewestNonAscii;
    report.detectorUsed = DetectorAvailable();
    report.samples = SampleWords(samples.texts, 6);
    if (samples.texts.empty()) return report;

    std::string joined;
    for (const std::string &text : samples.texts) {
        joined += text;
        joined += '\n';
    }
    const std::map<std::string, int> confidences = DetectorConfidences(joined);
    struct Read {
        EncodingCandidate candidate;
        std::string text;  // every sample as the page reads it, for finding pages alike
        size_t order = 0;
    };
    std::vector<Read> reads;
    const std::vector<std::string> pages = CandidatePages();
    for (size_t order = 0; order < pages.size(); ++order) {
        std::unique_ptr<TextDecoder> decoder = TextDecoder::Create(pages[order]);
        if (!decoder) continue;  // a page this system cannot convert from
        Read read;
        read.order = order;
        EncodingCandidate &candidate = read.candidate;
        candidate.page = pages[order];
        for (const std::string &text : samples.texts) {
            std::string_view decoded = decoder->Decode(text);
            Tally(CodePoints(decoded), candidate);
            read.text.append(decoded);
            read.text += '\n';
        }
        candidate.fit = FitOf(candidate);
        if (DetectorAvailable()) {
            // ICU's detector has recognizers for the Windows, ISO and East Asian pages, none
            // for the DOS pages (nor has uchardet, which in Debian 12's release names one page
            // without a score): a DOS page's text is judged in the Windows page of its script.
            const std::string mate = DetectorReads(candidate.page) ? "" : MateOf(candidate.page);
            const std::map<std::string, int> judged =
                mate.empty() ? confidences : DetectorConfidences(InMate(read.text, mate));
            auto known = judged.find(mate.empty() ? candidate.page : mate);
            candidate.detector = known != judged.end() ? known->second : 0;
        }
        // The fit says which page reads the high bytes as letters of words; the detector's
        // confidence in the language weighs it: up to half for the single-byte pages, wholly
        // for the multi-byte ones (which read one another's bytes as valid characters). The
        // Baltic pages, whose languages no detector knows, count half their fit; without the
        // detector, the fit alone scores every page.
        if (candidate.detector < 0) candidate.score = candidate.fit;
        else if (MultiByte(candidate.page))
            candidate.score = candidate.fit * candidate.detector / 100;
        else candidate.score = candidate.fit * (100 + candidate.detector) / 200;
        // A DOS page of one country reads most of CP850's letters the same and a few as other
        // accented letters, which no language model here tells apart (German read in the
        // Portuguese page scores as high as in CP850): it leads only by more than this.
        if (NationalVariant(candidate.page))
            candidate.score = std::max(0, candidate.score - kNationalVariantHandicap);
        for (const std::string &word : report.samples)
            candidate.words.emplace_back(decoder->Decode(word));
        reads.push_back(std::move(read));
    }

    // Pages that read every sample the same are one candidate, named and scored by the best of
    // them (the first in the candidates' order among equals).
    std::vector<bool> taken(reads.size(), false);
    for (size_t i = 0; i < reads.size(); ++i) {
        if (taken[i]) continue;
        size_t named = i;
        std::vector<size_t> group = {i};
        for (size_t k = i + 1; k < reads.size(); ++k)
            if (!taken[k] && reads[k].text == reads[i].text) {
                taken[k] = true;
                group.push_back(k);
                if (reads[k].candidate.score > reads[named].candidate.score) named = k;
            }
        EncodingCandidate candidate = reads[named].candidate;
        for (size_t k : group)
            if (k != named) candidate.alike.push_back(reads[k].candidate.page);
        report.candidates.push_back(std::move(candidate));
    }
    std::stable_sort(
        report.candidates.begin(), report.candidates.end(),
        [](const EncodingCandidate &a, const EncodingCandidate &b) { return a.score > b.score; });
    const int top = report.candidates.empty() ? 0 : report.candidates[0].score;
    const int next = report.candidates.size() > 1 ? report.candidates[1].score : 0;
    report.clear = !report.tooFew && top >= kClearScore && top - next >= kClearLead;
    return report;
}

EncodingChoice ChooseEncoding(const EncodingReport &report, const std::string &fallback) {
    EncodingChoice choice;
    choice.page = fallback;
    if (report.nonAsciiBytes == 0) {
        choice.note =
            "no byte of the text is outside ASCII, so every code page gives the same "
            "text: read as " +
            fallback;
        choice.clear = true;
        return choice;
    }
    if (report.tooFew) {
        choice.note = "only " + std::to_string(report.nonAsciiBytes) +
                      " bytes of the text are outside ASCII, too few to tell the code page: "
                      "read as " +
                      fallback + ", the default";
        return choice;
    }
    const EncodingCandidate &top = report.candidates.front();
    if (!report.clear) {
        choice.note = "no code page leads clearly (" + JoinPages(report.candidates, 0, 3) +
                      "): read as " + fallback + ", the default; name one with --encoding";
        return choice;
    }
    choice.page = top.page;
    choice.clear = true;
    choice.note = "read as " + top.page + ", chosen by its bytes: it scores " +
                  std::to_string(top.score) + " of 100";
    if (report.candidates.size() > 1)
        choice.note += ", the next " + JoinPages(report.candidates, 1, 1);
    if (!top.alike.empty()) {
        choice.note += " (read the same by";
        for (size_t i = 0; i < top.alike.size() && i < 3; ++i)
            choice.note += (i == 0 ? " " : ", ") + top.alike[i];
        if (top.alike.size() > 3) choice.note += ", ...";
        choice.note += ")";
    }
    return choice;
}

}  // namespace rbexport
