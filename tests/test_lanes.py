"""The map series of vectorinput, evaluated several points at once in vector
lanes, equal the one-point evaluation of densora bit for bit on every
instruction set the CPU offers (DENSORA_SIMD picks one; a set the CPU
lacks is not taken)."""
import pytest

pytest.importorskip("DensoraVectorInput")

CODE = """
import numpy as np
import Densora, DensoraVectorInput as V

pm = np.zeros((40, 39), order="F")
Densora.modin("modip.asc", pm)

def lat_of_modip(lon, target):
    # Bisection across the magnetic equator: the latitude where modip is
    # `target` degrees, so that the powers of sin(modip) turn negligible
    # after 1, 2, ..., 12 terms.
    lo, hi = -40.0, 40.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if Densora.amodip(pm, mid, lon) < target:
            lo = mid
        else:
            hi = mid
    return lo

rng = np.random.default_rng(2)
n = 4003   # not a whole number of blocks
lat = rng.uniform(-90, 90, n)
lon = rng.uniform(-400, 400, n)
h = rng.uniform(60, 2000, n)
lat[:6] = [90, -90, 0, -0.0, 89.9999999999, np.nan]
lon[6:12] = [0, -0.0, 180, -180, 1e5, np.nan]
k = 12
for lo in np.linspace(-180, 180, 25):
    for t in (0.0, 1e-14, 1e-9, 1e-6, 3e-4, 1e-3, 0.02, -1e-3, -0.05):
        lat[k], lon[k] = lat_of_modip(lo, t), lo
        k += 1
for mth, ut, flx in ((4, 12.0, 120.0), (1, 0.0, 63.0), (7, 23.5, 193.0)):
    a = V.vectorinput(mth, ut, flx, lat, lon, h)[1]
    b = np.array([Densora.densora(h[i], lat[i], lon[i], mth, flx, ut) for i in range(n)])
    bad = np.flatnonzero(a.view(np.int64) != b.view(np.int64))
    print(mth, bad.size, bad[:5].tolist())
"""


@pytest.mark.parametrize("lanes", ["avx512", "avx2", "sse2"])
def test_block_series_equal_one_point_series(data_cwd, fresh, lanes):
    r = fresh(CODE, cwd=data_cwd, env={"DENSORA_SIMD": lanes, "DENSORA_NUM_THREADS": "1"})
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[:3] == ["4 0 []", "1 0 []", "7 0 []"], r.stdout


def test_shared_positions_equal_one_point_series(data_cwd):
    # Points that share a longitude (columns of a grid), a whole position
    # (heights of one column) or only the value of a coordinate (-0 and +0)
    # reuse work: the densities stay those of one-point calls.
    import numpy as np
    import Densora
    import DensoraVectorInput as V

    lat = np.array([-90.0, -37.5, 0.0, -0.0, 12.5, 90.0])
    lon = np.array([-180.0, -0.0, 0.0, 97.5, 180.0, 540.0])
    h = np.array([60.0, 95.0, 250.0, 420.0, 1500.0])
    la, lo, hh = (a.ravel() for a in np.meshgrid(lat, lon, h, indexing="ij"))
    # The same grid visited again with the height slowest.
    hh2, la2, lo2 = (a.ravel() for a in np.meshgrid(h, lat, lon, indexing="ij"))
    la, lo, hh = (np.concatenate(p) for p in ((la, la2), (lo, lo2), (hh, hh2)))
    got = V.vectorinput(10, 17.25, 140.0, la, lo, hh)[1]
    want = np.array([Densora.densora(c, a, o, 10, 140.0, 17.25) for a, o, c in zip(la, lo, hh)])
    assert got.view(np.int64).tolist() == want.view(np.int64).tolist()
