# SPDX-License-Identifier: MIT
"""Read RBase databases from Python: rows of native values, pandas DataFrames, SQLite files,
workbooks.

A database is a data file whose name has ``2`` as its fifth character from the end
(``SHOP2.RBF``) and a schema file beside it with ``1`` in that place (``SHOP1.RBF``)::

    import rbfilter

    with rbfilter.open("SHOP2.RBF") as db:
        for table in db.tables:
            print(table.name, table.record_count, [c.name for c in table.columns])
        for row in db["CUSTOMER"]:
            print(row.ID, row.NAME)
        frame = db["ORDERS"].to_pandas(decimals="float", decimal_scale=2)

    rbfilter.to_sqlite("SHOP2.RBF", "shop.sqlite")
    rbfilter.open("SHOP2.RBF").to_xlsx("shop.xlsx")

Values come out as the database stores them: ``int``, ``float``, ``str`` (decoded from the
database's code page, cp850 unless told otherwise; ``bytes`` with ``encoding=None``),
``datetime.date``, ``datetime.time``, ``decimal.Decimal`` and ``None`` for a null field; the
two values that datetime cannot hold come as :class:`JulianDay` and :data:`END_OF_DAY`.

Failures raise :class:`Error` or one of its subclasses, with the reader's message and status.
``rbfilter.dask.read_table`` reads a table from many databases as one Dask DataFrame.
"""

import collections
import operator
import os
import warnings
from typing import (TYPE_CHECKING, Any, Iterator, List, Mapping, NamedTuple, Optional, Sequence,
                    Union)

from ._errors import (DamagedTableError, DamagedTableWarning, DataFileChangedError, Error,
                      FileAccessError, FileRefusedError, MissingFileError, OpenError,
                      SchemaNotFoundError)
from ._values import END_OF_DAY, EndOfDay, JulianDay
from . import _rbfilter

if TYPE_CHECKING:  # pragma: no cover
    import pandas

# The exceptions belong to the package's own name space, where help(rbfilter) shows them.
for _cls in (Error, OpenError, MissingFileError, FileAccessError, SchemaNotFoundError,
             FileRefusedError, DamagedTableError, DamagedTableWarning, DataFileChangedError,
             JulianDay, EndOfDay):
    _cls.__module__ = __name__

__all__ = [
    "open", "to_sqlite", "Database", "Table", "Column", "Error", "OpenError",
    "MissingFileError", "FileAccessError", "SchemaNotFoundError", "FileRefusedError",
    "DamagedTableError", "DamagedTableWarning", "DataFileChangedError", "CountShortWarning",
    "DatesCoercedWarning", "DecimalSettingWarning", "ROW_STATES",
    "ExportWarning", "ValuesChangedWarning", "SqliteSummary", "XlsxSummary", "JulianDay",
    "EndOfDay", "END_OF_DAY",
    "encodings", "EncodingChoice", "CodePageWarning",
    "__version__",
]

__version__ = _rbfilter.VERSION

PathLike = Union[str, bytes, os.PathLike]
DecimalScale = Union[int, Mapping[str, int]]

_DECIMALS = ("decimal", "float")
_DATES = ("datetime64", "coerce", "object")
_TIMES = ("time", "timedelta")
_ON_DAMAGE = ("raise", "warn", "stop")
_BATCH_ROWS = 2048

ROW_STATES = tuple(_rbfilter.STATE_NAMES)
"""The values of ``_state``, in this order: ``live``, ``past_count``, ``deleted``,
``salvaged``, ``dead_unread`` (the categories of ``to_pandas``'s ``_state``)."""

# The columns that marked rows add after a table's own.
_MARKS = ("_position", "_state")


def _recovery(on_damage: str, past_count: bool, deleted: bool, salvage: bool,
              position: bool) -> tuple:
    """The reader's cursor flags and the marks a row gets (0: none, 1: ``_position``, 2:
    ``_position`` and ``_state``) for these options."""
    if on_damage not in _ON_DAMAGE:
        raise ValueError(f"on_damage must be one of {_ON_DAMAGE}, not {on_damage!r}")
    flags = ((_rbfilter.PAST_COUNT if past_count else 0) | (_rbfilter.DELETED if deleted else 0)
             | (_rbfilter.SALVAGE if salvage else 0))
    return flags, 2 if flags else 1 if position else 0


