// SPDX-License-Identifier: MIT
// db_builder.cpp -- lays out and writes the schema file and the data file of a Database.
//
// Both files are composed in an Image: a byte vector that remembers which bytes have been written,
// so that two pieces of content that land on the same bytes with different values are reported
// instead of silently overwriting each other. Unwritten bytes get the filler byte.
#include "db_builder.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

namespace rbtest {
namespace {

// Sizes of the schema file's structures.
constexpr uint32_t kBlockSize = 512;
// BuildSchema composes an entry as the name and zeros up to byte 26, then 16 bytes of counts and
// positions: 26 + 16 = 42. Change this together with the fields written there.
constexpr uint32_t kTableEntrySize = 42;
// Eight bytes of name, then words for zero, type and length, then a 32-bit zero: 8 + 2 + 2 + 2 + 4
// = 18.
constexpr uint32_t kColumnRecordSize = 18;
// A 32-bit link, a 32-bit unused value and a 16-bit length come before the first field, as
// BuildData writes them.
constexpr uint32_t kRecordHeaderSize = 10;

// Settings block offsets.
constexpr uint32_t kDateFormatAt = 27;
// The format fills bytes 27 to 56 of the settings block, so it ends just before the first date
// code at 57.
constexpr uint32_t kDateFormatSize = 30;
constexpr uint32_t kDateCodeAt[3] = {57, 59, 61};
constexpr uint32_t kTimeFormatAt = 63;
constexpr uint32_t kTimeFormatSize = 19;
constexpr uint32_t kDecimalSettingAt = 99;

// Files larger than this are a description error (a runaway gap or position), not a test case.
constexpr uint64_t kMaxFileSize = 256u << 20;

// Reports a mistake in the description as std::invalid_argument. Being noreturn, it can stand as
// the last statement of a function that returns a value, as in FieldBytes.
[[noreturn]] void Fail(const std::string &what) {
    throw std::invalid_argument("db_builder: " + what);
}

std::vector<uint8_t> U16Bytes(uint16_t v) {
    std::vector<uint8_t> out;
    PutU16(out, v);
    return out;
}
std::vector<uint8_t> U32Bytes(uint32_t v) {
    std::vector<uint8_t> out;
    PutU32(out, v);
    return out;
}

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

// A fixed-width name or format: the given bytes, padded with spaces.
std::vector<uint8_t> Padded(const std::string &s, size_t width, const char *what) {
    // A name that is too long is refused, since cutting it would write a different name from the
    // one described.
    if (s.size() > width)
        Fail(std::string(what) + " \"" + s + "\" is longer than " + std::to_string(width) +
             " bytes");
    std::vector<uint8_t> out = Bytes(s);
    out.resize(width, ' ');
    return out;
}

// Rounds up to the next even position: 7 becomes 8, and 8 stays 8. Record headers must be even
// because the low bit of a link serves as a flag, and texts because descriptors count in two-byte
// words.
uint32_t AlignEven(uint64_t pos) { return static_cast<uint32_t>((pos + 1) & ~uint64_t{1}); }

// bytes_ and written_ grow together and keep the same length until Finish moves the bytes out,
// after which the image must not be used again.
class Image {
public:
    explicit Image(const char *name) : name_(name) {}

    // Content may share bytes with earlier content as long as the values agree. After {1, 2} at 4,
    // putting {2, 3} at 5 passes because byte 5 is 2 both times, while {9} at 5 fails.
    void Put(uint64_t pos, const std::vector<uint8_t> &bytes, const std::string &what) {
        if (pos + bytes.size() > kMaxFileSize)
            Fail(what + " at " + std::to_string(pos) + " lies beyond the largest " + name_ +
                 " size");
        // Growing comes after the size check, so a runaway position ends in an error message and
        // not in a huge allocation.
        Grow(pos + bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t at = static_cast<size_t>(pos) + i;
            if (written_[at] && bytes_[at] != bytes[i])
                Fail(what + " overlaps other content of the " + name_ + " at byte " +
                     std::to_string(at));
            bytes_[at] = bytes[i];
            written_[at] = true;
        }
    }

    // One past the highest byte put so far; gaps below it count as content.
    uint64_t End() const { return bytes_.size(); }

