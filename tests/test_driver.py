"""The point driver: time and flux handling, the kept state and caches, the
chain modip -> CCIR -> E/F1 -> profile, and the first-call behaviour."""
import math
import os
import random
import shutil

import numpy as np
import pytest

from conftest import run_in
import reference as ref

Densora = pytest.importorskip("Densora")

STOP = "***WARNING! Solar flux below 63 FU (R12 <0)program stopped!"
CAP = ["***WARNING! Solar flux limit F=193 (R12=150) exceeded.",
       " Densora saturates F to 193 units",
       " (ITU-R P.1239 reccomendation)."]


def prepden(alat, along, mth, ut, flx):
    hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
    assert Densora.prepden(alat, along, mth, ut, flx, hm, aep, bb) is None
    return hm, aep, bb


# (alat, along, mth, ut, flx): day, night, F1 layer, high latitude, a pole,
# capped flux, negative R12, times to normalise.
CASES = [
    (10.0, 20.0, 4, 12.0, 100.0),
    (45.0, 15.0, 6, 11.0, 150.0),
    (-33.0, 151.0, 1, 2.5, 80.0),
    (60.0, -100.0, 12, 3.0, 190.0),
    (-70.0, -60.0, 9, 18.0, 250.0),
    (90.0, 10.0, 6, 7.0, 120.0),
    (-90.0, -170.0, 3, 30.0, 63.0),
    (0.0, 285.0, 10, -5.0, 70.0),
]


@pytest.mark.parametrize("case", CASES)
def test_chain_against_independent_steps(data_cwd, real_maps, case, capsys):
    grid, ccir = real_maps
    alat, along, mth, ut, flx = case
    hm, aep, bb = prepden(*case)
    flx1 = min(flx, 193.0)
    ut1 = math.fmod(ut + 24, 24)
    r12 = ref.r12_of_flux(flx1)
    # The maps through gamma1 on the blend: the prepared epoch must give the
    # same bits as the one-point evaluation.
    ff0, xm0 = ref.ccir_blend(ccir[mth], r12)
    xmodip = Densora.amodip(grid, alat, along)
    fof2 = Densora.gamma1(xmodip, alat, along, ut1, 6, ref.QF, 76, 13, ff0)
    m3000 = Densora.gamma1(xmodip, alat, along, ut1, 4, ref.QM, 49, 9, xm0)
    assert aep[0] == 4 * (0.124 * (fof2 * fof2))
    # Declination, local time, zenith angle and the E/F1 layers by hand.
    sd, cd = ref.sdec(mth, ut1)
    _, _, chi = ref.zenith(alat, along, ut1, sd, cd)
    if abs(alat) == 90:
        assert chi == pytest.approx(90 - math.copysign(1, alat) * math.degrees(math.asin(sd)), abs=1e-9)
    foe, fof1 = ref.ef1r(alat, mth, flx1, chi, fof2)
    w_hm, w_bb, w_aep = np.zeros(3), np.zeros(6), np.zeros(3)
    Densora.prepmdgr(mth, r12, fof2, fof1, foe, m3000, w_hm, w_bb, w_aep)
    assert hm == pytest.approx(w_hm, rel=1e-9)
    assert aep == pytest.approx(w_aep, rel=1e-9, abs=1e-12)
    assert bb == pytest.approx(w_bb, rel=1e-9)
    # densora is prepden followed by neden.
    for h in (80.0, 150.0, hm[0], 600.0):
        assert Densora.densora(h, alat, along, mth, flx, ut) == Densora.neden(h, hm, aep, bb)
    assert capsys.readouterr().out == ("\n".join(CAP) + "\n") * 5 * (flx > 193)


def chain_cases():
    rng = random.Random(5)
    cases = [(45.0, 15.0, 6, 11.0, 150.0), (-33.0, 151.0, 1, 2.5, 80.0), (0.0, 285.0, 10, -5.0, 63.0),
             (90.0, 10.0, 6, 7.0, 120.0), (-90.0, -170.0, 3, 30.0, 193.0)]
    for _ in range(120):
        cases.append((rng.uniform(-90, 90), rng.uniform(-180, 360), rng.randint(1, 12),
                      rng.uniform(-3, 27), rng.uniform(63, 193)))
    return cases


def test_prepden_to_the_last_bit(data_cwd, real_maps):
    grid, ccir = real_maps
    wrong = []
    for case in chain_cases():
        hm, aep, bb = prepden(*case)
        if (list(hm), list(aep), list(bb)) != ref.chain(Densora, grid, ccir, *case):
            wrong.append(case)
    assert wrong == []