def _marked_names(names: Sequence[str], marks: int) -> List[str]:
    """A table's column names followed by the marks' names. As rbdump names them, the marks
    keep theirs: a column of the same name, without regard to ASCII case, gets "_2" (or the next
    number free) appended."""
    if not marks:
        return list(names)
    reserved = _MARKS[:marks]
    taken = {_ascii_lower(n) for n in (*names, *reserved)}
    out = []
    for name in names:
        if _ascii_lower(name) in {_ascii_lower(r) for r in reserved}:
            number = 2
            while _ascii_lower(f"{name}_{number}") in taken:
                number += 1
            name = f"{name}_{number}"
            taken.add(_ascii_lower(name))
        out.append(name)
    return out + list(reserved)


class CountShortWarning(UserWarning):
    """A table's record chain goes on past its stored record count: the stored count is short,
    and the rows past it were not read."""


class DecimalSettingWarning(UserWarning):
    """The database's decimal setting is not 0 to 16 digits: its decimals are read as whole
    numbers unless a ``decimal_scale`` is given."""


class DatesCoercedWarning(UserWarning):
    """``to_pandas(dates="coerce")`` made days that ``datetime64[ns]`` cannot hold into NaT;
    one warning per column, naming it and the number of such days."""


class Column(NamedTuple):
    """One column of a table, as the catalog describes it.

    - ``name``: the stored name, pad spaces removed;
    - ``type``: ``integer``, ``real``, ``text``, ``date``, ``time``, ``decimal``, ``double`` or
      ``vartext``;
    - ``width``: the width the catalog gives: for ``text`` the stored length rounded up to
      even, for the other types a display width;
    - ``stored_name``: the 8 stored bytes up to a NUL, pad spaces kept;
    - ``type_word``: the catalog's own type word, as stored;
    - ``stored_size``: the bytes the field takes in a record.
    """

    name: str
    type: str
    width: int
    stored_name: str
    type_word: int
    stored_size: int


def _decode_name(raw: bytes, encoding: Optional[str]) -> str:
    """A stored name as str: in the database's code page (latin-1 without one), any byte that
    it lacks replaced."""
    return raw.decode(encoding or "latin-1", "replace")


def _row_type(table_name: str, names: Sequence[str], marks: int = 0) -> type:
    # namedtuple's rule: a name that is not an identifier, is a keyword, starts with "_" or
    # repeats an earlier one becomes "_" and its position ("_3").
    typename = table_name if table_name.isidentifier() else "Row"
    base = collections.namedtuple(typename, names, rename=True)
    if not marks:
        return base
    return _marked_row_type(base, _MARKS[:marks])


def _marked_row_type(base: type, marks: Sequence[str]) -> type:
    """The named tuple `base` with the marks after its fields, read as attributes
    (``row._position``): a name starting with "_" cannot be a field of namedtuple itself, and
    no renamed column ("_3") takes one of these names."""
    fields = base._fields + tuple(marks)
    width = len(fields)

    def __new__(cls, *values):
        if len(values) != width:
            raise TypeError(f"{cls.__name__} takes {width} values, not {len(values)}")
        return tuple.__new__(cls, values)

    def _make(cls, iterable):
        return cls(*iterable)

    def _replace(self, **changes):
        values = [changes.pop(name, value) for name, value in zip(fields, self)]
        if changes:
            raise ValueError(f"no fields {sorted(changes)!r}")
        return type(self)(*values)

    def __repr__(self):
        return f"{type(self).__name__}(" + ", ".join(
            f"{name}={value!r}" for name, value in zip(fields, self)) + ")"

    namespace = {"__slots__": (), "_fields": fields, "__new__": __new__,
                 "_make": classmethod(_make), "_replace": _replace, "__repr__": __repr__,
                 "__getnewargs__": lambda self: tuple(self)}
    for i, name in enumerate(marks):
        namespace[name] = property(operator.itemgetter(len(base._fields) + i),
                                   doc=f"Alias for field number {len(base._fields) + i}")
    return type(base.__name__, (base,), namespace)


