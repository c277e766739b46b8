"""Files the `densora` command, the plots and the examples write are complete
or untouched: a failure or an interruption at any step (injected here, or a
file size limit in a fresh interpreter) leaves the old file, the old
directory store, or the old set of the twelve CCIR months, and no
temporary. FIFOs, device nodes (made here in temporary directories) and a
redirected output are written in place, never replaced."""
import importlib
import os
import signal
import stat
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

from densora_tools import atomic
from densora_tools.ccir import CCIR_NAMES, import_ccir

REPO_PYTHON = str(Path(__file__).resolve().parents[1] / "python")
EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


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


# ------------------------------------------------ a directory store --

@pytest.mark.parametrize("where", ["body", "aside", "swap"])
def test_failed_directory_write_keeps_the_old_directory(tmp_path, monkeypatch, where):
    store = tmp_path / "out.zarr"
    store.mkdir()
    (store / "old").write_text("old\n")
    if where != "body":  # moving the old store aside, or the new one in
        monkeypatch.setattr(os, "rename", failing_at(
            os.rename, 1 if where == "aside" else 2, KeyboardInterrupt()))
    with pytest.raises((KeyboardInterrupt, RuntimeError)):
        with atomic.replacing_directory(store) as tmp:
            (Path(tmp) / "sub").mkdir()
            (Path(tmp) / "sub" / "new").write_text("new\n")
            if where == "body":
                raise RuntimeError("stopped half way")
    assert listing(tmp_path) == ["out.zarr"] and listing(store) == ["old"]
    monkeypatch.undo()
    with atomic.replacing_directory(store) as tmp:
        (Path(tmp) / "new").write_text("new\n")
    assert listing(tmp_path) == ["out.zarr"] and listing(store) == ["new"]


# ------------------------------------------------------------- plots --

@pytest.fixture
def map_plot():
    """plot_map of a small field into a given path."""
    pytest.importorskip("matplotlib")
    from densora_tools.plot import plot_map
    lat, lon = np.arange(-90.0, 91.0, 30.0), np.arange(-180.0, 181.0, 60.0)
    return lambda path: plot_map(lat, lon, np.add.outer(lat, lon), path, "t", "v")


@pytest.mark.parametrize("name, written, magic", [
    ("map.png", "map.png", b"\x89PNG"), ("map.svg", "map.svg", b"<?xml"),
    ("map", "map.png", b"\x89PNG"),  # no extension: matplotlib's default, added
])
def test_plot_replaces_the_old_file_in_the_format_of_its_name(tmp_path, map_plot,
                                                              name, written, magic):
    (tmp_path / written).write_text("old\n")
    map_plot(tmp_path / name)
    assert (tmp_path / written).read_bytes().startswith(magic)
    assert listing(tmp_path) == [written]


def test_failed_plot_keeps_the_old_file(tmp_path, map_plot, monkeypatch):
    from matplotlib.figure import Figure
    real = Figure.savefig

    def savefig(self, fname, **kw):
        real(self, fname, **kw)
        raise OSError(28, "No space left on device")
    (tmp_path / "map.png").write_text("old\n")
    monkeypatch.setattr(Figure, "savefig", savefig)
    with pytest.raises(OSError, match="No space"):
        map_plot(tmp_path / "map.png")
    assert contents(tmp_path) == {"map.png": "old\n"}


# ---------------------------------------------------------- examples --

@pytest.fixture
def example(data_dir, monkeypatch):
    """An example script's main() in this process."""
    pytest.importorskip("_densora_model")
    pytest.importorskip("dask.array")
    monkeypatch.syspath_prepend(str(EXAMPLES))
    return lambda name: importlib.import_module(name).main


