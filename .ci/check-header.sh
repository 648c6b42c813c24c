#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The public headers compile without a warning, with -Wpedantic -Werror, wherever a host may
# include them: as C99, C11 and C++ (C++11 and C++20), with gcc, clang and mingw-w64 (i686)
# each. The layout checks of rbfilter.h take part: a C compiler before C11 checks them in their
# C99 form. Every routine-table accessor and SO setter is used, so that each one is compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# rbfilter_version.h as the build generates it, from the version in CMakeLists.txt.
version=$(sed -n 's/^project(rbfilter VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "check-header: no version in CMakeLists.txt" >&2; exit 1; }
IFS=. read -r major minor patch <<<"$version"
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/" -e "s/@PROJECT_VERSION_MINOR@/$minor/" \
  -e "s/@PROJECT_VERSION_PATCH@/$patch/" -e "s/@PROJECT_VERSION@/$version/" \
  -e "s/@RBFILTER_VERSION_COMMAS@/$major,$minor,$patch,0/g" \
  cmake/rbfilter_version.h.in >"$work/rbfilter_version.h"

cat >"$work/use.c" <<'SOURCE'
#include "rbfilter.h"
#include "rbfilter_reader.h"

static void RBF_CALL Nothing(uint32_t user1, uint32_t user2) { (void)user1, (void)user2; }

int main(void) {
    FxRtn table[FX_ENTRY_COUNT];
    int missing = 0;
    FxGetRtns(table, FX_ENTRY_COUNT);
    missing += FxTableStreamOpen(table) == NULL;
    missing += FxTableStreamSection(table) == NULL;
    missing += FxTableStreamRead(table) == NULL;
    missing += FxTableStreamTell(table) == NULL;
    missing += FxTableStreamSeek(table) == NULL;
    missing += FxTableGetInfo(table) == NULL;
    missing += FxTableGetData(table) == NULL;
    missing += FxTableSetData(table) == NULL;
    missing += FxTableLocalUp(table) == NULL;
    missing += FxTableLocalDown(table) == NULL;
    missing += FxTableAllocProc(table) == NULL;
    missing += FxTableFreeProc(table) == NULL;
    missing += FxTableSetUser(table) == NULL;
    missing += FxTableSetSoRtn(table) == NULL;
    missing += FxTableStreamClose(table) == NULL;
    missing += FxTableGetSectionData(table) == NULL;
    missing += FxTableSetSectionData(table) == NULL;
    missing += FxTableStreamReadRecord(table) == NULL;
    missing += FxTableDoSpecial(table) == NULL;
    FxSetSoFieldsBegin(FxTableSetSoRtn(table), Nothing, NULL);
    return missing;
}
SOURCE
cp "$work/use.c" "$work/use.cpp"

warn=(-Wall -Wextra -Wpedantic -Werror)
includes=(-I include -I "$work")
checked=0
for cc in gcc clang i686-w64-mingw32-gcc; do
  for std in c99 c11; do
    "$cc" -std="$std" "${warn[@]}" "${includes[@]}" -c "$work/use.c" -o "$work/use.o"
    checked=$((checked + 1))
  done
done
for cxx in g++ clang++ i686-w64-mingw32-g++; do
  for std in c++11 c++20; do
    "$cxx" -std="$std" "${warn[@]}" "${includes[@]}" -c "$work/use.cpp" -o "$work/use.o"
    checked=$((checked + 1))
  done
done
echo "check-header: the public headers compile cleanly in $checked configurations"
