#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Python package throughput: a benchmark database read row by row and into pandas.

    python_bench.py --writer build/bench/bench/rbfilter_bench_write [--mb 64] [--shape mixed]
                    [--repeat 3] [--dir DIR]

rbfilter must be importable (PYTHONPATH=<build>/python for the build's own package). The
database is written by rbfilter_bench_write (the shapes of rbfilter_bench) into a scratch
folder, then every table is read, in one run and one process, each way below; the best of
--repeat runs is kept. Rows per second count the rows of all tables.
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

import pandas  # noqa: F401  (imported before the clock starts)

import rbfilter


def rows(db, **options):
    n = 0
    for table in db.tables:
        for _ in table.rows(**options):
            n += 1
    return n


def frames(db, **options):
    return sum(len(table.to_pandas(**options)) for table in db.tables)


WAYS = [
    ("rows: named tuples, Decimal", lambda db: rows(db)),
    ("rows: plain tuples, Decimal", lambda db: rows(db, named=False)),
    ("rows: named tuples, decimals as float", lambda db: rows(db, decimals="float")),
    ("to_pandas: decimals as float", lambda db: frames(db, decimals="float", decimal_scale=2)),
    ("to_pandas: Decimal objects", lambda db: frames(db, decimal_scale=2)),
]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--writer", required=True, help="rbfilter_bench_write")
    parser.add_argument("--mb", type=int, default=64)
    parser.add_argument("--shape", default="mixed")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", help="scratch folder (default: a temporary one)")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=options.dir) as scratch:
        written = subprocess.run([options.writer, options.shape, str(options.mb), scratch],
                                 check=True, capture_output=True, text=True).stdout.split()
        path, records = written[0], int(written[1])
        size = pathlib.Path(path).stat().st_size
        print(f"rbfilter {rbfilter.__version__} from {pathlib.Path(rbfilter.__file__).parent}")
        print(f"Python {sys.version.split()[0]} ({sys.executable})")
        print(f"database: shape {options.shape}, {size / 2**20:.1f} MB, {records} rows in "
              f"{written[2]} tables; best of {options.repeat}")
        print(f"{'way':40} {'seconds':>8} {'M rows/s':>9}")
        with rbfilter.open(path) as db:
            for name, way in WAYS:
                best = None
                for _ in range(options.repeat):
                    start = time.perf_counter()
                    n = way(db)
                    seconds = time.perf_counter() - start
                    if n != records:
                        print(f"{name}: {n} rows, where the database has {records}")
                        return 1
                    best = seconds if best is None else min(best, seconds)
                print(f"{name:40} {best:8.3f} {records / best / 1e6:9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
