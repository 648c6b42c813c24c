// SPDX-License-Identifier: MIT
// Opening a database: the file type, the schema file's name and how it is opened, the header
// and settings block, and the table catalog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db_builder.h"
#include "filter_session.h"
#include "platform/global_memory.h"
#include "proc_data.h"

namespace {

using namespace rbtest;

Table Simple(std::string name, int records = 1) {
    // One integer column, with the values 0, 1, 2 and so on as records. Tests that change the
    // columns clear or replace the records, so that no record is left with the wrong number of
    // fields.
    Table t{.name = std::move(name), .columns = {{"ID", COL_INTEGER}}};
    for (int i = 0; i < records; ++i) t.records.push_back({.fields = {Int(i)}});
    return t;
}

Database OneTable() { return Database{.tables = {Simple("ORDERS")}}; }

// The Open requests the filter made, as "PATH name" / "RELATED name" lines.
std::vector<std::string> Opens(const MemFileSystem &fs) {
    // Takes the whole log in order, whichever file an open went through. Any kind other than
    // OPEN_PATH is written as RELATED.
    std::vector<std::string> opens;
    for (const HostOp &op : fs.Log())
        if (op.kind == OpKind::Open)
            opens.push_back((op.a == OPEN_PATH ? "PATH " : "RELATED ") + op.request);
    return opens;
}

TEST(Open, FileTypesAndFileInfo) {
    struct Case {
        uint16_t type;
        int16_t status;
        const char *name;
    };
    for (Case c : {Case{1210, 0, "RBase "}, Case{1211, 0, "RBase 5000"}, Case{1209, -2, nullptr},
                   Case{0, -2, nullptr}}) {
        SCOPED_TRACE(c.type);
        FilterSession s(Build(OneTable()));
        FileInfo info;
        // The fill shows which bytes the filter writes: whatever still reads 0xCC afterwards was
        // left alone.
        std::memset(&info, 0xCC, sizeof info);
        // Called through the routine table instead of s.Open, so that the test supplies the file
        // type and its own FileInfo.
        int16_t status = reinterpret_cast<FxStreamOpenFn>(s.rtns[0])(
            s.stream, c.type, s.dataName.c_str(), &info, s.proc);
        EXPECT_EQ(status, c.status);
        // Set by hand, since this open did not go through s.Open.
        s.opened = status == 0;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
        // An unsupported type is refused before anything happens: no byte of info is written and
        // no file is opened.
        if (c.name == nullptr) {
            for (std::size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0xCC);
            EXPECT_EQ(s.fs.Count(OpKind::Open), 0);
            continue;
        }
        EXPECT_EQ(info.marker, 122u);
        EXPECT_EQ(info.version, 0x10100u);
        // Counts the closing NUL as well. "RBase " takes 7 bytes from offset 8, so the untouched
        // part of info starts at byte 15.
        std::size_t n = std::strlen(c.name) + 1;
        EXPECT_EQ(std::memcmp(info.typeName, c.name, n), 0);
        for (std::size_t i = 8 + n; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0xCC) << i;
    }
}

TEST(Open, SchemaNameRule) {
    struct Case {
        std::string name;
        int16_t status;
        std::string schemaPath;  // the OPEN_PATH request, when the rule accepts the name
    };
    // The rule looks at one character only, five from the end, or the first when the name is
    // shorter than that. "SHOP2X.RBF" fails because its fifth character from the end is "X",
    // although a "2" stands just before it.
    const std::vector<Case> cases = {
        {"SHOP2.RBF", 0, "SHOP1.RBF"},
        {"C:\\DB\\SHOP2.RBF", 0, "C:\\DB\\SHOP1.RBF"},
        {"SHOP2.RBFX", -2, ""},  // the fifth character from the end is "P"
        {"SHOP2X.RBF", -2, ""},
        {"2", 0, "1"},  // short names are judged by their first character
        {"2abc", 0, "1abc"},
        {"a2bc", -2, ""},
        {"", -2, ""},
        {std::string(142, 'A') + "2.RBF", 0, std::string(142, 'A') + "1.RBF"},  // 147 characters
        {std::string(143, 'A') + "2.RBF", -2, ""},  // 148: cannot fit with its NUL
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Database db = OneTable();
        BuiltDatabase built = Build(db);
        // The schema file is stored under the name the case expects, so status 0 is reached only
        // if the filter asks for exactly that name.
        FilterSession s(built, &c.schemaPath);
        EXPECT_EQ(s.Open(FILE_TYPE_RBASE, c.name.c_str()), c.status);
        std::vector<std::string> opens = Opens(s.fs);
        // A name the rule refuses must cause no open request at all, not a failed one.
        if (c.schemaPath.empty()) {
            EXPECT_TRUE(opens.empty());
        } else {
            ASSERT_FALSE(opens.empty());
            EXPECT_EQ(opens[0], "PATH " + c.schemaPath);
        }
        // fileName never takes more than it holds: the byte after it is the next field's.
        if (c.name.size() >= rbf::kFileNameSize) {
            // A name that is too long is not cut to fit: fileName stays empty.
            EXPECT_EQ(s.proc->priv.work.fileName[0], '\0');
        }
    }
}

TEST(Open, RelatedOpenByBareName) {
    struct Case {
        std::string dataName;
        std::string bare;  // what the OPEN_RELATED request carries
    };
    // A backslash, a slash and a colon each end the directory part, and the last one in the name
    // decides. "2abc/" is five characters long, so the rule judges its first character, "2", and
    // accepts it; nothing follows the slash, which leaves an empty bare name.
    const std::vector<Case> cases = {
        {"C:\\DB\\SHOP2.RBF", "SHOP1.RBF"},
        {"C:\\A:B\\DB/SHOP2.RBF", "SHOP1.RBF"},  // the last separator is the slash
        {"a/b\\SHOP2.RBF", "SHOP1.RBF"},
        {"C:SHOP2.RBF", "SHOP1.RBF"},
        {"SHOP2.RBF", "SHOP1.RBF"},  // no separator: the whole name
        {"/SHOP2.RBF", "SHOP1.RBF"},
        {"2abc/", ""},  // ends in a separator: empty bare name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataName);
        BuiltDatabase built = Build(OneTable());
        // The schema file is stored under its bare name, where only the related open will look for
        // it.
        FilterSession s(built, &c.bare);
        // Only the first open fails, so the second request can still succeed.
        s.fs.FailNth(OpKind::Open, 1, kStatusNotFound);  // the path open finds nothing
        // -5 is the status when neither way of opening yields a schema file.
        const int16_t expected = c.bare.empty() ? -5 : 0;
        // With an empty bare name there is no such file; the related open is still made.
        if (c.bare.empty()) s.fs.Remove(c.bare);
        EXPECT_EQ(s.Open(FILE_TYPE_RBASE, c.dataName.c_str()), expected);
        std::vector<std::string> opens = Opens(s.fs);
        // Exactly two requests, the path first and the bare name second, with no further attempt
        // even when both fail.
        ASSERT_EQ(opens.size(), 2u);
        EXPECT_EQ(opens[1], "RELATED " + c.bare);
        for (const HostOp &op : s.fs.Log()) {
            if (op.kind != OpKind::Open) continue;
            EXPECT_EQ(op.b, 1u);                 // flags
            EXPECT_EQ(op.fileId, s.data->id());  // opened through the data file's table
            // Only the related request has to name the data file as its parent; the path request
            // carries no such check.
            if (op.a == OPEN_RELATED) {
                EXPECT_EQ(op.requestParentId, s.data->id());
            }
        }
    }
}

TEST(Open, PathOpenThatSucceedsTriesNoRelatedOpen) {
    FilterSession s(Build(OneTable()));
    ASSERT_EQ(s.Open(), 0);
    // The whole list is compared, so a second request of either kind would fail the test.
    EXPECT_EQ(Opens(s.fs), std::vector<std::string>{"PATH SAMPLE1.RBF"});
}

TEST(Open, SchemaFileMissingOrUnwrappable) {
    {
        BuiltDatabase built = Build(OneTable());
        const std::string elsewhere = "ELSEWHERE";
        // The schema file exists only under a name the filter never asks for, so both the path
        // open and the related open fail.
        FilterSession s(built, &elsewhere);
        EXPECT_EQ(s.Open(), -5);
        // The failed open leaves a special value in the schema field, and Close has to recognise
        // it: it returns 0 and closes no file.
        EXPECT_EQ(s.proc->priv.work.schema, rbf::SchemaOpenFailed());
        EXPECT_EQ(s.Close(), 0);  // nothing to release
        EXPECT_EQ(s.fs.Count(OpKind::Close), 0);
    }
    {
        // No memory for the schema file's stream: the opened file is closed again.
        FilterSession s(Build(OneTable()));
        // Counted after the session is built, so that only what Open itself allocates and leaves
        // behind can change the number.
        const long live = rbf::platform::LiveAllocations();
        // Failure is switched on just for the call to Open and off again before the checks.
        rbf::platform::FailAllocationsAfter(0);
        EXPECT_EQ(s.Open(), -5);
        rbf::platform::FailAllocationsAfter(-1);
        EXPECT_EQ(rbf::platform::LiveAllocations(), live);
        // One file of that name shows that the path open succeeded. The status is still -5, the
        // same as for a missing file, but here there is something to close.
        ASSERT_EQ(s.fs.FilesNamed("SAMPLE1.RBF").size(), 1u);
        EXPECT_EQ(s.fs.FilesNamed("SAMPLE1.RBF")[0]->closeCount(), 1);
    }
}

TEST(Open, RefusalsCloseTheSchemaFileOnceAndCloseTwiceIsHarmless) {
    struct Case {
        const char *what;
        Database db;
        int16_t status;
    };
    std::vector<Case> cases;
    cases.push_back({"table count 0", Database{.tables = {}}, -2});
    // Neither entry can be shown: RULES is a system table, and a record count of 65535 marks
    // ORDERS as hidden. A directory with nothing to show is refused with -2, just like an empty
    // one.
    cases.push_back({"only hidden tables",
                     Database{.tables = {Simple("RULES   "),
                                         [] {
                                             Table t = Simple("ORDERS");
                                             t.recordCount = 65535;
                                             return t;
                                         }()}},
                     -2});
    cases.push_back({"a good database", OneTable(), 0});
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        FilterSession s(Build(c.db));
        EXPECT_EQ(s.Open(), c.status);
        MemFile *schema = s.fs.FilesNamed("SAMPLE1.RBF").at(0);
        // A refused database has its schema file closed inside Open; an accepted one keeps it open
        // until Close.
        EXPECT_EQ(schema->closeCount(), c.status == 0 ? 0 : 1);
        EXPECT_EQ(s.Close(), 0);
        // The second Close must find nothing left to do. The schema file's close count stays at 1
        // in both outcomes, and the data file is never closed, since it belongs to the host.
        EXPECT_EQ(s.Close(), 0);
        EXPECT_EQ(schema->closeCount(), 1);
        EXPECT_EQ(s.data->closeCount(), 0);
    }
    // A failing seek to the settings block refuses the file too.
    FilterSession s(Build(OneTable()));
    // The fault is set in the file system's configuration because the schema file is not open yet.
    // The first seek on it is the one to the settings block.
    s.fs.Config("SAMPLE1.RBF").faults.push_back(Fault{OpKind::Seek, 1, -1, std::nullopt});
    EXPECT_EQ(s.Open(), -2);
    EXPECT_EQ(s.fs.FilesNamed("SAMPLE1.RBF").at(0)->closeCount(), 1);
}

