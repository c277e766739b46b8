"""Notebook helpers on `Model`: a vertical profile, the layer peaks, global
maps and slant contents (TECU, as `Model` gives them), as NumPy arrays.

Each helper takes `data`: a data directory (default $DENSORA_DATA, else the
data set bundled with the package) or a `Model` already loaded. None of them changes the
working directory, so they may run in several threads at once.

    >>> from densora_tools import profile
    >>> p = profile(45.0, 15.0, month=4, ut=12.0, flux=100.0, data="../shared/data")
    >>> p.hmf2, p.fof2
"""
from __future__ import annotations

import contextlib
import math
import os
import shutil
import tempfile
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterator, Optional, Union

import numpy as np
from numpy.typing import ArrayLike

from .ccir import CCIR_NAMES
from .model import FLUX_MAX, FLUX_MIN  # noqa: F401  (the model's flux range)
from .datadir import bundled_data_dir, data_dir
from .methods import with_refusals
from .model import Model, Peaks, collect
from .display import html_table, text_table
from .results import PEAK_FIELDS

PathLike = Union[str, os.PathLike]
DataLike = Union[PathLike, Model, None]

DATA_FILES = ["modip.asc", "R12.dat"] + CCIR_NAMES

# Row bands of a map between two progress reports.
_BANDS = 20


def model_of(data: DataLike = None) -> Model:
    """`data` itself when it is a Model, else the model of that directory."""
    return data if isinstance(data, Model) else Model(data)


@contextlib.contextmanager
def data_directory(path: Optional[PathLike] = None, writable: bool = False
                   ) -> Iterator[Path]:
    """Runs the body with the data directory as the working directory.

    For calling the six modules, which read their files from the working
    directory (the helpers here and `Model` do not need it). The previous
    working directory comes back afterwards, also on errors. Not for use
    from several threads: the working directory is per process.

    Parameters
    ----------
    path : str or os.PathLike, optional
        The data directory; default $DENSORA_DATA, else the data set
        bundled with the package.
    writable : bool
        The slant module writes its report "fort.16" into the working
        directory: with True, a read-only data directory, or the one
        bundled with the package, is replaced by a scratch directory
        holding links to its data files, removed afterwards.

    Yields
    ------
    pathlib.Path
        The directory the body runs in.
    """
    d = data_dir(path)
    if not d.is_dir():
        raise FileNotFoundError(f"data directory {d} does not exist")
    old = os.getcwd()
    scratch = None
    target = d
    # The bundled set is never written into, even where the package is.
    if writable and (d == bundled_data_dir() or not os.access(d, os.W_OK)):
        scratch = tempfile.mkdtemp(prefix="densora-")
        for n in DATA_FILES:
            if (d / n).exists():
                os.symlink(d / n, os.path.join(scratch, n))
        target = Path(scratch)
    os.chdir(target)
    try:
        yield target
    finally:
        os.chdir(old)
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)


def axis(start: float, stop: float, step: float) -> np.ndarray:
    """Evenly spaced values from `start` to `stop` by `step`, built from a
    node count so that rounding neither adds a node beyond `stop` nor drops
    the last one: `stop` itself is a node when the span is a whole number of
    steps (to 1e-9 of a step)."""
    for name, v in (("start", start), ("stop", stop), ("step", step)):
        if not math.isfinite(v):
            raise ValueError(f"axis {name} {v!r} is not a finite number")
    if step <= 0:
        raise ValueError(f"axis step {step:g} must be positive")
    if stop < start:
        raise ValueError(f"axis end {stop:g} lies below its start {start:g}")
    steps = (stop - start) / step
    n = round(steps)
    if abs(steps - n) <= 1e-9 * max(1.0, steps):
        end = stop
    else:
        n = math.floor(steps)
        end = start + n * step
    return np.linspace(start, end, int(n) + 1)


def grid_axes(step_lat: float = 2.5, step_lon: float = 2.5,
              lat_range=(-90.0, 90.0), lon_range=(-180.0, 180.0)):
    """Latitudes and longitudes of a grid with the given steps (degrees)."""
    if not (step_lat > 0 and step_lon > 0):
        raise ValueError("grid steps must be positive")
    return axis(*lat_range, step_lat), axis(*lon_range, step_lon)


