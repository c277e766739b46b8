"""The model core to the last bit: the profile parameters and the whole point
chain against a plain transcription of the model's formulas, evaluated with
the same IEEE operations in the same order (Python floats are doubles and
math.exp/log/sqrt/sin/cos and ** are the platform's libm calls)."""
import json
import math
import os
import random

import numpy as np
import pytest

Densora = pytest.importorskip("Densora")

DR = 0.0174532925199433
RD = 57.29577951308232
PI12 = 0.261799387788149
CHI0 = 86.23292796211615
QF = [11, 11, 8, 4, 1, 0, 0, 0, 0]
QM = [6, 7, 5, 2, 1, 0, 0]


# ------------------------------------------------ the formulas, transcribed
def fexp(a):
    return 5.5406e34 if a > 80 else 1.8049e-35 if a < -80 else math.exp(a)


def djoin(f1, f2, alpha, x):
    ee = fexp(alpha * x)
    return (f1 * ee + f2) / (ee + 1)


def epstein(a, p, b, h):
    e = fexp((h - p) / b)
    return a * e / ((1 + e) * (1 + e))


def peakh(foe, fof2, m3000):
    # A coefficient times a square: the square is formed first.
    mf = m3000 * math.sqrt((0.0196 * (m3000 * m3000) + 1) /
                           (1.2967 * (m3000 * m3000) - 1))
    if foe >= 1e-30:
        ratio = fof2 / foe
        ratio = djoin(ratio, 1.75, 20, ratio - 1.75)
        dm = 0.253 / (ratio - 1.215) - 0.012
    else:
        dm = -0.012
    return 1490 * mf / (m3000 + dm) - 176


def prepmdgr(r12, fof2, efof1, efoe, m3000):
    """(hm, aep, bb) of one profile."""
    nmf2 = 0.124 * (fof2 * fof2)
    nmf1 = 0.124 * (efof1 * efof1)
    nme = 0.124 * (efoe * efoe)
    hmf2 = peakh(efoe, fof2, m3000)
    hme = 120.0
    hmf1 = (hmf2 + hme) / 2
    dndhmx = math.exp(-3.467 + 1.714 * math.log(fof2) + 2.02 * math.log(m3000))
    b2bot = 38.5 * nmf2 / dndhmx
    b1top = 0.3 * (hmf2 - hmf1)
    b1bot = 0.5 * (hmf2 - hmf1)
    betop = max(b1bot, 7.0)
    a1, a2, a3 = 4 * nmf2, 4 * nmf1, 4 * nme
    if efof1 <= 0.5:
        a2 = 0.0
        a3 = 4 * (nme - epstein(a1, hmf2, b2bot, hme))
    else:
        for _ in range(5):
            a2 = 4 * (nmf1 - epstein(a1, hmf2, b2bot, hmf1) - epstein(a3, hme, betop, hmf1))
            a2 = djoin(a2, 0.8 * nmf1, 1, a2 - 0.8 * nmf1)
            a3 = 4 * (nme - epstein(a2, hmf1, b1bot, hme) - epstein(a1, hmf2, b2bot, hme))
        if a2 < 0:
            a2 = 0.0
            a3 = 4 * (nme - epstein(a1, hmf2, b2bot, hme))
    a3 = djoin(a3, 0.005, 60, a3 - 0.005)
    b2k = 3.22 - 0.0538 * fof2 - 0.00664 * hmf2 + 0.113 * hmf2 / b2bot + 0.00257 * r12
    b2k = djoin(b2k, 1, 2, b2k - 1)
    return [hmf2, hmf1, hme], [a1, a2, a3], [5.0, betop, b1bot, b1top, b2bot, b2k * b2bot]


def sdec(mth, ut):
    doy = 30.5 * mth - 15
    t = doy + (18 - ut) / 24
    amrad = (0.9856 * t - 3.289) * DR
    alrad = amrad + (1.916 * math.sin(amrad) + 0.02 * math.sin(2 * amrad) + 282.634) * DR
    s = 0.39782 * math.sin(alrad)
    return s, math.sqrt(1 - s * s)


def ef1r(alat, mth, flx, chi, fof2):
    chin = djoin(90 - 0.24 * fexp(20 - 0.2 * chi), chi, 12, chi - CHI0)
    ee = fexp(0.3 * alat)
    seas = 1 - 2 / (ee + 1)
    if mth in (1, 2, 11, 12):
        sfac = (1.112 + 0.019 * seas) * flx ** 0.25
    elif mth in (3, 4, 9, 10):
        sfac = 1.112 * flx ** 0.25
    else:
        sfac = (1.112 - 0.019 * seas) * flx ** 0.25
    fa = sfac * fexp(0.3 * math.log(math.cos(chin * DR)))
    efoe = math.sqrt(fa * fa + 0.49)
    f1 = djoin(1.4 * efoe, 0, 1000, efoe - 2)
    f1 = djoin(0, f1, 1000, efoe - f1)
    f1 = djoin(f1, 0.85 * f1, 60, 0.85 * fof2 - f1)
    return efoe, (0.0 if f1 < 1e-6 else f1)


