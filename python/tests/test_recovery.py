# SPDX-License-Identifier: MIT
"""A damaged table's rows first, then the error or a warning; and the rows that only the
recovery modes read (past the count, deleted, salvaged), each marked with its record's place and
state, as the reader gives them."""

import ctypes
import datetime as dt
import os
import pathlib
import warnings
from decimal import Decimal

import pandas as pd
import pytest

import rbfilter

SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "sample"
# The record position (byte 10 of the record) of the sample's deleted order, whose header lies
# at 0x40e.
DELETED_ORDER = 0x40E + 10


def ids(rows):
    return [r[0] for r in rows]


# ------------------------------------------------------------------ damage

def check_customer_error(error, rows_read=2):
    assert type(error) is rbfilter.DamagedTableError
    assert (error.table, error.row, error.column, error.status_name) == (
        "CUSTOMER", 3, None, "DAMAGED")
    # The chain broke after row 2, whose record lies where the patched link is read from.
    assert error.position == 432 + 10
    assert error.rows_read == rows_read
    assert "table CUSTOMER, after row 2 (position 442): " in str(error)
    assert str(error).endswith(f"; {rows_read} rows read")


@pytest.mark.parametrize("on_damage", ["raise", "stop"])
def test_damaged_sample_rows_then_the_error(damaged_sample, on_damage):
    with rbfilter.open(damaged_sample) as db:
        got = []
        with pytest.raises(rbfilter.DamagedTableError) as caught:
            for row in db["CUSTOMER"].rows(on_damage=on_damage):
                got.append(row.ID)
        assert got == [1, 2]
        check_customer_error(caught.value)
        # The tables after it are whole.
        assert [len(list(db[t])) for t in ("PRODUCT", "ORDERS", "ARCHIVE")] == [4, 4, 0]

        with pytest.raises(rbfilter.DamagedTableError) as caught:
            db["CUSTOMER"].to_pandas(on_damage=on_damage)
        check_customer_error(caught.value)
        assert caught.value.frame.ID.tolist() == [1, 2]
        assert caught.value.frame.NAME.tolist() == ["Anna Berg", "Jürgen Müller"]


def test_damaged_sample_rows_then_a_warning(damaged_sample):
    with rbfilter.open(damaged_sample) as db:
        with pytest.warns(rbfilter.DamagedTableWarning) as said:
            got = ids(db["CUSTOMER"].rows(on_damage="warn"))
        assert got == [1, 2]
        assert len(said) == 1
        check_customer_error(said[0].message.error)
        assert str(said[0].message) == str(said[0].message.error)

        with pytest.warns(rbfilter.DamagedTableWarning) as said:
            frame = db["CUSTOMER"].to_pandas(on_damage="warn")
        assert frame.ID.tolist() == [1, 2]
        check_customer_error(said[0].message.error)
        # A whole table gives no warning.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert len(db["ORDERS"].to_pandas(on_damage="warn")) == 4


def test_damaged_sample_salvaged(damaged_sample):
    # The records cut off by the broken link are found, marked, after the chain's rows; the
    # chain is still broken, which is still said, after them.
    with rbfilter.open(damaged_sample) as db:
        with pytest.warns(rbfilter.DamagedTableWarning) as said:
            rows = list(db["CUSTOMER"].rows(salvage=True, on_damage="warn"))
        assert [(r.ID, r._state) for r in rows] == [
            (1, "live"), (2, "live"), (4, "salvaged"), (5, "salvaged"), (6, "salvaged"),
            (None, "salvaged")]
        assert rows[2].NAME == "O'Hara, Sean" and rows[5].NAME == "Nobody"
        check_customer_error(said[0].message.error, rows_read=6)
        with pytest.raises(rbfilter.DamagedTableError) as caught:
            db["CUSTOMER"].to_pandas(salvage=True)
        check_customer_error(caught.value, rows_read=6)
        assert caught.value.frame._state.tolist() == [r._state for r in rows]


def test_field_damage_names_its_record(broken):
    # A field that cannot be read ends the table at its row, in either mode.
    with pytest.warns(rbfilter.DamagedTableWarning) as said:
        assert ids(broken["BADTEXT"].rows(on_damage="warn")) == [1]
    error = said[0].message.error
    assert (error.row, error.column, error.rows_read) == (2, "NOTE", 1)
    assert error.position is not None and f"row 2 (position {error.position}), column NOTE: " \
        in str(error)
    with pytest.warns(rbfilter.DamagedTableWarning):
        assert broken["BADDEC"].to_pandas(on_damage="warn").ID.tolist() == [1]


