# SPDX-License-Identifier: MIT
# Type hints for the extension module rbfilter._rbfilter. The package's public names
# (rbfilter.open, Database, Table, ...) are typed in its Python files; this module is their
# engine and not meant to be used directly.
from typing import Dict, List, Optional, Tuple

import numpy

# (name, type, width, stored name, type word, stored size); names are the stored bytes.
_ColumnInfo = Tuple[bytes, str, int, bytes, int, int]
# (name, record count, column count, stored name, catalog index)
_TableInfo = Tuple[bytes, int, int, bytes, int]

STATUS_NAMES: Dict[int, str]
VERSION: str
# The reader's recovery flags (RBR_PAST_COUNT, RBR_DELETED, RBR_SALVAGE) and the names of its
# row states, by rbr_row_state.
PAST_COUNT: int
DELETED: int
SALVAGE: int
STATE_NAMES: List[str]

class _Cursor:
    def fetch(self, rows: int) -> List[tuple]: ...
    @property
    def count_short(self) -> bool: ...
    @property
    def rows_read(self) -> int: ...

class _Db:
    def __init__(self, path: bytes, schema_path: Optional[bytes],
                 encoding: Optional[str], errors: str, map: bool) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def tables(self) -> List[_TableInfo]: ...
    def table_columns(self, index: int) -> List[_ColumnInfo]: ...
    def settings(self) -> dict: ...
    def encodings(self) -> dict: ...
    # marks: 0 rows of the columns alone; 1 and the record's position; 2 and its state's name.
    def cursor(self, index: int, row_type: Optional[type], scales: List[int],
               decimals_as_float: bool, times_as_deltas: bool, flags: int = 0,
               marks: int = 0) -> _Cursor: ...
    # (rows decoded, count short, one (values, mask or None) per column, the days made NaT per
    # column, the records' positions (int64) or None, their states (int8 codes of STATE_NAMES)
    # or None, the DamagedTableError of a damaged table (not raised) or None)
    def columns(self, index: int, scales: List[int], decimals_as_float: bool,
                dates_as_objects: bool, coerce_dates: bool, limit: Optional[int],
                flags: int = 0, marks: int = 0
                ) -> Tuple[int, bool, List[Tuple[numpy.ndarray, Optional[numpy.ndarray]]],
                           List[int], Optional[numpy.ndarray], Optional[numpy.ndarray],
                           Optional[Exception]]: ...
