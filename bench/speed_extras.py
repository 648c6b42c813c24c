#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The figures of the third speed round that rbfilter_bench does not take: whole processes run
side by side, A B A B ..., each pair giving one ratio, reported as the median of the pairs with
the lowest and highest pair in brackets.

    speed_extras.py --build BUILD_DIR --data DB [--rounds N] [--small N] [--python-path DIR]
                    [--before-python-path DIR]

- rbdump export of DB to standard output with --jobs 8 against --jobs 1, for JSON, NDJSON, SQL
  and COPY (the output read through a pipe and thrown away, as a consumer would read it);
- N small databases (copies of the sample database, each in a folder of its own) exported as
  CSV: one rbdump run per database, and, where this rbdump takes several databases in one run,
  one run for all of them, whose files must equal those of the runs one by one;
- to_pandas() of every table of DB (the frames kept, decimals as Decimal, --decimal-scale 2)
  against pandas.read_csv of the CSV files that rbdump writes for the same tables at the same
  scale: peak RSS of each process and rows per second; with --before-python-path, to_pandas of
  that build of the package too, for the rows/s before and after.

Peak RSS is the child's own ru_maxrss (os.wait4). Times are wall-clock, from spawn to exit.
Prints Markdown: the figures, then a table of the targets with their verdicts.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TO_PANDAS = """
import sys, time
import pandas
import rbfilter
start = time.perf_counter()
frames = []
with rbfilter.open(sys.argv[1]) as db:
    for table in db.tables:
        frames.append(table.to_pandas(decimal_scale=2))
seconds = time.perf_counter() - start
print(sum(len(f) for f in frames), seconds)
"""

READ_CSV = """
import pathlib, sys, time
import pandas
start = time.perf_counter()
frames = [pandas.read_csv(f) for f in sorted(pathlib.Path(sys.argv[1]).glob("*.csv"))]
seconds = time.perf_counter() - start
print(sum(len(f) for f in frames), seconds)
"""


def run(command, env=None, drain=False):
    """Wall seconds, peak RSS in KB and standard output (unless drained) of one process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out = b""
    while True:
        chunk = process.stdout.read(1 << 20)
        if not chunk:
            break
        if not drain:
            out += chunk
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"speed_extras.py: {' '.join(map(str, command))} failed: {err.decode()[-400:]}")
    return seconds, usage.ru_maxrss, out.decode()


def spread(values, digits):
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def verdict(measured, limit, at_least, digits):
    margin = measured - limit if at_least else limit - measured
    word = "met by" if margin >= 0 else "**missed** by"
    return f"{word} {abs(margin):.{digits}f} ({100 * abs(margin) / limit:.1f} %)"


def pairs(a, b, rounds, **options):
    """Runs a and b in turn; each run's (seconds, peak KB, output) for both."""
    run(a, **options), run(b, **options)  # warm-up, not counted
    first, second = [], []
    for _ in range(rounds):
        first.append(run(a, **options))
        second.append(run(b, **options))
    return first, second


def jobs_to_stdout(rbdump, data, rounds, targets):
    print("\n| format, standard output | --jobs 1 s | --jobs 8 s | --jobs 1 / --jobs 8 |")
    print("|---|--:|--:|--:|")
    ratios = {}
    for fmt in ("json", "ndjson", "sql", "pgcopy"):
        base = [rbdump, "export", str(data), "--format", fmt]
        one, eight = pairs(base + ["--jobs", "1"], base + ["--jobs", "8"], rounds, drain=True)
        each = [o[0] / e[0] for o, e in zip(one, eight)]
        ratios[fmt] = each
        print(f"| {fmt} | {statistics.median(o[0] for o in one):.3f} | "
              f"{statistics.median(e[0] for e in eight):.3f} | {spread(each, 2)} |")
    worst = min(ratios, key=lambda f: statistics.median(ratios[f]))
    targets.append((f"rbdump --jobs 8 to standard output >= 5 x --jobs 1 (the lowest format, "
                    f"{worst})", spread(ratios[worst], 2),
                    verdict(statistics.median(ratios[worst]), 5, True, 2)))


