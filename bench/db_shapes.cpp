// SPDX-License-Identifier: MIT
// Benchmark database shapes, the value generator and the streaming writer.
//
// Data-file layout, as the builder lays it out (db_builder.cpp): records in layout order from
// byte 64, each header on an even position, recordGap filler bytes between one record's end
// (its COL_VARTEXT texts included) and the next header; a record is its 10-byte header, its
// fields back to back and then its non-empty COL_VARTEXT texts, each on an even position; every
// byte not written is 0. The writer gets each record's footprint (header to end of its last
// text) in a first pass, places the headers in layout order, and writes the records in a second
// pass, so that it holds 12 bytes per record and never the file.
#include "db_shapes.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <stdexcept>

namespace rbbench {
namespace {

using rbtest::Column;
using rbtest::PutU16;
using rbtest::PutU32;
using rbtest::PutU64;

// The bytes before the first header stay 0. As no record can start at offset 0, a link or table
// pointer of 0 can mean that there is none.
constexpr uint32_t kDataLead = 64;
constexpr uint32_t kPieceMax = RBF_TEXT_PIECE_MAX;
constexpr uint32_t kMaxRecordsPerTable = 65534;  // 65535 marks a table that is not shown
constexpr uint32_t kMaxTables = 65535;
constexpr uint32_t kNullBits = 0x7FFFFFFF;  // FF FF FF 7F

// ------------------------------------------------------------------ shapes

ColumnGen Fixed(const char *name, int16_t type, uint8_t nullPercent = 3) {
    return {{name, type, 0}, 0, 0, nullPercent};
}
ColumnGen TextColumn(const char *name, uint16_t length, uint16_t minText, uint16_t maxText,
                     uint8_t nullPercent = 3) {
    return {{name, COL_TEXT, length}, minText, maxText, nullPercent};
}
// For this type the percentage is the chance of an empty text: DrawRecord never marks a
// COL_VARTEXT value null.
ColumnGen VarTextColumn(const char *name, uint16_t minText, uint16_t maxText,
                        uint8_t emptyPercent = 10) {
    return {{name, COL_VARTEXT, 0}, minText, maxText, emptyPercent};
}

// ID has a null percentage of 0 and comes first, which makes DrawRecord give it the record number
// plus 1.
std::vector<ColumnGen> MixedLayout() {
    return {Fixed("ID", COL_INTEGER, 0),   TextColumn("NAME", 20, 3, 20),
            Fixed("PRICE", COL_REAL),      Fixed("AMOUNT", COL_DECIMAL),
            Fixed("DAY", COL_DATE),        Fixed("AT", COL_TIME),
            Fixed("RATIO", COL_DOUBLE),    VarTextColumn("NOTE", 1, 60),
            TextColumn("CITY", 12, 2, 12), Fixed("QTY", COL_INTEGER)};
}

std::vector<Shape> MakeShapes() {
    std::vector<Shape> shapes;
    {
        Shape s;
        s.name = "mixed";
        s.summary = "10 columns of all 8 types, chain order";
        s.layouts = {MixedLayout()};
        s.recordsPerTable = 50000;
        s.seed = 11;
        shapes.push_back(s);
    }
    {
        // The mixed columns in another order, a short text last, and tables below 2^15 records.
        Shape s;
        s.name = "mixed32k";
        s.summary = "10 columns of all 8 types in another order, tables of 32767, chain order";
        s.layouts = {{Fixed("ID", COL_INTEGER, 0), Fixed("PRICE", COL_REAL), Fixed("DAY", COL_DATE),
                      Fixed("AT", COL_TIME), Fixed("AMOUNT", COL_DECIMAL),
                      Fixed("RATIO", COL_DOUBLE), TextColumn("NAME", 20, 3, 20),
                      VarTextColumn("NOTE", 1, 60), Fixed("QTY", COL_INTEGER),
                      TextColumn("CODE", 8, 2, 8)}};
        s.recordsPerTable = 32767;
        s.seed = 16;
        shapes.push_back(s);
    }
    {
        Shape s;
        s.name = "text";
        s.summary = "text-heavy: texts of 60 and 300 bytes, var texts up to 600, chain order";
        s.layouts = {{Fixed("ID", COL_INTEGER, 0), TextColumn("TITLE", 60, 10, 60, 2),
                      TextColumn("BODY", 300, 40, 300, 2), VarTextColumn("TAGS", 0, 200, 15),
                      VarTextColumn("NOTE", 20, 600, 5)}};
        s.recordsPerTable = 20000;
        s.seed = 12;
        shapes.push_back(s);
    }
    {
        Shape s;
        s.name = "small";
        s.summary = "tables of 400 records, 4 layouts of 3-6 columns, chain order";
        s.layouts = {
            {Fixed("ID", COL_INTEGER, 0), TextColumn("CODE", 10, 2, 10), Fixed("DAY", COL_DATE)},
            {Fixed("ID", COL_INTEGER, 0), Fixed("AMOUNT", COL_DECIMAL), Fixed("AT", COL_TIME),
             VarTextColumn("NOTE", 1, 40)},
            {Fixed("ID", COL_INTEGER, 0), TextColumn("NAME", 16, 3, 16), Fixed("PRICE", COL_REAL),
             Fixed("RATIO", COL_DOUBLE), Fixed("QTY", COL_INTEGER)},
            {Fixed("ID", COL_INTEGER, 0), TextColumn("CITY", 12, 2, 12), Fixed("DAY", COL_DATE),
             Fixed("AT", COL_TIME), Fixed("AMOUNT", COL_DECIMAL), VarTextColumn("NOTE", 1, 30)},
        };
        s.recordsPerTable = 400;
        // Tables beyond the first four carry no column records of their own; SchemaDescription
        // points them at those of the first table with the same layout.
        s.shareColumns = true;
        s.seed = 13;
        shapes.push_back(s);
    }
    {
        Shape s;
        s.name = "scattered";
        s.summary = "the mixed columns, records shuffled over the whole file";
        s.layouts = {MixedLayout()};
        s.recordsPerTable = 50000;
        s.order = rbtest::Order::Shuffled;
        s.seed = 14;
        shapes.push_back(s);
    }
    {
        Shape s;
        s.name = "gapped";
        s.summary = "the mixed columns, chain order, 2100 filler bytes between records";
        s.layouts = {MixedLayout()};
        s.recordsPerTable = 50000;
        // The filler counts towards the target size, so this shape reaches it with far fewer
        // records than mixed does.
        s.recordGap = 2100;
        s.seed = 15;
        shapes.push_back(s);
    }
    return shapes;
}

// ------------------------------------------------------------------ values

// splitmix64: a fast generator whose state can be set from a record's number, so that any
// record's values can be drawn again without drawing the ones before it.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // Each call adds the constant to the state and scrambles a copy of the sum, so equal seeds
        // give equal sequences.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    // Takes both ends in, so lo must not exceed hi: Between(3, 20) is 3 + Below(18).
    uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }

private:
    uint64_t state_;
};

