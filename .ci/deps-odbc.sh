# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: once with --before-update (nothing to do then), once after the main
# install. The SQLite extension's client tests (rbexport_sqlite_vtab_test, Clients/*): the sqlite3
# command line, Debian's Python (its sqlite3 module loads extensions), unixODBC's isql, Debian's
# SQLite 3 ODBC driver (libsqliteodbc, whose LoadExt option loads the extension) and pyodbc.
if [ "${1:-}" != "--before-update" ]; then
  apt-get install -y --no-install-recommends sqlite3 python3 unixodbc odbcinst libsqliteodbc \
    python3-pyodbc
fi
