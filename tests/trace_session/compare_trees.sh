#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs two builds' trace_session over the same databases and compares the traces byte for byte:
# every SO call with its arguments and answer, every host read, seek and tell, and (when both
# tools have it) where FxStreamTell stands at every field and text routine. A change to the
# record path is checked by running it with the tool of the tree before the change as OLD.
#
#   tests/trace_session/compare_trees.sh OLD_TRACE_SESSION NEW_TRACE_SESSION BENCH_WRITE [WORK]
#
# BENCH_WRITE is rbfilter_bench_write (a build with the benchmarks). The databases: every bench
# shape at 1 MB, the sample, the kept hostile inputs, the sample's and the mixed shape's data
# files cut at every even length (the mixed one over its first 6 KB, where records straddle the
# first buffer ends), the sample's data and schema files with 1 to 4 bytes changed at random
# (250 each, seeded) and the mixed shape's data file likewise (100). When OLD prints no tells
# (a tool from before they were added), NEW's trace is compared up to them. Prints the number
# of cases and of differences, and the first differing cases; exits 1 when any differs.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: compare_trees.sh OLD_TRACE_SESSION NEW_TRACE_SESSION BENCH_WRITE [WORK]" >&2
  exit 2
fi
old=$1 new=$2 writer=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/compare-trees-XXXXXX")}
mkdir -p "$work/cases"
cases=$work/cases

# Each case is a directory holding DATA and SCHEMA.
add() { # NAME DATA SCHEMA
  mkdir -p "$cases/$1"
  cp "$2" "$cases/$1/DATA"
  cp "$3" "$cases/$1/SCHEMA"
}

for shape in mixed mixed32k text small scattered gapped; do
  "$writer" "$shape" 1 "$work/shape-$shape" >/dev/null
  add "shape-$shape" "$work/shape-$shape/BENCH2.RBF" "$work/shape-$shape/BENCH1.RBF"
done
add sample "$here/examples/sample/SHOP2.RBF" "$here/examples/sample/SHOP1.RBF"
for schema in "$here"/tests/hostile_inputs/*1.rbf; do
  name=$(basename "$schema" 1.rbf)
  add "hostile-$name" "${schema%1.rbf}2.rbf" "$schema"
done

python3 - "$cases" "$here/examples/sample" "$work/shape-mixed" <<'EOF'
import os, random, sys
cases, sample, mixed = sys.argv[1:4]
def read(path):
    with open(path, 'rb') as f:
        return f.read()
def put(name, data, schema):
    os.makedirs(os.path.join(cases, name), exist_ok=True)
    with open(os.path.join(cases, name, 'DATA'), 'wb') as f:
        f.write(data)
    with open(os.path.join(cases, name, 'SCHEMA'), 'wb') as f:
        f.write(schema)
sdata, sschema = read(os.path.join(sample, 'SHOP2.RBF')), read(os.path.join(sample, 'SHOP1.RBF'))
mdata, mschema = read(os.path.join(mixed, 'BENCH2.RBF')), read(os.path.join(mixed, 'BENCH1.RBF'))
for n in range(0, len(sdata), 2):
    put('cut-sample-%05d' % n, sdata[:n], sschema)
for n in range(64, 6144, 2):
    put('cut-mixed-%05d' % n, mdata[:n], mschema)
rng = random.Random(26)
def mutate(blob):
    b = bytearray(blob)
    for _ in range(rng.randint(1, 4)):
        b[rng.randrange(len(b))] = rng.randrange(256)
    return bytes(b)
for i in range(250):
    put('mutated-sample-data-%03d' % i, mutate(sdata), sschema)
    put('mutated-sample-schema-%03d' % i, sdata, mutate(sschema))
for i in range(100):
    put('mutated-mixed-data-%03d' % i, mutate(mdata), mschema)
EOF

# The trace up to the fourth session, for a tool that has none.
upToTells() { awk '/^== tells from the field routines$/ { exit } { print }' | sed '$d'; }

total=0 differ=0
shown=()
for dir in "$cases"/*/; do
  name=$(basename "$dir")
  total=$((total + 1))
  "$old" "$dir/DATA" "$dir/SCHEMA" >"$work/old.txt" 2>&1 || true
  "$new" "$dir/DATA" "$dir/SCHEMA" >"$work/new.txt" 2>&1 || true
  if ! grep -q '^== tells from the field routines$' "$work/old.txt"; then
    upToTells <"$work/new.txt" >"$work/new-cut.txt"
    mv "$work/new-cut.txt" "$work/new.txt"
  fi
  if ! cmp -s "$work/old.txt" "$work/new.txt"; then
    differ=$((differ + 1))
    [ ${#shown[@]} -lt 10 ] && shown+=("$name")
  fi
done
echo "compare_trees: $total cases, $differ differ"
for name in "${shown[@]}"; do echo "  differs: $name"; done
[ "$differ" = 0 ]
