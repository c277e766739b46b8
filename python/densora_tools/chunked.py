"""Dask arrays through `Model`: lazy results with the inputs' chunks, one
model call per block.

The model enters the graph once, as a key every block task depends on, so
a distributed scheduler ships it (pickled with its data) once per worker
rather than once per task; workers need no data directory.
"""
from __future__ import annotations

import numpy as np

from .inputs import (as_float, as_month, broadcast_shape, check_values, datetimes,
                     is_dask, month_of)
from .results import PEAK_FIELDS, Peaks


def _eager(name, value):
    """A value that is not lazy: converted and checked now."""
    if name == "time":
        a = datetimes(value)
        month_of(a)
        return a
    if name == "month":
        return as_month(value)
    a = as_float(name, value)
    check_values(name, a)
    return a


def _block(model, *blocks, kind, names, options, threads, block_info=None):
    offsets = None
    if block_info:
        # Where each input's block starts in that input's own array, so that
        # a bad value is named by its index in the whole argument.
        offsets = tuple(tuple(start for start, _ in block_info[i + 1]["array-location"])
                        for i in range(len(blocks)))
    r = model._compute(kind, names, blocks, options, threads, offsets)
    if kind == "peaks":
        return np.stack([np.asarray(getattr(r, k)) for k in PEAK_FIELDS], axis=-1)
    return np.asarray(r)


def evaluate_dask(model, kind, names, values, options):
    import dask
    import dask.array as da
    from dask.array.core import unify_chunks

    arrays = [v if is_dask(v) else da.asarray(_eager(n, v))
              for n, v in zip(names, values)]
    shape = broadcast_shape(names, [a.shape for a in arrays])
    nd = len(shape)
    pairs = []
    for a in arrays:
        pairs += [a, tuple(range(nd - a.ndim, nd))]
    chunks, arrays = unify_chunks(*pairs)
    out_chunks = tuple(chunks[i] for i in range(nd))
    carried = dask.delayed(model, pure=True)
    # Dask runs blocks side by side; a model not told otherwise uses one
    # thread per block.
    kw = dict(kind=kind, names=tuple(names), options=dict(options),
              threads=model._threads_request or 1)
    if kind == "peaks":
        stacked = da.map_blocks(_block, carried, *arrays, dtype=np.float64,
                                chunks=out_chunks + ((len(PEAK_FIELDS),),),
                                new_axis=[nd], token="densora-peaks",
                                meta=np.empty((0,) * (nd + 1)), **kw)
        return Peaks(**{k: stacked[..., i] for i, k in enumerate(PEAK_FIELDS)})
    return da.map_blocks(_block, carried, *arrays, dtype=np.float64,
                         chunks=out_chunks, token="densora-" + kind,
                         meta=np.empty((0,) * nd), **kw)
