"""Profile parameters from the layer characteristics, the solar declination
and the analytic E and F1 layers."""
import math

import numpy as np
import pytest

Densora = pytest.importorskip("Densora")

DR = 0.0174532925199433
CHI0 = 86.23292796211615


# Independent reference formulas (used here and by test_driver.py).
def fexp_ref(a):
    return 5.5406e34 if a > 80 else 1.8049e-35 if a < -80 else math.exp(a)


def djoin_ref(f1, f2, alpha, x):
    ee = fexp_ref(alpha * x)
    return (f1 * ee + f2) / (ee + 1)


def sdec_ref(mth, ut):
    t = 30.5 * mth - 15 + (18 - ut) / 24
    am = (0.9856 * t - 3.289) * DR
    al = am + (1.916 * math.sin(am) + 0.02 * math.sin(2 * am) + 282.634) * DR
    s = 0.39782 * math.sin(al)
    return s, math.sqrt(1 - s * s)


def ef1r_ref(alat, mth, flx, chi, fof2):
    chin = djoin_ref(90 - 0.24 * fexp_ref(20 - 0.2 * chi), chi, 12, chi - CHI0)
    seas = 1 - 2 / (fexp_ref(0.3 * alat) + 1)
    k = {1: 1, 2: 1, 11: 1, 12: 1, 5: -1, 6: -1, 7: -1, 8: -1}.get(mth, 0)
    sfac = (1.112 + k * 0.019 * seas) * flx ** 0.25
    fa = sfac * math.cos(chin * DR) ** 0.3
    foe = math.sqrt(fa * fa + 0.49)
    f1 = djoin_ref(1.4 * foe, 0, 1000, foe - 2)
    f1 = djoin_ref(0, f1, 1000, foe - f1)
    f1 = djoin_ref(f1, 0.85 * f1, 60, 0.85 * fof2 - f1)
    return foe, (0.0 if f1 < 1e-6 else f1)


def prepmdgr(fof2, m3000, foe, fof1, r12=100.0, mth=1):
    hm, bb, aep = np.zeros(3), np.zeros(6), np.zeros(3)
    assert Densora.prepmdgr(mth, r12, fof2, fof1, foe, m3000, hm, bb, aep) is None
    return hm, aep, bb


# The reference formulas reproduce the worked values of the layer model.
@pytest.mark.parametrize("alat,mth,chi,fof2,foe,fof1", [
    (0.0, 4, 0.0, 10.0, 3.5854, 5.0196),
    (0.0, 7, 0.0, 5.0, 3.5854, 4.2667),   # the 0.85 foF2 limit acts
    (0.0, 1, 90.0, 10.0, 1.4236, 0.0),
    (0.0, 10, 180.0, 10.0, 0.7000, 0.0),
    (45.0, 1, 30.0, 10.0, 3.4963, None),
    (45.0, 6, 30.0, 10.0, 3.3836, None),
])
def test_reference_e_f1_worked_values(alat, mth, chi, fof2, foe, fof1):
    got_foe, got_fof1 = ef1r_ref(alat, mth, 100.0, chi, fof2)
    assert got_foe == pytest.approx(foe, abs=1e-4)
    if fof1 is not None:
        assert got_fof1 == pytest.approx(fof1, abs=1e-4)


@pytest.mark.parametrize("mth,ut,s", [(6, 0.0, 0.39695), (12, 18.0, -0.39612),
                                      (3, 12.0, -0.02202)])
def test_reference_declination_worked_values(mth, ut, s):
    assert sdec_ref(mth, ut)[0] == pytest.approx(s, abs=1e-5)


def test_prepmdgr_worked_example_without_f1():
    hm, aep, bb = prepmdgr(10.0, 3.0, 3.0, 0.0)
    assert hm == pytest.approx([301.63, 210.82, 120.0], abs=0.01)
    assert hm[2] == 120.0 and bb[0] == 5.0
    assert bb == pytest.approx([5.0, 45.41, 45.41, 27.25, 32.12, 60.32], abs=0.01)
    assert bb[1] == bb[2]
    assert aep == pytest.approx([49.6, 0.0, 3.774], abs=5e-4)
    assert aep[1] == 0.0
    # Without the floor acting, the profile passes through the wanted E peak.
    assert Densora.neden(120.0, hm, aep, bb) == pytest.approx(0.124 * 9 * 1e11, rel=1e-9)


