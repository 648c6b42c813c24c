# SPDX-License-Identifier: MIT
"""Failures as exceptions: which class, which status, what the message names."""

import errno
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
