// SPDX-License-Identifier: MIT
// db_builder.h -- writes RBase databases (a schema file and a data file) for tests.
//
// The builder is a writer of the file format of its own: it knows the schema header, the settings
// block, the table and column directories, the record header and chain, and the stored form of
// every column type, and shares nothing with the filter but the public header. A test describes
// a database with the aggregates below and gets back both files byte for byte, together with the
// position of every record, so that it can compare them with what the filter reports.
//
//     using namespace rbtest;
//     Database db{
//         .dataName = "SHOP2.RBF",
//         .tables = {
//             {.name = "CUSTOMER",
//              .columns = {{"ID", COL_INTEGER}, {"NAME", COL_TEXT, 12}, {"NOTE", COL_VARTEXT}},
//              .records = {{.fields = {Int(1), Text("ANN"), VarText("likes tea")}},
//                          Dead(),
//                          {.fields = {Int(2), Null(), VarText("")}}}},
//             {.name = "ORDERS",
//              .columns = {{"NO", COL_INTEGER}, {"TOTAL", COL_DECIMAL}, {"DAY", COL_DATE}},
//              .records = {{.fields = {Int(7), Decimal(-1250), Date(0x00012345)}}}},
//         }};
//     BuiltDatabase built = Build(db);
//     built.tables[0].LivePositions();   // the BREAK_RECORD positions, in chain order
//
// Every number is written little-endian. Defaults give a well-formed database; every field of
// the format that a damaged file could get wrong can be overridden. Description errors (a value
// of the wrong type for its column, a text longer than its field, two pieces of content written
// over each other with different bytes, ...) throw std::invalid_argument.
#ifndef RBTEST_DB_BUILDER_H
#define RBTEST_DB_BUILDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rbfilter.h"

