"""DensoraIonosonde_gridProcessing: header values, whole-map loading, the
in-memory interpolation and the grid driver."""
import math
import os

import numpy as np
import pytest

from reference import bilinear
from test_assimilated_point import (MSG, STAMP, fields, header_line, map_name,
                                    maps, padded, stdout_lines, write_map)

G = pytest.importorskip("DensoraIonosonde_gridProcessing")

EPOCH = dict(iyear=2015, idoy=5, ihour=7, iminute=0)
CAP = ["***WARNING! Solar flux limit F=193 (R12=150) exceeded.",
       " Densora saturates F to 193 units",
       " (ITU-R P.1239 reccomendation)."]


def grid(minlat, maxlat, latstep, minlon, maxlon, lonstep, imonth=3, utchour=12.0,
         solarflux=120.0, height=300.0):
    return G.gridcalculation(height, minlat, maxlat, latstep, minlon, maxlon, lonstep,
                             EPOCH["iyear"], imonth, EPOCH["idoy"], EPOCH["ihour"],
                             EPOCH["iminute"], utchour, solarflux)


def global_maps(mapdir, step=30.0):
    """A coarse global pair of maps on one grid."""
    n_lat, n_lon = int(180 / step) + 1, int(360 / step) + 1
    f = fields(n_lat, n_lon)
    write_map(mapdir / map_name("foF2"), 4.0 + f / f.max() * 8.0, -90.0, step, -180.0, step)
    write_map(mapdir / map_name("hmF2"), 260.0 + f / f.max() * 100.0, -90.0, step, -180.0, step)


# --------------------------------------------------------------- headers --

def test_header_values_are_returned(maps):
    path = write_map(maps / "f.dat", fields(3, 4), -10.0, 2.5, 20.0, 5.0)
    got = G.readheader(str(path))
    assert [float(v) for v in got] == [3, 4, -5.0, -10.0, 2.5, 35.0, 20.0, 5.0]
    assert [type(v) for v in got[:2]] == [int, int]


BASE = ("minLat_degN =-90.0, maxLat_degN = 90.0, minLon_degE ={minlon}, maxLon_degE ={maxlon}, "
        "stepLat_deg = 2.50, stepLon_deg = 2.50, Size: Lat.={nlat}Px,  Lon.={nlon}Px")


@pytest.mark.parametrize("parts, want", [
    # Three digits directly after "Lon.=" are read; after a blank only two.
    (dict(nlon="145"), dict(maxindlon=145)),
    (dict(nlon=" 145"), dict(maxindlon=14)),
    # Six characters of the first longitude, five of the last.
    (dict(minlon="-179.95"), dict(minlon=-179.9)),
    (dict(maxlon="179.95"), dict(maxlon=179.9)),
    # Without a decimal point the last two digits are the fraction.
    (dict(minlon="-18000"), dict(minlon=-180.0)),
    # Short counts padded with blanks.
    (dict(nlat="41 "), dict(maxindlat=41)),
])
def test_header_field_widths(maps, parts, want):
    fmt = dict(minlon="-180.0", maxlon="180.0", nlat=" 73", nlon="145")
    fmt.update(parts)
    (maps / "f.dat").write_text(BASE.format(**fmt) + "\n")
    names = ["maxindlat", "maxindlon", "maxlat", "minlat", "steplat", "maxlon", "minlon", "steplon"]
    got = dict(zip(names, G.readheader(str(maps / "f.dat"))))
    for k, v in want.items():
        assert got[k] == pytest.approx(v, abs=1e-12), k


def test_long_style_header_of_the_real_regional_map(data_cwd):
    got = G.readheader(map_name("foF2", "2015-005-07-15"))
    assert [float(v) for v in got] == [41, 51, 70.0, 30.0, 1.0, 40.0, -10.0, 1.0]


def test_missing_header_file(maps, capsys):
    with pytest.raises(FileNotFoundError, match="nothere"):
        G.readheader(str(maps / "nothere.dat"))
    assert stdout_lines(capsys) == [MSG + padded(maps / "nothere.dat")]


# --------------------------------------------------------------- loading --

def test_load_fills_only_the_map_rows_and_columns(maps):
    vals = fields(3, 4)
    path = write_map(maps / "f.dat", vals, -10.0, 2.5, 20.0, 5.0)
    a = G.readcompletefof2array(0.0, 0.0, 3, 4, 0, 0, 0.0, 0, 0, 0.0, str(path))
    assert a.shape == (73, 145) and a.flags["F_CONTIGUOUS"]
    assert np.array_equal(a[:3, :4], vals) and not a[3:, :].any() and not a[:, 4:].any()


