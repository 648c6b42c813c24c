# SPDX-License-Identifier: MIT
"""Database.to_xlsx and Table.to_xlsx: the export library's workbook writer reached from Python.
The cells' rules are tested cell by cell against NDJSON in tools/tests/xlsx/; here, that the
methods reach them with their options, warnings and failures."""

import datetime
import decimal
import pathlib
import warnings

import numpy
import pytest

import rbfilter

openpyxl = pytest.importorskip("openpyxl")

SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "sample"


def sheet_rows(book, sheet):
    """A sheet's rows as lists of values, the header first."""
    return [list(r) for r in book[sheet].iter_rows(values_only=True)]


def test_database_to_xlsx_matches_the_rows(every, tmp_path):
    out = tmp_path / "every.xlsx"
    with pytest.warns(rbfilter.ExportWarning) as said:
        summary = every.to_xlsx(out, decimal_scale=2, date_format="%d.%m.%Y")
    assert summary == (4, 5 + 4 + 0 + 1)
    remarks = [str(w.message) for w in said]
    assert any("ODDDAYS: column DAY, record 1" in r and "outside 1 to 9999" in r
               for r in remarks), remarks
    assert any("EVERY: column AMOUNT" in r and "15 significant digits" in r
               for r in remarks), remarks
    book = openpyxl.load_workbook(out)
    assert book.sheetnames == ["Database"] + every.table_names
    sheet = book["EVERY"]
    assert [c.value for c in sheet[1]] == every["EVERY"].column_names
    kinds = [c.type for c in every["EVERY"].columns]
    for cells, row in zip(sheet.iter_rows(min_row=2, max_col=len(row_type := sheet[1])),
                          every["EVERY"].rows(decimal_scale=2)):
        for cell, value, kind in zip(cells, row, kinds):
            if value is None or value == "":
                assert cell.value is None
            elif isinstance(value, decimal.Decimal) and len(value.as_tuple().digits) > 15:
                assert cell.value == str(value)  # more than a double holds: text, warned of
            elif isinstance(value, decimal.Decimal):
                assert cell.value == float(value) and cell.number_format == "0.00"
            elif isinstance(value, datetime.date):
                if value >= datetime.date(1900, 3, 1):
                    assert cell.value == datetime.datetime.combine(value, datetime.time())
                    assert cell.number_format == "dd\\.mm\\.yyyy"
                else:
                    assert cell.value == value.isoformat()
            elif isinstance(value, datetime.time):
                assert cell.value == value
            elif kind == "time":  # 24:00:00, which Python gives as seconds
                assert (value, cell.value) == (86400, "24:00:00")
            elif kind == "real":  # a 32-bit real: the number its shortest text stands for
                assert cell.value == float(repr(numpy.float32(value)))
            else:
                assert cell.value == value, (cell.coordinate, value)
    assert row_type  # the header row was there to count
    facts = {r[0]: r[1] for r in book["Database"].iter_rows(values_only=True) if r[0]}
    assert facts["Data file"] == every.path and facts["Decimal scale"] == 2


def test_table_to_xlsx_and_its_refusals(every, tmp_path):
    out = tmp_path / "one.xlsx"
    assert every["EVERY"].to_xlsx(out) == (1, 5)
    assert openpyxl.load_workbook(out).sheetnames == ["Database", "EVERY"]
    with pytest.raises(FileExistsError):
        every["EVERY"].to_xlsx(out)
    assert every.to_xlsx(out, tables=["ODDDAYS"], force=True)[0] == 1
    with pytest.raises(KeyError, match="NOPE"):
        every.to_xlsx(tmp_path / "none.xlsx", tables=["NOPE"])
    with pytest.raises(ValueError, match="%j has no spreadsheet number format"):
        every.to_xlsx(tmp_path / "none.xlsx", date_format="%j")
    with pytest.raises(TypeError):
        every.to_xlsx(tmp_path / "none.xlsx", decimal_scale={"AMOUNT": 2})
    with pytest.raises(ValueError, match="on_damage"):
        every["EVERY"].to_xlsx(tmp_path / "none.xlsx", on_damage="ignore")
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        with pytest.raises(OSError, match="cannot create"):
            every.to_xlsx(tmp_path / "missing" / "dir" / "x.xlsx")
    assert not said  # refused before a table was read
    assert sorted(p.name for p in tmp_path.iterdir()) == ["one.xlsx"]
    every.close()
    with pytest.raises(ValueError, match="closed"):
        every["EVERY"].to_xlsx(tmp_path / "closed.xlsx")


