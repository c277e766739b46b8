"""Shared fixtures: the real data directory, a scratch working directory with
the data files linked in, and a fresh interpreter for first-call behaviour."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

DATA_FILES = ["modip.asc", "R12.dat"] + [f"ccir{m + 10}.asc" for m in range(1, 13)]


def _resolve_data_env():
    """DENSORA_DATA made absolute against the directory the run starts in, once:
    tests change directory and start child processes elsewhere."""
    d = os.environ.get("DENSORA_DATA")
    if d:
        os.environ["DENSORA_DATA"] = str(Path(d).resolve())


_resolve_data_env()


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
