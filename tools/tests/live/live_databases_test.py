#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Loads databases exported by rbdump into real database servers and compares what they hold.

    live_databases_test.py TARGET --rbdump PATH --reader-values PATH --make-awkward PATH
                           --sample DIR --work DIR

TARGET is sqlite, postgres or mysql. The expected values are the exact-value reader's own
(reader_values), turned into what each target can hold by the documented rules; the values the
target holds are read back from it (SQLite through libsqlite3, PostgreSQL and MariaDB as JSON
from the server) and compared value by value, with every null and every column type.

  sqlite    the sqlite3 CLI runs `schema --sql sqlite` and `export --format sql`; the `sqlite`
            command's file is read back; an existing file is refused without --force.
  postgres  a throwaway cluster of its own (initdb, pg_ctl; a Unix socket in a temporary
            directory, no TCP), loaded by DDL + INSERTs and by DDL + COPY.
  mysql     a throwaway MariaDB server of its own, loaded by DDL + INSERTs.

Servers run as an unprivileged user: as `nobody` when this runs as root. A server or client
that is missing or does not start skips the test (exit status 77) with a message, except under
CI (RBFILTER_CI or CI set in the environment), where it is a failure.
"""

import argparse
import glob
import json
import math
import os
import re
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
from decimal import Decimal

SKIP = 77
IN_CI = bool(os.environ.get("RBFILTER_CI") or os.environ.get("CI"))
ENCODING = "cp850"  # rbdump's default --encoding, CP850

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def unavailable(message):
    if IN_CI:
        print("FAIL (under CI a missing server is a failure): " + message)
        sys.exit(1)
    print("SKIP: " + message)
    sys.exit(SKIP)


def run(args, stdin=None, user=None, check_status=True, env=None):
    if user is not None:
        args = ["setpriv", "--reuid=" + user, "--regid=" + user_group(user), "--clear-groups",
                "--"] + args
    result = subprocess.run(args, input=stdin, capture_output=True, env=env)
    if check_status and result.returncode != 0:
        raise RuntimeError("%s exited with %d:\n%s" % (
            " ".join(args), result.returncode, result.stderr.decode(errors="replace")))
    return result


def user_group(user):
    import grp
    import pwd
    return grp.getgrgid(pwd.getpwnam(user).pw_gid).gr_name


def server_user():
    """The user servers run as: nobody under root (servers refuse root), else ourselves."""
    return "nobody" if os.geteuid() == 0 else None


def give_to(path, user):
    if user is not None:
        import pwd
        entry = pwd.getpwnam(user)
        os.chown(path, entry.pw_uid, entry.pw_gid)


# ------------------------------------------------------------------ expected values

def unique_names(names, prefix):
    taken, out = set(), []
    for i, name in enumerate(names):
        base = name if name else prefix + str(i + 1)
        unique, n = base, 2
        while unique.encode().lower() in taken:  # ASCII case only
            unique = "%s_%d" % (base, n)
            n += 1
        taken.add(unique.encode().lower())
        out.append(unique)
    return out


def text_of(hex_bytes):
    return bytes.fromhex(hex_bytes).decode(ENCODING).replace("\x00", "\ufffd")


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


class Table:
    def __init__(self, name, columns, types, sizes, rows):
        self.name, self.columns, self.types, self.rows = name, columns, types, rows
        self.sizes = sizes


# Each database's default decimal scale (its decimal setting), by its path.
DEFAULT_SCALES = {}


def julian_day(y, m, d):
    """The Julian day number of a proleptic Gregorian date (astronomical years)."""
    a = (14 - m) // 12
    y2, m2 = y + 4800 - a, m + 12 * a - 3
    return d + (153 * m2 + 2) // 5 + 365 * y2 + y2 // 4 - y2 // 100 + y2 // 400 - 32045


PG_LAST_JULIAN_DAY = 2147483494  # 5874897-12-31


def expected_tables(reader_values, db):
    """The reader's tables with their unique names and raw values."""
    data = json.loads(run([reader_values, db]).stdout)
    DEFAULT_SCALES[db] = data["decimal_scale"]
    tables = [t for t in data["tables"] if t["columns"]]
    names = unique_names([text_of(t["name"]) for t in tables], "table_")
    out = []
    for name, t in zip(names, tables):
        columns = unique_names([text_of(c["name"]) for c in t["columns"]], "column_")
        out.append(Table(name, columns, [c["type"] for c in t["columns"]],
                         [c["size"] for c in t["columns"]], t["rows"]))
    return out


