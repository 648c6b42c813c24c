#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The 32-bit targets.
#   linux32: the library and the whole test suite built with g++ -m32, and run.
#   windows: rbfilter.dll and the test suite cross-built with mingw-w64 (i686), the tests run
#            under wine; ctest's DllImage test checks the DLL's exports, imports and version
#            resource from its PE headers.
# Then Windows programs, run under wine, must give the exit status and print the bytes that
# their native builds give: minimal_host over rbfilter.dll against minimal_host over
# librbfilter.so, on the sample database and on damaged copies of it; and with the tools,
# rbdump.exe against rbdump (linked, and loading the filter itself) and make_sample.exe against
# make_sample.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true  # the server of this script's own prefix
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-windows: $*" >&2; exit 1; }
timings=()
timed() {  # timed LABEL COMMAND...: runs the command and records how long it took
  local label=$1 start=$SECONDS
  shift
  "$@"
  timings+=("$label $((SECONDS - start))s")
}

# The tools (host/, tools/, examples/) come with tools/CMakeLists.txt; the variables override.
tools=OFF
[ -f tools/CMakeLists.txt ] && tools=ON
linux32_tools=${RBFILTER_LINUX32_TOOLS:-$tools}
windows_tools=${RBFILTER_WINDOWS_TOOLS:-$tools}

echo "== linux32 (tools $linux32_tools)"
timed linux32-configure cmake --preset linux32 -DRBFILTER_BUILD_TOOLS="$linux32_tools" >/dev/null
timed linux32-build cmake --build --preset linux32 -j "$jobs"
file -L build/linux32/librbfilter.so | grep -q "ELF 32-bit LSB shared object, Intel 80386" ||
  fail "build/linux32/librbfilter.so is not a 32-bit x86 library"
timed linux32-test ctest --preset linux32 -j "$jobs"

echo "== windows (tools $windows_tools)"
timed wine-prefix wineboot -i
timed windows-configure cmake --preset windows -DRBFILTER_BUILD_TOOLS="$windows_tools" >/dev/null
timed windows-build cmake --build --preset windows -j "$jobs"
# A test whose process fails is run once more: wine has been seen to crash a test program
# after its tests had passed, while it exited (rarely, on a busy machine).
timed windows-test ctest --preset windows -j "$jobs" --repeat until-pass:2

echo "== windows programs against native ones"
win_bin=$root/build/windows/bin
native_build=$root/build/default
[ -f "$win_bin/rbfilter.dll" ] || fail "no rbfilter.dll in $win_bin"
if [ ! -f "$native_build/librbfilter.so" ] ||
   { [ "$windows_tools" = ON ] && [ ! -x "$native_build/tools/rbdump" ]; }; then
  cmake --preset default -DRBFILTER_BUILD_TOOLS="$windows_tools" >/dev/null
  cmake --build --preset default -j "$jobs"
fi

# minimal_host is plain C99 over the public header: built here as any host would build it,
# against the DLL on Windows and against the shared library natively.
minimal=$work/minimal
mkdir -p "$minimal"
cp "$win_bin/rbfilter.dll" "$minimal/"
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -D__USE_MINGW_ANSI_STDIO=1 -static \
  -I include -I build/windows/generated examples/minimal_host.c "$win_bin/rbfilter.dll" \
  -o "$minimal/minimal_host.exe"
gcc -std=c99 -Wall -Wextra -Werror -I include -I "$native_build/generated" examples/minimal_host.c \
  -L "$native_build" -lrbfilter -Wl,-rpath,"$native_build" -o "$minimal/minimal_host"
# And as a 32-bit Linux host, against the linux32 build of the library.
gcc -m32 -std=c99 -Wall -Wextra -Werror -I include -I build/linux32/generated \
  examples/minimal_host.c -L "$root/build/linux32" -lrbfilter -Wl,-rpath,"$root/build/linux32" \
  -o "$minimal/minimal_host32"

