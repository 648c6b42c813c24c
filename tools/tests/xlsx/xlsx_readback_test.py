#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""rbdump export --format xlsx read back by a real reader: every cell of every sheet, its type
and value, against `rbdump export --format ndjson` of the same database, and against the column
types of `rbdump schema --json`. A value that a cell holds otherwise than as it is must come with
its warning for that column. Run on the sample, the awkward database (hostile names and values)
and the sheets database (sheet names and formula-like texts); with --libreoffice, the sheets
database is opened in LibreOffice headless too. With the recovery options, on the sample and a
copy with CUSTOMER's chain cut, each row's _position and _state cells against NDJSON's; and the
workbooks of --jobs 1 and --jobs 4 part by part.

Exit status 77 (skipped) when openpyxl is missing, or LibreOffice when it is asked for but not
installed; under CI (RBFILTER_CI set, where .ci/deps installs both) a failure instead.
"""

import argparse
import csv
import datetime
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

REQUIRED = bool(os.environ.get("RBFILTER_CI"))

try:
    import openpyxl
except ImportError:  # pragma: no cover
    print("openpyxl is not installed (Debian: python3-openpyxl): "
          + ("failed under CI" if REQUIRED else "skipped"))
    sys.exit(1 if REQUIRED else 77)

WARNING = re.compile(r"rbdump: warning: (.*?): column (.*?), record \d+ \(position \d+\): (.*)")
# The phrases of the warnings, by what the cell holds instead of the value.
ROUNDED = "needs 17 significant digits"
DECIMAL_TEXT = "more than the 15 significant digits"
DATE_TEXT = "before 1 March 1900"
TIME_TEXT = "24:00:00 is a whole day"
EMPTY = "an empty text is an empty cell"
CUT = "longer than the 32,767 characters"
NULL_DATE = "year is outside 1 to 9999"
NOT_FINITE = "not a finite number"
FORBIDDEN = set('[]:*?/\\')


def unescape(text):
    """A cell's string as a spreadsheet reads it: the format's _xHHHH_ escapes decoded."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def run(args, status=0, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if done.returncode != status:
        raise subprocess.CalledProcessError(done.returncode, args, done.stdout, done.stderr)
    return done


# The columns that the recovery options add after a table's own.
RECOVERY = ("--past-count", "--deleted", "--salvage")


def extra_columns(options):
    if any(o in RECOVERY for o in options):
        return ["_position", "_state"]
    return ["_position"] if "--position" in options else []


def parts(path):
    """A workbook's parts, but for the one that holds the time it was made."""
    with zipfile.ZipFile(path) as book:
        return {n: book.read(n) for n in book.namelist() if n != "docProps/core.xml"}