TEST(Open, ClearsPrivatePartAndKeepsCallbacks) {
    FilterSession s(Build(OneTable()));
    // The callbacks and the user values lie outside the private part, so they must survive an open
    // that clears it.
    SoRtn breakBefore = s.proc->soRtns[4];
    uint32_t user1 = s.proc->user1, user2 = s.proc->user2;
    // With this fill, a field that Open forgets to set shows up as a value other than the expected
    // one.
    std::memset(&s.proc->priv, 0xAB, sizeof s.proc->priv);
    ASSERT_EQ(s.Open(), 0);
    PositionData p = s.GetPosition();
    EXPECT_EQ(p.seekPos, 0u);
    EXPECT_EQ(p.recordsDone, 0);
    EXPECT_EQ(p.recordPos, 0u);
    EXPECT_EQ(p.tableIndex, 0);
    // Names are padded with spaces to eight characters. Eight are taken by count here, and the NUL
    // that ends them is checked on its own.
    EXPECT_EQ(std::string(p.tableName, 8), "ORDERS  ");
    EXPECT_EQ(p.tableNameEnd, '\0');
    EXPECT_EQ(p.reserved23, 0);
    EXPECT_EQ(s.proc->priv.work.columnIndex, 1);  // equals columnCount
    EXPECT_EQ(s.proc->priv.work.inRead, 0u);
    EXPECT_EQ(s.proc->soRtns[4], breakBefore);
    EXPECT_EQ(s.proc->user1, user1);
    EXPECT_EQ(s.proc->user2, user2);
}

