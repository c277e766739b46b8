"""Shared fixtures: the real data directory, a scratch working directory with
the data files linked in, the real maps read once, and a fresh interpreter
for first-call behaviour."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import numpy as np
import pytest

DATA_FILES = ["modip.asc", "R12.dat"] + [f"ccir{m + 10}.asc" for m in range(1, 13)]


def _resolve_data_env():
    """DENSORA_DATA made absolute against the directory the run starts in, once:
    tests change directory and start child processes elsewhere."""
    d = os.environ.get("DENSORA_DATA")
    if d:
        os.environ["DENSORA_DATA"] = str(Path(d).resolve())


_resolve_data_env()


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    """Under pytest-xdist a worker's temporary directories would sit one level
    deeper than a serial run's (.../pytest-N/popen-gwK); some tests build map
    paths close to the modules' 130-character limit, so each worker gets a
    short base of its own instead, removed when the worker ends."""
    worker = getattr(config, "workerinput", {}).get("workerid")
    if worker:
        base = tempfile.mkdtemp(prefix=f"pytest-{worker}-")
        config.option.basetemp = base
        config.add_cleanup(lambda: shutil.rmtree(base, ignore_errors=True))


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_auto_num_workers(config):
    """A pytest run that a test starts runs in one process: the run around it
    already spreads the suite over the cores."""
    return 0 if os.environ.get("PYTEST_XDIST_WORKER") else None


def _data_dir():
    d = os.environ.get("DENSORA_DATA")
    if not d:
        return None
    p = Path(d).resolve()
    return p if (p / "modip.asc").exists() else None


@pytest.fixture(scope="session")
def data_dir():
    """The real data files (DENSORA_DATA); the test is skipped without them."""
    d = _data_dir()
    if d is None:
        pytest.skip("DENSORA_DATA not set or without modip.asc")
    return d


@pytest.fixture(scope="session")
def validation_dir():
    """The real IONEX maps: $DENSORA_VALIDATION, else the "validation"
    directory beside DENSORA_DATA (../shared/validation); skipped without."""
    d = os.environ.get("DENSORA_VALIDATION")
    if d:
        p = Path(d).resolve()
    elif os.environ.get("DENSORA_DATA"):
        p = Path(os.environ["DENSORA_DATA"]).resolve().parent / "validation"
    else:
        pytest.skip("neither DENSORA_VALIDATION nor DENSORA_DATA set")
    if not (p / "ionex").is_dir():
        pytest.skip(f"no validation maps in {p}")
    return p


def link_data(src: Path, dest: Path, names=None):
    """Symlink data files (and the maps folder's files) from src into dest."""
    names = DATA_FILES if names is None else names
    for n in names:
        if (src / n).exists():
            (dest / n).symlink_to(src / n)
    maps = src / "maps"
    if names is DATA_FILES and maps.is_dir():
        for f in maps.iterdir():
            (dest / f.name).symlink_to(f)
    return dest


@pytest.fixture
def data_cwd(data_dir, tmp_path, monkeypatch):
    """A scratch working directory holding links to every real data file."""
    link_data(data_dir, tmp_path)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run_py(code, cwd=None, env=None, stdin=None, timeout=120):
    """Runs `code` in a fresh interpreter; returns the CompletedProcess."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env=full_env,
        input=stdin,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


@pytest.fixture
def fresh():
    """Fresh-interpreter runner (module-wide state starts at its initial values)."""
    return run_py


# A fresh interpreter for run_in: `body` uses pd(...), attempt(...) and emit(...).
PRELUDE = """
import json, math, os, numpy as np, Densora
def pd(lat, lon, mth, ut, flx):
    hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
    Densora.prepden(lat, lon, mth, ut, flx, hm, aep, bb)
    return [float(x) for x in (*hm, *aep, *bb)]
def fof2_of(p):
    return math.sqrt(p[3] / 0.496)
def m3000_of(p):
    f = fof2_of(p)
    dndhmx = 38.5 * 0.124 * f * f / p[10]
    return math.exp((math.log(dndhmx) + 3.467 - 1.714 * math.log(f)) / 2.02)
def attempt(fn, *a):
    try:
        return ["ok", fn(*a)]
    except Exception as e:
        return [type(e).__name__, str(e)]
results = []
emit = results.append
"""


def run_in(fresh, cwd, body):
    """Runs `body` after PRELUDE in a fresh interpreter in `cwd`; returns the
    emitted results and the whole standard output."""
    code = PRELUDE + textwrap.dedent(body) + "\nprint('RESULT' + json.dumps(results))\n"
    proc = fresh(code, cwd=cwd)
    assert proc.returncode == 0, proc.stderr
    line = [ln for ln in proc.stdout.splitlines() if ln.startswith("RESULT")][-1]
    return json.loads(line[len("RESULT"):]), proc.stdout


@pytest.fixture(scope="session")
def real_maps(data_dir, tmp_path_factory):
    """The real modip grid (loaded by the module) and every month's CCIR
    coefficients (read independently)."""
    Densora = pytest.importorskip("Densora")
    from reference import read_ccir
    d = tmp_path_factory.mktemp("grid")
    (d / "modip.asc").symlink_to(data_dir / "modip.asc")
    grid = np.zeros((40, 39), order="F")
    cwd = os.getcwd()
    os.chdir(d)
    try:
        Densora.modin("modip.asc", grid)
    finally:
        os.chdir(cwd)
    return grid, {m: read_ccir(data_dir / ("ccir%02d.asc" % (m + 10))) for m in range(1, 13)}
