"""xarray DataArrays through `Model`: dimensions and coordinates broadcast
and aligned by xarray's own rules, CF-style ``units`` and ``long_name`` on
the results, a Dataset for the peaks. Dask-backed DataArrays stay lazy."""
from __future__ import annotations

import numpy as np

from .inputs import is_xarray
from .results import ATTRS, PEAK_FIELDS


def _label(da, name):
    units, long_name = ATTRS[name]
    da.attrs.update(units=units, long_name=long_name)
    da.name = name
    return da


def _arithmetic_join() -> str:
    """How xarray aligns the operands of arithmetic (inner by default), so
    that model(a, b) aligns as a + b would."""
    try:
        from xarray.core.options import OPTIONS
        return OPTIONS["arithmetic_join"]
    except (ImportError, KeyError):
        return "inner"


def evaluate_xarray(model, kind, names, values, options):
    import xarray as xr

    for n, v in zip(names, values):
        if not is_xarray(v) and np.ndim(v) > 0:
            raise ValueError(f"{n}: give a DataArray or a scalar when other "
                             "arguments are DataArrays (its dimensions are "
                             "not known)")

    def func(*arrays):
        r = model._plain(kind, names, arrays, options, stacklevel=6)
        if kind == "peaks":
            return tuple(getattr(r, k) for k in PEAK_FIELDS)
        return r

    n_out = len(PEAK_FIELDS) if kind == "peaks" else 1
    out = xr.apply_ufunc(func, *values, dask="allowed", join=_arithmetic_join(),
                         output_core_dims=[[]] * n_out, keep_attrs=False)
    if kind == "peaks":
        return xr.Dataset({k: _label(v, k) for k, v in zip(PEAK_FIELDS, out)})
    return _label(out, kind)