// Settings derived from the date and time formats.
TEST(Open, DateAndTimeSettings) {
    struct Case {
        std::string dateFormat;
        uint32_t dateFlags;
        uint16_t dateWidth;
    };
    // The flags add up from parts of the format. 0x200000 is present whenever an upper-case letter
    // is recognised, 0x4000 is shared by the two formats with MM, and 0x800 by those whose
    // separator is a space. The width is the index of the last character that is not a space, plus
    // one: "DD-MMM-YYYY" ends at index 10, giving 11. When that index is below 2 the width is 15
    // instead, so "DD" gets 15 but "DDD" gets 3.
    const std::vector<Case> cases = {
        {"MM/DD/YY", 0x200000 | 0x4000 | 0x10000 | 0x100, 8},
        {"DD-MMM-YYYY", 0x200000 | 0x2000 | 0x8000 | 0x200, 11},
        {"YYYY.MM.DD", 0x200000 | 0x4000 | 0x8000 | 0x400, 10},
        {"", 0x800, 15},               // all spaces: the space is the separator
        {"DD", 0x200000 | 0x800, 15},  // its last letter stands at index 1
        {"DDD", 0x200000 | 0x800, 3},
        {"dd/mm/yy", 0, 8},  // lower case counts for nothing and is the separator
        {std::string(29, 'Y') + "D", 0x200000 | 0x8000, 29},  // index 29 plays no part
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dateFormat);
        Database db = OneTable();
        db.settings.dateFormat = c.dateFormat;
        FilterSession s(Build(db));
        ASSERT_EQ(s.Open(), 0);
        EXPECT_EQ(s.proc->priv.work.dateFlags, c.dateFlags);
        EXPECT_EQ(s.proc->priv.work.dateWidth, c.dateWidth);
    }
    struct TimeCase {
        std::string format;
        uint16_t width;
    };
    // The width follows the same pattern as for dates, with 12 as the fallback: "HH:MM:SS" ends at
    // index 7 and gives 8, while "HH" and an empty format give 12.
    for (TimeCase c : {TimeCase{"HH:MM:SS", 8}, TimeCase{"HH", 12}, TimeCase{"", 12},
                       TimeCase{std::string(19, 'H'), 19}}) {
        Database db = OneTable();
        db.settings.timeFormat = c.format;
        FilterSession s(Build(db));
        ASSERT_EQ(s.Open(), 0);
        EXPECT_EQ(s.proc->priv.work.timeWidth, c.width) << c.format;
    }
    Database db = OneTable();
    // The three date codes end up combined in one flag word; the decimal setting is passed on
    // unchanged.
    db.settings.dateCodes = {2, 0, 3};
    db.settings.decimalSetting = 0x5A;
    FilterSession s(Build(db));
    ASSERT_EQ(s.Open(), 0);
    EXPECT_EQ(s.proc->priv.work.dateSubFlags, 0x680);
    EXPECT_EQ(s.proc->priv.work.decimalSetting, 0x5A);
}

