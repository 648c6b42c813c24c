"""rbfilter.to_sqlite: a database's tables written into a new SQLite file."""

from __future__ import annotations

import datetime
import os
import sqlite3
from typing import Dict, Iterable, Optional

from . import PathLike, open as _open

# The column types of ``rbdump schema --sql sqlite``.
_SQL_TYPES = {
    "integer": "INTEGER", "real": "REAL", "double": "REAL", "decimal": "NUMERIC",
    "date": "DATE", "time": "TIME", "text": "TEXT", "vartext": "TEXT",
}


def _quote(name: str) -> str:
    return '"' + name.replace('"', '""') + '"'


def _sql_value(kind: str, value: object, whole_decimals: bool) -> object:
    """A row value as it goes into SQLite: dates and times as ISO text, decimals as whole
    numbers or as their exact text, a day that has no calendar date as its day number."""
    if value is None:
        return None
    if kind == "date":
        return value.isoformat() if isinstance(value, datetime.date) else value
    if kind == "time":
        return value.isoformat() if isinstance(value, datetime.time) else "24:00:00"
    if kind == "decimal":
        return int(value) if whole_decimals else str(value)
    return value


def to_sqlite(db_path: PathLike, out_path: PathLike, *,
              tables: Optional[Iterable[str]] = None, encoding: str = "cp850",
              errors: str = "strict", decimal_scale: int = 0, force: bool = False
              ) -> Dict[str, int]:
    """Writes the tables of the database `db_path` into a new SQLite file `out_path`.

    Each table becomes an SQLite table of the same name (a second table of one name gets
    ``_2``), with typed columns: ``INTEGER``, ``REAL``, ``NUMERIC`` for decimals (whole numbers,
    or exact texts with a `decimal_scale`), ``DATE`` and ``TIME`` as ISO 8601 texts, ``TEXT``.
    Tables without columns are left out. The file is written under a temporary name and renamed
    when complete; an existing `out_path` is refused (FileExistsError) unless `force`.

    :param tables: the names of the tables to write (default: all).
    :returns: the number of rows written, by SQLite table name.
    """
    out_path = os.fspath(out_path)
    if os.path.exists(out_path) and not force:
        raise FileExistsError(f"{out_path}: exists (force=True replaces it)")
    temporary = out_path + ".partial"
    if os.path.exists(temporary):
        os.remove(temporary)
    written: Dict[str, int] = {}
    wanted = None if tables is None else set(tables)
    with _open(db_path, encoding=encoding, errors=errors, decimal_scale=decimal_scale) as db:
        if wanted is not None:
            missing = wanted - set(db.table_names)
            if missing:
                raise KeyError(f"{db.path} has no table {sorted(missing)[0]!r}")
        connection = sqlite3.connect(temporary)
        try:
            used: Dict[str, int] = {}
            for table in db.tables:
                if (wanted is not None and table.name not in wanted) or not table.columns:
                    continue
                used[table.name] = used.get(table.name, 0) + 1
                name = table.name if used[table.name] == 1 else f"{table.name}_{used[table.name]}"
                columns = ", ".join(f"{_quote(c.name)} {_SQL_TYPES[c.type]}"
                                    for c in table.columns)
                kinds = [c.type for c in table.columns]
                whole = decimal_scale == 0
                with connection:
                    connection.execute(f"CREATE TABLE {_quote(name)} ({columns})")
                    insert = (f"INSERT INTO {_quote(name)} VALUES "
                              f"({', '.join('?' * len(kinds))})")
                    count = 0
                    for row in table.rows(named=False):
                        connection.execute(insert, [_sql_value(k, v, whole)
                                                    for k, v in zip(kinds, row)])
                        count += 1
                written[name] = count
        except BaseException:
            connection.close()
            os.remove(temporary)
            raise
        connection.close()
    os.replace(temporary, out_path)
    return written
