// SPDX-License-Identifier: MIT
// rbfilter_bench_write SHAPE MB DIR: writes one benchmark database (bench/db_shapes) of about MB
// megabytes into DIR, for the benchmarks that live outside rbfilter_bench (python_bench.py),
// and prints its data file's path, rows and tables.
#include <cstdio>
#include <exception>
#include <string>

#include "db_shapes.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rbfilter_bench_write SHAPE MB DIR\n");
        return 2;
    }
    const rbbench::Shape *shape = rbbench::FindShape(argv[1]);
    if (shape == nullptr) {
        std::fprintf(stderr, "rbfilter_bench_write: no shape %s\n", argv[1]);
        return 2;
    }
    try {
        const rbbench::WrittenDatabase db =
            rbbench::WriteDatabase(*shape, std::stoull(argv[2]) << 20, argv[3]);
        std::printf("%s %llu %llu\n", db.dataPath.string().c_str(),
                    static_cast<unsigned long long>(db.expected.records),
                    static_cast<unsigned long long>(db.tables.size()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rbfilter_bench_write: %s\n", e.what());
        return 1;
    }
    return 0;
}