// ---------------------------------------------------------------- the table catalog

TEST(Catalog, SkipsSystemAndHiddenTables) {
    // This entry is both a system table and hidden, either of which is enough to skip it. In the
    // list below, entries 0 to 3 are skipped, 4 to 6 are shown and 7 is skipped again. The system
    // names are matched exactly, including case and space padding, which is why "rules   " and the
    // NUL-padded RULES are shown.
    Table hiddenSystem = Simple("SYSINFO ");
    hiddenSystem.recordCount = 65535;
    Table hidden = Simple("HIDDEN");
    hidden.recordCount = 65535;
    Database db{.tables = {Simple("RULES   "), Simple("VIEWS   "), hiddenSystem, hidden,
                           Simple("rules   "), Simple(std::string("RULES\0\0\0", 8)),
                           Simple("LAST"), Simple("SYSLO   ")}};
    FilterSession s(Build(db));
    ASSERT_EQ(s.Open(), 0);
    // Shown, in order: the lower-case name, the NUL-padded name, LAST.
    std::vector<std::string> shown;
    std::vector<int> indexes;
    // Records each table at the section break that announces it, when the position already
    // describes the new table.
    s.rec.SetBreakHook([&](uint32_t code, uint32_t) {
        if (code == BREAK_SECTION) {
            PositionData p = s.GetPosition();
            shown.emplace_back(p.tableName);
            indexes.push_back(p.tableIndex);
        }
    });
    // Open has already moved to the first table to show, and no break announces that one, so it is
    // noted before reading starts.
    shown.emplace_back(s.GetPosition().tableName);
    indexes.push_back(s.GetPosition().tableIndex);
    s.ReadAll();
    // The second name comes out as five characters because the string stops at the first NUL; the
    // others keep their padding spaces.
    EXPECT_EQ(shown, (std::vector<std::string>{"rules   ", "RULES", "LAST    "}));
    EXPECT_EQ(indexes, (std::vector<int>{4, 5, 6}));
    // The trailing system table ends the directory: tableIndex == tableCount, and recordCount
    // is that entry's.
    PositionData p = s.GetPosition();
    EXPECT_EQ(p.tableIndex, 8);
    EXPECT_EQ(std::string(p.tableName), "SYSLO   ");
    EXPECT_EQ(s.GetSection().recordCount, 1);
    // The last entry loaded is 7, SYSLO, although it was never shown, so loadedTable ends one
    // below tableIndex.
    EXPECT_EQ(s.GetSection().loadedTable, 7);
}