def module_prepmdgr(r12, fof2, efof1, efoe, m3000):
    hm, bb, aep = np.zeros(3), np.zeros(6), np.zeros(3)
    Densora.prepmdgr(1, r12, fof2, efof1, efoe, m3000, hm, bb, aep)
    return list(hm), list(aep), list(bb)


# ------------------------------------------------------ profile parameters
def layer_cases():
    # The worked examples (with and without an F1 layer, foE 0), then a
    # spread of day and night layers and solar activities.
    cases = [(100.0, 10.0, 0.0, 3.0, 3.0), (100.0, 10.0, 4.5, 3.2, 3.0),
             (100.0, 10.0, 0.0, 0.0, 3.0), (100.0, 10.0, 0.5, 3.0, 3.0)]
    rng = random.Random(11)
    for _ in range(300):
        cases.append((rng.uniform(-1.0, 150.1), rng.uniform(1.5, 16.0),
                      rng.choice([0.0, rng.uniform(0.6, 6.5)]), rng.uniform(0.7, 4.2),
                      rng.uniform(1.8, 4.2)))
    return cases


def test_profile_parameters_to_the_last_bit():
    cases = layer_cases()
    # The cases separate "coefficient times square" from "(coefficient times
    # value) times value": both orders must not agree on all of them.
    assert any((0.124 * f) * f != 0.124 * (f * f) for _, f, _, _, _ in cases)
    assert any((0.0196 * m) * m != 0.0196 * (m * m) for *_, m in cases)
    wrong = [c for c in cases if module_prepmdgr(*c) != prepmdgr(*c)]
    assert wrong == []
    wrong = [c for c in cases
             if Densora.peakh(c[3], c[1], c[4]) != peakh(c[3], c[1], c[4])]
    assert wrong == []


def test_transcription_meets_the_worked_examples():
    # The reference itself reproduces the stated numbers.
    hm, aep, bb = prepmdgr(100.0, 10.0, 0.0, 3.0, 3.0)
    assert hm == pytest.approx([301.63, 210.82, 120.0], abs=0.01)
    assert bb == pytest.approx([5.0, 45.41, 45.41, 27.25, 32.12, 60.32], abs=0.01)
    assert aep == pytest.approx([49.6, 0.0, 3.774], abs=5e-4)
    hm, aep, bb = prepmdgr(100.0, 10.0, 4.5, 3.2, 3.0)
    assert hm == pytest.approx([299.64, 209.82, 120.0], abs=0.01)
    assert bb == pytest.approx([5.0, 44.91, 44.91, 26.95, 32.12, 60.54], abs=0.01)
    assert aep == pytest.approx([49.6, 1.9469, 3.5277], abs=1e-4)
    assert prepmdgr(100.0, 10.0, 0.0, 0.0, 3.0)[0][0] == pytest.approx(320.73, abs=0.01)
    assert ef1r(0.0, 4, 100.0, 0.0, 10.0) == pytest.approx((3.5854, 5.0196), abs=1e-4)
    assert ef1r(0.0, 4, 100.0, 0.0, 5.0) == pytest.approx((3.5854, 4.2667), abs=1e-4)
    assert ef1r(45.0, 1, 100.0, 30.0, 10.0)[0] == pytest.approx(3.4963, abs=1e-4)
    assert ef1r(45.0, 6, 100.0, 30.0, 10.0)[0] == pytest.approx(3.3836, abs=1e-4)
    assert sdec(6, 0.0)[0] == pytest.approx(0.39695, abs=1e-5)
    assert sdec(12, 18.0)[0] == pytest.approx(-0.39612, abs=1e-5)


def nemdgr(aep, hm, bb, h):
    b = [bb[4], bb[3] if h > hm[1] else bb[2], bb[1] if h > hm[2] else bb[0]]
    d = abs(h - hm[0])
    total = 0.0
    for i in range(3):
        arg = (h - hm[i]) / b[i]
        if i > 0:
            arg = arg * math.exp(10 / (1 + d))
        if h < 90:
            arg = arg * (90 + 5 - h) / 5
        term = 0.0
        if not abs(arg) > 25:
            ee = math.exp(arg)
            term = aep[i] * ee / ((1 + ee) * (1 + ee))
        total = total + term
    return total * 1e11


def topq(h, ano, hmax, ho):
    dh = h - hmax
    gh = 0.125 * dh
    ee = fexp(dh / (ho * (1 + 100 * gh / (100 * ho + gh))))
    return ano * (4 / ee if ee > 1e11 else 4 * ee / ((1 + ee) * (1 + ee)))