    // Returns exactly size bytes. A size beyond the content adds filler at the end, and a smaller
    // one cuts content off, which is how a truncated file is made.
    std::vector<uint8_t> Finish(uint64_t size, uint8_t fill) {
        Grow(size);
        for (size_t i = 0; i < bytes_.size(); ++i)
            if (!written_[i]) bytes_[i] = fill;
        bytes_.resize(static_cast<size_t>(size));
        return std::move(bytes_);
    }

private:
    // Extends both vectors and never shrinks them. The new bytes are zero but marked unwritten, so
    // Finish still replaces them with the filler.
    void Grow(uint64_t size) {
        if (size > bytes_.size()) {
            bytes_.resize(static_cast<size_t>(size), 0);
            written_.resize(static_cast<size_t>(size), false);
        }
    }

    std::string name_;
    std::vector<uint8_t> bytes_;
    std::vector<bool> written_;
};

// Patches go onto the finished file, so they bypass the overlap check and may replace any content.
// They apply in list order, and where two touch the same byte the later one wins.
void ApplyPatches(std::vector<uint8_t> &file, const std::vector<Patch> &patches) {
    for (const Patch &p : patches) {
        // Added in 64 bits, so that an offset near the top of the 32-bit range cannot wrap past
        // the limit check.
        const uint64_t end = uint64_t{p.offset} + p.bytes.size();
        if (end > kMaxFileSize) Fail("patch at " + std::to_string(p.offset) + " is too far out");
        // A patch past the end lengthens the file, and the bytes in between are zero, not the
        // image's filler byte.
        if (end > file.size()) file.resize(static_cast<size_t>(end), 0);
        std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + p.offset);
    }
}

// The absolute value of a type word, in 32 bits so that -32768 stays out of range.
int AbsoluteType(int16_t type) { return type < 0 ? -static_cast<int>(type) : type; }
// A type word outside the range COL_INTEGER to COL_VARTEXT is treated as text. COL_VARTEXT itself
// is not text-like here, because its field holds a descriptor and not characters.
bool IsTextLike(int16_t type) {
    const int abs = AbsoluteType(type);
    return abs == COL_TEXT || abs < COL_INTEGER || abs > COL_VARTEXT;
}

// Names for error messages; the argument is an absolute type, as AbsoluteType returns it.
const char *TypeName(int abs) {
    switch (abs) {
        case COL_INTEGER: return "COL_INTEGER";
        case COL_REAL: return "COL_REAL";
        case COL_TEXT: return "COL_TEXT";
        case COL_DATE: return "COL_DATE";
        case COL_TIME: return "COL_TIME";
        case COL_DECIMAL: return "COL_DECIMAL";
        case COL_DOUBLE: return "COL_DOUBLE";
        case COL_VARTEXT: return "COL_VARTEXT";
        default: return "text (unknown type word)";
    }
}

// forType records which column type the bytes were made for, so that FieldBytes can refuse a value
// given to another type of column.
Field Value(int forType, std::vector<uint8_t> bytes) {
    Field f;
    f.kind = Field::Kind::Value;
    f.forType = forType;
    f.bytes = std::move(bytes);
    return f;
}

// FieldBytes picks between these two by the stored field size, so column types of the same width
// share one null pattern. The eight-byte form is the four-byte one twice.
const std::vector<uint8_t> kNull4 = {0xFF, 0xFF, 0xFF, 0x7F};
const std::vector<uint8_t> kNull8 = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F};

// A COL_VARTEXT text still to be placed.
struct PendingText {
    // Indexes into the Database's tables, the table's records and the record's fields. place is
    // already resolved: the field's own choice, or else the database's default.
    size_t table, record, field;
    TextPlace place;
};

}  // namespace

// ------------------------------------------------------------------ field values

Field Int(int32_t value) { return Value(COL_INTEGER, U32Bytes(static_cast<uint32_t>(value))); }
// Goes through the bit pattern, as Double does, so the stored bytes are those of the value itself
// with no numeric conversion.
Field Real(float value) { return RealBits(std::bit_cast<uint32_t>(value)); }
Field RealBits(uint32_t bits) { return Value(COL_REAL, U32Bytes(bits)); }
Field Date(uint32_t bits) { return Value(COL_DATE, U32Bytes(bits)); }
Field Time(uint32_t seconds) { return Value(COL_TIME, U32Bytes(seconds)); }

