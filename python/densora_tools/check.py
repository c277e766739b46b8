"""`densora data check`: every data file of a directory through the model's
own readers, each in a fresh interpreter (the modules keep what they read
in module-wide caches, so one file's check must not see another's), then
through the stricter layout checks of this package."""
from __future__ import annotations

import concurrent.futures
import contextlib
import json
import os
import re
import subprocess
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

from .ccir import CCIR_NAMES, DataError, check_ccir_file
from .textlines import MAX_LINE, numbered_lines

_MARK = "@@densora-check@@"

# The map reader takes rows of up to 16384 characters (145 fields need 1595).
MAP_LINE = 16384

MAP_NAME = re.compile(r"^(foF2|hmF2)_assim_IS_SCM_\d{4}-\d{3}-\d{2}-\d{2}\.dat$")

_PRELUDE = f"""
import json, sys
def done(ok, msg=""):
    print({_MARK!r} + json.dumps({{"ok": ok, "msg": msg}}))
    sys.stdout.flush()
    raise SystemExit(0)
try:
    import numpy as np
    mod = __import__(MODULE)
except ImportError as e:
    done(None, "module " + MODULE + " cannot be imported (" + str(e) + ")")
try:
    BODY
except SystemExit:
    raise
except BaseException as e:
    done(False, type(e).__name__ + ": " + str(e))
done(True)
"""

_MODIP = """
g = np.zeros((40, 39), order="F")
mod.modin("modip.asc", g)
v = g[1:38, 1:38]
if not np.all(np.isfinite(v)):
    done(False, "modip.asc: the grid holds values that are not finite")
if np.any(np.abs(v) > 90.0):
    done(False, "modip.asc: a value beyond +-90 degrees")
"""

_CCIR = """
mod.cciri(10.0, MONTH, 12.0, 50.0, 10.0, 10.0, 0.0, 0.0)
"""

_R12 = """
mod.dat_t_sa(4, 2015, 1, 15, 12.0, 0.0, 100.0)
"""

_MAP = """
path = PATH
hdr = mod.readheader(path)
maxindlat, maxindlon, maxlat, minlat, steplat, maxlon, minlon, steplon = hdr
if not (1 <= maxindlat <= 73 and 2 <= maxindlon <= 145):
    done(False, path + ": header gives %d x %d nodes (1..73 x 2..145 fit)"
         % (maxindlat, maxindlon))
if not (steplat > 0 and steplon > 0):
    done(False, path + ": header steps must be positive")
load = mod.readcompletefof2array if KIND == "foF2" else mod.readcompletehmf2array
a = np.asarray(load(0.0, 0.0, maxindlat, maxindlon, 0, 0, 0.0, 0, 0, 0.0, path))
v = a[:maxindlat, :maxindlon]
lo, hi = (0.1, 30.0) if KIND == "foF2" else (80.0, 1000.0)
if not np.all(np.isfinite(v)) or v.min() < lo or v.max() > hi:
    done(False, path + ": values %.5g..%.5g outside %g..%g" % (v.min(), v.max(), lo, hi))
"""


def _child(module: str, body: str, **consts) -> str:
    code = _PRELUDE.replace("BODY", textwrap.indent(textwrap.dedent(body), "    ").strip())
    head = f"MODULE = {module!r}\n" + "".join(f"{k} = {v!r}\n" for k, v in consts.items())
    return head + code


@dataclass
class Result:
    name: str
    ok: bool
    message: str = ""
    note: str = ""

    def line(self) -> str:
        if self.ok:
            return f"{self.name}: ok" + (f" ({self.note})" if self.note else "")
        return f"{self.name}: {self.message}"


