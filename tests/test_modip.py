"""The modip grid: the free-format file, the guard rows and columns, and the
third-order interpolation."""
import math
import random

import numpy as np
import pytest

import reference as ref

Densora = pytest.importorskip("Densora")


def file_values(fn):
    """37 x 37 file values: row k (latitude -90 + 5 (k - 1)), column j
    (longitude -180 + 10 j)."""
    lat = -90.0 + 5.0 * np.arange(37)
    lon = -180.0 + 10.0 * np.arange(37)
    return fn(lat[:, None], lon[None, :])


def distinct(lat, lon):
    return 100.0 * (lat + 90) / 5 + (lon + 180) / 10 + 0.25


def linear(lat, lon):
    return 0.5 * lat - 0.03 * lon + 2.0


def write_grid(path, vals, rows=None, header="modip 1 2 3 header, ignored\n"):
    """rows(k, texts) may split or extend the text of row k."""
    lines = []
    for k in range(37):
        items = ["%.6f" % v for v in vals[k]]
        lines += rows(k, items) if rows else [" ".join(items)]
    path.write_text(header + "\n".join(lines) + "\n")


def load(name="m.asc"):
    g = np.full((40, 39), -999.0, order="F")
    assert Densora.modin(name, g) is None
    return g


def at(g, i, j):
    """pmodip(i, j): latitude index i = 0..39, longitude index j = -1..37."""
    return g[i, j + 1]


@pytest.fixture
def grid_dir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_file_rows_and_guard_cells(grid_dir):
    vals = file_values(distinct)
    write_grid(grid_dir / "m.asc", vals)
    g = load()
    assert np.array_equal(g[1:38, 1:38], vals)
    for j in range(37):
        o = (j + 18) % 36
        assert at(g, 0, j) == at(g, 2, o)
        assert at(g, 38, j) == at(g, 36, o)
        assert at(g, 39, j) == at(g, 35, o)
    for i in range(40):
        assert at(g, i, -1) == at(g, i, 35)
        assert at(g, i, 37) == at(g, i, 1)
    assert at(g, 0, 0) == at(g, 2, 18)
    assert at(g, 39, 5) == at(g, 35, 23)
    assert at(g, 17, -1) == at(g, 17, 35)
    assert at(g, 0, -1) == at(g, 2, 17)  # corners take the wrapped guard rows
    assert not np.any(g == -999.0)


def split_rows(k, items):
    # Uneven pieces, commas, tabs and blank lines inside a row.
    return [", ".join(items[:5]), "\t".join(items[5:6]), "",
            " ".join(items[6:30]) + ",", " , ".join(items[30:])]


def extended_rows(k, items):
    return [" ".join(items) + " 1.0 2.0 junk"]


@pytest.mark.parametrize("rows", [split_rows, extended_rows])
def test_row_layouts_load_the_same_grid(grid_dir, rows):
    vals = file_values(distinct)
    write_grid(grid_dir / "plain.asc", vals)
    write_grid(grid_dir / "other.asc", vals, rows=rows)
    with open(grid_dir / "other.asc", "a") as f:
        f.write("anything after row 37 is ignored\n")
    assert np.array_equal(load("plain.asc"), load("other.asc"))


@pytest.mark.parametrize("mutate,where", [
    (lambda lines: lines.__setitem__(5, "1.2.3 " + lines[5].split(None, 1)[1]), "line 6"),
    (lambda lines: lines.__setitem__(3, lines[3] + " 3.0.0"), None),  # ignored
    (lambda lines: lines.__setitem__(37, " ".join(lines[37].split()[:36])), "line 39"),
    (lambda lines: lines.__delitem__(slice(30, None)), "line 31"),
    (lambda lines: lines.clear(), "line 1"),
])
def test_malformed_files_leave_the_grid_alone(grid_dir, mutate, where):
    write_grid(grid_dir / "good.asc", file_values(distinct))
    lines = (grid_dir / "good.asc").read_text().splitlines()
    mutate(lines)
    (grid_dir / "bad.asc").write_text("\n".join(lines) + ("\n" if lines else ""))
    if where is None:
        assert np.array_equal(load("bad.asc"), load("good.asc"))
        return
    g = np.full((40, 39), -999.0, order="F")
    with pytest.raises(ValueError) as err:
        Densora.modin("bad.asc", g)
    assert "bad.asc" in str(err.value) and where in str(err.value)
    assert np.all(g == -999.0)


def test_missing_file(grid_dir):
    g = np.zeros((40, 39), order="F")
    with pytest.raises(FileNotFoundError, match="nothere.asc"):
        Densora.modin("nothere.asc", g)
    with pytest.raises(OSError, match="sub"):
        (grid_dir / "sub").mkdir()
        Densora.modin("sub", g)


def test_finter3_cases():
    z = np.array([1.0, 2.5, -3.0, 7.0])
    assert Densora.finter3(z, 0.0) == 2.5
    assert Densora.finter3(z, 1e-11) == 2.5
    assert Densora.finter3(z, 1.0) == pytest.approx(-3.0, abs=1e-15)
    assert Densora.finter3(z, 0.5) == pytest.approx((9 * (2.5 - 3.0) - (1.0 + 7.0)) / 16, rel=1e-15)
    # The cubic through the four points reproduces a cubic exactly.
    p = np.poly1d([0.3, -1.2, 0.7, 2.0])
    zc = p(np.array([-1.0, 0.0, 1.0, 2.0]))
    for x in (0.1, 0.37, 0.9, -0.5, 1.5):
        assert Densora.finter3(zc, x) == pytest.approx(p(x), rel=1e-13)