// Stores the four words as given, w0 first. Nothing checks their range or signs, so combinations
// that Decimal never produces can be written too.
Field DecimalWords(int16_t w0, int16_t w1, int16_t w2, int16_t w3) {
    std::vector<uint8_t> out;
    for (int16_t w : {w0, w1, w2, w3}) PutU16(out, static_cast<uint16_t>(w));
    return Value(COL_DECIMAL, std::move(out));
}

// Splits the value into groups of four decimal digits, lowest group first, each carrying the sign.
// 12345678 gives the words 5678, 1234, 0, 0, and -12345678 gives -5678, -1234, 0, 0.
Field Decimal(int64_t value) {
    constexpr uint64_t kLimit = 10'000'000'000'000'000ull;  // 10^16: four groups of four digits
    const bool negative = value < 0;
    // Negated as unsigned, because the most negative int64_t has no positive counterpart and
    // negating it as signed would overflow.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (magnitude >= kLimit) Fail("decimal value " + std::to_string(value) + " has over 16 digits");
    int16_t words[4];
    for (int16_t &w : words) {
        const auto group = static_cast<int16_t>(magnitude % 10000);
        w = negative ? static_cast<int16_t>(-group) : group;
        magnitude /= 10000;
    }
    return DecimalWords(words[0], words[1], words[2], words[3]);
}

Field Double(double value) { return DoubleBits(std::bit_cast<uint64_t>(value)); }
Field DoubleBits(uint64_t bits) {
    std::vector<uint8_t> out;
    PutU64(out, bits);
    return Value(COL_DOUBLE, std::move(out));
}

// The width is not known here; FieldBytes pads the text to the column's size or refuses it when it
// is too long.
Field Text(std::string text) {
    Field f;
    f.kind = Field::Kind::Text;
    f.bytes = Bytes(text);
    return f;
}

// Only holds the text and its options. BuildData chooses the position and makes the descriptor,
// since both depend on where the record lands.
Field VarText(std::string text, VarTextOptions options) {
    Field f;
    f.kind = Field::Kind::VarText;
    f.bytes = Bytes(text);
    f.var = options;
    return f;
}

// A descriptor with no text behind it. BuildData writes the offset and length as given and places
// nothing, so it may point at any bytes.
Field VarTextDescriptor(uint16_t offset, int16_t length) {
    Field f;
    f.kind = Field::Kind::VarDescriptor;
    f.var.offset = offset;
    f.var.length = length;
    return f;
}

// Carries no bytes, because the null pattern depends on the column and is chosen in FieldBytes.
Field Null() {
    Field f;
    f.kind = Field::Kind::Null;
    return f;
}

// Stored unchanged in a column of any type and at any length. A length other than the column's own
// shifts the fields that follow it in the record.
Field Raw(std::vector<uint8_t> bytes) {
    Field f;
    f.kind = Field::Kind::Raw;
    f.bytes = std::move(bytes);
    return f;
}

// BuildData counts a record as live from length 1 up, so a length of 0 or below marks it dead
// while its fields are still laid out and written.
Record Dead(int16_t length, std::vector<Field> fields) {
    if (length > 0) Fail("a dead record has length 0 or below, not " + std::to_string(length));
    Record r;
    r.fields = std::move(fields);
    r.length = length;
    return r;
}

Patch PatchU16(uint32_t offset, uint16_t value) { return {offset, U16Bytes(value)}; }
Patch PatchU32(uint32_t offset, uint32_t value) { return {offset, U32Bytes(value)}; }

// Bytes a field takes inside the record. The sign of the type word makes no difference, and a
// COL_VARTEXT field takes only its four-byte descriptor.
uint32_t StoredFieldSize(const Column &column) {
    const int abs = AbsoluteType(column.type);
    switch (abs) {
        case COL_INTEGER:
        case COL_REAL:
        case COL_DATE:
        case COL_TIME:
        case COL_VARTEXT: return 4;
        case COL_DECIMAL:
        case COL_DOUBLE: return 8;
        case COL_TEXT: {
            // The width is the stored length rounded up to even, held as a signed 16-bit number.
            const auto width =
                static_cast<int16_t>(static_cast<uint16_t>(column.length + (column.length & 1u)));
            // Length 5 gives 6, and length 1 gives 2 and so takes 4. A length of 40000 turns
            // negative as a signed 16-bit number and 65535 wraps to 0 on rounding, so both take 4
            // as well.
            return width < 4 ? 4u : static_cast<uint32_t>(width);
        }
        // Unknown type words have a fixed width whatever the column's length. It is odd, so the
        // fields after such a column start at odd positions when it starts at an even one.
        default: return 15;
    }
}

