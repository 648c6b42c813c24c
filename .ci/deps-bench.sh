# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: once with --before-update (nothing to do then), once after the main
# install. What .ci/check-bench.sh needs beyond the main list (which brings libbenchmark-dev):
# the sqlite3 command line, for the SQLite side of the export comparison.
if [ "${1:-}" != "--before-update" ]; then
  apt-get install -y --no-install-recommends sqlite3
fi
