"""rbfilter.to_sqlite: typed SQLite tables with the rows the reader gives."""

import sqlite3

import pytest

import rbfilter


def test_to_sqlite(dbs, tmp_path):
    out = tmp_path / "every.sqlite"
    written = rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out, decimal_scale=2)
    assert written == {"EVERY": 5, "ODDDAYS": 4, "EMPTY": 0, "LÄNDER": 1}
    with sqlite3.connect(out) as connection:
        types = [(r[1], r[2]) for r in connection.execute('PRAGMA table_info("EVERY")')]
        assert types == [("ID", "INTEGER"), ("PRICE", "REAL"), ("NAME", "TEXT"),
                         ("DAY", "DATE"), ("AT", "TIME"), ("AMOUNT", "NUMERIC"),
                         ("RATIO", "REAL"), ("NOTE", "TEXT")]
        rows = connection.execute("SELECT ID, NAME, DAY, AT, AMOUNT, typeof(AMOUNT), "
                                  "length(NOTE) FROM EVERY").fetchall()
        assert rows == [
            (1, "Anna", "2024-02-29", "01:02:03", -12.5, "real", 9),
            (2, None, None, None, None, "null", 0),
            (-2147483648, "Müller", "1970-01-01", "23:59:59", 99999999999999.99, "real", 30000),
            (2147483646, "0123456789", "1969-12-31", "00:00:00", 0.05, "real", 4),
            (5, "  lead", "1900-01-01", "24:00:00", -0.01, "real", 0),
        ]
        assert connection.execute("SELECT DAY FROM ODDDAYS").fetchall() == [
            (1,), ("0001-01-01",), ("2262-04-11",), ("2262-04-12",)]


def test_whole_decimals_and_chosen_tables(dbs, tmp_path):
    out = tmp_path / "some.sqlite"
    assert rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out, tables=["EVERY"]) == {"EVERY": 5}
    with sqlite3.connect(out) as connection:
        assert connection.execute(
            "SELECT AMOUNT, typeof(AMOUNT) FROM EVERY WHERE ID = 3 OR ID = -2147483648"
        ).fetchall() == [(9999999999999999, "integer")]


def test_existing_file_and_damaged_table(dbs, tmp_path):
    out = tmp_path / "x.sqlite"
    out.write_text("keep me")
    with pytest.raises(FileExistsError):
        rbfilter.to_sqlite(dbs / "types" / "EVERY2.RBF", out)
    assert out.read_text() == "keep me"
    broken = tmp_path / "broken.sqlite"
    with pytest.raises(rbfilter.DamagedTableError):
        rbfilter.to_sqlite(dbs / "damaged" / "BROKEN2.RBF", broken)
    assert not broken.exists() and not (tmp_path / "broken.sqlite.partial").exists()
