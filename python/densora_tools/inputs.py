"""The arguments of the model's methods: conversion to the engine's types,
the model's ranges (flux, month, latitude), broadcasting, `time=` values,
and which inputs are labelled or lazy. Messages name the argument and the
first offending element; `offset` places a Dask block in its whole
argument."""
from __future__ import annotations

import datetime as _dt

import numpy as np

# The model's flux range in flux units: refused below, capped above.
FLUX_MIN = 63.0
FLUX_MAX = 193.0

# Arguments that are geographic latitudes, checked against -90..90.
LATITUDES = ("lat", "lat1", "lat2")


def index_text(index) -> str:
    return "" if index == () else "[" + ", ".join(str(int(i)) for i in index) + "]"


def first_index(bad: np.ndarray, offset=None):
    """Index of the first True element, shifted by a block's offset."""
    k = np.unravel_index(int(np.argmax(bad)), bad.shape)
    if offset:
        k = tuple(int(i) + int(o) for i, o in zip(k, offset))
    return tuple(int(i) for i in k)


def as_float(name: str, value) -> np.ndarray:
    try:
        a = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise type(e)(f"{name}: cannot be read as numbers ({e})") from e
    return a


def as_month(value, offset=None) -> np.ndarray:
    a = np.asarray(value)
    if a.dtype.kind not in "iuf":
        try:
            a = np.asarray(value, dtype=np.float64)
        except (TypeError, ValueError) as e:
            raise type(e)(f"month: cannot be read as numbers ({e})") from e
    if a.size:
        with np.errstate(invalid="ignore"):
            if a.dtype.kind == "f":
                bad = ~((a >= 1) & (a <= 12) & (a == np.floor(a)))
            else:
                bad = (a < 1) | (a > 12)
        if bad.any():
            k = first_index(bad, offset)
            v = a[first_index(bad)]
            raise ValueError(f"month{index_text(k)} = {v.item()!r} is not a whole "
                             "month 1..12")
    return a.astype(np.int32)


def check_values(name: str, a: np.ndarray, offset=None) -> None:
    """The model's ranges: a flux of at least 63, latitudes in -90..90.
    NaN passes (it gives NaN)."""
    if not a.size:
        return
    with np.errstate(invalid="ignore"):
        if name == "flux":
            bad = a < FLUX_MIN
            what = f"is below {FLUX_MIN:g} flux units, the model's lower limit"
        elif name in LATITUDES:
            bad = np.abs(a) > 90.0
            what = "is outside -90..90 degrees"
        else:
            return
    if bad.any():
        k = first_index(bad, offset)
        v = a[first_index(bad)]
        raise ValueError(f"{name}{index_text(k)} = {v.item()!r} {what}")


def broadcast_shape(names, shapes) -> tuple:
    shape = ()
    seen = []
    for n, s in zip(names, shapes):
        try:
            shape = np.broadcast_shapes(shape, s)
        except ValueError:
            others = ", ".join(f"{m} {t}" for m, t in seen)
            raise ValueError(f"{n} of shape {tuple(s)} does not broadcast with "
                             f"{others}") from None
        if len(s):
            seen.append((n, tuple(s)))
    return shape


def convert(names, values, offsets=None) -> list:
    """Arrays of the engine's types, checked; offsets of a Dask block."""
    out = []
    for i, (n, v) in enumerate(zip(names, values)):
        off = offsets[i] if offsets else None
        if n == "month":
            a = as_month(v, off)
        else:
            a = as_float(n, v)
            check_values(n, a, off)
        out.append(a)
    return out


def option(name: str, value) -> float:
    try:
        v = float(value)
    except (TypeError, ValueError) as e:
        raise type(e)(f"{name}={value!r} is not a number") from None
    if not np.isfinite(v):
        raise ValueError(f"{name}={value!r} is not a finite number")
    return v


# time= : month of the date and UT of the time of day

def datetimes(time) -> np.ndarray:
    a = np.asarray(time)
    if a.dtype.kind == "M":
        return a
    if a.dtype.kind == "O" or isinstance(time, (_dt.date, _dt.datetime)):
        flat = []
        for t in a.ravel():
            if isinstance(t, _dt.datetime) and t.tzinfo is not None:
                t = t.astimezone(_dt.timezone.utc).replace(tzinfo=None)
            flat.append(np.datetime64(t, "ns") if t is not None else np.datetime64("NaT"))
        return np.array(flat, dtype="datetime64[ns]").reshape(a.shape)
    raise TypeError(f"time: give numpy.datetime64 or datetime values, not "
                    f"{a.dtype}")


def month_of(time, offset=None) -> np.ndarray:
    t = datetimes(time)
    nat = np.isnat(t)
    if nat.any():
        k = first_index(nat, offset)
        raise ValueError(f"time{index_text(k)} is not a time (NaT)")
    months = t.astype("datetime64[M]").astype(np.int64)
    return (months % 12 + 1).astype(np.int32)


def ut_of(time) -> np.ndarray:
    t = datetimes(time)
    day = t.astype("datetime64[D]")
    return (t - day) / np.timedelta64(1, "h")


def is_xarray(v) -> bool:
    mod = type(v).__module__
    return mod.startswith("xarray") and type(v).__name__ == "DataArray"


def is_dask(v) -> bool:
    return type(v).__module__.startswith("dask") and hasattr(v, "chunks") \
        and hasattr(v, "__dask_graph__")