@dataclass(repr=False)
class Profile:
    """A vertical profile above one position, with its F2 peak.

    Parameters
    ----------
    lat, lon : float
        Geographic latitude (-90..90) and longitude, degrees.
    month : int
        Month, 1..12.
    ut : float
        Universal time, hours.
    flux : float
        Solar radio flux F10.7, flux units (63..193).
    heights : ndarray, 1-D
        Heights above the ground, km.
    density : ndarray, 1-D
        Electron density at each height, m^-3.
    hmf2 : float
        F2 peak height, km.
    nmf2 : float
        F2 peak electron density, m^-3.
    fof2 : float
        F2 critical frequency, MHz.
    peaks : Peaks
        Every layer peak (`Model.peaks`).
    """
    lat: float
    lon: float
    month: int
    ut: float
    flux: float
    heights: np.ndarray
    density: np.ndarray
    hmf2: float
    nmf2: float
    fof2: float
    peaks: Peaks = field(repr=False)

    @property
    def vertical_content(self) -> float:
        """Trapezoid integral of the density over the profile's heights,
        TECU (10^16 m^-2), the unit of `Model`'s contents (the value in
        10^15 m^-2, which this gave before, is `vertical_content_1e15`)."""
        return trapezoid(self.density, self.heights * 1e3) / 1e16

    @property
    def vertical_content_1e15(self) -> float:
        """The same integral in 10^15 m^-2 (ten times the TECU value)."""
        return trapezoid(self.density, self.heights * 1e3) / 1e15

    def _title(self) -> str:
        return (f"Profile at {self.lat:g} N {self.lon:g} E, month {self.month}, "
                f"{self.ut:g} UT, F10.7 {self.flux:g}")

    def _rows(self):
        return [("heights", self.heights, "km"), ("density", self.density, "m-3"),
                ("hmF2", self.hmf2, "km"), ("foF2", self.fof2, "MHz"),
                ("NmF2", self.nmf2, "m-3"),
                ("vertical content", self.vertical_content, "TECU")]

    def __repr__(self) -> str:
        return text_table(self._title(), self._rows())

    def _repr_html_(self) -> str:
        return html_table(self._title(), self._rows())


def trapezoid(y: np.ndarray, x: np.ndarray) -> float:
    y = np.asarray(y, dtype=float)
    x = np.asarray(x, dtype=float)
    return float(np.sum((y[1:] + y[:-1]) * np.diff(x)) / 2.0)


def peak(lat: float, lon: float, month: int, ut: float, flux: float,
         data: DataLike = None) -> Peaks:
    """The layer peaks above a position (`Model.peaks`).

    Parameters
    ----------
    lat, lon : float
        Geographic latitude (-90..90) and longitude, degrees.
    month : int
        Month, 1..12.
    ut : float
        Universal time, hours (normalised to 0..24).
    flux : float
        Solar radio flux F10.7, flux units: at least 63; above 193 capped
        with a `DensoraWarning`.
    data : str, os.PathLike or Model, optional
        Data directory (default $DENSORA_DATA, else the bundled data set)
        or a model already loaded.

    Returns
    -------
    Peaks
        foF2, foF1, foE (MHz), hmF2, hmF1, hmE (km), NmF2, NmF1, NmE
        (m^-3) and M3000F2.
    """
    return model_of(data).peaks(lat, lon, month, ut, flux)


def profile(lat: float, lon: float, month: int, ut: float, flux: float,
            heights: Optional[ArrayLike] = None,
            data: DataLike = None) -> Profile:
    """Electron density at each height above one position, with the F2 peak.

    Parameters
    ----------
    lat, lon : float
        Geographic latitude (-90..90) and longitude, degrees.
    month : int
        Month, 1..12.
    ut : float
        Universal time, hours (normalised to 0..24).
    flux : float
        Solar radio flux F10.7, flux units: at least 63; above 193 capped
        with a `DensoraWarning`.
    heights : array_like, 1-D, optional
        Heights above the ground, km, finite; default 60 to 2000 km in
        steps of 5 km.
    data : str, os.PathLike or Model, optional
        Data directory (default $DENSORA_DATA, else the bundled data set)
        or a model already loaded.

    Returns
    -------
    Profile
        The heights, the densities (m^-3) and the F2 peak.
    """
    if heights is None:
        heights = axis(60.0, 2000.0, 5.0)
    h = np.asarray(heights, dtype=float)
    if h.ndim != 1 or h.size == 0 or not np.all(np.isfinite(h)):
        raise ValueError("heights must be a non-empty 1-D array of numbers")
    for name, v in (("lat", lat), ("lon", lon), ("ut", ut), ("flux", flux)):
        if np.ndim(v) != 0:
            raise ValueError(f"{name} must be one number")
    m = model_of(data)
    dens = m.density(lat, lon, h, month, ut, flux)
    with collect(warn=()):
        # The density call has said it for this profile.
        pk = m.peaks(lat, lon, month, ut, flux)
    return Profile(float(lat), float(lon), int(month), float(ut), float(flux), h,
                   dens, float(pk.hmF2), float(pk.NmF2), float(pk.foF2), pk)