// A null field may still hold drawn bits or text; the code that uses a value tests null first, so
// these are ignored.
struct FieldValue {
    bool null = false;
    uint64_t bits = 0;  // the fixed types' stored bits; COL_DECIMAL: the value as int64
    std::string text;   // COL_TEXT (unpadded) and COL_VARTEXT
};

constexpr const char *kWords[] = {
    "north", "river",  "stone",  "order", "paper", "light",  "ledger", "amber",
    "field", "harbor", "copper", "mill",  "west,", "garden", "vale",   "bridge",
    "cedar", "lane",   "market", "tower", "glass", "iron",   "salt",   "quay",
    "forge", "meadow", "crown",  "dock",  "elm",   "ash",    "oak",    "fen"};

// Strings words together until length is reached and then cuts, so the last word may be partial.
// For length 5 with "north" drawn first, the result is "north" before any trailing spaces; a
// length of 0 gives an empty string without a draw.
void DrawText(Rng &rng, uint32_t length, std::string &out) {
    out.clear();
    while (out.size() < length) {
        out += kWords[rng.Below(std::size(kWords))];
        out += ' ';
    }
    out.resize(length);
    // Now and then trailing spaces, for the trimming rules.
    if (length >= 4 && rng.Below(8) == 0) {
        const uint32_t spaces = rng.Between(1, 3);
        for (uint32_t i = 0; i < spaces; ++i) out[length - 1 - i] = ' ';
    }
}

