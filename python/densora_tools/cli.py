"""The `densora` command: data set-up and the model's main jobs."""
from __future__ import annotations

import argparse
import os
import sys
import warnings
from pathlib import Path
from typing import List, Optional

import numpy as np

from . import __version__

DEFAULTS = dict(lat=45.0, lon=15.0, month=4, ut=12.0, flux=100.0)


def _err(msg: str) -> None:
    print(f"densora: error: {msg}", file=sys.stderr)


def number(text: str) -> float:
    """A finite number for an option (NaN or infinity would only fail
    later, with a message about something else)."""
    try:
        v = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not np.isfinite(v):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return v


def _need_matplotlib(a) -> None:
    if getattr(a, "plot", None):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise RuntimeError('--plot needs matplotlib: pip install ".[plot]"') from None


def _epoch_args(p: argparse.ArgumentParser, position: bool = True) -> None:
    if position:
        p.add_argument("--lat", type=number, default=DEFAULTS["lat"],
                       help="latitude, degrees north (default %(default)s)")
        p.add_argument("--lon", type=number, default=DEFAULTS["lon"],
                       help="longitude, degrees east (default %(default)s)")
    p.add_argument("--month", type=int, default=DEFAULTS["month"],
                   help="month 1..12 (default %(default)s)")
    p.add_argument("--ut", type=number, default=DEFAULTS["ut"],
                   help="universal time, hours (default %(default)s)")
    p.add_argument("--flux", type=number, default=DEFAULTS["flux"],
                   help="solar radio flux F10.7, flux units, at least 63; "
                        "capped at 193 (default %(default)s)")
    p.add_argument("--data", metavar="DIR",
                   help="data directory (default: $DENSORA_DATA, else the "
                        "data set bundled with the package)")


# ---------------------------------------------------------------------------
# data

def cmd_import(a) -> int:
    from .ccir import import_ccir
    res = import_ccir(a.src, a.dest)
    for r in res:
        print(f"{r.name}: {r.layout.describe()} from {r.source}")
    print(f"wrote {len(res)} files to {a.dest}")
    return 0


def cmd_modip(a) -> int:
    from .modip import write_modip
    dest = Path(a.dest)
    path = dest if dest.suffix == ".asc" and not dest.is_dir() else dest / "modip.asc"
    path.parent.mkdir(parents=True, exist_ok=True)
    grid = write_modip(path, a.epoch, a.height)
    print(f"wrote {path}: IGRF {a.epoch:.1f} at {a.height:g} km, "
          f"modip {grid.min():.3f}..{grid.max():.3f}")
    return 0


def cmd_check(a) -> int:
    from .check import check_directory
    from .progress import Progress
    with Progress("checking") as bar:
        results = check_directory(a.dir, progress=bar)
    for r in results:
        print(r.line())
    bad = [r for r in results if not r.ok]
    if bad:
        print(f"{len(bad)} problem(s) in {a.dir}", file=sys.stderr)
        return 1
    return 0


def cmd_path(a) -> int:
    print(a.data)
    return 0


def cmd_copy(a) -> int:
    from .atomic import write_set
    from .datadir import bundled_files
    dest = Path(a.dest)
    dest.mkdir(parents=True, exist_ok=True)
    files = bundled_files()
    write_set(dest, files)
    print(f"wrote {len(files)} files to {dest}")
    return 0


# ---------------------------------------------------------------------------
# model jobs

def cmd_profile(a) -> int:
    from .api import axis, profile
    if a.step <= 0 or a.hmax <= a.hmin:
        raise ValueError("need --hmin < --hmax and a positive --step")
    _need_matplotlib(a)
    heights = axis(a.hmin, a.hmax, a.step)
    p = profile(a.lat, a.lon, a.month, a.ut, a.flux, heights, data=a.data)
    if a.plot:
        # Drawn before the table is printed, so a closed pipe cannot lose it.
        from .plot import plot_profile
        plot_profile(p, a.plot)
        print(f"# plot written to {a.plot}", file=sys.stderr)
    print(f"# Densora profile at {a.lat:g} N {a.lon:g} E, month {a.month}, "
          f"{a.ut:g} UT, flux {a.flux:g}")
    print(f"# foF2 {p.fof2:.3f} MHz  hmF2 {p.hmf2:.2f} km  NmF2 {p.nmf2:.4e} m^-3")
    print(f"# vertical content {a.hmin:g}-{a.hmax:g} km: "
          f"{p.vertical_content_1e15:.3f} x10^15 m^-2 ({p.vertical_content:.4f} TECU)")
    print("# height_km  density_m^-3")
    for h, n in zip(p.heights, p.density):
        print(f"{h:9.2f}  {n:.6e}")
    return 0