def many_databases(rbdump, count, scratch, rounds, targets):
    sample = pathlib.Path(__file__).resolve().parent.parent / "examples" / "sample"
    folders = []
    for i in range(count):
        folder = scratch / "many" / f"db{i:04d}"
        folder.mkdir(parents=True)
        for name in ("SHOP1.RBF", "SHOP2.RBF"):
            shutil.copy(sample / name, folder / name)
        folders.append(folder)
    one_by_one = []
    for _ in range(rounds):
        out = scratch / "one_by_one"
        shutil.rmtree(out, ignore_errors=True)
        start = time.perf_counter()
        for i, folder in enumerate(folders):
            run([rbdump, "export", str(folder / "SHOP2.RBF"), "--format", "csv", "--output",
                 str(out / f"db{i:04d}")])
        one_by_one.append((time.perf_counter() - start) / count * 1e3)
    print(f"\n{count} small databases (the sample, {len(folders)} copies), CSV: one rbdump run "
          f"per database {spread(one_by_one, 3)} ms a database ({rounds} rounds)")
    # Several databases in one run, where this rbdump takes them: the same files as above.
    probe = scratch / "probe"
    both = [str(folders[0] / "SHOP2.RBF"), str(folders[1] / "SHOP2.RBF")]
    taken = subprocess.run([rbdump, "export", *both, "--format", "csv", "--output", str(probe)],
                           capture_output=True).returncode == 0 and probe.is_dir() and \
        len([p for p in probe.iterdir() if p.is_dir()]) == 2
    if not taken:
        print("\nOne run of several databases: this rbdump does not take them.")
        targets.append((f"{count} small databases in one rbdump run <= 0.6 ms a database",
                        "-", "not measured: this rbdump takes one database a run"))
        return
    together = []
    for _ in range(rounds):
        out = scratch / "together"
        shutil.rmtree(out, ignore_errors=True)
        seconds, _, _ = run([rbdump, "export", *[str(f / "SHOP2.RBF") for f in folders],
                             "--format", "csv", "--output", str(out)])
        together.append(seconds / count * 1e3)
    files_apart = sorted(p.read_bytes() for p in (scratch / "one_by_one").rglob("*") if p.is_file())
    files_together = sorted(p.read_bytes() for p in (scratch / "together").rglob("*")
                            if p.is_file())
    same = files_apart == files_together
    print(f"\nOne rbdump run of all {count}: {spread(together, 3)} ms a database; its files "
          f"{'equal' if same else '**differ from**'} those of the runs one by one")
    targets.append((f"{count} small databases in one rbdump run <= 0.6 ms a database",
                    spread(together, 3) + ("" if same else ", **output differs**"),
                    verdict(statistics.median(together), 0.6, False, 3) if same else "missed"))


def python_memory(rbdump, data, scratch, rounds, python_path, before_path, targets):
    csv = scratch / "csv"
    subprocess.run([rbdump, "export", str(data), "--format", "csv", "--decimal-scale", "2",
                    "--output", str(csv)], check=True, capture_output=True)
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

    def env(path):
        return dict(os.environ, PYTHONPATH=str(path))

    ours, theirs = pairs([python, "-c", TO_PANDAS, str(data)], [python, "-c", READ_CSV, str(csv)],
                         rounds, env=env(python_path))
    rows = int(ours[0][2].split()[0])
    if any(int(r[2].split()[0]) != rows for r in ours + theirs):
        sys.exit("speed_extras.py: to_pandas and read_csv gave different row counts")
    memory = [o[1] / t[1] for o, t in zip(ours, theirs)]
    speed = [float(t[2].split()[1]) / float(o[2].split()[1]) for o, t in zip(ours, theirs)]
    print(f"\nPython, {rows} rows of every table of the database, frames kept (decimals as "
          f"Decimal, scale 2), {rounds} pairs:\n")
    print("| way | peak RSS KB | s | M rows/s |\n|---|--:|--:|--:|")
    for name, runs in (("to_pandas()", ours), ("pandas.read_csv of rbdump's CSV", theirs)):
        seconds = statistics.median(float(r[2].split()[1]) for r in runs)
        print(f"| {name} | {statistics.median(r[1] for r in runs):.0f} | {seconds:.3f} | "
              f"{rows / seconds / 1e6:.2f} |")
    print(f"\nto_pandas / read_csv: peak RSS {spread(memory, 3)}, rows/s {spread(speed, 2)}")
    targets.append(("to_pandas() peak RSS <= 1.0 x read_csv's", spread(memory, 3),
                    verdict(statistics.median(memory), 1.0, False, 3)))
    if before_path:
        now, before = [], []
        for _ in range(rounds):
            now.append(run([python, "-c", TO_PANDAS, str(data)], env=env(python_path)))
            before.append(run([python, "-c", TO_PANDAS, str(data)], env=env(before_path)))
        faster = [float(b[2].split()[1]) / float(n[2].split()[1]) for n, b in zip(now, before)]
        lighter = [n[1] / b[1] for n, b in zip(now, before)]
        print(f"\nto_pandas() against the build before ({before_path}): rows/s {spread(faster, 2)}"
              f" times as high, peak RSS {spread(lighter, 3)} times")
        targets.append(("to_pandas() rows/s not lower than before", spread(faster, 2),
                        verdict(statistics.median(faster), 1.0, True, 2)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--data", required=True, type=pathlib.Path)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--small", type=int, default=1000)
    parser.add_argument("--python-path", type=pathlib.Path,
                        help="the folder holding the rbfilter package (default BUILD/python)")
    parser.add_argument("--before-python-path", type=pathlib.Path)
    options = parser.parse_args()
    rbdump = str(options.build / "tools" / "rbdump")
    python_path = options.python_path or options.build / "python"
    targets = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as scratch:
        scratch = pathlib.Path(scratch)
        jobs_to_stdout(rbdump, options.data, options.rounds, targets)
        many_databases(rbdump, options.small, scratch, max(1, options.rounds // 2), targets)
        if (python_path / "rbfilter").is_dir():
            python_memory(rbdump, options.data, scratch, options.rounds, python_path,
                          options.before_python_path, targets)
        else:
            print(f"\nNo rbfilter package in {python_path}: the Python figures are left out.")
    print("\n| target | measured | verdict |\n|---|--:|---|")
    for target, measured, result in targets:
        print(f"| {target} | {measured} | {result} |")


if __name__ == "__main__":
    main()
