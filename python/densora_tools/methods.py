"""The model's methods, each declared once.

An entry names the method's inputs (with unit, meaning and the kind of
value the engine checks them as), its options, its outputs (with the CF
``units`` and ``long_name`` of the results) and its summary. From it
follow `Model`'s method (signature, docstring, argument handling), the
xarray and Dask plumbing (`labelled`, `chunked`) and the engine call; the
engine holds the kernel under the same name, its inputs in the entry's
order followed by the epoch (month, ut, flux).

Adding a method: an entry in `TABLE` and its kernel in the engine's
method table (src/model/engine.cpp).
"""
from __future__ import annotations

import inspect
import warnings
from dataclasses import dataclass, field
from typing import Callable, Optional, Tuple

import numpy as np

from . import inputs
from .counts import collecting, warn_counts
from .inputs import ArrayLike, engine
from .timescales import check_scale

E = engine()

# The engine's kinds of input (the rules it checks them by).
REAL, LATITUDE, MONTH, FLUX = "x", "L", "M", "F"


@dataclass(frozen=True)
class Input:
    name: str
    unit: str
    doc: str
    kind: str = REAL
    old: Tuple[str, ...] = ()  # former keyword names, deprecated


@dataclass(frozen=True)
class Option:
    name: str
    default: float
    unit: str
    doc: str


@dataclass(frozen=True)
class Extra:
    """A keyword option handled on the Python side (the engine never sees
    it): its default and text."""
    name: str
    default: object
    doc: str


@dataclass(frozen=True)
class Output:
    name: str
    units: str
    long_name: str


@dataclass(frozen=True)
class Method:
    name: str
    summary: str
    inputs: Tuple[Input, ...]
    outputs: Tuple[Output, ...]
    returns: str
    options: Tuple[Option, ...] = ()
    # Builds the result from the outputs by name (several outputs: a record).
    record: Optional[Callable] = None
    # Python-side keyword options, and the step that applies them to the
    # bound inputs (a dict by name, changed in place) before they are
    # checked: other input forms, masks.
    extras: Tuple[Extra, ...] = ()
    prepare: Optional[Callable] = None
    # Filled in below.
    kinds: str = field(default="", compare=False)
    names: Tuple[str, ...] = field(default=(), compare=False)
    defaults: Tuple[float, ...] = field(default=(), compare=False)

    def output_names(self) -> Tuple[str, ...]:
        return tuple(o.name for o in self.outputs)


def _lat(name="lat", what="", old=()):
    return Input(name, "degrees_north", f"Geographic latitude{what}, -90..90",
                 LATITUDE, old)


def _lon(name="lon", what=""):
    return Input(name, "degrees_east", f"Geographic longitude{what}")


def _height(name="height", what="", old=()):
    return Input(name, "km", f"Height above the ground{what}", REAL, old)


def _xyz(suffix="", what=""):
    return tuple(Input(c + suffix, "m", f"Earth-centred, Earth-fixed {c.upper()}"
                       f"{what} (z to the north pole, x to 0 N 0 E)")
                 for c in "xyz")


# The epoch, last in every method (or time= in place of month and ut).
EPOCH = (Input("month", "1", "Month, a whole number 1..12", MONTH),
         Input("ut", "hours", "Universal time (normalised to 0..24 as the model does)"),
         Input("flux", "sfu", f"F10.7 solar flux, flux units: at least "
               f"{E.flux_min:g}, capped at {E.flux_max:g} with a DensoraWarning",
               FLUX))

_DENSITY = Output("density", "m-3", "electron density")
_VTEC = Output("vtec", "TECU", "vertical total electron content")
_STEC = Output("stec", "TECU", "slant total electron content")

# Units and long names of the peaks, by the engine's names.
_PEAK_LABELS = {
    "foF2": ("MHz", "F2 layer critical frequency"),
    "foF1": ("MHz", "F1 layer critical frequency"),
    "foE": ("MHz", "E layer critical frequency"),
    "hmF2": ("km", "F2 layer peak height"),
    "hmF1": ("km", "F1 layer peak height"),
    "hmE": ("km", "E layer peak height"),
    "NmF2": ("m-3", "F2 layer peak electron density"),
    "NmF1": ("m-3", "F1 layer peak electron density"),
    "NmE": ("m-3", "E layer peak electron density"),
    "M3000F2": ("1", "propagation factor M(3000)F2"),
}


