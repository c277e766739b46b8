"""densora_tools.Model on NumPy inputs: element-wise identity with the
modules, broadcasting, per-point epochs, time=, bad input, warnings, the
working and data directories, threads and pickling."""
import datetime as dt
import math
import os
import pickle
import shutil
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest

from conftest import DATA_FILES, run_py
from reference import bowring, r12_of_flux

engine = pytest.importorskip("_densora_model")
from densora_tools import DensoraWarning, Model, Peaks, read_map  # noqa: E402

EPOCH = dict(month=4, ut=12.0, flux=100.0)
# The assimilated map pair of one epoch, and that epoch for the grid module.
MAP_EPOCH = dict(iyear=2015, idoy=5, ihour=7)


@pytest.fixture(scope="module")
def model(data_dir):
    return Model(data_dir)


def each(f, *arrays):
    """f element by element over broadcast arrays (the modules' way)."""
    b = np.broadcast_arrays(*[np.asarray(a) for a in arrays])
    out = np.empty(b[0].shape)
    for idx in np.ndindex(out.shape):
        out[idx] = f(*[x[idx].item() for x in b])
    return out


def ecef_of(lat, lon, h_km):
    """A Cartesian point (m) from geodetic coordinates on the same ellipsoid."""
    a, e2 = 6378137.0, 0.00669437991831237
    la, lo = np.radians(lat), np.radians(lon)
    n = a / np.sqrt(1 - e2 * np.sin(la) ** 2)
    r = (n + h_km * 1e3) * np.cos(la)
    return r * np.cos(lo), r * np.sin(lo), (n * (1 - e2) + h_km * 1e3) * np.sin(la)


# ------------------------------------------------ identity with the modules --

N = 40


def epochs(rng, n=N, fmax=193.0):
    return dict(month=rng.integers(1, 13, n), ut=rng.uniform(0, 24, n),
                flux=rng.uniform(63, fmax, n))


def case_density(m, rng):
    import Densora
    lat, lon, h = rng.uniform(-90, 90, N), rng.uniform(-180, 360, N), rng.uniform(60, 3000, N)
    e = epochs(rng, fmax=260.0)
    got = m.density(lat, lon, h, **e)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = each(lambda a, b, c, mo, u, f: Densora.densora(c, a, b, mo, f, u),
                    lat, lon, h, e["month"], e["ut"], e["flux"])
    return got, want


def case_density_ecef(m, rng):
    import Densora_ECEF2LLH as E
    x, y, z = ecef_of(rng.uniform(-85, 85, N), rng.uniform(-180, 180, N),
                      rng.uniform(60, 3000, N))
    e = epochs(rng)
    got = m.density_ecef(x, y, z, **e)
    want = each(lambda a, b, c, mo, u, f: E.densora(a, b, c, mo, f, u),
                x, y, z, e["month"], e["ut"], e["flux"])
    return got, want


def case_peaks(m, rng):
    """The peaks handed back to the profile formulas rebuild the module's
    profile parameters exactly; the heights are those parameters."""
    import Densora
    lat, lon = rng.uniform(-90, 90, N), rng.uniform(-180, 180, N)
    e = epochs(rng)
    pk = m.peaks(lat, lon, **e)
    got, want = [], []
    for i in range(N):
        hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
        Densora.prepden(lat[i], lon[i], int(e["month"][i]), e["ut"][i], e["flux"][i], hm, aep, bb)
        hm2, aep2, bb2 = np.zeros(3), np.zeros(3), np.zeros(6)
        Densora.prepmdgr(int(e["month"][i]), r12_of_flux(min(e["flux"][i], 193.0)), pk.foF2[i], pk.foF1[i],
                         pk.foE[i], pk.M3000F2[i], hm2, bb2, aep2)
        got.append(np.r_[pk.hmF2[i], pk.hmF1[i], pk.hmE[i], hm2, aep2, bb2,
                         pk.NmF2[i], pk.NmF1[i], pk.NmE[i]])
        want.append(np.r_[hm, hm, aep, bb, [0.124 * (v * v) * 1e11 for v in
                                            (pk.foF2[i], pk.foF1[i], pk.foE[i])]])
    return np.array(got), np.array(want)


def slant_module(*ray, month, ut, flux):
    import slantDensora
    return slantDensora.slantdensora(*ray, 15, month, 2015, ut, flux) / 10