def expected_value(kind, raw, target, scale):
    """What the target must hold for a reader value, in the comparison's canonical form."""
    if raw is None:
        return None
    if kind == "integer":
        return raw
    if kind in ("real", "double"):
        if raw in ("nan", "inf", "-inf"):
            if target == "postgres":
                return raw
            if target == "sqlite" and raw != "nan":
                return float(raw)
            return None
        value = float(raw)  # the shortest text of the stored value
        return float32(value) if kind == "real" else value
    if kind == "decimal":
        # Exactly, in every target: SQLite's column keeps INTEGER, REAL and TEXT as given.
        return Decimal(raw).scaleb(-scale) if scale else Decimal(raw)
    if kind == "date":
        y, m, d = raw
        if target == "postgres":  # read back as Julian day numbers: 4714 BC to 5874897 AD
            day = julian_day(y, m, d)
            return day if 0 <= day <= PG_LAST_JULIAN_DAY else None
        low = 1000 if target == "mysql" else 1  # MariaDB's DATE: 1000 to 9999
        return "%04d-%02d-%02d" % (y, m, d) if low <= y <= 9999 else None
    if kind == "time":
        return "%02d:%02d:%02d" % (raw // 3600, raw // 60 % 60, raw % 60) if raw <= 86400 else None
    return text_of(raw)


def canonical(kind, value):
    """A value read back from a target in the comparison's canonical form."""
    if value is None:
        return None
    if kind in ("real", "double"):
        if isinstance(value, str):
            return {"NaN": "nan", "Infinity": "inf", "-Infinity": "-inf"}.get(value, value)
        if math.isinf(float(value)) and isinstance(value, float):
            return value
        return float32(float(value)) if kind == "real" else float(value)
    if kind == "decimal" and isinstance(value, (int, float, str)) and not isinstance(value, bool):
        # A REAL is the double nearest the digits: its shortest text gives them back.
        return Decimal(repr(value)) if isinstance(value, float) else Decimal(value)
    return value


def compare(label, table, got_rows, target, scale):
    check(len(got_rows) == len(table.rows), "%s %s: %d rows, expected %d" % (
        label, table.name, len(got_rows), len(table.rows)))
    for r, (want_row, got_row) in enumerate(zip(table.rows, got_rows)):
        for c, kind in enumerate(table.types):
            want = expected_value(kind, want_row[c], target, scale)
            got = canonical(kind, got_row[c])
            if kind == "decimal" and isinstance(want, Decimal) and isinstance(got, Decimal):
                same = want == got
            else:
                same = type(want) is type(got) and want == got
            check(same, "%s %s row %d column %s (%s): got %r, expected %r" % (
                label, table.name, r + 1, table.columns[c], kind, got_row[c], want))


# ------------------------------------------------------------------ rbdump

class Rbdump:
    def __init__(self, path):
        self.path = path

    def __call__(self, *args, status=0):
        result = run([self.path] + list(args), check_status=False)
        if result.returncode != status:
            raise RuntimeError("rbdump %s exited with %d:\n%s" % (
                " ".join(args), result.returncode, result.stderr.decode(errors="replace")))
        return result.stdout


# ------------------------------------------------------------------ SQLite

SQLITE_TYPES = {"integer": "INTEGER", "real": "REAL", "double": "REAL",
                "decimal": "DECIMAL BLOB(16,%d)", "date": "DATE", "time": "TIME", "text": "TEXT",
                "vartext": "TEXT"}


def sqlite_type(kind, scale):
    return SQLITE_TYPES[kind] % scale if kind == "decimal" else SQLITE_TYPES[kind]


def read_sqlite(path, tables, label, scale):
    connection = sqlite3.connect(path)
    try:
        names = [row[0] for row in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")]
        check(names == [t.name for t in tables], "%s: tables %r, expected %r" % (
            label, names, [t.name for t in tables]))
        for table in tables:
            quoted = '"' + table.name.replace('"', '""') + '"'
            info = connection.execute("PRAGMA table_info(%s)" % quoted).fetchall()
            check([i[1] for i in info] == table.columns, "%s %s: columns %r, expected %r" % (
                label, table.name, [i[1] for i in info], table.columns))
            check([i[2] for i in info] == [sqlite_type(k, scale) for k in table.types],
                  "%s %s: column types %r" % (label, table.name, [i[2] for i in info]))
            rows = connection.execute("SELECT * FROM %s ORDER BY rowid" % quoted).fetchall()
            compare(label, table, rows, "sqlite", scale)
        if any(n.lower() == "x" for n in names):
            check(connection.execute("SELECT count(*) FROM x").fetchone()[0] == 1,
                  label + ": table x lost its row")
    finally:
        connection.close()


def test_sqlite(args, rbdump, databases, work):
    sqlite3_cli = shutil.which("sqlite3")
    if sqlite3_cli is None:
        unavailable("the sqlite3 command line is not installed (Debian: sqlite3)")
    for db, tables in databases:
        stem = os.path.basename(db)
        # The INSERT script through the sqlite3 CLI, after a table x that a hostile text
        # would drop.
        script = (b"CREATE TABLE x (i INTEGER); INSERT INTO x VALUES (1);\n" +
                  rbdump("schema", "--sql", "sqlite", db) +
                  rbdump("export", "--format", "sql", "--dialect", "sqlite", db))
        target = os.path.join(work, stem + ".script.sqlite")
        run([sqlite3_cli, "-bail", target], stdin=script)
        connection = sqlite3.connect(target)
        connection.execute("DROP TABLE x")
        connection.commit()
        connection.close()
        read_sqlite(target, tables, stem + " sqlite3 script", DEFAULT_SCALES[db])
        # Every scale: each 16-digit decimal reads back as the reader's number.
        for scale in range(17):
            target = os.path.join(work, "%s.script%d.sqlite" % (stem, scale))
            run([sqlite3_cli, "-bail", target], stdin=(
                rbdump("schema", "--sql", "sqlite", "--decimal-scale", str(scale), db) +
                rbdump("export", "--format", "sql", "--decimal-scale", str(scale), db)))
            read_sqlite(target, tables, "%s sqlite3 script (scale %d)" % (stem, scale), scale)

        # The sqlite command's file, by the database's scale and by others.
        for scale in range(17):
            out = os.path.join(work, "%s.%d.sqlite" % (stem, scale))
            rbdump("sqlite", "--decimal-scale", str(scale), db, out)
            read_sqlite(out, tables, "%s sqlite file (scale %d)" % (stem, scale), scale)
            before = open(out, "rb").read()
            rbdump("sqlite", db, out, status=7)
            check(open(out, "rb").read() == before, stem + ": a refused run changed the file")
            rbdump("sqlite", "--force", "--decimal-scale", str(scale), db, out)
            read_sqlite(out, tables, "%s sqlite file after --force" % stem, scale)
    leftovers = [f for f in os.listdir(work) if f.endswith(".partial")]
    check(not leftovers, "temporary files left behind: %r" % leftovers)


# ------------------------------------------------------------------ PostgreSQL

PG_TYPES = {"integer": "integer", "real": "real", "double": "double precision",
            "decimal": "numeric", "date": "date", "time": "time without time zone",
            "text": "character varying", "vartext": "text"}


class Postgres:
    def __init__(self, work):
        bindir = None
        if shutil.which("pg_config"):
            candidate = run(["pg_config", "--bindir"]).stdout.decode().strip()
            if os.path.exists(os.path.join(candidate, "initdb")):
                bindir = candidate
        if bindir is None:
            found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
            bindir = os.path.dirname(found[-1]) if found else None
        if bindir is None or shutil.which("psql") is None:
            unavailable("PostgreSQL is not installed (Debian: postgresql)")
        self.bindir, self.user = bindir, server_user()
        self.root = tempfile.mkdtemp(prefix="rbdump-pg-")  # short: a socket path is short
        give_to(self.root, self.user)
        self.data, self.socket = os.path.join(self.root, "data"), self.root
        self.started = False

    def start(self):
        initdb = run([os.path.join(self.bindir, "initdb"), "-D", self.data, "-A", "trust",
                      "-U", "rbdump", "-E", "UTF8", "--locale=C"], user=self.user,
                     check_status=False)
        if initdb.returncode != 0:
            unavailable("initdb failed: " + initdb.stderr.decode(errors="replace"))
        started = run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-w", "-t", "60",
                       "-l", os.path.join(self.root, "log"), "-o",
                       "-k %s -c listen_addresses='' -c fsync=off" % self.socket, "start"],
                      user=self.user, check_status=False)
        self.started = True  # stop even a half-started server
        if started.returncode != 0:
            log = open(os.path.join(self.root, "log"), errors="replace").read()
            unavailable("the PostgreSQL server did not start:\n" + log)

    def stop(self):
        if self.started:
            run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-m", "immediate",
                 "stop"], user=self.user, check_status=False)
        shutil.rmtree(self.root, ignore_errors=True)

    def psql(self, database, sql=None, stdin=None):
        args = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.socket, "-U", "rbdump",
                "-d", database, "-A", "-t"]
        if sql is not None:
            args += ["-c", sql]
        return run(args, stdin=stdin).stdout.decode()