uint32_t StoredSize(const Column &column) { return rbtest::StoredFieldSize(column); }

// Gives the same values for the same shape and record number every time. WriteDatabase depends on
// this: it draws each record twice, once to measure and once to write, and
// CheckWriterAgainstBuilder draws them again. The order and number of draws below are part of the
// result: one more draw for a column changes the columns after it.
void DrawRecord(const Shape &shape, const std::vector<ColumnGen> &layout, uint64_t record,
                std::vector<FieldValue> &out) {
    // Seed and record number both enter the state, and nothing carries over from the record
    // before. For record 0 the product is 0 and the seed alone makes the difference between
    // shapes.
    Rng rng((uint64_t{shape.seed} << 40) ^ (record * 0xD1B54A32D192ED03ull) ^ 0x5DEECE66Dull);
    out.resize(layout.size());
    for (size_t i = 0; i < layout.size(); ++i) {
        const ColumnGen &gen = layout[i];
        FieldValue &v = out[i];
        // A percentage of 0 makes no draw. With 3, draws of 0, 1 and 2 out of 0 to 99 count as
        // null.
        const bool drawNull = gen.nullPercent > 0 && rng.Below(100) < gen.nullPercent;
        v.null = drawNull && gen.column.type != COL_VARTEXT;
        v.bits = 0;
        v.text.clear();
        switch (gen.column.type) {
            case COL_INTEGER:
                // The first column counts records from 1 over the whole database, not per table;
                // other integers lie from -1000000 to 1000000.
                v.bits =
                    i == 0
                        ? static_cast<uint32_t>(record + 1)
                        : static_cast<uint32_t>(static_cast<int32_t>(rng.Below(2000001)) - 1000000);
                break;
            case COL_REAL:
                v.bits = std::bit_cast<uint32_t>(static_cast<float>(rng.Below(1000000)) / 100.0f);
                break;
            case COL_DATE: v.bits = 2440588 + rng.Below(20000); break;
            case COL_TIME: v.bits = rng.Below(86401); break;
            case COL_DECIMAL:
                // From -100000000000 to 100000000000, both included. The int64 is kept as its
                // unsigned bit pattern.
                v.bits = static_cast<uint64_t>(static_cast<int64_t>(rng.Next() % 200000000001ull) -
                                               100000000000ll);
                break;
            case COL_DOUBLE: {
                const double d = static_cast<double>(rng.Next() % 1000000000000ull) / 1000.0 - 5e8;
                v.bits = std::bit_cast<uint64_t>(d);
                // A value whose first four bytes are the null marker would be taken for null.
                if ((v.bits & 0xFFFFFFFFull) == kNullBits) v.bits ^= 1;
                break;
            }
            case COL_TEXT: {
                const uint32_t size = StoredSize(gen.column);
                // The text never exceeds the stored field, so that Encode can copy it into the
                // field without a check.
                DrawText(rng, std::min<uint32_t>(rng.Between(gen.minText, gen.maxText), size),
                         v.text);
                break;
            }
            case COL_VARTEXT:
                if (!drawNull) DrawText(rng, rng.Between(gen.minText, gen.maxText), v.text);
                break;
            default: throw std::logic_error("bench shape: column type without a generator");
        }
        // Only the record number could reach 0x7FFFFFFF, as the drawn integers stay within a
        // million; the marker would make the field read as null.
        if (gen.column.type == COL_INTEGER && v.bits == kNullBits) v.bits = 0;
    }
}

