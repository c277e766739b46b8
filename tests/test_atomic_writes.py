"""Files the `densora` command writes are complete or untouched: a failure or
an interruption at any step (injected here, or a file size limit in a fresh
interpreter) leaves the old file, or the old set of the twelve CCIR months,
and no temporary."""
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from densora_tools import atomic
from densora_tools.ccir import CCIR_NAMES, import_ccir

REPO_PYTHON = str(Path(__file__).resolve().parents[1] / "python")


def listing(d):
    return sorted(os.listdir(d))


def failing_at(real, k, exc):
    """`real` that raises `exc` at its k-th call (1-based)."""
    calls = []

    def f(*a, **kw):
        calls.append(a)
        if len(calls) == k:
            raise exc
        return real(*a, **kw)
    return f


# ------------------------------------------------------------ one file --

@pytest.mark.parametrize("where", ["body", "fsync", "replace"])
def test_failed_file_write_keeps_the_old_file(tmp_path, monkeypatch, where):
    target = tmp_path / "out.txt"
    target.write_text("old\n")
    if where == "fsync":
        monkeypatch.setattr(os, "fsync", failing_at(os.fsync, 1, OSError(28, "No space left")))
    if where == "replace":
        monkeypatch.setattr(os, "replace", failing_at(os.replace, 1, KeyboardInterrupt()))
    with pytest.raises((OSError, KeyboardInterrupt, RuntimeError)):
        with atomic.replacing(target) as f:
            f.write("new\n" * 1000)
            if where == "body":
                raise RuntimeError("stopped half way")
    assert target.read_text() == "old\n"
    assert listing(tmp_path) == ["out.txt"]


def test_file_keeps_its_mode_and_a_new_one_follows_the_umask(tmp_path):
    old = tmp_path / "old.txt"
    old.write_text("x")
    os.chmod(old, 0o640)
    atomic.write_file(old, "new")
    assert old.read_text() == "new" and os.stat(old).st_mode & 0o7777 == 0o640
    mask = os.umask(0o027)
    try:
        atomic.write_file(tmp_path / "fresh.txt", b"\x00\xff")
    finally:
        os.umask(mask)
    assert os.stat(tmp_path / "fresh.txt").st_mode & 0o7777 == 0o640
    assert (tmp_path / "fresh.txt").read_bytes() == b"\x00\xff"


def test_symbolic_link_replaced_or_followed(tmp_path):
    (tmp_path / "real.txt").write_text("old")
    link = tmp_path / "link.txt"
    link.symlink_to(tmp_path / "real.txt")
    atomic.write_file(link, "through", follow_symlinks=True)
    assert link.is_symlink() and (tmp_path / "real.txt").read_text() == "through"
    atomic.write_file(link, "own")
    assert not link.is_symlink() and link.read_text() == "own"
    assert (tmp_path / "real.txt").read_text() == "through"
    assert listing(tmp_path) == ["link.txt", "real.txt"]


# -------------------------------------------------------------- a set --

NAMES = [f"f{k:02d}.asc" for k in range(12)]


@pytest.fixture
def old_set(tmp_path):
    """Eight of the twelve files exist: the old set."""
    d = tmp_path / "dest"
    d.mkdir()
    for n in NAMES[:8]:
        (d / n).write_text(f"old {n}\n")
    return d


def contents(d):
    return {n: (d / n).read_text() for n in listing(d)}


NEW = {n: f"new {n}\n" * 50 for n in NAMES}


@pytest.mark.parametrize("step, k", [
    ("fsync", 7),      # writing the seventh temporary
    ("replace", 1),    # moving in the first file
    ("replace", 7),    # the seventh, six already in place
    ("replace", 12),   # the last
])
def test_interrupted_set_leaves_the_old_set(old_set, monkeypatch, step, k):
    before = contents(old_set)
    real = getattr(os, step)
    monkeypatch.setattr(os, step, failing_at(real, k, KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        atomic.write_set(old_set, NEW)
    monkeypatch.setattr(os, step, real)
    assert contents(old_set) == before  # also: no temporary left


def test_set_written_whole(old_set):
    atomic.write_set(old_set, NEW)
    assert contents(old_set) == NEW


def test_ctrl_c_while_moving_in_is_raised_after_the_set_is_complete(old_set, monkeypatch):
    real = os.replace

    def replace(*a):
        real(*a)
        if a[1].endswith(NAMES[2]):
            os.kill(os.getpid(), signal.SIGINT)
    monkeypatch.setattr(os, "replace", replace)
    with pytest.raises(KeyboardInterrupt):
        atomic.write_set(old_set, NEW)
    assert contents(old_set) == NEW


def test_import_interrupted_at_the_seventh_month(data_dir, tmp_path, monkeypatch):
    dest = tmp_path / "dest"
    dest.mkdir()
    for n in CCIR_NAMES:
        (dest / n).write_text("previous\n")
    monkeypatch.setattr(os, "replace", failing_at(os.replace, 7, KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        import_ccir(data_dir, dest)
    monkeypatch.undo()
    assert contents(dest) == {n: "previous\n" for n in CCIR_NAMES}
    import_ccir(data_dir, dest)
    for n in CCIR_NAMES:
        assert (dest / n).read_bytes() == (data_dir / n).read_bytes()
    assert listing(dest) == sorted(CCIR_NAMES)


# ------------------------------------------- file size limit, command --

def densora_limited(limit, *args, cwd=None):
    """The command in a fresh interpreter whose files may not grow beyond
    `limit` bytes."""
    code = ("import resource, sys\n"
            "soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)\n"
            f"resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, hard))\n"
            "from densora_tools.cli import main\n"
            "sys.exit(main(sys.argv[1:]))\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([REPO_PYTHON] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    env.pop("DENSORA_DEBUG", None)
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)


def test_import_beyond_the_size_limit_keeps_the_old_months(data_dir, tmp_path):
    dest = tmp_path / "dest"
    dest.mkdir()
    for n in CCIR_NAMES:
        (dest / n).write_text("previous\n")
    r = densora_limited(20000, "data", "import", data_dir, dest)  # a month is 46443 bytes
    assert r.returncode == 1 and "File too large" in r.stderr, r.stderr
    assert contents(dest) == {n: "previous\n" for n in CCIR_NAMES}


def test_modip_beyond_the_size_limit_keeps_the_old_grid(tmp_path):
    pytest.importorskip("ppigrf")
    (tmp_path / "modip.asc").write_text("previous\n")
    r = densora_limited(4000, "data", "modip", tmp_path)  # the grid is about 12 kB
    assert r.returncode == 1 and "File too large" in r.stderr, r.stderr
    assert contents(tmp_path) == {"modip.asc": "previous\n"}


def test_saved_map_beyond_the_size_limit_keeps_the_old_file(data_dir, tmp_path):
    pytest.importorskip("Densora")
    (tmp_path / "map.txt").write_text("previous\n")
    r = densora_limited(500, "map", "--fof2", "--step", "30", "--data", data_dir,
                        "--save", tmp_path / "map.txt", cwd=tmp_path)
    assert r.returncode == 1 and "File too large" in r.stderr, r.stderr
    assert contents(tmp_path) == {"map.txt": "previous\n"}
