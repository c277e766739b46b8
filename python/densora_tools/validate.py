"""The model's vertical TEC on the grid and epochs of global maps, and its
accuracy against real ones.

The statistics weight each node by the cosine of its latitude (the area it
stands for on a regular grid), leave out nodes where either side has no
value, and count a meridian that a grid repeats at +360 degrees (-180 and
180 on the IGS grid) once.  Bias and rms are of model minus map, in TECU;
the correlation is Pearson's, weighted the same way; the median ratio is
the weighted median of model over map where the map is positive.
"""
from __future__ import annotations

from typing import Callable, Optional

import numpy as np

from .ionex import _xarray

BANDS = (("all", lambda a: a <= 90), ("|lat| < 30", lambda a: a < 30),
         ("30 <= |lat| <= 60", lambda a: (a >= 30) & (a <= 60)),
         ("|lat| > 60", lambda a: a > 60))

STATISTICS = ("nodes", "map_mean", "bias", "rms", "correlation", "median_ratio")


def resolve_flux(flux, times) -> np.ndarray:
    """F10.7 for each epoch.

    Parameters
    ----------
    flux : float, array_like or "auto"
        F10.7 in flux units, or "auto": the 81-day mean of each epoch's
        date from the solar flux table (`densora_tools.solar`).
    times : array_like of datetime64
        The epochs.

    Returns
    -------
    ndarray
        F10.7 of the shape of `times`.
    """
    times = np.asarray(times)
    if isinstance(flux, str):
        if flux != "auto":
            raise ValueError(f"flux={flux!r}: a number or 'auto'")
        try:
            from .solar import f107
        except ImportError as e:
            raise RuntimeError("flux='auto' needs the solar flux table "
                               "(densora_tools.solar), which this installation "
                               "lacks: give the flux as a number") from e
        return np.broadcast_to(np.asarray(f107(times, kind="81day"), dtype=float),
                               times.shape)
    return np.broadcast_to(np.asarray(flux, dtype=float), times.shape)


def model_maps(model, times, lat, lon, flux, progress: Optional[Callable] = None):
    """The model's vertical TEC on a grid at a series of epochs.

    Parameters
    ----------
    model : Model
        The model.
    times : array_like of datetime64
        The epochs.
    lat, lon : array_like, 1-D
        The grid's latitudes and longitudes, degrees.
    flux : float or array_like
        F10.7, flux units: one value, or one per epoch.
    progress : callable, optional
        ``progress(done, total)``, called after each epoch.

    Returns
    -------
    xarray.DataArray
        Vertical TEC from 0 to 20000 km, TECU, dims ``(time, lat, lon)``;
        one model call per epoch over every node.
    """
    xr = _xarray()
    times = np.asarray(times, dtype="datetime64[ns]")
    lat = np.asarray(lat, dtype=float)
    lon = np.asarray(lon, dtype=float)
    flux = np.broadcast_to(np.asarray(flux, dtype=float), times.shape)
    out = np.empty((times.size, lat.size, lon.size))
    for k, t in enumerate(times):
        out[k] = model.vtec(lat[:, None], lon[None, :], time=t, flux=flux[k])
        if progress is not None:
            progress(k + 1, times.size)
    return xr.DataArray(out, dims=("time", "lat", "lon"), name="vtec",
                        coords=dict(time=times, lat=lat, lon=lon),
                        attrs=dict(units="TECU", long_name="vertical total electron "
                                   "content", flux=flux.tolist()))


def _weighted_median(x: np.ndarray, w: np.ndarray) -> float:
    if not x.size:
        return float("nan")
    order = np.argsort(x, kind="stable")
    cw = np.cumsum(w[order])
    return float(x[order][np.searchsorted(cw, 0.5 * cw[-1])])