// What decoding the record makes the filter call.
void CountCalls(const std::vector<ColumnGen> &layout, const std::vector<FieldValue> &values,
                ExpectedCalls &calls) {
    ++calls.records;
    for (size_t i = 0; i < layout.size(); ++i) {
        const FieldValue &v = values[i];
        const Column &column = layout[i].column;
        if (column.type == COL_TEXT) {
            ++calls.textCalls;
            if (v.null) {
                ++calls.nullTexts;
                continue;
            }
            // Counted from the stored size, not the text's length, since the field is padded to
            // its full width.
            const uint32_t size = std::max<uint32_t>(StoredSize(column), 4);
            // Pieces rounded up, less the one that textCalls has: a size of kPieceMax gives 0, one
            // byte more gives 1.
            calls.textMoreCalls += (size + kPieceMax - 1) / kPieceMax - 1;
        } else if (column.type == COL_VARTEXT) {
            ++calls.textCalls;
            const uint32_t length = static_cast<uint32_t>(v.text.size());
            // Here the real length counts. The test keeps an empty text out: its 0 pieces less 1
            // would wrap round.
            if (length > kPieceMax) calls.textMoreCalls += (length + kPieceMax - 1) / kPieceMax - 1;
        } else {
            ++calls.fieldCalls;
            if (v.null) ++calls.nullFields;
        }
    }
}

// Turns a drawn value into the builder's form, for CheckWriterAgainstBuilder. The integer goes
// back through uint32_t so that a negative one, held as 32 bits, keeps its sign: 0xFFFFFFFF
// becomes -1.
rbtest::Field BuilderField(const Column &column, const FieldValue &v) {
    if (v.null) return rbtest::Null();
    switch (column.type) {
        case COL_INTEGER: return rbtest::Int(static_cast<int32_t>(static_cast<uint32_t>(v.bits)));
        case COL_REAL: return rbtest::RealBits(static_cast<uint32_t>(v.bits));
        case COL_DATE: return rbtest::Date(static_cast<uint32_t>(v.bits));
        case COL_TIME: return rbtest::Time(static_cast<uint32_t>(v.bits));
        case COL_DECIMAL: return rbtest::Decimal(static_cast<int64_t>(v.bits));
        case COL_DOUBLE: return rbtest::DoubleBits(v.bits);
        case COL_TEXT: return rbtest::Text(v.text);
        case COL_VARTEXT: return rbtest::VarText(v.text);
        default: throw std::logic_error("bench shape: column type without a builder field");
    }
}

uint64_t AlignEven(uint64_t pos) { return (pos + 1) & ~uint64_t{1}; }