// Swaps the "2" five characters from the end for a "1": "ABC2.dat" gives "ABC1.dat".
std::string SchemaNameFor(const std::string &dataName) {
    if (dataName.empty()) Fail("the data file's name is empty");
    // A name shorter than five characters is tested at its first character, which keeps the index
    // from going below zero.
    const size_t at = dataName.size() >= 5 ? dataName.size() - 5 : 0;
    if (dataName[at] != '2')
        Fail("data file name \"" + dataName +
             "\" has no \"2\" at its fifth character from the end");
    std::string schema = dataName;
    schema[at] = '1';
    return schema;
}

// Positions of the first field, past the header, in the table's list order, which need not be the
// order in the file.
std::vector<uint32_t> BuiltTable::LivePositions() const {
    std::vector<uint32_t> out;
    for (const BuiltRecord &r : records)
        if (r.live) out.push_back(r.position);
    return out;
}

// Creates the directory if needed, replaces files of the same names, and returns the path of the
// data file; the schema file lies beside it.
std::filesystem::path BuiltDatabase::WriteToDisk(const std::filesystem::path &dir) const {
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        const std::filesystem::path path = dir / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // A failed open is caught here too, since the stream is then already in a failed state.
        // This is a runtime_error, unlike the invalid_argument of a wrong description.
        if (!out) throw std::runtime_error("db_builder: cannot write " + path.string());
        return path;
    };
    write(schemaName, schema);
    return write(dataName, data);
}

// ------------------------------------------------------------------ building

namespace {

// The stored bytes of one field; a COL_VARTEXT descriptor is left as zeros until its text has
// been placed.
std::vector<uint8_t> FieldBytes(const Field &f, const Column &col, const std::string &where) {
    // The types are compared by absolute value, so a column with a negative type word accepts the
    // same values as its positive twin.
    const int abs = AbsoluteType(col.type);
    const uint32_t size = StoredFieldSize(col);
    switch (f.kind) {
        case Field::Kind::Raw: return f.bytes;
        case Field::Kind::Value:
            if (abs != f.forType)
                Fail(where + ": a " + TypeName(f.forType) + " value for a column of type " +
                     std::to_string(col.type));
            return f.bytes;
        case Field::Kind::Text: {
            if (!IsTextLike(col.type))
                Fail(where + ": text for a column of type " + std::to_string(col.type));
            // Compared with the stored size, not the declared length, so a column of length 5
            // accepts 6 bytes.
            if (f.bytes.size() > size)
                Fail(where + ": text of " + std::to_string(f.bytes.size()) +
                     " bytes for a field of " + std::to_string(size));
            std::vector<uint8_t> out = f.bytes;
            out.resize(size, ' ');
            return out;
        }
        case Field::Kind::Null:
            if (abs == COL_VARTEXT)
                Fail(where + ": COL_VARTEXT has no null form; use VarText(\"\")");
            if (IsTextLike(col.type)) {
                std::vector<uint8_t> out(size, ' ');
                // Two marker bytes, then spaces to the full width. Text-like fields are at least
                // four bytes wide, so both bytes exist.
                out[0] = out[1] = 0xFF;
                return out;
            }
            return size == 8 ? kNull8 : kNull4;
        case Field::Kind::VarText:
        case Field::Kind::VarDescriptor:
            if (abs != COL_VARTEXT)
                Fail(where + ": a COL_VARTEXT value for a column of type " +
                     std::to_string(col.type));
            // The placeholder has the descriptor's final size, so the positions computed from it
            // stay right when BuildData fills it in.
            return std::vector<uint8_t>(4, 0);
    }
    Fail(where + ": unknown field kind");
}

// The data-file order of all records, as (table, record) pairs.
std::vector<std::pair<size_t, size_t>> LayoutOrder(const Database &db) {
    // Interleaved takes record 0 of each table, then record 1, and skips tables that have run out:
    // tables of 2 and 1 records give (0,0), (1,0), (0,1).
    std::vector<std::pair<size_t, size_t>> order;
    if (db.order == Order::Interleaved) {
        size_t longest = 0;
        for (const Table &t : db.tables) longest = std::max(longest, t.records.size());
        for (size_t r = 0; r < longest; ++r)
            for (size_t t = 0; t < db.tables.size(); ++t)
                if (r < db.tables[t].records.size()) order.emplace_back(t, r);
        return order;
    }
    // Table after table is the base order; the reversed and shuffled layouts rearrange this whole
    // list, across tables.
    for (size_t t = 0; t < db.tables.size(); ++t)
        for (size_t r = 0; r < db.tables[t].records.size(); ++r) order.emplace_back(t, r);
    if (db.order == Order::Reversed) std::reverse(order.begin(), order.end());
    if (db.order == Order::Shuffled) {
        // Fisher-Yates over mt19937, whose output is fixed by the standard, so the layout is the
        // same with every library.
        std::mt19937 rng(db.shuffleSeed);
        // The index is a plain remainder because the results of std::uniform_int_distribution and
        // std::shuffle may differ between libraries.
        for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng() % i]);
    }
    return order;
}

