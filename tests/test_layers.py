"""Profile parameters from the layer characteristics, the solar declination
and the analytic E and F1 layers."""
import math

import numpy as np
import pytest

import reference as ref

Densora = pytest.importorskip("Densora")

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
    got_foe, got_fof1 = ref.ef1r(alat, mth, 100.0, chi, fof2)
    assert got_foe == pytest.approx(foe, abs=1e-4)
    if fof1 is not None:
        assert got_fof1 == pytest.approx(fof1, abs=1e-4)


@pytest.mark.parametrize("mth,ut,s", [(6, 0.0, 0.39695), (12, 18.0, -0.39612),
                                      (3, 12.0, -0.02202)])
def test_reference_declination_worked_values(mth, ut, s):
    assert ref.sdec(mth, ut)[0] == pytest.approx(s, abs=1e-5)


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
        assert bb[5] / bb[4] == pytest.approx(ref.djoin(b2k, 1, 2, b2k - 1), rel=1e-12)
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


# -------------------------------------------------- to the last bit --
def module_prepmdgr(r12, fof2, efof1, efoe, m3000):
    hm, bb, aep = np.zeros(3), np.zeros(6), np.zeros(3)
    Densora.prepmdgr(1, r12, fof2, efof1, efoe, m3000, hm, bb, aep)
    return list(hm), list(aep), list(bb)


def test_profile_parameters_to_the_last_bit():
    cases = ref.layer_cases()
    # The cases separate "coefficient times square" from "(coefficient times
    # value) times value": both orders must not agree on all of them.
    assert any((0.124 * f) * f != 0.124 * (f * f) for _, f, _, _, _ in cases)
    assert any((0.0196 * m) * m != 0.0196 * (m * m) for *_, m in cases)
    wrong = [c for c in cases if module_prepmdgr(*c) != ref.prepmdgr(*c)]
    assert wrong == []
    wrong = [c for c in cases
             if Densora.peakh(c[3], c[1], c[4]) != ref.peakh(c[3], c[1], c[4])]
    assert wrong == []


def test_transcription_meets_the_worked_examples():
    # The reference itself reproduces the stated numbers.
    hm, aep, bb = ref.prepmdgr(100.0, 10.0, 0.0, 3.0, 3.0)
    assert hm == pytest.approx([301.63, 210.82, 120.0], abs=0.01)
    assert bb == pytest.approx([5.0, 45.41, 45.41, 27.25, 32.12, 60.32], abs=0.01)
    assert aep == pytest.approx([49.6, 0.0, 3.774], abs=5e-4)
    hm, aep, bb = ref.prepmdgr(100.0, 10.0, 4.5, 3.2, 3.0)
    assert hm == pytest.approx([299.64, 209.82, 120.0], abs=0.01)
    assert bb == pytest.approx([5.0, 44.91, 44.91, 26.95, 32.12, 60.54], abs=0.01)
    assert aep == pytest.approx([49.6, 1.9469, 3.5277], abs=1e-4)
    assert ref.prepmdgr(100.0, 10.0, 0.0, 0.0, 3.0)[0][0] == pytest.approx(320.73, abs=0.01)
    assert ref.ef1r(0.0, 4, 100.0, 0.0, 10.0) == pytest.approx((3.5854, 5.0196), abs=1e-4)
    assert ref.ef1r(0.0, 4, 100.0, 0.0, 5.0) == pytest.approx((3.5854, 4.2667), abs=1e-4)
    assert ref.ef1r(45.0, 1, 100.0, 30.0, 10.0)[0] == pytest.approx(3.4963, abs=1e-4)
    assert ref.ef1r(45.0, 6, 100.0, 30.0, 10.0)[0] == pytest.approx(3.3836, abs=1e-4)
    assert ref.sdec(6, 0.0)[0] == pytest.approx(0.39695, abs=1e-5)
    assert ref.sdec(12, 18.0)[0] == pytest.approx(-0.39612, abs=1e-5)
