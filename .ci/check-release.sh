#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The builds a packager makes, with warnings as errors and every test run:
#   release  the release preset: g++ at -O3 (CMAKE_BUILD_TYPE=Release), the library with LTO;
#   debian   the flags that dpkg-buildflags gives a Debian package (-O2, hardening, fortified C
#            library calls), with the build type None, as debhelper configures CMake projects.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== release"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== debian (dpkg-buildflags)"
build=build/debian
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DRBFILTER_WERROR=ON \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