@pytest.mark.parametrize("nlat, nlon, match", [
    (5, 4, r"f\.dat.*line 5"),     # body of 3 rows
    (74, 4, "73 x 145"),
    (3, 146, "73 x 145"),
])
def test_load_errors(maps, nlat, nlon, match):
    path = write_map(maps / "f.dat", fields(3, 4), -10.0, 2.5, 20.0, 5.0)
    with pytest.raises(ValueError, match=match):
        G.readcompletehmf2array(0.0, 0.0, nlat, nlon, 0, 0, 0.0, 0, 0, 0.0, str(path))


def test_load_of_a_missing_file(maps, capsys):
    with pytest.raises(FileNotFoundError):
        G.readcompletehmf2array(0.0, 0.0, 3, 4, 0, 0, 0.0, 0, 0, 0.0, str(maps / "x.dat"))
    assert stdout_lines(capsys) == [MSG + padded(maps / "x.dat")]


# --------------------------------------------------------- interpolation --

def peak_height(hmf2array, alat, along, n=5, g=(-10.0, 2.5, 20.0, 5.0)):
    """hmF2 as the in-memory chain interpolates it (hm(1) of prepden2)."""
    hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
    fof2array = np.asfortranarray(np.full((73, 145), 8.0))
    G.prepden2(alat, along, 3, 12.0, 120.0, "", "", hm, aep, bb, hmf2array, fof2array,
               g[0], g[1], g[2], g[3], n, n)
    return hm[0]


@pytest.mark.parametrize("alat, along, cell", [
    (-5.0, 30.0, (2, 2)), (-3.75, 31.0, (2, 2)), (0.0, 27.5, (4, 1)),
    (1.5, 24.0, (4, 0)), (-6.0, 43.0, (1, 4)), (0.0, 40.0, (4, 4)),
    (-11.0, 25.0, (0, 1)), (-7.5, 17.0, (1, 0)),
])
def test_in_memory_interpolation(maps, alat, along, cell):
    vals = 250.0 + fields(5, 5)
    a = np.zeros((73, 145), order="F")
    a[:5, :5] = vals
    a[5:, :] = 1e6       # never read: outside the map
    a[:, 5:] = 1e6
    i0, j0 = cell
    p = (along - (j0 * 5.0 + 20.0)) / 5.0
    q = (alat - (i0 * 2.5 - 10.0)) / 2.5
    got = peak_height(a, alat, along)
    assert got == pytest.approx(bilinear(vals, i0, j0, p, q), rel=1e-14)
    if p == 0 and q == 0:
        assert got == vals[i0, j0]


@pytest.mark.parametrize("alat, along", [(-12.6, 30.0), (2.6, 30.0), (-5.0, 14.0), (-5.0, 45.5)])
def test_in_memory_lookup_outside_the_bands_is_nan(maps, alat, along):
    a = np.asfortranarray(np.full((73, 145), 300.0))
    assert math.isnan(peak_height(a, alat, along))


def test_geometry_beyond_the_arrays_is_rejected(maps):
    a = np.zeros((73, 145), order="F")
    with pytest.raises(ValueError, match="73 x 145"):
        G.interpolatehmf2(0.0, 0.0, 1, 1, a, 74, 10, 0.0, 0.0, 1.0, 1.0, 0.0)
    with pytest.raises(ValueError, match="73 x 145"):
        peak_height(a, 0.0, 25.0, n=146)


# ------------------------------------------------------------ grid loop --

@pytest.mark.parametrize("lat, lon, shape", [
    ((-90.0, 90.0, 2.5), (-180.0, 180.0, 2.5), (73, 145)),
    ((0.0, 5.0, 2.5), (0.0, 9.0, 3.0), (3, 4)),
    ((10.0, -10.0, 5.0), (0.0, 0.0, 1.0), (5, 1)),       # 10, 15, ..., 30
    ((0.0, 7.9, 1.0), (0.0, 1.0, 2.0), (8, 1)),          # 7.9 steps: 8 rows
    ((-90.0, 90.0, -2.5), (0.0, 10.0, 5.0), (0, 0)),     # negative step
    ((0.0, 10.0, 5.0), (0.0, 10.0, -5.0), (0, 0)),
])
def test_grid_node_counts(maps, lat, lon, shape):
    global_maps(maps, 2.5)
    value, a = grid(*lat, *lon)
    assert a.shape == (73, 145) and a.flags["F_CONTIGUOUS"]
    n, m = shape
    assert (a[:n, :m] > 0).all() and not a[n:, :].any() and not a[:, m:].any()
    assert value == (a[n - 1, m - 1] if n else 0.0)


