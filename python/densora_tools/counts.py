"""What the model tells about a call besides its results: capped fluxes and
refused rays, as `DensoraWarning`s, or gathered by `collect`."""
from __future__ import annotations

import contextlib
import contextvars
import warnings

from .inputs import engine


class DensoraWarning(UserWarning):
    """A warning of the Densora model (a flux above 193 flux units that was
    capped, rays refused because they pass below the ground, points outside
    maps given in memory)."""


# Counts gathered by `collect` in this thread or task, instead of warnings.
_collected: contextvars.ContextVar = contextvars.ContextVar("densora_counts", default=None)


@contextlib.contextmanager
def collect(warn=("capped", "rejected", "outside"), stacklevel: int = 3):
    """Gathers the counts of the model calls inside (points, capped fluxes,
    refused rays) and warns once at the end for those in `warn`; the dict
    yielded holds the totals. Per thread and task, so thread-safe."""
    acc = {"points": 0, "capped": 0, "rejected": 0, "outside": 0}
    token = _collected.set(acc)
    try:
        yield acc
    finally:
        _collected.reset(token)
    warn_counts({k: acc[k] for k in warn}, acc["points"], stacklevel + 2)


def collecting() -> bool:
    """Whether a `collect` gathers the counts here."""
    return _collected.get() is not None


def warn_counts(counts, total: int, stacklevel: int, where: str = "") -> None:
    """Warns of `counts` (a dict, or capped, rejected, outside) out of
    `total` points (`where`: the part of a call they are of), or adds them
    to the `collect` around."""
    if not isinstance(counts, dict):
        counts = dict(zip(("capped", "rejected", "outside"), counts))
    acc = _collected.get()
    if acc is not None:
        acc["points"] += total
        for k in ("capped", "rejected", "outside"):
            acc[k] += int(counts.get(k, 0))
        return
    for text in messages(counts, total, where):
        warnings.warn(text, DensoraWarning, stacklevel=stacklevel)


def messages(counts: dict, total: int, where: str = "") -> list:
    """The texts `warn_counts` warns with (capped fluxes, refused rays,
    points outside the maps), for those of `counts` that are not 0."""
    cap = engine().flux_max
    out = []
    capped = int(counts.get("capped", 0))
    if capped:
        out.append(f"solar flux above {cap:g} flux units at {capped} of "
                   f"{total} points{where}: capped at {cap:g} as the model does")
    rejected = int(counts.get("rejected", 0))
    if rejected:
        out.append(f"{rejected} of {total} rays{where} pass below the ground (the "
                   "straight line between their ends cuts the Earth's surface): "
                   "NaN for them")
    outside = int(counts.get("outside", 0))
    if outside:
        out.append(f"{outside} of {total} points or rays{where} reach outside the "
                   "maps' area: the model's own F2 peak there")
    return out
