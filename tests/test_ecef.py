"""Densora_ECEF2LLH: Cartesian to geodetic conversion in front of the base
model.

eceftolaloh hands nothing back to Python (its outputs are scalars), so the
conversion is checked through the Earth-centred densora: at a converted
position it must give exactly the base module's density there."""
import math

import pytest

from reference import EA, EB, WGS84_A as A, WGS84_B as B, bowring, to_ecef

E = pytest.importorskip("Densora_ECEF2LLH")
Densora = pytest.importorskip("Densora")


def test_doc_order_and_layout():
    names = [ln.split("(")[0].split("= ")[-1].strip()
             for ln in E.__doc__.splitlines()[2:-1]]
    assert names == ["densora", "prepden", "neden", "nemdgr", "topq",
                     "eceftolaloh", "prepmdgr", "ef1r", "cciri", "gamma1",
                     "peakh", "sdec", "modin", "amodip", "fexp", "djoin",
                     "finter3"]
    assert "  densora = densora(x_ecef,y_ecef,z_ecef,mth,flx,ut)" in E.__doc__
    assert E.eceftolaloh.__doc__.startswith(
        "Function signature:\n  eceftolaloh(alat,along,h,x_ecef,y_ecef,z_ecef)\n")
    assert not hasattr(E.densora, "__name__")
    assert E.densora._cpointer is not None
    assert not hasattr(E.eceftolaloh, "_cpointer")
    assert E.eceftolaloh(45.0, 90.0, 350.0, 1.0, 2.0, 3.0) is None


def test_reference_conversion_is_the_stated_single_step():
    # The stated constants and the millimetre error of the single step.
    assert EB * B == 42841.31105208852 and EA * A == 42697.67224904511
    lat, lon, h = bowring(*to_ecef(45.0, 90.0, 350.0))
    assert round(lat, 10) == 45.0000000084
    assert lon == 90.0
    assert round(h, 6) == 350.000001
    assert abs(h - 350.0) * 1e6 < 2  # under 2 mm


@pytest.mark.parametrize("lat,lon,h", [(45.0, 90.0, 350.0), (-33.0, -70.5, 120.0),
                                       (80.0, 200.0, 1500.0), (0.3, 359.0, 90.0),
                                       (-89.9, 10.0, 450.0)])
def test_densora_at_the_converted_point(data_cwd, lat, lon, h):
    x, y, z = to_ecef(lat, lon, h)
    got = E.densora(x, y, z, 4, 100.0, 12.0)
    # Exactly the base model at the single-step position ...
    blat, blon, bh = bowring(x, y, z)
    assert got == Densora.densora(bh, blat, blon, 4, 100.0, 12.0)
    # ... which is the geodetic point to within the conversion error.
    assert got == pytest.approx(Densora.densora(h, lat, lon, 4, 100.0, 12.0),
                                rel=1e-7)


@pytest.mark.parametrize("xyz,llh", [
    ((A + 300000.0, 0.0, 0.0), (0.0, 0.0, 300.0)),
    ((-(A + 300000.0), 0.0, 0.0), (0.0, 180.0, 300.0)),   # longitude +180
    ((0.0, A + 250000.0, 0.0), (0.0, 90.0, 250.0)),
], ids=["x-axis", "negative-x", "y-axis"])
def test_equator_points_exact(data_cwd, xyz, llh):
    lat, lon, h = llh
    assert E.densora(*xyz, 7, 150.0, 6.0) == Densora.densora(h, lat, lon, 7, 150.0, 6.0)


@pytest.mark.parametrize("p", [0.0, 1e-12, 1e-3, 0.05])
@pytest.mark.parametrize("sign", [1, -1])
def test_on_and_near_the_polar_axis(data_cwd, p, sign):
    # The single step degenerates there (height -N instead of |z| - b); the
    # point is taken on the axis: latitude +-90, height |z| - b.
    z = sign * (B + 300000.0)
    pole = Densora.densora(300.0, sign * 90.0, 0.0, 4, 100.0, 12.0)
    assert E.densora(p, 0.0, z, 4, 100.0, 12.0) == pole
    # Longitude stays atan2(y, x) there.
    assert E.densora(0.0, p, z, 4, 100.0, 12.0) == \
        Densora.densora(300.0, sign * 90.0, 90.0 if p else 0.0, 4, 100.0, 12.0)


def test_just_off_the_axis_uses_the_formula(data_cwd):
    z = B + 300000.0
    for p in (0.5, 10.0, 1000.0):
        lat, lon, h = bowring(p, 0.0, z)
        assert lat < 90.0 and abs(h - 300.0) < 1e-4  # p^2 / 2R: 8 cm at 1 km
        assert E.densora(p, 0.0, z, 4, 100.0, 12.0) == \
            Densora.densora(h, lat, lon, 4, 100.0, 12.0)


def test_nan_position_gives_nan(data_cwd):
    assert math.isnan(E.densora(float("nan"), 0.0, 7e6, 4, 100.0, 12.0))
    assert math.isnan(E.densora(7e6, 0.0, float("nan"), 4, 100.0, 12.0))


def test_state_is_the_modules_own(data_dir, tmp_path, fresh):
    r = fresh(f"""
        import os, Densora, Densora_ECEF2LLH as E
        for n in os.listdir({str(data_dir)!r}):
            os.symlink(os.path.join({str(data_dir)!r}, n), n)
        Densora.densora(300.0, 10.0, 0.0, 4, 100.0, 12.0)
        os.remove("modip.asc")
        try:
            E.densora(6678137.0, 0.0, 0.0, 4, 100.0, 12.0)
        except FileNotFoundError as e:
            print("missing", "modip.asc" in str(e))
    """, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["missing", "True"]


def test_point_near_the_centre_is_refused(data_cwd):
    # There the single step turns the latitude beyond the pole (131 degrees
    # for this point); the error speaks of the caller's coordinates.
    assert bowring(1000.0, 0.0, 1000.0)[0] > 90
    with pytest.raises(ValueError, match=r"x_ecef, y_ecef, z_ecef = \(1000, 0, 1000\) m"):
        E.densora(1000.0, 0.0, 1000.0, 4, 100.0, 12.0)
