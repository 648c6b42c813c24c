#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the sources leave the layout that CONTRIBUTING.md and docs/export-library.md
# describe:
#   - the export library (export/) includes its own headers, the format core's shared headers
#     (src/format/), the public headers and system headers: nothing of the reference host, the
#     tools or the filter's private code (its tests may take the test doubles of tests/support/,
#     the database builder among them);
#   - no file outside tools/ includes a header of rbdump (tools/rbdump/): the Python package and
#     every other face use the export library;
#   - the header-only format core (src/format/) includes nothing but the standard library;
#   - every folder of export/ is named in docs/export-library.md, and every top-level folder
#     that holds sources in README.md's Layout table.
set -euo pipefail
cd "$(dirname "$0")/.."
failures=0
fail() {
  echo "check-layout: $*" >&2
  failures=$((failures + 1))
}

# The quoted includes of the files given, as "FILE HEADER" lines.
includes() {
  grep -Ho '^#[[:space:]]*include[[:space:]]*"[^"]*"' "$@" 2>/dev/null |
    sed 's/:#[[:space:]]*include[[:space:]]*"\([^"]*\)"/ \1/' || true
}

mapfile -t export_files < <(git ls-files 'export/*.cpp' 'export/*.h')
while read -r file header; do
  [ -n "$file" ] || continue
  if [ -f "export/$header" ] || [ -f "include/$header" ]; then continue; fi
  case $header in
    format/*) [ -f "src/$header" ] && continue ;;
    rbfilter_version.h) continue ;; # generated beside the public headers
    temp_stream.h) [[ $file == export/tests/* ]] && continue ;;
  esac
  [[ $file == export/tests/* ]] && [ -f "tests/support/$header" ] && continue
  fail "$file includes \"$header\", which is not the export library's, the format core's or public"
done < <(includes "${export_files[@]}")

mapfile -t rbdump_headers < <(git ls-files 'tools/rbdump/*.h' | xargs -n1 basename)
mapfile -t other_files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '^tools/')
while read -r file header; do
  [ -n "$file" ] || continue
  for own in "${rbdump_headers[@]}"; do
    # A header of the same name beside the including file is that file's own.
    if [ "$header" = "$own" ] && [ ! -f "$(dirname "$file")/$header" ]; then
      fail "$file includes rbdump's \"$header\": use the export library"
    fi
  done
done < <(includes "${other_files[@]}")

mapfile -t format_files < <(git ls-files 'src/format/*')
while read -r file header; do
  [ -n "$file" ] && fail "$file includes \"$header\": src/format/ is header-only and standalone"
done < <(includes "${format_files[@]}")

for dir in export/*/; do
  name=$(basename "$dir")
  grep -q "| \`$name/\` |" docs/export-library.md || fail "docs/export-library.md does not name export/$name/"
done
for dir in */; do
  dir=${dir%/}
  [ -n "$(git ls-files "$dir" | grep -E '\.(c|cpp|h|py)$' | head -1)" ] || continue
  grep -q "\`$dir/" README.md || fail "README.md's Layout table does not name $dir/"
done

if [ "$failures" != 0 ]; then
  echo "check-layout: $failures problems" >&2
  exit 1
fi
echo "check-layout: the sources keep their layout"
