#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Source coverage of the filter (src/) that fuzz corpora reach: builds the fuzz targets with
# clang's source-based coverage in build/fuzz-coverage, runs every input of each corpus once
# through its target, and prints llvm-cov's report for src/.
#
#   fuzz/coverage.sh [SESSION_CORPUS [STREAM_CORPUS]]
#
# The corpora default to what the fuzz runs grew in build/fuzz/corpus/ together with the seed
# corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz-coverage
session=${1:-build/fuzz/corpus/session}
stream=${2:-build/fuzz/corpus/stream}
seeds=$build/fuzz/seeds

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRBFILTER_BUILD_FUZZ=ON -DRBFILTER_BUILD_TOOLS=OFF -DRBFILTER_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.profraw
dirs() { for d in "$@"; do [ -d "$d" ] && echo "$d"; done; }
# shellcheck disable=SC2046
LLVM_PROFILE_FILE="$build/session.profraw" "$build/fuzz/fuzz_session" -runs=0 \
  $(dirs "$session" "$seeds/session") >/dev/null 2>&1
# shellcheck disable=SC2046
LLVM_PROFILE_FILE="$build/stream.profraw" "$build/fuzz/fuzz_stream" -runs=0 \
  $(dirs "$stream" "$seeds/stream") >/dev/null 2>&1
llvm-profdata merge -sparse "$build"/*.profraw -o "$build/fuzz.profdata"
llvm-cov report "$build/fuzz/fuzz_session" -object "$build/fuzz/fuzz_stream" \
  -instr-profile="$build/fuzz.profdata" src/