// One record as bytes, positions counted from its header: header, fields, then the texts.
// The footprint is the offset one past its last byte.
class RecordEncoder {
public:
    // Lays out the record; Bytes() then holds it with link 0.
    uint32_t Encode(const std::vector<ColumnGen> &layout, const std::vector<FieldValue> &values) {
        bytes_.clear();
        PutU32(bytes_, 0);  // link, set by SetLink
        PutU32(bytes_, 0);  // not used
        PutU16(bytes_, 0);  // length, set below
        texts_.clear();
        for (size_t i = 0; i < layout.size(); ++i) {
            const Column &column = layout[i].column;
            const FieldValue &v = values[i];
            const uint32_t size = StoredSize(column);
            if (column.type == COL_TEXT) {
                const size_t at = bytes_.size();
                // A text field starts out as all spaces; the text then overwrites its front and
                // what is left is the padding.
                bytes_.resize(at + size, ' ');
                if (v.null) {
                    bytes_[at] = bytes_[at + 1] = 0xFF;
                } else {
                    std::copy(v.text.begin(), v.text.end(), bytes_.begin() + static_cast<long>(at));
                }
            } else if (column.type == COL_VARTEXT) {
                // The text's place is not known before the fields end, so the descriptor's
                // position is kept and filled in below. An empty text keeps a descriptor of 0. The
                // pointer is used only within this call, while values is alive.
                if (!v.text.empty()) texts_.push_back({bytes_.size(), &v.text});
                PutU32(bytes_, 0);  // descriptor, set below
            } else if (v.null) {
                PutU32(bytes_, kNullBits);
                if (size == 8) PutU32(bytes_, kNullBits);
            } else if (column.type == COL_DECIMAL) {
                const bool negative = static_cast<int64_t>(v.bits) < 0;
                // Negated as an unsigned number, which is defined even for the smallest int64.
                uint64_t magnitude = negative ? 0 - v.bits : v.bits;
                for (int w = 0; w < 4; ++w) {
                    // Base-10000 digits, lowest first, each with the sign of the whole: 123456
                    // becomes 3456, 12, 0, 0 and -123456 becomes -3456, -12, 0, 0. Four groups
                    // hold magnitudes below 10^16; DrawRecord stays far under that.
                    const auto group = static_cast<int16_t>(magnitude % 10000);
                    PutU16(bytes_, static_cast<uint16_t>(negative ? -group : group));
                    magnitude /= 10000;
                }
            } else if (size == 8) {
                PutU64(bytes_, v.bits);
            } else {
                PutU32(bytes_, static_cast<uint32_t>(v.bits));
            }
        }
        const uint32_t fieldsEnd = static_cast<uint32_t>(bytes_.size());
        // Covers header and fields, not the texts, and stops at 32767.
        const uint32_t length = std::min<uint32_t>(fieldsEnd, 0x7FFF);
        bytes_[8] = static_cast<uint8_t>(length);
        bytes_[9] = static_cast<uint8_t>(length >> 8);
        for (const PendingText &t : texts_) {
            // The first text follows the fields and each later one the text before it, moved up to
            // an even position since the descriptor counts in 2-byte words.
            bytes_.resize(AlignEven(bytes_.size()), 0);
            const uint32_t at = static_cast<uint32_t>(bytes_.size());
            // Word offset from byte 8 of the record: (at - 8) / 2.
            const uint32_t words = (at - 8) / 2;
            // With one COL_INTEGER and one COL_VARTEXT the fields end at 10 + 4 + 4 = 18, so the
            // text lies at 18 and its offset is 5. The largest offset, 65535, reaches position
            // 131078.
            if (words > 0xFFFF)
                throw std::runtime_error("bench writer: a text beyond the offset's reach");
            const uint16_t offset = static_cast<uint16_t>(words);
            const auto textLength = static_cast<uint16_t>(t.text->size());
            bytes_[t.descriptorAt] = static_cast<uint8_t>(offset);
            bytes_[t.descriptorAt + 1] = static_cast<uint8_t>(offset >> 8);
            bytes_[t.descriptorAt + 2] = static_cast<uint8_t>(textLength);
            bytes_[t.descriptorAt + 3] = static_cast<uint8_t>(textLength >> 8);
            bytes_.insert(bytes_.end(), t.text->begin(), t.text->end());
        }
        return static_cast<uint32_t>(bytes_.size());
    }

    // Needs an Encode before it, which makes the four bytes exist. The link is set afterwards
    // because a record's successor has no position until all footprints are known.
    void SetLink(uint32_t link) {
        for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(link >> (8 * i));
    }
    const std::vector<uint8_t> &Bytes() const { return bytes_; }

private:
    struct PendingText {
        size_t descriptorAt;
        const std::string *text;
    };
    std::vector<uint8_t> bytes_;
    std::vector<PendingText> texts_;
};

