#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs shellcheck over every script of .ci/ (the sourced deps-*.sh steps declare their shell)
# and over the other shell scripts of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t scripts < <({
  find .ci -maxdepth 1 -type f
  find . -path ./build -prune -o -name '*.sh' -type f -print
} | sed 's|^\./||' | sort -u)
shellcheck -x "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"
