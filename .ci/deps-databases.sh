# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: once with --before-update (nothing to do then), once after the main
# install. The live database tests (rbdump_live_*) load rbdump's exports into real servers:
# PostgreSQL (initdb, pg_ctl, psql), the sqlite3 command line and MariaDB, from python3.
if [ "${1:-}" != "--before-update" ]; then
  apt-get install -y --no-install-recommends postgresql sqlite3 mariadb-server mariadb-client \
    python3
fi