def test_options_are_checked(lost):
    with pytest.raises(ValueError, match="on_damage must be one of"):
        lost["KEPT"].rows(on_damage="ignore")
    with pytest.raises(ValueError, match="on_damage must be one of"):
        lost["KEPT"].to_pandas(on_damage="skip")


# ------------------------------------------------------------------ recovery

def test_the_samples_deleted_order(dbs):
    with rbfilter.open(SAMPLE / "SHOP2.RBF") as db:
        rows = list(db["ORDERS"].rows(deleted=True, decimal_scale=2))
        assert [(r.ORDERNO, r._state) for r in rows] == [
            (1001, "live"), (1002, "live"), (1003, "deleted"), (1004, "live"), (1005, "live"),
            (1006, "deleted")]
        assert tuple(rows[2]) == (1003, 2, "P-300", dt.date(1998, 7, 2), dt.time(0, 0), 6,
                                  Decimal("15.00"), DELETED_ORDER, "deleted")
        frame = db["ORDERS"].to_pandas(deleted=True, decimal_scale=2)
        order = frame[frame._position == DELETED_ORDER]
        assert len(order) == 1
        assert order.iloc[0].tolist() == [1003, 2, "P-300", pd.Timestamp(1998, 7, 2),
                                          pd.Timedelta(0), 6, Decimal("15.00"), DELETED_ORDER,
                                          "deleted"]
        # The live rows are those of a plain read, in the same order.
        live = frame[frame._state == "live"].drop(columns=["_position", "_state"])
        pd.testing.assert_frame_equal(live.reset_index(drop=True),
                                      db["ORDERS"].to_pandas(decimal_scale=2))


def test_rows_past_the_count(lost):
    with pytest.warns(rbfilter.CountShortWarning):
        assert ids(lost["KEPT"]) == [1, 3, 4]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # read, so no CountShortWarning
        rows = list(lost["KEPT"].rows(past_count=True, named=False))
        frame = lost["KEPT"].to_pandas(past_count=True)
    assert [(r[0], r[-1]) for r in rows] == [
        (1, "live"), (3, "live"), (4, "live"), (5, "past_count")]
    assert frame._state.tolist() == [r[-1] for r in rows]
    assert frame._position.tolist() == [r[-2] for r in rows]


def test_dead_records_decoded_or_marked_unread(lost):
    rows = list(lost["KEPT"].rows(deleted=True, past_count=True))
    assert [(r.ID, r.NAME, r._state) for r in rows] == [
        (1, "one", "live"), (2, "two", "deleted"), (3, "three", "live"),
        # A dead header written alone: no fields to decode, and none guessed.
        (None, None, "dead_unread"), (4, "four", "live"),
        # A dead record whose decimal is no stored value: not decoded, and the table goes on.
        (None, None, "dead_unread"), (5, "five", "past_count")]
    # 200 hundredths: the database's decimal setting of 2 is the default scale.
    assert rows[1].AMOUNT == Decimal("2.00") and rows[3].AMOUNT is None
    frame = lost["KEPT"].to_pandas(deleted=True, past_count=True)
    unread = frame[frame._state == "dead_unread"]
    assert unread.ID.isna().all() and unread.NAME.isna().all() and unread.AMOUNT.isna().all()
    assert unread._position.tolist() == [rows[3]._position, rows[5]._position]
    assert [p for p in frame._position] == sorted(frame._position)  # the chain runs forward


@pytest.mark.filterwarnings("ignore::rbfilter.CountShortWarning")
def test_salvage_after_a_broken_link(lost):
    with pytest.raises(rbfilter.DamagedTableError) as caught:
        rows = []
        for row in lost["CUT"].rows(salvage=True):
            rows.append((row.ID, row.NOTE, row._state))
    assert rows == [(1, "n1", "live"), (2, "n2", "live"), (3, "n3", "salvaged"),
                    (4, "n4", "salvaged")]
    assert (caught.value.row, caught.value.rows_read) == (3, 4)
    # Salvage takes nothing for a table whose chain is whole.
    assert [r._state for r in lost["KEPT"].rows(salvage=True)] == ["live"] * 3


