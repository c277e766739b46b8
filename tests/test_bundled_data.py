"""The data set inside the package: the same files as the project's data
directory, found with no set-up, after `data=` / --data and $DENSORA_DATA,
also from a zipped package, and written out for the six modules."""
import json
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import numpy as np
import pytest

from conftest import DATA_FILES, run_py

datadir = pytest.importorskip("densora_tools.datadir")

# Densities, peaks and contents at points all over the globe, as bytes.
EVALUATE = """
import json, sys
import numpy as np
from densora_tools import Model
m = Model({arg})
rng = np.random.default_rng(7)
lat = rng.uniform(-90, 90, 200); lon = rng.uniform(-180, 180, 200)
h = rng.uniform(60, 2000, 200); mth = rng.integers(1, 13, 200)
ut = rng.uniform(0, 24, 200); flux = rng.uniform(63, 193, 200)
out = [m.density(lat, lon, h, mth, ut, flux),
       m.vtec(lat[:20], lon[:20], mth[:20], ut[:20], flux[:20])]
pk = m.peaks(lat, lon, mth, ut, flux)
out += [np.asarray(getattr(pk, f)) for f in ("foF2", "hmF2", "NmF2", "M3000F2")]
print(json.dumps([np.ascontiguousarray(a, dtype=float).tobytes().hex() for a in out]))
"""


def no_data_env():
    env = dict(os.environ)
    env.pop("DENSORA_DATA", None)
    return env


