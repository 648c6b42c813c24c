// SPDX-License-Identifier: MIT
// make_sample DIR -- writes the sample database (SHOP2.RBF and SHOP1.RBF) into DIR.
// The shipped copy in examples/sample/ is checked against this output by the test
// sample_database_is_current; after changing sample_shop.h run `make_sample examples/sample`.
#include <cstdio>
#include <exception>

#include "sample_shop.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample DIR\n");
        return 2;
    }
    try {
        rbtest::Build(sample::ToDatabase(sample::Shop())).WriteToDisk(argv[1]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make_sample: %s\n", error.what());
        return 1;
    }
    return 0;
}
