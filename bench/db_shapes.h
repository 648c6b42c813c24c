// SPDX-License-Identifier: MIT
// Benchmark databases: a few shapes of table, values drawn from a seeded generator, and a
// writer that streams a database of any size to disk.
//
// The writer follows the database builder's file format byte for byte (the same layout rules,
// links, descriptors and fill) but holds only a few numbers per record in memory, so that a
// database of a gigabyte is written in seconds; the schema file comes from the builder itself.
// CheckWriterAgainstBuilder builds small databases of every shape both ways and compares the
// bytes, so the two cannot drift apart unnoticed.
#ifndef RBBENCH_DB_SHAPES_H
#define RBBENCH_DB_SHAPES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "db_builder.h"

namespace rbbench {

// One column and how its values are drawn.
struct ColumnGen {
    rbtest::Column column;
    uint16_t minText = 0;     // COL_TEXT, COL_VARTEXT: shortest text drawn
    uint16_t maxText = 0;     // longest text drawn (COL_TEXT: at most the stored size)
    uint8_t nullPercent = 0;  // share of null values (COL_VARTEXT: of empty texts)
};

struct Shape {
    std::string name;
    std::string summary;
    // Table k has the columns of layouts[k % layouts.size()].
    std::vector<std::vector<ColumnGen>> layouts;
    uint32_t recordsPerTable = 0;
    rbtest::Order order = rbtest::Order::Sequential;
    uint32_t recordGap = 0;
    // Tables after the first of each layout share that table's column records, and the column
    // directory comes before the table directory, so that tens of thousands of tables fit
    // under the 16-bit directory words.
    bool shareColumns = false;
    uint32_t seed = 1;
};

const std::vector<Shape> &Shapes();
const Shape *FindShape(const std::string &name);

// What a full decode of the database must report through the SO routines.
struct ExpectedCalls {
    uint64_t records = 0;        // BREAK_RECORD
    uint64_t sections = 0;       // tables, each one FxStreamSection
    uint64_t fieldCalls = 0;     // RTN_FIELD
    uint64_t nullFields = 0;     // RTN_FIELD with a null pointer
    uint64_t textCalls = 0;      // RTN_TEXT
    uint64_t nullTexts = 0;      // RTN_TEXT with a null pointer
    uint64_t textMoreCalls = 0;  // RTN_TEXT_MORE
};

struct WrittenTable {
    std::string name;  // as written, without padding
    uint32_t layout = 0;
    uint32_t records = 0;
};

struct WrittenDatabase {
    std::filesystem::path dataPath;
    std::filesystem::path schemaPath;
    uint64_t dataBytes = 0;
    uint64_t schemaBytes = 0;
    std::vector<WrittenTable> tables;
    ExpectedCalls expected;
};

// Writes a database of the shape whose data file holds about targetBytes (it stops after the
// record that reaches it) into dir. recordsPerTable 0 takes the shape's own. Throws
// std::runtime_error when the database cannot be written or does not fit the format.
WrittenDatabase WriteDatabase(const Shape &shape, uint64_t targetBytes,
                              const std::filesystem::path &dir, uint32_t recordsPerTable = 0);

// The name of every data file the benchmark writes; its schema file is BENCH1.RBF.
inline constexpr const char *kDataFileName = "BENCH2.RBF";

// Builds small databases of every shape (and a few layout variants) with the builder and with
// the writer and compares both files byte for byte. Empty when they agree, else what differed.
std::string CheckWriterAgainstBuilder(const std::filesystem::path &scratch);

// Column type names for SQL, in the layout's order.
std::string SqlColumnType(int16_t type);

}  // namespace rbbench

#endif