// Buffered sequential writes that fill skipped bytes with 0.
class DataWriter {
public:
    explicit DataWriter(const std::filesystem::path &path) : out_(std::fopen(path.c_str(), "wb")) {
        if (out_ == nullptr)
            throw std::runtime_error("bench writer: cannot create " + path.string());
        buffer_.reserve(kChunk);
    }
    ~DataWriter() {
        if (out_ != nullptr) std::fclose(out_);
    }
    // Moves the end of the data up to pos with zeros; pos must not lie behind what was already
    // appended. The buffer holds less than kChunk between calls, so there is room for at least one
    // byte on each round and the loop ends.
    void PadTo(uint64_t pos) {
        if (pos < written_ + buffer_.size())
            throw std::logic_error("bench writer: records overlap");
        while (written_ + buffer_.size() < pos) {
            const uint64_t n =
                std::min<uint64_t>(pos - written_ - buffer_.size(), kChunk - buffer_.size());
            buffer_.resize(buffer_.size() + n, 0);
            if (buffer_.size() == kChunk) Flush();
        }
    }
    void Append(const std::vector<uint8_t> &bytes) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        if (buffer_.size() >= kChunk) Flush();
    }
    // Has to be called for the file to be complete: the destructor closes it too, but drops what
    // is still in the buffer and reports nothing.
    uint64_t Close() {
        Flush();
        std::FILE *file = out_;
        // Cleared before fclose, so that a throw from here does not make the destructor close the
        // file again.
        out_ = nullptr;
        if (std::fclose(file) != 0) throw std::runtime_error("bench writer: write failed");
        return written_;
    }

private:
    static constexpr size_t kChunk = 8u << 20;
    void Flush() {
        if (!buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            throw std::runtime_error("bench writer: write failed");
        written_ += buffer_.size();
        buffer_.clear();
    }
    std::FILE *out_;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
};

std::string TableName(uint32_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "T%05u", index + 1);
    return name;
}

// The record numbers of every table, counted over the whole database.
struct Plan {
    std::vector<WrittenTable> tables;
    // Rising, since a table is started only when a record follows; TableOf's search relies on it.
    std::vector<uint64_t> firstRecord;  // per table
    std::vector<uint32_t> footprint;    // per record
    // Indexed by record number, not by place in the file.
    std::vector<uint32_t> header;       // per record
    uint64_t dataEnd = 0;
};

uint32_t TableOf(const Plan &plan, uint64_t record) {
    // Finds the first table that starts after the record and steps one back. With starts 0, 400
    // and 800, record 399 gives table 0 and record 400 gives table 1.
    auto it = std::upper_bound(plan.firstRecord.begin(), plan.firstRecord.end(), record);
    return static_cast<uint32_t>(std::distance(plan.firstRecord.begin(), it) - 1);
}

// Entry i is the number of the record that lies i-th in the file. Orders not named below leave the
// identity, in which the chain runs straight through the file.
std::vector<uint32_t> LayoutOrder(const Shape &shape, uint32_t count) {
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    if (shape.order == rbtest::Order::Reversed) std::reverse(order.begin(), order.end());
    if (shape.order == rbtest::Order::Shuffled) {
        // The builder's permutation: Fisher-Yates over mt19937 seeded with the shuffle seed.
        std::mt19937 rng(shape.seed);
        // The draws must match the builder's one for one, or the file would differ from the one it
        // builds.
        for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng() % i]);
    }
    if (shape.order == rbtest::Order::Interleaved)
        throw std::logic_error("bench writer: interleaved order is not supported");
    return order;
}

rbtest::Database SchemaDescription(const Shape &shape, const Plan &plan) {
    // The builder gets tables without any records: counts and positions are set by hand from the
    // plan, as the records themselves were written by DataWriter.
    rbtest::Database db;
    db.dataName = kDataFileName;
    const size_t layouts = shape.layouts.size();
    std::vector<uint16_t> firstColumn(layouts, 0);
    uint32_t columns = 0;
    // Layouts go round table by table, so table k is the first one with layout k and brings its
    // columns. Column numbers start at 1: the four layouts of small, with 3, 4, 5 and 6 columns,
    // start at 1, 4, 8 and 13.
    for (size_t k = 0; k < layouts && k < plan.tables.size(); ++k) {
        firstColumn[k] = static_cast<uint16_t>(columns + 1);
        columns += static_cast<uint32_t>(shape.layouts[k].size());
    }
    if (shape.shareColumns) {
        db.columnDirPos = 1024;
        // Leaves 18 bytes per column after position 1024: the 18 columns of small take 324 bytes,
        // so the tables start at 1348.
        db.tableDirPos = static_cast<uint32_t>(AlignEven(1024 + 18 * uint64_t{columns}));
    }
    for (size_t t = 0; t < plan.tables.size(); ++t) {
        const WrittenTable &wt = plan.tables[t];
        rbtest::Table table;
        table.name = wt.name;
        const std::vector<ColumnGen> &layout = shape.layouts[wt.layout];
        if (!shape.shareColumns || t < layouts) {
            for (const ColumnGen &gen : layout) table.columns.push_back(gen.column);
        } else {
            table.columnCount = static_cast<uint16_t>(layout.size());
        }
        if (shape.shareColumns) table.firstColumn = firstColumn[wt.layout];
        table.recordCount = static_cast<uint16_t>(wt.records);
        const uint64_t first = plan.firstRecord[t];
        table.firstRecord = wt.records == 0 ? 0 : plan.header[first];
        table.tailPointer = wt.records == 0 ? 0 : plan.header[first + wt.records - 1];
        db.tables.push_back(std::move(table));
    }
    return db;
}

void WriteBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("bench writer: cannot write " + path.string());
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path &path) {
    // A file that cannot be opened reads as empty and so shows up as a difference in
    // CheckWriterAgainstBuilder.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

const std::vector<Shape> &Shapes() {
    static const std::vector<Shape> shapes = MakeShapes();
    return shapes;
}

const Shape *FindShape(const std::string &name) {
    for (const Shape &shape : Shapes())
        if (shape.name == name) return &shape;
    return nullptr;
}

WrittenDatabase WriteDatabase(const Shape &shape, uint64_t targetBytes,
                              const std::filesystem::path &dir, uint32_t recordsPerTable) {
    if (recordsPerTable == 0) recordsPerTable = shape.recordsPerTable;
    if (recordsPerTable > kMaxRecordsPerTable)
        throw std::runtime_error("bench writer: over 65534 records in a table");
    WrittenDatabase written;
    Plan plan;
    std::vector<FieldValue> values;
    RecordEncoder encoder;

    // Pass 1: every record's footprint, until the records reach the target size.
    uint64_t total = kDataLead;
    // Stops at the first record that brings the total to the target, so the file may run past it
    // by part of a record. A target of 64 or less gives no records and no tables.
    for (uint64_t record = 0; total < targetBytes; ++record) {
        if (record % recordsPerTable == 0) {
            const auto index = static_cast<uint32_t>(plan.tables.size());
            if (index == kMaxTables)
                throw std::runtime_error("bench writer: the size needs more than 65535 tables");
            plan.tables.push_back(
                {TableName(index), index % static_cast<uint32_t>(shape.layouts.size()), 0});
            plan.firstRecord.push_back(record);
            ++written.expected.sections;
        }
        const std::vector<ColumnGen> &layout = shape.layouts[plan.tables.back().layout];
        DrawRecord(shape, layout, record, values);
        CountCalls(layout, values, written.expected);
        const uint32_t footprint = encoder.Encode(layout, values);
        plan.footprint.push_back(footprint);
        ++plan.tables.back().records;
        // Same arithmetic as the header placement below: without a gap, 64 + 151 gives 215,
        // rounded to 216 for the next header.
        total = AlignEven(total + footprint + shape.recordGap);
    }
    const auto count = static_cast<uint32_t>(plan.footprint.size());

    // Headers in layout order.
    const std::vector<uint32_t> order = LayoutOrder(shape, count);
    plan.header.assign(count, 0);
    uint64_t cursor = kDataLead;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = order[i];
        // The gap goes between records, not before the first or after the last.
        if (i > 0) cursor += shape.recordGap;
        cursor = AlignEven(cursor);
        if (cursor + plan.footprint[record] > 0xFFFFFFF0ull)
            throw std::runtime_error("bench writer: the data file would pass 4 GB");
        plan.header[record] = static_cast<uint32_t>(cursor);
        cursor += plan.footprint[record];
    }
    plan.dataEnd = cursor;

    // Pass 2: the records in layout order.
    std::filesystem::create_directories(dir);
    written.dataPath = dir / kDataFileName;
    DataWriter out(written.dataPath);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = order[i];
        const uint32_t t = TableOf(plan, record);
        const WrittenTable &table = plan.tables[t];
        const std::vector<ColumnGen> &layout = shape.layouts[table.layout];
        DrawRecord(shape, layout, record, values);
        encoder.Encode(layout, values);
        // Chains follow record numbers within a table, not file order: with records 0 to 399 in
        // table 0, record 399 gets link 0 and record 398 the position of 399.
        const bool last = record + 1 == plan.firstRecord[t] + table.records;
        encoder.SetLink(last ? 0 : plan.header[record + 1]);
        // Headers rise in this order, so the padding only moves forwards; it writes the gap and
        // the odd byte as 0.
        out.PadTo(plan.header[record]);
        out.Append(encoder.Bytes());
    }
    // Writes something only when there are no records: then the file is just the 64 leading bytes.
    out.PadTo(plan.dataEnd);
    written.dataBytes = out.Close();

    // The schema file, from the builder.
    rbtest::BuiltDatabase schema = rbtest::Build(SchemaDescription(shape, plan));
    written.schemaPath = dir / schema.schemaName;
    WriteBytes(written.schemaPath, schema.schema);
    written.schemaBytes = schema.schema.size();
    written.tables = std::move(plan.tables);
    return written;
}

