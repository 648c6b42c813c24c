# SPDX-License-Identifier: MIT
"""rbfilter.to_sqlite: the export library's SQLite writer reached from Python."""

import os
import re
import sqlite3
import warnings
from decimal import Decimal

import pytest

import rbfilter


def test_to_sqlite(dbs, tmp_path):
    out = tmp_path / "every.sqlite"
    with pytest.warns(rbfilter.ExportWarning) as said:
        summary = rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out, decimal_scale=2)
    # Once per column of a table, for the first value that has the trouble, saying where it is:
    # the first record of ODDDAYS holds a day before the year 1.
    # At the end, one ValuesChangedWarning per such column counts its values.
    remarks = [str(w.message) for w in said if issubclass(w.category, rbfilter.ExportWarning)]
    assert len(remarks) == 2, remarks
    assert re.fullmatch(r"ODDDAYS: column DAY, record 1 \(position \d+\): a date's year is "
                        r"outside 1 to 9999; it is written as NULL", remarks[0]), remarks[0]
    counted = [w.message for w in said if w.category is rbfilter.ValuesChangedWarning]
    assert [(c.table, c.column, c.count) for c in counted] == [("ODDDAYS", "DAY", 1)]
    assert summary == (4, 5 + 4 + 0 + 1)
    with sqlite3.connect(out) as connection:
        types = [(r[1], r[2]) for r in connection.execute('PRAGMA table_info("EVERY")')]
        assert types == [("ID", "INTEGER"), ("PRICE", "REAL"), ("NAME", "TEXT"),
                         ("DAY", "DATE"), ("AT", "TIME"), ("AMOUNT", "DECIMAL BLOB(16,2)"),
                         ("RATIO", "REAL"), ("NOTE", "TEXT")]
        rows = connection.execute("SELECT ID, NAME, DAY, AT, AMOUNT, length(NOTE), "
                                  "substr(NOTE, 1, 17) FROM EVERY").fetchall()
        assert rows == [
            (1, "Anna", "2024-02-29", "01:02:03", -12.5, 9, "likes tea"),
            (2, None, None, None, None, 0, ""),
            # 16 significant digits that no double holds: their text, exactly.
            (-2147483648, "Müller", "1970-01-01", "23:59:59", "99999999999999.99", 30000,
             "Grüße aus Kärnten"),
            (2147483646, "0123456789", "1969-12-31", "00:00:00", 0.05, 4, "abcd"),
            (5, "  lead", "1900-01-01", "24:00:00", -0.01, 0, ""),
        ]
        # A day without a calendar date is NULL (with the warning above).
        assert connection.execute("SELECT N, DAY FROM ODDDAYS").fetchall() == [
            (1, None), (4, "0001-01-01"), (2, "2262-04-11"), (3, "2262-04-12")]
        assert connection.execute('SELECT "GRÖSSE" FROM "LÄNDER"').fetchall() == [(7,)]


def test_whole_decimals_and_chosen_tables(dbs, tmp_path):
    out = tmp_path / "some.sqlite"
    assert rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out, tables=["every"],
                              decimal_scale=0) == (1, 5)
    with sqlite3.connect(out) as connection:
        assert connection.execute(
            "SELECT AMOUNT, typeof(AMOUNT) FROM EVERY WHERE ID = -2147483648"
        ).fetchall() == [(9999999999999999, "integer")]
        assert connection.execute("SELECT count(*) FROM sqlite_master").fetchone() == (1,)
    with pytest.raises(KeyError, match="NOPE"):
        rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", tmp_path / "none.sqlite",
                           tables=["NOPE"])


@pytest.mark.parametrize("scale", range(17))
def test_decimals_read_back_exactly_at_every_scale(dbs, tmp_path, scale):
    # The database's decimal setting (2) without decimal_scale; 16-digit values included.
    out = tmp_path / f"scale{scale}.sqlite"
    given = {} if scale == 2 else {"decimal_scale": scale}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", rbfilter.ExportWarning)
        rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out, tables=["EVERY"], **given)
    with rbfilter.open(dbs / "types" / "EVERY2.RBF", decimal_scale=scale) as db:
        want = [r.AMOUNT for r in db["EVERY"]]
    with sqlite3.connect(out) as connection:
        got = [a for (a,) in connection.execute("SELECT AMOUNT FROM EVERY ORDER BY rowid")]
    assert [None if g is None else Decimal(repr(g) if isinstance(g, float) else g)
            for g in got] == want