def test_reversed_latitude_range_advances_from_minlat(maps):
    global_maps(maps, 2.5)
    _, a = grid(10.0, -10.0, 5.0, 20.0, 20.0, 1.0)
    _, b = grid(10.0, 30.0, 5.0, 20.0, 20.0, 1.0)
    assert np.array_equal(a, b)


def test_grid_nodes_equal_the_one_point_chain(maps):
    global_maps(maps, 30.0)
    value, a = grid(-60.0, 60.0, 15.0, -170.0, 170.0, 42.5, imonth=7, utchour=20.0)
    h, fo = [G.readcompletehmf2array(0.0, 0.0, 7, 13, 0, 0, 0.0, 0, 0, 0.0,
                                     str(maps / map_name(k))) for k in ("hmF2", "foF2")]
    for i in range(9):
        for j in range(9):
            d = G.densoraionosonde(300.0, -60.0 + 15.0 * i, -170.0 + 42.5 * j, 7, 120.0, 20.0,
                                   5, 2015, 7, 0, 0.0, "", "", h, fo,
                                   -90.0, 30.0, -180.0, 30.0, 7, 13)
            assert d == a[i, j]
    assert value == a[8, 8]


def test_grid_is_the_same_on_any_number_of_threads(maps, monkeypatch):
    global_maps(maps, 2.5)
    monkeypatch.setenv("DENSORA_NUM_THREADS", "1")
    v1, a1 = grid(-90.0, 90.0, 2.5, -180.0, 180.0, 2.5, imonth=11, utchour=3.5)
    monkeypatch.setenv("DENSORA_NUM_THREADS", "3")
    v3, a3 = grid(-90.0, 90.0, 2.5, -180.0, 180.0, 2.5, imonth=11, utchour=3.5)
    assert v1 == v3 and np.array_equal(a1, a3)


@pytest.mark.parametrize("change", ["same size, same mtime", "replaced", "removed"])
def test_a_changed_map_file_is_read_again(maps, change):
    """The maps are kept between calls while their files stay as they were;
    a rewrite of the same size whose modification time is set back (within
    the same second, say) is still seen, as are a new file and a missing one."""
    global_maps(maps, 30.0)
    _, before = grid(-60.0, 60.0, 30.0, -180.0, 180.0, 30.0)
    assert np.array_equal(grid(-60.0, 60.0, 30.0, -180.0, 180.0, 30.0)[1], before)
    path = maps / map_name("hmF2")
    stat = path.stat()
    f = fields(7, 13)
    higher = 260.0 + f / f.max() * 100.0 + 10.0
    if change == "removed":
        path.unlink()
        with pytest.raises(FileNotFoundError, match="hmF2_assim"):
            grid(-60.0, 60.0, 30.0, -180.0, 180.0, 30.0)
        return
    if change == "replaced":
        path.unlink()
    write_map(path, higher, -90.0, 30.0, -180.0, 30.0)
    if change == "same size, same mtime":
        assert path.stat().st_size == stat.st_size
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    _, after = grid(-60.0, 60.0, 30.0, -180.0, 180.0, 30.0)
    assert not np.array_equal(after, before)
    global_maps(maps, 30.0)  # the first maps again
    assert np.array_equal(grid(-60.0, 60.0, 30.0, -180.0, 180.0, 30.0)[1], before)


def test_flux_cap_warns_once_per_node(maps, capsys):
    global_maps(maps, 30.0)
    capsys.readouterr()
    v, a = grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0, solarflux=250.0)
    assert stdout_lines(capsys) == CAP * 12
    v193, a193 = grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0, solarflux=193.0)
    assert stdout_lines(capsys) == [] and np.array_equal(a, a193)
    grid(-90.0, 90.0, -2.5, 0.0, 9.0, 3.0, solarflux=250.0)   # no node: no line
    assert stdout_lines(capsys) == []


def test_flux_below_the_limit_raises_before_any_node(maps, capsys):
    global_maps(maps, 30.0)
    with pytest.raises(ValueError):
        grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0, solarflux=62.0)
    assert stdout_lines(capsys) == [
        "***WARNING! Solar flux below 63 FU (R12 <0)program stopped!", ""]