def densora_cli(*args, cwd, env):
    return subprocess.run([sys.executable, "-m", "densora_tools.cli", *map(str, args)],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


def test_bundled_files_are_the_data_directory_files(data_dir):
    d = datadir.bundled_data_dir()
    assert sorted(datadir.BUNDLED_FILES) == sorted(DATA_FILES)
    for name in DATA_FILES:
        assert (d / name).read_bytes() == (data_dir / name).read_bytes(), name
    # Nothing else: the assimilated maps stay out of the package.
    assert {p.name for p in d.iterdir()} <= set(DATA_FILES) | {"README.md", "__pycache__"}


def test_model_with_no_setup_gives_the_bits_of_the_data_directory(data_dir, tmp_path):
    r = subprocess.run([sys.executable, "-c", EVALUATE.format(arg="")], cwd=tmp_path,
                       env=no_data_env(), capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    want = run_py(EVALUATE.format(arg=repr(str(data_dir))), cwd=tmp_path)
    assert want.returncode == 0, want.stderr
    assert json.loads(r.stdout) == json.loads(want.stdout)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("explicit, env, expect", [
    ("given", "env", "given"),
    (None, "env", "env"),
    (None, None, "bundled"),
    ("", "env", "env"),
    (None, "", "bundled"),
])
def test_resolution_order(tmp_path, monkeypatch, explicit, env, expect):
    (tmp_path / "given").mkdir()
    (tmp_path / "env").mkdir()
    monkeypatch.chdir(tmp_path)
    if env is None:
        monkeypatch.delenv("DENSORA_DATA", raising=False)
    else:
        monkeypatch.setenv("DENSORA_DATA", env)
    got = datadir.data_dir(explicit)
    assert got.is_absolute()
    want = datadir.bundled_data_dir() if expect == "bundled" else tmp_path / expect
    assert got == want
    # Made absolute once: a later change of directory does not move it.
    monkeypatch.chdir(tmp_path / "given")
    assert got == want


def test_command_line_with_no_data_directory(data_dir, tmp_path):
    env = no_data_env()
    r = densora_cli("profile", "--step", 100, cwd=tmp_path, env=env)
    assert r.returncode == 0, r.stderr
    want = densora_cli("profile", "--step", 100, "--data", data_dir, cwd=tmp_path, env=env)
    assert want.returncode == 0, want.stderr
    assert r.stdout == want.stdout and "foF2" in r.stdout
    r = densora_cli("map", "--fof2", "--step", 30, cwd=tmp_path, env=env)
    assert r.returncode == 0, r.stderr
    assert os.listdir(tmp_path) == []


def test_data_path_names_the_directory_in_use(tmp_path):
    env = no_data_env()
    r = densora_cli("data", "path", cwd=tmp_path, env=env)
    assert r.returncode == 0, r.stderr
    bundled = Path(r.stdout.strip())
    assert bundled == datadir.bundled_data_dir()
    assert (bundled / "modip.asc").is_file()
    r = densora_cli("data", "path", cwd=tmp_path, env=dict(env, DENSORA_DATA="elsewhere"))
    assert Path(r.stdout.strip()) == tmp_path / "elsewhere"
    r = densora_cli("data", "path", "--data", "mine", cwd=tmp_path,
                    env=dict(env, DENSORA_DATA="elsewhere"))
    assert Path(r.stdout.strip()) == tmp_path / "mine"


SIX_MODULES = """
import json, os, numpy as np
import Densora, DensoraVectorInput, Densora_ECEF2LLH, slantDensora
import DensoraIonosonde, DensoraIonosonde_gridProcessing as grid
out = [Densora.densora(300.0, 45.0, 15.0, 4, 100.0, 12.0),
       Densora_ECEF2LLH.densora(6678137.0, 0.0, 0.0, 7, 150.0, 3.0),
       slantDensora.slantdensora(45.0, 15.0, 0.0, 50.0, 25.0, 20000.0, 15, 4, 2015, 12.0, 100.0)]
_, ne = DensoraVectorInput.vectorinput(9, 18.0, 80.0, np.array([45.0, -30.0]),
                                       np.array([15.0, 100.0]), np.array([300.0, 700.0]))
out += list(ne)
if os.environ.get("DENSORA_MAPDIR"):
    out.append(DensoraIonosonde.densoraionosonde(300.0, 45.0, 15.0, 1, 100.0, 7.0, 5, 2015, 7, 0))
    _, g = grid.gridcalculation(300.0, 30.0, 60.0, 10.0, -10.0, 30.0, 10.0,
                                2015, 1, 5, 7, 0, 7.0, 100.0)
    out += list(np.ravel(g))
print("RESULT" + json.dumps([float(x).hex() for x in out]))
"""


def six_modules(cwd, mapdir):
    env = dict(os.environ)
    if mapdir:
        env["DENSORA_MAPDIR"] = str(mapdir)
    r = subprocess.run([sys.executable, "-c", SIX_MODULES], cwd=cwd, env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return [ln for ln in r.stdout.splitlines() if ln.startswith("RESULT")][-1]


def test_data_copy_then_the_six_modules(data_dir, tmp_path):
    pytest.importorskip("Densora")
    dest = tmp_path / "copy" / "here"
    r = densora_cli("data", "copy", dest, cwd=tmp_path, env=no_data_env())
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(dest)) == sorted(DATA_FILES)
    for name in DATA_FILES:
        assert (dest / name).read_bytes() == (data_dir / name).read_bytes(), name
    mapdir = data_dir / "maps" if (data_dir / "maps").is_dir() else None
    linked = tmp_path / "linked"
    linked.mkdir()
    for name in DATA_FILES:
        (linked / name).symlink_to(data_dir / name)
    assert six_modules(dest, mapdir) == six_modules(linked, mapdir)


def test_data_copy_is_all_or_nothing(tmp_path):
    dest = tmp_path / "d"
    dest.mkdir()
    (dest / "modip.asc").write_text("old\n")
    (dest / "ccir17.asc").mkdir()  # cannot be replaced by a file
    (dest / "ccir17.asc" / "x").write_text("keep")
    r = densora_cli("data", "copy", dest, cwd=tmp_path, env=no_data_env())
    assert r.returncode == 1 and "densora: error:" in r.stderr
    assert sorted(os.listdir(dest)) == ["ccir17.asc", "modip.asc"]
    assert (dest / "modip.asc").read_text() == "old\n"


def test_bundled_set_from_a_zipped_package(tmp_path):
    # A package imported from a zip has no directory to read: the files are
    # written out once into a private scratch directory.
    import densora_tools
    src = Path(densora_tools.__file__).parent
    z = tmp_path / "pkg.zip"
    with zipfile.ZipFile(z, "w") as f:
        for p in src.rglob("*"):
            if p.is_file() and "__pycache__" not in p.parts:
                f.write(p, Path("densora_tools") / p.relative_to(src))
    code = """
import json, sys
sys.path.insert(0, sys.argv[1])
import densora_tools.datadir as dd
assert dd.__file__.startswith(sys.argv[1]), dd.__file__
d = dd.bundled_data_dir()
assert dd.bundled_data_dir() is d
print(json.dumps([str(d), {n: (d / n).read_bytes().hex() for n in dd.BUNDLED_FILES}]))
"""
    r = subprocess.run([sys.executable, "-c", code, str(z)], cwd=tmp_path,
                       env=no_data_env(), capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    where, files = json.loads(r.stdout)
    for name in DATA_FILES:
        assert bytes.fromhex(files[name]) == (src / "data" / name).read_bytes()
    assert not Path(where).exists()  # removed when the process ended


def test_writable_data_directory_never_writes_into_the_package(tmp_path, monkeypatch):
    # The slant module's report goes into a scratch directory of links, not
    # into the installed package, even where the package can be written.
    from densora_tools import data_directory
    monkeypatch.delenv("DENSORA_DATA", raising=False)
    monkeypatch.chdir(tmp_path)
    bundled = datadir.bundled_data_dir()
    with data_directory(writable=True) as d:
        assert d != bundled and Path.cwd() == d
        assert (d / "modip.asc").resolve() == bundled / "modip.asc"
    assert Path.cwd() == tmp_path and not d.exists()
    with data_directory() as d:
        assert d == bundled