def _run_child(code: str, cwd: Path, timeout: float = 300.0):
    try:
        p = subprocess.run([sys.executable, "-c", code], cwd=cwd,
                           capture_output=True, text=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return False, "the model's reader did not finish"
    for ln in reversed(p.stdout.splitlines()):
        if ln.startswith(_MARK):
            r = json.loads(ln[len(_MARK):])
            return r["ok"], r["msg"]
    tail = (p.stderr.strip() or p.stdout.strip()).splitlines()[-1:] or [""]
    return False, (f"the model's reader ended the process (status "
                   f"{p.returncode}) {tail[0]}").strip()


def _lines(path: Path, max_line: int = MAX_LINE, newline: Optional[str] = "\n"):
    """The file's lines (split at LF only, as the model's readers do, unless
    told otherwise), none longer than the reader accepts."""
    return contextlib.closing(numbered_lines(path, max_line, newline))


def _check_r12_layout(path: Path) -> Optional[str]:
    # The slant module reads the first item of each record as an integer.
    with _lines(path, newline=None) as lines:
        for i, line in lines:
            items = line.replace(",", " ").split()
            if not items:
                continue
            if not re.fullmatch(r"[+-]?\d+", items[0]):
                return (f"{path.name}, line {i}, column "
                        f"{line.index(items[0]) + 1}: {items[0]!r} is not an "
                        "integer year")
    return None


def _check_map_layout(path: Path, shown: str) -> Optional[str]:
    """Body rows of 11-character F11.5 fields, one row per line."""
    with _lines(path, MAP_LINE) as lines:
        hdr = next(lines, (1, ""))[1]
        m = re.search(r"Size: Lat\.=\s*(\d+)\s*Px,\s*Lon\.=\s*(\d+)", hdr)
        if not m:
            return f"{shown}, line 1: no 'Size: Lat.= .. Lon.=' in the header"
        nlat, nlon = int(m.group(1)), int(m.group(2))
        for k in range(nlat):
            row = next(lines, None)
            if row is None:
                return f"{shown}: the file ends after row {k} of {nlat}"
            ln = row[1].rstrip("\r\n")
            for j in range(nlon):
                fld = ln[11 * j:11 * j + 11]
                if not re.fullmatch(r"\s*[+-]?(\d+\.\d*|\.\d+)", fld):
                    return (f"{shown}, line {k + 2}, column {11 * j + 1}: field "
                            f"{j + 1} {fld!r} is not an F11.5 number")
    return None


def check_directory(d, progress=None) -> List[Result]:
    d = Path(d)
    if not d.is_dir():
        raise FileNotFoundError(f"{d} is not a directory")
    jobs = []
    if (d / "modip.asc").exists():
        jobs.append(("modip.asc", "Densora", _MODIP, {}, None))
    else:
        jobs.append(("modip.asc", None, None, {}, "missing (every module needs it)"))
    for m, n in enumerate(CCIR_NAMES, 1):
        if (d / n).exists():
            jobs.append((n, "Densora", _CCIR, {"MONTH": m}, None))
        else:
            jobs.append((n, None, None, {}, "missing (needed for month %d)" % m))
    optional_notes = []
    if (d / "R12.dat").exists():
        jobs.append(("R12.dat", "slantDensora", _R12, {}, None))
    else:
        optional_notes.append(Result("R12.dat", True, note="absent; only the "
                                     "slant module reads it"))
    maps = []
    for sub in (d, d / "maps"):
        if sub.is_dir():
            maps += sorted(p for p in sub.iterdir() if MAP_NAME.match(p.name))
    for p in maps:
        rel = str(p.relative_to(d))
        if len(rel) > 130:
            jobs.append((rel, None, None, {}, "path longer than 130 characters"))
            continue
        jobs.append((rel, "DensoraIonosonde_gridProcessing", _MAP,
                     {"PATH": rel.ljust(130), "KIND": p.name[:4]}, None))

    def run(job):
        name, module, body, consts, fail = job
        if fail:
            return Result(name, False, fail)
        ok, msg = _run_child(_child(module, body, **consts), d)
        note = ""
        if ok is None:
            note, ok = f"layout only: {msg}", True
        if ok:
            # The model's readers are lenient (blank fields read as 0, text
            # after the last field ignored); the layout checks are not.
            msg = _layout(d, name)
            ok = msg is None
        return Result(name, bool(ok), msg or "", note)

    # Each check is its own interpreter; a few run side by side.
    results = [None] * len(jobs)
    workers = max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futs = {pool.submit(run, j): k for k, j in enumerate(jobs)}
        for n, f in enumerate(concurrent.futures.as_completed(futs), 1):
            results[futs[f]] = f.result()
            if progress:
                progress(n, len(jobs))
    return results + optional_notes


def _layout(d: Path, name: str) -> Optional[str]:
    p = d / name
    try:
        if name in CCIR_NAMES:
            check_ccir_file(p)
        elif name == "R12.dat":
            return _check_r12_layout(p)
        elif name == "modip.asc":
            return _check_modip_layout(p)
        elif MAP_NAME.match(p.name):
            return _check_map_layout(p, name)
    except DataError as e:
        return str(e).replace(str(p), name, 1)
    return None


def _check_modip_layout(p: Path) -> Optional[str]:
    # Free-form numbers: 37 rows of 37 after one header line.
    with _lines(p) as lines:
        next(lines, None)
        for row in range(37):
            got = 0
            while got < 37:
                i, line = next(lines, (None, ""))
                if i is None:
                    return f"modip.asc: the file ends in row {row + 1} of 37"
                for tok in line.replace(",", " ").split()[:37 - got]:
                    try:
                        float(tok)
                    except ValueError:
                        return (f"modip.asc, line {i}, column "
                                f"{line.index(tok) + 1}: {tok!r} is not a number")
                    got += 1
    return None
