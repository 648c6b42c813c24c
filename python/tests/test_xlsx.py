# SPDX-License-Identifier: MIT
"""Database.to_xlsx and Table.to_xlsx: the export library's workbook writer reached from Python.
The cells' rules are tested cell by cell against NDJSON in tools/tests/xlsx/; here, that the
methods reach them with their options, warnings and failures."""

import datetime
import decimal
import warnings

import numpy
import pytest

import rbfilter

openpyxl = pytest.importorskip("openpyxl")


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
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        with pytest.raises(OSError, match="cannot create"):
            every.to_xlsx(tmp_path / "missing" / "dir" / "x.xlsx")
    assert not said  # refused before a table was read
    assert sorted(p.name for p in tmp_path.iterdir()) == ["one.xlsx"]
    every.close()
    with pytest.raises(ValueError, match="closed"):
        every["EVERY"].to_xlsx(tmp_path / "closed.xlsx")
