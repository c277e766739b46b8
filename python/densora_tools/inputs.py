"""The arguments of the model's methods on their way to the engine: types
refused or converted (without materialising broadcast views), masked
arrays, `time=` values, and the engine's refusals turned into messages
naming the argument and its element. The rules themselves (latitude,
month, flux, broadcasting) are the engine's; `offset` places a Dask block
in its whole argument."""
from __future__ import annotations

import datetime as _dt
from typing import Any, Union

import numpy as np

try:
    from numpy.typing import ArrayLike
except ImportError:  # NumPy before 1.20
    ArrayLike = Any  # type: ignore

__all__ = ["ArrayLike"]


def engine():
    try:
        import _densora_model
    except ImportError as e:
        raise ImportError(f"the extension module _densora_model cannot be "
                          f"imported ({e}); build and install the project with "
                          "pip install .") from e
    return _densora_model


def index_text(index) -> str:
    return "" if index == () else "[" + ", ".join(str(int(i)) for i in index) + "]"


def as_float(name: str, value) -> np.ndarray:
    """`value` as float64, refusing what would silently lose its meaning."""
    return _as_float(name, value, False)


def _refuse_dtype(name: str, a, month: bool) -> None:
    kind = a.dtype.kind
    if kind == "c":
        raise TypeError(f"{name}: complex values are not accepted (got {a.dtype})")
    if kind == "M":
        raise TypeError(f"{name}: give numbers, not {a.dtype} (dates go in time=)")
    if kind == "m":
        raise TypeError(f"{name}: give numbers, not {a.dtype}")
    if month and kind == "b":
        raise TypeError(f"{name}: give months 1..12, not booleans")


def _own(a: np.ndarray) -> np.ndarray:
    """`a` without its broadcast dimensions (stride 0: length 1 there)."""
    if a.ndim and 0 in a.strides and a.size:
        return a[tuple(slice(0, 1) if s == 0 else slice(None) for s in a.strides)]
    return a


def _compact(a: np.ndarray) -> np.ndarray:
    """`a` converted to float64 without materialising its broadcast
    dimensions: the distinct elements are converted and broadcast back."""
    if a.dtype == np.float64:
        return a
    own = _own(a)
    if own is a:
        return a.astype(np.float64)
    return np.broadcast_to(own.astype(np.float64), a.shape)


def _as_float(name: str, value, month: bool) -> np.ndarray:
    if isinstance(value, (bool, np.bool_)) and month:
        raise TypeError(f"{name}: give months 1..12, not booleans")
    a = value if isinstance(value, np.ndarray) else np.asarray(value)
    _refuse_dtype(name, a, month)
    if a.dtype.kind in "biuf":
        return _compact(a)
    try:
        a = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise type(e)(f"{name}: cannot be read as numbers ({e})") from e
    return a


def convert(m, names, values, offsets=None):
    """The engine's inputs (floats or float64 arrays) for `names`' values
    (time= becomes month and ut), and the mask of the result when an
    input is a masked array (its masked elements give NaN)."""
    out = []
    masks = []
    for i, (n, v) in enumerate(zip(names, values)):
        t = type(v)
        if t is float and n != "time":
            out.append(v)
            continue
        if t is int and n != "time":
            out.append(float(v))
            continue
        if isinstance(v, np.ma.MaskedArray):
            masks.append(np.ma.getmaskarray(v))
            fill = 1.0 if n == "month" else np.nan
            v = _as_float(n, v, n == "month") if n != "time" else v
            v = np.ma.filled(v, fill) if n != "time" else \
                np.ma.filled(v, np.datetime64("2000-01-01T00", "ns"))
        if n == "time":
            off = offsets[i] if offsets else None
            t = datetimes(v)
            own = _own(t)
            month, ut = month_of(own, off), ut_of(own)
            if own is not t:
                month, ut = np.broadcast_to(month, t.shape), np.broadcast_to(ut, t.shape)
            out += [month, ut]
            continue
        out.append(_as_float(n, v, n == "month"))
    if not masks:
        return tuple(out), None
    try:
        shape = np.broadcast_shapes(*[np.shape(a) for a in out])
    except ValueError:
        return tuple(out), None  # the engine names the shapes
    mask = np.zeros(shape, bool)
    for mk in masks:
        mask |= mk
    return tuple(out), mask


