"""Model(precision="fast"): densities and contents within the stated bound of
the exact ones over random points with their own epochs, the real map grids
and rays; NaN in, NaN out; results independent of threads, order and
grouping of the points; peaks exact; the option kept through with_maps,
pickling and Dask."""
import pickle

import numpy as np
import pytest

engine = pytest.importorskip("_densora_model")
from densora_tools import Model, fast_available, read_map  # noqa: E402

# The bound the README states for the fast mode (relative to the exact value).
BOUND = 1e-11
EPOCH = dict(month=4, ut=12.0, flux=100.0)
FAST = fast_available()


@pytest.fixture(scope="module")
def models(data_dir):
    return Model(data_dir, threads=4), Model(data_dir, threads=4, precision="fast")


def random_points(n, seed):
    """Points everywhere from 50 to 30,000 km (log-uniform), each with its
    own month, time and flux."""
    rng = np.random.default_rng(seed)
    return dict(lat=rng.uniform(-90, 90, n), lon=rng.uniform(-180, 180, n),
                height=np.exp(rng.uniform(np.log(50), np.log(30000), n)),
                month=rng.integers(1, 13, n), ut=rng.uniform(0, 24, n),
                flux=rng.uniform(63, 193, n))


def relative(fast, exact):
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(fast == exact, 0.0, np.abs(fast - exact) / np.abs(exact))


def check_close(fast, exact):
    """Within the bound where the fast mode runs, bit for bit where not."""
    assert np.array_equal(np.isnan(fast), np.isnan(exact))
    if not FAST:
        assert np.array_equal(fast, exact, equal_nan=True)
        return
    rel = relative(fast, exact)[~np.isnan(exact)]
    assert rel.max() <= BOUND
    return rel


def test_random_points_within_the_bound(models):
    exact, fast = models
    p = random_points(200_000, 3)
    e = exact.density(**p)
    f = fast.density(**p)
    rel = check_close(f, e)
    if FAST:
        # Vector maths, not the exact path: most values differ, by a few
        # units in the last place.
        assert np.mean(f != e) > 0.5
        assert np.median(rel) < 1e-14


def test_real_map_grids_within_the_bound(models, data_dir):
    exact, fast = models
    for stamp in ("2015-005-07-00", "2015-005-07-15"):
        fof2, lat, lon = read_map(data_dir / "maps" / f"foF2_assim_IS_SCM_{stamp}.dat")
        hmf2, _, _ = read_map(data_dir / "maps" / f"hmF2_assim_IS_SCM_{stamp}.dat")
        e_maps = exact.with_maps(fof2, hmf2, lat, lon)
        f_maps = fast.with_maps(fof2, hmf2, lat, lon)
        assert f_maps.precision == "fast"
        g = np.meshgrid(lat, lon, indexing="ij")
        heights = np.array([90.0, 150.0, 300.0, 800.0])[:, None, None]
        for m_e, m_f in ((exact, fast), (e_maps, f_maps)):
            check_close(m_f.density(g[0], g[1], heights, 1, 7.0, 120.0),
                        m_e.density(g[0], g[1], heights, 1, 7.0, 120.0))


def test_contents_within_the_bound(models):
    exact, fast = models
    rng = np.random.default_rng(8)
    lat, lon = rng.uniform(-70, 70, 300), rng.uniform(-180, 180, 300)
    rays = (lat, lon, 0.0, np.clip(lat + rng.uniform(-30, 30, 300), -89, 89),
            lon + rng.uniform(-30, 30, 300), 20200.0)
    check_close(fast.stec(*rays, **EPOCH), exact.stec(*rays, **EPOCH))
    check_close(fast.vtec(lat, lon, **EPOCH), exact.vtec(lat, lon, **EPOCH))
    x = np.array([6.5e6, 4.0e6, 1e6]), np.array([1e6, 4.0e6, -2e6]), np.array([1e6, 3e6, 6.4e6])
    check_close(fast.density_ecef(*x, **EPOCH), exact.density_ecef(*x, **EPOCH))


def test_nan_in_nan_out(models):
    _, fast = models
    nan = np.nan
    v = fast.density([nan, 10.0, 10.0, 20.0], [10.0, nan, 10.0, 30.0],
                     [300.0, 300.0, nan, 300.0], **EPOCH)
    assert np.isnan(v[:3]).all() and np.isfinite(v[3])


