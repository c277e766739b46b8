"""Time scales of `time=`: UTC, or GNSS system time (GPS; Galileo's, kept
equal to GPS time) turned into UTC by the leap seconds in force.

GPS time was UTC at 1980-01-06 and has not counted the leap seconds since;
it is ahead of UTC by the number inserted after that day (18 s from
2017-01-01 on, the last one so far). The second of a leap second itself
(23:59:60 UTC, which datetime64 cannot hold) comes out as the first second
of the next day.
"""
from __future__ import annotations

import numpy as np

from .inputs import choice, datetimes
from .lazy import apply

SCALES = ("utc", "gps", "gst")

# Days (UTC) from whose start GPS time is one more second ahead of UTC.
LEAP_SECONDS = np.array([
    "1981-07-01", "1982-07-01", "1983-07-01", "1985-07-01", "1988-01-01",
    "1990-01-01", "1991-01-01", "1992-07-01", "1993-07-01", "1994-07-01",
    "1996-01-01", "1997-07-01", "1999-01-01", "2006-01-01", "2009-01-01",
    "2012-07-01", "2015-07-01", "2017-01-01"], dtype="datetime64[s]")

# The same instants read on the GPS clock: the k-th (from 1) is k s later.
_GPS_STEPS = LEAP_SECONDS + np.arange(1, LEAP_SECONDS.size + 1).astype("timedelta64[s]")


def check_scale(time_scale) -> str:
    return choice("time_scale", time_scale, SCALES)


def gps_minus_utc(gps_time) -> np.ndarray:
    """Seconds GPS time is ahead of UTC at these GPS times (int64)."""
    t = datetimes(gps_time)
    t = t.astype(np.result_type(t.dtype, np.dtype("datetime64[s]")))
    return np.searchsorted(_GPS_STEPS.astype(t.dtype), t, side="right").astype(np.int64)


def _gps_to_utc(time) -> np.ndarray:
    t = datetimes(time)
    t = t.astype(np.result_type(t.dtype, np.dtype("datetime64[s]")))
    return t - gps_minus_utc(t).astype("timedelta64[s]")


def to_utc(time, time_scale: str = "utc"):
    """`time` (datetime64 or datetime values; xarray and Dask arrays too) on
    `time_scale` as UTC datetime64; NaT stays NaT. UTC times come back as
    given."""
    if check_scale(time_scale) == "utc":
        return time
    unit = np.result_type(getattr(time, "dtype", np.dtype("datetime64[s]")),
                          np.dtype("datetime64[s]"))
    return apply(_gps_to_utc, time, unit)