# The databases: the shipped sample (written by the database builder), or the builder's
# sample written afresh where the tree has no copy.
dbs=$work/db
mkdir -p "$dbs"
if compgen -G "examples/sample/*.RBF" >/dev/null; then
  cp examples/sample/*.RBF "$dbs/"
elif [ -x "$native_build/examples/make_sample" ]; then
  "$native_build/examples/make_sample" "$dbs"
else
  fail "no sample database: neither examples/sample/ nor make_sample"
fi
# Data files end in 2.RBF, their schema files beside them in 1.RBF.
schema_of() { echo "${1%2.RBF}1.RBF"; }
data_files=()
for f in "$dbs"/*2.RBF; do
  [ -f "$f" ] && [ -f "$(schema_of "$f")" ] && data_files+=("$(basename "$f")")
done
[ ${#data_files[@]} -gt 0 ] || fail "no data file with its schema file in $dbs"

compared=0
# compare_runs DIR: the commands native_cmd and windows_cmd (arrays), run in DIR, give the
# same exit status and the same bytes on standard output.
compare_runs() {
  local dir=$1 native_status=0 windows_status=0
  (cd "$dir" && timeout 60 "${native_cmd[@]}" >"$work/native.out" 2>/dev/null) ||
    native_status=$?
  (cd "$dir" && timeout 60 wine "${windows_cmd[@]}" >"$work/windows.out" 2>/dev/null) ||
    windows_status=$?
  local what="${windows_cmd[*]##*/} (in $dir)"
  # wine itself now and then ends a program with 1 on a loaded machine (its explorer process
  # fails to start): a difference counts only when a second run under wine gives it again.
  if [ "$native_status" != "$windows_status" ] || ! cmp -s "$work/native.out" "$work/windows.out"; then
    echo "check-windows: $what differs from the native run; running it under wine again" >&2
    windows_status=0
    (cd "$dir" && timeout 60 wine "${windows_cmd[@]}" >"$work/windows.out" 2>/dev/null) ||
      windows_status=$?
  fi
  [ "$native_status" != 124 ] || fail "${native_cmd[*]} timed out (in $dir)"
  [ "$native_status" = "$windows_status" ] ||
    fail "$what exits with $windows_status, natively with $native_status"
  cmp -s "$work/native.out" "$work/windows.out" || {
    diff <(od -c "$work/native.out") <(od -c "$work/windows.out") | head -20 >&2
    fail "$what prints other bytes than natively"
  }
  compared=$((compared + 1))
}
# same_output DIR NATIVE WINDOWS ARGS...: both programs with the same arguments.
same_output() {
  local dir=$1
  native_cmd=("$2" "${@:4}")
  windows_cmd=("$3" "${@:4}")
  compare_runs "$dir"
}

