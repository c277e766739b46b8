"""Profile evaluation: the clipped exponential, the smooth switch, the
bottomside sum of Epstein layers and the topside."""
import math

import random

import numpy as np
import pytest

import reference as ref

Densora = pytest.importorskip("Densora")


def profile_parameters(fof2=10.0, m3000=3.0, foe=3.0, fof1=0.0, r12=100.0):
    hm, bb, aep = np.zeros(3), np.zeros(6), np.zeros(3)
    Densora.prepmdgr(1, r12, fof2, fof1, foe, m3000, hm, bb, aep)
    return hm, aep, bb


def test_fexp_clips_beyond_80():
    assert Densora.fexp(80.0) == math.exp(80.0)
    assert Densora.fexp(-80.0) == math.exp(-80.0)
    assert Densora.fexp(80.0000001) == 5.5406e34
    assert Densora.fexp(1e300) == 5.5406e34
    assert Densora.fexp(-80.0000001) == 1.8049e-35
    assert Densora.fexp(float("-inf")) == 1.8049e-35
    assert Densora.fexp(1.5) == math.exp(1.5)
    assert math.isnan(Densora.fexp(float("nan")))


@pytest.mark.parametrize("f1,f2,alpha", [(3.0, 7.0, 5.0), (-1.0, 2.0, 1000.0)])
def test_djoin_mean_at_zero_and_limits(f1, f2, alpha):
    assert Densora.djoin(f1, f2, alpha, 0.0) == (f1 + f2) / 2
    assert Densora.djoin(f1, f2, alpha, 100.0) == pytest.approx(f1, abs=1e-12)
    assert Densora.djoin(f1, f2, alpha, -100.0) == pytest.approx(f2, abs=1e-12)


def test_neden_worked_example():
    # foF2 10 MHz, M(3000)F2 3.0, foE 3 MHz, no F1 layer, R12 100.
    hm, aep, bb = profile_parameters()
    assert Densora.neden(hm[0], hm, aep, bb) == pytest.approx(1.24e12, rel=1e-9)
    assert Densora.neden(120.0, hm, aep, bb) == pytest.approx(1.116e11, rel=1e-6)
    for h, n in [(200.0, 2.3433e11), (350.0, 1.0889e12), (500.0, 3.9969e11),
                 (1000.0, 4.1306e10)]:
        assert Densora.neden(h, hm, aep, bb) == pytest.approx(n, rel=1e-4)
    assert Densora.neden(60.0, hm, aep, bb) == 0.0
    assert Densora.neden(0.0, hm, aep, bb) == 0.0


def test_nemdgr_against_reference_at_all_heights():
    # The F1 case exercises every thickness choice, the squeeze near the F2
    # peak and the sharpening below 90 km.
    hm, aep, bb = profile_parameters(foe=3.2, fof1=4.5)
    for h in np.concatenate([np.linspace(50, 400, 701), [hm[1], hm[2], 90.0]]):
        got = Densora.nemdgr(aep, hm, bb, float(h))
        assert got == pytest.approx(ref.nemdgr(aep, hm, bb, float(h)),
                                    rel=1e-12, abs=1e-300)


def test_thickness_choice_between_e_and_f1_peaks():
    # Between hmE and hmF1 the E layer uses its top thickness and the F1 layer
    # its bottom thickness: changing the other two must not matter there.
    hm, aep, bb = profile_parameters(foe=3.2, fof1=4.5)
    h = 0.5 * (hm[1] + hm[2])
    base = Densora.nemdgr(aep, hm, bb, h)
    other = bb.copy()
    other[0] *= 3.0  # E bottom
    other[3] *= 3.0  # F1 top
    assert Densora.nemdgr(aep, hm, other, h) == base
    other = bb.copy()
    other[1] *= 1.5  # E top
    assert Densora.nemdgr(aep, hm, other, h) != base


def test_continuity_at_90_km_and_silent_layers():
    hm, aep, bb = profile_parameters(foe=3.2, fof1=4.5)
    below = Densora.nemdgr(aep, hm, bb, 90.0 - 1e-9)
    assert below == pytest.approx(Densora.nemdgr(aep, hm, bb, 90.0), rel=1e-6)
    # A zero amplitude contributes nothing whatever its thickness.
    silent = aep.copy()
    silent[1] = 0.0
    wide = bb.copy()
    wide[2] = wide[3] = 1e6
    for h in (150.0, 200.0, 250.0):
        assert Densora.nemdgr(silent, hm, wide, h) == Densora.nemdgr(silent, hm, bb, h)


def test_topside_starts_at_peak_and_saturates():
    hm, aep, bb = profile_parameters()
    anmax = Densora.nemdgr(aep, hm, bb, hm[0])
    assert Densora.topq(hm[0], anmax, hm[0], bb[5]) == anmax
    # Just above the peak the topside formula takes over continuously.
    above = np.nextafter(hm[0], np.inf)
    assert Densora.neden(above, hm, aep, bb) == pytest.approx(anmax, rel=1e-12)
    assert Densora.neden(above, hm, aep, bb) == Densora.topq(above, anmax, hm[0], bb[5])
    # Far above, the clipped exponential leaves a tiny constant.
    far = Densora.neden(1e7, hm, aep, bb)
    assert far == anmax * (4 / 5.5406e34)
    # The reference topside at 700 km.
    assert Densora.neden(700.0, hm, aep, bb) == pytest.approx(
        ref.topq(700.0, anmax, hm[0], bb[5]), rel=1e-12)


@pytest.mark.parametrize("h", [1e7, 1e300, 1e306, 1e308, np.finfo(float).max])
def test_topside_saturates_up_to_the_double_range(h):
    # However high, the topside keeps the clipped exponential's floor; a
    # height whose growth term overflows must not fall back to the peak.
    hm, aep, bb = profile_parameters()
    anmax = Densora.nemdgr(aep, hm, bb, hm[0])
    assert Densora.neden(h, hm, aep, bb) == anmax * (4 / 5.5406e34)


def test_non_finite_heights():
    hm, aep, bb = profile_parameters()
    assert math.isnan(Densora.neden(float("nan"), hm, aep, bb))
    assert math.isnan(Densora.nemdgr(aep, hm, bb, float("nan")))
    # Infinitely far below the profile every layer is cut off.
    assert Densora.neden(float("-inf"), hm, aep, bb) == 0.0


def test_density_to_the_last_bit():
    rng = random.Random(4)
    wrong = []
    for case in ref.layer_cases():
        hm, aep, bb = ref.prepmdgr(*case)
        for h in (rng.uniform(0, 2000), rng.uniform(60, 100), hm[0], rng.uniform(80, hm[0]),
                  90.0, 1e7):
            if Densora.neden(h, np.array(hm), np.array(aep), np.array(bb)) != ref.neden(h, hm, aep, bb):
                wrong.append((case, h))
    assert wrong == []
