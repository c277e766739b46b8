"""NumPy functions applied alike to plain arrays, xarray DataArrays (labels
kept) and Dask arrays (lazily, block by block), so that options which turn
one input into another keep the inputs' kind."""
from __future__ import annotations

import numpy as np

from .inputs import is_dask, is_xarray


def apply(fn, value, dtype):
    """fn(ndarray) -> ndarray of the same shape, on `value` of any kind."""
    if is_xarray(value):
        return value.copy(data=apply(fn, value.data, dtype))
    if is_dask(value):
        return value.map_blocks(fn, dtype=dtype)
    return fn(value)


def is_plain(value) -> bool:
    return not (is_xarray(value) or is_dask(value))


def where(cond, a, b):
    """np.where for plain, labelled (aligned by xarray) or lazy operands."""
    if any(is_xarray(v) for v in (cond, a, b)):
        import xarray as xr
        with xr.set_options(keep_attrs=True):
            return xr.where(cond, a, b)
    if any(is_dask(v) for v in (cond, a, b)):
        import dask.array as da
        return da.where(cond, a, b)
    out = np.where(cond, a, b)
    return out[()] if out.ndim == 0 else out


def nan_where(cond, value):
    """`value` with NaN where `cond`, broadcast; a labelled value keeps its
    dimensions, name and attributes."""
    if type(value).__module__.startswith("xarray"):     # DataArray or Dataset
        import xarray as xr
        with xr.set_options(keep_attrs=True):
            return value.where(~cond)
    return where(cond, np.nan, value)