# Every method's: the clock of time=.
TIME_SCALE = Extra("time_scale", "utc", 'The clock of `time`: "utc", "gps" or "gst" '
                   "(Galileo); GNSS times are turned into UTC by the leap seconds in force")
_MIN_ELEVATION = Extra("min_elevation", None, "Elevation mask, degrees: rays of a lower "
                       "elevation give NaN (no warning; not counted as refused)")


def _azel_mask(got, extra):
    limit = extra["min_elevation"]
    if limit is not None:
        from .geometry import masked
        e = got["elevation"]
        got["elevation"] = masked("elevation", e, e, inputs.option("min_elevation", limit))


def _xyz_forms(got, extra):
    # x alone of shape (..., 3)
    from .geometry import axes
    got["x"], got["y"], got["z"] = axes(got.get("x"), got.get("y"), got.get("z"))


def _ray_forms(got, extra):
    # receiver and satellite of shape (..., 3), and the elevation mask
    from . import geometry
    names = ("x1", "y1", "z1", "x2", "y2", "z2")
    ends = geometry.ray_axes(*(got.get(n) for n in names))
    got.update(zip(names, ends))
    limit = extra["min_elevation"]
    if limit is not None:
        got["x2"] = geometry.masked("x2", geometry.elevation_from_lower(*ends), got["x2"],
                                    inputs.option("min_elevation", limit))


def _peaks_record(**fields):
    from .results import Peaks
    return Peaks(**fields)


TABLE = {m.name: m for m in (
    Method("density", "Electron density.",
           (_lat(), _lon(), _height()), (_DENSITY,),
           "Electron density, m^-3."),
    Method("peaks", "The layer peaks above a position.",
           (_lat(), _lon()),
           tuple(Output(n, *_PEAK_LABELS[n]) for n in E.peak_names),
           "Peaks: foF2, foF1, foE (MHz), hmF2, hmF1, hmE (km), NmF2, NmF1, "
           "NmE (m^-3) and M3000F2, each of the broadcast shape; an "
           "xarray.Dataset for DataArray inputs.",
           record=_peaks_record),
    Method("vtec", "Vertical electron content, by the slant module's vertical "
           "integration.",
           (_lat(), _lon()), (_VTEC,),
           "Vertical total electron content, TECU (10^16 m^-2).",
           (Option("hmin", 0.0, "km", "Lower end of the column"),
            Option("hmax", 20000.0, "km", "Upper end of the column"))),
    Method("stec", "Slant electron content along the straight line between "
           "two points, one ray per broadcast element.",
           (_lat("lat1", " of one end (receiver)"), _lon("lon1", " of one end"),
            _height("height1", " of one end", ("h1",)),
            _lat("lat2", " of the other end (satellite)"), _lon("lon2", " of the other end"),
            _height("height2", " of the other end; either end may come first", ("h2",))),
           (_STEC,),
           "Slant total electron content, TECU (10^16 m^-2); NaN for rays "
           "that pass below the ground (with a DensoraWarning)."),
    Method("stec_azel", "Slant electron content from a receiver in a direction "
           "up to a height.",
           (_lat(what=" of the receiver"), _lon(what=" of the receiver"),
            _height(what=" of the receiver", old=("h",)),
            Input("azimuth", "degrees", "Direction's azimuth, from north through east"),
            Input("elevation", "degrees", "Direction's elevation above the horizon")),
           (_STEC,),
           "Slant total electron content, TECU (10^16 m^-2).",
           (Option("top", 20200.0, "km",
                   "Height of the far end of the ray (default: GNSS orbit)"),),
           extras=(_MIN_ELEVATION,), prepare=_azel_mask),
    Method("density_ecef", "Electron density at Earth-centred, Earth-fixed positions.",
           _xyz(), (_DENSITY,), "Electron density, m^-3.", prepare=_xyz_forms),
    Method("stec_ecef", "Slant electron content between Earth-centred, "
           "Earth-fixed positions (receiver and satellite as GNSS software has them).",
           _xyz("1", " of one end (receiver)") + _xyz("2", " of the other end (satellite)"),
           (_STEC,), "Slant total electron content, TECU (10^16 m^-2).",
           extras=(_MIN_ELEVATION,), prepare=_ray_forms),
)}