def test_amodip_reproduces_a_linear_field(grid_dir):
    write_grid(grid_dir / "m.asc", file_values(linear))
    g = load()
    rng = np.random.default_rng(1)
    for lat, lon in zip(rng.uniform(-84.9, 79.9, 200), rng.uniform(-169.9, 159.9, 200)):
        assert Densora.amodip(g, lat, lon) == pytest.approx(linear(lat, lon), abs=1e-12)
        # Longitudes one turn apart and 0..360 against -180..180 agree.
        assert Densora.amodip(g, lat, lon + 360.0) == pytest.approx(linear(lat, lon), abs=1e-12)


def test_amodip_edges(grid_dir):
    vals = file_values(distinct)
    vals[:, 36] += 1000.0  # the +180 column differs from the -180 column
    write_grid(grid_dir / "m.asc", vals)
    g = load()
    # At +-180 the value is the file's -180 column.
    assert Densora.amodip(g, 0.0, 180.0) == at(g, 19, 0)
    assert Densora.amodip(g, 0.0, -180.0) == at(g, 19, 0)
    assert Densora.amodip(g, 0.0, 0.0) == Densora.amodip(g, 0.0, 360.0) == at(g, 19, 18)
    # At the poles only the pole row enters.
    for lat, row in [(90.0, 37), (-90.0, 1)]:
        for lon in (3.0, 47.5, -123.4):
            y = (math.fmod(lon + 360, 360) + 180) / 10
            jj = int(y)
            j1 = jj - 2 + (36 if jj - 2 < 0 else 0)
            j1 -= 36 if j1 > 33 else 0
            z = np.array([at(g, row, j1 + k) for k in range(1, 5)])
            assert Densora.amodip(g, lat, lon) == Densora.finter3(z, y - jj)
    # Within 1e-9 of a pole counts as the pole; beyond it is an error.
    assert Densora.amodip(g, 90.0 + 1e-10, 10.0) == Densora.amodip(g, 90.0, 10.0)
    assert Densora.amodip(g, -90.0 - 1e-10, 10.0) == Densora.amodip(g, -90.0, 10.0)
    for lat in (90.001, -91.0, math.inf, -math.inf):
        with pytest.raises(ValueError, match="alat"):
            Densora.amodip(g, lat, 10.0)
    for lat, lon in [(math.nan, 0.0), (0.0, math.nan), (0.0, math.inf), (10.0, -math.inf)]:
        assert math.isnan(Densora.amodip(g, lat, lon))
    # Any finite longitude stays within the grid.
    for lon in (-1000.0, -360.5, 1e6, 1e300, -1e300):
        assert math.isfinite(Densora.amodip(g, 45.0, lon))


def test_real_grid_sample_values(data_dir, grid_dir):
    (grid_dir / "modip.asc").symlink_to(data_dir / "modip.asc")
    g = load("modip.asc")
    assert Densora.amodip(g, 0.0, 0.0) == pytest.approx(-25.225, abs=1e-9)
    assert Densora.amodip(g, -30.0, -60.0) == pytest.approx(-31.663, abs=1e-9)
    assert Densora.amodip(g, 45.0, 15.0) == pytest.approx(51.691, abs=1e-3)
    assert Densora.amodip(g, 90.0, 77.0) == pytest.approx(90.0, abs=1e-9)
    assert Densora.amodip(g, -75.0, -75.0) == pytest.approx(Densora.amodip(g, -75.0, 285.0), abs=1e-9)


def test_numbers_read_exactly_as_decimal_text(tmp_path, monkeypatch):
    """Every value reads as the correctly rounded double of its text: short
    plain decimals, long mantissas, exponents, D exponents, signs."""
    rng = np.random.default_rng(3)
    texts = []
    for k in range(37 * 37):
        kind = k % 6
        if kind == 0:
            t = f"{rng.uniform(-90, 90):.3f}"
        elif kind == 1:
            t = repr(float(rng.uniform(-1, 1)))  # 17 significant digits
        elif kind == 2:
            t = f"{rng.uniform(-9, 9):.8E}"
        elif kind == 3:
            t = f"{rng.uniform(0, 1):.20f}"
        elif kind == 4:
            t = f"{rng.integers(-99999, 99999)}"
        else:
            t = f"{rng.uniform(-9, 9):.6e}".replace("e", "D")
        texts.append(t)
    rows = [" ".join(texts[r * 37:(r + 1) * 37]) for r in range(37)]
    monkeypatch.chdir(tmp_path)
    (tmp_path / "exact.asc").write_text("header\n" + "\n".join(rows) + "\n")
    grid = np.zeros((40, 39), order="F")
    Densora.modin("exact.asc", grid)
    want = np.array([float(t.replace("D", "E")) for t in texts]).reshape(37, 37)
    assert np.array_equal(grid[1:38, 1:38], want)


def test_amodip_to_the_last_bit(real_maps):
    grid = real_maps[0]
    rng = random.Random(8)
    points = [(lat, lon) for lat in (-90.0, 0.0, 90.0) for lon in (-360.0, -180.0, 0.0, 180.0, 360.0)]
    points += [(rng.uniform(-90, 90), rng.uniform(-360, 720)) for _ in range(1000)]
    assert [p for p in points if Densora.amodip(grid, *p) != ref.amodip(grid, *p)] == []
