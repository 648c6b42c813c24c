#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rbase extension through real clients, each compared value by value with rbdump export.

    sqlite_clients_check.py CLIENT RBDUMP EXTENSION DB...

CLIENT is one of shell (the sqlite3 command line, .load), python (the sqlite3 module,
enable_load_extension), isql and pyodbc (unixODBC and Debian's SQLite 3 ODBC driver, whose DSN
option LoadExt loads the extension, in odbc.ini and odbcinst.ini written into a temporary
directory named by ODBCSYSINI and ODBCINI). Every table of every DB is read through the client
with rbase_attach and compared with `rbdump export --format json` of the same table, and the
join of the sample's orders and customers is run. Exit status 77 (with the reason) when the
client is not installed.
"""
import csv
import datetime
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

SCALE = 2  # every comparison names its decimal scale
DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
JOIN = ("SELECT c.NAME, sum(o.TOTAL) FROM shop.ORDERS o JOIN shop.CUSTOMER c "
        "ON c.ID = o.CUSTID GROUP BY 1 ORDER BY 1")


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def sql_string(text):
    return "'" + text.replace("'", "''") + "'"


def attach(db):
    return "SELECT rbase_attach(%s, 'shop', 'decimal_scale=%d')" % (sql_string(db), SCALE)


def expected_tables(rbdump, db):
    out = subprocess.run([rbdump, "export", db, "--format", "json", "--decimal-scale",
                          str(SCALE)], check=True, capture_output=True).stdout
    return json.loads(out.decode("utf-8"))


def same(want, got, column, client):
    """Whether a client's value is the exported one; the reason when not."""
    if want is None:  # isql shows NULL as nothing
        return got is None or (client == "isql" and got == ""), "want NULL"
    if isinstance(want, (int, float)) or (isinstance(want, str) and column.get("decimal")):
        try:
            number = float(got)
        except (TypeError, ValueError):
            return False, "want the number %r" % (want,)
        want = float(want)
        if math.isinf(want) or math.isinf(number):
            return want == number, "want %r" % (want,)
        return math.isclose(number, want, rel_tol=1e-12, abs_tol=1e-12), "want %r" % (want,)
    if isinstance(got, (datetime.date, datetime.time)):
        got = got.isoformat()
    return str(got) == want, "want %r" % (want,)


def compare(name, columns, want_rows, got_rows, client, notes):
    failures = 0
    if len(want_rows) != len(got_rows):
        print("%s: %s: %d rows, rbdump export gives %d" % (client, name, len(got_rows),
                                                           len(want_rows)))
        return 1
    for r, (want, got) in enumerate(zip(want_rows, got_rows), 1):
        for c, column in enumerate(columns):
            value = want[column["name"]]
            ok, why = same(value, got[c], column, client)
            if not ok and client == "pyodbc" and value == "24:00:00" and got[c] is None:
                notes.add("the ODBC driver reads the time 24:00:00 as NULL")
                continue
            if not ok:
                print("%s: %s: row %d, column %s: got %r, %s" % (client, name, r,
                                                                column["name"], got[c], why))
                failures += 1
    return failures


class Shell:
    """The sqlite3 command line: .load, then the statements, CSV out."""

    def __init__(self, extension):
        if shutil.which("sqlite3") is None:
            skip("the sqlite3 command line is not installed (Debian: sqlite3)")
        self.extension = extension

    def query(self, db, sql):
        script = ".load %s\n.mode csv\n.headers off\n.nullvalue <NULL>\n%s;\n%s;\n" % (
            self.extension, attach(db), sql)
        out = subprocess.run(["sqlite3", ":memory:"], input=script.encode("utf-8"),
                             capture_output=True, check=True).stdout.decode("utf-8")
        rows = list(csv.reader(io.StringIO(out)))[1:]  # the first is rbase_attach's count
        return [[None if v == "<NULL>" else v for v in row] for row in rows]


class Python:
    """Python's sqlite3 module, with enable_load_extension."""

    def __init__(self, extension):
        import sqlite3
        if not hasattr(sqlite3.Connection, "enable_load_extension"):
            skip("this Python's sqlite3 module cannot load extensions")
        self.sqlite3 = sqlite3
        self.extension = extension

    def query(self, db, sql):
        connection = self.sqlite3.connect(":memory:")
        connection.enable_load_extension(True)
        connection.load_extension(self.extension)
        connection.execute(attach(db))
        rows = [list(row) for row in connection.execute(sql)]
        connection.close()
        return rows