@pytest.mark.parametrize("args, kwargs", [
    ((-90.0, 90.0, 2.4, 0.0, 10.0, 5.0), {}),        # 76 latitudes
    ((0.0, 10.0, 5.0, -180.0, 180.0, 2.48), {}),     # 146 longitudes
    ((0.0, 10.0, 0.0, 0.0, 10.0, 5.0), {}),          # zero step
    ((80.0, 100.0, 5.0, 0.0, 10.0, 5.0), {}),        # latitude beyond the pole
    ((0.0, 10.0, 5.0, 0.0, 10.0, 5.0), dict(imonth=13)),
])
def test_bad_grids_are_rejected_first(maps, capsys, args, kwargs):
    # No map exists: the rejection comes before any file is tried.
    with pytest.raises(ValueError):
        grid(*args, solarflux=250.0, **kwargs)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("missing, expect", [
    (("foF2",), ["foF2", "foF2"]),
    (("hmF2",), ["hmF2", "hmF2"]),
    (("foF2", "hmF2"), ["foF2", "hmF2", "hmF2", "foF2"]),   # headers, then loads
])
def test_missing_maps_in_the_grid(maps, capsys, missing, expect):
    global_maps(maps, 30.0)
    ok, a = grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0)
    for k in missing:
        (maps / map_name(k)).unlink()
    with pytest.raises(FileNotFoundError, match=map_name(missing[0])):
        grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0, solarflux=250.0)
    assert stdout_lines(capsys) == [MSG + padded(maps / map_name(k)) for k in expect]
    # The maps of the good call are not used for anything afterwards.
    global_maps(maps, 30.0)
    assert np.array_equal(grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0)[1], a)


def test_maps_beyond_the_arrays_or_mismatched_are_rejected(maps, capsys):
    big = np.full((74, 3), 300.0)
    write_map(maps / map_name("foF2"), big, -92.5, 2.5, 0.0, 5.0)
    # Rejected at its header, before the (missing) hmF2 map is tried.
    with pytest.raises(ValueError, match="foF2.*73 x 145"):
        grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0)
    write_map(maps / map_name("foF2"), np.full((5, 5), 8.0), -10.0, 5.0, 0.0, 5.0)
    write_map(maps / map_name("hmF2"), big, -92.5, 2.5, 0.0, 5.0)
    with pytest.raises(ValueError, match="hmF2.*73 x 145"):
        grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0)
    # The lookups use the foF2 grid in both maps: a smaller hmF2 map has no
    # values for all of it.
    write_map(maps / map_name("hmF2"), np.full((4, 5), 300.0), -10.0, 5.0, 0.0, 5.0)
    with pytest.raises(ValueError, match="hmF2.*fewer"):
        grid(0.0, 5.0, 2.5, 0.0, 9.0, 3.0)
    assert capsys.readouterr().out == ""


def test_4_byte_point_against_8_byte_grid_peak(maps):
    """The two modules differ in the peak height by its 4-byte rounding only."""
    import DensoraIonosonde as P
    vals = np.round(250.0 + 7.123456789 * fields(4, 4), 5)
    for k, v in (("hmF2", vals), ("foF2", 5.0 + fields(4, 4) / 4)):
        write_map(maps / map_name(k), v, 0.1, 0.3, 0.7, 0.3)
    alat, along = 0.6123456789, 1.234567891
    hm_p, hm_g = np.zeros(3), np.zeros(3)
    paths = [padded(maps / map_name(k)) for k in ("hmF2", "foF2")]
    P.prepden2(alat, along, 4, 10.0, 100.0, *paths, hm_p, np.zeros(3), np.zeros(6))
    h, fo = [G.readcompletehmf2array(0.0, 0.0, 4, 4, 0, 0, 0.0, 0, 0, 0.0, p) for p in paths]
    G.prepden2(alat, along, 4, 10.0, 100.0, "", "", hm_g, np.zeros(3), np.zeros(6), h, fo,
               0.1, 0.3, 0.7, 0.3, 4, 4)
    i0, j0 = int((alat - 0.1) / 0.3), int((along - 0.7) / 0.3)
    want64 = bilinear(vals, i0, j0, (along - (j0 * 0.3 + 0.7)) / 0.3,
                      (alat - (i0 * 0.3 + 0.1)) / 0.3)
    assert hm_g[0] == pytest.approx(want64, rel=1e-15)
    assert hm_p[0] != hm_g[0] and hm_p[0] == pytest.approx(hm_g[0], rel=1e-6)
    assert hm_p[0] == float(np.float32(hm_p[0]))


# ------------------------------------------------------------- real maps --

