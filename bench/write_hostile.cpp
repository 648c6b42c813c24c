// SPDX-License-Identifier: MIT
// rbfilter_bench_write_hostile DIR: writes the hostile catalogs of the memory and time bounds
// (tests/support/hostile_catalogs.h), each in a directory of its own under DIR, and prints each
// data file's path with its size and its schema file's:
//   same/HOSTILE2.RBF     65,535 tables naming the same 200 column records
//   sliding/HOSTILE2.RBF  65,535 tables naming overlapping runs of 200 column records
//   tiny/TINY2.RBF        65,535 tables of one column and one record
#include <cstdio>
#include <exception>
#include <filesystem>

#include "hostile_catalogs.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rbfilter_bench_write_hostile DIR\n");
        return 2;
    }
    using namespace rbtest;
    const std::filesystem::path dir = argv[1];
    try {
        const struct {
            const char *name;
            Database db;
        } written[] = {
            {"same", ManyTablesOnFewColumnRecords(65535, ColumnRuns::Same)},
            {"sliding", ManyTablesOnFewColumnRecords(65535, ColumnRuns::Sliding)},
            {"tiny", ManyTinyTables(65535)},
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
