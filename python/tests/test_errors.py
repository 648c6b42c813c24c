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
    with pytest.raises(FileNotFoundError) as caught:
        rbfilter.open(tmp_path / "GONE2.RBF")
    error = caught.value
    assert type(error) is rbfilter.MissingFileError and isinstance(error, rbfilter.OpenError)
    assert error.status_name == "DATA_NOT_OPENED" and error.status == 20
    assert (error.errno, error.strerror) == (errno.ENOENT, os.strerror(errno.ENOENT))
    assert error.filename == str(tmp_path / "GONE2.RBF")
    # The reader's message, not OSError's "[Errno 2] ..." form.
    assert str(error) == f"{tmp_path / 'GONE2.RBF'}: cannot open: No such file or directory"
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is rbfilter.MissingFileError and again.errno == errno.ENOENT


def test_missing_schema_file(dbs):
    with pytest.raises(FileNotFoundError) as caught:
        rbfilter.open(dbs / "noschema" / "LONE2.RBF")
    assert type(caught.value) is rbfilter.SchemaNotFoundError
    assert caught.value.errno == errno.ENOENT


def test_data_file_that_is_a_directory(tmp_path):
    (tmp_path / "DIR2.RBF").mkdir()
    with pytest.raises(OSError) as caught:
        rbfilter.open(tmp_path / "DIR2.RBF")
    assert isinstance(caught.value, rbfilter.OpenError) and caught.value.errno != 0
    assert caught.value.strerror == os.strerror(caught.value.errno)


# The system's error number of a failed open, and the classes its exception is.
@pytest.mark.parametrize("number, classes", [
    (errno.ENOENT, (rbfilter.MissingFileError, FileNotFoundError)),
    (errno.EACCES, (rbfilter.FileAccessError, PermissionError)),
    (errno.EPERM, (rbfilter.FileAccessError, PermissionError)),
    (errno.EISDIR, (rbfilter.OpenError, OSError)),
])
def test_open_failures_as_os_errors(number, classes):
    from rbfilter._errors import make_error
    for status in (20, 24):  # DATA_NOT_OPENED, SCHEMA_NOT_OPENED
        error = make_error(status, b"X2.RBF: cannot open", path=b"X2.RBF", errno=number)
        assert type(error) is classes[0] and isinstance(error, classes[1])
        assert error.errno == number and str(error) == "X2.RBF: cannot open"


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