@pytest.mark.filterwarnings("ignore::rbfilter.CountShortWarning")
def test_position_alone(lost):
    rows = list(lost["KEPT"].rows(position=True, named=False))
    assert [len(r) for r in rows] == [4, 4, 4]
    frame = lost["KEPT"].to_pandas(position=True)
    assert list(frame.columns) == ["ID", "NAME", "AMOUNT", "_position"]
    assert str(frame._position.dtype) == "int64"
    assert frame._position.tolist() == [r[-1] for r in rows]
    assert [r[-1] for r in rows] == [r._position for r in lost["KEPT"].rows(deleted=True)
                                     if r._state == "live"]


def test_marks_beside_columns_of_their_names(lost):
    # A stored name holds 8 bytes, so only _state can collide: the column gives way, as in
    # rbdump, to the first free number.
    table = lost["MARKED"]
    assert table.column_names == ["_STATE", "_state_2"]
    frame = table.to_pandas(deleted=True)
    assert list(frame.columns) == ["_STATE_3", "_state_2", "_position", "_state"]
    assert list(table.to_pandas(position=True).columns) == ["_STATE", "_state_2", "_position"]
    assert list(table.rows(deleted=True, as_dict=True)) == [
        {"_STATE_3": "mine", "_state_2": 7, "_position": frame._position[0], "_state": "live"}]
    # Named tuples rename the columns (namedtuple's rule) and keep the marks' names.
    row = next(table.rows(deleted=True))
    assert (row._0, row._1, row._state) == ("mine", 7, "live")
    assert type(row)._fields == ("_0", "_1", "_position", "_state")
    assert row._asdict()["_position"] == row._position
    assert row._replace(_state="x")._state == "x" and row._replace(_1=8)[1] == 8
    assert repr(row) == f"MARKED(_0='mine', _1=7, _position={row._position}, _state='live')"


def test_state_categories_are_fixed(lost):
    # Every frame has all five categories, so that frames of tables and databases concatenate
    # without turning _state into objects.
    frames = [lost["KEPT"].to_pandas(past_count=True), lost["MARKED"].to_pandas(deleted=True,
                                                                              limit=0)]
    for frame in frames:
        assert list(frame._state.cat.categories) == list(rbfilter.ROW_STATES)
    assert rbfilter.ROW_STATES == ("live", "past_count", "deleted", "salvaged", "dead_unread")
    both = pd.concat([f[["_position", "_state"]] for f in frames])
    assert str(both._state.dtype) == "category"


# ------------------------------------------------------------------ the reader's own rows

RBR_ROW, RBR_NULL, RBR_BAD_VALUE, RBR_NOT_DECODED = 1, 40, 42, 44


class Reader:
    """The reader's C interface, straight from the library the package carries."""

    def __init__(self):
        folder = pathlib.Path(rbfilter.__file__).parent
        self.lib = ctypes.CDLL(str(next(folder.glob("librbfilter_reader.so*"))))
        self.lib.rbr_cursor_position.restype = ctypes.c_uint32
        self.lib.rbr_state_name.restype = ctypes.c_char_p

    def rows(self, path, index, kinds, flags):
        """(position, state, values) per row of table `index`, each value as its getter gives
        it (a day number for a date), or the getter's status when it gives none."""
        lib, db, cursor = self.lib, ctypes.c_void_p(), ctypes.c_void_p()
        assert lib.rbr_open(os.fsencode(path), None, 0, ctypes.byref(db)) == 0
        assert lib.rbr_cursor_open(db, index, flags, ctypes.byref(cursor)) == 0
        out = []
        while lib.rbr_step(cursor) == RBR_ROW:
            state = lib.rbr_state_name(lib.rbr_cursor_state(cursor)).decode()
            out.append((lib.rbr_cursor_position(cursor), state,
                        tuple(self.value(cursor, c, kind) for c, kind in kinds)))
        lib.rbr_cursor_close(cursor)
        lib.rbr_close(db)
        return out

    def value(self, cursor, column, kind):
        lib = self.lib
        if kind in ("text", "vartext"):
            text, length = ctypes.c_void_p(), ctypes.c_size_t()
            status = lib.rbr_get_text(cursor, column, ctypes.byref(text), ctypes.byref(length))
            return ctypes.string_at(text.value or 0, length.value) if status == 0 else status
        if kind == "decimal":
            text, length = ctypes.create_string_buffer(20), ctypes.c_size_t()
            status = lib.rbr_get_decimal_text(cursor, column, 2, text, 20, ctypes.byref(length))
            return Decimal(text.value.decode()) if status == 0 else status
        number = ctypes.c_int32()
        getter = {"integer": lib.rbr_get_integer, "date": lib.rbr_get_date}[kind]
        status = getter(cursor, column, ctypes.byref(number))
        return number.value if status == 0 else status


