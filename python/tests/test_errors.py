# SPDX-License-Identifier: MIT
"""Failures as exceptions: which class, which status, what the message names."""

import errno
import os
import pickle
import shutil
import warnings

import pytest

import rbfilter


@pytest.mark.parametrize("where, cls, status_name", [
    ("noschema/LONE2.RBF", rbfilter.SchemaNotFoundError, "SCHEMA_NOT_FOUND"),
    ("junk/JUNK2.RBF", rbfilter.FileRefusedError, "NO_TABLES"),
    ("types/EVERY1.RBF", rbfilter.FileRefusedError, "BAD_NAME"),  # the schema file itself
])
def test_open_errors(dbs, where, cls, status_name):
    with pytest.raises(cls) as caught:
        rbfilter.open(dbs / where)
    error = caught.value
    assert isinstance(error, rbfilter.OpenError) and isinstance(error, rbfilter.Error)
    assert error.status_name == status_name
    assert error.path == str(dbs / where)
    # The reader's message names the file concerned.
    assert str(dbs / where.split("/")[0]) in str(error)


def test_missing_data_file(dbs, tmp_path):
    shutil.copy(dbs / "types" / "EVERY1.RBF", tmp_path / "GONE1.RBF")
    with pytest.raises(rbfilter.OpenError) as caught:
        rbfilter.open(tmp_path / "GONE2.RBF")
    assert type(caught.value) is rbfilter.OpenError
    assert caught.value.status_name == "DATA_NOT_OPENED" and caught.value.status == 20
    assert caught.value.errno == errno.ENOENT
    assert "GONE2.RBF" in str(caught.value)


# Table, the rows read before the damage, the row and column named, the status.
DAMAGED = [
    ("CHAIN", [(1,)], 2, None, "DAMAGED"),
    ("BADTEXT", [(1, "fine")], 2, "NOTE", "DAMAGED"),
    ("BADDEC", [(1, 5)], 2, "GRÖSSE", "BAD_VALUE"),  # a name in the code page
]


@pytest.mark.parametrize("table, before, row, column, status_name", DAMAGED)
def test_damaged_rows(broken, table, before, row, column, status_name):
    got = []
    with pytest.raises(rbfilter.DamagedTableError) as caught:
        for r in broken[table].rows(named=False):
            got.append(r)
    assert got == before
    error = caught.value
    assert (error.table, error.row, error.column, error.status_name) == (
        table, row, column, status_name)
    assert f"table {table}" in str(error) and "BROKEN2.RBF" in str(error)
    assert column is None or f"column {column}: " in str(error)
    # As a worker process hands it back.
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is rbfilter.DamagedTableError and str(again) == str(error)
    assert (again.table, again.row, again.column, again.status) == (
        error.table, error.row, error.column, error.status)


@pytest.mark.parametrize("table, before, row, column, status_name", DAMAGED)
def test_damaged_to_pandas(broken, table, before, row, column, status_name):
    with pytest.raises(rbfilter.DamagedTableError) as caught:
        broken[table].to_pandas()
    assert (caught.value.row, caught.value.column, caught.value.status_name) == (
        row, column, status_name)


def test_count_short_warns(broken):
    with pytest.warns(rbfilter.CountShortWarning, match="stored count of 2"):
        assert [r.ID for r in broken["SHORT"]] == [1, 2]
    with warnings.catch_warnings():
        warnings.simplefilter("error", rbfilter.CountShortWarning)
        with pytest.raises(rbfilter.CountShortWarning):
            broken["SHORT"].to_pandas()


def test_data_file_cut_while_read(dbs, tmp_path):
    # The mapped file cut under a cursor: an exception, not SIGBUS; and from then on for every
    # read of the database. A database read into memory is not reached by the cut.
    shutil.copytree(dbs / "big", tmp_path / "big")
    path = tmp_path / "big" / "BIG2.RBF"
    with rbfilter.open(path) as db, rbfilter.open(path, map=False) as copy:
        rows = db["BIG"].rows()
        assert next(rows).N == 0
        os.truncate(path, 8192)
        with pytest.raises(rbfilter.DataFileChangedError) as caught:
            for _ in rows:
                pass
        assert caught.value.status_name == "CHANGED"
        assert "the data file changed while it was read" in str(caught.value)
        with pytest.raises(rbfilter.DataFileChangedError):
            db["BIG"].to_pandas()
        assert len(copy["BIG"].to_pandas()) == 20000


def test_tables_naming_the_same_columns(dbs):
    # 65,535 tables over one run of 200 column records: opened without making their columns.
    with rbfilter.open(dbs / "hostile" / "HOSTILE2.RBF") as db:
        assert len(db.tables) == 65535
        assert db.tables[-1].column_count == 200
        assert db.tables[-1].columns == db.tables[0].columns
        assert db.tables[0].columns[199].name == "C199"
