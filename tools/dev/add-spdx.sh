#!/usr/bin/env bash
# Adds the one-line licence header "SPDX-License-Identifier: MIT" to every source and build file
# of the tree that lacks one (a file that names SPDX-License-Identifier in its first three lines
# is left alone), in the comment form of its language: // for C++ and JavaScript, /* */ for C, the
# public C header and CSS, # for CMake, shell, Python and pkg-config, ; for the .def file. It goes
# on the first line, or after a #! line. Prints the files it changed.
#
#   tools/dev/add-spdx.sh           # the files git tracks
#   tools/dev/add-spdx.sh FILE...   # just these
set -euo pipefail
cd "$(dirname "$0")/../.."
tag="SPDX-License-Identifier: MIT"

comment_for() {  # comment_for FILE: the header line, or nothing for a file that takes none
  case $1 in
    include/*.h | *.c | *.h.in | module/*.map) echo "/* $tag */" ;;
    *.cpp | *.h | *.rc.in) echo "// $tag" ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.cmake.in | *.pc.in | *.sh | *.bash | *.py | *.pyi) echo "# $tag" ;;
    *.js) echo "// $tag" ;;
    *.css) echo "/* $tag */" ;;
    .ci/*) echo "# $tag" ;;
    module/*.def) echo "; $tag" ;;
  esac
}

if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files); fi
changed=0
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  line=$(comment_for "$file")
  [ -n "$line" ] || continue
  if head -n 3 "$file" | grep -q "SPDX-License-Identifier"; then continue; fi
  tmp=$(mktemp)
  if head -n 1 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; echo "$line"; tail -n +2 "$file"; } >"$tmp"
  else
    { echo "$line"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
  echo "$file"
  changed=$((changed + 1))
done
echo "add-spdx: $changed files given the header" >&2