def test_prepmdgr_worked_example_with_f1():
    hm, aep, bb = prepmdgr(10.0, 3.0, 3.2, 4.5)
    assert hm == pytest.approx([299.64, 209.82, 120.0], abs=0.01)
    assert bb == pytest.approx([5.0, 44.91, 44.91, 26.95, 32.12, 60.54], abs=0.01)
    assert aep == pytest.approx([49.6, 1.9469, 3.5277], abs=1e-4)


def test_peakh_cases():
    assert prepmdgr(10.0, 3.0, 0.0, 0.0)[0][0] == pytest.approx(320.73, abs=0.01)
    m = 3.0
    mf = m * math.sqrt((0.0196 * m * m + 1) / (1.2967 * m * m - 1))
    assert Densora.peakh(0.0, 10.0, m) == pytest.approx(1490 * mf / (m - 0.012) - 176, rel=1e-14)
    # A ratio foF2/foE far below 1.75 is lifted to 1.75: dm about 0.4609.
    dm = 0.253 / (1.75 - 1.215) - 0.012
    assert dm == pytest.approx(0.4609, abs=1e-4)
    assert Densora.peakh(5.0, 2.0, m) == pytest.approx(1490 * mf / (m + dm) - 176, rel=1e-9)
    # A NaN foE is neither a real foE nor a missing one: the height is NaN.
    assert math.isnan(Densora.peakh(float("nan"), 10.0, 3.0))


@pytest.mark.parametrize("fof1", [0.0, 0.5])
def test_no_f1_layer_at_or_below_half_mhz(fof1):
    hm, aep, bb = prepmdgr(10.0, 3.0, 3.0, fof1)
    assert aep[1] == 0.0
    assert aep[2] == prepmdgr(10.0, 3.0, 3.0, 0.0)[1][2]


def test_floors_of_thicknesses_and_amplitudes():
    # A low F2 peak (large M(3000)F2) leaves the E top thickness at 7 km.
    hm, aep, bb = prepmdgr(3.0, 4.5, 2.9, 0.0)
    assert bb[2] < 7.0 and bb[1] == 7.0
    # A strong F2 layer over a weak E layer: the E amplitude is held at the
    # 0.005 floor although the F2 term alone exceeds the E peak density.
    hm, aep, bb = prepmdgr(15.0, 2.0, 0.7, 0.0)
    assert aep[2] == pytest.approx(0.005, rel=1e-9)
    # The topside factor is a smooth maximum of itself and 1.
    for fof2, m3000, r12 in [(15.0, 2.0, -1.0), (2.0, 3.5, 0.0), (10.0, 3.0, 150.0)]:
        hm, aep, bb = prepmdgr(fof2, m3000, 3.0, 0.0, r12=r12)
        b2k = (3.22 - 0.0538 * fof2 - 0.00664 * hm[0] + 0.113 * hm[0] / bb[4]
               + 0.00257 * r12)
        assert bb[5] / bb[4] == pytest.approx(djoin_ref(b2k, 1, 2, b2k - 1), rel=1e-12)
        assert bb[5] / bb[4] > 0.8


def test_prepmdgr_nan_propagates():
    hm, aep, bb = prepmdgr(float("nan"), 3.0, 3.0, 0.0)
    assert np.isnan(hm[0]) and np.isnan(aep[0]) and np.isnan(bb[4])
    hm, aep, bb = prepmdgr(10.0, 3.0, 3.0, float("nan"))
    assert np.isnan(aep[1]) and np.isnan(aep[2])


def test_ef1r_and_sdec_return_nothing_and_check_the_month():
    assert Densora.ef1r(0.0, 4, 100.0, 0.0, 10.0, 0.0, 0.0) is None
    assert Densora.sdec(6, 0.0, 0.0, 0.0) is None
    for bad in (0, 13, -5):
        with pytest.raises(ValueError, match="mth"):
            Densora.ef1r(0.0, bad, 100.0, 0.0, 10.0, 0.0, 0.0)
