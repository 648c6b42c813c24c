// SPDX-License-Identifier: MIT
// Recovery for the reader's cursors.
//
// The table's own chain is walked first exactly as a plain cursor walks it (the same hops, the
// same loop guard), so that its live rows come out unchanged; the dead records met on the way
// are noted, and once the count is reached the walk goes on to the chain's end. A record met a
// second time is a loop: within the count a plain cursor delivers such repeats and so does this
// walk; a dead record is delivered once, and after the count the walk ends at the first repeat.
//
// Dead records and the salvage scan need to know which bytes of the data file the chains of all
// tables account for: every header a chain reaches, and the fields and texts of its live
// records. A dead record is decoded only when its fields lie in the file and over none of that;
// the scan takes a record only where nothing reached lies, and gives it to a table only when its
// header and every field fit that table's layout and no other table's (docs/reader.md).
#include "reader/recovery.h"

#include <algorithm>
#include <numeric>

#include "output/record_chain.h"
#include "output/stored_forms.h"

namespace rbf::reader {
namespace {

// The day number of 31 December 9999, the last day a salvaged date may hold.
constexpr uint32_t kLastDay = 5373484;
constexpr uint32_t kMaxRecordLength = 0x7FFF;

struct Data {
    const uint8_t *bytes;
    uint32_t size;

