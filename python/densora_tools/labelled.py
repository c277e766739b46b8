"""xarray DataArrays through the model's methods: dimensions and
coordinates broadcast and aligned by xarray's own rules, CF-style ``units``
and ``long_name`` on the results (from the method table), a Dataset for a
method of several outputs. Dask-backed DataArrays stay lazy."""
from __future__ import annotations

import numpy as np

from .inputs import is_xarray


def _label(da, name, output):
    da.attrs.update(units=output.units, long_name=output.long_name)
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


def evaluate_xarray(target, m, names, values, options):
    """Method `m` of the table on `target` (see `methods.plain`)."""
    import xarray as xr

    from .methods import plain

    for n, v in zip(names, values):
        if not is_xarray(v) and np.ndim(v) > 0:
            raise ValueError(f"{n}: give a DataArray or a scalar when other "
                             "arguments are DataArrays (its dimensions are "
                             "not known)")
    several = len(m.outputs) > 1

    def func(*arrays):
        r = plain(target, m, names, arrays, options, stacklevel=6)
        if several:
            return tuple(getattr(r, k) for k in m.output_names())
        return r

    out = xr.apply_ufunc(func, *values, dask="allowed", join=_arithmetic_join(),
                         output_core_dims=[[]] * len(m.outputs), keep_attrs=False)
    if several:
        return xr.Dataset({o.name: _label(v, o.name, o) for o, v in zip(m.outputs, out)})
    return _label(out, m.name, m.outputs[0])
