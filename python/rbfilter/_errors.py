# SPDX-License-Identifier: MIT
"""The exceptions of rbfilter, one class per kind of failure, each with the reader's status."""

from __future__ import annotations

import errno as _errno
import os
from typing import Optional


class Error(Exception):
    """A failure reported by the reader.

    ``str(error)`` is the reader's message, which names the file concerned. The attributes say
    the rest:

    - ``status``: the reader's status number (e.g. 22), and ``status_name`` its name
      (``"SCHEMA_NOT_FOUND"``);
    - ``path``: the data file;
    - ``table``, ``row`` (counted from 1), ``column``: where in a table, when that is known;
    - ``position``: the data-file position of that row's record (its fields, as ``_position``
      gives it), when known;
    - ``rows_read``: the rows of the table delivered before the failure, when counted;
    - ``errno``: the system's error number of a file that could not be opened, else 0.
    """

    def __init__(self, message: str, *, status: int, path: Optional[str] = None,
                 table: Optional[str] = None, row: Optional[int] = None,
                 column: Optional[str] = None, errno: int = 0, position: Optional[int] = None,
                 rows_read: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.status = status
        self.path = path
        self.table = table
        self.row = row
        self.column = column
        self.errno = errno
        self.position = position
        self.rows_read = rows_read

    def __reduce__(self):
        # Keyword-only attributes: pickled by hand, so that an error raised in a worker
        # process (Dask, multiprocessing) comes back as itself.
        return (_restore, (type(self), self.message, self.status, self.path, self.table,
                           self.row, self.column, self.errno, self.position, self.rows_read))

    @property
    def status_name(self) -> str:
        from . import _rbfilter
        return _rbfilter.STATUS_NAMES.get(self.status, "UNKNOWN")


def _restore(cls, message, status, path, table, row, column, errno, position=None,
             rows_read=None):
    return cls(message, status=status, path=path, table=table, row=row, column=column,
               errno=errno, position=position, rows_read=rows_read)


class OpenError(Error, OSError):
    """The database cannot be opened: its data file cannot be read, or its schema file cannot
    be opened or named without doubt (statuses DATA_NOT_OPENED, SCHEMA_AMBIGUOUS,
    SCHEMA_NOT_OPENED, TOO_LARGE).

    An :class:`OSError` too: ``errno`` and ``strerror`` are the system's when it refused a file
    (else 0 and None), ``filename`` the data file. A file that does not exist raises
    :class:`MissingFileError`, one that may not be read :class:`FileAccessError`."""

    def __init__(self, message: str, **kwargs) -> None:
        super().__init__(message, **kwargs)
        self.strerror = os.strerror(self.errno) if self.errno else None
        self.filename = self.path

    def __str__(self) -> str:
        return self.message


class MissingFileError(OpenError, FileNotFoundError):
    """The data file or the schema file does not exist (errno ENOENT)."""


class FileAccessError(OpenError, PermissionError):
    """The data file or the schema file may not be read (errno EACCES or EPERM)."""


class SchemaNotFoundError(MissingFileError):
    """No schema file lies beside the data file (status SCHEMA_NOT_FOUND); ``errno`` is
    ENOENT."""

    def __init__(self, message: str, **kwargs) -> None:
        kwargs["errno"] = kwargs.get("errno") or _errno.ENOENT
        super().__init__(message, **kwargs)


class FileRefusedError(OpenError):
    """The file is not a database the reader takes: the data file's name has no '2' as its
    fifth character from the end (BAD_NAME), or the schema file's catalog cannot be read or
    lists no user table (NO_TABLES)."""


class DamagedTableError(Error):
    """A table's record chain, or one of its fields, leaves the data file or loops (DAMAGED),
    or a stored value is not a value at all (BAD_VALUE, a damaged decimal). The rows before the
    damage have been delivered; ``row`` is the row that could not be read (with the chain
    broken, the one after the last row the chain gave), ``rows_read`` the rows delivered, and
    ``position`` the record of ``row`` (of the row before it when the chain broke after it).

    Raised by ``Table.to_pandas``, ``frame`` holds the frame of the rows read; elsewhere, and
    after pickling, it is None."""

    frame = None


class DamagedTableWarning(UserWarning):
    """What ``on_damage="warn"`` gives instead of raising :class:`DamagedTableError`: the rows
    before the damage were delivered. ``error`` is the :class:`DamagedTableError` that was not
    raised (its ``table``, ``row``, ``rows_read``, ``position``); ``str`` of the warning is its
    message."""

    def __init__(self, error: "DamagedTableError") -> None:
        super().__init__(str(error))
        self.error = error


class DataFileChangedError(Error):
    """The data file changed while it was read (CHANGED): another program cut it, and the rows
    read since it was cut may hold zeros. Every read of the database raises it from then on; a
    file replaced by rename is no change."""


_CLASSES = {
    20: OpenError,            # DATA_NOT_OPENED
    21: FileRefusedError,     # BAD_NAME
    22: SchemaNotFoundError,  # SCHEMA_NOT_FOUND
    23: OpenError,            # SCHEMA_AMBIGUOUS
    24: OpenError,            # SCHEMA_NOT_OPENED
    25: FileRefusedError,     # NO_TABLES
    26: OpenError,            # TOO_LARGE
    30: DamagedTableError,    # DAMAGED
    31: DataFileChangedError,  # CHANGED
    42: DamagedTableError,    # BAD_VALUE
}


# The open failures that the system's error number tells apart.
_OS_CLASSES = {
    _errno.ENOENT: MissingFileError,
    _errno.EACCES: FileAccessError,
    _errno.EPERM: FileAccessError,
}


def make_error(status: int, message: bytes, *, path: bytes, table: Optional[str] = None,
               row: Optional[int] = None, column: Optional[str] = None, after_row: bool = False,
               errno: int = 0, position: Optional[int] = None,
               rows_read: Optional[int] = None) -> Exception:
    """The exception for a reader status (called by the extension module). `message` is the
    reader's: the whole message for a failed open, else the status's text, which a table's
    failure gets its place put before, and the rows read after."""
    path_text = os.fsdecode(path)
    text = os.fsdecode(message)
    if table is not None:
        where = f"{path_text}: table {table}"
        if row is not None:
            where += f", after row {row - 1}" if after_row else f", row {row}"
            if position is not None:
                where += f" (position {position})"
        if column is not None:
            where += f", column {column}"
        text = f"{where}: {text}"
        if rows_read is not None:
            text += f"; {rows_read} {'row' if rows_read == 1 else 'rows'} read"
    if status == 11:  # NO_MEMORY
        return MemoryError(text)
    cls = _CLASSES.get(status, Error)
    if cls is OpenError:
        cls = _OS_CLASSES.get(errno, OpenError)
    return cls(text, status=status, path=path_text, table=table, row=row, column=column,
               errno=errno, position=position, rows_read=rows_read)