def as_reader_gives(value):
    """A value of the package as the reader's getter gives it: a date as its day number, None
    as the null status."""
    if value is None:
        return RBR_NULL
    if isinstance(value, dt.date):
        return value.toordinal() + 1721425
    return value


@pytest.mark.parametrize("where, table", [
    ("recovery/LOST2.RBF", "KEPT"), ("recovery/LOST2.RBF", "CUT"),
    ("sample", "ORDERS"), ("damaged", "CUSTOMER")])
@pytest.mark.parametrize("flags, options", [
    (2, {"past_count": True}), (4, {"deleted": True}), (8, {"salvage": True}),
    (14, {"past_count": True, "deleted": True, "salvage": True})])
def test_rows_are_the_readers(dbs, damaged_sample, where, table, flags, options):
    path = {"sample": SAMPLE / "SHOP2.RBF", "damaged": damaged_sample}.get(where, dbs / where)
    with rbfilter.open(path, encoding=None) as db:
        # Every column but the times (their getter gives seconds, the package datetime.time).
        kinds = [(i, c.type) for i, c in enumerate(db[table].columns) if c.type != "time"]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", rbfilter.DamagedTableWarning)
            warnings.simplefilter("ignore", rbfilter.CountShortWarning)
            rows = list(db[table].rows(named=False, on_damage="warn", decimal_scale=2,
                                       **options))
            frame = db[table].to_pandas(on_damage="warn", dates="object", **options)
        expected = Reader().rows(path, db[table]._index, kinds, flags)
    assert len(expected) >= 2
    # A dead record not decoded: every getter says so, and the package gives None; one with a
    # field that is no value, the same.
    unread = ("dead_unread", (RBR_NULL,) * len(kinds))
    expected = [(p, *(unread if s == "dead_unread" or (s == "deleted" and RBR_BAD_VALUE in v)
                      else (s, v)))
                for p, s, v in expected]
    got = [(r[-2], r[-1], tuple(as_reader_gives(r[i]) for i, _ in kinds)) for r in rows]
    assert got == expected
    assert list(zip(frame._position, frame._state)) == [(p, s) for p, s, _ in expected]


# ------------------------------------------------------------------ Dask

def test_dask_partitions_agree(damaged_sample):
    pytest.importorskip("dask.dataframe")
    import rbfilter.dask

    paths = [str(SAMPLE / "SHOP2.RBF"), str(damaged_sample)]
    frame = rbfilter.dask.read_table(paths, "CUSTOMER", deleted=True, on_damage="warn",
                                     decimal_scale=2, path_column="PATH")
    assert list(frame.columns)[-3:] == ["_position", "_state", "PATH"]
    assert list(frame._meta._state.cat.categories) == list(rbfilter.ROW_STATES)
    with pytest.warns(rbfilter.DamagedTableWarning, match="table CUSTOMER, after row 2"):
        got = frame.compute(scheduler="sync")
    assert str(got._state.dtype) == "category" and str(got._position.dtype) == "int64"
    expected = []
    for path in paths:
        with rbfilter.open(path) as db, warnings.catch_warnings():
            warnings.simplefilter("ignore", rbfilter.DamagedTableWarning)
            part = db["CUSTOMER"].to_pandas(deleted=True, on_damage="warn", decimal_scale=2)
        expected.append(part.assign(PATH=path))
    pd.testing.assert_frame_equal(got, pd.concat(expected))
    # The sample's deleted customer, then the damaged copy's two rows before the break.
    assert got._state.tolist().count("deleted") == 1 and len(got) == 7 + 2

    failing = rbfilter.dask.read_table(paths, "CUSTOMER", salvage=True)
    with pytest.raises(rbfilter.DamagedTableError) as caught:
        failing.compute(scheduler="sync")
    assert caught.value.rows_read == 6