for _m in TABLE.values():
    object.__setattr__(_m, "names", tuple(i.name for i in _m.inputs + EPOCH))
    object.__setattr__(_m, "kinds", "".join(i.kind for i in _m.inputs + EPOCH))
    object.__setattr__(_m, "defaults", tuple(o.default for o in _m.options))


def check_table() -> None:
    """Each entry agrees with the engine's kernel of its name (input,
    option and output counts)."""
    kernels = {k[0]: k[1:] for k in E.methods}
    for m in TABLE.values():
        want = (len(m.inputs) + len(EPOCH), len(m.options), len(m.outputs))
        got = kernels.get(m.name)
        if got is None or tuple(got[:3]) != want:
            raise RuntimeError(f"the method table's {m.name} does not match the "
                               f"engine's kernel ({got} against {want})")


class Target:
    """What a method runs on: the engine's data set, the precision, and the
    threads of a call (asked for, or the default when none was)."""
    __slots__ = ("data", "fast", "threads_request", "threads", "token", "months")

    def __init__(self, data, fast: bool, threads_request: Optional[int], token: str,
                 months: str = "monthly"):
        self.data = data
        self.fast = bool(fast)
        self.threads_request = threads_request
        self.threads = threads_request or E.default_threads()
        self.token = token  # names the data set in Dask graphs
        self.months = months  # how time= takes its months

    def __reduce__(self):
        # The thread count is chosen anew where it is unpickled.
        return (Target, (self.data, self.fast, self.threads_request, self.token,
                         self.months))

    def __dask_tokenize__(self):
        return ("densora_tools.Model", self.token, self.fast, self.months)


# -- the Python method of an entry -----------------------------------------

def signature(m: Method) -> inspect.Signature:
    P = inspect.Parameter
    ps = [P("self", P.POSITIONAL_OR_KEYWORD)]
    ps += [P(i.name, P.POSITIONAL_OR_KEYWORD, annotation="ArrayLike") for i in m.inputs]
    ps += [P(n, P.POSITIONAL_OR_KEYWORD, default=None, annotation="ArrayLike | None")
           for n in ("month", "ut", "flux")]
    ps += [P("time", P.KEYWORD_ONLY, default=None, annotation="ArrayLike | None")]
    ps += [P(o.name, P.KEYWORD_ONLY, default=o.default, annotation="float")
           for o in m.options]
    ps += [P(x.name, P.KEYWORD_ONLY, default=x.default) for x in m.extras + (TIME_SCALE,)]
    return inspect.Signature(ps)


def docstring(m: Method) -> str:
    lines = [m.summary, "", "Parameters", "----------"]
    for i in m.inputs + EPOCH:
        unit = "" if i.unit == "1" else f"; {i.unit}"
        lines += [f"{i.name} : array_like", f"    {i.doc}{unit}."]
    lines += ["time : array_like of datetime64 or datetime, optional",
              "    In place of `month` and `ut`: the month of the date and the UT of",
              "    the time of day."]
    for o in m.options:
        lines += [f"{o.name} : float", f"    {o.doc}, {o.unit} (default {o.default:g})."]
    for x in m.extras + (TIME_SCALE,):
        lines += [f"{x.name} : optional", f"    {x.doc} (default {x.default!r})."]
    lines += ["", "Returns", "-------", m.returns]
    return "\n".join(lines)


def python_method(m: Method) -> Callable:
    def method(self, *args, **kwargs):
        return call(self._engine, m, args, kwargs)
    method.__name__ = method.__qualname__ = m.name
    method.__doc__ = docstring(m)
    method.__signature__ = signature(m)
    return method


