#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmarks: an optimised build with the benchmarks, then each benchmark program run once at
# its smallest size. They are programs, not timed tests: this shows that they build, that the
# benchmark databases agree with the database builder, and that every figure comes out (the
# full decode is checked against the calls each database must produce); no figure is compared
# with a target here. BENCHMARKS.md gives the full run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRBFILTER_BUILD_BENCH=ON \
  -DRBFILTER_BUILD_TESTS=OFF -DRBFILTER_WERROR=ON
cmake --build "$build" -j "$(nproc)"
"$build/bench/rbfilter_bench" --quick
# The one command of the speed targets, small: rbfilter_bench at two sizes and the two callgrind
# counts (valgrind comes with .ci/deps, sqlite3 with .ci/deps-bench.sh).
bench/speed_round.sh "$build" --quick
"$build/bench/rbfilter_micro_bench" --benchmark_min_time=0.01
# Many small databases by one rbdump run against one process each, outputs compared.
N=20 ROUNDS=1 bench/many_databases.sh "$build/tools/rbdump" "$build/examples/make_sample"