TEST(Catalog, ColumnTypesAndWidths) {
    Database db = OneTable();
    db.settings.dateFormat = "DD-MMM-YYYY";  // dateWidth 11
    db.settings.timeFormat = "HH:MM";        // timeWidth 5
    db.tables[0].columns = {
        {"I", COL_INTEGER},  {"R", COL_REAL},     {"T7", COL_TEXT, 7}, {"T8", COL_TEXT, 8},
        {"D", COL_DATE},     {"NEGD", -COL_DATE}, {"TM", COL_TIME},    {"DEC", COL_DECIMAL},
        {"DBL", COL_DOUBLE}, {"V", COL_VARTEXT},  {"ZERO", 0, 20},     {"TWELVE", 12},
        {"MIN", INT16_MIN},
    };
    // The record made by Simple has a single field and would not fit these thirteen columns.
    db.tables[0].records.clear();
    FilterSession s(Build(db));
    ASSERT_EQ(s.Open(), 0);
    SectionData sec = s.GetSection();
    struct Want {
        int16_t type, width;
    };
    // Date and time columns take the widths derived from the settings, 11 and 5, and a negative
    // date type keeps its sign while using the date width. Text widths are rounded up to an even
    // number, so 7 becomes 8 and 8 stays. The types 0, 12 and INT16_MIN are not known: each
    // becomes text of width 15, and the length of 20 given for ZERO is ignored.
    const std::vector<Want> want = {{1, 10}, {2, 8},  {3, 8},  {3, 8},  {4, 11}, {-4, 11}, {5, 5},
                                    {6, 15}, {7, 15}, {8, 25}, {3, 15}, {3, 15}, {3, 15}};
    ASSERT_EQ(sec.columnCount, static_cast<int16_t>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sec.columns[i].type, want[i].type);
        EXPECT_EQ(sec.columns[i].width, want[i].width);
        EXPECT_EQ(sec.columns[i].nameEnd, '\0');
    }
    EXPECT_EQ(std::string(sec.columns[0].name, 8), "I       ");
}

TEST(Catalog, DirectoryEntryFields) {
    Database db = OneTable();
    db.tables[0].tailPointer = 77;
    BuiltDatabase built = Build(db);
    FilterSession s(built);
    ASSERT_EQ(s.Open(), 0);
    // An odd tail pointer is lowered to the even number below it, 77 to 76. The second half of the
    // test shows that 76 is kept, so this is rounding and not a plain subtraction of one.
    EXPECT_EQ(s.GetSection().tailPointer, 76);
    // Open leaves the position at the table's first record, ready for reading.
    EXPECT_EQ(s.GetPosition().nextRecord, built.tables[0].firstRecord);
    EXPECT_EQ(s.GetSection().recordCount, 1);

    db.tables[0].tailPointer = 76;
    FilterSession t(Build(db));
    ASSERT_EQ(t.Open(), 0);
    EXPECT_EQ(t.GetSection().tailPointer, 76);
}

