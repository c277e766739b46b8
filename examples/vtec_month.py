"""Hourly global maps of vertical total electron content for one month,
written to NetCDF (or Zarr) with coordinates and units, plus a PNG of one
map.

Small by default (5-degree grid, the first two days); --full gives the
whole month at 1 degree. In-process on all cores, or on a local Dask
cluster of worker processes with --workers N (or an existing cluster with
--scheduler ADDRESS).

    python examples/vtec_month.py --data ../shared/data
    python examples/vtec_month.py --data ../shared/data --full --workers 4 --out vtec.zarr
"""
import argparse
import calendar
import sys

import numpy as np
import xarray as xr

from densora_tools import Model
from densora_tools.api import axis
from densora_tools.atomic import replacing_directory, replacing_path
from scheduling import add_options, compute, where


def arguments(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_options(p)
    p.add_argument("--month", default="2015-03", help="year-month (default %(default)s)")
    p.add_argument("--step", type=float, default=5.0, help="grid step, degrees")
    p.add_argument("--days", type=int, default=2, help="days from the first of the month")
    p.add_argument("--full", action="store_true", help="1-degree grid, the whole month")
    p.add_argument("--hours-per-chunk", type=int, default=6)
    p.add_argument("--out", default="vtec.nc", help="output .nc or .zarr")
    p.add_argument("--png", default="vtec.png", help="map of the first noon UT")
    a = p.parse_args(argv)
    if a.full:
        a.step = 1.0
        a.days = calendar.monthrange(*map(int, a.month.split("-")))[1]
    return a


def vtec_maps(model, month, days, step, flux, hours_per_chunk):
    """The lazy (time, lat, lon) DataArray of vertical contents, TECU."""
    start = np.datetime64(month + "-01T00:00", "ns")
    times = start + np.arange(24 * days) * np.timedelta64(1, "h")
    lat = axis(-90.0, 90.0, step)
    lon = axis(-180.0, 180.0, step)
    t = xr.DataArray(times, dims="time", coords={"time": times}).chunk({"time": hours_per_chunk})
    la = xr.DataArray(lat, dims="lat", coords={"lat": lat},
                      attrs={"units": "degrees_north", "long_name": "latitude"})
    lo = xr.DataArray(lon, dims="lon", coords={"lon": lon},
                      attrs={"units": "degrees_east", "long_name": "longitude"})
    v = model.vtec(la, lo, time=t, flux=flux).transpose("time", "lat", "lon")
    v["lat"].attrs.update(la.attrs)
    v["lon"].attrs.update(lo.attrs)
    return v


def main(argv=None):
    a = arguments(argv)
    model = Model(a.data, precision="fast" if a.fast else "exact")
    v = vtec_maps(model, a.month, a.days, a.step, a.flux, a.hours_per_chunk)
    v, dt = compute(v, a.workers, a.scheduler)
    ds = v.to_dataset(name="vtec")
    ds.attrs.update(title=f"Densora vertical TEC, hourly, {a.month}",
                    solar_flux_f107=a.flux, integration="0 to 20000 km")
    # All or nothing: an interrupted run leaves an older output as it was.
    if a.out.endswith(".zarr"):
        with replacing_directory(a.out) as tmp:
            ds.to_zarr(tmp, mode="w")
    else:
        with replacing_path(a.out, follow_symlinks=True) as tmp:
            ds.to_netcdf(tmp)
    print(f"{v.sizes['time']} maps of {v.sizes['lat']} x {v.sizes['lon']} columns in "
          f"{dt:.2f} s on {where(a.workers, a.scheduler)}: {v.size / dt:,.0f} columns/s; written to {a.out}")
    if a.png:
        from densora_tools.plot import plot_map
        k = min(12, v.sizes["time"] - 1)
        m = v.isel(time=k)
        stamp = np.datetime_as_string(m["time"].values, unit="m")
        plot_map(m["lat"].values, m["lon"].values, m.values, a.png,
                 f"Densora vertical TEC {stamp} UT, F10.7 {a.flux:g}", "vertical TEC (TECU)")
        print(f"map of {stamp} written to {a.png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
