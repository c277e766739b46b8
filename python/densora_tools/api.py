"""A small notebook API over the extension modules.

The modules read "modip.asc", "ccir11.asc".."ccir22.asc" and "R12.dat" from
the current working directory, so every call here runs inside a data
directory (`data_directory`), and hands back NumPy arrays.

    >>> from densora_tools import data_directory, profile
    >>> with data_directory("../shared/data"):
    ...     p = profile(45.0, 15.0, month=4, ut=12.0, flux=100.0)
    >>> p.hmf2, p.fof2
"""
from __future__ import annotations

import contextlib
import importlib
import os
import shutil
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterator, Optional, Sequence, Union

import numpy as np

from .ccir import CCIR_NAMES

PathLike = Union[str, os.PathLike]

DATA_FILES = ["modip.asc", "R12.dat"] + CCIR_NAMES

# The model ends the whole process below this flux and caps it above.
FLUX_MIN = 63.0
FLUX_MAX = 193.0

# foF2 (MHz) from NmF2 (m^-3): N = 1.24e10 f^2.
NE_PER_MHZ2 = 1.24e10


def default_data_dir(explicit: Optional[PathLike] = None) -> Path:
    """--data if given, else $DENSORA_DATA, else the working directory; as
    an absolute path, so that a later change of directory does not move it."""
    if explicit:
        return Path(explicit).resolve()
    env = os.environ.get("DENSORA_DATA")
    return Path(env).resolve() if env else Path.cwd()


def _module(name: str):
    try:
        return importlib.import_module(name)
    except ImportError as e:
        raise RuntimeError(f"the extension module {name} cannot be imported "
                           f"({e}); build and install the project with "
                           "pip install .") from e


@contextlib.contextmanager
def data_directory(path: Optional[PathLike] = None, writable: bool = False
                   ) -> Iterator[Path]:
    """Runs the body with the data directory as the working directory and
    returns to the previous one afterwards, also on errors.

    With `writable=True` (the slant module writes its report "fort.16" into
    the working directory) a read-only data directory is replaced by a
    scratch directory holding links to its data files, removed afterwards.
    Not for use from several threads: the working directory is per process.
    """
    d = default_data_dir(path).resolve()
    if not d.is_dir():
        raise FileNotFoundError(f"data directory {d} does not exist")
    old = os.getcwd()
    scratch = None
    target = d
    if writable and not os.access(d, os.W_OK):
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


def _maybe_in(data: Optional[PathLike], writable: bool = False):
    if data is None:
        return contextlib.nullcontext(Path.cwd())
    return data_directory(data, writable=writable)


def check_flux(flux: float) -> float:
    flux = float(flux)
    if not np.isfinite(flux) or flux < FLUX_MIN:
        # The model would end the interpreter here; refuse instead.
        raise ValueError(f"solar flux {flux} below {FLUX_MIN:g} flux units: "
                         "outside the model's range")
    return flux


def _check_month(month: int) -> int:
    m = int(month)
    if m != month or not 1 <= m <= 12:
        raise ValueError(f"month {month!r} not in 1..12")
    return m


def _check_lat(lat) -> None:
    a = np.asarray(lat, dtype=float)
    if np.any(~np.isfinite(a)) or np.any(np.abs(a) > 90.0):
        raise ValueError("latitudes must lie within -90..90 degrees")


@dataclass
class Profile:
    """A vertical profile: heights (km), densities (m^-3) and the F2 peak."""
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
    hm: np.ndarray = field(repr=False)
    aep: np.ndarray = field(repr=False)
    bb: np.ndarray = field(repr=False)

    @property
    def vertical_content(self) -> float:
        """Trapezoid integral of the profile over its heights, 10^15 m^-2."""
        return trapezoid(self.density, self.heights * 1e3) / 1e15


def trapezoid(y: np.ndarray, x: np.ndarray) -> float:
    y = np.asarray(y, dtype=float)
    x = np.asarray(x, dtype=float)
    return float(np.sum((y[1:] + y[:-1]) * np.diff(x)) / 2.0)


def peak(lat: float, lon: float, month: int, ut: float, flux: float,
         data: Optional[PathLike] = None):
    """(hm, aep, bb) profile parameters at a position from Densora.prepden."""
    flux = check_flux(flux)
    month = _check_month(month)
    _check_lat(lat)
    D = _module("Densora")
    hm = np.zeros(3)
    aep = np.zeros(3)
    bb = np.zeros(6)
    with _maybe_in(data):
        D.prepden(float(lat), float(lon), month, float(ut), flux, hm, aep, bb)
    return hm, aep, bb


def profile(lat: float, lon: float, month: int, ut: float, flux: float,
            heights: Optional[Sequence[float]] = None,
            data: Optional[PathLike] = None) -> Profile:
    """Electron density from Densora.densora at each height (default 60 to
    2000 km in steps of 5 km) above one position, with the F2 peak."""
    if heights is None:
        heights = np.arange(60.0, 2000.0 + 1e-9, 5.0)
    h = np.asarray(heights, dtype=float)
    if h.ndim != 1 or h.size == 0 or not np.all(np.isfinite(h)):
        raise ValueError("heights must be a non-empty 1-D array of numbers")
    flux = check_flux(flux)
    month = _check_month(month)
    _check_lat(lat)
    D = _module("Densora")
    with _maybe_in(data):
        hm, aep, bb = peak(lat, lon, month, ut, flux)
        dens = np.array([D.densora(float(x), float(lat), float(lon), month,
                                   flux, float(ut)) for x in h])
    nmf2 = aep[0] / 4.0 * 1e11
    return Profile(float(lat), float(lon), month, float(ut), flux, h, dens,
                   float(hm[0]), float(nmf2),
                   float(np.sqrt(nmf2 / NE_PER_MHZ2)), hm, aep, bb)


