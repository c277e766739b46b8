"""Plots with matplotlib's Agg canvas (no display, no pyplot state)."""
from __future__ import annotations

import os
from typing import Optional

import numpy as np

from .atomic import replacing_path, writes_in_place


def _figure(**kw):
    try:
        from matplotlib.figure import Figure
    except ImportError as e:
        raise RuntimeError('plots need matplotlib: pip install ".[plot]"') from e
    return Figure(**kw)


def _save(fig, path: os.PathLike) -> None:
    """Writes the figure all or nothing (a full disk or an interruption
    leaves an older plot as it was).  The format is named, since the
    temporary's name must not choose it: the extension of `path`, or
    matplotlib's default one, then added to the name as matplotlib does
    (not to a FIFO's or an open stream's, which are written in place)."""
    from matplotlib import rcParams
    path = os.fspath(path)
    fmt = os.path.splitext(path)[1][1:]
    if not fmt:
        fmt = rcParams["savefig.format"]
        if not writes_in_place(path):  # a FIFO or /dev/stdout keeps its name
            path = f"{path}.{fmt}"
    with replacing_path(path, follow_symlinks=True) as tmp:
        fig.savefig(tmp, format=fmt)


def plot_profile(p, path: os.PathLike, title: Optional[str] = None):
    """Log density against height, the F2 peak marked."""
    fig = _figure(figsize=(5.0, 6.0), dpi=100)
    ax = fig.add_subplot()
    ok = p.density > 0
    ax.semilogx(p.density[ok], p.heights[ok], color="tab:blue", lw=1.8)
    ax.axhline(p.hmf2, color="tab:red", lw=0.8, ls="--")
    ax.plot([p.nmf2], [p.hmf2], "o", color="tab:red",
            label=f"hmF2 {p.hmf2:.1f} km, foF2 {p.fof2:.2f} MHz")
    ax.set_xlabel("electron density (m$^{-3}$)")
    ax.set_ylabel("height (km)")
    ax.set_ylim(p.heights.min(), p.heights.max())
    lo = max(p.density[ok].min(), p.nmf2 * 1e-5) if ok.any() else 1.0
    ax.set_xlim(lo, p.nmf2 * 2.0)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="upper right", fontsize=8)
    ax.set_title(title or (f"Densora {p.lat:g}°N {p.lon:g}°E, month {p.month}, "
                           f"{p.ut:g} UT, F10.7 {p.flux:g}"), fontsize=9)
    fig.tight_layout()
    _save(fig, path)
    return path


def plot_map(lats, lons, values, path: os.PathLike, title: str, label: str,
             log: bool = False, modip=None):
    """A global latitude/longitude map; with `modip` (the 37 x 37 grid of
    the data directory) the dip equator is drawn for orientation."""
    fig = _figure(figsize=(8.0, 4.4), dpi=100)
    ax = fig.add_subplot()
    v = np.asarray(values, dtype=float)
    kw = {}
    if log:
        from matplotlib.colors import LogNorm
        pos = v[v > 0]
        if pos.size:
            kw["norm"] = LogNorm(vmin=max(pos.min(), pos.max() * 1e-3),
                                 vmax=pos.max())
        v = np.where(v > 0, v, np.nan)
    mesh = ax.pcolormesh(lons, lats, v, shading="nearest", cmap="viridis", **kw)
    fig.colorbar(mesh, ax=ax, label=label, shrink=0.9)
    if modip is not None:
        from .api import axis
        mlat = axis(-90.0, 90.0, 5.0)
        mlon = axis(-180.0, 180.0, 10.0)
        cs = ax.contour(mlon, mlat, modip, levels=[0.0], colors="white",
                        linewidths=0.8, linestyles="--")
        cs.set_label("dip equator")
    ax.set_xlim(min(lons), max(lons))
    ax.set_ylim(min(lats), max(lats))
    ax.set_xticks(np.arange(-180, 181, 60))
    ax.set_yticks(np.arange(-90, 91, 30))
    ax.set_xlabel("longitude (°E)")
    ax.set_ylabel("latitude (°N)")
    ax.grid(True, alpha=0.3)
    ax.set_title(title, fontsize=9)
    fig.tight_layout()
    _save(fig, path)
    return path
