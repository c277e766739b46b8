"""`Model`: the Densora model as an array-native object.

A model holds the data of one directory (or maps given in memory) and
evaluates NumPy arrays of any shape, broadcast like NumPy ufuncs, on all
cores. Every point may carry its own month, universal time and flux.

    >>> from densora_tools import Model
    >>> m = Model("../shared/data")
    >>> m.density(45.0, 15.0, [100.0, 300.0], month=4, ut=12.0, flux=100.0)

xarray DataArrays in give DataArrays out; Dask arrays (bare or inside
DataArrays) give lazy Dask results computed block by block.
"""
from __future__ import annotations

import contextlib
import contextvars
import os
import uuid
import warnings
from pathlib import Path
from typing import Optional, Union

import numpy as np

from .inputs import (FLUX_MAX, FLUX_MIN, as_float, broadcast_shape, convert,  # noqa: F401
                     is_dask, is_xarray, month_of, option, ut_of)
from .results import PEAK_FIELDS, Peaks  # noqa: F401
from . import geometry, months as _months, peakmaps
from .lazy import apply
from .solar import f107
from .timescales import check_scale, to_utc

PathLike = Union[str, os.PathLike]

class DensoraWarning(UserWarning):
    """A warning of the Densora model (a flux above 193 flux units that was
    capped, rays refused because they pass below the ground, points outside
    maps given in memory)."""


def _engine():
    try:
        import _densora_model
    except ImportError as e:
        raise ImportError(f"the extension module _densora_model cannot be "
                          f"imported ({e}); build and install the project with "
                          "pip install .") from e
    return _densora_model


def default_threads() -> int:
    """Threads a model uses when not told: $DENSORA_NUM_THREADS, else every
    core this process may run on."""
    env = os.environ.get("DENSORA_NUM_THREADS", "").strip()
    if env:
        try:
            n = int(env)
        except ValueError:
            n = 0
        if n < 1:
            raise ValueError(f"DENSORA_NUM_THREADS={env!r} is not a positive "
                             "whole number")
        return n
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _check_threads(threads) -> Optional[int]:
    if threads is None:
        return None
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) \
            or threads < 1:
        raise ValueError(f"threads={threads!r}: give a whole number >= 1 or None")
    return int(threads)


def _check_precision(precision) -> bool:
    if precision not in ("exact", "fast"):
        raise ValueError(f"precision={precision!r}: give 'exact' or 'fast'")
    return precision == "fast"


def fast_available() -> bool:
    """Whether precision="fast" runs the fast mode here: it needs glibc's
    vector math library in the build and a CPU with AVX2. Elsewhere a fast
    model computes exactly, as an exact one."""
    return bool(_engine().fast_mode())


def default_data_dir(explicit: Optional[PathLike] = None) -> Path:
    """`explicit` if given, else $DENSORA_DATA, else the working directory;
    as an absolute path, so that a later change of directory does not move
    it."""
    if explicit:
        return Path(explicit).resolve()
    env = os.environ.get("DENSORA_DATA")
    return Path(env).resolve() if env else Path.cwd()


# ---------------------------------------------------------------------------

