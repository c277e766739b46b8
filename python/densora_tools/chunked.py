"""Dask arrays through the model's methods: lazy results with the inputs'
chunks, one engine call per block.

The model's target (data set, precision, threads) enters the graph once, as
a key every block task depends on, so a distributed scheduler ships it
(pickled with its data) once per worker rather than once per task; workers
need no data directory.

Warnings: every block counts its capped fluxes, refused rays and points
outside the maps. `compute()`, `persist()` (then its `compute()`) and
`np.asarray` of a lazy result (so xarray's `.values` too) bring every
block's counts back to the caller with the values and warn once there, with
the whole count, on any scheduler. Other ways of computing it (`dask.compute`,
`Client.compute`, xarray's `.compute()` and writers, arrays derived from it,
such as the NaT-masked result of a lazy `time=`) only run the blocks: each
block warns of its own count, naming its slice, and a distributed worker
forwards the warning to the clients.
"""
from __future__ import annotations

import pickle

import dask
import dask.array as da
import numpy as np

from .counts import DensoraWarning, messages, warn_counts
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


def _block(target, *blocks, method, names, options, threads, quiet=False,
           block_info=None):
    """One engine call on a block: its values, or with `quiet` the values
    and the counts (points, capped, rejected, outside) instead of warnings."""
    from .methods import TABLE, compute
    m = TABLE[method]
    offsets = None
    if block_info:
        # Where each input's block starts in that input's own array, so that
        # a bad value is named by its index in the whole argument.
        offsets = tuple(tuple(start for start, _ in block_info[i + 1]["array-location"])
                        for i in range(len(blocks)))
    r, counts, total, _ = compute(target, m, names, blocks, options, threads, offsets)
    if len(m.outputs) > 1:
        values = np.stack([np.asarray(getattr(r, k)) for k in m.output_names()], axis=-1)
    else:
        values = np.asarray(r)
    if quiet:
        return values, (total,) + tuple(int(c) for c in counts)
    where = ""
    if block_info:
        place = ", ".join(f"{a}:{b}" for a, b in block_info[None]["array-location"])
        where = f" of the Dask block [{place}]"
    if not _forwarded(counts, total, where):
        warn_counts(counts, total, 2, where)
    return values


def _forwarded(counts, total: int, where: str) -> bool:
    """In a distributed worker: the block's warnings sent to the clients
    (which warn with them) rather than warned in the worker, where nobody
    sees them. False elsewhere."""
    if not any(counts):
        return False
    try:
        from distributed import get_worker
        worker = get_worker()
    except (ImportError, ValueError):
        return False
    names = ("capped", "rejected", "outside")
    for text in messages(dict(zip(names, counts)), total, where):
        # The payload of distributed's own `warn`, without its local copy
        # (which an in-process cluster would show a second time).
        worker.log_event("warn", {"message": pickle.dumps(text),
                                  "category": pickle.dumps(DensoraWarning)})
    return True


def _values(record):
    return record[0]


def _nested(flat, shape):
    """`flat` (blocks in C order) as the nested lists of a block grid."""
    if not shape:
        return flat[0]
    n = len(flat) // shape[0]
    return [_nested(flat[i * n:(i + 1) * n], shape[1:]) for i in range(shape[0])]


class Counted(da.Array):
    """A lazy result that warns once, with the whole count, when computed
    by its own `compute` (or `np.asarray`), or persisted and then computed:
    the blocks' counts come back with the values. As a Dask array in any
    other use, its blocks warn each of their own count."""

    def __new__(cls, loud, records, field=None):
        self = super().__new__(cls, loud.dask, loud.name, loud.chunks, meta=loud._meta)
        # The blocks as (values, counts), and which output of several.
        self._records, self._field = records, field
        return self

    def compute(self, **kwargs):
        from dask.array.core import concatenate3
        blocks = self._records.to_delayed()
        got = dask.compute(*blocks.ravel(), **kwargs)
        total = [sum(r[1][i] for r in got) for i in range(4)]
        warn_counts(total[1:], total[0], 3)
        values = _nested([r[0] for r in got], blocks.shape)
        values = concatenate3(values) if blocks.ndim else values
        return values if self._field is None else values[..., self._field]

    def persist(self, **kwargs):
        (records,) = dask.persist(self._records, **kwargs)
        loud = da.map_blocks(_values, records, dtype=np.float64, chunks=records.chunks,
                             meta=records._meta)
        if self._field is not None:
            loud = loud[..., self._field]
        return Counted(loud, records, self._field)


def evaluate_dask(target, m, names, values, options):
    """Method `m` of the table on `target`, lazily (see `methods.plain`)."""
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
    several = len(m.outputs) > 1
    if several:
        kw.update(chunks=out_chunks + ((len(m.outputs),),), new_axis=[nd],
                  meta=np.empty((0,) * (nd + 1)))
    else:
        kw.update(chunks=out_chunks, meta=np.empty((0,) * nd))
    loud = da.map_blocks(_block, carried, *arrays, dtype=np.float64,
                         token="densora-" + m.name, **kw)
    # The same blocks returning their counts with their values.
    records = da.map_blocks(_block, carried, *arrays, dtype=np.float64,
                            token="densora-counted-" + m.name, quiet=True, **kw)
    if several:
        return m.record(**{k: Counted(loud[..., i], records, i)
                           for i, k in enumerate(m.output_names())})
    return Counted(loud, records)