def _rows(n: int, progress, compute) -> None:
    """compute(rows) over bands of rows, reporting after each band; the
    values do not depend on the banding."""
    if progress is None:
        compute(slice(0, n))
        return
    edges = np.linspace(0, n, min(n, _BANDS) + 1).astype(int)
    for a, b in zip(edges[:-1], edges[1:]):
        compute(slice(a, b))
        progress(int(b), n)


def _axes(lats, lons):
    """The grid's latitudes and longitudes as 1-D arrays (the global
    2.5-degree grid where not given)."""
    if lats is None or lons is None:
        dl, dn = grid_axes()
        lats = dl if lats is None else lats
        lons = dn if lons is None else lons
    lats = np.atleast_1d(np.asarray(lats, dtype=float))
    lons = np.atleast_1d(np.asarray(lons, dtype=float))
    if lats.ndim != 1 or lons.ndim != 1:
        raise ValueError("lats and lons must be 1-D")
    return lats, lons


def density_map(height: float, month: int, ut: float, flux: float,
                lats: Optional[ArrayLike] = None,
                lons: Optional[ArrayLike] = None,
                data: DataLike = None,
                progress: Optional[Callable[[int, int], None]] = None):
    """Electron densities at one height on a latitude x longitude grid.

    Parameters
    ----------
    height : float
        Height above the ground, km.
    month : int
        Month, 1..12.
    ut : float
        Universal time, hours (normalised to 0..24).
    flux : float
        Solar radio flux F10.7, flux units: at least 63; above 193 capped
        with one `DensoraWarning` for the map.
    lats, lons : array_like, 1-D, optional
        Geographic latitudes (-90..90) and longitudes of the grid, degrees;
        default the global grid in steps of 2.5 degrees.
    data : str, os.PathLike or Model, optional
        Data directory (default $DENSORA_DATA, else the bundled data set)
        or a model already loaded.
    progress : callable, optional
        Called as ``progress(rows_done, rows)`` after each band of rows.

    Returns
    -------
    lats, lons : ndarray, 1-D
        The grid's axes, degrees.
    values : ndarray, shape (len(lats), len(lons))
        Electron density, m^-3; ``values[i, j]`` at ``(lats[i], lons[j])``.
    """
    lats, lons = _axes(lats, lons)
    m = model_of(data)
    out = np.empty((lats.size, lons.size))

    def rows(s):
        out[s] = m.density(lats[s, None], lons[None, :], height, month, ut, flux)
    with collect():
        _rows(lats.size, progress, rows)
    return lats, lons, out


# The lower-case names fof2_map took for its quantity.
QUANTITIES = {"fof2": "foF2", "hmf2": "hmF2", "nmf2": "NmF2"}


def peak_map(month: int, ut: float, flux: float,
             lats: Optional[ArrayLike] = None,
             lons: Optional[ArrayLike] = None,
             data: DataLike = None,
             progress: Optional[Callable[[int, int], None]] = None,
             field: str = "foF2"):
    """One field of the layer peaks on a latitude x longitude grid.

    Parameters
    ----------
    month : int
        Month, 1..12.
    ut : float
        Universal time, hours (normalised to 0..24).
    flux : float
        Solar radio flux F10.7, flux units: at least 63; above 193 capped
        with one `DensoraWarning` for the map.
    lats, lons : array_like, 1-D, optional
        Geographic latitudes (-90..90) and longitudes of the grid, degrees;
        default the global grid in steps of 2.5 degrees.
    data : str, os.PathLike or Model, optional
        Data directory (default $DENSORA_DATA, else the bundled data set)
        or a model already loaded.
    progress : callable, optional
        Called as ``progress(rows_done, rows)`` after each band of rows.
    field : str
        A field of `Peaks`: "foF2" (default), "foF1", "foE" (MHz),
        "hmF2", "hmF1", "hmE" (km), "NmF2", "NmF1", "NmE" (m^-3) or
        "M3000F2".

    Returns
    -------
    lats, lons : ndarray, 1-D
        The grid's axes, degrees.
    values : ndarray, shape (len(lats), len(lons))
        The field; ``values[i, j]`` at ``(lats[i], lons[j])``.
    """
    if field not in PEAK_FIELDS:
        raise ValueError(f"field={field!r}: give one of {', '.join(PEAK_FIELDS)}")
    lats, lons = _axes(lats, lons)
    m = model_of(data)
    out = np.empty((lats.size, lons.size))

    def rows(s):
        pk = m.peaks(lats[s, None], lons[None, :], month, ut, flux)
        out[s] = getattr(pk, field)
    with collect():
        _rows(lats.size, progress, rows)
    return lats, lons, out