def grid_axes(step_lat: float = 2.5, step_lon: float = 2.5,
              lat_range=(-90.0, 90.0), lon_range=(-180.0, 180.0)):
    if step_lat <= 0 or step_lon <= 0:
        raise ValueError("grid steps must be positive")
    lats = np.arange(lat_range[0], lat_range[1] + step_lat * 1e-6, step_lat)
    lons = np.arange(lon_range[0], lon_range[1] + step_lon * 1e-6, step_lon)
    _check_lat(lats)
    return lats, lons


def _axes(lats, lons):
    """The grid's latitudes and longitudes as arrays (the global 2.5-degree grid
    where not given), latitudes checked."""
    if lats is None or lons is None:
        dl, dn = grid_axes()
        lats = dl if lats is None else lats
        lons = dn if lons is None else lons
    lats = np.asarray(lats, dtype=float)
    lons = np.asarray(lons, dtype=float)
    _check_lat(lats)
    return lats, lons


def density_map(height: float, month: int, ut: float, flux: float,
                lats: Optional[Sequence[float]] = None,
                lons: Optional[Sequence[float]] = None,
                data: Optional[PathLike] = None,
                progress: Optional[Callable[[int, int], None]] = None):
    """Densities (m^-3) at one height on a latitude x longitude grid, one
    DensoraVectorInput.vectorinput call per latitude row.  Returns
    (lats, lons, values) with values[i, j] at (lats[i], lons[j])."""
    flux = check_flux(flux)
    month = _check_month(month)
    lats, lons = _axes(lats, lons)
    V = _module("DensoraVectorInput")
    out = np.empty((lats.size, lons.size))
    hg = np.full(lons.size, float(height))
    with _maybe_in(data):
        for i, la in enumerate(lats):
            _, dens = V.vectorinput(month, float(ut), flux,
                                    np.full(lons.size, la), lons.copy(), hg)
            out[i] = dens
            if progress:
                progress(i + 1, lats.size)
    return lats, lons, out


def fof2_map(month: int, ut: float, flux: float,
             lats: Optional[Sequence[float]] = None,
             lons: Optional[Sequence[float]] = None,
             data: Optional[PathLike] = None,
             progress: Optional[Callable[[int, int], None]] = None,
             quantity: str = "fof2"):
    """foF2 (MHz) or hmF2 (km, quantity="hmf2") on a grid, from
    Densora.prepden at every node.  Returns (lats, lons, values)."""
    if quantity not in ("fof2", "hmf2", "nmf2"):
        raise ValueError("quantity must be fof2, hmf2 or nmf2")
    flux = check_flux(flux)
    month = _check_month(month)
    lats, lons = _axes(lats, lons)
    D = _module("Densora")
    out = np.empty((lats.size, lons.size))
    hm = np.zeros(3)
    aep = np.zeros(3)
    bb = np.zeros(6)
    with _maybe_in(data):
        for i, la in enumerate(lats):
            for j, lo in enumerate(lons):
                D.prepden(float(la), float(lo), month, float(ut), flux,
                          hm, aep, bb)
                if quantity == "hmf2":
                    out[i, j] = hm[0]
                else:
                    n = aep[0] / 4.0 * 1e11
                    out[i, j] = n if quantity == "nmf2" else np.sqrt(n / NE_PER_MHZ2)
            if progress:
                progress(i + 1, lats.size)
    return lats, lons, out


def slant_contents(start, end, month: int, ut: float, flux: float,
                   year: int = 2015, day: int = 15,
                   data: Optional[PathLike] = None, on_error: str = "raise",
                   progress: Optional[Callable[[int, int], None]] = None
                   ) -> np.ndarray:
    """Electron content (10^15 m^-2) along each straight line from start[i]
    to end[i], both (lat, lon, height km); arrays of shape (n, 3) or (3,).
    The lower point comes first.  With on_error="nan" a rejected ray (one
    passing below the surface) gives NaN instead of raising."""
    if on_error not in ("raise", "nan"):
        raise ValueError("on_error must be 'raise' or 'nan'")
    a = np.atleast_2d(np.asarray(start, dtype=float))
    b = np.atleast_2d(np.asarray(end, dtype=float))
    if a.shape != b.shape or a.ndim != 2 or a.shape[1] != 3:
        raise ValueError("start and end must both have shape (n, 3)")
    _check_lat(a[:, 0])
    _check_lat(b[:, 0])
    flux = check_flux(flux)
    month = _check_month(month)
    S = _module("slantDensora")
    out = np.empty(a.shape[0])
    with _maybe_in(data, writable=True):
        for i in range(a.shape[0]):
            try:
                out[i] = S.slantdensora(a[i, 0], a[i, 1], a[i, 2],
                                        b[i, 0], b[i, 1], b[i, 2],
                                        int(day), month, int(year),
                                        float(ut), flux)
            except Exception:
                if on_error == "raise":
                    raise
                out[i] = np.nan
            if progress:
                progress(i + 1, a.shape[0])
    return out
