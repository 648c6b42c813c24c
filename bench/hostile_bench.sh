#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memory and time on hostile catalogs: peak resident memory and wall time of every rbdump
# command, and of Python's rbfilter.open, on the databases of rbfilter_bench_write_hostile
# (65,535 tables naming the same 200 column records, naming overlapping runs of them, and 65,535
# tables of one column and one row). Each figure is set against the bounds docs/robustness.md
# states: peak memory at most 64 MB plus 8 times the two files' sizes; a command on several
# threads within 3 times its --jobs 1 time; and every command's time linear in the tables,
# that is within 3 times its time on the same catalogs of half as many tables (a quadratic
# path takes 4 times). Times under half a second are not judged. Prints a Markdown table;
# exits 1 when a figure is over its bound.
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
"$build/bench/rbfilter_bench_write_hostile" "$scratch/half" 32767 > "$scratch/written-half"
has_sqlite=0
if "$rbdump" sqlite --help > /dev/null 2>&1; then has_sqlite=1; fi

over=0
# run COMMAND...: sets seconds and kb; the command's output goes to a scratch file. Fails (with
# what the command said in failure) when the command fails.
run() {
  rm -f "$scratch/out.sqlite" "$scratch/out.html"
  if ! /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" > "$scratch/out" 2> "$scratch/err"
  then
    failure=$(head -c 200 "$scratch/err" | tr '\n' ' ')
    return 1
  fi
  read -r seconds kb < "$scratch/time"
}
# slower A B: whether A seconds is over 3 times B (and over half a second).
slower() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > 3 * b && a > 0.5) }'; }

# Each command's words: DB stands for the data file, OUT for a scratch output name. A command
# that runs on several threads is followed by its --jobs 1 form, after a |.
commands=("tables|tables --jobs 1" "tables --json|tables --json --jobs 1" "schema"
          "schema --json" "encodings" "view --force -o OUT.html"
          "export --format ndjson --jobs 4|export --format ndjson --jobs 1"
          "export --format json --jobs 4|export --format json --jobs 1"
          "export --format sql --jobs 4|export --format sql --jobs 1"
          "export --format pgcopy --jobs 4|export --format pgcopy --jobs 1")
if [ "$has_sqlite" = 1 ]; then
  commands+=("sqlite --force DB OUT.sqlite|sqlite --jobs 1 --force DB OUT.sqlite")
fi
# words PATTERN DB: the command's words, DB and OUT put in.
words() {
  local w out=()
  for w in $1; do
    case $w in
      DB) out+=("$2") ;;
      OUT.*) out+=("$scratch/out.${w#OUT.}") ;;
      *) out+=("$w") ;;
    esac
  done
  case " $1 " in *" DB "*) ;; *) out+=("$2") ;; esac
  printf '%s\n' "${out[@]}"
}
# runs LABEL PATTERN DB: the command run; sets seconds, kb; prints a failure row on failure.
runs() {
  local args
  mapfile -t args < <(words "$2" "$3")
  if ! run "$rbdump" "${args[@]}"; then
    echo "| $1 | failed: $failure | | | | |"
    over=1
    return 1
  fi
}

echo "| command | seconds | peak RSS KB | memory bound | against --jobs 1 | against half the tables |"
echo "|---|---|---|---|---|---|"
exec 3< "$scratch/written-half"
while read -r data data_bytes schema_bytes; do
  read -r half _ <&3
  kind=$(basename "$(dirname "$data")")
  bound=$(( 65536 + 8 * (data_bytes + schema_bytes) / 1024 ))
  for entry in "${commands[@]}"; do
    command=${entry%%|*}
    one=; [ "$entry" != "$command" ] && one=${entry#*|}
    label="$kind: ${command//OUT/out}"
    runs "$label" "$command" "$half" || continue
    half_seconds=$seconds
    runs "$label" "$command" "$data" || continue
    memory=ok
    if [ "$kb" -gt "$bound" ]; then memory="OVER ($bound KB)"; over=1; fi
    linear="$half_seconds: ok"
    if slower "$seconds" "$half_seconds"; then linear="$half_seconds: OVER (3 x)"; over=1; fi
    jobs=
    if [ -n "$one" ]; then
      full_seconds=$seconds full_kb=$kb
      runs "$kind: ${one//OUT/out}" "$one" "$data" || continue
      jobs="$seconds: ok"
      if slower "$full_seconds" "$seconds"; then jobs="$seconds: OVER (3 x)"; over=1; fi
      seconds=$full_seconds kb=$full_kb
    fi
    echo "| $label | $seconds | $kb | $memory | $jobs | $linear |"
  done
  if [ -n "$python_dir" ]; then
    if run env PYTHONPATH="$python_dir" /usr/bin/python3 \
        -c 'import sys, rbfilter; db = rbfilter.open(sys.argv[1]); print(len(db.tables))' \
        "$data"; then
      memory=ok
      if [ "$kb" -gt "$bound" ]; then memory="OVER ($bound KB)"; over=1; fi
      echo "| $kind: python rbfilter.open | $seconds | $kb | $memory | | |"
    else
      echo "| $kind: python rbfilter.open | failed: $failure | | | | |"
      over=1
    fi
  fi
  echo "| ($kind: data $data_bytes bytes, schema $schema_bytes bytes; half: 32,767 tables) | | | | | |"
done < "$scratch/written"
exit $over
