#!/bin/sh
# SPDX-License-Identifier: MIT
# Many small databases converted by one rbdump run against one rbdump process per database:
# milliseconds a database for each, and whether the outputs are the same byte for byte.
#
#   bench/many_databases.sh [RBDUMP [MAKE_SAMPLE]]    (N=1000 FORMAT=csv ROUNDS=3 JOBS=8)
#
# BASE=OTHER_RBDUMP also times one process of OTHER_RBDUMP per database (an older build), whose
# output must be the same.
#
# The databases are the sample database (examples/make_sample), N copies under names of their
# own. Each figure is the median of ROUNDS rounds; the machine's load is printed with them.
set -eu
RBDUMP=${1:-build/default/tools/rbdump}
MAKE_SAMPLE=${2:-build/default/examples/make_sample}
N=${N:-1000}
FORMAT=${FORMAT:-csv}
ROUNDS=${ROUNDS:-3}
JOBS=${JOBS:-8}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$MAKE_SAMPLE" "$work/gen" >/dev/null
mkdir "$work/dbs"
i=1
while [ "$i" -le "$N" ]; do
    name=$(printf 'D%04d' "$i")
    cp "$work/gen/SHOP2.RBF" "$work/dbs/${name}2.RBF"
    cp "$work/gen/SHOP1.RBF" "$work/dbs/${name}1.RBF"
    i=$((i + 1))
done

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
per_db() { awk -v ns="$1" -v n="$N" 'BEGIN { printf "%.3f", ns / n / 1e6 }'; }

one_run() {  # $1: output directory, $2: jobs
    "$RBDUMP" export --format "$FORMAT" --jobs "$2" --output "$1" "$work/dbs/" 2>/dev/null
}
each_run() {  # $1: output directory, $2: rbdump
    for db in "$work"/dbs/*2.RBF; do
        stem=${db##*/}
        stem=${stem%.RBF}
        "$2" export --format "$FORMAT" --jobs 1 --output "$1/$stem" "$db"
    done
}

: >"$work/t_each"
: >"$work/t_one"
: >"$work/t_jobs"
: >"$work/t_base"
r=1
while [ "$r" -le "$ROUNDS" ]; do
    rm -rf "$work/each" "$work/one" "$work/jobs"
    if [ -n "${BASE:-}" ]; then
        rm -rf "$work/base"
        tb=$(now); each_run "$work/base" "$BASE"; echo $(($(now) - tb)) >>"$work/t_base"
    fi
    t0=$(now); each_run "$work/each" "$RBDUMP"; t1=$(now)
    one_run "$work/one" 1; t2=$(now)
    one_run "$work/jobs" "$JOBS"; t3=$(now)
    echo $((t1 - t0)) >>"$work/t_each"
    echo $((t2 - t1)) >>"$work/t_one"
    echo $((t3 - t2)) >>"$work/t_jobs"
    r=$((r + 1))
done

same=identical
diff -r "$work/each" "$work/one" >/dev/null || same=DIFFERENT
diff -r "$work/each" "$work/jobs" >/dev/null || same=DIFFERENT
if [ -n "${BASE:-}" ]; then diff -r "$work/each" "$work/base" >/dev/null || same=DIFFERENT; fi
echo "databases: $N copies of the sample ($FORMAT), $ROUNDS rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "one process per database: $(per_db "$(median <"$work/t_each")") ms a database"
[ -z "${BASE:-}" ] ||
    echo "one process per database ($BASE): $(per_db "$(median <"$work/t_base")") ms a database"
echo "one run, --jobs 1:        $(per_db "$(median <"$work/t_one")") ms a database"
echo "one run, --jobs $JOBS:        $(per_db "$(median <"$work/t_jobs")") ms a database"
echo "outputs: $same"
[ "$same" = identical ]
