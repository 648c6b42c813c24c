# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: first with --before-update, then after the main install.
# What .ci/check-windows.sh needs: the i386 architecture (for wine32 and the 32-bit C library),
# the mingw-w64 i686 cross compilers, the multilib compilers for -m32, wine to run the
# Windows programs, and file to tell a 32-bit library. googletest's sources (package
# googletest) and CLI11's headers come with the main install.
if [ "${1:-}" = "--before-update" ]; then
  dpkg --add-architecture i386
else
  apt-get install -y --no-install-recommends \
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686 g++-multilib wine wine32:i386 file
fi