_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _ascii_lower(name: str) -> str:
    return name.translate(_ASCII_LOWER)


class Table:
    """A table of an open database: its name, record count and columns, and its rows.

    Iterating a table yields its rows in the order of its record chain, each a named tuple
    with one value per column (``row.NAME``, ``row[1]``). :meth:`rows` gives the choices
    (plain tuples, decimals as floats, a decimal scale), :meth:`to_pandas` the whole table
    as a DataFrame.
    """

    def __init__(self, database: "Database", index: int, info: tuple) -> None:
        name, record_count, column_count, stored_name, catalog_index = info
        encoding = database.encoding
        self._database = database
        self._index = index
        self.name: str = _decode_name(name, encoding)
        """The stored name, pad spaces removed."""
        self.stored_name: str = _decode_name(stored_name, encoding)
        self.record_count: int = record_count
        """The stored record count: the number of rows unless the table is damaged."""
        self.catalog_index: int = catalog_index
        self.column_count: int = column_count
        """The number of columns."""
        self._row_types: dict = {}

    @property
    def columns(self) -> List[Column]:
        """The columns, in order. Made afresh from the catalog at each use, not kept: a
        catalog may name the same column records from tens of thousands of tables."""
        encoding = self._database.encoding
        return [Column(_decode_name(name, encoding), kind, width, _decode_name(stored, encoding),
                       type_word, stored_size)
                for name, kind, width, stored, type_word, stored_size
                in self._database._db().table_columns(self._index)]

    @property
    def column_names(self) -> List[str]:
        """The columns' names, in order."""
        return [c.name for c in self.columns]

    def __repr__(self) -> str:
        columns = ", ".join(f"{c.name} {c.type}" for c in self.columns)
        return f"<rbfilter.Table {self.name!r}: {self.record_count} rows; {columns}>"

    def __iter__(self) -> Iterator[tuple]:
        return self.rows()

    def rows(self, *, named: bool = True, as_dict: bool = False, decimals: str = "decimal",
             decimal_scale: Optional[DecimalScale] = None, times: str = "time",
             on_damage: str = "raise", past_count: bool = False, deleted: bool = False,
             salvage: bool = False, position: bool = False) -> Iterator[Any]:
        """The table's rows, one tuple per row, in the order of the record chain.

        :param named: named tuples (``row.NAME``) when true, plain tuples when false. A column
            name that cannot be a field name (not an identifier, a keyword, starting with
            ``_``, or repeating an earlier name) is renamed to ``_`` and its position, counted
            from 0 (``'9 Z~_99~'`` as the fourth column becomes ``_3``); ``type(row)._fields``
            lists the fields.
        :param as_dict: dicts keyed by the column names, as stored (pad spaces removed),
            instead of tuples; a table with two columns of one name raises ValueError.
        :param decimals: ``"decimal"`` for :class:`decimal.Decimal` values, ``"float"`` for
            floats.
        :param decimal_scale: digits after the decimal point, 0 to 16: one number for every
            decimal column, or a mapping from column name to number (0 for the others). The
            stored form keeps digits only, so 1250 with scale 2 is 12.50. Default: the
            database's (``decimal_scale`` of :func:`open`).
        :param times: ``"time"`` for :class:`datetime.time` values, with the end of the day
            (24:00:00) as :data:`END_OF_DAY`; ``"timedelta"`` for :class:`datetime.timedelta`
            values, the time since midnight, which hold every stored time.

        :param on_damage: what a damaged table gives after its last readable row:
            ``"raise"`` (the default) :class:`DamagedTableError`, naming the table, the rows
            read and where it broke; ``"warn"`` a :class:`DamagedTableWarning` saying the
            same, and the iteration ends; ``"stop"`` is ``"raise"`` (one table has no later
            table to stop before).
        :param past_count: also the rows on the record chain past a short stored count.
        :param deleted: also the dead records met on the chain, decoded with the table's
            columns.
        :param salvage: after the chain's rows, the records of the data file that no chain
            reaches and that fit this table's layout (docs/reader.md gives the rule).
        :param position: add ``_position``, the data-file position of the row's record (its
            fields, byte 10 of the record), so that stored order can be restored.

        With any of `past_count`, `deleted` and `salvage` every row ends with ``_position`` and
        ``_state``: ``"live"``, ``"past_count"``, ``"deleted"``, ``"salvaged"`` or
        ``"dead_unread"`` (see :data:`ROW_STATES`); a ``dead_unread`` row is a dead record whose
        place holds no whole record of the table, or one of whose fields is no stored value,
        and its columns are all None, never guessed.
        The marks follow the table's columns: named tuples have them as attributes
        (``row._state``) and in ``_fields``; in dicts a column of the same name (without
        regard to ASCII case) is renamed ``_position_2``, as rbdump does.

        A date that :class:`datetime.date` cannot hold (a year outside 1 to 9999) comes as a
        :class:`JulianDay`, an ``int`` of its Julian day number.
        """
        if decimals not in _DECIMALS:
            raise ValueError(f"decimals must be one of {_DECIMALS}, not {decimals!r}")
        if times not in _TIMES:
            raise ValueError(f"times must be one of {_TIMES}, not {times!r}")
        flags, marks = _recovery(on_damage, past_count, deleted, salvage, position)
        row_type = None
        if as_dict:
            names = self.column_names
            repeated = sorted({n for n in names if names.count(n) > 1})
            if repeated:
                raise ValueError(f"table {self.name} has more than one column named "
                                 f"{repeated[0]!r}: read it with as_dict=False")
        elif named:
            if marks not in self._row_types:
                self._row_types[marks] = _row_type(self.name, self.column_names, marks)
            row_type = self._row_types[marks]
        cursor = self._database._db().cursor(self._index, row_type, self._scales(decimal_scale),
                                             decimals == "float", times == "timedelta",
                                             flags, marks)
        rows = self._iterate(cursor, on_damage, past_count)
        if as_dict:
            return self._dicts(rows, marks)
        return rows

    def _dicts(self, rows: Iterator[tuple], marks: int) -> Iterator[dict]:
        names = _marked_names(self.column_names, marks)
        for row in rows:
            yield dict(zip(names, row))

    def _iterate(self, cursor: Any, on_damage: str, past_count: bool) -> Iterator[tuple]:
        while True:
            try:
                batch = cursor.fetch(_BATCH_ROWS)
            except DamagedTableError as error:
                if on_damage != "warn":
                    raise
                warnings.warn(DamagedTableWarning(error), stacklevel=2)
                return
            if not batch:
                break
            yield from batch
        # With past_count the rows past the count were read, each marked.
        if cursor.count_short and not past_count:
            self._warn_short()

    def _warn_short(self) -> None:
        warnings.warn(f"{self._database.path}: table {self.name}: the record chain goes on past "
                      f"the stored count of {self.record_count} rows; the rows past it were "
                      "not read", CountShortWarning, stacklevel=3)

    def _scales(self, decimal_scale: Optional[DecimalScale]) -> List[int]:
        if decimal_scale is None:
            decimal_scale = self._database.decimal_scale
        if isinstance(decimal_scale, Mapping):
            unknown = set(decimal_scale) - set(self.column_names)
            if unknown:
                raise KeyError(f"table {self.name} has no column {sorted(unknown)[0]!r}")
            return [int(decimal_scale.get(c.name, 0)) for c in self.columns]
        return [int(decimal_scale)] * len(self.columns)

    def to_pandas(self, *, decimals: str = "decimal",
                  decimal_scale: Optional[DecimalScale] = None, dates: str = "datetime64",
                  limit: Optional[int] = None, on_damage: str = "raise",
                  past_count: bool = False, deleted: bool = False, salvage: bool = False,
                  position: bool = False) -> "pandas.DataFrame":
        """The table as a pandas DataFrame, one column per table column, decoded in C++.

        Column dtypes: ``integer`` the nullable ``Int32``; ``real`` ``float32`` and ``double``
        ``float64`` (NaN for null); ``text`` and ``vartext`` ``object`` holding ``str`` (or
        ``bytes``) and ``None``; ``date`` ``datetime64[ns]`` (NaT for null), or with
        ``dates="object"`` :class:`datetime.date` values (and :class:`JulianDay` for a year
        outside 1 to 9999); ``time`` ``timedelta64[ns]``, the time since midnight; ``decimal``
        ``object`` holding :class:`decimal.Decimal`, or with ``decimals="float"`` ``float64``.
        A table without columns gives a frame of its rows and no columns. Where texts or
        decimals repeat, the rows that hold the same one share one object, as
        ``pandas.read_csv`` shares its strings, and so do the frames of every table of the
        open database: a text that an earlier frame holds comes as that frame's object. The
        database keeps a reference to each such object until it is closed, and lets go of
        those that no frame holds any more each time its store of them grows. A column's texts
        of a length that rarely repeats in it (under 8, 16, 32 or 64 bytes, or longer) are
        made anew for each row.

        :param decimal_scale: as for :meth:`rows`.
        :param dates: ``"datetime64"`` (the default): a date outside what ``datetime64[ns]``
            holds (1677-09-22 to 2262-04-11) raises OverflowError, so that no value is lost
            unseen; ``"coerce"``: such a date becomes NaT, with one
            :class:`DatesCoercedWarning` per column naming it and the number of such dates;
            ``"object"``: every date as an object, as :meth:`rows` gives it.
        :param limit: at most this many rows (0 gives the empty frame with the dtypes).
        :param on_damage: for a damaged table: ``"raise"`` (the default)
            :class:`DamagedTableError`, whose ``frame`` holds the rows read before the damage;
            ``"warn"``: that frame is returned, with a :class:`DamagedTableWarning`; ``"stop"``
            is ``"raise"``.
        :param past_count, deleted, salvage, position: as for :meth:`rows`. ``_position`` is
            ``int64``; ``_state`` is a ``category`` whose categories are always the five of
            :data:`ROW_STATES`, so that frames of several tables or databases concatenate.
            A ``dead_unread`` row is null in every column of the table.
        """
        import pandas as pd

        if decimals not in _DECIMALS:
            raise ValueError(f"decimals must be one of {_DECIMALS}, not {decimals!r}")
        if dates not in _DATES:
            raise ValueError(f"dates must be one of {_DATES}, not {dates!r}")
        if limit is not None and limit < 0:
            raise ValueError(f"limit must be 0 or more, not {limit}")
        flags, marks = _recovery(on_damage, past_count, deleted, salvage, position)
        rows, short, columns, coerced, positions, states, damage = self._database._db().columns(
            self._index, self._scales(decimal_scale), decimals == "float", dates == "object",
            dates == "coerce", limit, flags, marks)
        data = {}
        for i, (column, (values, mask)) in enumerate(zip(self.columns, columns)):
            values = values[:rows]
            if column.type == "integer":
                data[i] = pd.arrays.IntegerArray(values, mask[:rows])
            elif column.type == "date" and dates != "object":
                data[i] = values.view("datetime64[ns]")
            elif column.type == "time":
                data[i] = values.view("timedelta64[ns]")
            else:
                data[i] = values
        data.update(self._mark_columns(positions, states, rows))
        # A table without columns still has its rows: the index says how many.
        frame = pd.DataFrame(data, index=pd.RangeIndex(rows), copy=False)
        # Set afterwards: a table may hold two columns of one name.
        frame.columns = _marked_names(self.column_names, marks)
        for column, count in zip(self.columns, coerced):
            if count:
                warnings.warn(f"{self._database.path}: table {self.name}, column {column.name}: "
                              f"{count} {'date lies' if count == 1 else 'dates lie'} outside "
                              "what datetime64[ns] holds (1677-09-22 to 2262-04-11) and "
                              f"{'is' if count == 1 else 'are'} NaT", DatesCoercedWarning,
                              stacklevel=2)
        if short and not past_count:
            self._warn_short()
        if damage is not None:
            if on_damage != "warn":
                damage.frame = frame
                raise damage
            warnings.warn(DamagedTableWarning(damage), stacklevel=2)
        return frame

    def _mark_columns(self, positions: Any, states: Any, rows: int) -> dict:
        """``_position`` and ``_state`` as frame columns, keyed after the table's columns."""
        import pandas as pd

        marks = {}
        if positions is not None:
            marks[self.column_count] = positions[:rows]
        if states is not None:
            marks[self.column_count + 1] = pd.Categorical.from_codes(
                states[:rows], categories=list(ROW_STATES))
        return marks

    def to_xlsx(self, path: PathLike, *, decimal_scale: Optional[int] = None,
                date_format: Optional[str] = None, time_format: Optional[str] = None,
                force: bool = False, past_count: bool = False, deleted: bool = False,
                salvage: bool = False, position: bool = False,
                on_damage: str = "raise") -> "XlsxSummary":
        """Writes this table into a new workbook at `path`, as
        ``rbdump export --format xlsx DB TABLE -o FILE`` does: a first sheet of the database's
        facts, then the table's sheet (see :meth:`Database.to_xlsx`, which takes the same
        options)."""
        return write_xlsx(self._database, [self._index], path, decimal_scale=decimal_scale,
                          date_format=date_format, time_format=time_format, force=force,
                          past_count=past_count, deleted=deleted, salvage=salvage,
                          position=position, on_damage=on_damage)


