"""Results of the model for `time=` values: the month and time of day of
each time, NaN for NaT, and with ``months="interpolated"`` the linear blend
in time of the results of the two neighbouring months.

The model's coefficients are monthly, so its results step at every month
boundary. Interpolated, a result at time t is (1 - w) r(A) + w r(B), where
A and B are the months whose mid-points (the instants halfway through them)
enclose t and w runs linearly from 0 at A's mid-point to 1 at B's: at a
mid-point it is that month's result, at the boundary between two equally
long months the mean of the two. Both months' results take t's time of day
and flux.
"""
from __future__ import annotations

import contextlib

import numpy as np

from .inputs import choice, datetimes, ut_of
from .lazy import apply, is_plain, nan_where

CHOICES = ("monthly", "interpolated")

# Where a time is NaT: any time will do, its result is NaN.
_STANDIN = np.datetime64("2000-01-01T00:00", "ns")


def check_months(months) -> str:
    return choice("months", months, CHOICES)


def _filled(time) -> np.ndarray:
    t = datetimes(time)
    nat = np.isnat(t)
    return np.where(nat, _STANDIN.astype(t.dtype), t) if nat.any() else t


def _number(months) -> np.ndarray:
    """Month 1..12 of datetime64[M] values."""
    return (months.astype(np.int64) % 12 + 1).astype(np.int32)


def month_of(time) -> np.ndarray:
    """The month 1..12 of each time (any month for NaT)."""
    return _number(_filled(time).astype("datetime64[M]"))


def _mid(months) -> np.ndarray:
    start = months.astype("datetime64[ns]")
    return start + ((months + 1).astype("datetime64[ns]") - start) // 2


def neighbours(time):
    """Months A and B (1..12) around each time and the weight w of B."""
    t = _filled(time).astype("datetime64[ns]")
    m = t.astype("datetime64[M]")
    a = np.where(t >= _mid(m), m, m - 1)
    mid_a, mid_b = _mid(a), _mid(a + 1)
    return _number(a), _number(a + 1), (t - mid_a) / (mid_b - mid_a)


def _nat(time) -> np.ndarray:
    return np.isnat(datetimes(time))


@contextlib.contextmanager
def _uncounted():
    """The counts of the calls inside go nowhere (the second month's are the
    first's: capping and refusals do not depend on the month)."""
    from .model import _collected
    token = _collected.set({"points": 0, "capped": 0, "rejected": 0, "outside": 0})
    try:
        yield
    finally:
        _collected.reset(token)


def _each(result, fn):
    """fn on every array of a result (the fields of peaks)."""
    from .results import PEAK_FIELDS, Peaks
    if isinstance(result, Peaks):
        return Peaks(**{k: fn(getattr(result, k)) for k in PEAK_FIELDS})
    return fn(result)


def _blend(ra, rb, w):
    from .results import PEAK_FIELDS, Peaks
    if isinstance(ra, Peaks):
        return Peaks(**{k: _blend(getattr(ra, k), getattr(rb, k), w) for k in PEAK_FIELDS})
    if not type(ra).__module__.startswith("xarray"):
        return ra * (1 - w) + rb * w
    import xarray as xr
    with xr.set_options(keep_attrs=True):    # the left operand's: ra's
        out = ra * (1 - w) + rb * w
    if isinstance(out, xr.DataArray):
        out.name = ra.name
    return out


def evaluate(call, time, interpolated: bool, labelled: bool = False):
    """call(month, ut) -> a result of the model; the result for UTC `time`.
    labelled: other arguments are DataArrays."""
    if labelled and not type(time).__module__.startswith("xarray") and np.ndim(time) > 0:
        raise ValueError("time: give a DataArray or a scalar when other arguments are "
                         "DataArrays (its dimensions are not known)")
    if is_plain(time):
        time = datetimes(time)
    ut = apply(ut_of, time, np.float64)
    nat = apply(_nat, time, bool)
    has_nat = not is_plain(nat) or bool(np.any(nat))
    if not interpolated:
        r = call(apply(month_of, time, np.int32), ut)
    else:
        if is_plain(time):
            a, b, w = neighbours(time)
        else:
            a = apply(lambda t: neighbours(t)[0], time, np.int32)
            b = apply(lambda t: neighbours(t)[1], time, np.int32)
            w = apply(lambda t: neighbours(t)[2], time, np.float64)
        ra = call(a, ut)
        with _uncounted():
            rb = call(b, ut)
        r = _blend(ra, rb, w)
    return _each(r, lambda v: nan_where(nat, v)) if has_nat else r