def compare(modelled, observed):
    """Model against map by latitude band.

    Parameters
    ----------
    modelled, observed : xarray.DataArray
        Vertical TEC, TECU, dims (time, lat, lon) on the same coordinates.

    Returns
    -------
    xarray.Dataset
        Over dim ``band`` (``"all"``, ``"|lat| < 30"``,
        ``"30 <= |lat| <= 60"``, ``"|lat| > 60"``): nodes (counted),
        map_mean, bias (model - map), rms, correlation and median_ratio,
        cos(latitude)-weighted.
    """
    xr = _xarray()
    m, o = xr.align(modelled.transpose("time", "lat", "lon"),
                    observed.transpose("time", "lat", "lon"), join="exact")
    mv, ov = np.asarray(m.values, float), np.asarray(o.values, float)
    lat = np.asarray(o["lat"].values, float)
    lon = np.asarray(o["lon"].values, float)
    valid = np.isfinite(mv) & np.isfinite(ov)
    if lon.size > 1 and abs(lon[-1] - lon[0] - 360.0) < 1e-6:
        valid[:, :, -1] = False
    weight = np.broadcast_to(np.cos(np.radians(lat))[None, :, None], mv.shape)
    mv, ov = np.where(valid, mv, 0.0), np.where(valid, ov, 0.0)
    rows = {k: [] for k in STATISTICS}
    for _, inside in BANDS:
        w = np.where(valid & inside(np.abs(lat))[None, :, None], weight, 0.0)
        sw = w.sum()
        n = int((w > 0).sum())
        if sw <= 0:
            for k in STATISTICS:
                rows[k].append(n if k == "nodes" else np.nan)
            continue
        mean_m, mean_o = (w * mv).sum() / sw, (w * ov).sum() / sw
        d = mv - ov
        cov = (w * (mv - mean_m) * (ov - mean_o)).sum() / sw
        var_m = (w * (mv - mean_m) ** 2).sum() / sw
        var_o = (w * (ov - mean_o) ** 2).sum() / sw
        pos = (w > 0) & (ov > 0)
        rows["nodes"].append(n)
        rows["map_mean"].append(mean_o)
        rows["bias"].append((w * d).sum() / sw)
        rows["rms"].append(np.sqrt((w * d * d).sum() / sw))
        rows["correlation"].append(cov / np.sqrt(var_m * var_o)
                                   if var_m > 0 and var_o > 0 else np.nan)
        rows["median_ratio"].append(_weighted_median(mv[pos] / ov[pos], w[pos]))
    units = dict(nodes="1", map_mean="TECU", bias="TECU", rms="TECU",
                 correlation="1", median_ratio="1")
    return xr.Dataset({k: ("band", np.asarray(v), {"units": units[k]})
                       for k, v in rows.items()},
                      coords=dict(band=[b[0] for b in BANDS]),
                      attrs=dict(weighting="cos(latitude)", difference="model - map"))


def format_table(stats) -> str:
    """The statistics as the text table `densora validate` prints."""
    lines = [f"{'band':<18} {'nodes':>7} {'map mean':>9} {'bias':>7} {'rms':>7} "
             f"{'corr':>6} {'median ratio':>13}"]
    for i, band in enumerate(stats["band"].values):
        s = {k: float(stats[k].values[i]) for k in STATISTICS}
        lines.append(f"{band:<18} {int(s['nodes']):>7d} {s['map_mean']:>9.2f} "
                     f"{s['bias']:>+7.2f} {s['rms']:>7.2f} {s['correlation']:>6.3f} "
                     f"{s['median_ratio']:>13.3f}")
    return "\n".join(lines)


def plot_comparison(observed, modelled, index: int, path, title: str) -> None:
    """The map, the model and their difference at epoch `index`, one above
    the other."""
    from .plot import _figure, _save
    o = observed.isel(time=index)
    m = modelled.isel(time=index)
    lat, lon = o["lat"].values, o["lon"].values
    fig = _figure(figsize=(7.5, 10.0), dpi=100)
    top = float(np.nanmax([np.nanmax(o.values), np.nanmax(m.values)]))
    diff = m.values - o.values
    span = float(np.nanmax(np.abs(diff))) or 1.0
    panels = (("map", o.values, "viridis", 0.0, top),
              ("model", m.values, "viridis", 0.0, top),
              ("model - map", diff, "RdBu_r", -span, span))
    for k, (what, v, cmap, lo, hi) in enumerate(panels):
        ax = fig.add_subplot(3, 1, k + 1)
        mesh = ax.pcolormesh(lon, lat, v, shading="nearest", cmap=cmap, vmin=lo, vmax=hi)
        fig.colorbar(mesh, ax=ax, label=f"{what} (TECU)", shrink=0.9)
        ax.set_xlim(lon.min(), lon.max())
        ax.set_ylim(lat.min(), lat.max())
        ax.set_xticks(np.arange(-180, 181, 60))
        ax.set_yticks(np.arange(-90, 91, 30))
        ax.set_ylabel("latitude (°N)")
        ax.grid(True, alpha=0.3)
        ax.set_title(title if k == 0 else what, fontsize=9)
    ax.set_xlabel("longitude (°E)")
    fig.tight_layout()
    _save(fig, path)