class Model:
    """The Densora model on the data of one directory.

    Parameters
    ----------
    data : str or os.PathLike, optional
        Directory holding "modip.asc" and "ccir11.asc" .. "ccir22.asc".
        Default: $DENSORA_DATA, else the working directory. Resolved to an
        absolute path and read once here; the model never changes the
        working directory and never writes into the data directory.
    threads : int, optional
        Threads per call; default $DENSORA_NUM_THREADS, else every core the
        process may use.
    precision : {"exact", "fast"}
        "exact" (default): every value bit for bit that of the one-point
        modules. "fast": densities and contents with vector maths over
        blocks of points, several times faster on one core and within a
        relative 1e-12 of the exact values (see the README); peaks stay
        exact. Without vector maths (`fast_available()` false) "fast"
        computes exactly.
    months : {"monthly", "interpolated"}
        With `time=`: "monthly" (default) takes the month of each time, as
        the model is specified; "interpolated" blends the results of the
        two neighbouring months linearly in time between the months'
        mid-points (densities, contents and peaks alike), so results do not
        step at month boundaries. Without `time=` the month given is used.

    Raises
    ------
    FileNotFoundError
        The directory or one of its files is missing (named).
    ValueError
        A file is malformed (file, line and field named).

    Notes
    -----
    Every method takes NumPy arrays (or scalars) broadcast together, the
    epoch included: `month` (1..12), `ut` (hours; normalised to 0..24 as
    the model does) and `flux` (F10.7, flux units; at least 63, capped at
    193 with a `DensoraWarning`), given by position or keyword. Instead of
    `month` and `ut`, ``time=`` takes numpy.datetime64 or datetime values:
    the month of the date and the UT of the time of day; ``time_scale=``
    "utc" (default), "gps" or "gst" (Galileo) says their clock, GNSS times
    being turned into UTC by the leap seconds in force (18 s since
    2017-01-01). With ``time=``, ``flux="auto"`` takes `f107` of the times
    (the 81-day mean of the 1-AU adjusted flux; needs the [solar] extra).
    Bad input raises ValueError before any work; NaN positions and NaT
    times give NaN. Positions are geographic (geodetic) latitude and
    longitude and the height above the ground; Earth-centred positions are
    converted on the WGS84 ellipsoid, and rays run straight on the model's
    spherical Earth (radius 6371.2 km). Scalar inputs give
    NumPy scalars (0-d). A model may be used from many threads at once and
    pickles with its loaded data.

    xarray DataArrays in give DataArrays out (dims and coords broadcast by
    xarray, attributes ``units`` and ``long_name``); Dask arrays give lazy
    Dask results with the inputs' chunks, one model call per block. A
    model built without `threads` uses one thread per Dask block (Dask runs
    the blocks in parallel). Under Dask, values are checked and warnings
    given block by block where the blocks run: a bad value raises its
    ValueError at compute time, named by its index in the whole argument.
    """

    def __init__(self, data: Optional[PathLike] = None, *, threads: Optional[int] = None,
                 precision: str = "exact", months: str = "monthly"):
        self._fast = _check_precision(precision)
        self._months = _months.check_months(months)
        self._threads_request = _check_threads(threads)
        self._threads = self._threads_request or default_threads()
        d = default_data_dir(data)
        if not d.is_dir():
            raise FileNotFoundError(f"data directory {d} does not exist")
        self._directory = d
        self._data = _engine().Data(str(d))
        self._token = uuid.uuid4().hex

    @classmethod
    def _from(cls, data, directory, threads_request, token, fast=False,
              months="monthly"):
        self = cls.__new__(cls)
        self._fast = fast
        self._months = months
        self._threads_request = threads_request
        self._threads = threads_request or default_threads()
        self._directory = directory
        self._data = data
        self._token = token
        return self

    def __reduce__(self):
        # The engine's data set carries its tables; no directory is needed
        # where it is unpickled. The thread count is chosen there anew.
        return (Model._from, (self._data, self._directory, self._threads_request,
                              self._token, self._fast, self._months))

    def __dask_tokenize__(self):
        return ("densora_tools.Model", self._token, self._fast, self._months)

    def __repr__(self) -> str:
        maps = " with maps" if getattr(self._data, "has_maps", False) else ""
        fast = ", precision='fast'" if self._fast else ""
        fast += ", months='interpolated'" if self._months == "interpolated" else ""
        return f"Model({str(self._directory)!r}{maps}, threads={self._threads}{fast})"

    @property
    def directory(self) -> Path:
        """The data directory the model was loaded from."""
        return self._directory

    @property
    def precision(self) -> str:
        """"exact" or "fast", as asked for (see `fast_available`)."""
        return "fast" if self._fast else "exact"

    @property
    def threads(self) -> int:
        """Threads of each call."""
        return self._threads

    def with_maps(self, fof2, hmf2, lat, lon, *, outside: str = "climatology") -> "Model":
        """A model whose F2 peak (foF2, hmF2) comes from maps in memory.

        Parameters
        ----------
        fof2, hmf2 : array_like, shape (len(lat), len(lon))
            foF2 (MHz) and hmF2 (km) on the grid of the axes.
        lat, lon : array_like, 1-D
            Evenly spaced ascending latitudes and longitudes, degrees; any
            size. Longitudes outside the maps' own are taken a whole turn
            round (a 0..360 map answers at -10).
        outside : {"climatology", "nan"}
            Points beyond the maps' area: "climatology" (default) takes the
            model's own F2 peak there, with one `DensoraWarning` per call
            counting them; "nan" gives NaN.

        Returns
        -------
        Model
            The same methods, the F2 peak interpolated from the maps as the
            assimilated grid module does; everything else as this model.

        Raises
        ------
        ValueError
            A map value that is not finite, a foF2 <= 0 or an hmF2 outside
            the plausible heights (map, node and value named).
        """
        arrays = [np.ascontiguousarray(as_float(n, v))
                  for n, v in (("fof2", fof2), ("hmf2", hmf2), ("lat", lat), ("lon", lon))]
        fallback = peakmaps.check(*arrays, outside=outside)
        return Model._from(self._data.with_maps(*arrays, fallback), self._directory,
                           self._threads_request, uuid.uuid4().hex, self._fast, self._months)

    # -- the methods ---------------------------------------------------------

    def density(self, lat, lon, height, month=None, ut=None, flux=None, *, time=None,
                time_scale: str = "utc"):
        """Electron density.

        Parameters
        ----------
        lat, lon : array_like
            Geographic latitude (-90..90) and longitude, degrees.
        height : array_like
            Height above the ground, km.
        month, ut, flux : array_like
            Month 1..12, universal time (hours) and F10.7 (flux units);
            ``flux="auto"`` with `time` takes `f107` of the times.
        time : array_like of datetime64 or datetime, optional
            In place of `month` and `ut`; NaT gives NaN.
        time_scale : {"utc", "gps", "gst"}
            The clock of `time`; GPS and Galileo times are turned into UTC
            by the leap seconds in force.

        Returns
        -------
        ndarray
            Electron density, m^-3, float64, of the broadcast shape.
        """
        return self._evaluate("density", ("lat", "lon", "height"),
                              (lat, lon, height), month, ut, flux, time, {}, time_scale)

    def peaks(self, lat, lon, month=None, ut=None, flux=None, *, time=None,
              time_scale: str = "utc") -> Peaks:
        """The layer peaks above a position.

        Parameters
        ----------
        lat, lon : array_like
            Geographic latitude (-90..90) and longitude, degrees.
        month, ut, flux, time, time_scale
            The epoch, as in `density`.

        Returns
        -------
        Peaks
            foF2, foF1, foE (MHz), hmF2, hmF1, hmE (km), NmF2, NmF1, NmE
            (m^-3) and M3000F2, each of the broadcast shape; an
            xarray.Dataset for DataArray inputs.
        """
        return self._evaluate("peaks", ("lat", "lon"), (lat, lon), month, ut,
                              flux, time, {}, time_scale)

    def vtec(self, lat, lon, month=None, ut=None, flux=None, *, time=None,
             hmin: float = 0.0, hmax: float = 20000.0, time_scale: str = "utc"):
        """Vertical electron content, by the slant module's vertical
        integration.

        Parameters
        ----------
        lat, lon : array_like
            Geographic latitude (-90..90) and longitude, degrees.
        month, ut, flux, time, time_scale
            The epoch, as in `density`.
        hmin, hmax : float
            Heights between which the column is integrated, km.

        Returns
        -------
        ndarray
            Vertical total electron content, TECU (10^16 m^-2).
        """
        opts = dict(hmin=option("hmin", hmin), hmax=option("hmax", hmax))
        return self._evaluate("vtec", ("lat", "lon"), (lat, lon), month, ut,
                              flux, time, opts, time_scale)

    def stec(self, lat1, lon1, h1, lat2, lon2, h2, month=None, ut=None,
             flux=None, *, time=None, time_scale: str = "utc"):
        """Slant electron content along the straight line between two
        points, one ray per broadcast element, on the model's spherical
        Earth (radius 6371.2 km, heights above it).

        Parameters
        ----------
        lat1, lon1, h1 : array_like
            One end (receiver): latitude, longitude (degrees), height (km).
        lat2, lon2, h2 : array_like
            The other end (satellite), the same way. Either end may come
            first: the content of a segment does not depend on its
            direction.
        month, ut, flux, time, time_scale
            The epoch, as in `density`.

        Returns
        -------
        ndarray
            Slant total electron content, TECU (10^16 m^-2); NaN for rays
            whose straight line passes below the ground (with a
            `DensoraWarning`).
        """
        return self._evaluate("stec", ("lat1", "lon1", "h1", "lat2", "lon2", "h2"),
                              (lat1, lon1, h1, lat2, lon2, h2), month, ut, flux,
                              time, {}, time_scale)

    def stec_azel(self, lat, lon, h, azimuth, elevation, month=None, ut=None,
                  flux=None, *, time=None, top: float = 20200.0,
                  min_elevation: Optional[float] = None, time_scale: str = "utc"):
        """Slant electron content from a receiver in a direction up to a
        height, on the model's spherical Earth (radius 6371.2 km).

        Parameters
        ----------
        lat, lon, h : array_like
            Receiver latitude, longitude (degrees) and height (km).
        azimuth, elevation : array_like
            Direction, degrees; azimuth from north through east, elevation
            above the horizontal plane, both taken on the model's sphere at
            the receiver's latitude and longitude. Its up there points as
            the WGS84 normal at that geodetic latitude does, so `azel`'s
            angles may be given; the ray then runs on the sphere.
        month, ut, flux, time, time_scale
            The epoch, as in `density`.
        top : float
            Height of the far end of the ray, km (default: GNSS orbit).
        min_elevation : float, optional
            Elevation mask, degrees: rays of a lower `elevation` give NaN
            (no warning; not counted as refused).

        Returns
        -------
        ndarray
            Slant total electron content, TECU (10^16 m^-2).
        """
        if min_elevation is not None:
            elevation = geometry.masked("elevation", elevation, elevation,
                                        option("min_elevation", min_elevation))
        return self._evaluate("stec_azel", ("lat", "lon", "h", "azimuth", "elevation"),
                              (lat, lon, h, azimuth, elevation), month, ut, flux,
                              time, dict(top=option("top", top)), time_scale)

    def density_ecef(self, x, y=None, z=None, month=None, ut=None, flux=None, *,
                     time=None, time_scale: str = "utc"):
        """Electron density at Earth-centred, Earth-fixed positions, taken
        to geodetic coordinates on the WGS84 ellipsoid.

        Parameters
        ----------
        x, y, z : array_like
            Cartesian coordinates, metres (z to the north pole, x to 0 N 0 E);
            or `x` alone of shape (..., 3) holding x, y, z on its last axis
            (then give the epoch by keyword).
        month, ut, flux, time, time_scale
            The epoch, as in `density`.

        Returns
        -------
        ndarray
            Electron density, m^-3.
        """
        x, y, z = geometry.axes(x, y, z)
        return self._evaluate("density_ecef", ("x", "y", "z"), (x, y, z), month,
                              ut, flux, time, {}, time_scale)

    def stec_ecef(self, x1, y1=None, z1=None, x2=None, y2=None, z2=None, month=None,
                  ut=None, flux=None, *, time=None, min_elevation: Optional[float] = None,
                  time_scale: str = "utc"):
        """Slant electron content between Earth-centred, Earth-fixed
        positions (receiver and satellite as GNSS software has them). The
        ends are taken to geodetic coordinates on the WGS84 ellipsoid, the
        ray between them runs straight on the model's spherical Earth
        (radius 6371.2 km, heights above it).

        Parameters
        ----------
        x1, y1, z1 : array_like
            One end (receiver), metres.
        x2, y2, z2 : array_like
            The other end (satellite), metres; either end may come first.
            Or ``stec_ecef(receiver, satellite, ...)`` with arrays of shape
            (..., 3) holding x, y, z on their last axis (then give the epoch
            by keyword).
        month, ut, flux, time, time_scale
            The epoch, as in `density`.
        min_elevation : float, optional
            Elevation mask, degrees: rays whose elevation, as `azel` gives it
            at their lower end (WGS84 geodetic frame of the receiver), is
            lower give NaN (no warning; not counted as refused).

        Returns
        -------
        ndarray
            Slant total electron content, TECU (10^16 m^-2).
        """
        x1, y1, z1, x2, y2, z2 = geometry.ray_axes(x1, y1, z1, x2, y2, z2)
        if min_elevation is not None:
            x2 = geometry.masked("x2", geometry.elevation_from_lower(x1, y1, z1, x2, y2, z2),
                                 x2, option("min_elevation", min_elevation))
        return self._evaluate("stec_ecef", ("x1", "y1", "z1", "x2", "y2", "z2"),
                              (x1, y1, z1, x2, y2, z2), month, ut, flux, time, {},
                              time_scale)

    # -- dispatch ------------------------------------------------------------

    def _evaluate(self, kind, names, positions, month, ut, flux, time, options,
                  time_scale="utc", stacklevel=5):
        if flux is None:
            raise TypeError(f"{kind}() needs the solar flux (flux=)")
        check_scale(time_scale)
        auto = isinstance(flux, str) and flux == "auto"
        if time is not None:
            if month is not None or ut is not None:
                raise TypeError(f"{kind}(): give either time= or month and ut, "
                                "not both")
            # Times become months and hours here (NaT: NaN; months blended).
            time = to_utc(time, time_scale)
            flux = apply(f107, time, np.float64) if auto else flux
            return _months.evaluate(
                lambda m, u: self._evaluate(kind, names, positions, m, u, flux, None,
                                            options, stacklevel=stacklevel + 3),
                time, self._months == "interpolated",
                any(is_xarray(v) for v in tuple(positions) + (flux,)))
        elif auto:
            raise TypeError(f'{kind}(): flux="auto" needs time=')
        else:
            missing = [n for n, v in (("month", month), ("ut", ut)) if v is None]
            if missing:
                raise TypeError(f"{kind}() needs {' and '.join(missing)} "
                                "(or time=)")
            epoch = ("month", "ut", "flux")
            values = tuple(positions) + (month, ut, flux)
        names = tuple(names) + epoch
        if any(is_xarray(v) for v in values):
            from .labelled import evaluate_xarray
            return evaluate_xarray(self, kind, names, values, options)
        return self._plain(kind, names, values, options, stacklevel=stacklevel)

    def _plain(self, kind, names, values, options, stacklevel=2):
        """NumPy or Dask inputs (the arrays inside DataArrays)."""
        if any(is_dask(v) for v in values):
            from .chunked import evaluate_dask
            return evaluate_dask(self, kind, names, values, options)
        return self._compute(kind, names, values, options, self._threads,
                             stacklevel=stacklevel)

    def _compute(self, kind, names, values, options, threads, offsets=None,
                 stacklevel=2):
        """One engine call on NumPy inputs: converted, checked, broadcast.
        `offsets` place a Dask block in the whole arrays (for messages)."""
        if "time" in names:
            i = names.index("time")
            toff = offsets[i] if offsets else None
            month = month_of(values[i], toff)
            ut = ut_of(values[i])
            names = names[:i] + ("month", "ut") + names[i + 1:]
            values = tuple(values[:i]) + (month, ut) + tuple(values[i + 1:])
            if offsets:
                offsets = tuple(offsets[:i]) + (toff, toff) + tuple(offsets[i + 1:])
        arrays = convert(names, values, offsets)
        shape = broadcast_shape(names, [a.shape for a in arrays])
        if 0 in shape:
            empty = np.empty(shape)
            if kind == "peaks":
                return Peaks(**{k: empty.copy() for k in PEAK_FIELDS})
            return empty
        views = np.broadcast_arrays(*arrays)
        fn = getattr(_engine(), kind)
        result, counts = fn(self._data, *views, threads=threads, fast=self._fast,
                            **options)
        _warn(counts, int(np.prod(shape)), stacklevel + 1)
        if kind == "peaks":
            fields = {k: result[k] for k in PEAK_FIELDS}
            if shape == ():
                fields = {k: v[()] for k, v in fields.items()}
            return Peaks(**fields)
        return result[()] if shape == () else result