    RecordHeader HeaderAt(uint32_t at) const {
        if (at > size || size - at < kRecordHeaderSize) return {0, 0, true};
        return ParseRecordHeader(bytes + at);
    }
};

// Byte ranges [begin, end) of the data file.
class Spans {
public:
    void Add(uint64_t begin, uint64_t end) {
        if (begin < end) spans_.push_back({begin, end});
    }
    // Sorts and joins the ranges; Meets needs it.
    void Merge() {
        std::sort(spans_.begin(), spans_.end(),
                  [](const Span &a, const Span &b) { return a.begin < b.begin; });
        std::size_t kept = 0;
        for (const Span &span : spans_) {
            if (kept > 0 && span.begin <= spans_[kept - 1].end)
                spans_[kept - 1].end = std::max(spans_[kept - 1].end, span.end);
            else spans_[kept++] = span;
        }
        spans_.resize(kept);
    }
    // Whether [begin, end) shares a byte with a range; an empty range meets none.
    bool Meets(uint64_t begin, uint64_t end) const {
        if (begin >= end) return false;
        auto it = std::upper_bound(spans_.begin(), spans_.end(), begin,
                                   [](uint64_t at, const Span &span) { return at < span.end; });
        return it != spans_.end() && it->begin < end;
    }

private:
    struct Span {
        uint64_t begin, end;
    };
    std::vector<Span> spans_;
};

// Where the text of a variable text field lies, as rbr_get_text finds it; false when (part of)
// it lies outside the file.
bool TextSpan(const Data &data, uint32_t position, const uint8_t *field, uint64_t &begin,
              uint64_t &end) {
    const VarTextDescriptor descriptor = ParseVarTextDescriptor(field);
    begin = uint64_t{position} - 2 + 2 * uint64_t{descriptor.offset};
    switch (VarTextFormOf(descriptor.length)) {
        case VarTextForm::Empty: end = begin; return true;
        case VarTextForm::Raw4:
            if (begin + 1 > data.size) return false;
            end = begin + (VarTextRaw4IsEmpty(data.bytes[begin]) ? 1 : 4);
            return end <= data.size;
        case VarTextForm::Bytes:
            end = begin + static_cast<uint64_t>(descriptor.length);
            return end <= data.size;
    }
    return false;
}

bool DecimalFits(const uint8_t *field) {
    int16_t words[4] = {ReadI16(field), ReadI16(field + 2), ReadI16(field + 4), ReadI16(field + 6)};
    if (DecimalIsNull(words)) return true;
    DecimalMagnitudeWords(words, DecimalIsNegative(words));
    return DecimalWordsValid(words);
}

// Whether the record whose fields begin at `position` holds whole fields of the table: they lie
// in the file and over nothing in `taken`, and so do its variable texts. strict: each field is
// also a stored form that the format writes for its type (a date from day 0 to 31 December
// 9999, a time of at most 86400 seconds, a decimal of digits; each or its null marker).
bool FieldsFit(const Data &data, const TableLayout &table, uint32_t position, const Spans &taken,
               bool strict) {
    const uint64_t end = uint64_t{position} + table.rowSize;
    if (end > data.size || taken.Meets(position, end)) return false;
    for (int c = 0; c < table.columnCount; ++c) {
        const uint8_t *field = data.bytes + position + (table.offsets[c] - table.offsetBase);
        switch (table.columns[c].type) {
            case RBR_VARTEXT: {
                uint64_t begin = 0, stop = 0;
                if (!TextSpan(data, position, field, begin, stop) || taken.Meets(begin, stop))
                    return false;
                break;
            }
            case RBR_DATE:
                if (strict && !FourBytesAreNull(field) && ReadU32(field) > kLastDay) return false;
                break;
            case RBR_TIME:
                if (strict && ReadU32(field) > kTimeMax && !IntegerIsNull(ReadU32(field)))
                    return false;
                break;
            case RBR_DECIMAL:
                if (strict && !DecimalFits(field)) return false;
                break;
            default: break;
        }
    }
    return true;
}

struct Met {
    uint32_t header;
    bool live;
    bool pastCount;  // met after the stored count was reached
};

// The table's chain as a plain cursor walks it, then on past the count to its end (a link of 0,
// a header outside the file, a repeat the guard notices). countShort and the end status are
// those of the plain walk.
void WalkOwnChain(const Data &data, const TableLayout &table, bool onPastCount,
                  std::vector<Met> &met, RecoveryPlan &plan) {
    ChainGuard guard{};
    uint32_t link = table.firstRecord;
    uint32_t rows = 0;
    while (rows < table.recordCount) {
        uint32_t at = link & kLinkMask;
        if (rows == 0) {
            StartChainGuard(guard, at);
        } else if (HopMeetsMark(guard, at)) {
            plan.end = RBR_DAMAGED;
            return;
        }
        bool live = false;
        // A link of 0 ends the chain for the dead records: what the walk meets from there on
        // until a live record is no record of the table.
        bool onChain = true;
        for (;;) {  // FollowChain, noting the dead records
            onChain = onChain && at != 0;
            const RecordHeader header = data.HeaderAt(at);
            link = header.link;
            if (header.pastEnd) break;
            if (RecordIsLive(header.length)) {
                live = true;
                break;
            }
            if (onChain) met.push_back({at, false, false});
            at = link & kLinkMask;
            if (HopMeetsMark(guard, at)) break;
        }
        if (!live || uint64_t{at} + kRecordHeaderSize + table.rowSize > data.size) {
            plan.end = RBR_DAMAGED;
            return;
        }
        met.push_back({at, true, false});
        ++rows;
    }

    uint32_t at = link & kLinkMask;
    if (at == 0) return;
    if (rows == 0) StartChainGuard(guard, at);
    else if (HopMeetsMark(guard, at)) return;
    {
        ChainGuard plain = guard;
        uint32_t plainLink = link;
        plan.countShort = FollowChain(data, at, plain, plainLink) == ChainStop::Live;
    }
    if (!onPastCount) return;
    for (;;) {
        const RecordHeader header = data.HeaderAt(at);
        if (header.pastEnd) return;
        met.push_back({at, RecordIsLive(header.length), true});
        at = header.link & kLinkMask;
        if (at == 0 || HopMeetsMark(guard, at)) return;
    }
}

struct Reached {
    uint32_t header;
    uint32_t table;
    bool live;
};

// Every header of the table's chain, to its end, live records up to the count included.
void WalkWholeChain(const Data &data, const TableLayout &table, uint32_t index,
                    std::vector<Reached> &reached) {
    uint32_t at = table.firstRecord & kLinkMask;
    if (at == 0) return;
    ChainGuard guard{};
    StartChainGuard(guard, at);
    for (;;) {
        const RecordHeader header = data.HeaderAt(at);
        if (header.pastEnd) return;
        reached.push_back({at, index, RecordIsLive(header.length)});
        at = header.link & kLinkMask;
        if (at == 0 || HopMeetsMark(guard, at)) return;
    }
}

// The fields and texts of a record that lie in the file.
void AddRecord(const Data &data, const TableLayout &table, uint32_t header, Spans &spans) {
    const uint32_t position = header + kRecordHeaderSize;
    spans.Add(position, std::min<uint64_t>(uint64_t{position} + table.rowSize, data.size));
    if (uint64_t{position} + table.rowSize > data.size) return;
    for (int c = 0; c < table.columnCount; ++c) {
        if (table.columns[c].type != RBR_VARTEXT) continue;
        uint64_t begin = 0, end = 0;
        if (TextSpan(data, position, data.bytes + position + (table.offsets[c] - table.offsetBase),
                     begin, end))
            spans.Add(begin, end);
    }
}

// Salvaged records of tables[index], in file order.
void Salvage(const Data &data, const std::vector<TableLayout> &tables, std::size_t index,
             const std::vector<Reached> &reached, const Spans &taken, RecoveryPlan &plan) {
    // Tables by record length: header and fields, as a live record's length field holds it.
    std::vector<uint32_t> byLength;
    for (uint32_t t = 0; t < tables.size(); ++t)
        if (kRecordHeaderSize + uint64_t{tables[t].rowSize} <= kMaxRecordLength)
            byLength.push_back(t);
    auto lengthOf = [&](uint32_t t) { return kRecordHeaderSize + tables[t].rowSize; };
    std::sort(byLength.begin(), byLength.end(),
              [&](uint32_t a, uint32_t b) { return lengthOf(a) < lengthOf(b); });
    std::vector<uint8_t> lengthUsed(kMaxRecordLength + 1, 0);
    for (uint32_t t : byLength) lengthUsed[lengthOf(t)] = 1;
    // Reached headers in order, for following a link into a chain.
    std::vector<Reached> headers = reached;
    std::sort(headers.begin(), headers.end(),
              [](const Reached &a, const Reached &b) { return a.header < b.header; });

    // Tables whose chains reach fewer live records than their stored counts: they lack records.
    std::vector<uint8_t> lacking(tables.size(), 0);
    {
        std::vector<Reached> live;
        for (const Reached &r : reached)
            if (r.live) live.push_back(r);
        std::sort(live.begin(), live.end(), [](const Reached &a, const Reached &b) {
            return a.table != b.table ? a.table < b.table : a.header < b.header;
        });
        std::vector<uint32_t> found(tables.size(), 0);
        for (std::size_t i = 0; i < live.size(); ++i)
            if (i == 0 || live[i].table != live[i - 1].table ||
                live[i].header != live[i - 1].header)
                ++found[live[i].table];
        for (std::size_t t = 0; t < tables.size(); ++t)
            lacking[t] = found[t] < tables[t].recordCount ? 1 : 0;
    }

    std::vector<uint32_t> fitting;
    fitting.reserve(byLength.size());
    uint64_t at = 0;
    while (at + kRecordHeaderSize <= data.size) {
        uint64_t next = at + 2;
        const int16_t stored = ReadI16(data.bytes + at + kRecordLengthOffset);
        const auto length = static_cast<uint32_t>(std::max<int16_t>(stored, 0));
        if (lengthUsed[length] == 0) {
            at = next;
            continue;
        }
        const auto first =
            std::lower_bound(byLength.begin(), byLength.end(), length,
                             [&](uint32_t t, uint32_t value) { return lengthOf(t) < value; });
        fitting.clear();
        if (first != byLength.end() && lengthOf(*first) == length && at + length <= data.size &&
            !taken.Meets(at, at + length)) {
            const uint32_t link = ReadU32(data.bytes + at) & kLinkMask;
            const bool linkFits =
                link == 0 || (link != at && uint64_t{link} + kRecordHeaderSize <= data.size);
            for (auto t = first; linkFits && t != byLength.end() && lengthOf(*t) == length; ++t)
                if (FieldsFit(data, tables[*t], static_cast<uint32_t>(at) + kRecordHeaderSize,
                              taken, true))
                    fitting.push_back(*t);
            if (fitting.size() > 1) {
                // Several layouts fit: the record is given to one only when its link leads into
                // the chain of just one of them, ...
                const auto [lo, hi] = std::equal_range(
                    headers.begin(), headers.end(), Reached{link, 0, false},
                    [](const Reached &a, const Reached &b) { return a.header < b.header; });
                uint32_t chosen = 0;
                std::size_t leading = 0;
                for (uint32_t t : fitting)
                    if (link != 0 &&
                        std::any_of(lo, hi, [t](const Reached &r) { return r.table == t; })) {
                        chosen = t;
                        ++leading;
                    }
                // Else, when just one of them lacks records.
                if (leading != 1) {
                    leading = 0;
                    for (uint32_t t : fitting)
                        if (lacking[t] != 0) {
                            chosen = t;
                            ++leading;
                        }
                }
                fitting.assign(leading == 1 ? 1 : 0, chosen);
            }
            if (fitting.size() == 1) {
                if (fitting[0] == index)
                    plan.rows.push_back(
                        {static_cast<uint32_t>(at) + kRecordHeaderSize, RBR_STATE_SALVAGED});
                next = at + length + (length & 1u);
            }
        }
        at = next;
    }
}

}  // namespace

RecoveryPlan PlanRecovery(const uint8_t *bytes, uint32_t size,
                          const std::vector<TableLayout> &tables, std::size_t index,
                          unsigned flags) {
    const Data data{bytes, size};
    const TableLayout &table = tables[index];
    RecoveryPlan plan;
    std::vector<Met> met;
    WalkOwnChain(data, table, (flags & (RBR_PAST_COUNT | RBR_DELETED)) != 0, met, plan);

    // What the chains account for.
    const bool needSpans = (flags & (RBR_DELETED | RBR_SALVAGE)) != 0;
    std::vector<Reached> reached;
    Spans taken;
    if (needSpans) {
        for (uint32_t t = 0; t < tables.size(); ++t) WalkWholeChain(data, tables[t], t, reached);
        for (const Met &m : met)
            reached.push_back({m.header, static_cast<uint32_t>(index), m.live});
        for (const Reached &r : reached) {
            taken.Add(r.header, uint64_t{r.header} + kRecordHeaderSize);
            if (r.live) AddRecord(data, tables[r.table], r.header, taken);
        }
        taken.Merge();
    }
    auto decodable = [&](uint32_t header) {
        return FieldsFit(data, table, header + kRecordHeaderSize, taken, false);
    };

    // A header met earlier in the walk.
    std::vector<uint8_t> repeat(met.size(), 0);
    {
        std::vector<uint32_t> order(met.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return met[a].header < met[b].header; });
        for (std::size_t i = 1; i < order.size(); ++i)
            if (met[order[i]].header == met[order[i - 1]].header) repeat[order[i]] = 1;
    }
    for (std::size_t i = 0; i < met.size(); ++i) {
        const Met &m = met[i];
        const uint32_t position = m.header + kRecordHeaderSize;
        if (m.pastCount && repeat[i]) break;  // the chain comes back
        if (m.live) {
            if (!m.pastCount) {
                plan.rows.push_back({position, RBR_STATE_LIVE});
                continue;
            }
            if (uint64_t{position} + table.rowSize > size) break;  // the chain's end
            if ((flags & RBR_PAST_COUNT) != 0)
                plan.rows.push_back({position, RBR_STATE_PAST_COUNT});
            continue;
        }
        if ((flags & RBR_DELETED) == 0 || repeat[i]) continue;
        plan.rows.push_back(
            {position, static_cast<uint8_t>(decodable(m.header) ? RBR_STATE_DELETED
                                                                : RBR_STATE_DEAD_UNREAD)});
    }

    if ((flags & RBR_SALVAGE) != 0) {
        // Dead records that hold whole records are accounted for too.
        Spans all = taken;
        for (const Reached &r : reached)
            if (!r.live &&
                FieldsFit(data, tables[r.table], r.header + kRecordHeaderSize, taken, false))
                AddRecord(data, tables[r.table], r.header, all);
        all.Merge();
        Salvage(data, tables, index, reached, all, plan);
    }
    return plan;
}

}  // namespace rbf::reader