def odbc_files(extension):
    if not os.path.exists(DRIVER):
        skip("Debian's SQLite 3 ODBC driver is not installed (libsqliteodbc)")
    directory = tempfile.mkdtemp(prefix="rbase-odbc-")
    with open(os.path.join(directory, "odbcinst.ini"), "w") as f:
        f.write("[SQLite3]\nDescription=SQLite 3 ODBC driver\nDriver=%s\n" % DRIVER)
    with open(os.path.join(directory, "odbc.ini"), "w") as f:
        f.write("[rbase]\nDriver=SQLite3\nDatabase=:memory:\nLoadExt=%s\n" % extension)
    os.environ["ODBCSYSINI"] = directory
    os.environ["ODBCINI"] = os.path.join(directory, "odbc.ini")
    return directory


class Isql:
    """unixODBC's isql, fields between unit separators."""

    def __init__(self, extension):
        if shutil.which("isql") is None:
            skip("unixODBC's isql is not installed (Debian: unixodbc)")
        self.directory = odbc_files(extension)

    def query(self, db, sql):
        # A last column of its own marks each row's end: a text may hold line ends.
        marked = sql.replace(" FROM ", ", 'END-OF-ROW' FROM ", 1)
        script = attach(db) + "\n" + marked.replace("\n", " ") + "\n"
        run = subprocess.run(["isql", "-b", "-x0x1f", "-L100000", "rbase"],
                             input=script.encode("utf-8"), capture_output=True)
        out = run.stdout.decode("utf-8")
        if run.returncode != 0 or "[ISQL]ERROR" in out:
            raise RuntimeError("isql failed: " + out + run.stderr.decode("utf-8", "replace"))
        rows, row = [], None
        for line in out.split("\n")[1:]:  # the first is rbase_attach's count
            row = line if row is None else row + "\n" + line
            if row.endswith("\x1fEND-OF-ROW"):
                # isql shows NULL and the empty text alike, as nothing.
                rows.append(row.split("\x1f")[:-1])
                row = None
        return rows


class Pyodbc:
    """python3-pyodbc over the same DSN."""

    def __init__(self, extension):
        try:
            import pyodbc
        except ImportError:
            skip("python3-pyodbc is not installed for this Python (%s)" % sys.executable)
        self.pyodbc = pyodbc
        self.directory = odbc_files(extension)

    def query(self, db, sql):
        connection = self.pyodbc.connect("DSN=rbase", autocommit=True)
        connection.setdecoding(self.pyodbc.SQL_CHAR, encoding="utf-8")
        connection.setdecoding(self.pyodbc.SQL_WCHAR, encoding="utf-8")
        cursor = connection.cursor()
        cursor.execute(attach(db)).fetchall()
        rows = [list(row) for row in cursor.execute(sql).fetchall()]
        connection.close()
        return rows


CLIENTS = {"shell": Shell, "python": Python, "isql": Isql, "pyodbc": Pyodbc}


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in CLIENTS:
        print(__doc__)
        return 2
    name, rbdump, extension, dbs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    client = CLIENTS[name](extension)
    failures = 0
    notes = set()
    compared = 0
    for db in dbs:
        schema = json.loads(subprocess.run([rbdump, "schema", db, "--json"], check=True,
                                           capture_output=True).stdout.decode("utf-8"))
        for table, rows in expected_tables(rbdump, db).items():
            described = next(t for t in schema["tables"] if t["name"] == table)
            names = [c["name"] for c in described["columns"]]
            decimals = {c["name"] for c in described["columns"] if c["type"] == "decimal"}
            columns = [{"name": n, "decimal": n in decimals} for n in names]
            select = "SELECT %s FROM shop.%s" % (
                ", ".join('"%s"' % n.replace('"', '""') for n in names),
                '"%s"' % table.replace('"', '""'))
            client.width = len(names)
            got = client.query(db, select)
            failures += compare(os.path.basename(db) + " " + table, columns, rows, got, name,
                                notes)
            compared += len(rows) * len(names)
        if os.path.basename(db).upper() == "SHOP2.RBF":
            client.width = 2
            got = client.query(db, JOIN)
            print("%s: %s" % (name, got))
            want = [["Anna Berg", 19.99], ["Jürgen Müller", 27], ["Line Break", None],
                    ["O'Hara, Sean", 49]]
            failures += compare("the join", [{"name": 0}, {"name": 1}],
                                [dict(enumerate(w)) for w in want], got, name, notes)
    for note in sorted(notes):
        print("%s: note: %s" % (name, note))
    print("%s: %d values compared, %d differ" % (name, compared, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