std::string Where(const Database &db, size_t t, size_t r) {
    return "table " + std::to_string(t) + " (" + db.tables[t].name + ") record " +
           std::to_string(r);
}

// Works in three passes: make and check the field bytes, assign positions, then write. Links may
// point to records laid out later, so every header position must be known before the first record
// is written.
void BuildData(const Database &db, BuiltDatabase &out) {
    // Stored fields of every record, and the texts still to place.
    std::vector<std::vector<std::vector<std::vector<uint8_t>>>> fieldBytes(db.tables.size());
    std::vector<PendingText> texts;
    out.tables.resize(db.tables.size());
    for (size_t t = 0; t < db.tables.size(); ++t) {
        const Table &table = db.tables[t];
        fieldBytes[t].resize(table.records.size());
        out.tables[t].records.resize(table.records.size());
        for (size_t r = 0; r < table.records.size(); ++r) {
            const Record &rec = table.records[r];
            const std::string where = Where(db, t, r);
            // A record with no fields at all is accepted and consists of its header and trailing
            // bytes.
            if (!rec.fields.empty() && rec.fields.size() != table.columns.size())
                Fail(where + ": " + std::to_string(rec.fields.size()) + " fields for " +
                     std::to_string(table.columns.size()) + " columns");
            for (size_t f = 0; f < rec.fields.size(); ++f) {
                const Field &field = rec.fields[f];
                fieldBytes[t][r].push_back(
                    FieldBytes(field, table.columns[f], where + " field " + std::to_string(f)));
                // An empty text is never placed. Its descriptor takes the offset from the options,
                // or 0, and length 0 unless the options give another.
                if (field.kind == Field::Kind::VarText && !field.bytes.empty())
                    texts.push_back({t, r, f, field.var.place.value_or(db.textPlace)});
            }
            if (rec.at && (*rec.at & 1u))
                Fail(where + ": header position " + std::to_string(*rec.at) +
                     " is odd; links can reach only even positions");
            // linkTo is an index into the same table's list, and it is used unchecked when the
            // links are made.
            if (rec.linkTo && *rec.linkTo >= table.records.size())
                Fail(where + ": linkTo " + std::to_string(*rec.linkTo) + " is past the list");
        }
    }

    // Positions: records flow from dataLead in layout order, each followed by the texts placed
    // after it; texts with an explicit offset go where it says; the text area comes last.
    uint64_t cursor = db.dataLead;
    // The cursor can move backwards when a record gives its own position, so the furthest end
    // reached is kept apart from it.
    uint64_t contentEnd = cursor;
    bool first = true;
    for (const auto &[t, r] : LayoutOrder(db)) {
        const Record &rec = db.tables[t].records[r];
        BuiltRecord &built = out.tables[t].records[r];
        // The gap goes between records only; the first one starts at dataLead, rounded up to even.
        if (!first) cursor += db.recordGap;
        first = false;
        cursor = AlignEven(cursor + rec.gapBefore);
        // A given position replaces the flowing one, gaps included, and the records after it
        // continue from there.
        if (rec.at) cursor = *rec.at;
        if (cursor > kMaxFileSize) Fail(Where(db, t, r) + " lies beyond the largest data file");
        built.header = static_cast<uint32_t>(cursor);
        built.position = built.header + kRecordHeaderSize;
        uint32_t pos = built.position;
        for (const std::vector<uint8_t> &bytes : fieldBytes[t][r]) {
            built.fieldPositions.push_back(pos);
            pos += static_cast<uint32_t>(bytes.size());
        }
        // Trailing bytes belong to the record and count towards its default length; texts placed
        // after it do not.
        built.end = pos + static_cast<uint32_t>(rec.trailing.size());
        built.textPositions.assign(rec.fields.size(), std::nullopt);
        cursor = built.end;
        for (const PendingText &pt : texts) {
            if (pt.table != t || pt.record != r) continue;
            const Field &field = rec.fields[pt.field];
            uint64_t at;
            // An explicit offset takes precedence over the place. Offsets count two-byte words
            // from two bytes before the first field: with position 110, offset 10 puts the text at
            // 110 - 2 + 20 = 128.
            if (field.var.offset) {
                at = uint64_t{built.position} - 2 + 2 * uint64_t{*field.var.offset};
            } else if (pt.place == TextPlace::AfterRecord) {
                cursor = AlignEven(cursor + field.var.gapBefore);
                at = cursor;
            } else {
                continue;
            }
            built.textPositions[pt.field] = static_cast<uint32_t>(at);
            // A text that points back into earlier content leaves the cursor where it was, while
            // one further on pushes the next records past its end.
            cursor = std::max(cursor, at + field.bytes.size());
        }
        contentEnd = std::max(contentEnd, cursor);
    }
    // The text area starts after the furthest content of all records. Its texts follow in table,
    // record and field order, whatever the layout order of the records.
    cursor = contentEnd + db.textAreaGap;
    for (const PendingText &pt : texts) {
        const Field &field = db.tables[pt.table].records[pt.record].fields[pt.field];
        if (field.var.offset || pt.place != TextPlace::TextArea) continue;
        cursor = AlignEven(cursor + field.var.gapBefore);
        out.tables[pt.table].records[pt.record].textPositions[pt.field] =
            static_cast<uint32_t>(cursor);
        cursor += field.bytes.size();
    }
    contentEnd = std::max(contentEnd, cursor);

    // Descriptors, headers and links, then the bytes.
    Image image("data file");
    for (size_t t = 0; t < db.tables.size(); ++t) {
        const Table &table = db.tables[t];
        BuiltTable &bt = out.tables[t];
        for (size_t r = 0; r < table.records.size(); ++r) {
            const Record &rec = table.records[r];
            BuiltRecord &built = bt.records[r];
            const std::string where = Where(db, t, r);
            for (size_t f = 0; f < rec.fields.size(); ++f) {
                const Field &field = rec.fields[f];
                if (field.kind != Field::Kind::VarText && field.kind != Field::Kind::VarDescriptor)
                    continue;
                uint16_t offset = field.var.offset.value_or(0);
                // Turns the position back into a word offset: text at 128 with position 110 gives
                // (128 + 2 - 110) / 2 = 10. No text lies below position - 2, so the subtraction
                // cannot wrap. The greatest offset, 65535, reaches 131068 bytes past position.
                if (built.textPositions[f]) {
                    const uint64_t words =
                        (uint64_t{*built.textPositions[f]} + 2 - built.position) / 2;
                    if (words > 0xFFFF)
                        Fail(where + " field " + std::to_string(f) +
                             ": the text lies beyond the reach of the word offset");
                    offset = static_cast<uint16_t>(words);
                    image.Put(*built.textPositions[f], field.bytes,
                              where + " field " + std::to_string(f) + " text");
                }
                // The limit is that of the signed 16-bit length. A length given in the options is
                // written as it stands, even if it disagrees with the text.
                if (!field.var.length && field.bytes.size() > 0x7FFF)
                    Fail(where + " field " + std::to_string(f) + ": text longer than 32767 bytes");
                const auto length =
                    field.var.length.value_or(static_cast<int16_t>(field.bytes.size()));
                std::vector<uint8_t> descriptor;
                PutU16(descriptor, offset);
                PutU16(descriptor, static_cast<uint16_t>(length));
                fieldBytes[t][r][f] = descriptor;
            }

            // An explicit link wins over linkTo, which wins over the next record in the list; the
            // last record gets 0. The chain follows list order, so a reversed or shuffled layout
            // changes the positions but not the order of the walk.
            uint32_t link = 0;
            if (rec.link) link = *rec.link;
            else if (rec.linkTo) link = bt.records[*rec.linkTo].header;
            else if (r + 1 < table.records.size()) link = bt.records[r + 1].header;
            // Header positions are even, so setting the low bit leaves the position itself
            // recoverable.
            if (rec.oddLink) link |= 1u;
            built.link = link;
            // By default the length covers header, fields and trailing bytes: two four-byte fields
            // give 10 + 8 = 18. A larger record is capped at 32767, so that the signed word does
            // not turn negative and make it dead.
            built.length = rec.length.value_or(
                static_cast<int16_t>(std::min<uint32_t>(built.end - built.header, 0x7FFF)));
            built.live = built.length >= 1;

            std::vector<uint8_t> bytes;
            PutU32(bytes, link);
            PutU32(bytes, rec.unused);
            PutU16(bytes, static_cast<uint16_t>(built.length));
            for (const std::vector<uint8_t> &fb : fieldBytes[t][r])
                bytes.insert(bytes.end(), fb.begin(), fb.end());
            bytes.insert(bytes.end(), rec.trailing.begin(), rec.trailing.end());
            // Records are put one by one, so a given position or offset that lands on other
            // content is reported here or at the text's own Put.
            image.Put(built.header, bytes, where);
        }
    }
    contentEnd = std::max(contentEnd, image.End());
    // dataSize sets the exact file size and replaces the padding; smaller than the content, it
    // cuts the file short. Patches come last so that they see the final size.
    out.data = image.Finish(db.dataSize.value_or(contentEnd + db.dataPadding), db.fill);
    ApplyPatches(out.data, db.dataPatches);
}