def neden(h, hm, aep, bb):
    if h > hm[0]:
        return topq(h, nemdgr(aep, hm, bb, hm[0]), hm[0], bb[5])
    return nemdgr(aep, hm, bb, h)


def test_density_to_the_last_bit():
    rng = random.Random(4)
    wrong = []
    for case in layer_cases():
        hm, aep, bb = prepmdgr(*case)
        for h in (rng.uniform(0, 2000), rng.uniform(60, 100), hm[0], rng.uniform(80, hm[0]),
                  90.0, 1e7):
            if Densora.neden(h, np.array(hm), np.array(aep), np.array(bb)) != neden(h, hm, aep, bb):
                wrong.append((case, h))
    assert wrong == []


# ---------------------------------------------------------- the point chain
def read_ccir(path):
    v = []
    for line in path.read_text().splitlines()[:715]:
        v += [float(line[i:i + 16]) for i in range(0, 64, 16) if line[i:i + 16].strip()]
    return np.array(v[:2858])


@pytest.fixture(scope="module")
def maps(data_dir, tmp_path_factory):
    d = tmp_path_factory.mktemp("grid")
    (d / "modip.asc").symlink_to(data_dir / "modip.asc")
    grid = np.zeros((40, 39), order="F")
    cwd = os.getcwd()
    os.chdir(d)
    try:
        Densora.modin("modip.asc", grid)
    finally:
        os.chdir(cwd)
    return grid, {m: read_ccir(data_dir / ("ccir%02d.asc" % (m + 10))) for m in range(1, 13)}


def chain(grid, ccir, alat, along, mth, ut, flx):
    """prepden written out step by step; the map and modip evaluations are
    the module's own gamma1 and amodip on a blend made here."""
    flx1 = min(flx, 193.0)
    ut1 = math.fmod(ut + 24, 24)
    r12 = math.sqrt(167273 + (flx1 - 63.7) * 1123.6) - 408.99
    sd, cd = sdec(mth, ut1)
    xlt = math.fmod(along / 15 + ut1 + 24, 24)
    xmodip = Densora.amodip(grid, alat, along)
    cchi = math.sin(alat * DR) * sd - math.cos(alat * DR) * cd * math.cos(PI12 * xlt)
    chi = math.atan2(math.sqrt(1 - cchi * cchi), cchi) * RD
    v = ccir[mth]
    rr2 = r12 / 100
    rr1 = 1 - rr2
    ff0 = rr1 * v[:988] + rr2 * v[988:1976]
    xm0 = rr1 * v[1976:2417] + rr2 * v[2417:]
    fof2 = Densora.gamma1(xmodip, alat, along, ut1, 6, QF, 76, 13, ff0)
    m3000 = Densora.gamma1(xmodip, alat, along, ut1, 4, QM, 49, 9, xm0)
    efoe, efof1 = ef1r(alat, mth, flx1, chi, fof2)
    return prepmdgr(r12, fof2, efof1, efoe, m3000)


def chain_cases():
    rng = random.Random(5)
    cases = [(45.0, 15.0, 6, 11.0, 150.0), (-33.0, 151.0, 1, 2.5, 80.0), (0.0, 285.0, 10, -5.0, 63.0),
             (90.0, 10.0, 6, 7.0, 120.0), (-90.0, -170.0, 3, 30.0, 193.0)]
    for _ in range(120):
        cases.append((rng.uniform(-90, 90), rng.uniform(-180, 360), rng.randint(1, 12),
                      rng.uniform(-3, 27), rng.uniform(63, 193)))
    return cases


def test_prepden_to_the_last_bit(data_cwd, maps):
    grid, ccir = maps
    wrong = []
    for case in chain_cases():
        hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
        Densora.prepden(*case, hm, aep, bb)
        if (list(hm), list(aep), list(bb)) != chain(grid, ccir, *case):
            wrong.append(case)
    assert wrong == []