class CodePageWarning(UserWarning):
    """``encoding="auto"`` could not tell the code page clearly and read the default, cp850."""


class EncodingChoice(NamedTuple):
    """What ``encoding="auto"`` read a database's text in."""
    page: str
    """The code page, as rbdump names it (``CP852``, ``ISO-8859-7``, ``CP932``, ...)."""
    clear: bool
    """Whether the page led the candidates clearly (else it is the default, CP850)."""
    note: str
    """Which page, and why."""


def encodings(path: PathLike, *, schema_path: Optional[PathLike] = None,
              map: bool = True) -> dict:
    """The candidate code pages of a database's text, ranked from the non-ASCII bytes of its
    texts, variable texts and names, with the evidence: as ``rbdump encodings --json`` gives
    them (``verdict``, ``chosen``, ``note``, ``candidates`` with ``score``, ``words``, ...).
    Raises RuntimeError in a build without ICU's charset detector.
    """
    handle = _rbfilter._Db(os.fsencode(path),
                           None if schema_path is None else os.fsencode(schema_path),
                           None, "strict", map)
    try:
        return handle.encodings()
    finally:
        handle.close()


def _choose_encoding(path: PathLike, schema_path: Optional[PathLike], map: bool,
                     stacklevel: int = 4) -> EncodingChoice:
    """The choice of encoding="auto"; a warning, pointing stacklevel frames up, when unclear."""
    report = encodings(path, schema_path=schema_path, map=map)
    choice = EncodingChoice(report["chosen"], report["clear"], report["note"])
    if not choice.clear:
        warnings.warn(f"{os.fsdecode(path)}: {choice.note}", CodePageWarning,
                      stacklevel=stacklevel)
    return choice


