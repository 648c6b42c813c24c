#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of rbdump, driven as bash drives it: COMP_WORDS and COMP_CWORD set, the
# function called, COMPREPLY compared.
#   completion_check.sh COMPLETION_SCRIPT RBDUMP SAMPLE_DATA_FILE
set -euo pipefail
script=$1 rbdump=$2 sample=$3
# shellcheck source=/dev/null
source "$script"
failures=0
# expect "WANTED|WORDS|" WORD...: the completions of the last word, in order, each followed by |.
expect() {
  local wanted=$1 got
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _rbdump
  got=$(printf '%s|' "${COMPREPLY[@]}")
  [ ${#COMPREPLY[@]} -gt 0 ] || got=
  if [ "$got" != "$wanted" ]; then
    echo "completing '${*:2}': got '$got', wanted '$wanted'" >&2
    failures=$((failures + 1))
  fi
}
# has WORD WORDS...: WORD is among the completions.
has() {
  local word=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _rbdump
  local c
  for c in "${COMPREPLY[@]}"; do [ "$c" = "$word" ] && return; done
  echo "completing '${*:2}': no '$word' among ${#COMPREPLY[@]} completions" >&2
  failures=$((failures + 1))
}

expect 'tables|schema|export|sqlite|sql|trace|view|encodings|' "$rbdump" ''
expect '--output|' "$rbdump" view --o
expect 'export|' "$rbdump" ex
expect 'schema|' "$rbdump" --encoding CP437 sch
expect '--type|--encoding|--schema|--filter|--help|--version|--format|--output|--file|--force|--null|--raw|--decimal-scale|--jobs|--as-host|--dialect|--no-header|--delimiter|--line-ending|--quote|--inert-formulas|--bom|--date-format|--time-format|' \
  "$rbdump" export --
expect '--sql|' "$rbdump" schema --sq
expect '--json|--jobs|' "$rbdump" tables --j
expect '--force|' "$rbdump" sqlite --fo
expect '--jobs|' "$rbdump" sqlite --jo
expect '' "$rbdump" export --jobs ''
expect 'sql|' "$rbdump" export --format sq
expect 'pgcopy|' "$rbdump" export --format p
expect 'xlsx|' "$rbdump" export --format x
expect 'sqlite|postgres|mysql|' "$rbdump" schema --sql ''
expect 'postgres|' "$rbdump" export --format sql --dialect p
expect 'lf|crlf|' "$rbdump" export --line-ending ''
expect 'all|needed|' "$rbdump" export --quote ''
expect '' "$rbdump" export --delimiter ''
expect '--names|' "$rbdump" tables --n
expect 'csv|' "$rbdump" export --format c
expect '1210|1211|' "$rbdump" --type ''
has raw "$rbdump" --encoding ''
has auto "$rbdump" --encoding ''
has CP850 "$rbdump" --encoding CP8
# Table names, read from the database: after the data file of schema and export.
expect 'CUSTOMER|PRODUCT|ORDERS|ARCHIVE|' "$rbdump" export "$sample" ''
expect 'ORDERS|' "$rbdump" export --format json "$sample" CUSTOMER O
expect 'ORDERS|' "$rbdump" export --jobs 4 "$sample" CUSTOMER O
expect 'CUSTOMER|' "$rbdump" --encoding raw schema "$sample" C
expect 'CUSTOMER|PRODUCT|ORDERS|ARCHIVE|' "$rbdump" schema "$sample" ORDERS ''
expect 'ORDERS|' "$rbdump" schema --sql postgres "$sample" O
expect 'ORDERS|' "$rbdump" export --format sql --dialect mysql --delimiter ';' "$sample" O
# sqlite: the data file, then the file to write, then table names.
has "$sample" "$rbdump" sqlite "$sample" "$sample"
expect 'ORDERS|' "$rbdump" sqlite --force "$sample" out.sqlite O
expect '' "$rbdump" tables "$sample" ''
expect 'ORDERS|' "$rbdump" view "$sample" O
# --schema is a file, and the names are read with the schema file it names: here the data file
# has none beside it.
elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"' EXIT
cp "$sample" "$elsewhere/OTHER2.RBF"
schema_file="$(dirname "$sample")/SHOP1.RBF"
has "$schema_file" "$rbdump" --schema "${schema_file%1.RBF}"
expect 'CUSTOMER|' "$rbdump" --schema "$schema_file" schema "$elsewhere/OTHER2.RBF" C
expect '' "$rbdump" schema "$elsewhere/OTHER2.RBF" C
# A data file that is none gives no names, and no message on the terminal.
expect '' "$rbdump" export /nonexistent/X2.RBF ''

[ "$failures" = 0 ] || exit 1
echo "bash completion: all cases complete as expected"