// Column blocks: 28 records use 504 bytes of a block; the next block is read 504 bytes on.
TEST(Catalog, ColumnBlocksOverlap) {
    struct Case {
        int columns;
        int blocksAfterEntry;  // schema reads after the table entry's read
    };
    // The number of blocks is columns / 28 + 1. A full block makes the loader fetch the next one
    // at once, even if no column is left: 27 columns need one block, 28 already need two, and 200
    // need eight.
    for (Case c : {Case{0, 1}, Case{27, 1}, Case{28, 2}, Case{29, 2}, Case{56, 3}, Case{200, 8}}) {
        SCOPED_TRACE(c.columns);
        Database db = OneTable();
        db.tables[0].columns.clear();
        db.tables[0].records.clear();
        for (int i = 0; i < c.columns; ++i)
            db.tables[0].columns.push_back(
                {"C" + std::to_string(i), COL_TEXT, static_cast<uint16_t>(i + 1)});
        BuiltDatabase built = Build(db);
        FilterSession s(built);
        ASSERT_EQ(s.Open(), 0);
        MemFile *schema = s.fs.FilesNamed("SAMPLE1.RBF").at(0);
        std::vector<uint32_t> seeks;
        for (const HostOp &op : schema->Ops())
            if (op.kind == OpKind::Seek) seeks.push_back(op.b);
        // settings, table entry, then the column blocks.
        ASSERT_EQ(seeks.size(), static_cast<std::size_t>(2 + c.blocksAfterEntry));
        // Each block starts 504 bytes after the one before, which is 28 records of 18 bytes. For
        // 200 columns the last seek goes 3528 bytes past the first column.
        for (int k = 0; k < c.blocksAfterEntry; ++k)
            EXPECT_EQ(seeks[2 + k], built.tables[0].firstColumnPos + 504u * k);
        // Three reads come before the column blocks but only two seeks, because the first read
        // takes the file where it stands.
        EXPECT_EQ(schema->Count(OpKind::Read), 3 + c.blocksAfterEntry);
        SectionData sec = s.GetSection();
        for (int i = 0; i < c.columns; ++i) {
            ASSERT_EQ(std::string(sec.columns[i].name),
                      ("C" + std::to_string(i) + "       ").substr(0, 8));
            // The width is rounded up to even: column 0 has length 1 and gets 2, column 1 has
            // length 2 and keeps it.
            ASSERT_EQ(sec.columns[i].width, (i + 1) + ((i + 1) & 1));
        }
    }
}

TEST(Catalog, MoreThanTwoHundredColumnsKeepsTheFirstTwoHundred) {
    Database db = OneTable();
    db.tables[0].columns.clear();
    for (int i = 0; i < 210; ++i)
        db.tables[0].columns.push_back({"C" + std::to_string(i), COL_INTEGER});
    // Each record holds one value throughout, 5 in the first and 6 in the second, so a field's
    // value tells which record it came from.
    db.tables[0].records = {{.fields = std::vector<Field>(210, Int(5))},
                            {.fields = std::vector<Field>(210, Int(6))}};
    FilterSession s(Build(db));
    ASSERT_EQ(s.Open(), 0);
    // Nothing after SectionData is written by the load.
    const uint8_t *after = reinterpret_cast<const uint8_t *>(&s.proc->priv.work);
    EXPECT_EQ(s.GetSection().columnCount, 200);
    EXPECT_EQ(std::string(s.GetSection().columns[199].name, 4), "C199");
    // These two bytes directly follow the column array's structure. Storing the ten extra columns
    // would run over them, so a table count that still reads 1 shows that the load stopped in
    // time.
    EXPECT_EQ(after[0] | after[1] << 8, 1);  // tableCount
    s.ReadAll();
    EXPECT_EQ(s.rec.Count(RTN_FIELD_DEF), 200);
    EXPECT_EQ(s.rec.Count(RTN_FIELD), 400);  // both records, each cut at its 200th field
    std::vector<SoCall> fields = s.rec.Calls(RTN_FIELD);
    // Index 200 is the first field of the second record. If the first record had passed on all its
    // 210 fields, a 5 would stand here instead of a 6.
    EXPECT_EQ(fields[200].bytes, (std::vector<uint8_t>{6, 0, 0, 0}));
}

TEST(Catalog, NegativeOrZeroColumnCountStillReadsColumnBlock) {
    // The count is kept as a signed 16-bit number, so 40000 is read as 40000 - 65536 = -25536.
    for (uint16_t count : {uint16_t{0}, uint16_t{40000}}) {
        Database db = OneTable();
        db.tables[0].columnCount = count;
        FilterSession s(Build(db));
        ASSERT_EQ(s.Open(), 0) << count;
        EXPECT_EQ(s.GetSection().columnCount, static_cast<int16_t>(count));
        // Three reads lead up to and include the table entry, and the fourth is a column block.
        // One block is therefore read whatever the count says, even when it is zero or negative.
        EXPECT_EQ(s.fs.FilesNamed("SAMPLE1.RBF").at(0)->Count(OpKind::Read), 4);
    }
}

}  // namespace