class Database:
    """An open database: its tables, by name or by position. Made by :func:`open`.

    Use it as a context manager, or call :meth:`close`; rows already being read keep the
    files open until they are done.
    """

    def __init__(self, path: PathLike, *, encoding: Optional[str] = "cp850",
                 errors: str = "strict", schema_path: Optional[PathLike] = None,
                 decimal_scale: Optional[DecimalScale] = None, map: bool = True) -> None:
        self.path: str = os.fsdecode(path)
        """The data file, as given."""
        self.encoding_choice: Optional[EncodingChoice] = None
        """With ``encoding="auto"``: the page chosen, whether it led clearly, and why."""
        if encoding == "auto":
            self.encoding_choice = _choose_encoding(path, schema_path, map)
            encoding = self.encoding_choice.page.lower()
        self.encoding: Optional[str] = encoding
        """The code page texts are decoded from (the one chosen, with ``encoding="auto"``);
        None gives bytes."""
        self._handle = _rbfilter._Db(os.fsencode(path),
                                     None if schema_path is None else os.fsencode(schema_path),
                                     encoding, errors, map)
        settings = self._handle.settings()
        own_scale = settings.pop("decimal_scale")
        if decimal_scale is None and not settings.pop("decimal_setting_in_range"):
            warnings.warn(f"{self.path}: the decimal setting {settings['decimal_setting']} is "
                          "not 0 to 16 digits; decimals are read as whole numbers (give "
                          "decimal_scale= for another scale)", DecimalSettingWarning,
                          stacklevel=3)
        settings.pop("decimal_setting_in_range", None)
        self.decimal_scale: DecimalScale = own_scale if decimal_scale is None else decimal_scale
        """The decimal scale that :meth:`Table.rows` and :meth:`Table.to_pandas` take by
        default: the one given to :func:`open`, else the database's decimal setting (0 for a
        setting outside 0 to 16)."""
        self.schema_path: str = os.fsdecode(settings.pop("schema_path"))
        """The schema file that was read."""
        self.settings: dict = settings
        """The database's display settings (date and time formats, decimal setting) and the
        data file's size."""
        self.tables: List[Table] = [Table(self, i, info)
                                    for i, info in enumerate(self._handle.tables())]
        """The user tables, in catalog order."""

    def _db(self) -> Any:
        if self._handle.closed:
            raise ValueError("the database is closed")
        return self._handle

    @property
    def table_names(self) -> List[str]:
        return [t.name for t in self.tables]

    def _find(self, name: str) -> Optional[Table]:
        """The table of that name (the first, if two share it), else the one whose name matches
        it without regard to ASCII case, as rbdump takes names; None for none. Two tables that
        match it only without regard to case raise KeyError."""
        for table in self.tables:
            if table.name == name:
                return table
        wanted = _ascii_lower(name)
        found = [t for t in self.tables if _ascii_lower(t.name) == wanted]
        if len(found) > 1:
            raise KeyError(f"{self.path} has no table {name!r}, and more than one without "
                           "regard to case: " + ", ".join(t.name for t in found))
        return found[0] if found else None

    def __getitem__(self, key: Union[str, int]) -> Table:
        """The table at that position, or of that name: the name as stored, else the one name
        that matches it without regard to ASCII case (``db["customer"]`` for ``CUSTOMER``)."""
        if isinstance(key, int):
            return self.tables[key]
        table = self._find(key)
        if table is None:
            raise KeyError(f"{self.path} has no table {key!r}; its tables: "
                           + ", ".join(self.table_names))
        return table

    def __contains__(self, name: object) -> bool:
        """Whether ``db[name]`` finds a table (a name that two tables match without regard to
        case finds none)."""
        if not isinstance(name, str):
            return False
        try:
            return self._find(name) is not None
        except KeyError:
            return False

    def __iter__(self) -> Iterator[Table]:
        return iter(self.tables)

    def __len__(self) -> int:
        return len(self.tables)

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self.tables)} tables"
        return f"<rbfilter.Database {self.path!r}: {state}>"

    @property
    def closed(self) -> bool:
        return self._handle.closed

    def close(self) -> None:
        """Gives the files back. Further use of the database raises ValueError."""
        self._handle.close()

    def __enter__(self) -> "Database":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def to_xlsx(self, path: PathLike, *, tables: Optional[Sequence[str]] = None,
                decimal_scale: Optional[int] = None, date_format: Optional[str] = None,
                time_format: Optional[str] = None, force: bool = False,
                past_count: bool = False, deleted: bool = False, salvage: bool = False,
                position: bool = False, on_damage: str = "raise") -> "XlsxSummary":
        """Writes the tables into a new workbook at `path`, as ``rbdump export --format xlsx``
        does (docs/rbdump.md gives its cells): a first sheet of the database's facts, the
        tables' sheets and the warnings, then one sheet per table.

        :param tables: the names of the tables to write (default: all), each the first table
            of that name as ``db[name]`` finds it.
        :param decimal_scale: digits after the decimal point of decimals (default: the
            database's ``decimal_scale``, which must then be one number).
        :param date_format: a ``--date-format`` pattern (``"%d.%m.%Y"``) that the date cells'
            number format shows; default ISO 8601. Likewise `time_format`.
        :param force: replace an existing `path`; otherwise it is refused (FileExistsError).
        :param past_count, deleted, salvage, position: the rows of :func:`to_sqlite`'s options
            of these names; each sheet then ends with the columns ``_position`` (a number) and,
            with any of the first three, ``_state`` (a string), and a column of the table's own
            of either name is renamed (``_state_2``).
        :param on_damage: what a damaged table costs, as for :func:`to_sqlite`: ``"raise"``
            (default) writes every table, a damaged one's sheet with its rows before the
            damage, puts the file in place and then raises :class:`DamagedTableError` naming
            each damaged table; ``"warn"`` gives a :class:`DamagedTableWarning` per damaged
            table instead; ``"stop"``: the first damaged table ends the export with
            :class:`DamagedTableError`, and no file is left.

        Values a cell cannot hold as they are come as :class:`ExportWarning`, once per column.
        The file is written under a temporary name beside `path` and renamed when complete.
        The workbook writer runs with the GIL released.
        """
        indexes = (list(range(len(self.tables))) if tables is None
                   else [self[name]._index for name in tables])
        return write_xlsx(self, indexes, path, decimal_scale=decimal_scale,
                          date_format=date_format, time_format=time_format, force=force,
                          past_count=past_count, deleted=deleted, salvage=salvage,
                          position=position, on_damage=on_damage)


