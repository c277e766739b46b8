"""Dask arrays through the model's methods: lazy results with the inputs'
chunks, one engine call per block.

The model's target (data set, precision, threads) enters the graph once, as
a key every block task depends on, so a distributed scheduler ships it
(pickled with its data) once per worker rather than once per task; workers
need no data directory.
"""
from __future__ import annotations

import numpy as np

from .counts import warn_counts
from .inputs import as_float, datetimes, is_dask, month_of


def _eager(name, value):
    """A value that is not lazy, converted now."""
    if name == "time":
        a = datetimes(value)
        month_of(a)
        return a
    return as_float(name, value)


def _stand_in(name):
    """A lazy value's place in the checks of the others: one that passes."""
    if name == "time":
        return np.datetime64("2000-01-01T00", "ns")
    return 1.0 if name == "month" else float("nan")


def _shape(name, a):
    """A Dask array's shape, refused when its chunks are unknown."""
    if any(isinstance(n, float) and np.isnan(n) for n in a.shape):
        raise ValueError(f"{name}: the Dask array's chunk sizes are unknown; "
                         "compute them first (compute_chunk_sizes())")
    return a.shape


def _block(target, *blocks, method, names, options, threads, block_info=None):
    from .methods import TABLE, compute
    m = TABLE[method]
    offsets = None
    if block_info:
        # Where each input's block starts in that input's own array, so that
        # a bad value is named by its index in the whole argument.
        offsets = tuple(tuple(start for start, _ in block_info[i + 1]["array-location"])
                        for i in range(len(blocks)))
    r, counts, total, _ = compute(target, m, names, blocks, options, threads, offsets)
    where = ""
    if block_info:
        place = ", ".join(f"{a}:{b}" for a, b in block_info[None]["array-location"])
        where = f" of the Dask block [{place}]"
    warn_counts(counts, total, 2, where)
    if len(m.outputs) > 1:
        return np.stack([np.asarray(getattr(r, k)) for k in m.output_names()], axis=-1)
    return np.asarray(r)


def evaluate_dask(target, m, names, values, options):
    """Method `m` of the table on `target`, lazily (see `methods.plain`)."""
    import dask
    import dask.array as da
    from dask.array.core import unify_chunks

    from .methods import check
    # The values that are not lazy are checked at once.
    values = [v if is_dask(v) else _eager(n, v) for n, v in zip(names, values)]
    check(target, m, names, [_stand_in(n) if is_dask(v) else v
                             for n, v in zip(names, values)], options)
    arrays = [v if is_dask(v) else da.asarray(v) for v in values]
    shapes = [_shape(n, a) for n, a in zip(names, arrays)]
    try:
        shape = np.broadcast_shapes(*shapes)
    except ValueError:
        raise ValueError("the arguments' shapes do not broadcast: " + ", ".join(
            f"{n} {tuple(s)}" for n, s in zip(names, shapes))) from None
    nd = len(shape)
    pairs = []
    for a in arrays:
        pairs += [a, tuple(range(nd - a.ndim, nd))]
    chunks, arrays = unify_chunks(*pairs)
    out_chunks = tuple(chunks[i] for i in range(nd))
    carried = dask.delayed(target, pure=True, name="densora-Model-" + target.token)
    # Dask runs blocks side by side; a model not told otherwise uses one
    # thread per block.
    kw = dict(method=m.name, names=tuple(names), options=tuple(options),
              threads=target.threads_request or 1)
    if len(m.outputs) > 1:
        n = len(m.outputs)
        stacked = da.map_blocks(_block, carried, *arrays, dtype=np.float64,
                                chunks=out_chunks + ((n,),), new_axis=[nd],
                                token="densora-" + m.name,
                                meta=np.empty((0,) * (nd + 1)), **kw)
        return m.record(**{k: stacked[..., i] for i, k in enumerate(m.output_names())})
    return da.map_blocks(_block, carried, *arrays, dtype=np.float64,
                         chunks=out_chunks, token="densora-" + m.name,
                         meta=np.empty((0,) * nd), **kw)
