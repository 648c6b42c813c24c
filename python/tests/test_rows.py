# SPDX-License-Identifier: MIT
"""Opening a database, its catalog, and its rows as native values."""

import datetime as dt
import struct
import threading
from decimal import Decimal

import pytest

import rbfilter


def f32(value):
    """The value a float32 field holds for `value`."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


LONG = ("Grüße aus Kärnten, " * 1600)[:30000]

# The rows of EVERY, in chain order (the dead record between rows 2 and 3 is passed over).
EVERY_ROWS = [
    (1, 2.5, "Anna", dt.date(2024, 2, 29), dt.time(1, 2, 3), Decimal("-1250"), 0.1,
     "likes tea"),
    (2, None, None, None, None, None, None, ""),
    (-2147483648, -0.5, "Müller", dt.date(1970, 1, 1), dt.time(23, 59, 59),
     Decimal("9999999999999999"), -1e300, LONG),
    (2147483646, 0.0, "0123456789", dt.date(1969, 12, 31), dt.time(0, 0), Decimal("5"),
     1e-300, "abcd"),
    # A real's float32 value; 86400 seconds has no datetime.time; a 4-byte text whose first
    # byte is FF is empty.
    (5, f32(1e30), "  lead", dt.date(1900, 1, 1), rbfilter.END_OF_DAY,
     Decimal("-1"), -0.0, ""),
]


def test_catalog(every):
    assert [(t.name, t.record_count) for t in every.tables] == [
        ("EVERY", 5), ("ODDDAYS", 4), ("EMPTY", 0), ("LÄNDER", 1)]
    columns = [(c.name, c.type, c.width, c.stored_size) for c in every["EVERY"].columns]
    # Display widths: the date and time formats' lengths for dates and times.
    assert columns == [("ID", "integer", 10, 4), ("PRICE", "real", 8, 4), ("NAME", "text", 10, 10),
                       ("DAY", "date", 8, 4), ("AT", "time", 8, 4), ("AMOUNT", "decimal", 15, 8),
                       ("RATIO", "double", 15, 8), ("NOTE", "vartext", 25, 4)]
    assert every["LÄNDER"].column_names == ["GRÖSSE"]
    assert "EMPTY" in every and "NOPE" not in every
    assert every[2] is every["EMPTY"]
    assert every.schema_path.endswith("EVERY1.RBF")
    assert every.settings["date_format"] == "MM/DD/YY"
    with pytest.raises(KeyError, match="its tables: EVERY, ODDDAYS, EMPTY, LÄNDER"):
        every["NOPE"]


def test_names_of_three_tables(dbs):
    with rbfilter.open(dbs / "three" / "THREE2.RBF") as db:
        assert db.table_names == ["ALPHA", "BETA", "GAMMA"]


def test_every_type_and_null(every):
    rows = list(every["EVERY"])
    assert [tuple(r) for r in rows] == EVERY_ROWS
    # Exact types, not merely equal values (1 == 1.0 == Decimal(1)).
    assert [type(v) for v in rows[0]] == [int, float, str, dt.date, dt.time, Decimal, float, str]
    assert rows[0].NAME == "Anna" and rows[0]._fields[-1] == "NOTE"


def test_plain_tuples_and_empty_table(every):
    assert list(every["EVERY"].rows(named=False))[1] == EVERY_ROWS[1]
    assert type(next(every["EVERY"].rows(named=False))) is tuple
    assert list(every["EMPTY"]) == []


@pytest.mark.parametrize("scale, decimals, expected", [
    (0, "decimal", [Decimal("-1250"), None, Decimal("9999999999999999"), Decimal("5"),
                    Decimal("-1")]),
    (2, "decimal", [Decimal("-12.50"), None, Decimal("99999999999999.99"), Decimal("0.05"),
                    Decimal("-0.01")]),
    (16, "decimal", [Decimal("-0.0000000000001250"), None, Decimal("0.9999999999999999"),
                     Decimal("0.0000000000000005"), Decimal("-0.0000000000000001")]),
    ({"AMOUNT": 3}, "decimal", [Decimal("-1.250"), None, Decimal("9999999999999.999"),
                                Decimal("0.005"), Decimal("-0.001")]),
    (2, "float", [-12.5, None, 1e14, 0.05, -0.01]),
])
def test_decimal_scale(every, scale, decimals, expected):
    amounts = [r.AMOUNT for r in every["EVERY"].rows(decimal_scale=scale, decimals=decimals)]
    assert amounts == expected
    if decimals == "decimal":
        assert [str(a) for a in amounts if a is not None] == [str(e) for e in expected
                                                              if e is not None]


def test_decimal_scale_of_the_database(dbs):
    with rbfilter.open(dbs / "types" / "EVERY2.RBF", decimal_scale=1) as db:
        assert next(iter(db["EVERY"])).AMOUNT == Decimal("-125.0")


@pytest.mark.parametrize("scale, error", [(17, ValueError), (-1, ValueError),
                                          ({"NOPE": 2}, KeyError)])
def test_bad_decimal_scale(every, scale, error):
    with pytest.raises(error):
        every["EVERY"].rows(decimal_scale=scale)


@pytest.mark.parametrize("encoding, name, note_start", [
    (None, b"M\x81ller", b"Gr\x81\xe1e aus K\x84rnten"),
    ("cp850", "Müller", "Grüße aus Kärnten"),
    ("latin-1", "M\x81ller", "Gr\x81\xe1e aus K\x84rnten"),
    ("utf-8", None, None),  # 0x81 is no UTF-8: the codec's own error, at row 3
])
def test_encodings(dbs, encoding, name, note_start):
    with rbfilter.open(dbs / "types" / "EVERY2.RBF", encoding=encoding) as db:
        rows = db["EVERY"].rows()
        first, second = next(rows), next(rows)
        assert type(first.NAME) is (bytes if encoding is None else str)
        if name is None:
            with pytest.raises(UnicodeDecodeError):
                next(rows)
            return
        third = next(rows)
        assert third.NAME == name
        assert third.NOTE[:len(note_start)] == note_start and len(third.NOTE) == 30000


def test_errors_handler_and_unknown_codec(dbs):
    with rbfilter.open(dbs / "types" / "EVERY2.RBF", encoding="utf-8", errors="replace") as db:
        assert list(db["EVERY"])[2].NAME == "M\ufffdller"
    with pytest.raises(LookupError):
        rbfilter.open(dbs / "types" / "EVERY2.RBF", encoding="no-such-codec")


def test_days_that_datetime_cannot_hold(every):
    days = [r.DAY for r in every["ODDDAYS"]]
    assert days == [1, dt.date(1, 1, 1), dt.date(2262, 4, 11), dt.date(2262, 4, 12)]
    # A marker type of its own, still the int it was.
    assert type(days[0]) is rbfilter.JulianDay and isinstance(days[0], int)
    assert repr(days[0]) == "rbfilter.JulianDay(1)"
    assert [type(d) for d in days[1:]] == [dt.date] * 3


def test_end_of_day_and_times_as_timedelta(every):
    times = [r.AT for r in every["EVERY"]]
    assert times[-1] is rbfilter.END_OF_DAY and times[-1] == 86400
    assert str(times[-1]) == "24:00:00" and type(times[-1]) is rbfilter.EndOfDay
    assert {type(t) for t in times[:-1]} == {dt.time, type(None)}
    # One type that holds every stored time, 24:00:00 too.
    deltas = [r.AT for r in every["EVERY"].rows(times="timedelta")]
    assert deltas == [dt.timedelta(seconds=s) if s is not None else None
                      for s in (3723, None, 86399, 0, 86400)]
    assert {type(t) for t in deltas} == {dt.timedelta, type(None)}
    with pytest.raises(ValueError, match="times"):
        every["EVERY"].rows(times="seconds")


def test_markers_pickle_as_themselves():
    import pickle
    again = pickle.loads(pickle.dumps([rbfilter.END_OF_DAY, rbfilter.JulianDay(1721425)]))
    assert again[0] is rbfilter.END_OF_DAY
    assert type(again[1]) is rbfilter.JulianDay and again[1] == 1721425
    with pytest.raises(ValueError):
        rbfilter.EndOfDay(86399)


# The key, and the table it finds (None: KeyError): the name as stored, else the one name that
# matches it without regard to ASCII case, as rbdump takes names.
LOOKUPS = [
    ("Customer", "Customer"), ("customer", "Customer"), ("CUSTOMER", "Customer"),
    ("nocols", "NOCOLS"), ("Mix", "Mix"), ("MIX", "MIX"),
    ("mix", None),  # two tables match it without regard to case
    ("CUST", None), ("", None),
]


@pytest.mark.parametrize("key, name", LOOKUPS)
def test_table_lookup(odd, key, name):
    assert (key in odd) == (name is not None)
    if name is None:
        with pytest.raises(KeyError, match="Mix, MIX" if key == "mix" else "its tables"):
            odd[key]
    else:
        assert odd[key].name == name


def test_table_lookup_folds_ascii_only(every):
    assert every["lÄnder"].name == "LÄNDER" and "länder" not in every
    assert 3 not in every and every[3].name == "LÄNDER"


def test_field_names_and_dicts(odd):
    # namedtuple's renaming: not an identifier, a keyword, a leading "_", a repeated name.
    assert type(next(iter(odd["NAMES"])))._fields == ("OK", "_1", "_2", "_3")
    assert list(odd["NAMES"].rows(as_dict=True)) == [
        {"OK": 1, "class": 2, "_X": 3, "9 Z~_99~": 4}]
    with pytest.raises(ValueError, match="more than one column named 'A'"):
        odd["TWICE"].rows(as_dict=True)
    assert list(odd["TWICE"].rows(named=False)) == [(1, 2)]


def test_dicts_hold_the_rows_values(every):
    names = every["EVERY"].column_names
    assert [tuple(d.values()) for d in every["EVERY"].rows(as_dict=True)] == EVERY_ROWS
    assert all(list(d) == names for d in every["EVERY"].rows(as_dict=True))


def test_table_without_columns(odd):
    assert list(odd["NOCOLS"]) == [()] * 27
    frame = odd["NOCOLS"].to_pandas()
    assert frame.shape == (27, 0)
    assert odd["NOCOLS"].to_pandas(limit=5).shape == (5, 0)


def test_closed_database(dbs):
    with rbfilter.open(dbs / "types" / "EVERY2.RBF") as db:
        table = db["EVERY"]
        rows = iter(table)
        next(rows)
    assert db.closed and "closed" in repr(db)
    with pytest.raises(ValueError, match="closed"):
        table.to_pandas()
    with pytest.raises(ValueError, match="closed"):
        list(rows)


def test_cursors_in_threads(dbs):
    """Cursors of one database read at the same time, with the GIL released while they decode,
    give what one cursor alone gives."""
    with rbfilter.open(dbs / "types" / "EVERY2.RBF") as db:
        expected = list(db["EVERY"])
        results = [None] * 8

        def read(k):
            results[k] = [list(db["EVERY"]) for _ in range(50)]

        threads = [threading.Thread(target=read, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert all(run == expected for result in results for run in result)
