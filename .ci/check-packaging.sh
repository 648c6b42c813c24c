#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packaging: a Release build installed into a temporary prefix, which is then moved; from the
# moved tree an out-of-tree host is built through find_package(rbfilter) and through pkg-config
# and run, and rbdump runs. Then the Debian package is built with CPack, installed with dpkg,
# used, checked to hold nothing private, and removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/package
work=$(mktemp -d)
deb_installed=0
cleanup() {
  if [ "$deb_installed" = 1 ]; then dpkg --purge rbfilter >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-packaging: $*" >&2; exit 1; }

# What the reader's consumer prints for the sample database.
sample=$root/examples/sample/SHOP2.RBF
expected_reader="tables 4, rows 14"

# The tools come with host/ and tools/; without them only the library is packaged.
tools=OFF
[ -f tools/CMakeLists.txt ] && tools=ON

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DRBFILTER_BUILD_TESTS=OFF -DRBFILTER_BUILD_TOOLS="$tools" -DRBFILTER_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
version=$(sed -n 's/^#define RBFILTER_VERSION_STRING "\(.*\)"$/\1/p' \
  "$build/generated/rbfilter_version.h")
major=${version%%.*}
[ -n "$version" ] || fail "no version in rbfilter_version.h"
# What the consumer prints: the routine table's 19 entries, FxGetInfo item 8 and the version of
# the installed rbfilter_version.h.
expected_consumer="routines 19, build date Jun 30 1998, version $version"
echo "version $version, tools $tools"

# Every installed file must match this (paths relative to the prefix); the private targets,
# src/ headers and test support must never show up.
allowed='^(include/rbfilter(_reader|_version)?\.h'
allowed+='|lib(/[a-z0-9_-]+)?/librbfilter(_reader)?\.so(\.[0-9]+)*'
allowed+='|lib(/[a-z0-9_-]+)?/librbfilter_sqlite\.so'
allowed+='|lib(/[a-z0-9_-]+)?/cmake/rbfilter/rbfilter(Config|ConfigVersion|Targets|Targets-release)\.cmake'
allowed+='|lib(/[a-z0-9_-]+)?/pkgconfig/rbfilter(_reader)?\.pc'
allowed+='|share/doc/rbfilter/(LICENSE|CHANGELOG\.md|CONTRIBUTING\.md|copyright)'
allowed+='|bin/rbdump|share/man/man1/rbdump\.1\.gz|share/bash-completion/completions/rbdump'
allowed+='|share/doc/rbfilter/(rbdump|packaging|sqlite-extension|odbc)\.md)$'
# And these must be there.
required=(include/rbfilter.h include/rbfilter_version.h
          "librbfilter.so" "librbfilter.so.$major" "librbfilter.so.$version"
          rbfilterConfig.cmake rbfilterConfigVersion.cmake rbfilterTargets.cmake rbfilter.pc
          include/rbfilter_reader.h "librbfilter_reader.so" "librbfilter_reader.so.$major"
          "librbfilter_reader.so.$version" rbfilter_reader.pc
          share/doc/rbfilter/LICENSE share/doc/rbfilter/CHANGELOG.md
          share/doc/rbfilter/CONTRIBUTING.md share/doc/rbfilter/copyright
          librbfilter_sqlite.so share/doc/rbfilter/sqlite-extension.md)
[ "$tools" = ON ] && required+=(bin/rbdump share/man/man1/rbdump.1.gz
  share/bash-completion/completions/rbdump share/doc/rbfilter/rbdump.md)

# check_files LABEL: relative paths on stdin
check_files() {
  local label=$1 list
  list=$(cat)
  local unexpected
  unexpected=$(grep -Ev "$allowed" <<<"$list" || true)
  [ -z "$unexpected" ] || fail "$label holds files it must not:"$'\n'"$unexpected"
  for want in "${required[@]}"; do
    grep -Eq "(^|/)${want//./\\.}\$" <<<"$list" || fail "$label lacks $want"
  done
}

# ------------------------------------------------ install, move, use the moved tree
cmake --install "$build" --prefix "$work/installed" >/dev/null
(cd "$work/installed" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) |
  check_files "the installed tree"
lib=$(cd "$work/installed" && find . -name "librbfilter.so.$version" | sed 's|^\./||')
soname=$(readelf -d "$work/installed/$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "librbfilter.so.$major" ] || fail "SONAME is '$soname', not librbfilter.so.$major"
[ "$(readlink "$work/installed/$(dirname "$lib")/librbfilter.so")" = "librbfilter.so.$major" ] ||
  fail "librbfilter.so does not link to librbfilter.so.$major"
reader_lib=$(dirname "$lib")/librbfilter_reader.so.$version
soname=$(readelf -d "$work/installed/$reader_lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "librbfilter_reader.so.$major" ] ||
  fail "the reader's SONAME is '$soname', not librbfilter_reader.so.$major"

mkdir "$work/elsewhere"
mv "$work/installed" "$work/elsewhere/prefix"
prefix=$work/elsewhere/prefix
if grep -rIl "$work/installed" "$prefix"; then fail "the files above name the install prefix"; fi

# Through the CMake package.
cmake -S tests/package_consumer -B "$work/consumer-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
got=$("$work/consumer-cmake/consumer")
[ "$got" = "$expected_consumer" ] || fail "find_package consumer printed '$got'"
echo "find_package consumer: $got"
got=$("$work/consumer-cmake/reader_consumer" "$sample")
[ "$got" = "$expected_reader" ] || fail "find_package reader consumer printed '$got'"
echo "find_package reader consumer: $got"

# Through pkg-config.
pcdir=$(dirname "$(find "$prefix" -name rbfilter.pc)")
export PKG_CONFIG_PATH=$pcdir
[ "$(pkg-config --modversion rbfilter)" = "$version" ] || fail "rbfilter.pc gives another version"
libdir=$(cd "$(pkg-config --variable=libdir rbfilter)" && pwd -P)
[ "$libdir" = "$(cd "$prefix/$(dirname "$lib")" && pwd -P)" ] ||
  fail "rbfilter.pc's libdir $libdir is not the moved tree's"
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" tests/package_consumer/consumer.c \
  $(pkg-config --cflags --libs rbfilter)
got=$(LD_LIBRARY_PATH=$libdir "$work/consumer-pc")
[ "$got" = "$expected_consumer" ] || fail "pkg-config consumer printed '$got'"
echo "pkg-config consumer: $got"
[ "$(pkg-config --modversion rbfilter_reader)" = "$version" ] ||
  fail "rbfilter_reader.pc gives another version"
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 -Wall -Wextra -Werror -o "$work/reader-consumer-pc" \
  tests/package_consumer/reader_consumer.c $(pkg-config --cflags --libs rbfilter_reader)
got=$(LD_LIBRARY_PATH=$libdir "$work/reader-consumer-pc" "$sample")
[ "$got" = "$expected_reader" ] || fail "pkg-config reader consumer printed '$got'"
echo "pkg-config reader consumer: $got"
unset PKG_CONFIG_PATH

# The SQLite extension from the moved tree, the reader found beside it.
join="SELECT c.NAME, sum(o.TOTAL) FROM shop.ORDERS o JOIN shop.CUSTOMER c ON c.ID = o.CUSTID GROUP BY 1"
expected_join=$'Anna Berg|19.99\nJürgen Müller|27\nLine Break|\nO\'Hara, Sean|49'
if command -v sqlite3 >/dev/null; then
  extension=$(find "$prefix" -name librbfilter_sqlite.so)
  got=$(env -u LD_LIBRARY_PATH sqlite3 -cmd ".load ${extension%.so}" :memory: \
    "SELECT rbase_attach('$sample', 'shop', 'decimal_scale=2'); $join" | tail -n +2)
  [ "$got" = "$expected_join" ] || fail "the moved extension answered '$got'"
  echo "moved SQLite extension: the join answers"
fi

if [ "$tools" = ON ]; then
  # RUNPATH relative to the tool: runs from the moved tree as it is.
  got=$(env -u LD_LIBRARY_PATH "$prefix/bin/rbdump" --version)
  grep -Fq "$version" <<<"$got" || fail "rbdump --version printed '$got', not $version"
  echo "moved rbdump: $got"
fi

# ------------------------------------------------ the Debian package
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(find "$build/packages" -maxdepth 1 -name "rbfilter_${version}_*.deb")
[ -n "$deb" ] || fail "cpack made no rbfilter_${version}_*.deb"
echo "package $(basename "$deb"):"
dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends | sed 's/^/  /'
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends lacks libc6: '$depends'"
# rbdump's workbook writer, where this build has it.
if readelf -d "$build/tools/rbdump" | grep -q 'libxlsxwriter'; then
  grep -q 'libxlsxwriter' <<<"$depends" || fail "Depends lacks libxlsxwriter: '$depends'"
fi
# rbdump's code page detection links ICU's charset detector.
if [ "$tools" = ON ]; then
  grep -q 'libicu' <<<"$depends" || fail "Depends lacks ICU (rbdump links it): '$depends'"
fi
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -q 'shlibs' <<<"$control" || fail "no shlibs control file"
# The manual page names the documents where the package puts them, not the staging directory.
if [ "$tools" = ON ]; then
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/rbdump.1.gz | gzip -dc |
    grep -qx '\.I /usr/share/doc/rbfilter/rbdump\.md' ||
    fail "the package's manual page does not name /usr/share/doc/rbfilter/rbdump.md"
fi
# The copyright file in Debian's machine-readable form: the format line, a Files paragraph for
# the whole tree, and the licence it names given in full.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/rbfilter/copyright)
head -1 <<<"$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file does not start with the format line"
grep -qx 'Files: \*' <<<"$copyright" || fail "the copyright file has no Files: * paragraph"
[ "$(grep -c '^License: Expat$' <<<"$copyright")" = 2 ] ||
  fail "the copyright file does not name and give the licence"
grep -q '^ THE SOFTWARE IS PROVIDED "AS IS"' <<<"$copyright" ||
  fail "the copyright file lacks the licence text"

if [ "$(id -u)" != 0 ]; then
  echo "not root: the package is built but not installed"
  exit 0
fi
if dpkg -s rbfilter >/dev/null 2>&1; then fail "rbfilter is installed already; remove it first"; fi
dpkg -i "$deb" >/dev/null
deb_installed=1
dpkg -L rbfilter | while read -r path; do [ -d "$path" ] || echo "${path#/usr/}"; done | sort |
  check_files "the package"
cache=$(ldconfig -p)
grep -q "librbfilter.so.$major " <<<"$cache" || fail "ldconfig does not know librbfilter.so.$major"
# A host built against the system's copy: default search paths only.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer-system" tests/package_consumer/consumer.c \
  $(pkg-config --cflags --libs rbfilter)
got=$("$work/consumer-system")
[ "$got" = "$expected_consumer" ] || fail "consumer of the package printed '$got'"
grep -q "librbfilter_reader.so.$major " <<<"$cache" ||
  fail "ldconfig does not know librbfilter_reader.so.$major"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/reader-consumer-system" \
  tests/package_consumer/reader_consumer.c $(pkg-config --cflags --libs rbfilter_reader)
got=$("$work/reader-consumer-system" "$sample")
[ "$got" = "$expected_reader" ] || fail "reader consumer of the package printed '$got'"
if [ "$tools" = ON ]; then
  got=$(rbdump --version)
  grep -Fq "$version" <<<"$got" || fail "installed rbdump --version printed '$got'"
  echo "installed rbdump: $got"
fi
if command -v sqlite3 >/dev/null; then
  # By its bare name, as a user loads it.
  got=$(sqlite3 -cmd '.load librbfilter_sqlite' :memory: \
    "SELECT rbase_attach('$sample', 'shop', 'decimal_scale=2'); $join" | tail -n +2)
  [ "$got" = "$expected_join" ] || fail "the package's extension answered '$got'"
  echo "installed SQLite extension: the join answers"
fi
dpkg --purge rbfilter >/dev/null
deb_installed=0
if dpkg -s rbfilter >/dev/null 2>&1 || [ -e /usr/include/rbfilter.h ] ||
  [ -e /usr/include/rbfilter_reader.h ]; then
  fail "rbfilter still installed after dpkg --purge"
fi
echo "packaging checks passed"
