#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The filter's own CPU per record: the decode child of rbfilter_bench (a whole session through
# the routine table of librbfilter.so, with SO routines that only count) run under callgrind,
# and the instructions executed inside librbfilter.so divided by the records decoded. The
# callbacks, the host file's read and lseek, and the system calls are not counted.
#
#   bench/filter_instructions.sh [BUILD_DIR [DATA_FILE]]
#
# BUILD_DIR is an optimised build with the benchmarks (default build/bench). Without DATA_FILE
# the 16 MB mixed database is written first (rbfilter_bench --keep) and removed afterwards.
set -euo pipefail
build=${1:-build/bench}
bench="$build/bench/rbfilter_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/filter-instructions-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -ge 2 ]; then
  data=$2
else
  "$bench" --sizes 16 --shapes mixed --repeat 1 --rbdump none --keep --dir "$work" >/dev/null 2>&1
  data=$(find "$work" -name BENCH2.RBF | head -n 1)
fi
valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  "$bench" --child decode "$data" >"$work/child.out" 2>"$work/valgrind.err"
records=$(tr ' ' '\n' <"$work/child.out" | sed -n 's/^records=//p')
# Self cost per function, each line naming its object in brackets.
callgrind_annotate --threshold=100 "$work/callgrind.out" 2>/dev/null |
  awk -v records="$records" '
    /\[.*librbfilter[^]]*\]$/ { gsub(",", "", $1); filter += $1 }
    / PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
    END {
      printf "records %d\ninstructions in librbfilter.so %d of %d in the process\n", records, filter, total
      printf "filter instructions per record %.1f\n", filter / records
    }'