def test_interrupted_slant_table_keeps_the_old_one(example, data_dir, tmp_path, monkeypatch):
    main = example("gnss_stec")
    out = tmp_path / "stec.csv"
    out.write_text("old\n")
    # Stopped at the 50th row, the header and 49 rows written.
    monkeypatch.setattr(np, "datetime_as_string",
                        failing_at(np.datetime_as_string, 50, KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        main(["--data", str(data_dir), "--interval", "3600", "--out", str(out)])
    assert contents(tmp_path) == {"stec.csv": "old\n"}


@pytest.mark.parametrize("name, method, engine", [
    ("vtec.nc", "to_netcdf", "netCDF4"), ("vtec.zarr", "to_zarr", "zarr")])
def test_failed_map_month_keeps_the_old_output(example, data_dir, tmp_path, monkeypatch,
                                               name, method, engine):
    xr = pytest.importorskip("xarray")
    pytest.importorskip(engine)
    main = example("vtec_month")
    out = tmp_path / name
    if method == "to_zarr":
        out.mkdir()
        (out / "old").write_text("old\n")
    else:
        out.write_text("old\n")

    def state():
        return contents(out) if out.is_dir() else out.read_text()
    before = state()
    args = ["--data", str(data_dir), "--step", "30", "--days", "1", "--png", "",
            "--out", str(out)]
    real = getattr(xr.Dataset, method)

    def written_then_failed(self, *a, **kw):
        real(self, *a, **kw)
        raise OSError(28, "No space left on device")
    monkeypatch.setattr(xr.Dataset, method, written_then_failed)
    with pytest.raises(OSError, match="No space"):
        main(args)
    assert state() == before
    assert listing(tmp_path) == [name]
    monkeypatch.setattr(xr.Dataset, method, real)
    main(args)
    assert listing(tmp_path) == [name]
    with (xr.open_zarr if method == "to_zarr" else xr.open_dataset)(out) as ds:
        assert ds["vtec"].shape == (24, 7, 13)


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


@pytest.fixture
def ctrl_c():
    """Python's own Ctrl-C handler for the test: a parent that ignores
    SIGINT (a background job) leaves it uninstalled."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_while_moving_in_is_raised_after_the_set_is_complete(old_set, monkeypatch,
                                                                    ctrl_c):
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


# ------------------------------ FIFOs, devices and a redirected output --

class FifoReader:
    """A FIFO made at `path` and a thread reading it to its end."""

    def __init__(self, path):
        os.mkfifo(path)
        self.path, self.data = path, None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        with open(self.path, "rb") as f:
            self.data = f.read()

    def got(self):
        """What the reader read; b"" when no writer came (one is opened and
        closed to end the reader's wait, once the reader is in its open)."""
        deadline = time.monotonic() + 10
        while self.thread.is_alive() and time.monotonic() < deadline:
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # no reader yet
                time.sleep(0.01)
                continue
            os.close(fd)
            break
        self.thread.join(10)
        assert not self.thread.is_alive()
        return self.data


def write_text(path, text, follow):
    with atomic.replacing(path, follow_symlinks=follow) as f:
        f.write(text)


@pytest.mark.parametrize("through_link", [False, True])
def test_fifo_is_written_in_place(tmp_path, through_link):
    reader = FifoReader(tmp_path / "out.fifo")
    target = tmp_path / "out.fifo"
    if through_link:
        target = tmp_path / "link"
        target.symlink_to("out.fifo")
    write_text(target, "new\n" * 1000, follow=through_link)
    assert reader.got() == b"new\n" * 1000
    assert stat.S_ISFIFO(os.lstat(tmp_path / "out.fifo").st_mode)
    assert listing(tmp_path) == sorted(["out.fifo"] + ["link"] * through_link)


def test_failed_write_sends_nothing_into_a_fifo(tmp_path):
    reader = FifoReader(tmp_path / "out.fifo")
    with pytest.raises(RuntimeError):
        with atomic.replacing(tmp_path / "out.fifo") as f:
            f.write("half\n")
            raise RuntimeError("stopped half way")
    assert reader.got() == b""
    assert listing(tmp_path) == ["out.fifo"]


def test_plot_into_a_fifo_keeps_its_name(tmp_path, map_plot):
    reader = FifoReader(tmp_path / "map")  # no extension: none added
    map_plot(tmp_path / "map")
    assert reader.got().startswith(b"\x89PNG")
    assert listing(tmp_path) == ["map"] and stat.S_ISFIFO(os.lstat(tmp_path / "map").st_mode)


def device(path, minor):
    """A character device node of the memory driver (1, minor) in a
    temporary directory; skips where nodes cannot be made or opened."""
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, minor))
        os.close(os.open(path, os.O_WRONLY))
    except OSError as e:  # no privilege, or a file system mounted nodev
        pytest.skip(f"no device node in {path.parent}: {e}")
    return path


def test_null_like_device_is_written_not_replaced(tmp_path, map_plot):
    null = device(tmp_path / "null", 3)
    before = os.lstat(null)
    atomic.write_file(null, "new\n", follow_symlinks=True)
    write_text(null, "new\n", follow=False)
    map_plot(null)
    after = os.lstat(null)
    assert stat.S_ISCHR(after.st_mode) and after.st_rdev == before.st_rdev
    assert after.st_ino == before.st_ino and listing(tmp_path) == ["null"]


def test_full_like_device_refuses_the_write(tmp_path):
    full = device(tmp_path / "full", 7)
    with pytest.raises(OSError) as e:
        atomic.write_file(full, "new\n" * 10000)
    assert e.value.errno == 28  # ENOSPC
    assert stat.S_ISCHR(os.lstat(full).st_mode) and listing(tmp_path) == ["full"]


@pytest.mark.parametrize("make", ["fifo", "socket"])
def test_directory_store_and_set_refuse_a_node(tmp_path, make):
    node = tmp_path / "out.zarr"
    if make == "fifo":
        os.mkfifo(node)
    else:
        import socket
        s = socket.socket(socket.AF_UNIX)
        s.bind(str(node))
        s.close()
    with pytest.raises(FileExistsError, match="out.zarr"):
        with atomic.replacing_directory(node) as tmp:
            (Path(tmp) / "new").write_text("new\n")
    with pytest.raises(FileExistsError, match="out.zarr"):
        atomic.write_set(tmp_path, {"a.asc": "new\n", "out.zarr": "new\n"})
    assert listing(tmp_path) == ["out.zarr"] and not node.is_file() and not node.is_dir()


@pytest.mark.parametrize("name", ["/dev/stdout", "/dev/fd/1"])
def test_saved_map_appends_to_a_redirected_stdout(data_dir, tmp_path, name):
    pytest.importorskip("Densora")
    log = tmp_path / "log"
    log.write_text("earlier line\n")
    inode = os.stat(log).st_ino
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([REPO_PYTHON] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    with open(log, "ab") as out:  # as the shell's >>
        r = subprocess.run([sys.executable, "-c", "import sys; from densora_tools.cli import main; "
                            "sys.exit(main(sys.argv[1:]))", "map", "--fof2", "--step", "30",
                            "--data", str(data_dir), "--save", name],
                           stdout=out, stderr=subprocess.PIPE, text=True, env=env, cwd=tmp_path,
                           stdin=subprocess.DEVNULL, timeout=300)
    assert r.returncode == 0, r.stderr
    assert os.stat(log).st_ino == inode and listing(tmp_path) == ["log"]
    lines = log.read_text().splitlines()
    # The earlier content, the command's two summary lines, then the grid.
    assert lines[0] == "earlier line" and lines[1].startswith("# Densora foF2")
    grid = np.loadtxt(lines[3:])
    assert grid.shape == (7, 13) and np.all((grid > 0) & (grid < 30))