namespace rbtest {

// ------------------------------------------------------------------ bytes

// Appends v to out, least significant byte first.
inline void PutU16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU64(std::vector<uint8_t> &out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ------------------------------------------------------------------ field values

// Where the text of a COL_VARTEXT field goes. The descriptor's word offset is unsigned and counts
// 2-byte words from byte 8 of the record (its length field), so the text always lies at or after
// the record's position - 2, at most 2 x 65535 bytes beyond it.
enum class TextPlace : uint8_t {
    AfterRecord,  // right after the record's fields (and after earlier texts of the same record)
    TextArea,     // in a text area after all records of all tables
};

struct VarTextOptions {
    // Default: Database::textPlace.
    std::optional<TextPlace> place = std::nullopt;
    // An explicit word offset: the text is written at position - 2 + 2 x offset, position being
    // the record's byte 10.
    std::optional<uint16_t> offset = std::nullopt;
    // The descriptor's length word; default: the text's size.
    std::optional<int16_t> length = std::nullopt;
    // Filler bytes before the text (AfterRecord and TextArea only); rounded up to even.
    uint32_t gapBefore = 0;
};

// One stored field of a record. Made by the functions below; the builder turns it into bytes
// once it knows the column.
struct Field {
    enum class Kind : uint8_t {
        Value,          // a fixed-size stored form for the column type forType
        Text,           // COL_TEXT (or an unknown type word): text padded with spaces
        Null,           // the null marker of the column's type
        VarText,        // a COL_VARTEXT descriptor and its text, placed by the builder
        VarDescriptor,  // a COL_VARTEXT descriptor only (var.offset, var.length); nothing placed
        Raw,            // bytes as given, of any length, for any column
    };
    Kind kind = Kind::Raw;
    int forType = 0;             // Kind::Value: the absolute column type of the stored form
    std::vector<uint8_t> bytes;  // the stored bytes, or the text of Text and VarText
    VarTextOptions var;          // VarText and VarDescriptor
};

Field Int(int32_t value);       // COL_INTEGER
Field Real(float value);        // COL_REAL, the float's bits
Field RealBits(uint32_t bits);  // COL_REAL, any 4 bytes
Field Date(uint32_t bits);      // COL_DATE, any 4 bytes
Field Time(uint32_t seconds);   // COL_TIME
// COL_DECIMAL: the four stored words in file order, w0 the least significant group.
Field DecimalWords(int16_t w0, int16_t w1, int16_t w2, int16_t w3);
// COL_DECIMAL from a whole number of the smallest unit (the caller applies the scale): base-10000
// digit groups, least significant first; a negative value has every group negated.
// |value| must be below 10^16.
Field Decimal(int64_t value);
Field Double(double value);       // COL_DOUBLE
Field DoubleBits(uint64_t bits);  // COL_DOUBLE, any 8 bytes
// COL_TEXT: padded with spaces to the field's size (StoredFieldSize); may hold any bytes.
Field Text(std::string text);
// COL_VARTEXT: text of any bytes. A text of 4 bytes is the 4-byte stored form (0xFF first means
// empty); an empty text gives length 0 and places nothing.
Field VarText(std::string text, VarTextOptions options = {});
Field VarTextDescriptor(uint16_t offset, int16_t length);
// The null marker of the column's type: FF FF FF 7F for COL_INTEGER, COL_REAL, COL_DATE and
// COL_TIME; FF FF FF 7F FF FF FF 7F for COL_DECIMAL and COL_DOUBLE; FF FF followed by spaces for
// text. COL_VARTEXT has no null form (use VarText("")).
Field Null();
Field Raw(std::vector<uint8_t> bytes);

// ------------------------------------------------------------------ description

struct Column {
    std::string name;     // up to 8 bytes, padded with spaces; may hold NULs
    int16_t type;         // the stored type word: COL_* value, negated, or anything else
    uint16_t length = 0;  // stored length (column record bytes 12-13); sizes text fields
};

// Bytes a field of this column occupies in a record: 4 or 8 for the fixed-size types and the
// COL_VARTEXT descriptor; for COL_TEXT the stored length rounded up to even (as a signed 16-bit
// number), at least 4; 15 for a type word outside 1 to 8.
uint32_t StoredFieldSize(const Column &column);

struct Record {
    // One field per column, or none (a record header alone).
    std::vector<Field> fields = {};
    // Header bytes 8-9; default: the record's byte length (header, fields and trailing bytes;
    // at most 32767).
    std::optional<int16_t> length = std::nullopt;
    // Header bytes 0-3; default: the header position of the next record of the table's list, 0
    // after the last.
    std::optional<uint32_t> link = std::nullopt;
    // Link to the record at this index of the table's list instead (loops, back links).
    std::optional<size_t> linkTo = std::nullopt;
    // Set bit 0 of the link.
    bool oddLink = false;
    // Header bytes 4-7.
    uint32_t unused = 0;
    // Bytes after the fields, counted in the default length.
    std::vector<uint8_t> trailing = {};
    // Filler bytes before the header; rounded up to even.
    uint32_t gapBefore = 0;
    // An absolute header position (even: links reach only even positions). Records laid out
    // after this one flow on after it.
    std::optional<uint32_t> at = std::nullopt;
};

// A record that the chain passes over: length 0 or negative.
Record Dead(int16_t length = 0, std::vector<Field> fields = {});

struct Table {
    // Up to 8 bytes, padded with spaces; may hold NULs or lower case.
    std::string name;
    std::vector<Column> columns = {};
    // In chain order.
    std::vector<Record> records = {};
    // The table directory entry's fields, written as given when given. Bytes 26-27; default:
    // columns.size().
    std::optional<uint16_t> columnCount = std::nullopt;
    // Bytes 28-29; default: the number of live records.
    std::optional<uint16_t> recordCount = std::nullopt;
    // Bytes 32-35; default: the first record's header position, 0 without records.
    std::optional<uint32_t> firstRecord = std::nullopt;
    // Set bit 0 of the first-record pointer.
    bool firstRecordOdd = false;
    // Bytes 36-39; default: the last record's header position, 0 without records.
    std::optional<uint32_t> tailPointer = std::nullopt;
    // Bytes 40-41; default: the number, from 1, of the table's first column record.
    std::optional<uint16_t> firstColumn = std::nullopt;
};

struct Settings {
    std::string dateFormat = "MM/DD/YY";           // up to 30 bytes, padded with spaces
    std::array<uint8_t, 3> dateCodes = {1, 2, 3};  // settings bytes 57, 59, 61
    std::string timeFormat = "HH:MM:SS";           // up to 19 bytes, padded with spaces
    uint8_t decimalSetting = 2;                    // settings byte 99
};

// The order in which the records of all tables are laid out in the data file. The chains always
// follow each table's record list; only the positions change.
enum class Order : uint8_t {
    Sequential,   // table after table, each in list order
    Interleaved,  // round robin: first record of every table, then the second, ...
    Reversed,     // the Sequential order backwards: every chain runs towards the file's start
    Shuffled,     // a fixed pseudo-random permutation chosen by shuffleSeed
};

// Raw bytes written over a finished file (extending it when needed), for damaged files.
struct Patch {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};
Patch PatchU16(uint32_t offset, uint16_t value);
Patch PatchU32(uint32_t offset, uint32_t value);

struct Database {
    // Its fifth character from the end (the first, for names shorter than five) is "2".
    std::string dataName = "SAMPLE2.RBF";
    // Default: SchemaNameFor(dataName).
    std::optional<std::string> schemaName = std::nullopt;
    Settings settings = {};
    std::vector<Table> tables = {};

    // Schema file: the header block at 0, the settings block at settingsPos (header bytes 6-7).
    uint16_t settingsPos = 512;
    // Where the table directory is written; default: settingsPos + 512, at least 1024.
    std::optional<uint32_t> tableDirPos = std::nullopt;
    // Where the column directory is written; default: right after the table directory.
    std::optional<uint32_t> columnDirPos = std::nullopt;
    // Header bytes 14-15 and 16-17; default: the directory's position + 1.
    std::optional<uint16_t> tableDirWord = std::nullopt;
    std::optional<uint16_t> columnDirWord = std::nullopt;
    // Header bytes 50-51; default: tables.size().
    std::optional<uint16_t> tableCount = std::nullopt;
    // Default: whole 512-byte blocks, one more than the content needs, so that every block read
    // at a structure is full.
    std::optional<uint32_t> schemaSize = std::nullopt;

    // Data file: bytes before the first record.
    uint32_t dataLead = 64;
    Order order = Order::Sequential;
    uint32_t shuffleSeed = 1;
    // Filler between records laid out one after another; above 2048 every hop of the chain
    // leaves the reader's buffer.
    uint32_t recordGap = 0;
    TextPlace textPlace = TextPlace::AfterRecord;
    // Filler between the last record and the text area.
    uint32_t textAreaGap = 0;
    // The byte of every gap and of the lead area.
    uint8_t fill = 0;
    // Filler after the content.
    uint32_t dataPadding = 0;
    // An exact size: truncates the data file or pads it with filler.
    std::optional<uint32_t> dataSize = std::nullopt;

    // Written last, over the finished files.
    std::vector<Patch> schemaPatches = {};
    std::vector<Patch> dataPatches = {};
};

// ------------------------------------------------------------------ result

struct BuiltRecord {
    uint32_t header;    // data-file position of the record header
    uint32_t position;  // header + 10: where the fields begin; what BREAK_RECORD reports
    uint32_t end;       // one past the record's last byte (fields and trailing bytes)
    bool live;          // length 1 or more
    int16_t length;     // header bytes 8-9 as written
    uint32_t link;      // header bytes 0-3 as written
    std::vector<uint32_t> fieldPositions;                // one per field
    std::vector<std::optional<uint32_t>> textPositions;  // one per field: where its text went
};

struct BuiltTable {
    std::string name;      // the 8 name bytes as written
    uint32_t entryPos;     // schema-file position of the table directory entry
    uint16_t columnCount;  // the entry's fields as written
    uint16_t recordCount;
    uint32_t firstRecord;
    uint32_t tailPointer;
    uint16_t firstColumn;
    uint32_t firstColumnPos;           // schema-file position of column record number firstColumn
    std::vector<BuiltRecord> records;  // in list order

    // Positions (byte 10) of the live records in list order: the BREAK_RECORD positions.
    std::vector<uint32_t> LivePositions() const;
};

struct BuiltDatabase {
    std::vector<uint8_t> schema;
    std::vector<uint8_t> data;
    std::string dataName;
    std::string schemaName;
    uint32_t settingsPos;
    uint32_t tableDirPos;   // where the table directory was written
    uint32_t columnDirPos;  // where the column directory was written
    std::vector<BuiltTable> tables;

    // Writes both files into dir (created when missing); returns the data file's path.
    std::filesystem::path WriteToDisk(const std::filesystem::path &dir) const;
};

BuiltDatabase Build(const Database &db);

// The schema file's name for a data file's name: the fifth character from the end (the first for
// names shorter than five) must be "2" and becomes "1". Throws std::invalid_argument otherwise.
std::string SchemaNameFor(const std::string &dataName);

}  // namespace rbtest

#endif
