#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C or C++ source file of the tree differs from what clang-format 14 makes of it
# under the .clang-format files (the root's, and those of host/, tools/ and examples/), and
# shows the first lines of each difference. With --fix, formats the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "check-format: clang-format 14 is not installed" >&2; exit 1; }
"$format" --version | grep -q 'version 14\.' ||
  { echo "check-format: $format is not clang-format 14" >&2; exit 1; }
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