def open(path: PathLike, encoding: Optional[str] = "cp850", *, errors: str = "strict",
         schema_path: Optional[PathLike] = None, decimal_scale: Optional[DecimalScale] = None,
         map: bool = True) -> Database:
    """Opens a database by its data file.

    :param path: the data file, whose name has ``2`` as its fifth character from the end.
    :param encoding: the code page of the texts (any codec Python knows); ``"auto"`` for the
        page the database's own bytes point to (see :func:`encodings`; the choice and its
        reason are in :attr:`Database.encoding_choice`, and a :class:`CodePageWarning` is
        given when no page leads clearly and cp850 is read); ``None`` gives texts as
        ``bytes``, exactly as stored.
    :param errors: the codec's error handler for bytes the code page lacks (``"strict"``,
        ``"replace"``, ...).
    :param schema_path: the schema file; by default the file beside the data file with ``1``
        in place of the ``2`` (that name, or the one name that matches it without regard to
        case).
    :param decimal_scale: the tables' default decimal scale (see :meth:`Table.rows`); by
        default the database's decimal setting, or 0 with a :class:`DecimalSettingWarning`
        when that setting is not 0 to 16.
    :param map: map the data file into memory (else it is read into memory).

    Raises :class:`OpenError` (an :class:`OSError`) or one of its subclasses:
    :class:`MissingFileError` (a :class:`FileNotFoundError`) for a file that does not exist,
    :class:`SchemaNotFoundError` (one of those) when no schema file lies beside the data file,
    :class:`FileAccessError` (a :class:`PermissionError`), :class:`FileRefusedError`.
    """
    return Database(path, encoding=encoding, errors=errors, schema_path=schema_path,
                    decimal_scale=decimal_scale, map=map)


from ._sqlite import (  # noqa: E402  (it uses open)
    ExportWarning, SqliteSummary, ValuesChangedWarning, to_sqlite)
from ._xlsx import XlsxSummary, write_xlsx  # noqa: E402