# put_byte FILE OFFSET VALUE: overwrites one byte.
put_byte() {
  printf '%b' "\\0$(printf '%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

compare_minimal_host() {
  local data schema victim size count offset cut n=0 i=0
  local -a offsets
  for data in "${data_files[@]}"; do
    same_output "$dbs" "$minimal/minimal_host" "$minimal/minimal_host.exe" "$data"
  done
  # Files over 2 GiB: a data file followed by 3 GiB of nothing reads as the file itself, on
  # the 32-bit hosts too (Windows, and Linux built with -m32).
  for data in "${data_files[@]}"; do
    mkdir -p "$work/large"
    cp "$dbs/$data" "$dbs/$(schema_of "$data")" "$work/large/"
    truncate -s 3G "$work/large/$data"
    same_output "$work/large" "$minimal/minimal_host" "$minimal/minimal_host.exe" "$data"
    (cd "$dbs" && "$minimal/minimal_host" "$data") >"$work/small.out" 2>&1 || true
    for host in minimal_host minimal_host32; do
      (cd "$work/large" && "$minimal/$host" "$data") >"$work/large.out" 2>&1 ||
        fail "$host exits with $? on a data file of 3 GiB"
      cmp -s "$work/small.out" "$work/large.out" ||
        fail "$host reads a data file of 3 GiB otherwise than the file it begins with"
    done
    rm -rf "$work/large"
  done
  # Damaged copies: in the data file and in the schema file alike, single bytes overwritten at
  # 32 places spread over the bytes that are not zero (where the structures and values lie),
  # and the file cut short.
  for data in "${data_files[@]}"; do
    schema=$(schema_of "$data")
    for victim in "$data" "$schema"; do
      mapfile -t offsets < <(od -An -v -tu1 -w1 "$dbs/$victim" | awk '$1 != 0 { print NR - 1 }')
      count=${#offsets[@]}
      for ((i = 0; i < count; i += (count + 31) / 32)); do
        offset=${offsets[i]}
        n=$((n + 1))
        mkdir -p "$work/damaged/$n"
        cp "$dbs/$data" "$dbs/$schema" "$work/damaged/$n/"
        put_byte "$work/damaged/$n/$victim" "$offset" $(( (offset * 37 + 0x5A) % 256 ))
        same_output "$work/damaged/$n" "$minimal/minimal_host" "$minimal/minimal_host.exe" "$data"
      done
      size=$(stat -c %s "$dbs/$victim")
      for cut in 1 3 5 7; do
        n=$((n + 1))
        mkdir -p "$work/damaged/$n"
        cp "$dbs/$data" "$dbs/$schema" "$work/damaged/$n/"
        truncate -s $(( size * cut / 8 )) "$work/damaged/$n/$victim"
        same_output "$work/damaged/$n" "$minimal/minimal_host" "$minimal/minimal_host.exe" "$data"
      done
    done
  done
}
timed compare-minimal-host compare_minimal_host

compare_tools() {
  local rbdump=$native_build/tools/rbdump rbdump_exe=$win_bin/rbdump.exe data table
  if [ ! -x "$rbdump" ] || [ ! -x "$native_build/examples/make_sample" ]; then
    fail "the native build has no rbdump or make_sample"
  fi
  # The database builder writes the same bytes on Windows.
  mkdir -p "$work/sample-native" "$work/sample-windows"
  "$native_build/examples/make_sample" "$work/sample-native"
  (cd "$work/sample-windows" && wine "$win_bin/make_sample.exe" .)
  diff -r "$work/sample-native" "$work/sample-windows" >/dev/null ||
    fail "make_sample.exe writes other files than make_sample"

  for data in "${data_files[@]}"; do
    for args in "tables" "schema" "trace" "export --format json" "export --format ndjson" \
                "export --raw --format json" "export --decimal-scale 2 --format ndjson" \
                "view -o -"; do
      # shellcheck disable=SC2086  # args holds several words
      same_output "$dbs" "$rbdump" "$rbdump_exe" $args "$data"
    done
    # Each table alone, as CSV and TSV on standard output.
    while read -r table; do
      same_output "$dbs" "$rbdump" "$rbdump_exe" export "$data" "$table"
      same_output "$dbs" "$rbdump" "$rbdump_exe" schema "$data" "$table"
      same_output "$dbs" "$rbdump" "$rbdump_exe" export --format tsv --null NULL "$data" "$table"
    done < <(cd "$dbs" && "$rbdump" tables "$data" | awk 'NR > 1 { print $1 }')
    # One file per table.
    native_cmd=("$rbdump" export --output out-native "$data")
    windows_cmd=("$rbdump_exe" export --output out-windows "$data")
    compare_runs "$dbs"
    diff -r "$dbs/out-native" "$dbs/out-windows" >/dev/null ||
      fail "rbdump.exe export --output writes other files than rbdump"
    # The filter loaded by path, a copy apart from the linked one: LoadLibrary and
    # GetProcAddress on the DLL against dlopen and dlsym.
    cp "$win_bin/rbfilter.dll" "$dbs/loaded.dll"
    cp "$native_build/librbfilter.so" "$dbs/loaded.so"
    native_cmd=("$rbdump" --filter ./loaded.so trace "$data")
    windows_cmd=("$rbdump_exe" --filter '.\loaded.dll' trace "$data")
    compare_runs "$dbs"
  done
}
if [ "$windows_tools" = ON ]; then
  timed compare-tools compare_tools
fi

echo "check-windows: $compared runs under wine gave what the native builds give"
echo "check-windows: times: ${timings[*]}"
