// SPDX-License-Identifier: MIT
// Writes the seed corpora of the fuzz targets: well-formed and damaged databases from the
// database builder, each with host scripts that reach every kind of operation, and a few stream
// inputs. Usage: rbfilter_fuzz_seeds <dir>; writes <dir>/session/* and <dir>/stream/*.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_builder.h"
#include "session_script.h"

namespace {

using namespace rbtest;
using Bytes = std::vector<uint8_t>;

// A host script: the preamble, then operations with their arguments.
class Script {
public:
    // The default preamble is four zero bytes, and the other scripts below also pass exactly four.
    // Operations follow it directly, with no mark between the two, so a preamble of another length
    // would move the start of the operations.
    explicit Script(Bytes preamble = {0, 0, 0, 0}) : bytes_(std::move(preamble)) {}
    // Each operation is one byte followed by its operands. Nothing but the count in Answers
    // records a length, so an operand left out or added shifts the meaning of every byte after it.
    Script &Op(rbfuzz::Op op) { return U8(op); }
    // Only the low byte of v is kept. U16 and U32 rely on this and pass the whole value down
    // without masking it.
    Script &U8(uint32_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Low byte first: 0x1234 becomes 0x34, 0x12. U32 puts the low half first in the same way, so
    // 0xFFFFFFF0 becomes F0 FF FF FF.
    Script &U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Script &U32(uint32_t v) { return U16(v).U16(v >> 16); }
    // The count is stored less one, so that one byte covers 1 to 256 answers: sixteen answers give
    // 15 and then sixteen bytes. The list must not be empty, since 0 - 1 would be cut to 255 with
    // no answers behind it.
    Script &Answers(const Bytes &answers) {
        Op(rbfuzz::kAnswers).U8(answers.size() - 1);
        for (uint8_t a : answers) U8(a);
        return *this;
    }
    // Sections and reads to the end, every record read on.
    Script &ReadAll(int tables) {
        // The parentheses in Bytes(16, 0) matter: they make sixteen zeros, while braces would make
        // the two bytes 16 and 0. Each round adds 20 bytes: the section, the answers' operation,
        // count and sixteen values, and the read.
        for (int t = 0; t < tables; ++t)
            Op(rbfuzz::kSection).Answers(Bytes(16, 0)).Op(rbfuzz::kRead);
        // One read more than there are sections, so that a read also follows the one that went
        // with the last section. With tables at 0 this is all that is written.
        return Op(rbfuzz::kRead);
    }
    const Bytes &bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// The position in this list is part of the contract with main: it becomes the number in the seed's
// name, and only positions 0 to 3 are run against every database. A script put in front of the
// others renames their seeds and pushes one out of the first four.
std::vector<Script> Scripts() {
    using namespace rbfuzz;
    // The chained calls return a reference to a temporary Script, which lives until the end of its
    // statement; push_back copies it before then.
    std::vector<Script> out;
    // Six sections are more than the four tables of Shop, so this script also asks for sections
    // after the tables have run out.
    out.push_back(Script().ReadAll(6));
    // Two positions are saved, under 0 and 1, and restored only after other work: first after two
    // more reads, later after three more sections. The restore's operand combines the number with
    // a separate bit of value 4, so 1 | 4 is number 1 with that bit set.
    out.push_back(Script()
                      .Op(kSection)
                      .Op(kRead)
                      .Op(kSave)
                      .U8(0)
                      .Op(kRead)
                      .Op(kRead)
                      .Op(kRestore)
                      .U8(4)
                      .Op(kRead)
                      .Op(kSave)
                      .U8(1)
                      .ReadAll(3)
                      .Op(kRestore)
                      .U8(0)
                      .Op(kRead)
                      .Op(kRestore)
                      .U8(1 | 4)
                      .Op(kRead));
    // The 32-bit operands lie at both ends of the range: 0, and 0xFFFFFFF0, to which adding 16 or
    // more wraps round in 32 bits.
    out.push_back(Script()
                      .Op(kSection)
                      .Op(kRead)
                      .Op(kRead)
                      .Op(kReadRecordSeen)
                      .U8(0)
                      .Op(kReadRecordSeen)
                      .U8(1)
                      .Op(kReadRecordAt)
                      .U32(0)
                      .Op(kReadRecordAt)
                      .U32(0xFFFFFFF0)
                      .Op(kTell)
                      .U8(8)
                      .Op(kRead));
    // The first fault is cleared between two reads, so reading goes on after it; the second stays
    // set to the end. This is the last script that runs against every database, so its faults also
    // meet the damaged ones.
    out.push_back(Script()
                      .Op(kFault)
                      .U8(0)
                      .U8(0)
                      .U8(1)
                      .U8(0)
                      .Op(kSection)
                      .Op(kRead)
                      .Op(kClearFaults)
                      .Op(kRead)
                      .Op(kFault)
                      .U8(1)
                      .U8(1)
                      .U8(1)
                      .U8(7)
                      .Answers(Bytes(16, 0))
                      .Op(kRead)
                      .Op(kSection)
                      .Op(kRead)
                      .Op(kRead));
    // The hook is changed between reads and not just set once, and one change comes right after a
    // save. Here the braces in Answers give a list of two zeros, written as the count 1 and two
    // bytes.
    out.push_back(Script()
                      .Op(kHook)
                      .U8(0)
                      .Op(kSection)
                      .Op(kRead)
                      .Op(kHook)
                      .U8(2)
                      .Op(kRead)
                      .Op(kSave)
                      .U8(0)
                      .Op(kHook)
                      .U8(3)
                      .Answers({0, 0})
                      .Op(kRead)
                      .Op(kHook)
                      .U8(4)
                      .Op(kRead)
                      .Op(kHook)
                      .U8(1)
                      .ReadAll(2));
    // The alterations come after a section or a read, so that state already in use is changed and
    // the next operation has to work with it.
    out.push_back(Script()
                      .Op(kSection)
                      .Op(kRead)
                      .Op(kAlterPosition)
                      .U8(12)
                      .U8(1)
                      .U8(1)
                      .Op(kRead)
                      .Op(kAlterSection)
                      .U16(2)
                      .U8(0x80)
                      .Op(kSection)
                      .Op(kRead)
                      .Op(kAlterSection)
                      .U16(16)
                      .U8(0xFF)
                      .Op(kRead));
    // The number after the operation decides what follows it: 2 takes one more byte, here 9, while
    // 3 is followed by a complete Answers operation.
    out.push_back(Script()
                      .Op(kBreakRoutine)
                      .U8(0)
                      .Op(kSection)
                      .Op(kRead)
                      .Op(kRead)
                      .Op(kReadRecordAt)
                      .U32(100)
                      .Op(kBreakRoutine)
                      .U8(1)
                      .Op(kBreakRoutine)
                      .U8(2)
                      .U8(9)
                      .Op(kBreakRoutine)
                      .U8(3)
                      .Answers({0x80, 0xC1, 0xE0, 0})
                      .Op(kRead)
                      .Op(kRead));
    // Two tables are read before the reopening and two after the move. The operand 77 takes two
    // bytes, 77 and 0.
    out.push_back(Script().ReadAll(2).Op(kReopen).Op(kMoveDataFile).U16(77).ReadAll(2));
    // Other preambles: the related open, the second file type, failing allocations, short reads.
    out.push_back(Script({0, 1, 0, 0}).ReadAll(2));
    out.push_back(Script({3, 0, 0xC7, 0}).ReadAll(3));
    out.push_back(Script({0, 0, 0, 0xF3}).ReadAll(2));
    out.push_back(Script({0, 8, 0, 0}).ReadAll(1).Op(kReopen).ReadAll(1));
    return out;
}

// The base of three databases: "shop" itself, "shop-reversed" and "cut". A change here changes the
// seeds of all of them.
Database Shop() {
    // Live and dead records alternate, so that a reader has to step over dead ones between live
    // ones. The middle live record is null in all columns but ID.
    Table customer{.name = "CUSTOMER",
                   .columns = {{"ID", COL_INTEGER},
                               {"NAME", COL_TEXT, 6},
                               {"SINCE", COL_DATE},
                               {"AT", COL_TIME}},
                   .records = {{.fields = {Int(1), Text("Ann"), Date(0x01020304), Time(60)}},
                               Dead(),
                               {.fields = {Int(2), Null(), Null(), Null()}, .oddLink = true},
                               Dead(-3),
                               {.fields = {Int(3), Text("Bo"), Date(5), Time(90000)}}}};
    // The three trailing spaces belong to the name and fill it up to eight characters.
    Table rules{
        .name = "RULES   ", .columns = {{"X", COL_INTEGER}}, .records = {{.fields = {Int(9)}}}};
    // The count is set by hand to 65535, although there is one record: one more than the 65,534
    // records that a table holds at most.
    Table hidden{.name = "HIDDEN",
                 .columns = {{"X", COL_INTEGER}},
                 .records = {{.fields = {Int(9)}}},
                 .recordCount = 65535};
    // The lengths of NOTE run from 200 characters through four to none. The raw bits give values
    // that are awkward to compare: 0x7FFFFFFF is a NaN as a float, and so not even equal to
    // itself.
    Table orders{.name = "ORDERS",
                 .columns = {{"NO", COL_INTEGER},
                             {"NOTE", COL_VARTEXT},
                             {"TOTAL", COL_DECIMAL},
                             {"RATE", COL_REAL},
                             {"BIG", COL_DOUBLE}},
                 .records = {{.fields = {Int(10), VarText(std::string(200, 'o')), Decimal(1250),
                                         Real(2.5f), Double(1e300)}},
                             {.fields = {Int(11), VarText("four"), Null(), Null(), Null()}},
                             {.fields = {Int(12), VarText(""), DecimalWords(-1, 2, 3, 4),
                                         RealBits(0x7FFFFFFF), DoubleBits(0)}}}};
    return Database{.tables = {customer, rules, hidden, orders}, .order = Order::Interleaved};
}

// The name of each entry starts its seeds' file names, so it must be unique, or one database's
// files replace another's. The name "shop" is also tested in main: under another name that
// database would get four scripts instead of all twelve.
std::vector<std::pair<std::string, Database>> Databases() {
    std::vector<std::pair<std::string, Database>> out;
    out.emplace_back("shop", Shop());
    {
        Database db = Shop();
        db.textPlace = TextPlace::TextArea;
        db.order = Order::Reversed;
        db.settings = {.dateFormat = "DD-MMM-YYYY", .timeFormat = "HH:MM", .decimalSetting = 4};
        out.emplace_back("shop-reversed", db);
    }
    {
        // linkTo counts records from 0, so the second record leads back to the first and the chain
        // never ends. The count of 65534 does not stop a reader early either.
        Table loop{.name = "LOOP",
                   .columns = {{"N", COL_INTEGER}},
                   .records = {{.fields = {Int(1)}}, {.fields = {Int(2)}, .linkTo = 0}},
                   .recordCount = 65534};
        Table dead{.name = "DEAD",
                   .columns = {{"N", COL_INTEGER}},
                   .records = {{.fields = {Int(3)}}, Dead(), Dead()},
                   .recordCount = 9};
        // The two dead records now link to each other, after a single live one. With a count of 9,
        // a reader that counts only live records would go round them for ever.
        dead.records[2].linkTo = 1;
        out.emplace_back("loops", Database{.tables = {loop, dead}, .tableCount = 900});
    }
    {
        Table wide{.name = "WIDE"};
        // Even columns are COL_VARTEXT and odd ones COL_TEXT; the fields below must alternate in
        // the same way. The casts are needed because braces do not allow a narrowing conversion of
        // a value known only at run time.
        for (int i = 0; i < 40; ++i)
            wide.columns.push_back({"W" + std::to_string(i),
                                    static_cast<int16_t>(i % 2 ? COL_TEXT : COL_VARTEXT),
                                    static_cast<uint16_t>(i % 2 ? 130 : 0)});
        std::vector<Field> fields;
        // The fixed texts are one character short of their 130. The variable ones grow by 14 from
        // column to column, from 0 to 266, and so pass 255 between column 36 (252) and column 38.
        for (int i = 0; i < 40; ++i)
            fields.push_back(i % 2 ? Text(std::string(129, 't'))
                                   : VarText(std::string(i * 7, 'v')));
        wide.records = {{.fields = fields}};
        // Set after the columns are filled in: 230 are claimed where 40 are described.
        wide.columnCount = 230;
        out.emplace_back("wide", Database{.tables = {wide}});
    }
    {
        Database db;
        for (int t = 0; t < 20; ++t)
            db.tables.push_back({.name = "T" + std::to_string(t),
                                 .columns = {{"N", COL_INTEGER}},
                                 .records = {{.fields = {Int(t)}}}});
        db.recordGap = 40;
        out.emplace_back("many-tables", db);
    }
    {
        Database db = Shop();
        // Built once in full only to learn its sizes; main builds it again with the limits set
        // here. The data ends halfway, and the schema 42 * 2 + 10 = 94 bytes after tableDirPos.
        BuiltDatabase built = Build(db);
        db.dataSize = static_cast<uint32_t>(built.data.size() / 2);
        db.schemaSize = built.tableDirPos + 42 * 2 + 10;
        out.emplace_back("cut", db);
    }
    {
        // What recovery looks for: a link cut before the count, an orphan, dead records with
        // their fields, a short count, and two tables of one layout.
        auto table = [](const char *name, int n) {
            Table t{.name = name,
                    .columns = {{"N", COL_INTEGER}, {"D", COL_DECIMAL}, {"V", COL_VARTEXT}}};
            for (int i = 0; i < n; ++i)
                t.records.push_back({.fields = {Int(i), Decimal(i * 101), VarText("v")}});
            return t;
        };
        Table cut = table("CUT", 5);
        // link holds a raw value where linkTo holds a record's index. This one points far beyond
        // the small data file, so the chain gives records 0 and 1 and leaves three of the five
        // unreached.
        cut.records[1].link = 0x7FFFFF00u;
        Table orphan = table("ORPHAN", 5);
        // The chain becomes 0, 1, 3, 4, and nothing leads to record 2. The count is lowered to 4
        // to agree with the chain, so that it does not give the lost record away.
        orphan.records[1].linkTo = 3;
        orphan.recordCount = 4;
        Table dead = table("DEAD", 4);
        // The record's own fields (1, 101 and "v") are handed to its dead replacement, unlike the
        // Dead() added next, which gets none. Three records stay live against a count of 1, so two
        // of them lie past the count.
        dead.records[1] = Dead(0, dead.records[1].fields);
        dead.records.push_back(Dead());
        dead.recordCount = 1;
        out.emplace_back("recovery",
                         Database{.tables = {cut, orphan, dead}, .order = Order::Interleaved});
    }
    return out;
}

void Write(const std::filesystem::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened leaves the stream failed as well, so this one test covers
    // both the opening and the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Stream inputs: u16 size, the file, u16 start, then operations (see stream_fuzzer.cpp).
std::vector<Bytes> StreamSeeds() {
    std::vector<Bytes> out;
    auto file = [](uint32_t n, uint16_t start) {
        // The size takes two bytes, so n must stay below 65536 to agree with the bytes that
        // follow: 3000 is 0x0BB8, written as B8 0B.
        Bytes b = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        // As 7 is odd, the pattern goes through all 256 byte values before it repeats, so a byte
        // read from a wrong offset shows unless it is off by a multiple of 256.
        for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i * 7 + 3));
        b.push_back(static_cast<uint8_t>(start));
        b.push_back(static_cast<uint8_t>(start >> 8));
        return b;
    };
    auto add = [](Bytes b, const Bytes &ops) {
        b.insert(b.end(), ops.begin(), ops.end());
        return b;
    };
    // Fetch runs over a refill and past the end; tells; seeks of every mode.
    Bytes runs;
    for (int i = 0; i < 10; ++i) runs.insert(runs.end(), {1, 0xFF});
    out.push_back(add(file(3000, 0), runs));
    out.push_back(
        add(file(3000, 0), {3, 0,    0xF0, 0x07, 1, 0x20, 2,    3, 0,    0x10, 0x00, 1, 0x10,
                            4, 0xF6, 0xFF, 0,    5, 0xF6, 0xFF, 1, 0x20, 5,    0,    0, 2}));
    // Multi-byte reads across the buffer's end and the file's end.
    out.push_back(
        add(file(2100, 40), {3,    0, 0xFE, 0x07, 7,    0,    0x20, 0, 7,    2, 3, 7, 1, 0x00,
                             0x10, 2, 3,    0,    0x30, 0x08, 7,    0, 0x40, 0, 7, 2, 1}));
    // A host that moves its file, delivers short reads and fails.
    out.push_back(
        add(file(500, 0), {8, 4, 7, 1, 0x00, 0x02, 8,    3, 0x10, 0, 0, 8, 0, 1, 0, 0,    8, 1, 1,
                           0, 8, 2, 1, 3,    0,    0x80, 0, 0,    5, 0, 0, 6, 7, 0, 0x40, 0, 0}));
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // An ofstream does not create directories, so both must exist before the first Write.
    // Directories already there are no error: a second run replaces seeds of the same name and
    // leaves other files alone.
    std::filesystem::create_directories(dir / "session");
    std::filesystem::create_directories(dir / "stream");
    const std::vector<Script> scripts = Scripts();
    int count = 0;
    for (const auto &[name, db] : Databases()) {
        // Built once per database and shared by its scripts, which differ only in the bytes
        // appended to the same schema and data.
        const BuiltDatabase built = Build(db);
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            // Every database with the first scripts; the others with the full database only.
            if (name != "shop" && i >= 4) continue;
            Write(dir / "session" / (name + "-" + std::to_string(i)),
                  rbfuzz::SessionInput(built.schema, built.data, scripts[i].bytes()));
            // Counts only the files written, after the skip above: twelve for "shop" and four for
            // each of the six others, 36 in all.
            ++count;
        }
    }
    const std::vector<Bytes> streams = StreamSeeds();
    for (std::size_t i = 0; i < streams.size(); ++i)
        Write(dir / "stream" / ("stream-" + std::to_string(i)), streams[i]);
    std::printf("%d session seeds, %zu stream seeds in %s\n", count, streams.size(),
                dir.string().c_str());
    return 0;
}