// Needs the result of BuildData: record counts and the first and last header positions are read
// from out.tables, which must already have one entry per table.
void BuildSchema(const Database &db, BuiltDatabase &out) {
    // By default the directory starts at 1024, or one block past the settings if that is later:
    // settings at 1024 put it at 1536.
    const uint32_t tableDirPos =
        db.tableDirPos.value_or(std::max<uint32_t>(2 * kBlockSize, db.settingsPos + kBlockSize));
    // Directly after the last table entry by default: three tables at 1024 give 1024 + 3 * 42 =
    // 1150.
    const uint32_t columnDirPos = db.columnDirPos.value_or(
        tableDirPos + kTableEntrySize * static_cast<uint32_t>(db.tables.size()));
    // The header names a directory by its position plus one, so 1024 is written as 1025 and 65534
    // is the last position that fits. A given word changes only the header; the directory stays at
    // its computed place.
    auto word = [](std::optional<uint16_t> given, uint32_t pos, const char *what) {
        if (given) return *given;
        if (pos >= 0xFFFF)
            Fail(std::string(what) + " at " + std::to_string(pos) +
                 " cannot be named in a 16-bit header word");
        return static_cast<uint16_t>(pos + 1);
    };
    out.settingsPos = db.settingsPos;
    out.tableDirPos = tableDirPos;
    out.columnDirPos = columnDirPos;

    Image image("schema file");
    // The settings position is stored as it is, without the one added to the directory words
    // below.
    image.Put(6, U16Bytes(db.settingsPos), "header settings position");
    image.Put(14, U16Bytes(word(db.tableDirWord, tableDirPos, "the table directory")),
              "header table directory word");
    image.Put(16, U16Bytes(word(db.columnDirWord, columnDirPos, "the column directory")),
              "header column directory word");
    // A given count changes only this word; an entry is still written for every table described.
    image.Put(50, U16Bytes(db.tableCount.value_or(static_cast<uint16_t>(db.tables.size()))),
              "header table count");

    const Settings &s = db.settings;
    image.Put(db.settingsPos + kDateFormatAt, Padded(s.dateFormat, kDateFormatSize, "date format"),
              "date format");
    for (int i = 0; i < 3; ++i)
        image.Put(db.settingsPos + kDateCodeAt[i], {s.dateCodes[i]}, "date code");
    image.Put(db.settingsPos + kTimeFormatAt, Padded(s.timeFormat, kTimeFormatSize, "time format"),
              "time format");
    image.Put(db.settingsPos + kDecimalSettingAt, {s.decimalSetting}, "decimal setting");

    uint32_t columnNumber = 1;  // column records are numbered from 1
    for (size_t t = 0; t < db.tables.size(); ++t) {
        const Table &table = db.tables[t];
        BuiltTable &bt = out.tables[t];
        const std::string where = "table " + std::to_string(t) + " (" + table.name + ")";
        const std::vector<uint8_t> name = Padded(table.name, 8, "table name");
        bt.name.assign(name.begin(), name.end());
        bt.entryPos = tableDirPos + kTableEntrySize * static_cast<uint32_t>(t);
        bt.columnCount = table.columnCount.value_or(static_cast<uint16_t>(table.columns.size()));
        // Only live records are counted, so dead ones stay in the link chain without appearing in
        // the count.
        bt.recordCount = table.recordCount.value_or(static_cast<uint16_t>(std::count_if(
            bt.records.begin(), bt.records.end(), [](const BuiltRecord &r) { return r.live; })));
        // The head of the chain is the first record of the list, dead or not, and not the one
        // lowest in the file. The tail pointer likewise names the last of the list. Both are 0 for
        // an empty table.
        bt.firstRecord = table.firstRecord.value_or(bt.records.empty() ? 0 : bt.records[0].header);
        if (table.firstRecordOdd) bt.firstRecord |= 1u;
        bt.tailPointer =
            table.tailPointer.value_or(bt.records.empty() ? 0 : bt.records.back().header);
        if (columnNumber > 0xFFFF) Fail(where + ": the column directory has over 65535 records");
        // A table without columns gets the number that the next table's first column will also
        // have.
        bt.firstColumn = table.firstColumn.value_or(static_cast<uint16_t>(columnNumber));
        // Column numbers start at 1: with the directory at 1150, column 4 lies at 1150 + 18 * 3 =
        // 1204.
        bt.firstColumnPos =
            columnDirPos + kColumnRecordSize * (static_cast<uint32_t>(bt.firstColumn) - 1);

        std::vector<uint8_t> entry = name;
        entry.resize(26, 0);
        PutU16(entry, bt.columnCount);
        PutU16(entry, bt.recordCount);
        PutU16(entry, 0);
        PutU32(entry, bt.firstRecord);
        PutU32(entry, bt.tailPointer);
        PutU16(entry, bt.firstColumn);
        image.Put(bt.entryPos, entry, where + " directory entry");

        for (const Column &col : table.columns) {
            std::vector<uint8_t> rec = Padded(col.name, 8, "column name");
            PutU16(rec, 0);
            PutU16(rec, static_cast<uint16_t>(col.type));
            PutU16(rec, col.length);
            PutU32(rec, 0);
            // Placed by the running number and not by bt.firstColumn, so a given firstColumn
            // redirects the table entry without moving any column record.
            image.Put(columnDirPos + kColumnRecordSize * (columnNumber - 1), rec,
                      where + " column " + col.name);
            ++columnNumber;
        }
    }
    // Whole blocks, one more than the content, so that a block read at any structure is full.
    const uint64_t blocks = (image.End() + kBlockSize - 1) / kBlockSize + 1;
    // Content ending at 1300 takes 3 blocks, and the extra one makes 4, or 2048 bytes. A given
    // schemaSize replaces this and may cut content off.
    out.schema = image.Finish(db.schemaSize.value_or(blocks * kBlockSize), 0);
    ApplyPatches(out.schema, db.schemaPatches);
}

}  // namespace

// The data file must be built first, since the table directory in the schema names record
// positions and counts that only its layout settles.
BuiltDatabase Build(const Database &db) {
    BuiltDatabase out;
    out.dataName = db.dataName;
    out.schemaName = db.schemaName ? *db.schemaName : SchemaNameFor(db.dataName);
    BuildData(db, out);
    BuildSchema(db, out);
    return out;
}

}  // namespace rbtest
