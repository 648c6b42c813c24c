# SPDX-License-Identifier: MIT
"""rbfilter.to_sqlite: a database's tables written into a new SQLite file by the export
library's SQLite writer, the code of ``rbdump sqlite`` too."""

import errno
import os
import re
import warnings
from typing import Iterable, NamedTuple, Optional

from . import PathLike, _choose_encoding, _rbfilter, open as _open
from ._errors import (DamagedTableError, DamagedTableWarning, FileRefusedError, OpenError,
                      make_error)


class ExportWarning(UserWarning):
    """What the SQLite writer says about values it could not write as they are (for instance a
    time past 24:00:00, written as NULL), once per kind and call."""


class ValuesChangedWarning(ExportWarning):
    """At the end of :func:`to_sqlite`, one per column whose values were written differently
    from what is stored: ``table`` and ``column`` name it (as the messages write names),
    ``count`` is how many values, ``changes`` says how many of which kind."""

    def __init__(self, message: str, table: str = "", column: str = "", count: int = 0,
                 changes: str = "") -> None:
        super().__init__(message)
        self.table, self.column, self.count, self.changes = table, column, count, changes


# The export library's summary line: "TABLE: column NAME: N values written differently from
# what is stored (KINDS)".
_CHANGED = re.compile(r"^(?P<table>.*): column (?P<column>.*): (?P<count>\d+) values? written "
                      r"differently from what is stored \((?P<changes>.*)\)$")


def _remark(text: str) -> ExportWarning:
    found = _CHANGED.match(text)
    if found is None:
        return ExportWarning(text)
    return ValuesChangedWarning(text, found["table"], found["column"], int(found["count"]),
                                found["changes"])


class SqliteSummary(NamedTuple):
    """What :func:`to_sqlite` wrote."""

    tables: int
    rows: int


_EXISTS = ": already exists (force=True replaces it)"


def _error(kind: str, status: int, message: str, path: str) -> Exception:
    """The exception for a failure of the SQLite writer: the reader's own class where a reader
    status lies behind it (the database was opened just before, so an open failure means it
    changed since), else the class of its kind."""
    if kind == "write" and message.endswith(_EXISTS):
        # The file appeared after the check before writing: it is kept.
        return FileExistsError(errno.EEXIST, message)
    if kind == "write":
        return OSError(message)
    if kind == "usage":
        return LookupError(message)
    if kind == "unknown_table":
        return KeyError(message)
    if status:
        return make_error(status, os.fsencode(message), path=os.fsencode(path))
    if kind == "not_found":
        return OpenError(message, status=20, path=path)
    if kind == "schema":
        return OpenError(message, status=24, path=path)
    if kind == "refused":
        return FileRefusedError(message, status=25, path=path)
    # The writer's other failures are the tables that break off.
    return DamagedTableError(message, status=30, path=path)


