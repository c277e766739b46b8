"""Earth-centred, Earth-fixed positions as GNSS software has them: (..., 3)
arrays of x, y, z in metres, their geodetic coordinates on the WGS84
ellipsoid, and the azimuth and elevation of a satellite in a receiver's
local geodetic frame (east, north, up along the ellipsoid normal).

Written with NumPy ufuncs only, so the per-axis functions take plain,
xarray and Dask arrays alike.
"""
from __future__ import annotations

import numpy as np

from .inputs import as_float, is_dask, is_xarray
from .lazy import is_plain, nan_where, where

# WGS84: semi-major axis (m) and flattening.
WGS84_A = 6378137.0
WGS84_F = 1 / 298.257223563
_E2 = WGS84_F * (2 - WGS84_F)
_B = WGS84_A * (1 - WGS84_F)
_EP2 = _E2 / (1 - _E2)


def split_xyz(name: str, value):
    """x, y, z of an array whose last axis holds them (length 3)."""
    if not (is_xarray(value) or is_dask(value)):
        try:
            value = np.asarray(value, dtype=np.float64)
        except (TypeError, ValueError) as e:
            raise type(e)(f"{name}: cannot be read as numbers ({e})") from e
    shape = np.shape(value)
    if len(shape) == 0 or shape[-1] != 3:
        raise ValueError(f"{name} of shape {tuple(shape)}: its last axis must hold "
                         "x, y, z (length 3)")
    return value[..., 0], value[..., 1], value[..., 2]


def geodetic(x, y, z):
    """Geodetic latitude, longitude (radians) and height (m) on WGS84 of
    ECEF positions (m): Bowring's formula, iterated to rounding (three
    steps from the parametric latitude give well under a micrometre for
    any point outside the Earth's core)."""
    lon = np.arctan2(y, x)
    p = np.hypot(x, y)
    beta = np.arctan2(z, p * (1 - WGS84_F))
    for _ in range(3):
        lat = np.arctan2(z + _EP2 * _B * np.sin(beta) ** 3,
                         p - _E2 * WGS84_A * np.cos(beta) ** 3)
        beta = np.arctan2((1 - WGS84_F) * np.sin(lat), np.cos(lat))
    n = WGS84_A / np.sqrt(1 - _E2 * np.sin(lat) ** 2)
    # Height along the normal, well conditioned at every latitude.
    h = p * np.cos(lat) + z * np.sin(lat) - n * (1 - _E2 * np.sin(lat) ** 2)
    return lat, lon, h


def azel_axes(x1, y1, z1, x2, y2, z2):
    """Azimuth (from north through east, 0..360) and elevation (-90..90) in
    degrees of point 2 seen from point 1, in point 1's WGS84 geodetic
    frame; NaN where the points coincide."""
    lat, lon, _ = geodetic(x1, y1, z1)
    dx, dy, dz = x2 - x1, y2 - y1, z2 - z1
    sl, cl, so, co = np.sin(lat), np.cos(lat), np.sin(lon), np.cos(lon)
    east = -so * dx + co * dy
    north = -sl * co * dx - sl * so * dy + cl * dz
    up = cl * co * dx + cl * so * dy + sl * dz
    horizontal = np.hypot(east, north)
    with np.errstate(invalid="ignore", divide="ignore"):
        seen = np.hypot(horizontal, up)
        seen = seen / seen           # 1, NaN where the points coincide
    az = np.degrees(np.arctan2(east, north)) % 360.0
    el = np.degrees(np.arctan2(up, horizontal))
    return az * seen, el * seen


def azel(receiver, satellite):
    """Azimuth and elevation of satellites seen from receivers.

    Parameters
    ----------
    receiver, satellite : array_like, shape (..., 3)
        Earth-centred, Earth-fixed positions, metres (x to 0 N 0 E, z to
        the north pole); the leading axes broadcast.

    Returns
    -------
    azimuth, elevation : ndarray
        Degrees in the receiver's local frame on the WGS84 ellipsoid (up
        along its normal at the receiver's geodetic latitude): azimuth from
        north through east, 0..360; elevation above the horizontal plane,
        -90..90. NaN where receiver and satellite coincide.
    """
    return azel_axes(*split_xyz("receiver", receiver), *split_xyz("satellite", satellite))


def elevation_from_lower(x1, y1, z1, x2, y2, z2):
    """Elevation (degrees) of each ray seen from its lower end (by WGS84
    geodetic height), the end a receiver sits at."""
    _, el1 = azel_axes(x1, y1, z1, x2, y2, z2)
    _, el2 = azel_axes(x2, y2, z2, x1, y1, z1)
    return where(geodetic(x2, y2, z2)[2] < geodetic(x1, y1, z1)[2], el2, el1)


def masked(name: str, elevation, value, limit: float):
    """`value` (the argument `name`) with NaN where `elevation` (degrees) is
    below `limit`: the rays an elevation mask leaves out."""
    if is_plain(elevation):
        elevation = as_float("elevation", elevation)
    if is_plain(value):
        value = as_float(name, value)
    with np.errstate(invalid="ignore"):
        return nan_where(elevation < limit, value)


def axes(x, y, z, name: str = "x"):
    """The three coordinates: given one by one, or `x` alone of shape
    (..., 3)."""
    if y is None and z is None:
        return split_xyz(name, x)
    if y is None or z is None:
        raise TypeError("give x, y and z, or one array of shape (..., 3) with the "
                        "epoch by keyword")
    return x, y, z


def ray_axes(x1, y1, z1, x2, y2, z2):
    """The six coordinates of rays: given one by one, or as (receiver,
    satellite) arrays of shape (..., 3)."""
    rest = (z1, x2, y2, z2)
    if y1 is not None and all(v is None for v in rest):
        return split_xyz("receiver", x1) + split_xyz("satellite", y1)
    if y1 is None or any(v is None for v in rest):
        raise TypeError("give x1, y1, z1, x2, y2 and z2, or receiver and satellite "
                        "arrays of shape (..., 3) with the epoch by keyword")
    return x1, y1, z1, x2, y2, z2
