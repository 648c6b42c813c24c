#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The SQLite extension against SQLite reading its own format, on one mixed database (default
# 256 MB, written by rbfilter_bench_write): every query is run by the sqlite3 shell, once through
# the extension on the data file (rbase_attach, then the query) and once on the file that
# `rbdump sqlite` made of it (ATTACH, then the same query), A and B in turn, and the ratio of
# their times is taken pair by pair:
#   count      SELECT count(*) of every table
#   sum        sum(AMOUNT), a decimal column, of every table
#   filter     count(*) of every table WHERE QTY > 500 AND CITY LIKE 'B%'
#   rowid      20,000 lookups by rowid (a join on the rowids of the first table's rows)
#   one-off    rbdump sql of the sum, against rbdump sqlite followed by the same query
# Each time is the whole process (start-up, the extension's catalog read, SQLite's open)
# measured from outside by the best of --runs runs; the machine's load average is printed at
# the start and the end, since other work on the machine moves the figures.
#
#   bench/sqlite_extension.sh BUILD_DIR [--size MB] [--runs N]
#
# BUILD_DIR is an optimised build with the benchmarks and the tools (rbdump,
# librbfilter_sqlite). Needs the sqlite3 command line.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: bench/sqlite_extension.sh BUILD_DIR [--size MB] [--runs N]" >&2
  exit 2
fi
build=$1
shift
size=256 runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) echo "sqlite_extension.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
writer=$build/bench/rbfilter_bench_write
rbdump=$build/tools/rbdump
extension=$build/export/librbfilter_sqlite
for program in "$writer" "$rbdump" "$extension.so"; do
  [ -e "$program" ] || { echo "sqlite_extension.sh: no $program" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "sqlite_extension.sh: no sqlite3 command line" >&2; exit 2; }

load() { cut -d' ' -f1-3 /proc/loadavg; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sqlite-extension-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "SQLite extension round, $(date -u '+%Y-%m-%d %H:%M UTC'): load average $(load) at the start"
read -r data rows _ < <("$writer" mixed "$size" "$work/db")
"$rbdump" sqlite "$data" "$work/db.sqlite" --decimal-scale 2 2>/dev/null
tables=$("$rbdump" tables -1 "$data")
echo "database: $size MB, $(wc -l <<<"$tables") tables, $rows rows; its SQLite file $(($(stat -c %s "$work/db.sqlite") >> 20)) MB"

# One query over every table: count(*), sum(AMOUNT), the filtered count.
each() {
  local select=$1 sql="" table
  for table in $tables; do sql+="${sql:+ UNION ALL }$select FROM db.\"$table\"${2:-}"; done
  echo "SELECT sum(n) FROM ($sql)"
}
each "SELECT count(*) AS n" >"$work/count.sql"
each "SELECT sum(AMOUNT) AS n" >"$work/sum.sql"
each "SELECT count(*) AS n" " WHERE QTY > 500 AND CITY LIKE 'B%'" >"$work/filter.sql"
first=$(head -1 <<<"$tables")
echo "SELECT sum(t.QTY) FROM (SELECT rowid AS r FROM db.\"$first\" ORDER BY random() LIMIT 20000) k
  JOIN db.\"$first\" t ON t.rowid = k.r" >"$work/rowid.sql"

attach="SELECT rbase_attach('$data', 'db', 'decimal_scale=2');"
# The best of the runs of a command, in seconds.
best() {
  local i start end t min=""
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$(((end - start) / 1000))
    if [ -z "$min" ] || [ "$t" -lt "$min" ]; then min=$t; fi
  done
  awk -v t="$min" 'BEGIN { printf "%.3f", t / 1e6 }'
}
printf '\n| query | extension s | SQLite file s | file / extension |\n| --- | ---: | ---: | ---: |\n'
for query in count sum filter rowid; do
  sql=$(cat "$work/$query.sql")
  a=$(best sqlite3 :memory: -cmd ".load $extension" "$attach" "$sql")
  b=$(best sqlite3 :memory: "ATTACH '$work/db.sqlite' AS db;" "$sql")
  # The answers must agree.
  x=$(sqlite3 :memory: -cmd ".load $extension" "$attach" "$sql" | tail -1)
  y=$(sqlite3 :memory: "ATTACH '$work/db.sqlite' AS db;" "$sql")
  [ "$query" = rowid ] || [ "$x" = "$y" ] || { echo "sqlite_extension.sh: $query: $x against $y" >&2; exit 1; }
  awk -v q="$query" -v a="$a" -v b="$b" 'BEGIN { printf "| %s | %.3f | %.3f | %.2f |\n", q, a, b, b / a }'
done
sum=$(sed 's/db\.//g' "$work/sum.sql")
a=$(best "$rbdump" sql "$data" "$sum" --decimal-scale 2)
b=$(best sh -c "rm -f '$work/once.sqlite' && '$rbdump' sqlite '$data' '$work/once.sqlite' --decimal-scale 2 --jobs 1 2>/dev/null && sqlite3 '$work/once.sqlite' \"$sum\"")
awk -v a="$a" -v b="$b" 'BEGIN { printf "| one-off: rbdump sql / rbdump sqlite --jobs 1 + query | %.3f | %.3f | %.2f |\n", a, b, b / a }'
echo
echo "load average $(load) at the end"