# Counts gathered by `collect` in this thread or task, instead of warnings.
_collected: contextvars.ContextVar = contextvars.ContextVar("densora_counts", default=None)


@contextlib.contextmanager
def collect(warn=("capped", "rejected", "outside"), stacklevel: int = 3):
    """Gathers the counts of the model calls inside (points, capped fluxes,
    refused rays) and warns once at the end for those in `warn`; the dict
    yielded holds the totals. Per thread and task, so thread-safe."""
    acc = {"points": 0, "capped": 0, "rejected": 0, "outside": 0}
    token = _collected.set(acc)
    try:
        yield acc
    finally:
        _collected.reset(token)
    _warn({k: acc[k] for k in warn}, acc["points"], stacklevel + 2)


def _warn(counts, total: int, stacklevel: int) -> None:
    acc = _collected.get()
    if acc is not None:
        acc["points"] += total
        for k in ("capped", "rejected", "outside"):
            acc[k] += int(counts.get(k, 0))
        return
    capped = int(counts.get("capped", 0))
    if capped:
        warnings.warn(f"solar flux above {FLUX_MAX:g} flux units at {capped} of "
                      f"{total} points: capped at {FLUX_MAX:g} as the model does",
                      DensoraWarning, stacklevel=stacklevel)
    rejected = int(counts.get("rejected", 0))
    if rejected:
        warnings.warn(f"{rejected} of {total} rays pass below the ground (the "
                      "straight line between their ends cuts the Earth's surface): "
                      "NaN for them", DensoraWarning, stacklevel=stacklevel)
    outside = int(counts.get("outside", 0))
    if outside:
        warnings.warn(f"{outside} of {total} points or rays reach outside the maps' "
                      "area: the model's own F2 peak there", DensoraWarning,
                      stacklevel=stacklevel)


def read_map(path: PathLike):
    """Reads one assimilated foF2 or hmF2 map file.

    Parameters
    ----------
    path : str or os.PathLike
        The map file.

    Returns
    -------
    values : ndarray, shape (len(lat), len(lon))
        The map (foF2 in MHz or hmF2 in km), rows south to north.
    lat, lon : ndarray, 1-D
        Its latitudes and longitudes, degrees, as `Model.with_maps` takes
        them.
    """
    return _engine().read_map(str(Path(path).resolve()))