def cmd_stec(a) -> int:
    from .api import slant_contents
    tecu = slant_contents(a.start, a.end, a.month, a.ut, a.flux,
                          year=a.year, day=a.day, data=a.data)[0]
    p1 = " ".join(f"{v:g}" for v in a.start)
    p2 = " ".join(f"{v:g}" for v in a.end)
    print(f"# Densora slant content from ({p1}) to ({p2}) [lat lon km], "
          f"{a.year}-{a.month:02d}-{a.day:02d} {a.ut:g} UT, flux {a.flux:g}")
    print(f"content {tecu * 10:.4f} x10^15 m^-2 ({tecu:.5f} TECU)")
    return 0


def cmd_map(a) -> int:
    from . import api
    from .progress import Progress
    _need_matplotlib(a)
    flux = a.flux
    lats, lons = api.grid_axes(a.step, a.step)
    d = Path(a.data)
    model = api.model_of(d)
    with Progress("map") as bar:
        if a.quantity == "density":
            lats, lons, v = api.density_map(a.height, a.month, a.ut, flux,
                                            lats, lons, data=model, progress=bar)
            what, unit = f"electron density at {a.height:g} km", "m^-3"
        else:
            what, unit = {"fof2": ("foF2", "MHz"), "hmf2": ("hmF2", "km")}[a.quantity]
            lats, lons, v = api.peak_map(a.month, a.ut, flux, lats, lons, data=model,
                                         progress=bar, field=what)
        modip = None
        if a.plot and (d / "modip.asc").exists():
            from .modip import read_modip
            try:
                modip = read_modip(d / "modip.asc")
            except ValueError:
                modip = None
    i, j = np.unravel_index(np.nanargmax(v), v.shape)
    k, m = np.unravel_index(np.nanargmin(v), v.shape)
    print(f"# Densora {what}, month {a.month}, {a.ut:g} UT, flux {flux:g}; "
          f"{lats.size} x {lons.size} nodes")
    print(f"# max {v[i, j]:.5g} {unit} at {lats[i]:g} N {lons[j]:g} E; "
          f"min {v[k, m]:.5g} {unit} at {lats[k]:g} N {lons[m]:g} E")
    if a.save:
        hdr = (f"Densora {what} ({unit}); rows lat {lats[0]:g}..{lats[-1]:g} "
               f"step {a.step:g}, cols lon {lons[0]:g}..{lons[-1]:g}")
        from .atomic import replacing
        with replacing(a.save, binary=True, follow_symlinks=True) as f:
            np.savetxt(f, v, fmt="%.6e", header=hdr)
        print(f"# grid written to {a.save}", file=sys.stderr)
    if a.plot:
        from .plot import plot_map
        title = (f"Densora {what}, month {a.month}, {a.ut:g} UT, "
                 f"F10.7 {flux:g}")
        label = {"fof2": "foF2 (MHz)", "hmf2": "hmF2 (km)"}.get(
            a.quantity, "electron density (m$^{-3}$)")
        plot_map(lats, lons, v, a.plot, title, label,
                 log=a.quantity == "density", modip=modip)
        print(f"# plot written to {a.plot}", file=sys.stderr)
    return 0


# ---------------------------------------------------------------------------
# global maps: IONEX out, and the model against real maps

def flux_or_auto(text: str):
    """--flux F|auto: a finite number, or the word auto (F10.7 from the date)."""
    return "auto" if text == "auto" else number(text)


def _flux_text(flux: np.ndarray, asked) -> str:
    lo, hi = float(np.min(flux)), float(np.max(flux))
    value = f"{lo:g}" if lo == hi else f"{lo:g}..{hi:g}"
    return value + (" (81-day mean, from the date)" if asked == "auto" else "")


def _day(text: str) -> np.datetime64:
    import datetime as dt
    try:
        return np.datetime64(dt.date.fromisoformat(text), "D")
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a date YYYY-MM-DD: {text!r}") from None


