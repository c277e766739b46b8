"""The engine on points whose epochs come in no order: it evaluates them
grouped by epoch, and no bit of any result depends on the order of the
points or the thread count, in the exact and the fast mode."""
import numpy as np
import pytest

M = pytest.importorskip("_densora_model")

from test_model_engine import same  # noqa: E402


def call(name, data, *inputs, threads, fast=False, **options):
    """One engine call as the method table makes it: (result, capped)."""
    from densora_tools.methods import TABLE
    m = TABLE[name]
    ins = tuple(np.asarray(a, np.float64) for a in inputs)
    opts = tuple(float(options[o.name]) for o in m.options)
    outs, capped, _, _, _ = M.evaluate(data, name, ins, m.kinds, opts, threads=threads,
                                       fast=fast)
    return (dict(zip(m.output_names(), outs)) if len(outs) > 1 else outs[0]), capped


@pytest.fixture(scope="module")
def data(data_dir):
    return M.Data(str(data_dir))


def shuffled_epochs(rng, n):
    """Hourly times of four months and three fluxes (one capped), in random
    order: the epoch changes at nearly every point."""
    return (rng.choice([1, 4, 7, 11], n).astype(np.int32), rng.integers(0, 24, n) * 1.0,
            rng.choice([80.0, 150.0, 250.0], n))


@pytest.mark.parametrize("fast", [False, True])
def test_any_order_and_thread_count_give_the_same_bits(data, fast):
    rng = np.random.default_rng(8)
    n = 6000
    lat, lon, h = rng.uniform(-90, 90, n), rng.uniform(-180, 180, n), rng.uniform(60, 3000, n)
    lat[7] = np.nan
    month, ut, flux = shuffled_epochs(rng, n)
    got, capped = call("density", data, lat, lon, h, month, ut, flux, threads=1, fast=fast)
    assert capped == np.count_nonzero(flux > 193)
    # Sorted by epoch (no grouping needed), point by point, on threads.
    o = np.lexsort((flux, ut, month))
    sorted_, _ = call("density", data, lat[o], lon[o], h[o], month[o], ut[o], flux[o], threads=1,
                           fast=fast)
    assert same(sorted_, got[o])
    for k in range(0, n, 997):
        one, _ = call("density", data, lat[k:k + 1], lon[k:k + 1], h[k:k + 1], month[k:k + 1],
                           ut[k:k + 1], flux[k:k + 1], threads=1, fast=fast)
        assert same(one, got[k:k + 1])
    assert same(call("density", data, lat, lon, h, month, ut, flux, threads=5, fast=fast)[0], got)
    # Epochs varying along one axis of a broadcast grid, interleaved with
    # the positions along the other.
    g, _ = call("density", data, *np.broadcast_arrays(lat[:50, None], lon[:50, None], h[:50, None],
                                                month[None, :40], ut[None, :40], flux[None, :40]),
                     threads=3, fast=fast)
    for j in (0, 17, 39):
        col, _ = call("density", data, lat[:50], lon[:50], h[:50], np.full(50, month[j]),
                           np.full(50, ut[j]), np.full(50, flux[j]), threads=1, fast=fast)
        assert same(g[:, j], col)


def test_contents_and_peaks_in_any_order(data):
    rng = np.random.default_rng(9)
    n = 400
    lat, lon = rng.uniform(-80, 80, n), rng.uniform(-180, 180, n)
    month, ut, flux = shuffled_epochs(rng, n)
    o = rng.permutation(n)
    v, _ = call("vtec", data, lat, lon, month, ut, flux, hmin=0.0, hmax=20000.0, threads=2)
    w, _ = call("vtec", data, lat[o], lon[o], month[o], ut[o], flux[o], hmin=0.0, hmax=20000.0, threads=1)
    assert same(w, v[o])
    p = call("peaks", data, lat, lon, month, ut, flux, threads=3)[0]
    q = call("peaks", data, lat[o], lon[o], month[o], ut[o], flux[o], threads=1)[0]
    assert set(p) == set(q) and all(same(q[k], p[k][o]) for k in p)


def test_the_first_bad_element_in_order_is_named(data_dir):
    from densora_tools import Model
    rng = np.random.default_rng(10)
    n = 3000
    lat, lon, h = rng.uniform(-90, 90, n), rng.uniform(-180, 180, n), rng.uniform(60, 3000, n)
    month, ut, flux = shuffled_epochs(rng, n)
    # A bad latitude early in C order, in an epoch grouped last, and one
    # later, in the epoch grouped first.
    month[2500], ut[2500], flux[2500], lat[2500] = 1, 0.0, 80.0, 95.0
    month[100], ut[100], flux[100], lat[100] = 11, 23.0, 250.0, -95.0
    with pytest.raises(ValueError, match=r"lat\[100\] = -95"):
        Model(data_dir, threads=1).density(lat, lon, h, month, ut, flux)
