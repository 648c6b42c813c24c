#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs two rbdump builds over the same exports and reports every difference in standard output,
# standard error, exit status or the files written with --output.
#   tools/dev/compare-exports.sh OLD_RBDUMP NEW_RBDUMP DB...
# Each database is exported in every format, with each option set below, to standard output
# and to a directory (one table at a time and four at once). Prints one line per difference and exits 1 if there was any.
set -u
old=$(realpath "$1") new=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

option_sets=(
    ""
    "--null NULL"
    "--raw"
    "--decimal-scale 3"
    "--encoding raw"
    "--delimiter ;"
    "--delimiter -"
    "--quote all"
    "--quote all --null NULL"
    "--no-header --line-ending lf --bom"
    "--date-format %d.%m.%Y --time-format %H.%M"
    "--as-host"
    "--as-host --null NULL --raw"
)
formats=(csv tsv json ndjson sql pgcopy)

differences=0 runs=0 not_applicable=0
run() { # NAME RBDUMP ARGS...: leaves NAME.out, NAME.err, NAME.rc and NAME.sums (of dir)
    local name=$1 tool=$2
    shift 2
    rm -rf "$work/dir"
    (cd "$work" && "$tool" "$@" >"$name.out" 2>"$name.err"; echo $? >"$name.rc")
    (cd "$work" && find dir -type f 2>/dev/null | sort | xargs -r md5sum >"$name.sums")
}
compare() { # LABEL ARGS...
    local label=$1
    shift
    run new "$new" "$@"
    # An option that the format does not take is refused by a build that knows so (status 2,
    # "is not for --format"): there is nothing to compare.
    if [ "$(cat "$work/new.rc")" = 2 ] && grep -q "is not for --format" "$work/new.err"; then
        not_applicable=$((not_applicable + 1))
        return
    fi
    run old "$old" "$@"
    runs=$((runs + 1))
    sed -i "s|$old|RBDUMP|g" "$work/old.err"
    sed -i "s|$new|RBDUMP|g" "$work/new.err"
    for part in out err rc sums; do
        if ! cmp -s "$work/old.$part" "$work/new.$part"; then
            echo "differs ($part): $label"
            differences=$((differences + 1))
        fi
    done
}

for db in "$@"; do
    db=$(realpath "$db")
    for format in "${formats[@]}"; do
        for options in "${option_sets[@]}"; do
            # shellcheck disable=SC2086 # the option sets are split on purpose
            compare "$db --format $format $options" export "$db" --format "$format" $options
            # shellcheck disable=SC2086
            compare "$db --format $format $options --output" export "$db" --format "$format" \
                $options --jobs 1 --output dir
            # shellcheck disable=SC2086
            compare "$db --format $format $options --jobs 4 --output" export "$db" \
                --format "$format" $options --jobs 4 --output dir
        done
    done
done
echo "$runs runs, $differences differences ($not_applicable not run: an option the format does not take)"
[ "$differences" -eq 0 ]
