# SPDX-License-Identifier: MIT
"""Database.to_xlsx and Table.to_xlsx: tables written into a new workbook by the export
library's workbook writer, the code of ``rbdump export --format xlsx`` too."""

import os
import warnings
from typing import TYPE_CHECKING, List, NamedTuple, Optional

from . import PathLike, _rbfilter
from ._sqlite import ExportWarning, _damaged, _error

if TYPE_CHECKING:  # pragma: no cover
    from . import Database


class XlsxSummary(NamedTuple):
    """What :meth:`Database.to_xlsx` and :meth:`Table.to_xlsx` wrote."""

    tables: int
    rows: int


def write_xlsx(database: "Database", indexes: List[int], out_path: PathLike, *,
               decimal_scale: Optional[int], date_format: Optional[str],
               time_format: Optional[str], force: bool, past_count: bool, deleted: bool,
               salvage: bool, position: bool, on_damage: str) -> XlsxSummary:
    """The tables at these indexes of the open database, into a new workbook at out_path; the
    recovery options and on_damage as to_sqlite takes them."""
    if not hasattr(_rbfilter, "_to_xlsx"):
        raise RuntimeError("this rbfilter was built without the workbook writer (libxlsxwriter)")
    if on_damage not in ("raise", "warn", "stop"):
        raise ValueError(f"on_damage={on_damage!r}: \"raise\", \"warn\" or \"stop\"")
    recovery = ((_rbfilter.PAST_COUNT if past_count else 0)
                | (_rbfilter.DELETED if deleted else 0)
                | (_rbfilter.SALVAGE if salvage else 0))
    if decimal_scale is None:
        decimal_scale = database.decimal_scale
    if not isinstance(decimal_scale, int) or isinstance(decimal_scale, bool):
        raise TypeError("to_xlsx takes one decimal_scale for every decimal column")
    if not 0 <= decimal_scale <= 16:
        raise ValueError(f"decimal_scale={decimal_scale}: 0 to 16 digits")
    database._db()  # a closed database raises ValueError
    out = os.fspath(out_path)
    if os.path.exists(out) and not force:
        raise FileExistsError(f"{os.fsdecode(out)}: already exists (force=True replaces it)")
    kind, status, message, written, rows, remarks, damaged = _rbfilter._to_xlsx(
        os.fsencode(database.path), os.fsencode(out), indexes, os.fsencode(database.schema_path),
        "raw" if database.encoding is None else database.encoding, decimal_scale,
        date_format or "", time_format or "", force, recovery, position, on_damage == "stop")
    for remark in remarks:
        warnings.warn(os.fsdecode(remark), ExportWarning, stacklevel=3)
    if kind:
        if kind == "usage":
            raise ValueError(os.fsdecode(message))
        raise _error(kind, status, os.fsdecode(message), database.path)
    _damaged(damaged, on_damage, database.path, stacklevel=4)
    return XlsxSummary(written, rows)