def pg_identifier(name):
    return '"' + name.replace('"', '""') + '"'


def read_postgres(pg, database, tables, label, scale):
    for table in tables:
        literal = "'" + table.name.replace("'", "''") + "'"
        info = pg.psql(database, "SELECT column_name, data_type, coalesce(numeric_scale, -1), "
                       "coalesce(character_maximum_length, -1) FROM information_schema.columns "
                       "WHERE table_name = %s ORDER BY ordinal_position" % literal)
        columns = [line.split("|") for line in info.splitlines() if line]
        check([c[0] for c in columns] == table.columns, "%s %s: columns %r, expected %r" % (
            label, table.name, [c[0] for c in columns], table.columns))
        check([c[1] for c in columns] == [PG_TYPES[k] for k in table.types],
              "%s %s: column types %r" % (label, table.name, [c[1] for c in columns]))
        for c, kind in zip(columns, table.types):
            if kind == "decimal":
                check(int(c[2]) == scale, "%s %s.%s: numeric scale %s" % (
                    label, table.name, c[0], c[2]))
        # Rows in load order: a freshly loaded table is read back in the order written. Dates as
        # their Julian day numbers, which state every date PostgreSQL holds.
        parts = []
        for name, kind in zip(table.columns, table.types):
            q = pg_identifier(name)
            parts.append("(%s - DATE '2000-01-01' + 2451545) AS %s" % (q, q) if kind == "date"
                         else q)
        text = pg.psql(database, "SELECT row_to_json(t) FROM (SELECT %s FROM %s) t" % (
            ", ".join(parts), pg_identifier(table.name)))
        rows = []
        for line in text.splitlines():
            if not line:
                continue
            obj = json.loads(line, parse_float=Decimal, object_pairs_hook=lambda p: p)
            rows.append([v for _, v in obj])
        compare(label, table, rows, "postgres", scale)
    check(pg.psql(database, "SELECT count(*) FROM x").strip() == "1",
          label + ": table x lost its row")


