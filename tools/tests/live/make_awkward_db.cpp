// SPDX-License-Identifier: MIT
// make_awkward_db DIR -- writes AWK2.RBF and AWK1.RBF into DIR: a database whose names and
// values try to break SQL and COPY exports. Column names that are keywords, hold quotes, letters
// outside ASCII (code page 850), are empty or differ only in case; texts that would end a
// statement or a COPY block early; NUL and control bytes; reals that are not finite; the widest
// decimals; dates and times at and past the ends of what SQL can hold; two tables of one name;
// a table wider than a MySQL row of VARCHARs.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include "db_builder.h"
#include "sample_shop.h"

namespace {

using namespace rbtest;

Database Awkward() {
    const std::string hostile = "'); DROP TABLE x; --";
    std::string nul("a\0b", 3);
    std::string longText;
    for (int i = 0; i < 40; ++i) longText += "it's \"x\" \\ ';\n";
    Table hostileTable{
        .name = "order",
        .columns = {{"order", COL_INTEGER},
                    {"a\"b", COL_TEXT, 40},
                    {"\x92\x9D\x8F", COL_VARTEXT},  // ÆØÅ
                    {"", COL_REAL},
                    {"A", COL_DOUBLE},
                    {"a", COL_DECIMAL},
                    {"select", COL_DATE},
                    {"a`b", COL_TIME}},
        .records = {
            {.fields = {Int(1), Text(hostile), VarText("it's \"quoted\" \\ back\\slash\\"),
                        Real(0.1f), Double(1e100), Decimal(-1234567890123456),
                        Date(sample::JulianDay(2000, 1, 1)), Time(0)}},
            {.fields = {Int(std::numeric_limits<int32_t>::min()), Text("line1\nline2\r\nend\ttab"),
                        VarText("\\N"), Real(std::numeric_limits<float>::quiet_NaN()),
                        Double(std::numeric_limits<double>::infinity()), Decimal(0), Date(0),
                        Time(86400)}},
            {.fields = {Int(2147483646), Text("ctl\x01\x02\x1a\x7f\x1b end"), VarText(nul),
                        Real(-std::numeric_limits<float>::infinity()), Double(-0.0),
                        Decimal(9999999999999999), Date(sample::JulianDay(9999, 12, 31)),
                        Time(86399)}},
            {.fields = {Null(), Null(), VarText(""), Null(), Null(), Null(), Null(), Null()}},
            Dead(),
            {.fields = {Int(0), Text("\\."), VarText("\\.\n\\.\nlast"), Real(1e-45f),
                        Double(DBL_MIN), Decimal(1), Date(sample::JulianDay(1, 1, 1)), Time(1)}},
            {.fields = {Int(-1),
                        Text("\x81"
                             "ber caf\x82 \x9B"),  // über café ø
                        VarText(longText), Real(FLT_MAX), Double(-1.5), Decimal(-9999999999999999),
                        Date(sample::JulianDay(1582, 10, 15)), Time(45296)}},
            {.fields = {Int(7), Text("  lead and inner  spaces"), VarText("trailing  "),
                        Real(-0.0f), Double(5e-324), Decimal(-5),
                        Date(sample::JulianDay(10000, 1, 1)), Time(12)}},
        }};
    Table twin{.name = "ORDER",
               .columns = {{"ID", COL_INTEGER}, {"id", COL_TEXT, 6}, {"", COL_TEXT, 4}},
               .records = {{.fields = {Int(1), Text("x"), Text("")}},
                           {.fields = {Int(2), Text("'"), Text("\"")}}}};
    Table empty{.name = "EMPTY", .columns = {{"N", COL_INTEGER}}};
    // 40 texts of 500 bytes: wider than a MySQL row may be in VARCHARs.
    Table wide{.name = "WIDE"};
    Record full, nulls;
    for (int i = 0; i < 40; ++i) {
        wide.columns.push_back({"W" + std::to_string(i), COL_TEXT, 500});
        size_t length = i == 0 ? 500 : static_cast<size_t>(7 + i);
        full.fields.push_back(Text(std::string(length, static_cast<char>('a' + i % 26))));
        nulls.fields.push_back(Null());
    }
    wide.records = {full, nulls};
    return Database{.dataName = "AWK2.RBF", .tables = {hostileTable, twin, empty, wide}};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_awkward_db DIR\n");
        return 2;
    }
    try {
        Build(Awkward()).WriteToDisk(argv[1]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make_awkward_db: %s\n", error.what());
        return 1;
    }
    return 0;
}