def to_sqlite(db_path: PathLike, out_path: PathLike, *, tables: Optional[Iterable[str]] = None,
              schema_path: Optional[PathLike] = None, encoding: Optional[str] = "cp850",
              decimal_scale: Optional[int] = None, force: bool = False,
              jobs: Optional[int] = None, past_count: bool = False, deleted: bool = False,
              salvage: bool = False, position: bool = False,
              on_damage: str = "raise") -> SqliteSummary:
    """Writes the tables of the database `db_path` into a new SQLite file `out_path`, as
    ``rbdump sqlite`` does (docs/rbdump.md gives its column types and values).

    :param tables: the names of the tables to write, without regard to ASCII case (default:
        all; a table without columns is left out).
    :param encoding: the code page of the texts, an iconv name, or ``"auto"`` as for
        :func:`rbfilter.open` (``None``: the bytes as they are, where they are valid UTF-8).
    :param decimal_scale: digits after the decimal point of decimals (default: the database's
        decimal setting; 0: whole numbers). Decimals are stored so that they read back as the
        same numbers: whole ones as INTEGER, those a double holds as REAL, the others (16
        significant digits) as TEXT of their digits, in columns of BLOB affinity.
    :param force: replace an existing `out_path`; otherwise it is refused (FileExistsError).
    :param jobs: tables read and converted at once, each on a thread of its own, while one
        thread inserts their rows (default: the machine's cores, at most 16). The file is the
        same for every number.
    :param past_count: also the records on a table's chain past its stored record count.
    :param deleted: also the deleted records met on a table's chain, decoded with its columns
        (a dead record whose fields cannot be decoded: every field NULL, ``_state``
        ``dead_unread``).
    :param salvage: also the records that no chain reaches and that fit the table's layout.
    :param position: every row carries ``_position``, where its record's fields lie in the
        data file. Each recovery option adds ``_position`` and ``_state`` (``live``,
        ``past_count``, ``deleted``, ``salvaged``, ``dead_unread``); a column of the table's own
        of either name is renamed (``_state_2``).
    :param on_damage: what a damaged table costs. ``"raise"`` (default): every table is
        written, a damaged one with its rows before the damage, and then
        :class:`DamagedTableError` names each damaged table (the file is in place; its
        ``table``, ``rows_read`` and ``position`` are the first one's); ``"warn"``: the same
        with a :class:`DamagedTableWarning` per damaged table instead; ``"stop"``: the first
        damaged table ends the export with :class:`DamagedTableError`, and no file is left.

    The file is written under a temporary name beside `out_path` and renamed when complete, so a
    failure leaves nothing under `out_path`. The writer's remarks come as :class:`ExportWarning`:
    a value written differently from what is stored (NaN as NULL, a NUL or an undecodable byte
    as U+FFFD, a date outside 1 to 9999 as NULL) once per column and kind, and at the end one
    :class:`ValuesChangedWarning` per such column with the count.
    The SQLite writer runs with the GIL released.
    """
    if not hasattr(_rbfilter, "_to_sqlite"):
        raise RuntimeError("this rbfilter was built without the SQLite writer (libsqlite3)")
    if jobs is not None and jobs < 1:
        raise ValueError(f"jobs={jobs}: at least one thread reads")
    if on_damage not in ("raise", "warn", "stop"):
        raise ValueError(f"on_damage={on_damage!r}: \"raise\", \"warn\" or \"stop\"")
    recovery = ((_rbfilter._RECOVER_PAST_COUNT if past_count else 0)
                | (_rbfilter._RECOVER_DELETED if deleted else 0)
                | (_rbfilter._RECOVER_SALVAGE if salvage else 0))
    db = os.fsdecode(db_path)
    out = os.fspath(out_path)
    # Opened first, so that a database that cannot be opened raises as rbfilter.open does.
    _open(db, encoding=None, schema_path=schema_path).close()
    if encoding == "auto":
        encoding = _choose_encoding(db, schema_path, True, stacklevel=3).page
    if os.path.exists(out) and not force:
        raise FileExistsError(errno.EEXIST, f"{os.fsdecode(out)}{_EXISTS}")
    kind, status, message, written, rows, remarks, damaged = _rbfilter._to_sqlite(
        os.fsencode(db), os.fsencode(out), list(tables or []),
        None if schema_path is None else os.fsencode(schema_path),
        "raw" if encoding is None else encoding, -1 if decimal_scale is None else decimal_scale,
        force,
        min(os.cpu_count() or 1, 16) if jobs is None else jobs, recovery, position,
        on_damage == "stop")
    for remark in remarks:
        warnings.warn(_remark(os.fsdecode(remark)), stacklevel=2)
    if kind:
        raise _error(kind, status, os.fsdecode(message), db)
    _damaged(damaged, on_damage, db, stacklevel=3)
    return SqliteSummary(written, rows)


def _damaged(damaged: list, on_damage: str, path: str, stacklevel: int) -> None:
    """After a file is written: its damaged tables (the writer's (table, rows read, position,
    line) each) as one DamagedTableError that names them all, or with on_damage="warn" a
    DamagedTableWarning each, at stacklevel."""
    errors = [DamagedTableError(os.fsdecode(line), status=30, path=path,
                                table=os.fsdecode(table), rows_read=read, position=position)
              for table, read, position, line in damaged]
    if errors and on_damage == "warn":
        for error in errors:
            warnings.warn(DamagedTableWarning(error), stacklevel=stacklevel)
    elif errors:
        # The file is written; the error says what of it is missing, table by table.
        first = errors[0]
        raise DamagedTableError("; ".join(str(e) for e in errors), status=30, path=path,
                                table=first.table, rows_read=first.rows_read,
                                position=first.position)