def test_postgres(args, rbdump, databases, work):
    pg = Postgres(work)
    try:
        pg.start()
        n = 0
        for db, tables in databases:
            stem = os.path.basename(db)
            for route in ("sql", "pgcopy"):
                n += 1
                name = "load%d" % n
                pg.psql("postgres", "CREATE DATABASE %s" % name)
                pg.psql(name, "CREATE TABLE x (i integer); INSERT INTO x VALUES (1)")
                # The documented one-liner: (rbdump schema --sql postgres DB; rbdump export
                # --format pgcopy DB) | psql -v ON_ERROR_STOP=1 TARGET
                # INSERTs with a scale given, COPY by the database's own.
                scale = ["--decimal-scale", "2"] if route == "sql" else []
                script = rbdump("schema", "--sql", "postgres", "--drop", *scale, db)
                if route == "sql":
                    script += rbdump("export", "--format", "sql", "--dialect", "postgres",
                                     *scale, db)
                else:
                    script += rbdump("export", "--format", "pgcopy", db)
                pg.psql(name, stdin=script)
                read_postgres(pg, name, tables, "%s postgres %s" % (stem, route),
                              2 if scale else DEFAULT_SCALES[db])
        check_deleted_postgres(pg, rbdump, args.sample)
    finally:
        pg.stop()


