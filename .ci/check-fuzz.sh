#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Robustness checks, run by .ci/check after the main builds:
#   1. LeakSanitizer is on in the asan build: a program built with that build's flags that
#      leaks a block must be reported (the asan test run counts on it).
#   2. The fuzz targets of fuzz/ (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) are
#      built with clang in build/fuzz and each run from its seed corpus for FUZZ_SECONDS
#      (default 60), all at once; the reader's targets run on the session's seeds. The corpora grow in build/fuzz/corpus/; anything found is
#      written to build/fuzz/artifacts/ and fails the check.
#   3. valgrind over rbdump (the plain build, build/default) on the sample database, which must
#      be clean and succeed, and on damaged copies of it, which must be clean whatever rbdump
#      answers. Skipped, with a note, while the tools or the sample are not there.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-fuzz: $*" >&2; exit 1; }

# ---------------------------------------------------------------- 1. LeakSanitizer
asan_cache=build/asan/CMakeCache.txt
[ -f "$asan_cache" ] || cmake --preset asan -DRBFILTER_BUILD_TOOLS=OFF >/dev/null
asan_flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$asan_cache")
cat >"$work/leak.cpp" <<'EOF'
#include <cstdlib>
void *volatile g_block;
__attribute__((noinline)) void Lose() { g_block = std::malloc(37); g_block = nullptr; }
int main() { Lose(); }
EOF
# shellcheck disable=SC2086
clang++ $asan_flags "$work/leak.cpp" -o "$work/leak"
if "$work/leak" 2>"$work/leak.err"; then fail "a leak went unreported: LeakSanitizer is off"; fi
grep -q "LeakSanitizer: detected memory leaks" "$work/leak.err" ||
  fail "the leaking program failed without a LeakSanitizer report: $(head -3 "$work/leak.err")"
echo "LeakSanitizer: on in the asan build"

# ---------------------------------------------------------------- 2. fuzzing
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRBFILTER_BUILD_FUZZ=ON -DRBFILTER_BUILD_TOOLS=OFF -DRBFILTER_BUILD_TESTS=OFF \
  -DRBFILTER_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
mkdir -p "$build/artifacts"
declare -A max_len=([session]=16384 [stream]=8192 [reader]=16384 [recovery]=16384 [sqlite]=16384)
declare -A seeds=([session]=session [stream]=stream [reader]=session [recovery]=session
  [sqlite]=session)
targets=(session stream reader recovery)
[ -x "$build/fuzz/fuzz_sqlite" ] && targets+=(sqlite)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  "$build/fuzz/fuzz_$target" "$build/corpus/$target" "$build/fuzz/seeds/${seeds[$target]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$target]}" \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
    >"$build/fuzz_$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    grep -E "^#[0-9]+[[:space:]]+DONE" "$build/fuzz_$target.log" | sed "s/^/fuzz_$target: /" || true
  else
    status=1
    echo "fuzz_$target failed; the input is in $build/artifacts/:" >&2
    grep -E "ERROR|broken|SUMMARY" "$build/fuzz_$target.log" | head -5 >&2
  fi
done
[ "$status" = 0 ] || fail "fuzzing found a failure"

# ---------------------------------------------------------------- 3. valgrind over rbdump
sample=examples/sample/SHOP2.RBF
if [ ! -f tools/CMakeLists.txt ] || [ ! -f "$sample" ]; then
  echo "valgrind: skipped (tools/ or $sample not there yet)"
  exit 0
fi
rbdump=build/default/tools/rbdump
if [ ! -x "$rbdump" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target rbdump -j "$jobs"
fi
grind() {  # grind <valgrind error status> <rbdump arguments...>
  local code=$1
  shift
  valgrind -q --error-exitcode="$code" --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --suppressions=fuzz/valgrind.supp \
    "$rbdump" "$@" >/dev/null
}
for command in "export --format json" "export --format ndjson" "trace" "tables" "encodings" \
  "--encoding auto export --format json"; do
  # shellcheck disable=SC2086
  grind 1 $command "$sample" || fail "valgrind or rbdump failed: rbdump $command $sample"
done
# Damaged copies: the data file and the schema file cut short, and each filled with a pattern.
schema=examples/sample/SHOP1.RBF
damaged=0
for how in data-half schema-half data-pattern schema-pattern; do
  dir=$work/$how
  mkdir -p "$dir"
  cp "$sample" "$schema" "$dir/"
  file=$dir/SHOP2.RBF
  case $how in schema-*) file=$dir/SHOP1.RBF ;; esac
  size=$(stat -c %s "$file")
  case $how in
    *-half) truncate -s $((size / 2)) "$file" ;;
    *-pattern)  # every seventh byte flipped
      perl -0777 -pi -e 'for (my $i = 0; $i < length; $i += 7) { substr($_, $i, 1) ^= "\x5A" }' \
        "$file" ;;
  esac
  set +e
  grind 99 export --format json "$dir/SHOP2.RBF"
  code=$?
  set -e
  [ "$code" != 99 ] || fail "valgrind reported errors for rbdump on the $how copy"
  damaged=$((damaged + 1))
done
echo "valgrind: rbdump clean on the sample and on $damaged damaged copies"
