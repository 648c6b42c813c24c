#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memory and time on hostile catalogs: peak resident memory and wall time of rbdump's commands,
# and of Python's rbfilter.open, on the databases of rbfilter_bench_write_hostile (65,535 tables
# naming the same 200 column records, naming overlapping runs of them, and 65,535 tables of one
# column and one row). Each figure is set against the bound docs/robustness.md states: peak
# memory at most 64 MB plus 8 times the two files' sizes; on the tiny tables, --jobs 4 within
# 3 times --jobs 1's time. Prints a Markdown table; exits 1 when a figure is over its bound.
#
#   bench/hostile_bench.sh BUILD_DIR [PYTHON_PACKAGE_DIR]
#
# BUILD_DIR is a build with the benchmarks and rbdump (build/bench of .ci/check-bench.sh);
# PYTHON_PACKAGE_DIR, when given, is the directory that holds the rbfilter package (the
# PYTHONPATH of a build with RBFILTER_BUILD_PYTHON=ON).
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: bench/hostile_bench.sh BUILD_DIR [PYTHON_PACKAGE_DIR]" >&2
  exit 2
fi
build=$1
python_dir=${2:-}
rbdump="$build/tools/rbdump"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/bench/rbfilter_bench_write_hostile" "$scratch/dbs" > "$scratch/written"

over=0
# measure LABEL BOUND_KB COMMAND...: one row; the command's output goes to a scratch file.
measure() {
  local label=$1 bound=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" > "$scratch/out" 2> "$scratch/err" || {
    echo "| $label | failed: $(head -c 200 "$scratch/err") | | |"
    over=1
    return
  }
  read -r seconds kb < "$scratch/time"
  local verdict=ok
  if [ "$kb" -gt "$bound" ]; then verdict="OVER ($bound KB)"; over=1; fi
  echo "| $label | $seconds | $kb | $verdict |"
  last_seconds=$seconds
}

echo "| command | seconds | peak RSS KB | memory bound |"
echo "|---|---|---|---|"
while read -r data data_bytes schema_bytes; do
  kind=$(basename "$(dirname "$data")")
  bound=$(( 65536 + 8 * (data_bytes + schema_bytes) / 1024 ))
  commands=("tables" "tables --json" "schema" "schema --json" "export --format ndjson --jobs 1"
            "export --format ndjson --jobs 4" "export --format json --jobs 4"
            "export --format sql --jobs 4")
  if [ "$kind" = tiny ]; then commands+=("sqlite"); fi
  for command in "${commands[@]}"; do
    # shellcheck disable=SC2086 # the command's words
    if [ "$command" = sqlite ]; then
      measure "$kind: sqlite" "$bound" "$rbdump" sqlite "$data" "$scratch/out.sqlite"
      rm -f "$scratch/out.sqlite"
    else
      measure "$kind: $command" "$bound" "$rbdump" $command "$data"
    fi
    case $command in
      "export --format ndjson --jobs 1") one=$last_seconds ;;
      "export --format ndjson --jobs 4")
        if [ "$kind" = tiny ] && awk -v a="$last_seconds" -v b="$one" \
             'BEGIN { exit !(a > 3 * b && a > 0.5) }'; then
          echo "| $kind: --jobs 4 against --jobs 1 | $last_seconds against $one | | OVER (3 x) |"
          over=1
        fi ;;
    esac
  done
  if [ -n "$python_dir" ]; then
    measure "$kind: python rbfilter.open" "$bound" env PYTHONPATH="$python_dir" /usr/bin/python3 \
      -c 'import sys, rbfilter; db = rbfilter.open(sys.argv[1]); print(len(db.tables))' "$data"
  fi
  echo "| ($kind: data $data_bytes bytes, schema $schema_bytes bytes) | | | |"
done < "$scratch/written"
exit $over
