// SPDX-License-Identifier: MIT
// rbfilter_bench_write_hostile DIR [TABLES]: writes the hostile catalogs of the memory and time
// bounds (tests/support/hostile_catalogs.h), each in a directory of its own under DIR, and prints
// each data file's path with its size and its schema file's:
//   same/HOSTILE2.RBF     65,535 tables naming the same 200 column records
//   sliding/HOSTILE2.RBF  65,535 tables naming overlapping runs of 200 column records
//   tiny/TINY2.RBF        65,535 tables of one column and one record
// TABLES (1 to 65535) writes that many tables instead, for times set against the table count.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "hostile_catalogs.h"

int main(int argc, char **argv) {
    const unsigned long tables = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 65535;
    if (argc < 2 || argc > 3 || tables < 1 || tables > 65535) {
        std::fprintf(stderr, "usage: rbfilter_bench_write_hostile DIR [TABLES]\n");
        return 2;
    }
    using namespace rbtest;
    const std::filesystem::path dir = argv[1];
    const auto count = static_cast<uint32_t>(tables);
    try {
        const struct {
            const char *name;
            Database db;
        } written[] = {
            {"same", ManyTablesOnFewColumnRecords(count, ColumnRuns::Same)},
            {"sliding", ManyTablesOnFewColumnRecords(count, ColumnRuns::Sliding)},
            {"tiny", ManyTinyTables(count)},
        };
        for (const auto &w : written) {
            const BuiltDatabase built = Build(w.db);
            std::printf("%s %zu %zu\n", built.WriteToDisk(dir / w.name).string().c_str(),
                        built.data.size(), built.schema.size());
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rbfilter_bench_write_hostile: %s\n", e.what());
        return 1;
    }
    return 0;
}
