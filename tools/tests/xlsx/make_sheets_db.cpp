// SPDX-License-Identifier: MIT
// make_sheets_db DIR -- writes SHEETS2.RBF and SHEETS1.RBF into DIR: a database whose names and
// values try to break a workbook. Table names that a sheet name cannot hold, that only case
// (ASCII or Latin-1) tells apart, that the first sheet or the spreadsheet keeps; texts that look
// like formulas or like the format's escapes; dates about the 29 February 1900 that the format
// counts; doubles that need 17 digits; a text that its escapes make longer than a cell holds.
#include <cstdio>
#include <exception>
#include <string>

#include "db_builder.h"
#include "sample_shop.h"

namespace {

using namespace rbtest;

Database Sheets() {
    auto day = [](int y, int m, int d) { return Date(sample::JulianDay(y, m, d)); };
    Table formulas{
        .name = "a[b]:c",
        .columns = {{"=A1", COL_TEXT, 30},
                    {"N", COL_INTEGER},
                    {"DAY", COL_DATE},
                    {"R", COL_DOUBLE},
                    {"+note", COL_VARTEXT}},
        .records = {
            {.fields = {Text("=1+1"), Int(1), day(1899, 12, 31), Double(0.1 + 0.2),
                        VarText("=HYPERLINK(\"http://x\",\"y\")")}},
            {.fields = {Text("+1"), Int(2), day(1900, 1, 1), Double(0.1), VarText("@SUM(A1:A2)")}},
            {.fields = {Text("-1"), Int(3), day(1900, 2, 28), Double(1.0 / 3),
                        VarText("_x0041_ and _x00")}},
            {.fields = {Text("@cmd"), Int(4), day(1900, 3, 1), Double(-2.5),
                        VarText("a\r\nb\rc\x01")}},
            {.fields = {Text("'quoted"), Int(5), day(2038, 1, 19), Double(1e-300),
                        VarText(std::string(32700, 'y') + std::string(60, '\r') + "end")}},
        }};
    auto small = [](const std::string &name) {
        return Table{.name = name,
                     .columns = {{"ID", COL_INTEGER}},
                     .records = {{.fields = {Int(static_cast<int32_t>(name.size()))}}}};
    };
    return Database{.dataName = "SHEETS2.RBF",
                    .tables = {formulas, small("x*?/\\y"), small("'q'"), small("Database"),
                               small("history"), small("Orders"), small("ORDERS"),
                               small("\x90t\x82"),  // Été
                               small("\x82T\x90"),  // éTÉ
                               small("")}};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sheets_db DIR\n");
        return 2;
    }
    try {
        Build(Sheets()).WriteToDisk(argv[1]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make_sheets_db: %s\n", error.what());
        return 1;
    }
    return 0;
}