std::string CheckWriterAgainstBuilder(const std::filesystem::path &scratch) {
    // Stays empty when everything agrees; otherwise it gets one line for each file that differs.
    std::string problems;
    for (const Shape &shape : Shapes()) {
        constexpr uint32_t kRecordsPerTable = 40;
        const std::filesystem::path dir = scratch / ("check-" + shape.name);
        WrittenDatabase written = WriteDatabase(shape, 64 * 1024, dir, kRecordsPerTable);

        // The same records described to the builder, every table with its own columns.
        rbtest::Database db;
        db.dataName = kDataFileName;
        db.order = shape.order;
        db.shuffleSeed = shape.seed;
        db.recordGap = shape.recordGap;
        std::vector<FieldValue> values;
        // Runs on across the tables, because DrawRecord takes the number within the database.
        uint64_t record = 0;
        for (const WrittenTable &wt : written.tables) {
            rbtest::Table table;
            table.name = wt.name;
            const std::vector<ColumnGen> &layout = shape.layouts[wt.layout];
            for (const ColumnGen &gen : layout) table.columns.push_back(gen.column);
            for (uint32_t r = 0; r < wt.records; ++r, ++record) {
                DrawRecord(shape, layout, record, values);
                rbtest::Record rec;
                for (size_t i = 0; i < layout.size(); ++i)
                    rec.fields.push_back(BuilderField(layout[i].column, values[i]));
                table.records.push_back(std::move(rec));
            }
            db.tables.push_back(std::move(table));
        }
        const rbtest::BuiltDatabase built = rbtest::Build(db);

        auto compare = [&](const char *what, const std::vector<uint8_t> &expected,
                           const std::filesystem::path &path) {
            const std::vector<uint8_t> actual = ReadBytes(path);
            if (actual == expected) return;
            // Ends at the first differing byte, or at the shorter length when one file is the
            // start of the other.
            size_t at = 0;
            while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
            problems += shape.name + ": the " + what + " differs from the builder's at byte " +
                        std::to_string(at) + " (sizes " + std::to_string(actual.size()) + " and " +
                        std::to_string(expected.size()) + ")\n";
        };
        compare("data file", built.data, written.dataPath);
        // With shared column records the schema file is laid out differently on purpose.
        if (!shape.shareColumns) compare("schema file", built.schema, written.schemaPath);
        std::filesystem::remove_all(dir);
    }
    return problems;
}

// COL_DECIMAL counts as an integer, like the int64 in FieldValue::bits; dates, times and both text
// types fall to TEXT.
std::string SqlColumnType(int16_t type) {
    switch (type) {
        case COL_INTEGER:
        case COL_DECIMAL: return "INTEGER";
        case COL_REAL:
        case COL_DOUBLE: return "REAL";
        default: return "TEXT";
    }
}

}  // namespace rbbench
