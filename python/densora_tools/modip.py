"""The modip grid file "modip.asc" from the IGRF main field.

Modified dip latitude (Rawer): mu = atan(I / sqrt(cos(phi))), with I the
magnetic inclination in radians, taken in the local geodetic frame at a
height above the WGS84 ellipsoid, and phi the geodetic latitude.  At the
poles cos(phi) vanishes and mu is exactly +-90 degrees.

The field comes from ppigrf (IAGA's pure-Python IGRF), whose input is
geodetic and whose components (east, north, up) are in the geodetic frame.
"""
from __future__ import annotations

import contextlib
import datetime as _dt
import math
import os
from typing import Tuple, Union

import numpy as np

from .atomic import write_file
from .ccir import DataError
from .textlines import numbered_lines

LATS = np.arange(-90.0, 90.0 + 2.5, 5.0)      # 37 rows, south to north
LONS = np.arange(-180.0, 180.0 + 5.0, 10.0)   # 37 columns, west to east

DEFAULT_EPOCH = 2010.0
DEFAULT_HEIGHT = 300.0


def _ppigrf():
    try:
        import ppigrf  # noqa: F401
    except ImportError as e:  # pragma: no cover - depends on the install
        raise RuntimeError("computing modip needs the IGRF package ppigrf: "
                           "pip install \".[data]\"") from e
    return ppigrf


def epoch_to_datetime(epoch: float) -> _dt.datetime:
    """Decimal year -> datetime (2010.5 is half-way through 2010)."""
    if not math.isfinite(epoch):
        raise ValueError(f"epoch {epoch!r} is not a finite year")
    year = int(math.floor(epoch))
    start = _dt.datetime(year, 1, 1)
    end = _dt.datetime(year + 1, 1, 1)
    return start + (end - start) * (epoch - year)


def igrf_range() -> Tuple[float, float]:
    """Epochs the installed coefficient set covers (main field + 5 years of
    secular variation after its last model)."""
    return 1900.0, 2030.0


def modip_grid(epoch: float = DEFAULT_EPOCH, height: float = DEFAULT_HEIGHT
               ) -> np.ndarray:
    """The modip grid from the IGRF main field.

    Modip mu = atan(I / sqrt(cos(phi))), I the magnetic inclination in the
    local geodetic frame, phi the geodetic latitude (WGS 84); exactly +-90
    at the poles.

    Parameters
    ----------
    epoch : float
        Decimal year within the IGRF's range (default 2010.0).
    height : float
        Height above the WGS 84 ellipsoid, km, -1..2000 (default 300).

    Returns
    -------
    ndarray, shape (37, 37)
        Modip, degrees; rows latitude -90..90 in steps of 5, columns
        longitude -180..180 in steps of 10 (the +180 column equals -180).
    """
    lo, hi = igrf_range()
    if not (lo <= epoch <= hi):
        raise ValueError(f"epoch {epoch} outside the IGRF range {lo:g}..{hi:g}")
    if not (math.isfinite(height) and -1.0 <= height <= 2000.0):
        raise ValueError(f"height {height} km outside -1..2000 km")
    ppigrf = _ppigrf()
    lon = LONS[:-1]
    glon, glat = np.meshgrid(lon, LATS)
    with np.errstate(divide="ignore", invalid="ignore"):
        be, bn, bu = ppigrf.igrf(glon, glat, height, epoch_to_datetime(epoch))
    be, bn, bu = (np.asarray(a, dtype=float).reshape(glat.shape)
                  for a in (be, bn, bu))
    # Inclination, positive downward (the northern hemisphere's sign).
    incl = np.arctan2(-bu, np.hypot(be, bn))
    with np.errstate(divide="ignore", invalid="ignore"):
        mu = np.degrees(np.arctan(incl / np.sqrt(np.cos(np.radians(glat)))))
    mu[0, :] = -90.0
    mu[-1, :] = 90.0
    if not np.all(np.isfinite(mu)):
        raise RuntimeError("IGRF gave a non-finite field on the grid")
    return np.concatenate([mu, mu[:, :1]], axis=1)


def header(epoch: float, height: float) -> str:
    # Kept under 100 characters: the model looks at no more of it.
    return (f"modip (deg), IGRF {epoch:.1f} (ppigrf) at {height:g} km; "
            "rows lat -90..90 step 5, cols lon -180..180 step 10")


def format_modip(grid: np.ndarray, epoch: float, height: float) -> str:
    rows = [header(epoch, height)]
    for row in grid:
        # Round first so that a tiny negative value does not print as -0.000.
        vals = [round(float(v), 3) + 0.0 for v in row]
        rows.append(" ".join(f"{v:8.3f}" for v in vals))
    return "\n".join(rows) + "\n"


def write_modip(path: Union[str, os.PathLike], epoch: float = DEFAULT_EPOCH,
                height: float = DEFAULT_HEIGHT) -> np.ndarray:
    """Writes the modip grid file ("modip.asc" layout, `modip_grid`).

    Parameters
    ----------
    path : str or os.PathLike
        The file; written whole or not at all.
    epoch, height
        As in `modip_grid`.

    Returns
    -------
    ndarray, shape (37, 37)
        The grid written, degrees.
    """
    grid = modip_grid(epoch, height)
    text = format_modip(grid, epoch, height)
    write_file(path, text)
    return grid


def read_modip(path: Union[str, os.PathLike]) -> np.ndarray:
    """Reads a modip grid file with one row per line.

    As written here and as distributed; free-form rows split over lines are
    the model's business, not this helper's.

    Parameters
    ----------
    path : str or os.PathLike
        The file.

    Returns
    -------
    ndarray, shape (37, 37)
        Modip, degrees; rows latitude -90..90, columns longitude -180..180.

    Raises
    ------
    DataError
        An empty or short file, or a row that is not 37 numbers (line
        named).
    """
    name = os.fspath(path)
    rows = []
    with contextlib.closing(numbered_lines(path)) as lines:
        if next(lines, None) is None:
            raise DataError(name, "file is empty", line=1)
        for n, line in lines:
            if len(rows) == 37:
                break
            fields = line.replace(",", " ").split()[:37]
            try:
                values = [float(x) for x in fields]
            except ValueError:
                raise DataError(name, "a row of the grid holds a field that is "
                                "not a number", line=n) from None
            if len(values) < 37:
                raise DataError(name, f"a row of the grid holds {len(values)} "
                                "values, not 37", line=n)
            rows.append(values)
    if len(rows) < 37:
        raise DataError(name, f"the grid ends after {len(rows)} of its 37 rows")
    return np.array(rows)