class Checker:
    def __init__(self, rbdump, work):
        self.rbdump = rbdump
        self.work = work
        self.failures = []
        self.cells = 0

    def fail(self, where, message):
        self.failures.append(f"{where}: {message}")

    def check(self, db, name, options=(), date_code="yyyy-mm-dd", time_code="hh:mm:ss",
              status=0):
        """status: 1 for a database with a damaged table."""
        out = self.work / f"{name}.xlsx"
        if out.exists():
            out.unlink()
        made = run([self.rbdump, "export", "--format", "xlsx", *options, str(db), "-o", str(out)],
                   status)
        extras = extra_columns(options)
        warned = {}
        for line in made.stderr.splitlines():
            m = WARNING.fullmatch(line)
            if m:
                warned.setdefault((m.group(1), m.group(2)), []).append(m.group(3))
        # The values as ISO text whatever the cells' formats show.
        plain = [o for i, o in enumerate(options) if not o.endswith("-format") and
                 not (i > 0 and options[i - 1].endswith("-format"))]
        lines = [json.loads(line) for line in run(
            [self.rbdump, "export", "--format", "ndjson", *plain, str(db)],
            status).stdout.splitlines()]
        schema = json.loads(run([self.rbdump, "schema", "--json", str(db)]).stdout)
        book = openpyxl.load_workbook(out)

        facts = book.worksheets[0]
        if facts.title != "Database":
            self.fail(name, f"the first sheet is {facts.title!r}")
        rows = [[c.value for c in r] for r in facts.iter_rows()]
        start = next(i for i, r in enumerate(rows) if r[:2] == ["Table", "Sheet"]) + 1
        mapping = []
        for r in rows[start:]:
            if r[1] is None:  # the sheet; an empty table name is an empty cell
                break
            mapping.append([r[0] or ""] + r[1:4])
        sheets = [m[1] for m in mapping]
        if book.sheetnames[1:] != sheets:
            self.fail(name, f"sheets {book.sheetnames[1:]} against the mapping {sheets}")
        folded = [s.casefold() for s in book.sheetnames]
        if len(set(folded)) != len(folded):
            self.fail(name, f"sheet names not unique without regard to case: {book.sheetnames}")
        for s in book.sheetnames:
            if not s or len(s.encode("utf-16-le")) > 62 or FORBIDDEN & set(s) or \
                    s.startswith("'") or s.endswith("'"):
                self.fail(name, f"invalid sheet name {s!r}")
        if len(mapping) != len(schema["tables"]):
            self.fail(name, f"{len(mapping)} tables listed, {len(schema['tables'])} in the schema")

        at = 0  # the next NDJSON line
        for (table, sheet, records, columns), info in zip(mapping, schema["tables"]):
            where = f"{name}: {table}"
            ws = book[sheet]
            if table != info["name"]:
                self.fail(where, f"listed as {table!r}, the schema says {info['name']!r}")
            # Rows of nulls alone have no cells in the sheet.
            width = columns + len(extras)
            got = list(ws.iter_rows(min_row=1, max_row=records + (1 if width else 0),
                                    max_col=max(width, 1)))
            if width:
                header = [c.value for c in got[0]]
                wanted = [c["unique_name"] for c in info["columns"]] + extras
                if header != wanted:
                    self.fail(where, f"header {header} against {wanted}")
                if ws.freeze_panes != "A2":
                    self.fail(where, f"frozen at {ws.freeze_panes}")
                last = openpyxl.utils.get_column_letter(width)
                if ws.auto_filter.ref not in (f"A1:{last}{records + 1}",
                                              "A1" if last == "A" and not records else None):
                    self.fail(where, f"autofilter {ws.auto_filter.ref}")
                got = got[1:]
            if len(got) != records:
                self.fail(where, f"{len(got)} rows in the sheet, {records} listed")
            mine = lines[at:at + records]
            at += records
            for r, (cells, line) in enumerate(zip(got, mine)):
                if line.get("_table") != table:
                    self.fail(where, f"row {r + 1}: NDJSON's row is of {line.get('_table')!r}")
                values = [v for k, v in line.items() if k != "_table" or
                          "_table" not in [c["unique_name"] for c in info["columns"]]][1:]
                cells = list(cells) + [None] * (width - len(cells))
                # _position a number, _state a string, as NDJSON gives them.
                for e, extra in enumerate(extras):
                    cell = cells[columns + e]
                    kind = "n" if extra == "_position" else "s"
                    if cell is None or cell.data_type != kind or cell.value != line.get(extra):
                        self.fail(f"{where} row {r + 1} {extra}",
                                  f"{None if cell is None else cell.value!r} against "
                                  f"{line.get(extra)!r}")
                for column, cell, value in zip(info["columns"], cells, values):
                    self.cell(f"{where} row {r + 1} {column['unique_name']}", column["type"],
                              cell, value, warned.get((info["unique_name"],
                                                       column["unique_name"]), []),
                              date_code, time_code)
        if at != len(lines):
            self.fail(name, f"{len(lines) - at} NDJSON rows left over")
        return book

    def cell(self, where, kind, cell, value, warned, date_code, time_code):
        self.cells += 1
        got = None if cell is None else cell.value

        def warned_of(phrase):
            if not any(phrase in w for w in warned):
                self.fail(where, f"{value!r} written as {got!r} without the warning "
                                 f"'{phrase}' (warned: {warned})")

        def string(text):
            if cell is None or cell.data_type != "s" or unescape(got) != text:
                self.fail(where, f"{value!r}: string {text!r} wanted, got {got!r} "
                                 f"({None if cell is None else cell.data_type})")

        if value is None:
            if got is not None:
                self.fail(where, f"null written as {got!r}")
            return
        if kind in ("integer", "real", "double"):
            if isinstance(value, str):  # nan, inf, -inf
                string(value)
                warned_of(NOT_FINITE)
                return
            if cell.data_type != "n" or isinstance(got, bool) or not isinstance(got, (int, float)):
                self.fail(where, f"{value!r}: a number wanted, got {got!r}")
                return
            if float(got) != float(value):
                rounded = float("%.16G" % float(value))
                if float(got) == rounded:
                    warned_of(ROUNDED)
                else:
                    self.fail(where, f"{value!r} read back as {got!r}")
            return
        if kind == "decimal":
            digits = re.sub(r"[-.]", "", value).strip("0")
            if len(digits) > 15:
                string(value)
                warned_of(DECIMAL_TEXT)
            elif cell.data_type != "n" or float(got) != float(value):
                self.fail(where, f"decimal {value!r} read back as {got!r}")
            else:
                scale = len(value.split(".")[1]) if "." in value else 0
                wanted = "0" + ("." + "0" * scale if scale else "")
                if cell.number_format != wanted:
                    self.fail(where, f"decimal's format {cell.number_format!r}, not {wanted!r}")
            return
        if kind == "date":
            if not re.fullmatch(r"\d{4}-\d\d-\d\d", value):  # no calendar date: NULL
                if got is not None:
                    self.fail(where, f"{value!r} written as {got!r}")
                warned_of(NULL_DATE)
                return
            day = datetime.date.fromisoformat(value)
            if day < datetime.date(1900, 3, 1):
                string(value)
                warned_of(DATE_TEXT)
            elif cell.data_type != "d" or got != datetime.datetime.combine(day, datetime.time()):
                self.fail(where, f"date {value!r} read back as {got!r}")
            elif cell.number_format != date_code:
                self.fail(where, f"date format {cell.number_format!r}, not {date_code!r}")
            return
        if kind == "time":
            if value == "24:00:00":
                string(value)
                warned_of(TIME_TEXT)
            elif cell.data_type != "d" or got != datetime.time.fromisoformat(value):
                self.fail(where, f"time {value!r} read back as {got!r}")
            elif cell.number_format != time_code:
                self.fail(where, f"time format {cell.number_format!r}, not {time_code!r}")
            return
        # Texts: strings, never formulas, whatever they begin with.
        if value == "":
            if got is not None:
                self.fail(where, f"an empty text written as {got!r}")
            warned_of(EMPTY)
            return
        if cell is not None and cell.data_type == "s" and unescape(got) != value and \
                value.startswith(unescape(got)):
            warned_of(CUT)  # a text that its escapes make longer than a cell holds
            return
        string(value)


