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

import os
import uuid
from pathlib import Path
from typing import Optional, Union

import numpy as np

from . import methods as _methods, months as _months, peakmaps
from .counts import DensoraWarning, _collected, collect  # noqa: F401
from .inputs import ArrayLike, as_float, choice, engine as _engine  # noqa: F401
from .results import PEAK_FIELDS, Peaks  # noqa: F401

PathLike = Union[str, os.PathLike]

# The model's flux range in flux units (refused below, capped above), as
# the engine holds it.
FLUX_MIN = _engine().flux_min
FLUX_MAX = _engine().flux_max


def default_threads() -> int:
    """Threads a model uses when not told: $DENSORA_NUM_THREADS (read by the
    same rule as the modules'), else every core this process may run on."""
    return _engine().default_threads()


def _check_threads(threads) -> Optional[int]:
    if threads is None:
        return None
    top = _engine().max_threads
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) \
            or not 1 <= threads <= top:
        raise ValueError(f"threads={threads!r}: give a whole number 1..{top} or None")
    return int(threads)


def _check_precision(precision) -> bool:
    return choice("precision", precision, ("exact", "fast")) == "fast"


def fast_available() -> bool:
    """Whether precision="fast" runs the fast mode here: it needs glibc's
    vector math library in the build and a CPU with AVX2. Elsewhere a fast
    model computes exactly, as an exact one."""
    return bool(_engine().fast_mode())


def default_data_dir(explicit: Optional[PathLike] = None) -> Path:
    """`explicit` if given, else $DENSORA_DATA, else the data set bundled
    with the package; as an absolute path."""
    from .datadir import data_dir
    return data_dir(explicit)


# ---------------------------------------------------------------------------

class Model:
    """The Densora model on the data of one directory.

    Parameters
    ----------
    data : str or os.PathLike, optional
        Directory holding "modip.asc" and "ccir11.asc" .. "ccir22.asc".
        Default: $DENSORA_DATA, else the data set bundled with the
        package (``densora data path`` prints it). Resolved to an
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
    spherical Earth (radius 6371.2 km); either end of a ray may come first.
    Scalar inputs give
    NumPy scalars (0-d). A model may be used from many threads at once and
    pickles with its loaded data.

    xarray DataArrays in give DataArrays out (dims and coords broadcast by
    xarray, attributes ``units`` and ``long_name``); Dask arrays give lazy
    Dask results with the inputs' chunks, one model call per block. A
    model built without `threads` uses one thread per Dask block (Dask runs
    the blocks in parallel). Under Dask, values are checked and warnings
    given block by block where the blocks run: a bad value raises its
    ValueError at compute time, named by its index in the whole argument.
    A `DensoraWarning` is given by each block that caps fluxes or refuses
    rays, with that block's count and its place in the result ("3 of 60
    rays of the Dask block [60:120] pass below the ground"); under a
    distributed scheduler it is given in the worker and shows in the
    worker's log, not on the client. Values that are not lazy are checked
    when the method is called.
    """

    def __init__(self, data: Optional[PathLike] = None, *, threads: Optional[int] = None,
                 precision: str = "exact", months: str = "monthly"):
        fast = _check_precision(precision)
        months = _months.check_months(months)
        request = _check_threads(threads)
        d = default_data_dir(data)
        if not d.is_dir():
            raise FileNotFoundError(f"data directory {d} does not exist")
        self._directory = d
        self._token = uuid.uuid4().hex
        self._engine = _methods.Target(_engine().Data(str(d)), fast, request, self._token,
                                       months)

    @classmethod
    def _from(cls, data, directory, threads_request, token, fast=False,
              months="monthly"):
        self = cls.__new__(cls)
        self._directory = directory
        self._engine = _methods.Target(data, fast, threads_request, token, months)
        self._token = token
        return self

    def __reduce__(self):
        # The engine's data set carries its tables; no directory is needed
        # where it is unpickled. The thread count is chosen there anew.
        e = self._engine
        return (Model._from, (e.data, self._directory, e.threads_request,
                              self._token, e.fast, e.months))

    def __dask_tokenize__(self):
        return ("densora_tools.Model", self._token, self._engine.fast, self._engine.months)

    def __repr__(self) -> str:
        maps = " with maps" if getattr(self._engine.data, "has_maps", False) else ""
        fast = ", precision='fast'" if self._engine.fast else ""
        fast += ", months='interpolated'" if self._engine.months == "interpolated" else ""
        return f"Model({str(self._directory)!r}{maps}, threads={self.threads}{fast})"

    @property
    def directory(self) -> Path:
        """The data directory the model was loaded from."""
        return self._directory

    @property
    def precision(self) -> str:
        """"exact" or "fast", as asked for (see `fast_available`)."""
        return "fast" if self._engine.fast else "exact"

    @property
    def threads(self) -> int:
        """Threads of each call."""
        return self._engine.threads

    def with_maps(self, fof2: ArrayLike, hmf2: ArrayLike, lat: ArrayLike,
                  lon: ArrayLike, *, outside: str = "climatology") -> "Model":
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
        MemoryError
            The maps do not fit in memory (named).
        """
        e = self._engine
        try:
            arrays = [np.ascontiguousarray(as_float(n, v))
                      for n, v in (("fof2", fof2), ("hmf2", hmf2), ("lat", lat), ("lon", lon))]
            fallback = peakmaps.check(*arrays, outside=outside)
            data = e.data.with_maps(*arrays, fallback)
        except MemoryError:
            raise MemoryError(f"with_maps: no memory for the maps fof2 and hmf2 of "
                              f"shape {np.shape(fof2)}") from None
        return Model._from(data, self._directory, e.threads_request,
                           uuid.uuid4().hex, e.fast, e.months)

    # The methods (density, peaks, vtec, stec, stec_azel, density_ecef,
    # stec_ecef) follow from the method table, below the class.


for _m in _methods.TABLE.values():
    setattr(Model, _m.name, _methods.python_method(_m))
    getattr(Model, _m.name).__qualname__ = f"Model.{_m.name}"
del _m


def read_map(path: PathLike):
    """Reads one assimilated foF2 or hmF2 map file.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The map file (bytes as the file system's own, as `open` takes them).

    Returns
    -------
    values : ndarray, shape (len(lat), len(lon))
        The map (foF2 in MHz or hmF2 in km), rows south to north.
    lat, lon : ndarray, 1-D
        Its latitudes and longitudes, degrees, as `Model.with_maps` takes
        them.
    """
    try:
        name = os.fsdecode(path)
    except TypeError:
        raise TypeError("path: a str, bytes or os.PathLike file name, not "
                        f"{type(path).__name__}") from None
    # Absolute, for the messages, but not resolved: a symlink loop is the
    # reader's OSError naming the file, as any other unopenable file
    # (a name the file system cannot encode, or with a NUL, is refused there).
    return _engine().read_map(os.path.abspath(name))
