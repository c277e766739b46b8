"""Tables of named values with their units, as text for `repr` and as HTML
for notebooks. A lazy value (a Dask array) is described, never computed;
a large array shows its first and last values only."""
from __future__ import annotations

import html

import numpy as np

# Values shown in full up to this many; beyond, the first and last three.
_SHOWN = 6
_EDGE = 3


def _number(x) -> str:
    return f"{x:.6g}"


def value_text(v) -> str:
    """One line for a value: the number, the values of a small array, or the
    edges of a large one."""
    if hasattr(v, "__dask_graph__"):
        return f"lazy, chunks {getattr(v, 'chunksize', '?')}"
    a = np.asarray(v)
    if a.ndim == 0:
        return _number(a.item()) if a.dtype.kind in "iuf" else str(a.item())
    if a.size <= _SHOWN:
        return "[" + " ".join(_number(x) for x in a.flat) + "]"
    ends = a.flat[list(range(_EDGE)) + list(range(a.size - _EDGE, a.size))]
    head = " ".join(_number(x) for x in ends[:_EDGE])
    tail = " ".join(_number(x) for x in ends[_EDGE:])
    return f"[{head} ... {tail}]"


def _unit(u: str) -> str:
    return "" if u == "1" else u


def text_table(title: str, rows) -> str:
    """`title`, then one line per (name, value, unit), aligned."""
    cells = [(n, value_text(v), _unit(u)) for n, v, u in rows]
    wn = max((len(n) for n, _, _ in cells), default=0)
    wv = max((len(t) for _, t, _ in cells), default=0)
    lines = [title] + [f"  {n:<{wn}}  {t:<{wv}}  {u}".rstrip() for n, t, u in cells]
    return "\n".join(lines)


def html_table(title: str, rows) -> str:
    """The same as an HTML table with `title` as its caption."""
    e = html.escape
    body = "".join(
        f"<tr><th style='text-align:left'>{e(n)}</th>"
        f"<td style='text-align:left'><code>{e(value_text(v))}</code></td>"
        f"<td style='text-align:left'>{e(_unit(u))}</td></tr>"
        for n, v, u in rows)
    return f"<table><caption style='text-align:left'>{e(title)}</caption>{body}</table>"