# ------------------------------------------------- maps and modip, bitwise
def gamma1(xmodip, alat, along, hour, iharm, nq, m, mm, sfe):
    t = (15 * hour - 180) * DR
    c, s = [0.0] * (iharm + 1), [0.0] * (iharm + 1)
    c[1], s[1] = math.cos(t), math.sin(t)
    for h in range(2, iharm + 1):
        c[h] = c[1] * c[h - 1] - s[1] * s[h - 1]
        s[h] = c[1] * s[h - 1] + s[1] * c[h - 1]
    coef = []
    for g in range(m):
        b = mm * g
        v = sfe[b]
        for h in range(1, iharm + 1):
            v = (v + sfe[b + 2 * h - 1] * s[h]) + sfe[b + 2 * h] * c[h]
        coef.append(v)
    ss = math.sin(xmodip * DR)
    xsinx = [0.0] * (nq[0] + 3)
    xsinx[1] = 1.0
    total, p, ok = coef[0], ss, False
    for j in range(1, nq[0] + 1):
        ok = abs(p) >= 1e-30
        if ok:
            xsinx[j + 1] = p
            total = total + coef[j] * p
            p = p * ss
        else:
            xsinx[j + 1] = 0.0
    xsinx[nq[0] + 2] = p if ok else 0.0
    cl, np_ = math.cos(alat * DR), nq[0] + 1
    for i in range(1, len(nq)):
        ci, si, q = math.cos(i * along * DR), math.sin(i * along * DR), nq[i]
        if q >= 0:
            for j in range(q + 1):
                total = (total + coef[np_ + 2 * j] * xsinx[j + 1] * cl * ci
                         + coef[np_ + 2 * j + 1] * xsinx[j + 1] * cl * si)
            np_ = np_ + 2 * (q + 1)
        cl = cl * math.cos(alat * DR)
    return total


def finter3(z, x):
    dx = 2 * x - 1
    if abs(dx + 1) < 1e-10:
        return z[1]
    g1, g2, g3, g4 = z[2] + z[1], z[2] - z[1], z[3] + z[0], (z[3] - z[0]) / 3
    a0, a1, a2, a3 = 9 * g1 - g3, 9 * g2 - g4, g3 - g1, g4 - g2
    return (((a3 * dx + a2) * dx + a1) * dx + a0) * 0.0625


def amodip(grid, alat, along):
    lon = math.fmod(along + 360, 360)
    y = (lon + 180) / 10
    j1 = int(y) - 2
    j1 += 36 if j1 < 0 else 0
    j1 -= 36 if j1 > 33 else 0
    x = (alat + 90) / 5 + 1
    i = int(x)
    z = [finter3([grid[i - 1 + r, j1 + k + 1] for r in range(4)], x - i) for k in range(1, 5)]
    return finter3(z, y - math.trunc(y))


@pytest.mark.parametrize("iharm,nq,m,mm", [(6, QF, 76, 13), (4, QM, 49, 9)])
def test_gamma1_to_the_last_bit(iharm, nq, m, mm):
    rng = random.Random(m)
    wrong = []
    for _ in range(150):
        pos = (rng.uniform(-90, 90), rng.uniform(-90, 90), rng.uniform(-180, 360),
               rng.uniform(0, 24))
        sfe = [rng.gauss(0, 1) for _ in range(mm * m)]
        if Densora.gamma1(*pos, iharm, nq, m, mm, np.array(sfe)) != gamma1(*pos, iharm, nq, m, mm, sfe):
            wrong.append(pos)
    assert wrong == []


def test_amodip_to_the_last_bit(maps):
    grid = maps[0]
    rng = random.Random(8)
    points = [(lat, lon) for lat in (-90.0, 0.0, 90.0) for lon in (-360.0, -180.0, 0.0, 180.0, 360.0)]
    points += [(rng.uniform(-90, 90), rng.uniform(-360, 720)) for _ in range(1000)]
    assert [p for p in points if Densora.amodip(grid, *p) != amodip(grid, *p)] == []


# ---------------------------------------------------- the CCIR month cache
def test_cciri_from_python_warms_the_month(fresh, data_cwd, tmp_path_factory):
    # cciri hands nothing back but loads the month: the file may go away,
    # a change of flux (R12) blends again from memory, and only one month is
    # held at a time.
    d = lambda mth, flx: Densora.densora(300.0, 20.0, 30.0, mth, flx, 12.0)  # noqa: E731
    want = [d(4, 90.0), d(4, 150.0), d(5, 90.0), d(4, 90.0)]
    cwd = tmp_path_factory.mktemp("warm")
    for n in ["modip.asc", "ccir14.asc", "ccir15.asc"]:
        (cwd / n).symlink_to(data_cwd / n)
    r = fresh("""
        import os, json, Densora
        d = lambda mth, flx: Densora.densora(300.0, 20.0, 30.0, mth, flx, 12.0)
        out = [Densora.cciri(10.0, 4, 3.0, 55.0, 0.0, 0.0, 0.0, 0.0)]
        os.rename("ccir14.asc", "away")
        out += [d(4, 90.0), d(4, 150.0), d(5, 90.0)]
        try:
            out.append(d(4, 90.0))
        except FileNotFoundError as e:
            out.append("ccir14.asc" in str(e))
        os.rename("away", "ccir14.asc")
        out.append(d(4, 90.0))
        print("RESULT" + json.dumps(out))
    """, cwd=cwd)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout.split("RESULT")[-1])
    assert out == [None] + want[:3] + [True] + want[3:]
