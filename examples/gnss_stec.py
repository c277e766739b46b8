"""Slant total electron content for a set of GNSS receivers and satellites
over one day, written as a table (CSV): one row per visible
receiver-satellite pair and epoch.

Satellite positions come from the orbit elements below: circular orbits of
a GPS-like constellation (six planes 55 degrees inclined, four satellites
each, radius 26,560 km, half a sidereal day per revolution), turned into
Earth-centred, Earth-fixed coordinates at every epoch, as (..., 3) arrays.
The epochs are GPS time (as GNSS data have them; the model turns them into
UTC), the solar flux is the day's from the CelesTrak table (`f107`) unless
--flux is given, and rays below the elevation mask (seen from the receiver
on the WGS84 ellipsoid) are left out by the model. Small by default
(10-minute epochs); --interval 30 gives the 30-second epochs of a real
network. In-process on all cores, or on a local Dask cluster with
--workers N (or an existing one with --scheduler ADDRESS).

    python examples/gnss_stec.py --data ../shared/data
    python examples/gnss_stec.py --data ../shared/data --interval 30 --workers 4
"""
import argparse
import sys

import dask.array as da
import numpy as np

from densora_tools import Model, azel
from densora_tools.atomic import replacing
from densora_tools.geometry import WGS84_A, WGS84_F
from scheduling import add_options, compute, where

# name, latitude (deg N), longitude (deg E), height (km)
RECEIVERS = [
    ("WTZR", 49.144, 12.879, 0.666), ("MATE", 40.649, 16.704, 0.536),
    ("HERS", 50.867, 0.336, 0.076), ("NKLG", 0.354, 9.672, 0.032),
    ("HRAO", -25.890, 27.687, 1.414), ("BOGT", 4.640, -74.081, 2.576),
    ("MKEA", 19.801, -155.456, 3.763), ("TSKB", 36.106, 140.087, 0.067),
]
# Orbit elements of the constellation: plane -> right ascension of the
# ascending node at the epoch (deg), and the argument of latitude of each
# of its satellites (deg).
PLANES = {"A": 0.0, "B": 60.0, "C": 120.0, "D": 180.0, "E": 240.0, "F": 300.0}
SLOTS = [0.0, 90.0, 180.0, 270.0]
RADIUS_M = 26_560e3
INCLINATION = 55.0
PERIOD_S = 43_082.0                 # half a sidereal day
EARTH_RATE = 7.2921151467e-5        # rad/s
E2_WGS84 = WGS84_F * (2 - WGS84_F)


def satellites(seconds):
    """ECEF positions (m), shape (epochs, satellites, 3), and the names."""
    names, out = [], []
    n = 2 * np.pi / PERIOD_S
    inc = np.radians(INCLINATION)
    theta = EARTH_RATE * seconds
    for k, (plane, raan) in enumerate(PLANES.items()):
        for j, u0 in enumerate(SLOTS):
            names.append(f"G{plane}{j + 1}")
            u = np.radians(u0 + 15.0 * k) + n * seconds       # argument of latitude
            om = np.radians(raan) - theta                       # node in the Earth frame
            x_o, y_o = RADIUS_M * np.cos(u), RADIUS_M * np.sin(u)
            out.append(np.stack([x_o * np.cos(om) - y_o * np.cos(inc) * np.sin(om),
                                 x_o * np.sin(om) + y_o * np.cos(inc) * np.cos(om),
                                 y_o * np.sin(inc)], axis=-1))
    return np.stack(out, axis=1), names


def receivers():
    """ECEF positions (m), shape (receivers, 3), and the names."""
    lat = np.radians([r[1] for r in RECEIVERS])
    lon = np.radians([r[2] for r in RECEIVERS])
    h = np.array([r[3] for r in RECEIVERS]) * 1e3
    n = WGS84_A / np.sqrt(1 - E2_WGS84 * np.sin(lat) ** 2)
    xyz = np.stack([(n + h) * np.cos(lat) * np.cos(lon), (n + h) * np.cos(lat) * np.sin(lon),
                    (n * (1 - E2_WGS84) + h) * np.sin(lat)], axis=-1)
    return xyz, [r[0] for r in RECEIVERS]


def arguments(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_options(p)
    p.set_defaults(flux=None)
    p.add_argument("--date", default="2015-03-17", help="day, GPS time (default %(default)s)")
    p.add_argument("--interval", type=float, default=600.0, help="seconds between epochs")
    p.add_argument("--mask", type=float, default=10.0, help="elevation mask, degrees")
    p.add_argument("--epochs-per-chunk", type=int, default=24)
    p.add_argument("--out", default="stec.csv")
    return p.parse_args(argv)


def main(argv=None):
    a = arguments(argv)
    model = Model(a.data, precision="fast" if a.fast else "exact")
    seconds = np.arange(0.0, 86400.0, a.interval)
    times = np.datetime64(a.date, "ns") + (seconds * 1e9).astype("timedelta64[ns]")
    sat, sat_names = satellites(seconds)                     # (t, s, 3)
    rec, rec_names = receivers()                             # (r, 3)
    _, elev = azel(rec[None, :, None], sat[:, None])         # (t, r, s), degrees
    seen = elev >= a.mask
    s = da.from_array(sat[:, None], chunks=(a.epochs_per_chunk, 1, -1, 3))
    t = da.from_array(times[:, None, None], chunks=(a.epochs_per_chunk, 1, 1))
    # Rays below the mask give NaN without being computed.
    tec = model.stec_ecef(rec[None, :, None], s, time=t, time_scale="gps",
                          flux="auto" if a.flux is None else a.flux, min_elevation=a.mask)
    tec, dt = compute(tec, a.workers, a.scheduler)
    i, j, k = np.nonzero(seen)
    # All or nothing: an interrupted run leaves an older table as it was.
    with replacing(a.out, encoding="utf-8", follow_symlinks=True) as f:
        f.write("time,receiver,satellite,elevation_deg,stec_tecu\n")
        for ti, ri, si in zip(i, j, k):
            f.write(f"{np.datetime_as_string(times[ti], unit='s')},{rec_names[ri]},"
                    f"{sat_names[si]},{elev[ti, ri, si]:.3f},{tec[ti, ri, si]:.4f}\n")
    print(f"{i.size} rays ({len(rec_names)} receivers, {len(sat_names)} satellites, "
          f"{seconds.size} epochs) in {dt:.2f} s on {where(a.workers, a.scheduler)}: {i.size / dt:,.0f} rays/s; "
          f"written to {a.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
