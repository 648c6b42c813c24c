# SPDX-License-Identifier: MIT
"""The two kinds of stored value that :mod:`datetime` cannot hold, each with a type of its own
so that a column's values never mix datetime objects with bare numbers."""

from __future__ import annotations


class JulianDay(int):
    """A day whose year falls outside 1 to 9999, which :class:`datetime.date` cannot hold: its
    Julian day number (day 2440588 is 1970-01-01), an ``int``."""

    __slots__ = ()

    def __repr__(self) -> str:
        return f"rbfilter.JulianDay({int(self)})"

    def __reduce__(self):
        return (JulianDay, (int(self),))


class EndOfDay(int):
    """The time 24:00:00, the end of the day, which :class:`datetime.time` cannot hold: an
    ``int`` of 86400 seconds. There is one such value, :data:`END_OF_DAY`."""

    __slots__ = ()

    def __new__(cls, seconds: int = 86400) -> "EndOfDay":
        if seconds != 86400:
            raise ValueError("the end of the day is 86400 seconds")
        # One instance, so that `value is END_OF_DAY` holds for an unpickled one too.
        instance = globals().get("END_OF_DAY")
        return instance if instance is not None else super().__new__(cls, 86400)

    def __repr__(self) -> str:
        return "rbfilter.END_OF_DAY"

    def __str__(self) -> str:
        return "24:00:00"

    def __reduce__(self):
        return (EndOfDay, ())


END_OF_DAY = EndOfDay()