# -- arguments to values ------------------------------------------------------

def bind(m: Method, args: tuple, kwargs: dict):
    """The entry's inputs and epoch by name, the options, from a call's
    arguments; TypeError as Python gives for a wrong call."""
    names = m.names
    if len(args) > len(names):
        raise TypeError(f"{m.name}() takes {len(names)} positional arguments but "
                        f"{len(args)} were given")
    got = dict(zip(names, args))
    opts = {o.name: o.default for o in m.options}
    extra = {x.name: x.default for x in m.extras + (TIME_SCALE,)}
    time = None
    for k, v in kwargs.items():
        if k in opts:
            opts[k] = inputs.option(k, v)
            continue
        if k in extra:
            extra[k] = v
            continue
        if k == "time":
            time = v
            continue
        if k not in names:
            new = _renamed(m, k)
            if new is None:
                raise TypeError(f"{m.name}() got an unexpected keyword argument {k!r}")
            warnings.warn(f"{m.name}({k}=) is now {new}=", DeprecationWarning,
                          stacklevel=4)
            k = new
        if k in got:
            raise TypeError(f"{m.name}() got multiple values for argument {k!r}")
        got[k] = v
    if m.prepare is not None:
        m.prepare(got, extra)
    missing = [i.name for i in m.inputs if got.get(i.name) is None]
    if missing:
        raise TypeError(f"{m.name}() missing required arguments: {', '.join(missing)}")
    if got.get("flux") is None:
        raise TypeError(f"{m.name}() needs the solar flux (flux=)")
    check_scale(extra["time_scale"])
    month, ut = got.get("month"), got.get("ut")
    if time is not None:
        if month is not None or ut is not None:
            raise TypeError(f"{m.name}(): give either time= or month and ut, not both")
        names = names[:-3] + ("time", "flux")
        values = tuple(got[n] for n in names[:-2]) + (time, got["flux"])
    else:
        lack = [n for n, v in (("month", month), ("ut", ut)) if v is None]
        if lack:
            raise TypeError(f"{m.name}() needs {' and '.join(lack)} (or time=)")
        if _auto(got["flux"]):
            raise TypeError(f'{m.name}(): flux="auto" needs time=')
        values = tuple(got[n] for n in names)
    return names, values, tuple(opts[o.name] for o in m.options), extra


def _auto(flux) -> bool:
    return isinstance(flux, str) and flux == "auto"


def _renamed(m: Method, old: str):
    for i in m.inputs:
        if old in i.old:
            return i.name
    return None


_NUMBERS = (float, int)


def call(eng, m: Method, args: tuple, kwargs: dict):
    if not kwargs and len(args) == len(m.names):
        for v in args:
            if type(v) not in _NUMBERS:
                break
        else:
            # Plain numbers by position (a loop over points): straight to
            # the engine, which checks them.
            return _numbers(eng, m, args)
    names, values, options, extra = bind(m, args, kwargs)
    if names[-2] == "time":
        return _times(eng, m, values, options, extra)
    return evaluate(eng, m, names, values, options, stacklevel=4)


def _times(eng, m: Method, values, options, extra):
    """time= in place of month and ut: each time's month (or the blend of
    two months' results) and time of day; NaT gives NaN."""
    from . import months
    from .lazy import apply
    from .solar import f107
    from .timescales import to_utc
    positions, time, flux = values[:-2], values[-2], values[-1]
    shape = None
    if type(time).__module__.partition(".")[0] in ("builtins", "numpy", "datetime"):
        # A broadcast view of times: each distinct time once, the months and
        # hours broadcast back as views.
        t = inputs.datetimes(time)
        time = inputs._own(t)
        if time is not t:
            shape = t.shape
    time = to_utc(time, extra["time_scale"])
    if _auto(flux):
        flux = apply(f107, time, np.float64)
    names = m.names

    def at(month, ut):
        if shape is not None:
            month, ut = np.broadcast_to(month, shape), np.broadcast_to(ut, shape)
        return evaluate(eng, m, names, tuple(positions) + (month, ut, flux), options,
                        stacklevel=7)
    return months.evaluate(at, time, eng.months == "interpolated",
                           any(inputs.is_xarray(v) for v in tuple(positions) + (flux,)))