def cmd_ionex(a) -> int:
    from .ionex import igs_axes, igs_name, write_ionex
    from .model import Model
    from .progress import Progress
    from .validate import model_maps, resolve_flux
    step = a.interval * 3600.0
    if not (0 < step <= 86400.0) or step != round(step):
        raise ValueError("--interval: hours up to 24 making a whole number of seconds")
    times = a.date + np.arange(0, 86400 + 1, int(step)).astype("timedelta64[s]")
    flux = resolve_flux(a.flux, times)
    lat, lon = igs_axes()
    model = Model(a.data)
    with Progress("ionex") as bar:
        maps = model_maps(model, times, lat, lon, flux, progress=bar)
    out = a.out or igs_name(a.date)
    write_ionex(out, maps, description=(
        f"Vertical TEC of the Densora climatological model (no measurements), "
        f"integrated from 0 to 20000 km; F10.7 {_flux_text(flux, a.flux)}."))
    print(f"wrote {out}: {times.size} maps {times[0]} to {times[-1]} UT, "
          f"{lat.size} x {lon.size} nodes, flux {_flux_text(flux, a.flux)}; "
          f"vertical TEC {float(maps.min()):.1f}..{float(maps.max()):.1f} TECU")
    return 0


def cmd_validate(a) -> int:
    from .ionex import read_ionex
    from .model import Model
    from .progress import Progress
    from .validate import compare, format_table, model_maps, plot_comparison, resolve_flux
    _need_matplotlib(a)
    observed = read_ionex(a.file)
    times = observed["time"].values
    flux = resolve_flux(a.flux, times)
    model = Model(a.data)
    with Progress("validate") as bar:
        modelled = model_maps(model, times, observed["lat"].values,
                              observed["lon"].values, flux, progress=bar)
    stats = compare(modelled, observed)
    if a.plot:
        # Drawn before the table is printed, so a closed pipe cannot lose it.
        k = times.size // 2
        plot_comparison(observed, modelled, k, a.plot,
                        f"{Path(a.file).name} ({observed.attrs['agency']}) and "
                        f"Densora, {str(times[k])[:16]} UT, F10.7 {float(flux[k]):g}")
        print(f"# plot written to {a.plot}", file=sys.stderr)
    agency = observed.attrs["agency"] or "agency not given"
    print(f"# Densora against {Path(a.file).name} ({agency}): "
          f"{times.size} maps {str(times[0])[:16]} to {str(times[-1])[:16]} UT, "
          f"{observed['lat'].size} x {observed['lon'].size} nodes; "
          f"flux {_flux_text(flux, a.flux)}")
    print("# model - map in TECU, weighted by cos(latitude); median ratio model/map")
    print(format_table(stats))
    return 0


# ---------------------------------------------------------------------------