def test_the_default_scale_is_the_database_setting(dbs):
    with rbfilter.open(dbs / "types" / "EVERY2.RBF") as db:
        assert db.decimal_scale == db.settings["decimal_setting"] == 2
        assert next(iter(db["EVERY"])).AMOUNT == Decimal("-12.50")


def test_a_decimal_setting_out_of_range_gives_whole_numbers(dbs, tmp_path):
    path = dbs / "setting" / "SETTING2.RBF"
    with pytest.warns(rbfilter.DecimalSettingWarning, match="decimal setting 40"):
        with rbfilter.open(path) as db:
            assert db.decimal_scale == 0
            assert [r.A for r in db["M"]] == [Decimal("1250")]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with rbfilter.open(path, decimal_scale=2) as db:  # a scale given: no warning
            assert [r.A for r in db["M"]] == [Decimal("12.50")]
    with pytest.warns(rbfilter.ExportWarning, match="decimal setting 40"):
        rbfilter.to_sqlite(path, tmp_path / "setting.sqlite")
    with sqlite3.connect(tmp_path / "setting.sqlite") as connection:
        assert connection.execute("SELECT A FROM M").fetchall() == [(1250,)]


def test_the_same_file_for_every_number_of_jobs(dbs, tmp_path):
    def written(jobs):
        out = tmp_path / f"jobs{jobs}.sqlite"
        with pytest.warns(rbfilter.ExportWarning) as said:
            summary = rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out, jobs=jobs)
        with sqlite3.connect(out) as connection:
            dump = list(connection.iterdump())
        return summary, dump, [str(w.message) for w in said]

    one = written(1)
    assert one[0].tables == 4 and len(one[1]) > 10
    assert written(3) == one
    assert written(None) == one
    with pytest.raises(ValueError, match="jobs=0"):
        rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", tmp_path / "none.sqlite", jobs=0)


def test_failures(dbs, tmp_path):
    out = tmp_path / "x.sqlite"
    out.write_text("keep me")
    with pytest.raises(FileExistsError, match=r"x\.sqlite: already exists \(force=True"):
        rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out)
    assert out.read_text() == "keep me"
    with pytest.raises(rbfilter.SchemaNotFoundError):
        rbfilter.to_sqlite(dbs / "noschema" / "LONE2.RBF", tmp_path / "lone.sqlite")
    with pytest.raises(LookupError):
        rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", tmp_path / "enc.sqlite",
                           encoding="no-such-code-page")
    broken = tmp_path / "broken.sqlite"
    with pytest.raises(rbfilter.DamagedTableError, match="table CHAIN") as damaged:
        rbfilter.to_sqlite(dbs / "damaged" / "BROKEN2.RBF", broken, on_damage="stop")
    # The reader's status, as rbfilter.open's rows would raise it.
    assert damaged.value.status_name == "DAMAGED"
    assert damaged.value.path == os.fsdecode(dbs / "damaged" / "BROKEN2.RBF")
    # Nothing is left behind: neither the file nor its temporary.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.sqlite"]



def test_an_output_that_appears_after_the_check_is_kept(dbs, tmp_path, monkeypatch):
    # The file appears after to_sqlite looked for it: the writer refuses it in the words of this
    # function (force=True, not rbdump's --force), and leaves nothing of its own.
    out = tmp_path / "late.sqlite"
    real_exists = os.path.exists

    def exists(path):
        if os.fspath(path) == os.fspath(out):
            out.write_text("late")
            return False
        return real_exists(path)

    monkeypatch.setattr(rbfilter._sqlite.os.path, "exists", exists)
    with pytest.raises(FileExistsError, match=r"late\.sqlite: already exists \(force=True") as e:
        rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out)
    assert "--force" not in str(e.value)
    assert out.read_text() == "late"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["late.sqlite"]


