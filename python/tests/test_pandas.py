# SPDX-License-Identifier: MIT
"""Table.to_pandas: dtypes, values and nulls, filled column by column."""

import datetime as dt
import sys
import warnings
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import rbfilter
from test_rows import EVERY_ROWS


def test_dtypes(every):
    frame = every["EVERY"].to_pandas()
    assert list(frame.columns) == every["EVERY"].column_names
    assert [str(t) for t in frame.dtypes] == [
        "Int32", "float32", "object", "datetime64[ns]", "timedelta64[ns]", "object", "float64",
        "object"]
    assert [str(t) for t in every["EVERY"].to_pandas(decimals="float", dates="object").dtypes] \
        == ["Int32", "float32", "object", "object", "timedelta64[ns]", "float64", "float64",
            "object"]


def test_values_and_nulls_match_the_rows(every):
    frame = every["EVERY"].to_pandas()
    assert len(frame) == len(EVERY_ROWS)
    for i, row in enumerate(EVERY_ROWS):
        got = frame.iloc[i]
        for name, expected in zip(frame.columns, row):
            value = got[name]
            if expected is None:
                assert pd.isna(value), (i, name, value)
            elif name == "DAY":
                assert value == pd.Timestamp(expected)
            elif name == "AT":
                seconds = expected if isinstance(expected, int) else (
                    expected.hour * 3600 + expected.minute * 60 + expected.second)
                assert value == pd.Timedelta(seconds=seconds)
            elif name == "PRICE":
                assert value == np.float32(expected)
            else:
                assert value == expected, (i, name, value)
    assert frame.NAME[1] is None and frame.AMOUNT[1] is None
    assert frame.NOTE[1] == ""  # variable text is never null


def test_decimals_as_float_and_dates_as_objects(every):
    frame = every["EVERY"].to_pandas(decimals="float", decimal_scale=2, dates="object")
    assert frame.AMOUNT.tolist()[:1] == [-12.5] and np.isnan(frame.AMOUNT[1])
    assert frame.AMOUNT[3] == 0.05
    assert frame.DAY[0] == dt.date(2024, 2, 29) and frame.DAY[1] is None
    exact = every["EVERY"].to_pandas(decimal_scale=2)
    assert exact.AMOUNT[2] == Decimal("99999999999999.99")


def test_days_outside_datetime64(every):
    with pytest.raises(OverflowError,
                       match="row 1, column DAY: day number 1 .*dates='object'.*dates='coerce'"):
        every["ODDDAYS"].to_pandas()
    days = every["ODDDAYS"].to_pandas(dates="object").DAY.tolist()
    assert days == [1, dt.date(1, 1, 1), dt.date(2262, 4, 11), dt.date(2262, 4, 12)]
    assert type(days[0]) is rbfilter.JulianDay


def test_days_outside_datetime64_coerced(every):
    with pytest.warns(rbfilter.DatesCoercedWarning) as caught:
        frame = every["ODDDAYS"].to_pandas(dates="coerce")
    assert [str(w.message) for w in caught] == [
        f"{every.path}: table ODDDAYS, column DAY: 3 dates lie outside what datetime64[ns] "
        "holds (1677-09-22 to 2262-04-11) and are NaT"]
    assert str(frame.dtypes["DAY"]) == "datetime64[ns]"
    assert frame.DAY.isna().tolist() == [True, True, False, True]
    assert frame.DAY[2] == pd.Timestamp("2262-04-11") and frame.N.tolist() == [1, 4, 2, 3]
    # Nothing to coerce: no warning, the default's frame.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        coerced = every["EVERY"].to_pandas(dates="coerce")
    pd.testing.assert_frame_equal(coerced, every["EVERY"].to_pandas())


@pytest.mark.parametrize("limit, rows", [(0, 0), (2, 2), (99, 5), (None, 5)])
def test_limit(every, limit, rows):
    frame = every["EVERY"].to_pandas(limit=limit)
    assert len(frame) == rows
    assert str(frame.dtypes["ID"]) == "Int32" and str(frame.dtypes["DAY"]) == "datetime64[ns]"
    if rows:
        assert frame.ID.tolist() == [r[0] for r in EVERY_ROWS[:rows]]


def test_empty_table_and_bytes(dbs, every):
    empty = every["EMPTY"].to_pandas()
    assert empty.shape == (0, 2) and str(empty.dtypes["ID"]) == "Int32"
    import rbfilter
    with rbfilter.open(dbs / "types" / "EVERY2.RBF", encoding=None) as db:
        assert db["EVERY"].to_pandas().NAME[2] == b"M\x81ller"


def test_bad_choices(every):
    with pytest.raises(ValueError, match="decimals"):
        every["EVERY"].to_pandas(decimals="double")
    with pytest.raises(ValueError, match="dates"):
        every["EVERY"].to_pandas(dates="text")


