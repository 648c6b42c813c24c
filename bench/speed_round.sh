#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every figure of the speed targets from one command: rbfilter_bench on the mixed shape at 16,
# 256 and 1024 MB (the exports against sqlite3 at every size, the decode's flatness from the
# smallest to the largest), rbfilter_bench on the second mixed shape (mixed32k) at 256 MB
# without the exports (the decode against the raw read and against the replay of its own host
# operations, the ceiling of any decode that keeps them), then two instruction counts under callgrind on the 16 MB mixed
# database: the filter's own instructions per record (filter_instructions.sh) and every
# instruction of an rbdump CSV export per row. It prints rbfilter_bench's report, whose last
# table holds the targets, with the second shape's targets and the two counts added to that table
# as targets of their own, and the machine's load average at the start and at the end. Then
# bench/speed_extras.py on the 256 MB mixed database: rbdump's --jobs 8 to standard output
# against --jobs 1, 1,000 small databases in one rbdump run against one run each, and the
# Python package's to_pandas() against pandas.read_csv (peak memory and rows/s; with
# --python-before DIR, against that build of the package too), with its own targets table.
#
#   bench/speed_round.sh BUILD_DIR [--quick] [--render-before N] [--python-before DIR]
#                        [RBFILTER_BENCH_ARGUMENT ...]
#
# BUILD_DIR is an optimised build with the benchmarks and rbdump. --quick runs 4 and 16 MB once
# each (the second shape at 16 MB) and counts the instructions on a 2 MB database (what CI does). --render-before is the
# export's instructions per row that the rendering target halves (by default 6243: the export
# of the 16 MB mixed database at ef40827^1, before rbdump's rendering was reworked, built as
# this script's BUILD_DIR is, a Release build with the benchmarks). Other arguments go to
# rbfilter_bench after the script's own, so that --sizes, --repeat or --seed given here win.
# The Python figures need the package in BUILD_DIR/python (-DRBFILTER_BUILD_PYTHON=ON), pandas
# and Debian's /usr/bin/python3; without the package they are left out.
# MB = 2^20 bytes.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: bench/speed_round.sh BUILD_DIR [--quick] [--render-before N] [ARGUMENT ...]" >&2
  exit 2
fi
build=$1
shift
here=$(dirname "$0")
bench="$build/bench/rbfilter_bench"
writer="$build/bench/rbfilter_bench_write"
rbdump="$build/tools/rbdump"
for program in "$bench" "$writer" "$rbdump"; do
  if [ ! -x "$program" ]; then
    echo "speed_round.sh: no $program (build with -DRBFILTER_BUILD_BENCH=ON and the tools)" >&2
    exit 2
  fi
done

sizes=16,256,1024 repeat=5 tool_repeat=3 counted_mb=16 render_before=6243 second_mb=256
extras_mb=256 extras_rounds=5 small=1000 python_before=()
passed=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) sizes=4,16 repeat=1 tool_repeat=1 counted_mb=2 second_mb=16 extras_mb=4 \
      extras_rounds=1 small=20 ;;
    --render-before)
      render_before=$2
      shift
      ;;
    --python-before)
      python_before=(--before-python-path "$2")
      shift
      ;;
    *) passed+=("$1") ;;
  esac
  shift
done

load() { cut -d' ' -f1-3 /proc/loadavg; }
work=$(mktemp -d "${TMPDIR:-/tmp}/speed-round-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "Speed round, $(date -u '+%Y-%m-%d %H:%M UTC'): load average (1, 5, 15 min) $(load) at the start"
echo

"$bench" --sizes "$sizes" --shapes mixed --repeat "$repeat" --tool-repeat "$tool_repeat" \
  --report "$work/bench.md" "${passed[@]}" >/dev/null
"$bench" --sizes "$second_mb" --shapes mixed32k --repeat "$repeat" --rbdump none \
  --report "$work/second.md" "${passed[@]}" >/dev/null

# The database of the two counts, written once.
read -r data rows _ < <("$writer" mixed "$counted_mb" "$work/db")
filter=$("$here/filter_instructions.sh" "$build" "$data" | sed -n 's/^filter instructions per record //p')
valgrind --tool=callgrind --callgrind-out-file="$work/rbdump.callgrind" \
  "$rbdump" export "$data" --format csv --jobs 1 --output "$work/csv" 2>"$work/valgrind.err"
render_total=$(sed -n 's/^summary: //p' "$work/rbdump.callgrind")
# A count that did not come out stops the run rather than reading as 0 instructions.
for count in "$filter" "$render_total" "$rows"; do
  if ! [[ $count =~ ^[0-9]+(\.[0-9]+)?$ ]] || [ "$rows" = 0 ]; then
    echo "speed_round.sh: an instruction count did not come out (filter '$filter'," \
      "rbdump '$render_total' for '$rows' rows; see $work)" >&2
    trap - EXIT
    exit 1
  fi
done

cat "$work/bench.md"
# The second shape's rows of its targets table, under the first one's.
sed -n '/^| target | case |/,$p' "$work/second.md" | tail -n +3
# Two more rows of the targets table, in its form: at most LIMIT, met or missed by how much.
row() { # TARGET MEASURED LIMIT
  awk -v target="$1" -v measured="$2" -v limit="$3" -v mb="$counted_mb" 'BEGIN {
    margin = limit - measured
    verdict = margin >= 0 ? "met by" : "**missed** by"
    if (margin < 0) margin = -margin
    printf "| %s | mixed %d MB | %.1f | %s %.1f (%.1f %%) |\n", target, mb, measured, verdict,
      margin, 100 * margin / limit
  }'
}
row "filter CPU instructions per record <= 600 (callgrind, in librbfilter.so)" "$filter" 600
render=$(awk -v total="$render_total" -v rows="$rows" 'BEGIN { printf "%.1f", total / rows }')
half=$(awk -v before="$render_before" 'BEGIN { printf "%.1f", before / 2 }')
row "rbdump CSV --jobs 1 instructions per row <= $half, half of $render_before (callgrind, whole process: $render_total for $rows rows)" "$render" "$half"
echo
echo "The second mixed shape ($second_mb MB, the exports left out):"
echo
sed -n '/^| shape | data MB | records |/,/^$/p' "$work/second.md"
echo "Load average (1, 5, 15 min) $(load) after rbfilter_bench, $(date -u '+%H:%M UTC')."
echo
read -r extras _ < <("$writer" mixed "$extras_mb" "$work/extras")
echo "Whole processes side by side on the $extras_mb MB mixed database ($extras):"
python3 "$here/speed_extras.py" --build "$build" --data "$extras" --rounds "$extras_rounds" \
  --small "$small" "${python_before[@]}"
echo
echo "Load average (1, 5, 15 min) $(load) at the end, $(date -u '+%H:%M UTC')."