def argument_error(e, m, names, values, arrays, offsets=None) -> Exception:
    """The message of an engine refusal: the argument by name, the element
    by its index in the argument (and in the whole argument under Dask)."""
    k = e.argument
    engine_names = m.names
    if k < 0:
        if e.index < 0:
            return ValueError(e.reason)
        shape = np.broadcast_shapes(*[np.shape(a) for a in arrays])
        idx = np.unravel_index(int(e.index), shape) if shape else ()
        return ValueError(f"{e.reason} (at {index_text(idx) or 'the point'})")
    # The argument as the caller named it: month and ut may come from time=.
    name = engine_names[k]
    pos = k
    if "time" in names and name in ("month", "ut"):
        name, pos = "time", names.index("time")
    elif "time" in names and k > names.index("time"):
        pos = k - 1
    a = arrays[k]
    if e.index < 0:
        if e.reason == "does not broadcast":
            seen = [(engine_names[j], np.shape(arrays[j])) for j in range(k)
                    if np.ndim(arrays[j])]
            others = ", ".join(f"{n} {s}" for n, s in seen)
            return ValueError(f"{name} of shape {np.shape(a)} does not broadcast "
                              f"with {others}")
        return TypeError(f"{name} {e.reason}")
    shape = np.broadcast_shapes(*[np.shape(b) for b in arrays])
    full = np.unravel_index(int(e.index), shape) if shape else ()
    own = np.shape(a)
    idx = tuple(0 if n == 1 else int(j)
                for j, n in zip(full[len(full) - len(own):], own))
    if offsets and offsets[pos]:
        idx = tuple(j + int(o) for j, o in zip(idx, offsets[pos]))
    v = e.value
    shown = int(v) if name == "month" and np.isfinite(v) and v == int(v) else v
    if name == "time":
        return ValueError(f"time{index_text(idx)} gives month {shown!r}: {e.reason}")
    return ValueError(f"{name}{index_text(idx)} = {shown!r} {e.reason}")


def option(name: str, value) -> float:
    try:
        v = float(value)
    except (TypeError, ValueError) as e:
        raise type(e)(f"{name}={value!r} is not a number") from None
    if not np.isfinite(v):
        raise ValueError(f"{name}={value!r} is not a finite number")
    return v


def choice(name: str, value, choices) -> str:
    """`value` if it is one of the words `choices`, else a ValueError
    naming the argument and the words it takes."""
    if isinstance(value, str) and value in choices:
        return value
    words = [repr(c) for c in choices]
    given = " or ".join([", ".join(words[:-1]), words[-1]] if len(words) > 1 else words)
    raise ValueError(f"{name}={value!r}: give {given}")


# time= : month of the date and UT of the time of day

def datetimes(time) -> np.ndarray:
    if type(time).__name__ == "NaTType":  # pandas' NaT
        return np.array(np.datetime64("NaT", "ns"))
    a = np.asarray(time)
    if a.dtype.kind == "M":
        # Units finer than ns (ps, fs, as): NumPy cannot convert them to
        # months or days; a nanosecond is finer than the model looks.
        unit = np.datetime_data(a.dtype)[0]
        if unit in ("ps", "fs", "as"):
            a = a.astype("datetime64[ns]")
        return a
    if a.dtype.kind == "O" or isinstance(time, (_dt.date, _dt.datetime)):
        flat = []
        for t in a.ravel():
            if isinstance(t, _dt.datetime) and t.tzinfo is not None:
                t = t.astimezone(_dt.timezone.utc).replace(tzinfo=None)
            if t is None or type(t).__name__ == "NaTType":
                flat.append(np.datetime64("NaT"))
                continue
            try:
                flat.append(np.datetime64(t, "ns"))
            except (TypeError, ValueError, OverflowError) as e:
                raise TypeError(f"time: {t!r} is not a date and time ({e})") from None
        return np.array(flat, dtype="datetime64[ns]").reshape(a.shape)
    raise TypeError(f"time: give numpy.datetime64 or datetime values, not "
                    f"{a.dtype}")


def _first(bad: np.ndarray, offset=None):
    k = np.unravel_index(int(np.argmax(bad)), bad.shape)
    if offset:
        k = tuple(int(i) + int(o) for i, o in zip(k, offset))
    return tuple(int(i) for i in k)


def month_of(time, offset=None) -> np.ndarray:
    t = datetimes(time)
    nat = np.isnat(t)
    if nat.any():
        raise ValueError(f"time{index_text(_first(nat, offset))} is not a time (NaT)")
    try:
        months = t.astype("datetime64[M]").astype(np.int64)
    except OverflowError as e:
        raise ValueError(f"time: {t.dtype} values cannot be read as dates ({e})") from None
    return (months % 12 + 1).astype(np.float64)


def ut_of(time) -> Union[np.ndarray, float]:
    t = datetimes(time)
    try:
        day = t.astype("datetime64[D]")
        with np.errstate(over="raise", invalid="raise"):
            return (t - day) / np.timedelta64(1, "h")
    except (OverflowError, FloatingPointError) as e:
        raise ValueError(f"time: the times of {t.dtype} cannot be read as "
                         f"hours of the day ({e})") from None


def is_xarray(v) -> bool:
    mod = type(v).__module__
    return mod.startswith("xarray") and type(v).__name__ == "DataArray"


def is_dask(v) -> bool:
    return type(v).__module__.startswith("dask") and hasattr(v, "chunks") \
        and hasattr(v, "__dask_graph__")