def test_repeated_texts_and_decimals_share_their_objects(dbs):
    """Equal texts and decimals of a column come as one object, counted once for each row that
    holds it; a column whose first rows do not repeat makes an object for every row. The
    values are those of the rows either way."""
    with rbfilter.open(dbs / "repeats" / "REPEAT2.RBF") as db:
        table = db["REPEAT"]
        frame = table.to_pandas(decimal_scale=2)
        rows = list(table.rows(named=False, decimal_scale=2))
    assert [tuple(None if v is pd.NA else v for v in row)
            for row in frame.astype(object).itertuples(index=False)] == rows
    for name, kinds in (("CITY", 5), ("PRICE", 4)):
        first, count = {}, {}
        for value in frame[name].to_numpy():
            if value is not None:
                assert value is first.setdefault(value, value), name
                count[value] = count.get(value, 0) + 1
        del value  # the loop's last value, one reference more
        assert len(first) == kinds
        # Whatever else holds references to them holds one to each: beyond that, each object
        # is counted once for each row (the empty str is Python's own, held everywhere).
        extra = {sys.getrefcount(value) - count[value] for value in first if value != ""}
        assert len(extra) == 1, (name, extra)
    late = frame["LATE"].to_numpy()
    assert len({id(v) for v in late[5000:]}) == 5000
    assert list(late[4998:5003]) == ["L4998", "L4999", "L2", "L0", "L1"]


def _objects(frame, name):
    """Each distinct value of a column and the number of rows holding it, asserting that equal
    values are one object."""
    first, count = {}, {}
    for value in frame[name].to_numpy():
        if value is not None:
            assert value is first.setdefault(value, value), name
            count[value] = count.get(value, 0) + 1
    return first, count


def test_the_tables_of_one_database_share_their_objects(dbs):
    """A table whose texts and decimals an earlier frame of the same open database holds gets
    those very objects; each is counted once for each row of every frame, and the database
    holds one reference of its own until it is closed. Within a column, short texts that repeat
    are shared while long ones that do not repeat early are made anew for every row."""
    with rbfilter.open(dbs / "repeats" / "REPEAT2.RBF") as db:
        first = db["REPEAT"].to_pandas(decimal_scale=2)
        again = db["AGAIN"].to_pandas(decimal_scale=2)
        assert [tuple(None if v is pd.NA else v for v in row)
                for row in again.astype(object).itertuples(index=False)] \
            == list(db["AGAIN"].rows(named=False, decimal_scale=2))
        held = {}
        for name in ("CITY", "PRICE"):
            objects, count = _objects(first, name)
            later, later_count = _objects(again, name)
            assert later.keys() == objects.keys() and len(later) in (4, 5)
            for value in later:
                assert later[value] is objects[value], (name, value)
                count[value] += later_count[value]
            held.update({id(o): (o, count[o]) for o in objects.values() if o != ""})
        del value, objects, count, later, later_count
        extra = {sys.getrefcount(o) - n for o, n in held.values()}
        assert len(extra) == 1, extra
    assert {sys.getrefcount(o) - n for o, n in held.values()} == {extra.pop() - 1}

    names = again["NAME"].to_numpy()
    assert len({id(v) for v in names[0::2]}) == 3  # "k0", "k1", "k2"
    late = names[4001::2]  # long texts, from row 4001 on repeating the first 7 (2000 % 7 = 5)
    assert list(late[:3]) == [f"a text long enough to be looked up no more {k}" for k in (5, 6, 0)]
    assert len({id(v) for v in late}) == len(late)


def test_objects_that_no_frame_holds_are_let_go(dbs):
    """When the database's store grows, the objects that no frame holds any more are dropped and
    the others kept: the values stay those of the rows, an object still held is still given out,
    and nothing is left over once the database is closed."""
    import gc
    with rbfilter.open(dbs / "repeats" / "REPEAT2.RBF") as db:
        db["MANY"].to_pandas(limit=5)  # whatever pandas makes once, made before counting
    gc.collect()
    before = sys.getallocatedblocks()
    with rbfilter.open(dbs / "repeats" / "REPEAT2.RBF") as db:
        many = db["MANY"].to_pandas(decimal_scale=2)
        code, amount = many.CODE[8], many.AMOUNT[8]
        assert (code, amount) == ("c4", Decimal("0.28"))
        del many
        # OTHER's 4,000 new codes and amounts grow both stores past MANY's.
        other = db["OTHER"].to_pandas(decimal_scale=2)
        again = db["MANY"].to_pandas(decimal_scale=2)
        for frame, table in ((other, "OTHER"), (again, "MANY")):
            assert [tuple(row) for row in frame.itertuples(index=False)] \
                == list(db[table].rows(named=False, decimal_scale=2))
        assert again.CODE[8] is code and again.CODE[9] is code and again.AMOUNT[8] is amount
        codes, count = _objects(again, "CODE")
        assert len(codes) == 4000 and set(count.values()) == {2}
        del other, again, codes, count, frame
    del code, amount
    gc.collect()
    # The 16,000 objects made above are gone (a few blocks may be pandas' or Python's own).
    assert sys.getallocatedblocks() - before < 2000


def test_decodes_of_one_database_at_once_in_threads(dbs):
    """Threads reading tables of one open database at the same time (each decode lets go of the
    GIL while it reads) get the rows' values; a decode that finds the database's store in use
    shares within its own table."""
    from concurrent.futures import ThreadPoolExecutor
    with rbfilter.open(dbs / "repeats" / "REPEAT2.RBF") as db:
        names = ["MANY", "OTHER", "REPEAT", "AGAIN"] * 3
        with ThreadPoolExecutor(4) as pool:
            frames = list(pool.map(lambda n: db[n].to_pandas(decimal_scale=2), names))
        for name, frame in zip(names, frames):
            assert [tuple(None if v is pd.NA else v for v in row)
                    for row in frame.astype(object).itertuples(index=False)] \
                == list(db[name].rows(named=False, decimal_scale=2)), name
        codes, count = _objects(frames[0], "CODE")
        assert len(codes) == 4000 and set(count.values()) == {2}
