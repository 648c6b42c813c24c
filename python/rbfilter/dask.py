# SPDX-License-Identifier: MIT
"""One table of many databases as one Dask DataFrame: :func:`read_table`.

Each database is one partition, read by ``Table.to_pandas`` wherever Dask runs the task (threads,
processes, or the workers of a ``distributed`` cluster, which must be able to import rbfilter and
reach the files)::

    import rbfilter.dask
    frame = rbfilter.dask.read_table("archive/*/SALES2.RBF", "SALES", decimals="float",
                                     decimal_scale=2)
    frame.groupby("DAY").AMOUNT.sum().compute()
"""

from __future__ import annotations

import glob as _glob
import os
from typing import Iterable, List, Optional, Sequence, Tuple, Union

import dask.dataframe as dd

from . import DecimalScale, open as _open

__all__ = ["read_table", "SchemaMismatchError"]

Schema = Tuple[Tuple[str, str], ...]


class SchemaMismatchError(ValueError):
    """Databases whose table differs from the first database's: a column missing, added,
    renamed or of another type, or no table of that name. ``mismatches`` holds one
    ``(path, what differs)`` pair per such database."""

    def __init__(self, message: str, mismatches: List[Tuple[str, str]]) -> None:
        super().__init__(message)
        self.mismatches = mismatches

    def __reduce__(self):
        return (type(self), (str(self), self.mismatches))


def _paths(paths_or_glob: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]
           ) -> List[str]:
    if isinstance(paths_or_glob, (str, os.PathLike)):
        pattern = os.fspath(paths_or_glob)
        if not _glob.has_magic(pattern):
            return [pattern]
        paths = sorted(_glob.glob(pattern, recursive=True))
        if not paths:
            raise FileNotFoundError(f"{pattern}: no database matches")
        return paths
    paths = [os.fspath(p) for p in paths_or_glob]
    if not paths:
        raise ValueError("no databases given")
    return paths


def _schema_of(db, path: str, table: str) -> Schema:
    if table not in db:
        raise KeyError(f"{path} has no table {table!r}; its tables: {', '.join(db.table_names)}")
    return tuple((c.name, c.type) for c in db[table].columns)


def _difference(expected: Schema, found: Schema) -> str:
    """What differs, in words: the first column that does, or the count."""
    for i, (want, got) in enumerate(zip(expected, found)):
        if want != got:
            return (f"column {i + 1} is {got[0]} {got[1]}, where the first database has "
                    f"{want[0]} {want[1]}")
    if len(found) < len(expected):
        return f"it lacks the columns from {expected[len(found)][0]} on"
    return f"it has further columns from {found[len(expected)][0]} on"


def _read_partition(path: str, table: str, expected: Schema, options: dict,
                    path_column: Optional[str]):
    """One database's table as a pandas DataFrame (a task of read_table's graph)."""
    with _open(path, encoding=options["encoding"], errors=options["errors"]) as db:
        try:
            found = _schema_of(db, path, table)
        except KeyError as error:
            raise SchemaMismatchError(str(error.args[0]), [(path, "no such table")]) from None
        if found != expected:
            what = _difference(expected, found)
            raise SchemaMismatchError(f"{path}: table {table}: {what}", [(path, what)])
        frame = db[table].to_pandas(**options["read"])
    if path_column is not None:
        frame[path_column] = path
    return frame


def read_table(paths_or_glob: Union[str, "os.PathLike[str]", Sequence[str]], table: str, *,
               encoding: Optional[str] = "cp850", errors: str = "strict",
               decimals: str = "decimal", decimal_scale: Optional[DecimalScale] = None,
               dates: str = "datetime64", path_column: Optional[str] = None,
               check_schemas: bool = True, on_damage: str = "raise", past_count: bool = False,
               deleted: bool = False, salvage: bool = False,
               position: bool = False) -> dd.DataFrame:
    """The table `table` of every database as one Dask DataFrame, one partition per database.

    :param paths_or_glob: data files: a glob pattern (``"archive/**/*2.RBF"`` with ``**``
        reaching into folders), one path, or a sequence of paths; a pattern's matches are
        taken in sorted order.
    :param encoding, errors: as for :func:`rbfilter.open`.
    :param decimals, decimal_scale, dates: as for :meth:`rbfilter.Table.to_pandas`.
    :param path_column: when given, a column of that name holds each row's data file.
    :param check_schemas: open every database's catalog now and raise
        :class:`SchemaMismatchError` naming each one whose table differs from the first's (its
        column names and types; widths may differ). When false, only the first is opened now,
        and a differing database fails its own task with the same error.
    :param on_damage: for a database whose table is damaged: ``"raise"`` (the default; and
        ``"stop"``): its task raises :class:`rbfilter.DamagedTableError`, which fails the
        computation (the error's ``frame`` does not travel back from a worker process);
        ``"warn"``: its partition holds the rows read before the damage, and a
        :class:`rbfilter.DamagedTableWarning` is given where the task runs (in a worker's log
        on a ``distributed`` cluster).
    :param past_count, deleted, salvage, position: as for :meth:`rbfilter.Table.rows`; every
        partition then has ``_position`` (``int64``) and ``_state`` (a ``category`` of the five
        :data:`rbfilter.ROW_STATES`), as the meta has, before `path_column`.

    The dtypes (Dask's ``meta``) are those of the first database's table.
    """
    paths = _paths(paths_or_glob)
    read = {"decimals": decimals, "decimal_scale": decimal_scale, "dates": dates,
            "on_damage": on_damage, "past_count": past_count, "deleted": deleted,
            "salvage": salvage, "position": position}
    options = {"encoding": encoding, "errors": errors, "read": read}
    with _open(paths[0], encoding=encoding, errors=errors) as db:
        expected = _schema_of(db, paths[0], table)
        meta = db[table].to_pandas(**read, limit=0)
    if path_column is not None:
        meta[path_column] = meta.index.astype(object)
    if check_schemas:
        mismatches = []
        for path in paths[1:]:
            with _open(path, encoding=encoding, errors=errors) as db:
                if table not in db:
                    mismatches.append((path, "no such table"))
                    continue
                found = _schema_of(db, path, table)
            if found != expected:
                mismatches.append((path, _difference(expected, found)))
        if mismatches:
            listed = "\n".join(f"  {path}: {what}" for path, what in mismatches)
            raise SchemaMismatchError(
                f"{len(mismatches)} of {len(paths)} databases differ from the first "
                f"({paths[0]}) in table {table}:\n{listed}", mismatches)
    return dd.from_map(_read_partition, paths, args=(table, expected, options, path_column),
                       meta=meta, label="rbfilter-read-table", enforce_metadata=False)
