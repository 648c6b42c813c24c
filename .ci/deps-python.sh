# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: once with --before-update (nothing to do then), once after the main
# install. What .ci/check-python.sh needs: Debian's Python with its headers, pybind11, numpy,
# pandas, Dask with distributed, pytest, and what pip needs to build and install the package
# with no package index (setuptools, wheel, venv); openpyxl, which reads the workbooks back in
# the package's tests and in rbdump's (tools/tests/xlsx/).
if [ "${1:-}" != "--before-update" ]; then
  apt-get install -y --no-install-recommends python3 python3-dev pybind11-dev python3-pybind11 \
    python3-numpy python3-pandas python3-dask python3-distributed python3-pytest \
    python3-setuptools python3-wheel python3-pip python3-venv python3-openpyxl
fi
