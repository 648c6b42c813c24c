# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: once with --before-update (nothing to do then), once after the main
# install. LibreOffice's spreadsheet without a desktop, which opens a workbook of
# rbdump export --format xlsx in tools/tests/xlsx/ (about 10 s to install here, and 1 to 3 s
# for its conversion on 2 cores).
if [ "${1:-}" != "--before-update" ]; then
  apt-get install -y --no-install-recommends libreoffice-calc-nogui
fi