@pytest.mark.parametrize("alat,along,ut", [(0.0, 0.0, 12.0), (20.0, 100.0, 6.0),
                                           (-15.0, -60.0, 17.0), (40.0, -75.0, 19.0)])
def test_daytime_values_are_physical(data_cwd, alat, along, ut):
    hm, aep, bb = prepden(alat, along, 4, ut, 120.0)
    fof2 = math.sqrt(aep[0] / 0.496)
    assert 4.0 < fof2 < 16.0
    assert 250.0 < hm[0] < 400.0
    peak = Densora.densora(hm[0], alat, along, 4, 120.0, ut)
    assert 1e11 < peak < 1e13
    for h in (150.0, 250.0, 500.0):
        assert 1e9 < Densora.densora(h, alat, along, 4, 120.0, ut) <= peak


def test_equivalent_longitudes_and_poles(data_cwd):
    for h in (120.0, 300.0, 800.0):
        a = Densora.densora(h, 35.0, -75.0, 7, 110.0, 15.0)
        assert a == pytest.approx(Densora.densora(h, 35.0, 285.0, 7, 110.0, 15.0), rel=1e-9)
    # At a pole the local time (here through the longitude) does not matter.
    for lat in (90.0, -90.0):
        a = Densora.densora(300.0, lat, 0.0, 7, 110.0, 15.0)
        assert a == pytest.approx(Densora.densora(300.0, lat, 137.0, 7, 110.0, 15.0), rel=1e-9)
    # Keywords in any order.
    assert (Densora.densora(ut=12.0, flx=100.0, mth=4, along=15.0, alat=45.0, h=300.0)
            == Densora.densora(300.0, 45.0, 15.0, 4, 100.0, 12.0))


def test_time_normalisation_and_flux_limits(data_cwd, capsys):
    d = lambda ut, flx=100.0: Densora.densora(300.0, 30.0, 40.0, 5, flx, ut)  # noqa: E731
    assert d(24.0) == d(0.0)
    assert d(-1.0) == d(23.0)
    assert d(47.5) == d(23.5)
    capsys.readouterr()
    at193 = d(12.0, 193.0)
    assert capsys.readouterr().out == ""
    assert d(12.0, 200.0) == at193
    assert d(12.0, math.inf) == at193
    assert capsys.readouterr().out == ("\n".join(CAP) + "\n") * 2
    low = d(12.0, 63.0)
    assert math.isfinite(low) and low > 0
    assert capsys.readouterr().out == ""
    before = d(12.0, 100.0)
    for flx in (62.5, -math.inf):
        with pytest.raises(ValueError) as err:
            d(12.0, flx)
        assert str(err.value) == STOP
        assert capsys.readouterr().out == STOP + "\n\n"
    assert d(12.0, 100.0) == before


def test_results_do_not_depend_on_history(data_cwd):
    calls = [(300.0, 10.0, 20.0, 4, 100.0, 12.0), (250.0, -40.0, 200.0, 11, 180.0, 3.0),
             (400.0, 60.0, -30.0, 4, 100.0, 5.0), (200.0, 10.0, 20.0, 4, 120.0, 12.0)]
    first = [Densora.densora(*c) for c in calls]
    for order in (calls[::-1], calls[1::2] + calls[::2], [calls[0]] * 2 + calls):
        for c in order:
            assert Densora.densora(*c) == first[calls.index(c)]


def test_invalid_inputs_raise_before_any_change(data_cwd):
    before = Densora.densora(300.0, 30.0, 40.0, 5, 100.0, 12.0)
    for kw, name in [(dict(mth=0), "mth"), (dict(mth=13), "mth"),
                     (dict(alat=90.5), "alat"), (dict(alat=-math.inf), "alat")]:
        args = dict(h=300.0, alat=30.0, along=40.0, mth=5, flx=100.0, ut=12.0)
        args.update(kw)
        with pytest.raises(ValueError, match=name):
            Densora.densora(**args)
        with pytest.raises(ValueError, match=name):
            prepden(args["alat"], args["along"], args["mth"], args["ut"], args["flx"])
    assert Densora.densora(300.0, 90.0 + 1e-10, 40.0, 5, 100.0, 12.0) == \
        Densora.densora(300.0, 90.0, 40.0, 5, 100.0, 12.0)
    # NaN inputs give NaN, and leave nothing behind.
    for args in [(math.nan, 30.0, 40.0, 5, 100.0, 12.0), (300.0, math.nan, 40.0, 5, 100.0, 12.0),
                 (300.0, 30.0, math.nan, 5, 100.0, 12.0), (300.0, 30.0, 40.0, 5, math.nan, 12.0),
                 (300.0, 30.0, 40.0, 5, 100.0, math.nan), (300.0, 30.0, 40.0, 5, 100.0, math.inf)]:
        assert math.isnan(Densora.densora(*args))
    assert Densora.densora(300.0, 30.0, 40.0, 5, 100.0, 12.0) == before
    # Far below the profile the density is 0 even for an infinite height.
    assert Densora.densora(-math.inf, 30.0, 40.0, 5, 100.0, 12.0) == 0.0