def test_a_damaged_table_costs_only_itself(dbs, tmp_path):
    # CHAIN's chain leaves the file after its first row, BADTEXT's second row holds a text
    # outside the file: each keeps the rows before its damage, and the tables after them are
    # written whole; then the error names both.
    source = dbs / "damaged" / "BROKEN2.RBF"
    out = tmp_path / "broken.sqlite"
    with pytest.warns(rbfilter.ExportWarning):  # BADDEC's decimal, SHORT's count
        with pytest.raises(rbfilter.DamagedTableError) as damaged:
            rbfilter.to_sqlite(source, out)
    message = str(damaged.value)
    assert "table CHAIN is damaged: 1 row read of its 3 records" in message, message
    assert "table BADTEXT is damaged: 1 row read of its 3 records" in message, message
    assert damaged.value.status_name == "DAMAGED"
    assert (damaged.value.table, damaged.value.rows_read) == ("CHAIN", 1)
    with sqlite3.connect(out) as connection:
        assert connection.execute("SELECT ID FROM CHAIN").fetchall() == [(1,)]
        assert connection.execute("SELECT ID, NOTE FROM BADTEXT").fetchall() == [(1, "fine")]
        assert connection.execute("SELECT ID FROM BADDEC").fetchall() == [(1,), (2,)]
        assert connection.execute("SELECT ID FROM SHORT").fetchall() == [(1,), (2,)]

    # "warn": the same file, and a warning per damaged table instead of the error.
    with pytest.warns(rbfilter.DamagedTableWarning) as said:
        summary = rbfilter.to_sqlite(source, out, force=True, on_damage="warn",
                                     past_count=True)
    errors = [w.message.error for w in said if w.category is rbfilter.DamagedTableWarning]
    assert [(e.table, e.rows_read) for e in errors] == [("CHAIN", 1), ("BADTEXT", 1)]
    assert "table BADTEXT is damaged" in str(errors[1])
    assert summary == (4, 1 + 1 + 2 + 3)
    with sqlite3.connect(out) as connection:
        assert connection.execute("SELECT ID, _state FROM SHORT").fetchall() == [
            (1, "live"), (2, "live"), (3, "past_count")]

    # "stop": the first damaged table ends the export, and no file is left.
    stopped = tmp_path / "stopped.sqlite"
    with pytest.raises(rbfilter.DamagedTableError, match="table CHAIN is damaged after 1"):
        rbfilter.to_sqlite(source, stopped, on_damage="stop")
    assert not stopped.exists()
    with pytest.raises(ValueError, match="on_damage"):
        rbfilter.to_sqlite(source, stopped, on_damage="ignore")


def test_the_samples_deleted_record_comes_marked(tmp_path):
    sample = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "sample",
                          "SHOP2.RBF")
    out = tmp_path / "deleted.sqlite"
    assert rbfilter.to_sqlite(sample, out, tables=["ORDERS"], deleted=True,
                              decimal_scale=2) == (1, 6)
    with sqlite3.connect(out) as connection:
        rows = connection.execute(
            "SELECT ORDERNO, CUSTID, CODE, DAY, QTY, TOTAL, _position FROM ORDERS "
            "WHERE _state = 'deleted' ORDER BY _position").fetchall()
    assert rows[0] == (1003, 2, "P-300", "1998-07-02", 6, 15, 0x40e + 10)
    assert len(rows) == 2
    # position alone: _position, and the rows of a plain read.
    rbfilter.to_sqlite(sample, out, tables=["ORDERS"], position=True, force=True)
    with sqlite3.connect(out) as connection:
        columns = [r[1] for r in connection.execute('PRAGMA table_info("ORDERS")')]
        assert columns[-1] == "_position" and "_state" not in columns
        assert connection.execute("SELECT count(*) FROM ORDERS").fetchone() == (4,)