@pytest.mark.parametrize("stamp, lat, lon", [
    ("2015-005-07-00", (-80.0, 80.0, 20.0), (-175.0, 175.0, 35.0)),
    ("2015-005-07-15", (30.5, 69.5, 4.5), (-10.0, 40.0, 6.25)),
])
def test_real_grid_matches_the_point_module(data_cwd, monkeypatch, stamp, lat, lon):
    import DensoraIonosonde as P
    monkeypatch.delenv("DENSORA_MAPDIR", raising=False)
    ihour, iminute = int(stamp[9:11]), int(stamp[12:14])
    value, a = G.gridcalculation(250.0, *lat, *lon, 2015, 8, 5, ihour, iminute, 15.0, 140.0)
    n = int(abs(lat[1] - lat[0]) / lat[2]) + 1
    m = int(abs(lon[1] - lon[0]) / lon[2]) + 1
    assert (a[:n, :m] > 0).all() and not a[n:, :].any() and not a[:, m:].any()
    for i in range(n):
        for j in range(m):
            d = P.densoraionosonde(250.0, lat[0] + i * lat[2], lon[0] + j * lon[2], 8, 140.0,
                                   15.0, 5, 2015, ihour, iminute)
            # Only the 4-byte geometry and peak height of the point module differ.
            assert d == pytest.approx(a[i, j], rel=2e-6)


def test_real_maps_month_and_time_act_through_the_lower_layers(data_cwd, monkeypatch):
    monkeypatch.delenv("DENSORA_MAPDIR", raising=False)
    args = (-60.0, 60.0, 30.0, -150.0, 150.0, 50.0, 2015)
    base = G.gridcalculation(200.0, *args, 1, 5, 7, 0, 7.0, 100.0)[1]
    month = G.gridcalculation(200.0, *args, 7, 5, 7, 0, 7.0, 100.0)[1]
    time = G.gridcalculation(200.0, *args, 1, 5, 7, 0, 19.0, 100.0)[1]
    assert not np.array_equal(base, month) and not np.array_equal(base, time)
    # The F2 peak stays that of the maps: the same hmF2 at every month and time.
    h, fo = [G.readcompletehmf2array(0.0, 0.0, 73, 145, 0, 0, 0.0, 0, 0, 0.0, map_name(k))
             for k in ("hmF2", "foF2")]
    peaks = set()
    for mth, ut in ((1, 7.0), (7, 7.0), (1, 19.0)):
        hm = np.zeros(3)
        G.prepden2(30.0, 50.0, mth, ut, 100.0, "", "", hm, np.zeros(3), np.zeros(6), h, fo,
                   -90.0, 2.5, -180.0, 2.5, 73, 145)
        peaks.add(hm[0])
    assert peaks == {h[48, 92]}


def test_body_fields_read_exactly(tmp_path, monkeypatch):
    """Every F11.5 field reads as the correctly rounded value of its text:
    with a point, without one (last five digits are the fraction), with
    blanks inside, signs, leading zeros, exponents and all-blank fields."""
    from fractions import Fraction

    rng = np.random.default_rng(11)
    texts, want = [], []
    for k in range(6 * 145):
        kind = k % 8
        if kind == 0:
            t = f"{rng.uniform(-999, 999):11.5f}"
        elif kind == 1:
            t = f"{int(rng.integers(-10**9, 10**10)):11d}"  # implied decimals
        elif kind == 2:
            t = f"{rng.uniform(0, 1):.9f}"[:11].rjust(11)
        elif kind == 3:
            t = f"{rng.uniform(-9, 9):.3E}".rjust(11)
        elif kind == 4:
            s = f"{rng.uniform(0, 99):.4f}"
            t = (s[:2] + " " + s[2:]).rjust(11)  # a blank inside
        elif kind == 5:
            t = " " * 11
        elif kind == 6:
            t = f"-{int(rng.integers(0, 10**6)):07d}".rjust(11)
        else:
            t = f"{rng.uniform(0, 1e4):.6f}".rjust(11)[-11:]
        texts.append(t)
        c = t.replace(" ", "")
        if not c:
            want.append(0.0)
        elif "." in c or "E" in c:
            want.append(float(c))
        else:
            want.append(float(Fraction(int(c), 10**5)))
    rows = ["".join(texts[r * 145:(r + 1) * 145]) for r in range(6)]
    header = (f"minLat_degN ={0:5.1f}, maxLat_degN ={5:5.1f}, minLon_degE ={-180:6.1f}, "
              f"maxLon_degE ={180:5.1f}, stepLat_deg ={1:5.2f}, stepLon_deg ={2.5:5.2f}, "
              f"Size: Lat.={6:3d}Px,  Lon.={145:3d}Px")
    monkeypatch.chdir(tmp_path)
    (tmp_path / "exact.dat").write_text(header + "\n" + "\n".join(rows) + "\n")
    got = G.readcompletefof2array(0, 0, 6, 145, 0, 0, 0, 0, 0, 0, "exact.dat")
    assert np.array_equal(got[:6, :], np.array(want).reshape(6, 145))