def fof2_map(month: int, ut: float, flux: float,
             lats: Optional[ArrayLike] = None,
             lons: Optional[ArrayLike] = None,
             data: DataLike = None,
             progress: Optional[Callable[[int, int], None]] = None,
             quantity: str = "fof2"):
    """`peak_map` under its old name.

    .. deprecated:: 0.1.0
       Use ``peak_map(..., field="foF2")`` (or "hmF2", "NmF2"); `quantity`
       takes the lower-case names "fof2", "hmf2", "nmf2".

    Parameters
    ----------
    month, ut, flux, lats, lons, data, progress
        As in `peak_map`.
    quantity : {"fof2", "hmf2", "nmf2"}
        The field: foF2 (MHz), hmF2 (km) or NmF2 (m^-3).

    Returns
    -------
    lats, lons, values : ndarray
        As in `peak_map`.
    """
    warnings.warn("fof2_map is deprecated: use peak_map(..., field='foF2') "
                  "(or 'hmF2', 'NmF2')", DeprecationWarning, stacklevel=2)
    if quantity not in QUANTITIES:
        raise ValueError("quantity must be fof2, hmf2 or nmf2")
    return peak_map(month, ut, flux, lats, lons, data=data, progress=progress,
                    field=QUANTITIES[quantity])


def slant_contents(start: ArrayLike, end: ArrayLike, month: int, ut: float,
                   flux: float, year: int = 2015, day: int = 15,
                   data: DataLike = None, on_error: str = "raise",
                   progress: Optional[Callable[[int, int], None]] = None
                   ) -> np.ndarray:
    """Electron contents along straight lines between pairs of points.

    Parameters
    ----------
    start, end : array_like, shape (n, 3) or (3,)
        The ends of each ray as (latitude -90..90 degrees, longitude
        degrees, height km above the ground); the lower point first.
    month : int
        Month, 1..12.
    ut : float
        Universal time, hours (normalised to 0..24).
    flux : float
        Solar radio flux F10.7, flux units: at least 63; above 193 capped
        with one `DensoraWarning` for the call.
    year, day : int
        Accepted for older callers; the model does not use them.
    data : str, os.PathLike or Model, optional
        Data directory (default $DENSORA_DATA, else the bundled data set)
        or a model already loaded.
    on_error : {"raise", "nan"}
        For a ray that passes below the ground: ValueError naming it
        ("raise"), or NaN for it ("nan").
    progress : callable, optional
        Called as ``progress(rays_done, rays)`` after each band of rays.

    Returns
    -------
    ndarray, shape (n,)
        Slant total electron content, TECU (10^16 m^-2), the unit of
        `Model.stec` (the values in 10^15 m^-2, which this gave before, are
        `slant_contents_1e15`'s).
    """
    if on_error not in ("raise", "nan"):
        raise ValueError("on_error must be 'raise' or 'nan'")
    a = np.atleast_2d(np.asarray(start, dtype=float))
    b = np.atleast_2d(np.asarray(end, dtype=float))
    if a.shape != b.shape or a.ndim != 2 or a.shape[1] != 3:
        raise ValueError("start and end must both have shape (n, 3)")
    m = model_of(data)
    tecu = np.empty(a.shape[0])
    refused = np.zeros(a.shape[0], bool)

    def rows(s):
        # The engine says which NaN is a refused ray (a NaN flux is not).
        tecu[s], why = with_refusals(m, "stec", a[s, 0], a[s, 1], a[s, 2], b[s, 0],
                                     b[s, 1], b[s, 2], month, ut, flux)
        refused[s] = why != 0
    with collect(warn=("capped",)):
        # Refused rays are raised or given as NaN below, as asked.
        _rows(a.shape[0], progress, rows)
    if on_error == "raise" and refused.any():
        i = int(np.argmax(refused))
        ends = " to ".join("(" + ", ".join(f"{v:g}" for v in p) + ")" for p in (a[i], b[i]))
        raise ValueError(f"ray {i} from {ends} passes below the ground")
    return tecu


def slant_contents_1e15(start: ArrayLike, end: ArrayLike, month: int, ut: float,
                        flux: float, **options) -> np.ndarray:
    """`slant_contents` in 10^15 m^-2 (ten times the TECU values).

    Parameters
    ----------
    start, end, month, ut, flux
        As in `slant_contents`.
    **options
        `year`, `day`, `data`, `on_error` and `progress` of
        `slant_contents`.

    Returns
    -------
    ndarray, shape (n,)
        Slant total electron content, 10^15 m^-2.
    """
    return slant_contents(start, end, month, ut, flux, **options) * 10.0