def libreoffice(work, book_path):
    """The workbook converted by LibreOffice headless, every sheet to CSV: the cells it shows."""
    soffice = shutil.which("soffice")
    if soffice is None:
        return None
    out = work / "libreoffice"
    shutil.rmtree(out, ignore_errors=True)
    # Separator, quote, UTF-8, first line, ..., every sheet into a file of its own (-1).
    subprocess.run([soffice, "--headless", f"-env:UserInstallation=file://{work}/lo-profile",
                    "--convert-to",
                    "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                    "--outdir", str(out), str(book_path)],
                   check=True, capture_output=True, timeout=240)
    sheets = {}
    for path in out.glob("*.csv"):
        with open(path, newline="", encoding="utf-8") as f:
            sheets[path.stem.split("-", 1)[1]] = list(csv.reader(f))
    return sheets


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rbdump", required=True)
    parser.add_argument("--make-awkward", required=True)
    parser.add_argument("--make-sheets", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--libreoffice", action="store_true")
    args = parser.parse_args()
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    run([args.make_awkward, str(work / "awkward")])
    run([args.make_sheets, str(work / "sheets")])
    checker = Checker(args.rbdump, work)
    sample = pathlib.Path(args.sample) / "SHOP2.RBF"
    checker.check(sample, "sample")
    checker.check(sample, "sample-scale", ["--decimal-scale", "2", "--date-format",
                                           "%d.%m.%Y", "--time-format", "%I:%M:%S %p"],
                  date_code="dd\\.mm\\.yyyy", time_code="hh:mm:ss AM/PM")
    checker.check(work / "awkward" / "AWK2.RBF", "awkward", ["--decimal-scale", "3"])
    book = checker.check(work / "sheets" / "SHEETS2.RBF", "sheets")

    # The recovery options: the sample's deleted orders among its live ones, marked; the copy
    # with CUSTOMER's chain cut after its second record, its other records salvaged.
    recovered = checker.check(sample, "sample-deleted", ["--deleted", "--past-count"])
    orders = [[c.value for c in r] for r in recovered["ORDERS"].iter_rows(min_row=2)]
    deleted = [r for r in orders if r[0] == 1003]
    if len(deleted) != 1 or deleted[0][-2:] != [1048, "deleted"]:
        checker.fail("sample-deleted", f"the order 1003 is {deleted}")
    checker.check(sample, "sample-position", ["--position"])
    cut = work / "cut"
    cut.mkdir()
    for part in ("SHOP1.RBF", "SHOP2.RBF"):
        shutil.copy(sample.parent / part, cut / part)
    with open(cut / "SHOP2.RBF", "r+b") as data:
        data.seek(432)
        data.write(b"\x00\x00\xff\x7f")
    salvaged = checker.check(cut / "SHOP2.RBF", "cut-salvage", ["--salvage", "--deleted"],
                             status=1)
    states = [r[-1] for r in salvaged["CUSTOMER"].iter_rows(min_row=2, values_only=True)]
    if states != ["live", "live", "salvaged", "salvaged", "salvaged", "salvaged"]:
        checker.fail("cut-salvage", f"CUSTOMER's rows are {states}")

    # --jobs changes nothing: one database's workbook, and several databases' at once, each
    # the same as alone.
    for jobs in ("1", "4"):
        for options in ((), ("--deleted", "--salvage")):
            label = f"jobs{jobs}{'-recovered' if options else ''}"
            one = work / f"{label}.xlsx"
            said = run([args.rbdump, "export", "--format", "xlsx", "--jobs", jobs, *options,
                        str(cut / "SHOP2.RBF"), "-o", str(one)], 1).stderr
            (work / f"{label}.err").write_text(said)
            run([args.rbdump, "export", "--format", "xlsx", "--jobs", jobs, *options,
                 "--output", str(work / label), str(sample), str(cut / "SHOP2.RBF")], 1)
    for label in ("jobs1", "jobs1-recovered"):
        other = label.replace("jobs1", "jobs4")
        books = [(work / f"{label}.xlsx", work / f"{other}.xlsx")]
        names = sorted(p.name for p in (work / label).iterdir())
        if names != sorted(p.name for p in (work / other).iterdir()) or len(names) != 2:
            checker.fail(label, f"workbooks {names} against those of {other}")
        books += [(work / label / n, work / other / n) for n in names]
        # The damaged copy, given second, in a run of its own and among several.
        books.append((work / f"{label}.xlsx", work / label / "SHOP2_2.xlsx"))
        for first, second in books:
            if parts(first) != parts(second):
                checker.fail(label, f"{first} differs from {second}")
        if (work / f"{label}.err").read_text() != (work / f"{other}.err").read_text():
            checker.fail(label, "the warnings differ with --jobs 4")
    wanted = ["Database", "a_b__c", "x____y", "_q_", "Database_2", "history_2", "Orders",
              "ORDERS_2", "Été", "éTÉ_2", "table_10"]
    if book.sheetnames != wanted:
        checker.fail("sheets", f"sheet names {book.sheetnames}, not {wanted}")

    if args.libreoffice:
        shown = libreoffice(work, work / "sheets.xlsx")
        if shown is None:
            if REQUIRED:
                checker.fail("libreoffice", "soffice is not installed (Debian: "
                                            "libreoffice-calc-nogui)")
            else:
                print("LibreOffice is not installed (Debian: libreoffice-calc-nogui): skipped")
                sys.exit(77)
        else:
            rows = shown.get("a_b__c")
            if rows is None:
                checker.fail("libreoffice", f"no sheet a_b__c among {sorted(shown)}")
            else:
                # Texts that look like formulas stay texts; dates from March 1900 are dates,
                # those before are the ISO text; the escapes are decoded.
                texts = [r[0] for r in rows[1:]]
                if texts != ["=1+1", "+1", "-1", "@cmd", "'quoted"]:
                    checker.fail("libreoffice", f"texts shown as {texts}")
                days = [r[2] for r in rows[1:]]
                if days != ["1899-12-31", "1900-01-01", "1900-02-28", "1900-03-01",
                            "2038-01-19"]:
                    checker.fail("libreoffice", f"dates shown as {days}")
                if rows[3][4] != "_x0041_ and _x00" or rows[4][4] != "a\r\nb\rc\x01" and \
                        rows[4][4] != "a\nb\nc\x01":
                    checker.fail("libreoffice", f"escapes shown as {rows[3][4]!r}, "
                                                f"{rows[4][4]!r}")
                if rows[5][4] != "y" * 32699:  # cut where the escapes fit
                    checker.fail("libreoffice", f"the long text shown as {rows[5][4][:40]!r}...")
            if len(shown) != len(book.sheetnames):
                checker.fail("libreoffice", f"{len(shown)} sheets shown of {len(book.sheetnames)}")

    for failure in checker.failures[:40]:
        print(failure)
    print(f"{checker.cells} cells compared, {len(checker.failures)} failures")
    sys.exit(1 if checker.failures else 0)


if __name__ == "__main__":
    main()