def build_parser() -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(
        prog="densora",
        description="Densora ionosphere model: data set-up, profiles, slant "
                    "contents and maps.")
    ap.add_argument("--version", action="version", version=f"densora {__version__}")
    sub = ap.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    d = sub.add_parser("data", help="set up and check a data directory")
    ds = d.add_subparsers(dest="data_command", metavar="ACTION")
    ds.required = True
    p = ds.add_parser("import", help="import the twelve CCIR coefficient files "
                      "(16- or 15-character layout) from a directory or archive")
    p.add_argument("src", help="directory, .tar.gz or .zip holding ccir11.asc..ccir22.asc")
    p.add_argument("dest", help="data directory to write them to")
    p.set_defaults(func=cmd_import)
    p = ds.add_parser("modip", help="compute modip.asc from the IGRF main field")
    p.add_argument("dest", help="data directory (or a path ending in .asc)")
    p.add_argument("--epoch", type=number, default=2010.0,
                   help="decimal year (default %(default)s)")
    p.add_argument("--height", type=number, default=300.0,
                   help="height above the ellipsoid, km (default %(default)s)")
    p.set_defaults(func=cmd_modip)
    p = ds.add_parser("check", help="check every data file with the model's readers")
    p.add_argument("dir")
    p.set_defaults(func=cmd_check)
    p = ds.add_parser("path", help="print the data directory in use")
    p.add_argument("--data", metavar="DIR", help="as for the model commands")
    p.set_defaults(func=cmd_path)
    p = ds.add_parser("copy", help="write the data set bundled with the package "
                      "to a directory (for the six modules)")
    p.add_argument("dest", help="directory to write modip.asc, ccir11.asc..ccir22.asc "
                   "and R12.dat to")
    p.set_defaults(func=cmd_copy)

    p = sub.add_parser("profile", help="vertical electron density profile")
    _epoch_args(p)
    p.add_argument("--hmin", type=number, default=60.0, help="km (default %(default)s)")
    p.add_argument("--hmax", type=number, default=2000.0, help="km (default %(default)s)")
    p.add_argument("--step", type=number, default=5.0, help="km (default %(default)s)")
    p.add_argument("--plot", metavar="FILE.png", help="draw the profile")
    p.set_defaults(func=cmd_profile)

    p = sub.add_parser("stec", help="slant electron content between two points")
    p.add_argument("--from", dest="start", nargs=3, type=number, required=True,
                   metavar=("LAT", "LON", "KM"), help="lower end of the ray")
    p.add_argument("--to", dest="end", nargs=3, type=number, required=True,
                   metavar=("LAT", "LON", "KM"), help="upper end of the ray")
    _epoch_args(p, position=False)
    p.add_argument("--year", type=int, default=2015,
                   help="shown in the heading; the model does not use it (default %(default)s)")
    p.add_argument("--day", type=int, default=15,
                   help="day of month, shown in the heading (default %(default)s)")
    p.set_defaults(func=cmd_stec)

    p = sub.add_parser("map", help="global map of the density at a height, or of foF2/hmF2")
    _epoch_args(p, position=False)
    g = p.add_mutually_exclusive_group()
    g.add_argument("--height", type=number, default=300.0,
                   help="height of the density map, km (default %(default)s)")
    g.add_argument("--fof2", dest="quantity", action="store_const", const="fof2",
                   help="map foF2 instead of the density")
    g.add_argument("--hmf2", dest="quantity", action="store_const", const="hmf2",
                   help="map hmF2 instead of the density")
    p.set_defaults(quantity="density")
    p.add_argument("--step", type=number, default=2.5, help="grid step, degrees "
                   "(default %(default)s)")
    p.add_argument("--plot", metavar="FILE.png", help="draw the map")
    p.add_argument("--save", metavar="FILE.txt", help="write the grid as text")
    p.set_defaults(func=cmd_map)

    p = sub.add_parser("ionex", help="a day of vertical TEC maps as an IONEX file")
    p.add_argument("--date", type=_day, required=True, metavar="YYYY-MM-DD",
                   help="the day of the maps (UT)")
    p.add_argument("--flux", type=flux_or_auto, default="auto", metavar="F|auto",
                   help="F10.7, flux units, or auto: the 81-day mean of the date "
                        "(default %(default)s)")
    p.add_argument("--interval", type=number, default=2.0, metavar="HOURS",
                   help="hours between maps, from 00 to 24 UT (default %(default)s)")
    p.add_argument("--out", metavar="FILE", help="default: the IGS name, "
                   "dnsgDDD0.YYi (gzip if FILE ends in .gz)")
    p.add_argument("--data", metavar="DIR", help="data directory (default: "
                   "$DENSORA_DATA, else the data set bundled with the package)")
    p.set_defaults(func=cmd_ionex)

    p = sub.add_parser("validate", help="the model against a real IONEX map file")
    p.add_argument("file", help="IONEX file, plain or .gz")
    p.add_argument("--flux", type=flux_or_auto, required=True, metavar="F|auto",
                   help="F10.7, flux units, or auto: the 81-day mean of the date")
    p.add_argument("--plot", metavar="FILE.png",
                   help="draw the map, the model and their difference for the "
                        "middle epoch")
    p.add_argument("--data", metavar="DIR", help="data directory (default: "
                   "$DENSORA_DATA, else the data set bundled with the package)")
    p.set_defaults(func=cmd_validate)
    return ap


def _run(args) -> int:
    """The command, the model's warnings each said once on stderr."""
    from .model import DensoraWarning
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", DensoraWarning)
        try:
            return args.func(args)
        finally:
            said = set()
            for w in caught:
                if issubclass(w.category, DensoraWarning):
                    if str(w.message) not in said:
                        said.add(str(w.message))
                        print(f"densora: warning: {w.message}", file=sys.stderr)
                else:
                    warnings.showwarning(w.message, w.category, w.filename, w.lineno)


def main(argv: Optional[List[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        # The data directory is fixed where the command starts.
        if hasattr(args, "data"):
            from .datadir import data_dir
            args.data = str(data_dir(args.data))
        return _run(args)
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # Output piped into head and the like: stop quietly.
        try:
            sys.stdout = open(os.devnull, "w")
        except OSError:
            pass
        return 0
    except Exception as e:  # shown as one line; DENSORA_DEBUG=1 for the trace
        if os.environ.get("DENSORA_DEBUG"):
            raise
        _err(str(e) or type(e).__name__)
        return 1


if __name__ == "__main__":
    sys.exit(main())