# The sample's ORDERS holds a deleted record at 0x40e (its fields at 0x418): loaded with
# --deleted by either route, it is read back marked, where it lies in the data file.
DELETED_ORDER = "1003|2|P-300|1998-07-02|6|15.00|deleted|1048"


def check_deleted_postgres(pg, rbdump, sample):
    db = os.path.join(sample, "SHOP2.RBF")
    for route in ("sql", "pgcopy"):
        name = "deleted_" + route
        pg.psql("postgres", "CREATE DATABASE %s" % name)
        script = rbdump("schema", "--sql", "postgres", "--deleted", "--decimal-scale", "2", db,
                        "ORDERS")
        if route == "sql":
            script += rbdump("export", "--format", "sql", "--dialect", "postgres", "--deleted",
                             "--decimal-scale", "2", db, "ORDERS")
        else:
            script += rbdump("export", "--format", "pgcopy", "--deleted", "--decimal-scale", "2",
                             db, "ORDERS")
        pg.psql(name, stdin=script)
        rows = pg.psql(name, 'SELECT "ORDERNO", "CUSTID", "CODE", "DAY", "QTY", "TOTAL", '
                       '"_state", "_position" FROM "ORDERS" WHERE "_state" <> \'live\' '
                       'ORDER BY "_position"').splitlines()
        check(len(rows) == 2 and rows[0] == DELETED_ORDER,
              "postgres %s --deleted: the deleted ORDERS rows are %r" % (route, rows))
        live = pg.psql(name, 'SELECT count(*) FROM "ORDERS" WHERE "_state" = \'live\'').strip()
        check(live == "4", "postgres %s --deleted: %s live ORDERS rows" % (route, live))


# ------------------------------------------------------------------ MariaDB

MYSQL_TYPES = {"integer": "int", "real": "float", "double": "double", "decimal": "decimal",
               "date": "date", "time": "time", "text": "varchar", "vartext": "mediumtext"}


class MariaDb:
    def __init__(self, work):
        self.server = shutil.which("mariadbd") or shutil.which("mysqld") or (
            "/usr/sbin/mariadbd" if os.path.exists("/usr/sbin/mariadbd") else None)
        self.install = shutil.which("mariadb-install-db") or shutil.which("mysql_install_db")
        self.client = shutil.which("mariadb") or shutil.which("mysql")
        if not (self.server and self.install and self.client):
            unavailable("MariaDB is not installed (Debian: mariadb-server)")
        self.user = server_user()
        self.root = tempfile.mkdtemp(prefix="rbdump-my-")
        give_to(self.root, self.user)
        self.data = os.path.join(self.root, "data")
        self.socket = os.path.join(self.root, "sock")
        self.process = None

    def start(self):
        installed = run([self.install, "--no-defaults", "--datadir=" + self.data,
                         "--auth-root-authentication-method=normal", "--skip-test-db"] +
                        (["--user=" + self.user] if self.user else []),
                        user=self.user, check_status=False)
        if installed.returncode != 0:
            unavailable("mariadb-install-db failed: " + installed.stderr.decode(errors="replace"))
        args = [self.server, "--no-defaults", "--datadir=" + self.data, "--socket=" + self.socket,
                "--skip-networking", "--skip-grant-tables", "--pid-file=" +
                os.path.join(self.root, "pid"), "--log-error=" + os.path.join(self.root, "log")]
        if self.user:
            args = ["setpriv", "--reuid=" + self.user, "--regid=" + user_group(self.user),
                    "--clear-groups", "--"] + args
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.process.poll() is not None:
                break
            ping = run([self.client, "--no-defaults", "--socket=" + self.socket, "-u", "root",
                        "-e", "SELECT 1"], check_status=False)
            if ping.returncode == 0:
                return
            time.sleep(0.5)
        log = open(os.path.join(self.root, "log"), errors="replace").read() if os.path.exists(
            os.path.join(self.root, "log")) else ""
        unavailable("the MariaDB server did not start within a minute:\n" + log[-2000:])

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def sql(self, database, sql=None, stdin=None):
        args = [self.client, "--no-defaults", "--socket=" + self.socket, "-u", "root",
                "--batch", "--raw", "--skip-column-names", "--default-character-set=utf8mb4"]
        if database:
            args.append(database)
        if sql is not None:
            args += ["-e", sql]
        return run(args, stdin=stdin).stdout.decode()