def _numbers(eng, m: Method, args: tuple):
    values = tuple(map(float, args))
    try:
        outs, capped, rejected, _, outside = E.evaluate(
            eng.data, m.name, values, m.kinds, m.defaults, eng.threads, eng.fast)
    except E.ArgumentError as e:
        raise inputs.argument_error(e, m, m.names, values, values) from None
    if capped or rejected or outside or collecting():
        warn_counts((capped, rejected, outside), 1, 4)
    if m.record is not None:
        return m.record(**{k: o[()] for k, o in zip(m.output_names(), outs)})
    return outs[0][()]


def with_refusals(model, name: str, *args, **kwargs):
    """Ray method `name` of `model` on NumPy values, with the reason of each
    NaN: (result, refusals), refusals 1 where the ray passes below the
    ground and 0 elsewhere (a NaN input gives NaN with 0). Counts are
    warned of as by the method."""
    m = TABLE[name]
    names, values, options, _ = bind(m, args, kwargs)
    eng = model._engine
    r, counts, total, why = compute(eng, m, names, values, options, eng.threads,
                                    refusals=True)
    warn_counts(counts, total, 3)
    return r, why


def _foreign(values):
    """The values of another library than NumPy (xarray, Dask), if any."""
    return [v for v in values if type(v).__module__.partition(".")[0]
            not in ("builtins", "numpy")]


def evaluate(eng, m: Method, names, values, options, stacklevel=3):
    """A method on NumPy, Dask or xarray values (by `names`: the entry's
    inputs, then month, ut, flux or time, flux)."""
    if any(inputs.is_xarray(v) for v in _foreign(values)):
        from .labelled import evaluate_xarray
        return evaluate_xarray(eng, m, names, values, options)
    return plain(eng, m, names, values, options, stacklevel + 1)


def plain(eng, m: Method, names, values, options, stacklevel=3):
    """NumPy or Dask values (the arrays inside DataArrays)."""
    if any(inputs.is_dask(v) for v in _foreign(values)):
        from .chunked import evaluate_dask
        return evaluate_dask(eng, m, names, values, options)
    outs, counts, total, _ = compute(eng, m, names, values, options, eng.threads)
    if any(counts) or collecting():
        warn_counts(counts, total, stacklevel + 1)
    return outs


def check(eng, m: Method, names, values, options) -> None:
    """The engine's checks of `values` alone (ValueError naming the first
    bad element), without computing."""
    arrays, _ = inputs.convert(m, names, values)
    try:
        E.evaluate(eng.data, m.name, arrays, m.kinds, options, threads=1,
                   check_only=True)
    except E.ArgumentError as e:
        raise inputs.argument_error(e, m, names, values, arrays) from None


def compute(eng, m: Method, names, values, options, threads, offsets=None,
            refusals=False):
    """One engine call on NumPy values: converted, checked and broadcast by
    the engine without copies. Returns (result, counts, points, refusals);
    `offsets` place a Dask block in the whole arguments (for messages)."""
    arrays, mask = inputs.convert(m, names, values, offsets)
    try:
        outs, capped, rejected, why, outside = E.evaluate(
            eng.data, m.name, arrays, m.kinds, options, threads, eng.fast, refusals)
    except E.ArgumentError as e:
        raise inputs.argument_error(e, m, names, values, arrays, offsets) from None
    shape = outs[0].shape
    if mask is not None:
        outs = tuple(np.ma.array(np.where(mask, np.nan, o), mask=mask) for o in outs)
    if shape == ():
        outs = tuple(o[()] for o in outs)
    total = outs[0].size if shape else 1
    if m.record is not None:
        result = m.record(**dict(zip(m.output_names(), outs)))
    else:
        result = outs[0]
    return result, (capped, rejected, outside), total, why


check_table()