@pytest.mark.filterwarnings("ignore::rbfilter.ExportWarning")  # the sample's 24:00:00
def test_the_samples_deleted_order_comes_marked(tmp_path):
    out = tmp_path / "deleted.xlsx"
    with rbfilter.open(SAMPLE / "SHOP2.RBF") as db:
        assert db["ORDERS"].to_xlsx(out, deleted=True) == (1, 6)
        book = openpyxl.load_workbook(out)
        header, *rows = sheet_rows(book, "ORDERS")
        assert header == db["ORDERS"].column_names + ["_position", "_state"]
        assert [(r[0], r[-2], r[-1]) for r in rows] == [
            (1001, 396, "live"), (1002, 738, "live"), (1003, 1048, "deleted"),
            (1004, 1354, "live"), (1005, 1500, "live"), (1006, 1928, "deleted")]
        assert rows[2] == [1003, 2, "P-300", datetime.datetime(1998, 7, 2), datetime.time(0), 6,
                           15, 1048, "deleted"]
        position, state = book["ORDERS"]["H4"], book["ORDERS"]["I4"]
        assert (position.data_type, state.data_type) == ("n", "s")
        # position alone: the rows of a plain read, each with its _position and no _state.
        db["ORDERS"].to_xlsx(out, position=True, force=True)
        header, *rows = sheet_rows(openpyxl.load_workbook(out), "ORDERS")
        assert header == db["ORDERS"].column_names + ["_position"]
        assert [r[-1] for r in rows] == [r._position for r in db["ORDERS"].rows(position=True)]


def test_recovered_rows_are_the_readers(lost, tmp_path):
    # Past the count, deleted (dead_unread among them), salvaged after a broken link, and a
    # table whose own columns take the marks' names: each sheet holds the reader's rows and the
    # column names of to_pandas.
    out = tmp_path / "lost.xlsx"
    options = dict(past_count=True, deleted=True, salvage=True)
    with pytest.warns(rbfilter.DamagedTableWarning, match="table CUT is damaged") as said:
        summary = lost.to_xlsx(out, on_damage="warn", **options)
    assert [w.message.error.table for w in said
            if w.category is rbfilter.DamagedTableWarning] == ["CUT"]
    # KEPT's dead record at 196 whose decimal is no stored value: rows() gives it as
    # dead_unread; the workbook, as every export, decodes its other fields and writes the
    # decimal as an empty cell, with a warning.
    unread = [9, "nine", None, 196, "deleted"]
    assert any("KEPT: column AMOUNT, record 6 (position 196): a decimal's stored form is not"
               in str(w.message) for w in said), [str(w.message) for w in said]
    book = openpyxl.load_workbook(out)
    assert book.sheetnames == ["Database"] + lost.table_names
    written = 0
    states = set()
    for table in lost.tables:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            wanted = [[float(v) if isinstance(v, decimal.Decimal) else v for v in row]
                      for row in table.rows(named=False, on_damage="warn", **options)]
            names = list(table.to_pandas(on_damage="warn", **options).columns)
        if table.name == "KEPT":
            at = [r[-2] for r in wanted].index(196)
            assert wanted[at] == [None, None, None, 196, "dead_unread"]
            wanted[at] = unread
        header, *rows = sheet_rows(book, table.name)
        if table.name == "MARKED":
            # The export library's rule, as in rbdump's exports: _STATE gives way to _state as
            # _STATE_2, and the table's own _state_2, then taken, becomes _state_2_2 (to_pandas
            # keeps the stored names that are free).
            assert names == ["_STATE_3", "_state_2", "_position", "_state"]
            names = ["_STATE_2", "_state_2_2", "_position", "_state"]
        assert header == names
        assert rows == wanted, table.name
        written += len(rows)
        states.update(r[-1] for r in rows)
    assert states == {"live", "past_count", "deleted", "dead_unread", "salvaged"}
    assert summary == (len(lost.tables), written)