def read_mariadb(my, database, tables, label, scale):
    for table in tables:
        literal = "'" + table.name.replace("\\", "\\\\").replace("'", "''") + "'"
        info = my.sql(database, "SELECT COLUMN_NAME, DATA_TYPE, coalesce(NUMERIC_SCALE, -1) "
                      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                      "TABLE_NAME = %s ORDER BY ORDINAL_POSITION" % literal)
        columns = [line.split("\t") for line in info.splitlines() if line]
        check([c[0] for c in columns] == table.columns, "%s %s: columns %r, expected %r" % (
            label, table.name, [c[0] for c in columns], table.columns))
        # A row of VARCHARs past 65535 bytes (4 a character) takes TEXT for its texts.
        wide = sum(4 * n + 2 for k, n in zip(table.types, table.sizes) if k == "text") > 65535
        want = ["text" if wide and k == "text" else MYSQL_TYPES[k] for k in table.types]
        check([c[1] for c in columns] == want,
              "%s %s: column types %r" % (label, table.name, [c[1] for c in columns]))
        quoted = ["`" + c.replace("`", "``") + "`" for c in table.columns]
        parts = []
        for q, kind in zip(quoted, table.types):
            if kind in ("date", "time"):
                parts.append("CAST(%s AS CHAR)" % q)
            elif kind == "real":  # JSON_ARRAY would give a FLOAT's 6 digits only
                parts.append("CAST(%s AS DOUBLE)" % q)
            else:
                parts.append(q)
        text = my.sql(database, "SELECT JSON_ARRAY(%s) FROM `%s`" % (
            ", ".join(parts), table.name.replace("`", "``")))
        rows = [json.loads(line, parse_float=Decimal) for line in text.splitlines() if line]
        compare(label, table, rows, "mysql", scale)
    check(my.sql(database, "SELECT count(*) FROM x").strip() == "1",
          label + ": table x lost its row")


def test_mysql(args, rbdump, databases, work):
    my = MariaDb(work)
    try:
        my.start()
        for n, (db, tables) in enumerate(databases):
            stem = os.path.basename(db)
            name = "load%d" % n
            my.sql(None, "CREATE DATABASE %s CHARACTER SET utf8mb4" % name)
            my.sql(name, "CREATE TABLE x (i INT); INSERT INTO x VALUES (1)")
            script = (rbdump("schema", "--sql", "mysql", "--drop", "--decimal-scale", "2", db) +
                      rbdump("export", "--format", "sql", "--dialect", "mysql",
                             "--decimal-scale", "2", db))
            my.sql(name, stdin=script)
            read_mariadb(my, name, tables, stem + " mariadb", 2)
    finally:
        my.stop()