def rays(rng, n=N // 2):
    lat1, lon1 = rng.uniform(-70, 70, n), rng.uniform(-180, 180, n)
    lat2 = np.clip(lat1 + rng.uniform(-30, 30, n), -89, 89)
    lon2 = lon1 + rng.uniform(-30, 30, n)
    lat2[0], lon2[0] = lat1[0], lon1[0]          # one vertical ray
    return lat1, lon1, rng.uniform(0, 2, n), lat2, lon2, rng.uniform(1500, 20200, n)


def case_vtec(m, rng):
    lat, lon = rng.uniform(-90, 90, N // 2), rng.uniform(-180, 180, N // 2)
    e = epochs(rng, N // 2)
    got = m.vtec(lat, lon, **e, hmin=0.0, hmax=20000.0)
    want = each(lambda a, b, mo, u, f: slant_module(a, b, 0.0, a, b, 20000.0, month=mo, ut=u, flux=f),
                lat, lon, e["month"], e["ut"], e["flux"])
    return got, want


def case_stec(m, rng):
    ray = rays(rng)
    e = epochs(rng, N // 2)
    got = m.stec(*ray, **e)
    want = each(lambda *v: slant_module(*v[:6], month=v[6], ut=v[7], flux=v[8]),
                *ray, e["month"], e["ut"], e["flux"])
    return got, want


def case_stec_ecef(m, rng):
    lat1, lon1, h1, lat2, lon2, h2 = rays(rng)
    p1, p2 = ecef_of(lat1, lon1, h1), ecef_of(lat2, lon2, h2)
    e = epochs(rng, N // 2)
    got = m.stec_ecef(*p1, *p2, **e)

    def one(x1, y1, z1, x2, y2, z2, mo, u, f):
        return slant_module(*bowring(x1, y1, z1), *bowring(x2, y2, z2), month=mo, ut=u, flux=f)
    return got, each(one, *p1, *p2, e["month"], e["ut"], e["flux"])


CASES = [case_density, case_density_ecef, case_peaks, case_vtec, case_stec, case_stec_ecef]


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.__name__[5:])
@pytest.mark.parametrize("threads", [1, 4])
def test_bit_identical_to_the_modules(data_dir, data_cwd, case, threads):
    """Random positions, each point with its own month, time and flux, against
    one module call per point; whatever the thread count."""
    m = Model(data_dir, threads=threads)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DensoraWarning)
        got, want = case(m, np.random.default_rng(7))
    assert got.shape == want.shape
    assert np.array_equal(got, want), np.argwhere(got != want)[:5]


def test_stec_azel_reaches_the_height_along_the_direction(model, data_cwd):
    """The far end found by hand on the slant module's sphere (radius
    6371.2 km), then the slant module along that line."""
    lat, lon, h = 40.0, -100.0, 0.0
    az = np.array([0.0, 90.0, 200.0, 315.0])
    el = np.array([90.0, 30.0, 15.0, 60.0])
    got = model.stec_azel(lat, lon, h, az, el, **EPOCH, top=20200.0)
    re = 6371.2
    for i in range(az.size):
        la, lo = math.radians(lat), math.radians(lon)
        up = np.array([math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la)])
        east = np.array([-math.sin(lo), math.cos(lo), 0.0])
        north = np.cross(up, east)
        a, e = math.radians(az[i]), math.radians(el[i])
        d = math.cos(e) * (math.sin(a) * east + math.cos(a) * north) + math.sin(e) * up
        r1 = (re + h) * up
        bq = r1 @ d
        s = -bq + math.sqrt(bq * bq - (r1 @ r1 - (re + 20200.0) ** 2))
        p = r1 + s * d
        lat2 = math.degrees(math.asin(p[2] / np.linalg.norm(p)))
        lon2 = math.degrees(math.atan2(p[1], p[0]))
        want = slant_module(lat, lon, h, lat2, lon2, 20200.0, **EPOCH)
        assert got[i] == pytest.approx(want, rel=2e-3)


def test_with_maps_equals_the_grid_module(model, data_dir, data_cwd, monkeypatch):
    import DensoraIonosonde_gridProcessing as G
    maps = data_dir / "maps"
    monkeypatch.setenv("DENSORA_MAPDIR", str(maps))
    for minute, (lat0, lat1, lon0, lon1, step) in ((0, (-90, 90, -180, 180, 2.5)),
                                                   (15, (30, 70, -10, 40, 1.0))):
        stamp = f"2015-005-07-{minute:02d}.dat"
        fof2, lat, lon = read_map(maps / f"foF2_assim_IS_SCM_{stamp}")
        hmf2, lat_h, lon_h = read_map(maps / f"hmF2_assim_IS_SCM_{stamp}")
        assert fof2.shape == (lat.size, lon.size) and np.array_equal(lat, lat_h)
        m = model.with_maps(fof2, hmf2, lat, lon)
        _, grid = G.gridcalculation(300.0, lat0, lat1, step, lon0, lon1, step,
                                    iminute=minute, imonth=3, utchour=12.0,
                                    solarflux=120.0, **MAP_EPOCH)
        n, k = lat.size, lon.size
        glat = np.arange(n)[:, None] * step + lat0
        glon = np.arange(k)[None, :] * step + lon0
        got = m.density(glat, glon, 300.0, 3, 12.0, 120.0)
        assert np.array_equal(got, np.asarray(grid)[:n, :k])
        # The F2 peak at a map node is that node's value.
        pk = m.peaks(glat[3, 0], glon[0, 5], 3, 12.0, 120.0)
        assert pk.foF2 == fof2[3, 5] and pk.hmF2 == hmf2[3, 5]


# -------------------------------------------------------------- broadcasting --

def test_broadcasting_and_shapes(model, data_cwd):
    import Densora
    s = model.density(45.0, 15.0, 300.0, 4, 12.0, 100.0)
    assert isinstance(s, np.floating) and np.ndim(s) == 0
    assert s == Densora.densora(300.0, 45.0, 15.0, 4, 100.0, 12.0)
    z = model.density(np.array(45.0), np.array(15.0), np.array(300.0), np.array(4),
                      np.array(12.0), np.array(100.0))
    assert np.ndim(z) == 0 and z == s
    assert model.density([45.0], 15.0, 300.0, **EPOCH).shape == (1,)
    lat = np.array([-30.0, 10.0, 60.0])[:, None]
    lon = np.array([-120.0, 0.0, 45.0, 170.0])[None, :]
    h = np.array([150.0, 300.0, 900.0, 5000.0])
    g = model.density(lat, lon, h, **EPOCH)
    assert g.shape == (3, 4) and g.flags.c_contiguous
    want = each(lambda a, b, c: Densora.densora(c, a, b, 4, 100.0, 12.0), lat, lon, h)
    assert np.array_equal(g, want)
    # Strided, reversed and Fortran-ordered inputs read the same elements.
    big = np.asfortranarray(np.tile(lat, (1, 4)))
    assert np.array_equal(model.density(big, lon[:, ::-1][:, ::-1], h, **EPOCH), want)
    assert np.array_equal(model.density(lat[::-1], lon, h, **EPOCH), want[::-1])
    # Epoch arrays broadcast like positions: one month per row.
    per_row = model.density(lat, lon, 300.0, np.array([[1], [6], [12]]), 12.0, 100.0)
    want = each(lambda a, b, mo: Densora.densora(300.0, a, b, mo, 100.0, 12.0),
                lat, lon, np.array([[1], [6], [12]]))
    assert np.array_equal(per_row, want)
    pk = model.peaks(lat, lon, **EPOCH)
    assert isinstance(pk, Peaks) and all(v.shape == (3, 4) for v in pk.as_dict().values())
    assert model.density(np.empty((0, 3)), 0.0, 300.0, **EPOCH).shape == (0, 3)


def test_epoch_by_position_or_keyword(model):
    a = model.vtec(10.0, 20.0, 7, 3.5, 150.0)
    assert a == model.vtec(10.0, 20.0, flux=150.0, ut=3.5, month=7)
    assert a == model.vtec(lat=10.0, lon=20.0, month=7.0, ut=3.5, flux=150.0)


def test_time_gives_month_and_ut_of_day(model):
    times = np.array(["2021-01-31T23:45", "2021-02-01T00:00", "2020-07-15T12:30",
                      "2019-12-31T06:15:00"], dtype="datetime64[ns]")
    months = np.array([1, 2, 7, 12])
    uts = np.array([23.75, 0.0, 12.5, 6.25])
    lat, lon = np.array([50.0, -20.0, 0.0, 70.0]), np.array([5.0, 130.0, -60.0, 20.0])
    want = model.density(lat, lon, 250.0, months, uts, 120.0)
    assert np.array_equal(model.density(lat, lon, 250.0, time=times, flux=120.0), want)
    # datetime objects, one with its time zone, and a datetime64 scalar.
    objs = [dt.datetime(2021, 1, 31, 23, 45), dt.datetime(2021, 2, 1, 2, 0,
            tzinfo=dt.timezone(dt.timedelta(hours=2))), dt.datetime(2020, 7, 15, 12, 30),
            dt.datetime(2019, 12, 31, 6, 15)]
    assert np.array_equal(model.density(lat, lon, 250.0, time=objs, flux=120.0), want)
    assert model.peaks(0.0, -60.0, time=np.datetime64("2020-07-15T12:30"),
                       flux=120.0) == model.peaks(0.0, -60.0, 7, 12.5, 120.0)
    # A time of day that is not a binary fraction: the UT in hours, to rounding.
    t = np.datetime64("2020-03-01T10:20:07")
    u = 10 + 20 / 60 + 7 / 3600
    assert model.vtec(10.0, 10.0, time=t, flux=90.0) == pytest.approx(
        model.vtec(10.0, 10.0, 3, u, 90.0), rel=1e-12)


# ------------------------------------------------------------------ bad input --

BAD = [
    # call, arguments, exception, message
    ("density", (0.0, 0.0, 300.0, 4, 12.0, [100.0, 90.0, 50.0]), ValueError,
     r"^flux\[2\] = 50\.0 is below 63 flux units"),
    ("density", (0.0, 0.0, 300.0, 4, 12.0, 62.9), ValueError, r"^flux = 62\.9 is below 63"),
    ("density", (0.0, 0.0, 300.0, 13, 12.0, 100.0), ValueError, r"^month = 13 is not a whole month 1\.\.12"),
    ("density", (0.0, 0.0, 300.0, [3, 0], 12.0, 100.0), ValueError, r"^month\[1\] = 0 is not"),
    ("density", (0.0, 0.0, 300.0, 4.5, 12.0, 100.0), ValueError, r"^month = 4\.5 is not a whole"),
    ("density", (0.0, 0.0, 300.0, np.nan, 12.0, 100.0), ValueError, r"^month = nan is not"),
    ("density", (np.array([[0.0, 10.0, 20.0], [30.0, 40.0, 90.5]]), 0.0, 300.0, 4, 12.0, 100.0),
     ValueError, r"^lat\[1, 2\] = 90\.5 is outside -90\.\.90 degrees"),
    ("peaks", (-91.0, 0.0, 4, 12.0, 100.0), ValueError, r"^lat = -91\.0 is outside"),
    ("stec", (0.0, 0.0, 0.0, [10.0, 95.0], 0.0, 20000.0, 4, 12.0, 100.0), ValueError,
     r"^lat2\[1\] = 95\.0 is outside"),
    ("density", ([1.0, 2.0, 3.0], [1.0, 2.0], 300.0, 4, 12.0, 100.0), ValueError,
     r"^lon of shape \(2,\) does not broadcast with lat \(3,\)"),
    ("vtec", (np.zeros((2, 3)), 0.0, 4, 12.0, np.zeros(4) + 100), ValueError,
     r"^flux of shape \(4,\) does not broadcast with lat \(2, 3\)"),
    ("density", ("north", 0.0, 300.0, 4, 12.0, 100.0), ValueError, r"^lat: cannot be read as numbers"),
    ("density", (0.0, 0.0, 300.0), TypeError, r"needs the solar flux"),
    ("density", (0.0, 0.0, 300.0, None, None, 100.0), TypeError, r"needs month and ut \(or time=\)"),
    ("vtec", (0.0, 0.0, 4, 12.0, 100.0, None, 0.0, float("nan")), ValueError,
     r"^hmax=nan is not a finite number"),
]


@pytest.mark.parametrize("method,args,exc,message", BAD)
def test_bad_input_is_refused_before_any_work(model, method, args, exc, message):
    # The engine checks every input before its kernel runs.
    if method == "vtec" and len(args) > 5:
        args, kw = args[:5], dict(zip(("time", "hmin", "hmax"), args[5:]))
    else:
        kw = {}
    with pytest.raises(exc, match=message):
        getattr(model, method)(*args, **kw)


def test_bad_time_and_options(model):
    with pytest.raises(TypeError, match="either time= or month and ut"):
        model.density(0.0, 0.0, 300.0, 4, time=np.datetime64("2020-01-01"), flux=100.0)
    with pytest.raises(TypeError, match="time: give numpy.datetime64"):
        model.density(0.0, 0.0, 300.0, time=12.0, flux=100.0)
    for bad in (0, -2, 1.5, True):
        with pytest.raises(ValueError, match="threads="):
            Model(model.directory, threads=bad)


def test_data_directory_faults_are_named(tmp_path, data_dir):
    with pytest.raises(FileNotFoundError, match="nowhere"):
        Model(tmp_path / "nowhere")
    d = tmp_path / "d"
    d.mkdir()
    for n in DATA_FILES:
        if n != "ccir15.asc":
            shutil.copy(data_dir / n, d / n)
    with pytest.raises(FileNotFoundError, match="ccir15.asc"):
        Model(d)
    shutil.copy(data_dir / "ccir15.asc", d / "ccir15.asc")
    lines = (d / "ccir16.asc").read_text().splitlines(True)
    lines[9] = lines[9][:5] + "x" + lines[9][6:]
    (d / "ccir16.asc").write_text("".join(lines))
    with pytest.raises(ValueError, match=r"ccir16\.asc.*line 10"):
        Model(d)


# ------------------------------------------------------- NaN, warnings, output --

def test_nan_positions_give_nan_there_only(model):
    lat = np.array([10.0, np.nan, 30.0, 40.0])
    h = np.array([300.0, 300.0, np.nan, 300.0])
    d = model.density(lat, 0.0, h, **EPOCH)
    assert np.isnan(d[1:3]).all() and np.isfinite(d[[0, 3]]).all()
    assert d[3] == model.density(40.0, 0.0, 300.0, **EPOCH)
    r = model.stec([0.0, np.nan], 0.0, 0.0, 0.0, 0.0, 20000.0, **EPOCH)
    assert np.isfinite(r[0]) and np.isnan(r[1])


def test_flux_cap_warns_once_per_call_and_prints_nothing(model, capfd):
    lat = np.linspace(-60, 60, 50)
    with pytest.warns(DensoraWarning) as w:
        got = model.density(lat, 10.0, 300.0, 4, 12.0, np.where(lat > 0, 250.0, 193.0))
    assert len(w) == 1
    assert "25 of 50 points" in str(w[0].message) and "193" in str(w[0].message)
    assert w[0].filename == __file__
    assert np.array_equal(got, model.density(lat, 10.0, 300.0, 4, 12.0, 193.0))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        model.density(lat, 10.0, 300.0, 4, 12.0, 193.0)      # at the cap: silent
    with pytest.warns(DensoraWarning, match="1 of 1 rays pass below the ground"):
        r = model.stec(0.0, 0.0, 300.0, 0.0, 180.0, 300.0, **EPOCH)
    assert np.isnan(r)
    out = capfd.readouterr()
    assert out.out == "" and out.err == ""


def test_directories_untouched_and_read_only_ones_work(data_dir, tmp_path, monkeypatch):
    d = tmp_path / "data"
    d.mkdir()
    for n in DATA_FILES:
        shutil.copy(data_dir / n, d / n)
    work = tmp_path / "work"
    work.mkdir()
    for p in (d, work):
        p.chmod(0o555)
    try:
        monkeypatch.chdir(work)
        m = Model(d)
        m.density(10.0, 10.0, 300.0, **EPOCH)
        m.stec(10.0, 10.0, 0.0, 20.0, 20.0, 20000.0, **EPOCH)
        assert Path.cwd() == work
        assert sorted(os.listdir(d)) == sorted(DATA_FILES) and os.listdir(work) == []
        # Without data=: $DENSORA_DATA, made absolute once.
        monkeypatch.setenv("DENSORA_DATA", os.path.relpath(d, work))
        assert Model().directory == d
    finally:
        for p in (d, work):
            p.chmod(0o755)


def test_threads_default(data_dir, monkeypatch):
    monkeypatch.delenv("DENSORA_NUM_THREADS", raising=False)
    assert Model(data_dir).threads == len(os.sched_getaffinity(0))
    monkeypatch.setenv("DENSORA_NUM_THREADS", "3")
    assert Model(data_dir).threads == 3
    assert Model(data_dir, threads=2).threads == 2
    monkeypatch.setenv("DENSORA_NUM_THREADS", "many")
    with pytest.raises(ValueError, match="DENSORA_NUM_THREADS"):
        Model(data_dir)


# -------------------------------------------------------- threads and pickles --

def test_many_threads_on_one_model_and_on_two(model):
    fof2, lat, lon = np.full((5, 5), 9.0), np.linspace(-40, 40, 5), np.linspace(-40, 40, 5)
    other = model.with_maps(fof2, np.full((5, 5), 330.0), lat, lon)
    rng = np.random.default_rng(3)
    la, lo = rng.uniform(-40, 40, 20000), rng.uniform(-40, 40, 20000)
    jobs = [(m, ut) for ut in (0.0, 6.0, 12.0, 18.0) for m in (model, other)]
    want = [m.density(la, lo, 300.0, 4, ut, 100.0) for m, ut in jobs]
    assert not np.array_equal(want[0], want[1])
    start = threading.Barrier(len(jobs))

    def run(job):
        start.wait()
        return job[0].density(la, lo, 300.0, 4, job[1], 100.0)
    for _ in range(3):
        with ThreadPoolExecutor(len(jobs)) as ex:
            got = list(ex.map(run, jobs))
        assert all(np.array_equal(g, w) for g, w in zip(got, want))


def test_pickled_model_needs_no_data_directory(data_dir, tmp_path):
    d = tmp_path / "data"
    d.mkdir()
    for n in DATA_FILES:
        shutil.copy(data_dir / n, d / n)
    m = Model(d, threads=2)
    lat = np.linspace(-80, 80, 9)
    want = {"density": m.density(lat, 30.0, 350.0, 5, 6.0, 140.0),
            "vtec": m.vtec(lat, 30.0, 5, 6.0, 140.0)}
    blob = tmp_path / "model.pickle"
    blob.write_bytes(pickle.dumps(m))
    assert len(blob.read_bytes()) < 2_000_000
    shutil.rmtree(d)
    r = run_py(f"""
        import pickle, numpy as np
        m = pickle.loads(open({str(blob)!r}, "rb").read())
        lat = np.linspace(-80, 80, 9)
        np.save("density.npy", m.density(lat, 30.0, 350.0, 5, 6.0, 140.0))
        np.save("vtec.npy", m.vtec(lat, 30.0, 5, 6.0, 140.0))
    """, cwd=tmp_path, env={"DENSORA_DATA": ""})
    assert r.returncode == 0, r.stderr
    for k, v in want.items():
        assert np.array_equal(np.load(tmp_path / f"{k}.npy"), v)


def test_with_maps_beyond_the_file_modules_size(model):
    """A half-degree global map (361 x 721 nodes): at a node the F2 peak is
    the map's value there."""
    lat, lon = np.linspace(-90, 90, 361), np.linspace(-180, 180, 721)
    la, lo = np.meshgrid(lat, lon, indexing="ij")
    fof2 = 6.0 + 3.0 * np.cos(np.radians(la)) + 0.5 * np.sin(np.radians(3 * lo))
    hmf2 = 300.0 + 40.0 * np.cos(np.radians(la)) * np.cos(np.radians(lo))
    m = model.with_maps(fof2, hmf2, lat, lon)
    i, j = np.array([10, 180, 200, 350]), np.array([3, 360, 700, 11])
    pk = m.peaks(lat[i], lon[j], 6, 15.0, 110.0)
    assert np.array_equal(pk.foF2, fof2[i, j]) and np.array_equal(pk.hmF2, hmf2[i, j])
    with pytest.raises(ValueError, match="hmf2"):
        model.with_maps(fof2, hmf2[:, :-1], lat, lon)


def test_numpy_path_needs_neither_xarray_nor_dask(data_dir, fresh):
    r = fresh(f"""
        import sys
        for name in ("xarray", "dask", "distributed"):
            sys.modules[name] = None          # as if not installed
        import numpy as np
        from densora_tools import Model
        m = Model({str(data_dir)!r})
        v = m.vtec(np.array([10.0, 20.0]), 30.0, 4, 12.0, 100.0)
        p = m.peaks(10.0, 30.0, 4, 12.0, 100.0)
        print(type(v).__name__, v.shape, type(p).__name__)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["ndarray", "(2,)", "Peaks"]
