#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C or C++ source file of the tree differs from what clang-format 14 makes of it
# under the tree's one .clang-format, and shows the first lines of each difference; a
# .clang-format anywhere else, which would give part of the tree a layout of its own, fails too.
# With --fix, formats the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "check-format: clang-format 14 is not installed" >&2; exit 1; }
"$format" --version | grep -q 'version 14\.' ||
  { echo "check-format: $format is not clang-format 14" >&2; exit 1; }
mapfile -t styles < <(git ls-files '*.clang-format' | grep -vx '.clang-format' || true)
if [ "${#styles[@]}" != 0 ]; then
  echo "check-format: one layout for the whole tree: remove ${styles[*]}" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  echo "check-format: ${#files[@]} files formatted"
  exit 0
fi
differing=0
for file in "${files[@]}"; do
  if ! "$format" "$file" | cmp -s "$file" -; then
    differing=$((differing + 1))
    "$format" "$file" | diff -u "$file" - | head -20 >&2 || true
  fi
done
if [ "$differing" != 0 ]; then
  echo "check-format: $differing of ${#files[@]} files differ from clang-format" >&2
  echo "check-format: bash .ci/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