def check_json_export(rbdump, db, tables):
    """rbdump's JSON export, the reader's export as JSON, holds the reader's values too: the
    values that the servers are compared with are the ones rbdump's other exports give."""
    label = os.path.basename(db) + " rbdump JSON"
    exported = json.loads(rbdump("export", "--format", "json", db),
                          object_pairs_hook=lambda pairs: pairs)
    check(len(exported) == len(tables), "%s: %d tables" % (label, len(exported)))
    for (key, rows), table in zip(exported, tables):
        check(len(rows) == len(table.rows), "%s %s: %d rows" % (label, key, len(rows)))
        for r, (row, want_row) in enumerate(zip(rows, table.rows)):
            for c, ((_, got), kind, raw) in enumerate(zip(row, table.types, want_row)):
                if raw is None or got is None:
                    same = raw is None and got is None
                elif kind in ("real", "double") and raw in ("nan", "inf", "-inf"):
                    same = got == raw
                elif kind == "real":
                    same = float32(float(got)) == float32(float(raw))
                elif kind == "double":
                    same = float(got) == float(raw)
                elif kind == "decimal":  # by the database's decimal setting
                    same = Decimal(got) == Decimal(raw).scaleb(-DEFAULT_SCALES[db])
                elif kind == "date":
                    y, m, d = raw
                    same = got == ("%04d-%02d-%02d" % (y, m, d) if 1 <= y <= 9999 else got) and (
                        1 <= y <= 9999 or not re.match(r"\d{4}-\d\d-\d\d$", got))
                elif kind == "time":
                    same = got == expected_value(kind, raw, "json", 0)
                elif kind == "integer":
                    same = got == raw
                else:
                    same = got == bytes.fromhex(raw).decode(ENCODING)
                check(same, "%s %s row %d column %d (%s): %r, the reader has %r" % (
                    label, key, r + 1, c + 1, kind, got, raw))


def check_listings(rbdump, db, tables):
    """tables -1, tables --json and schema --json against the reader's catalog and rows."""
    label = os.path.basename(db)
    names = rbdump("tables", "-1", db).decode().splitlines()
    listed = json.loads(rbdump("tables", "--json", db))
    schema = json.loads(rbdump("schema", "--json", "--decimal-scale", "2", db))
    check(len(names) == len(tables) and len(listed["tables"]) == len(tables) and
          len(schema["tables"]) == len(tables), label + ": listings of another table count")
    check(listed["settings"] == schema["settings"] and "date_format" in listed["settings"],
          label + ": settings %r" % listed["settings"])
    for name, entry, described, table in zip(names, listed["tables"], schema["tables"], tables):
        check(entry["name"] == name == described["name"], "%s: names %r %r %r" % (
            label, name, entry["name"], described["name"]))
        check(entry["unique_name"] == table.name == described["unique_name"],
              "%s: unique name %r, expected %r" % (label, entry["unique_name"], table.name))
        check(entry["records"] == len(table.rows) and entry["columns"] == len(table.types) and
              not entry["damaged"], "%s %s: %r" % (label, name, entry))
        columns = described["columns"]
        check([c["unique_name"] for c in columns] == table.columns and
              [c["type"] for c in columns] == table.types, "%s %s: columns %r" % (
                  label, name, columns))
        for c, kind in zip(columns, table.types):
            check(c["sql"]["sqlite"] == sqlite_type(kind, 2) and
                  c["sql"]["mysql"].lower().startswith(MYSQL_TYPES[kind]),
                  "%s %s.%s: sql types %r" % (label, name, c["name"], c["sql"]))
            if kind == "decimal":
                check(c["sql"]["postgres"] == "NUMERIC(16,2)", "%s: %r" % (label, c["sql"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("target", choices=["sqlite", "postgres", "mysql"])
    parser.add_argument("--rbdump", required=True)
    parser.add_argument("--reader-values", required=True)
    parser.add_argument("--make-awkward", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    # A test runner's TERM or an interrupt still stops the servers (their finally blocks run).
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: sys.exit(1))
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    awkward_dir = os.path.join(args.work, "awkward")
    run([args.make_awkward, awkward_dir])
    rbdump = Rbdump(args.rbdump)
    databases = []
    for db in (os.path.join(args.sample, "SHOP2.RBF"), os.path.join(awkward_dir, "AWK2.RBF")):
        databases.append((db, expected_tables(args.reader_values, db)))
        check_json_export(rbdump, db, databases[-1][1])
        check_listings(rbdump, db, databases[-1][1])
    {"sqlite": test_sqlite, "postgres": test_postgres, "mysql": test_mysql}[args.target](
        args, rbdump, databases, args.work)
    if failures:
        print("%d mismatches" % len(failures))
        return 1
    print("%s: every table, column type, value and null as expected" % args.target)
    shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