def test_results_do_not_depend_on_threads_order_or_grouping(data_dir):
    p = random_points(5_000, 11)
    one = Model(data_dir, threads=1, precision="fast")
    many = Model(data_dir, threads=7, precision="fast")
    ref = one.density(**p)
    assert np.array_equal(many.density(**p), ref)
    order = np.random.default_rng(1).permutation(ref.size)
    assert np.array_equal(one.density(**{k: v[order] for k, v in p.items()}), ref[order])
    # A point alone and the same point in a column of heights.
    for i in (0, 17, 4_999):
        alone = one.density(*(p[k][i] for k in ("lat", "lon", "height", "month", "ut", "flux")))
        assert alone == ref[i]
    column = one.density(p["lat"][0], p["lon"][0], p["height"][:300], p["month"][0],
                         p["ut"][0], p["flux"][0])
    assert column[0] == ref[0]


def test_peaks_stay_exact(models):
    exact, fast = models
    p = random_points(2_000, 5)
    del p["height"]
    a, b = exact.peaks(**p), fast.peaks(**p)
    for field in ("foF2", "hmF2", "NmF2", "foE"):
        assert np.array_equal(getattr(a, field), getattr(b, field))


def test_precision_option(data_dir, models):
    with pytest.raises(ValueError, match="precision='quick'"):
        Model(data_dir, precision="quick")
    exact, fast = models
    assert (exact.precision, fast.precision) == ("exact", "fast")
    assert "precision='fast'" in repr(fast)
    back = pickle.loads(pickle.dumps(fast))
    assert back.precision == "fast"
    p = random_points(500, 2)
    assert np.array_equal(back.density(**p), fast.density(**p))


def test_dask_blocks_use_the_fast_mode(models):
    da = pytest.importorskip("dask.array")
    _, fast = models
    p = random_points(4_000, 9)
    lazy = fast.density(da.from_array(p["lat"], chunks=1_000), p["lon"], p["height"],
                        p["month"], p["ut"], p["flux"])
    assert np.array_equal(lazy.compute(scheduler="sync"), fast.density(**p))


ISA_CODE = """
import json, numpy as np
from densora_tools import Model, fast_available
rng = np.random.default_rng(8)
n = 20_003   # not a whole number of blocks
p = dict(lat=rng.uniform(-90, 90, n), lon=rng.uniform(-180, 180, n),
         height=np.exp(rng.uniform(np.log(50), np.log(30000), n)),
         month=rng.integers(1, 13, n), ut=rng.uniform(0, 24, n), flux=rng.uniform(63, 193, n))
e = Model(DATA, threads=1).density(**p)
f = Model(DATA, threads=1, precision="fast").density(**p)
ok = ~np.isnan(e)
rel = np.where(f == e, 0.0, np.abs(f - e) / np.abs(e))[ok]
print(json.dumps({"fast": fast_available(), "nan_same": bool(np.array_equal(np.isnan(f), np.isnan(e))),
                  "max": float(rel.max()), "differ": float(np.mean(f != e))}))
"""


@pytest.mark.parametrize("simd", ["avx2", "avx512"])
def test_each_instruction_set_within_the_bound(data_dir, fresh, simd):
    # DENSORA_SIMD=avx2 keeps the fast mode at AVX2, whose kernels (and
    # inline exp) are compiled apart from the AVX-512 ones.
    import json
    r = fresh(ISA_CODE.replace("DATA", repr(str(data_dir))), env={"DENSORA_SIMD": simd})
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout)
    assert got["fast"] == FAST
    assert got["nan_same"]
    if FAST:
        assert got["max"] <= BOUND
        assert got["differ"] > 0.5


def test_regional_maps_with_the_model_outside_within_the_bound(models):
    # Points on and off regional maps in one block: the maps' peak on them,
    # the CCIR peak outside, lane by lane.
    exact, fast = models
    lat = np.arange(30.0, 60.1, 2.5)
    lon = np.arange(0.0, 40.1, 5.0)
    g = np.meshgrid(lat, lon, indexing="ij")
    fof2 = 6 + 0.05 * g[0] + 0.02 * g[1]
    hmf2 = 280 + 0.5 * g[0] - 0.3 * g[1]
    e_maps = exact.with_maps(fof2, hmf2, lat, lon, outside="climatology")
    f_maps = fast.with_maps(fof2, hmf2, lat, lon, outside="climatology")
    rng = np.random.default_rng(12)
    n = 4001
    p_lat = rng.uniform(20, 70, n)
    p_lon = rng.uniform(-10, 50, n)
    h = rng.uniform(80, 2000, n)
    with pytest.warns(UserWarning):
        e = e_maps.density(p_lat, p_lon, h, 4, 12.0, 100.0)
    with pytest.warns(UserWarning):
        f = f_maps.density(p_lat, p_lon, h, 4, 12.0, 100.0)
    check_close(f, e)
