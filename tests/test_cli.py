"""The `densora` command run as a subprocess, and the notebook API."""
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest


REPO_PYTHON = str(Path(__file__).resolve().parents[1] / "python")


def densora(*args, cwd=None, env=None, timeout=300):
    e = dict(os.environ)
    e["PYTHONPATH"] = os.pathsep.join(
        [REPO_PYTHON] + [p for p in e.get("PYTHONPATH", "").split(os.pathsep) if p])
    e.pop("DENSORA_DEBUG", None)
    if env:
        e.update(env)
    return subprocess.run([sys.executable, "-m", "densora_tools.cli", *map(str, args)],
                          cwd=cwd, env=e, capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


try:
    import matplotlib  # noqa: F401
    HAVE_MPL = True
except ImportError:
    HAVE_MPL = False


def plot_args(path):
    """--plot PATH when matplotlib (the plot extra) is installed."""
    return ["--plot", path] if HAVE_MPL else []


def png_size(path):
    if not HAVE_MPL:
        return None

    b = Path(path).read_bytes()
    assert b[:8] == b"\x89PNG\r\n\x1a\n" and b[12:16] == b"IHDR"
    return struct.unpack(">II", b[16:24])


def parse_profile(out):
    head = {}
    rows = []
    for ln in out.splitlines():
        if ln.startswith("# foF2"):
            t = ln.split()
            head = dict(fof2=float(t[2]), hmf2=float(t[5]), nmf2=float(t[8]))
        elif ln.startswith("# vertical content"):
            head["vtec"] = float(ln.split(":")[1].split()[0])
        elif ln and not ln.startswith("#"):
            rows.append([float(x) for x in ln.split()])
    return head, np.array(rows)


@pytest.fixture
def models():
    pytest.importorskip("Densora")


@pytest.fixture
def data_copy(data_dir, tmp_path):
    """A writable copy of the data directory, for damaging."""
    d = tmp_path / "data"
    shutil.copytree(data_dir, d, ignore=shutil.ignore_patterns("README.md"))
    for p in d.rglob("*"):
        p.chmod(0o644 if p.is_file() else 0o755)
    return d


# ---------------------------------------------------------------------------
# profile

def test_profile_and_plot(models, data_dir, tmp_path):
    png = tmp_path / "p.png"
    r = densora("profile", "--data", data_dir, "--lat", 45, "--lon", 15, "--month", 4,
                "--ut", 12, "--flux", 100, "--step", 2, *plot_args(png), cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    head, tab = parse_profile(r.stdout)
    h, n = tab[:, 0], tab[:, 1]
    assert h[0] == 60 and h[-1] == 2000 and np.all(np.diff(h) == 2)
    hpk = h[np.argmax(n)]
    assert 200 < hpk < 500
    assert abs(hpk - head["hmf2"]) <= 2.0
    # The peak density is NmF2 (E and F1 add little there), foF2 from NmF2.
    assert n.max() == pytest.approx(head["nmf2"], rel=0.05)
    assert head["fof2"] == pytest.approx(np.sqrt(head["nmf2"] / 1.24e10), rel=1e-3)
    assert 1.0 < head["fof2"] < 20.0
    assert np.all(n >= 0)
    # Content of the printed table, integrated by hand.
    vt = np.sum((n[1:] + n[:-1]) / 2 * np.diff(h) * 1e3) / 1e15
    assert head["vtec"] == pytest.approx(vt, rel=1e-4)
    if HAVE_MPL:
        w, hgt = png_size(png)
        assert w > 100 and hgt > 100


def test_profile_uses_DENSORA_DATA_then_the_bundled_set(models, data_dir, tmp_path):
    r1 = densora("profile", "--step", 50, cwd=tmp_path, env={"DENSORA_DATA": str(data_dir)})
    # Files in the working directory play no part; the bundled set is the same data.
    (tmp_path / "modip.asc").write_text("not a grid\n")
    r2 = densora("profile", "--step", 50, cwd=tmp_path, env={"DENSORA_DATA": ""})
    assert r1.returncode == 0 and r2.returncode == 0, r1.stderr + r2.stderr
    assert r1.stdout == r2.stdout
    (tmp_path / "empty").mkdir()
    r3 = densora("profile", "--step", 50, cwd=tmp_path, env={"DENSORA_DATA": "empty"})
    assert r3.returncode == 1 and "modip.asc" in r3.stderr


@pytest.mark.parametrize("args,message", [
    (["--flux", 50], "below 63"),
    (["--month", 13], "month"),
    (["--lat", 95], "lat = 95.0 is outside -90..90"),
])
def test_profile_bad_input_is_an_error_not_a_process_end(models, data_dir, args, message):
    r = densora("profile", "--data", data_dir, *args)
    assert r.returncode == 1
    assert message in r.stderr and "Traceback" not in r.stderr


def test_profile_flux_above_cap_noted_once(models, data_dir):
    r = densora("profile", "--data", data_dir, "--flux", 250, "--step", 100)
    r193 = densora("profile", "--data", data_dir, "--flux", 193, "--step", 100)
    assert r.returncode == 0
    assert r.stderr.count("193") == 2 and "WARNING" not in r.stdout
    assert r.stdout.split("\n", 1)[1] == r193.stdout.split("\n", 1)[1]


def test_missing_data_directory(models, tmp_path):
    r = densora("profile", "--data", tmp_path / "nowhere")
    assert r.returncode == 1 and "does not exist" in r.stderr


# ---------------------------------------------------------------------------
# stec

def test_stec_vertical_matches_profile_content(models, data_dir, tmp_path):
    """The slant module's vertical ray integrates the same profile that the
    profile command prints: two integrators, one model."""
    pytest.importorskip("slantDensora")
    r = densora("stec", "--data", data_dir, "--from", 45, 15, 0, "--to", 45, 15, 2000,
                "--month", 4, "--ut", 12, "--flux", 100, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    last = r.stdout.strip().splitlines()[-1].split()
    tec = float(last[1])
    # The content in 10^15 m^-2, and in TECU (10^16 m^-2) beside it.
    assert last[2] == "x10^15" and last[5] == "TECU)"
    assert float(last[4].lstrip("(")) == pytest.approx(tec / 10, abs=1e-5)
    p = densora("profile", "--data", data_dir, "--hmin", 0, "--hmax", 2000, "--step", 1)
    head, _ = parse_profile(p.stdout)
    assert tec == pytest.approx(head["vtec"], rel=0.01)
    # The shared data directory is read-only: the report went elsewhere.
    assert not (tmp_path / "fort.16").exists()


def test_stec_slant_longer_than_vertical(models, data_dir):
    pytest.importorskip("slantDensora")

    def stec(*to):
        r = densora("stec", "--data", data_dir, "--from", 0, 0, 0, "--to", *to)
        assert r.returncode == 0, r.stderr
        return float(r.stdout.strip().splitlines()[-1].split()[1])
    vert = stec(0, 0, 20000)
    slant = stec(0, 30, 20000)
    assert 0 < vert < slant < 4 * vert


def test_stec_ray_below_surface_fails_cleanly(models, data_dir):
    pytest.importorskip("slantDensora")
    r = densora("stec", "--data", data_dir, "--from", 0, 0, 300, "--to", 0, 180, 300)
    assert r.returncode == 1 and "Traceback" not in r.stderr


# ---------------------------------------------------------------------------
# map

def test_density_map(models, data_dir, tmp_path):
    pytest.importorskip("DensoraVectorInput")
    png, txt = tmp_path / "m.png", tmp_path / "m.txt"
    r = densora("map", "--data", data_dir, "--height", 300, "--ut", 12, "--step", 10,
                *plot_args(png), "--save", txt)
    assert r.returncode == 0, r.stderr
    v = np.loadtxt(txt)
    assert v.shape == (19, 37)
    assert np.all(v > 0) and v.max() < 1e13
    lats = np.arange(-90, 91, 10.0)
    lons = np.arange(-180, 181, 10.0)
    i, j = np.unravel_index(np.argmax(v), v.shape)
    # At 12 UT the densest F region is on the day side, at low latitudes.
    assert abs(lats[i]) <= 40 and 7 <= 12 + lons[j] / 15 <= 19
    # -180 and +180 are the same meridian.
    assert np.allclose(v[:, 0], v[:, -1], rtol=1e-9)
    png_size(png)
    assert "\r" not in r.stderr     # no progress bar without a terminal


def test_density_map_agrees_with_point_model(models, data_dir):
    pytest.importorskip("DensoraVectorInput")
    from densora_tools import data_directory, density_map
    import Densora
    lats, lons = np.array([-30.0, 0.0, 50.0]), np.array([-120.0, 10.0, 100.0])
    with data_directory(data_dir):
        _, _, v = density_map(350.0, 7, 3.5, 120.0, lats, lons)
        want = [[Densora.densora(350.0, a, b, 7, 120.0, 3.5) for b in lons] for a in lats]
    assert np.array_equal(v, np.array(want))


@pytest.mark.parametrize("args,message", [
    (["map", "--height", "nan"], "argument --height: not a finite number: 'nan'"),
    (["profile", "--lat", "inf"], "argument --lat: not a finite number: 'inf'"),
    (["stec", "--from", 0, 0, "nan", "--to", 0, 0, 100], "argument --from: not a finite number"),
])
def test_non_finite_options_are_refused(models, data_dir, args, message):
    r = densora(*args, "--data", data_dir)
    assert r.returncode == 2 and message in r.stderr and r.stdout == ""


def test_map_step_that_does_not_add_up_in_binary(models, data_dir, tmp_path):
    """0.45 degrees: 400 steps from pole to pole, the last node at 90 exactly."""
    txt = tmp_path / "m.txt"
    r = densora("map", "--data", data_dir, "--hmf2", "--step", 0.45, "--save", txt)
    assert r.returncode == 0, r.stderr
    assert np.loadtxt(txt).shape == (401, 801)


def test_fof2_map(models, data_dir, tmp_path):
    png = tmp_path / "f.png"
    r = densora("map", "--data", data_dir, "--fof2", "--step", 15, *plot_args(png))
    assert r.returncode == 0, r.stderr
    assert "foF2" in r.stdout
    mx = float(r.stdout.splitlines()[1].split()[2])
    assert 5.0 < mx < 20.0
    png_size(png)


# ---------------------------------------------------------------------------
# data

def test_data_check_real_data(models, data_dir):
    r = densora("data", "check", data_dir)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = r.stdout.splitlines()
    names = [ln.split(":")[0] for ln in lines]
    assert "modip.asc" in names and "R12.dat" in names
    assert sum(n.startswith("ccir") for n in names) == 12
    assert sum(n.startswith("maps/") for n in names) == 4
    assert all(ln.endswith(": ok") for ln in lines)


TRUNCATED = [
    # file, lines kept, (the model reader's words, the layout check's words)
    ("ccir14.asc", 300, ("line 301", "ends after line 300")),
    ("modip.asc", 20, ("line 21", "ends in row 20 of 37")),
    ("maps/hmF2_assim_IS_SCM_2015-005-07-15.dat", 30, ("line 31", "ends after row 29 of 41")),
]


def _truncate(d, name, keep):
    p = d / name
    p.write_text("".join(p.read_text().splitlines(True)[:keep]))


@pytest.mark.parametrize("name,keep,where", TRUNCATED)
def test_data_check_finds_truncated_file(data_copy, name, keep, where):
    _truncate(data_copy, name, keep)
    r = densora("data", "check", data_copy)
    assert r.returncode == 1
    bad = [ln for ln in r.stdout.splitlines() if not ln.endswith(": ok")]
    assert len(bad) == 1 and bad[0].startswith(name + ":")
    assert any(w in bad[0] for w in where)


def test_data_check_without_modules_checks_layout(data_copy, monkeypatch):
    """Without importable modules the layout checks still find the faults."""
    from densora_tools import check
    monkeypatch.setattr(check, "_run_child",
                        lambda code, cwd: (None, "module cannot be imported"))
    for name, keep, _ in TRUNCATED:
        _truncate(data_copy, name, keep)
    res = {r.name: r for r in check.check_directory(data_copy)}
    for name, _, where in TRUNCATED:
        assert not res[name].ok and where[1] in res[name].message
    assert res["ccir11.asc"].ok and "layout only" in res["ccir11.asc"].note


@pytest.mark.parametrize("name, limit", [
    ("modip.asc", 4096), ("R12.dat", 4096),
    ("maps/foF2_assim_IS_SCM_2015-005-07-00.dat", 16384)])
def test_data_check_refuses_a_line_beyond_the_readers_bound(data_copy, monkeypatch, name, limit):
    """Blanks after the numbers are harmless, but not beyond the length the
    model's readers take: such a file (or one with no line end) is no data
    file, and the check reads no more of it than that bound."""
    from densora_tools import check
    monkeypatch.setattr(check, "_run_child",
                        lambda code, cwd: (None, "module cannot be imported"))
    p = data_copy / name
    lines = p.read_text().split("\n")
    lines[2] = lines[2].ljust(limit + 1)
    p.write_text("\n".join(lines))
    bad = [r for r in check.check_directory(data_copy) if not r.ok]
    assert [(r.name, r.message) for r in bad] == [
        (name, f"{name}, line 3: line longer than {limit} characters")]


def test_data_check_bad_field_and_missing_file(data_copy):
    p = data_copy / "ccir19.asc"
    lines = p.read_text().split("\n")
    lines[99] = lines[99][:20] + "#" + lines[99][21:]
    p.write_text("\n".join(lines))
    (data_copy / "ccir20.asc").unlink()
    r = densora("data", "check", data_copy)
    assert r.returncode == 1
    out = dict(ln.split(": ", 1) for ln in r.stdout.splitlines())
    assert "line 100" in out["ccir19.asc"]
    assert "missing" in out["ccir20.asc"]
    assert out["ccir21.asc"] == "ok"


def test_data_import_and_modip_commands(data_dir, tmp_path):
    r = densora("data", "import", data_dir, tmp_path / "d")
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "d" / "ccir11.asc").read_bytes() == (data_dir / "ccir11.asc").read_bytes()
    assert r.stdout.count("16-character") == 12
    bad = densora("data", "import", tmp_path / "nothing", tmp_path / "e")
    assert bad.returncode == 1 and "nothing" in bad.stderr
    pytest.importorskip("ppigrf")
    r = densora("data", "modip", tmp_path / "d", "--epoch", 2010, "--height", 300)
    assert r.returncode == 0, r.stderr
    a = np.loadtxt(tmp_path / "d" / "modip.asc", skiprows=1)
    b = np.loadtxt(data_dir / "modip.asc", skiprows=1)
    assert np.abs(a - b).max() < 0.05


# ---------------------------------------------------------------------------
# notebook API and progress

def test_data_directory_returns_on_error(data_dir, tmp_path, monkeypatch):
    from densora_tools import data_directory
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError):
        with data_directory(data_dir) as d:
            assert Path.cwd() == Path(data_dir).resolve() == d
            raise RuntimeError("boom")
    assert Path.cwd() == tmp_path
    # A read-only directory made writable by a scratch copy of links.
    with data_directory(data_dir, writable=True) as d:
        if not os.access(data_dir, os.W_OK):
            assert d != Path(data_dir).resolve()
            assert (d / "modip.asc").resolve() == (Path(data_dir) / "modip.asc").resolve()
        scratch = d
    assert Path.cwd() == tmp_path
    if scratch != Path(data_dir).resolve():
        assert not scratch.exists()


def test_api_profile_and_slant_contents(models, data_dir):
    pytest.importorskip("slantDensora")
    from densora_tools import profile, slant_contents
    p = profile(-20.0, 300.0, 10, 18.0, 150.0, heights=[100.0, 300.0, 1000.0], data=data_dir)
    assert p.density.shape == (3,) and np.all(p.density > 0)
    start = np.array([[10.0, 20.0, 0.0], [10.0, 20.0, 0.0], [0.0, 0.0, 300.0]])
    end = np.array([[10.0, 20.0, 20000.0], [12.0, 25.0, 20000.0], [0.0, 180.0, 300.0]])
    tec = slant_contents(start, end, 10, 18.0, 150.0, data=data_dir, on_error="nan")
    assert tec.shape == (3,) and np.isnan(tec[2])
    assert 0 < tec[0] < tec[1]
    with pytest.raises(ValueError, match="below 63"):
        slant_contents(start, end, 10, 18.0, 60.0, data=data_dir)


def test_progress_only_on_a_terminal():
    import io
    from densora_tools.progress import Progress

    class Tty(io.StringIO):
        def isatty(self):
            return True
    for stream, drawn in ((Tty(), True), (io.StringIO(), False)):
        with Progress("x", stream=stream) as bar:
            for k in range(1, 11):
                bar(k, 10)
        assert ("100.0%" in stream.getvalue()) is drawn


@pytest.mark.parametrize("step", [0.2, 0.01, 0.03, 0.04, 0.06, 0.09, 0.15, 0.45, 2.5, 7.0])
def test_grid_axes_from_a_node_count(step):
    from densora_tools.api import axis, grid_axes
    lats, lons = grid_axes(step, step)
    n = round(180 / step)
    if abs(180 / step - n) < 1e-9:
        assert lats.size == n + 1 and lats[-1] == 90.0 and lons[-1] == 180.0
    else:
        assert lats.size == int(180 // step) + 1 and lats[-1] < 90.0
    assert lats[0] == -90.0 and lons[0] == -180.0
    assert np.allclose(np.diff(lats), step, rtol=1e-9, atol=0)
    assert np.array_equal(axis(60.0, 2000.0, 5.0), 60.0 + 5.0 * np.arange(389))
    with pytest.raises(ValueError, match="not a finite number"):
        axis(0.0, float("nan"), 1.0)


def test_helpers_never_change_directory_and_run_in_threads(models, data_dir, monkeypatch):
    from concurrent.futures import ThreadPoolExecutor
    from densora_tools import Model, density_map, peak, peak_map, profile, slant_contents

    def refuse(path):
        raise AssertionError(f"chdir({path!r})")
    monkeypatch.setattr(os, "chdir", refuse)
    m = Model(data_dir)
    jobs = [lambda: profile(10.0, 20.0, 3, 6.0, 120.0, heights=[150.0, 300.0], data=data_dir).density,
            lambda: density_map(300.0, 3, 6.0, 120.0, [-10.0, 0.0], [0.0, 90.0], data=m)[2],
            lambda: peak_map(3, 6.0, 120.0, [-10.0, 0.0], [0.0, 90.0], data=m)[2],
            lambda: np.array(peak(10.0, 20.0, 3, 6.0, 120.0, data=m).hmF2),
            lambda: slant_contents([0.0, 0.0, 0.0], [5.0, 5.0, 20000.0], 3, 6.0, 120.0, data=m)]
    want = [j() for j in jobs]
    assert np.array_equal(want[1], m.density([[-10.0], [0.0]], [0.0, 90.0], 300.0, 3, 6.0, 120.0))
    assert want[4][0] == m.stec(0.0, 0.0, 0.0, 5.0, 5.0, 20000.0, 3, 6.0, 120.0)
    with ThreadPoolExecutor(8) as ex:
        got = list(ex.map(lambda j: j(), jobs * 4))
    assert all(np.array_equal(g, w) for g, w in zip(got, want * 4))


# ---------------------------------------------------------------------------
# ionex and validate

def test_ionex_day_reads_back(models, data_dir, tmp_path):
    """The last day of a month: the map at 24 UT is the next month's, as
    time= gives it; the IGS name and grid; values to 0.1 TECU."""
    xr = pytest.importorskip("xarray")  # noqa: F841
    from densora_tools import Model, read_ionex
    r = densora("ionex", "--date", "2020-01-31", "--flux", "71.4", "--interval", "12",
                "--data", data_dir, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "wrote dnsg0310.20i: 3 maps" in r.stdout and r.stderr == ""
    da = read_ionex(tmp_path / "dnsg0310.20i")
    t = np.array(["2020-01-31T00", "2020-01-31T12", "2020-02-01T00"], dtype="datetime64[ns]")
    np.testing.assert_array_equal(da["time"].values, t)
    lat, lon = 87.5 - 2.5 * np.arange(71), -180.0 + 5.0 * np.arange(73)
    np.testing.assert_array_equal(da["lat"].values, lat)
    np.testing.assert_array_equal(da["lon"].values, lon)
    want = Model(data_dir).vtec(lat[None, :, None], lon[None, None, :],
                                time=t[:, None, None], flux=71.4)
    assert np.max(np.abs(da.values - want)) <= 0.05 + 1e-9
    assert da.attrs["interval"] == 43200 and "Densora" in da.attrs["description"]
    r = densora("ionex", "--date", "2020-01-31", "--flux", "71.4", "--interval", "24",
                "--out", tmp_path / "day.i.gz", "--data", data_dir)
    assert r.returncode == 0, r.stderr
    assert read_ionex(tmp_path / "day.i.gz").shape == (2, 71, 73)


@pytest.mark.parametrize("args, expected", [
    (["--date", "2020-02-30"], "not a date"),
    (["--date", "2020-01-08", "--flux", "nan"], "not a finite number"),
    (["--date", "2020-01-08", "--flux", "63", "--interval", "0"], "--interval"),
    (["--date", "2020-01-08", "--flux", "63", "--interval", "0.0001"], "--interval"),
    (["--date", "2020-01-08", "--flux", "50"], "below 63"),
])
def test_ionex_refusals(models, data_dir, tmp_path, args, expected):
    r = densora("ionex", *args, "--data", data_dir, cwd=tmp_path)
    assert r.returncode != 0 and expected in r.stderr, r.stderr
    assert list(tmp_path.iterdir()) == []


def _tec_maps(path):
    """The TEC maps of an IONEX file with 0.1 TECU values, read plainly."""
    import gzip
    lines = gzip.open(path, "rt").read().split("\n")
    out, i = [], 0
    while i < len(lines):
        label = lines[i][60:].strip()
        if label == "START OF TEC MAP":
            out.append([])
        elif label == "LAT/LON1/LON2/DLON/H":
            row = []
            while len(row) < 73:
                i += 1
                row += [int(lines[i][k:k + 5]) for k in range(0, len(lines[i].rstrip()), 5)]
            out[-1].append(row)
        elif label == "START OF RMS MAP":
            break
        i += 1
    return np.array(out) / 10.0


def test_validate_on_a_real_map(models, data_dir, validation_dir, tmp_path):
    """The printed figures within half a unit of their last digit of the
    statistics computed here from the file's text and one Model.vtec call:
    weights cos(lat), the 180 meridian (a repeat of -180) left out."""
    pytest.importorskip("xarray")
    from densora_tools import Model
    path = tmp_path / "casg0010.99i.gz"
    shutil.copy(validation_dir / "ionex" / path.name, path)
    r = densora("validate", path, "--flux", "143.2", *plot_args(tmp_path / "v.png"),
                "--data", data_dir)
    assert r.returncode == 0, r.stderr
    assert "flux 143.2" in r.stdout and "12 maps 1999-01-01T01:00" in r.stdout
    table = {}
    for ln in r.stdout.splitlines():
        if ln[:1] not in ("#", "b") and ln.strip():
            *band, nodes, mean, bias, rms, corr, ratio = ln.split()
            table[" ".join(band)] = [float(v) for v in (nodes, mean, bias, rms, corr, ratio)]
    assert list(table) == ["all", "|lat| < 30", "30 <= |lat| <= 60", "|lat| > 60"]
    o = _tec_maps(path)
    lat, lon = 87.5 - 2.5 * np.arange(71), -180.0 + 5.0 * np.arange(73)
    t = np.datetime64("1999-01-01T01:00") + np.arange(12) * np.timedelta64(2, "h")
    m = Model(data_dir).vtec(lat[None, :, None], lon[None, None, :],
                             time=t[:, None, None], flux=143.2)
    o, m = o[:, :, :72], m[:, :, :72]
    w = np.broadcast_to(np.cos(np.radians(lat))[None, :, None], o.shape)
    a = np.abs(lat)[None, :, None] * np.ones(o.shape)
    for band, sel in [("all", a <= 90), ("|lat| < 30", a < 30),
                      ("30 <= |lat| <= 60", (a >= 30) & (a <= 60)), ("|lat| > 60", a > 60)]:
        mo, oo, wo = m[sel], o[sel], w[sel]
        c = np.cov(mo, oo, aweights=wo)
        got = table[band]
        assert got[0] == sel.sum()
        np.testing.assert_allclose(got[1], np.average(oo, weights=wo), atol=0.005 + 1e-9)
        np.testing.assert_allclose(got[2], np.average(mo - oo, weights=wo), atol=0.005 + 1e-9)
        np.testing.assert_allclose(got[3], np.sqrt(np.average((mo - oo) ** 2, weights=wo)),
                                   atol=0.005 + 1e-9)
        np.testing.assert_allclose(got[4], c[0, 1] / np.sqrt(c[0, 0] * c[1, 1]),
                                   atol=0.0005 + 1e-9)
        if np.lib.NumpyVersion(np.__version__) >= "2.0.0":
            pos = oo > 0
            med = np.quantile(mo[pos] / oo[pos], 0.5, weights=wo[pos], method="inverted_cdf")
            np.testing.assert_allclose(got[5], med, atol=0.0005 + 1e-9)
    if HAVE_MPL:
        assert png_size(tmp_path / "v.png") is not None


def test_validate_flux(models, data_dir, validation_dir, tmp_path):
    """--flux is required; auto takes the date's flux where the solar flux
    table is installed and says plainly that it is missing otherwise."""
    import importlib.util
    path = tmp_path / "casg0010.99i.gz"
    shutil.copy(validation_dir / "ionex" / path.name, path)
    r = densora("validate", path, "--data", data_dir)
    assert r.returncode == 2 and "--flux" in r.stderr
    r = densora("validate", path, "--flux", "auto", "--data", data_dir)
    if importlib.util.find_spec("densora_tools.solar") is None:
        assert r.returncode == 1 and "needs the solar flux table" in r.stderr
    else:
        assert r.returncode == 0, r.stderr
        assert "81-day mean" in r.stdout