def test_subsolar_point_is_finite(data_cwd):
    # Here the zenith cosine rounds to 1 + 2**-52 (local noon, latitude equal
    # to the declination); the zenith angle must still be 0, not NaN.
    alat, along, mth, ut = -12.858269835154037, -90.0, 2, 18.0
    a = Densora.densora(250.0, alat, along, mth, 100.0, ut)
    assert math.isfinite(a)
    assert a == pytest.approx(Densora.densora(250.0, alat + 1e-6, along, mth, 100.0, ut), rel=1e-6)
    hm, aep, bb = prepden(alat, along, mth, ut, 100.0)
    assert np.all(np.isfinite(np.concatenate([hm, aep, bb])))


def test_lists_are_copied(data_cwd):
    hm, aep, bb = [0.0] * 3, [0.0] * 3, [0.0] * 6
    assert Densora.prepden(30.0, 40.0, 5, 12.0, 100.0, hm, aep, bb) is None
    assert hm == [0.0] * 3 and bb == [0.0] * 6


# ------------------------------------------------- first call of a process
def test_first_call_checks_and_loading(fresh, data_dir, tmp_path, monkeypatch):
    # Flux, month and latitude are checked before the grid is looked for;
    # a missing or malformed grid is loaded later once it is there.
    shutil.copy(data_dir / "modip.asc", tmp_path / "good_modip")
    lines = (tmp_path / "good_modip").read_text().splitlines()
    lines[10] = lines[10].replace(" ", " ?", 1)
    (tmp_path / "bad_modip").write_text("\n".join(lines) + "\n")
    for m in range(1, 13):
        os.symlink(data_dir / ("ccir%02d.asc" % (m + 10)), tmp_path / ("ccir%02d.asc" % (m + 10)))
    out, stdout = run_in(fresh, tmp_path, """
        d = Densora.densora
        emit(attempt(d, 300.0, 30.0, 40.0, 5, 62.5, 12.0))
        emit(attempt(d, 300.0, 30.0, 40.0, 13, 100.0, 12.0))
        emit(attempt(d, 300.0, 91.0, 40.0, 5, 100.0, 12.0))
        emit(attempt(d, 300.0, 30.0, 40.0, 5, 100.0, 12.0))
        os.replace("bad_modip", "modip.asc")
        emit(attempt(d, 300.0, 30.0, 40.0, 5, 100.0, 12.0))
        os.replace("good_modip", "modip.asc")
        emit(attempt(d, 300.0, 30.0, 40.0, 5, 100.0, 12.0))
        os.remove("modip.asc")  # never opened again
        emit(attempt(d, 300.0, 30.0, 40.0, 8, 100.0, 12.0))
    """)
    assert out[0] == ["ValueError", STOP]
    assert stdout.startswith(STOP + "\n\n")
    assert out[1][0] == "ValueError" and "mth" in out[1][1]
    assert out[2][0] == "ValueError" and "alat" in out[2][1]
    assert out[3][0] == "FileNotFoundError" and "modip.asc" in out[3][1]
    assert out[4][0] == "ValueError" and "modip.asc" in out[4][1] and "line 11" in out[4][1]
    assert out[5][0] == out[6][0] == "ok"
    # Same as in a process that found the files at once.
    monkeypatch.chdir(tmp_path)
    os.symlink(data_dir / "modip.asc", tmp_path / "modip.asc")
    clean, _ = run_in(fresh, tmp_path, """
        emit(Densora.densora(300.0, 30.0, 40.0, 5, 100.0, 12.0))
        emit(Densora.densora(300.0, 30.0, 40.0, 8, 100.0, 12.0))
    """)
    assert [out[5][1], out[6][1]] == clean


def test_warnings_reach_redirected_stdout(fresh, data_dir, tmp_path):
    for n in ["modip.asc", "ccir14.asc"]:
        os.symlink(data_dir / n, tmp_path / n)
    out, stdout = run_in(fresh, tmp_path, """
        import io, contextlib
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            Densora.densora(300.0, 0.0, 0.0, 4, 300.0, 12.0)
        emit(buf.getvalue())
    """)
    assert out[0] == "\n".join(CAP) + "\n"
    assert all(line.startswith("RESULT") for line in stdout.splitlines())