@pytest.mark.filterwarnings("ignore::rbfilter.ExportWarning")  # the sample's odd values
@pytest.mark.parametrize("on_damage", ["raise", "warn", "stop"])
def test_a_damaged_table_costs_only_itself(damaged_sample, tmp_path, on_damage):
    made = tmp_path / "out"
    made.mkdir()
    out = made / "damaged.xlsx"
    with rbfilter.open(damaged_sample) as db:
        if on_damage == "warn":
            with pytest.warns(rbfilter.DamagedTableWarning) as said:
                summary = db.to_xlsx(out, on_damage="warn")
            errors = [w.message.error for w in said
                      if w.category is rbfilter.DamagedTableWarning]
            assert said[0].filename == __file__  # where to_xlsx was called
        else:
            with pytest.raises(rbfilter.DamagedTableError) as caught:
                db.to_xlsx(out, on_damage=on_damage)
            errors = [caught.value]
        if on_damage == "stop":
            # As before: the export ends at CUSTOMER, and no file is left.
            assert "table CUSTOMER is damaged after 2 of its 6 records" in str(errors[0])
            assert list(made.iterdir()) == []
            return
        assert len(errors) == 1
        assert (errors[0].table, errors[0].rows_read, errors[0].position) == ("CUSTOMER", 2, 442)
        assert "table CUSTOMER is damaged: 2 rows read of its 6 records" in str(errors[0])
        # Every table is in the workbook: CUSTOMER's two rows before the damage, the others
        # as the undamaged sample's workbook has them.
        book = openpyxl.load_workbook(out)
        assert [r[0] for r in sheet_rows(book, "CUSTOMER")[1:]] == [1, 2]
        with rbfilter.open(SAMPLE / "SHOP2.RBF") as sample:
            sample.to_xlsx(made / "whole.xlsx")
        whole = openpyxl.load_workbook(made / "whole.xlsx")
        counts = {"CUSTOMER": 2}
        for name in ("PRODUCT", "ORDERS", "ARCHIVE"):
            assert sheet_rows(book, name) == sheet_rows(whole, name)
            counts[name] = len(sheet_rows(whole, name)) - 1
        assert counts["ORDERS"] == 4
        assert [r[:3] for r in book["Database"].iter_rows(values_only=True)
                if r[0] in counts] == [(n, n, counts[n]) for n in counts]
        if on_damage == "warn":
            assert summary == (4, sum(counts.values()))
        else:
            # One table's workbook raises as well, once it is written.
            one = made / "customer.xlsx"
            with pytest.raises(rbfilter.DamagedTableError, match="2 rows read"):
                db["CUSTOMER"].to_xlsx(one)
            assert len(sheet_rows(openpyxl.load_workbook(one), "CUSTOMER")) == 3


def test_every_damaged_table_is_named(broken, tmp_path):
    # CHAIN's chain breaks after its first row, BADTEXT's second row holds a text outside the
    # file: the error names both, once the file is written with the tables after them whole.
    out = tmp_path / "broken.xlsx"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", rbfilter.ExportWarning)
        with pytest.raises(rbfilter.DamagedTableError) as caught:
            broken.to_xlsx(out)
    message = str(caught.value)
    assert "table CHAIN is damaged: 1 row read of its 3 records" in message, message
    assert "table BADTEXT is damaged: 1 row read of its 3 records" in message, message
    assert (caught.value.table, caught.value.rows_read) == ("CHAIN", 1)
    book = openpyxl.load_workbook(out)
    assert [r[0] for r in sheet_rows(book, "CHAIN")[1:]] == [1]
    assert [r[0] for r in sheet_rows(book, "BADDEC")[1:]] == [1, 2]
    assert [r[0] for r in sheet_rows(book, "SHORT")[1:]] == [1, 2]
