#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package: built by CMake for Debian's /usr/bin/python3, its pytest suite run by
# CTest against the package laid out in the build tree; then `pip install --no-build-isolation`
# from this tree into a scratch virtual environment that sees Debian's packages, with no package
# index, and the installed copy used from outside the tree; and the Python benchmark run once at
# a small size (BENCHMARKS.md gives the full run).
set -euo pipefail
cd "$(dirname "$0")/.."
python=/usr/bin/python3
build=build/python
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRBFILTER_BUILD_PYTHON=ON \
  -DRBFILTER_BUILD_BENCH=ON -DPython3_EXECUTABLE="$python"
cmake --build "$build" -j "$(nproc)" --target rbfilter_python rbfilter_python_fixtures \
  rbfilter_bench_write
ctest --test-dir "$build" -L python --output-on-failure

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$python" -m venv --system-site-packages "$scratch/env"
"$scratch/env/bin/python" -m pip install --quiet --no-build-isolation --no-index .
sample="$PWD/examples/sample/SHOP2.RBF"
(cd "$scratch" && env -u PYTHONPATH "$scratch/env/bin/python" - "$sample" <<'PY'
import sys, rbfilter
assert rbfilter.__file__.startswith(sys.prefix), rbfilter.__file__
with rbfilter.open(sys.argv[1]) as db:
    frame = db["ORDERS"].to_pandas(decimal_scale=2)
    print(f"installed rbfilter {rbfilter.__version__}: ORDERS has {len(frame)} rows, "
          f"TOTAL sums to {frame.TOTAL.dropna().sum()}")
print("to_sqlite:", rbfilter.to_sqlite(sys.argv[1], "shop.sqlite", decimal_scale=2))
with rbfilter.open(sys.argv[1]) as db:
    print("to_xlsx:", db.to_xlsx("shop.xlsx", decimal_scale=2))
PY
)

PYTHONPATH="$build/python" "$python" bench/python_bench.py \
  --writer "$build/bench/rbfilter_bench_write" --mb 4 --repeat 1
