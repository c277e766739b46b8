"""The model's formulas written out once for the tests, independently of the
modules. Where a test compares bits, a formula runs the same IEEE operations
in the same order as the model (Python floats are doubles; math.exp, log,
sqrt, sin, cos and ** are the platform's libm calls); the others are plain
statements of the mathematics, compared within a tolerance."""
import math
import random

import numpy as np

DR = 0.0174532925199433          # degrees to radians, as the model rounds it
RD = 57.29577951308232
PI12 = 0.261799387788149         # pi / 12: hours to radians
CHI0 = 86.23292796211615         # zenith angle where the E layer's night branch joins
QF = [11, 11, 8, 4, 1, 0, 0, 0, 0]   # highest powers per harmonic, foF2 map
QM = [6, 7, 5, 2, 1, 0, 0]           # and M(3000)F2 map
NVAL = 2858                          # coefficients in a monthly CCIR file
RE = 6371.2                          # Earth radius of the ray geometry (km)


# ------------------------------------------------------ small functions --
def fexp(a):
    """The exponential clipped beyond +-80."""
    return 5.5406e34 if a > 80 else 1.8049e-35 if a < -80 else math.exp(a)


def djoin(f1, f2, alpha, x):
    """Smooth switch from f2 (x << 0) to f1 (x >> 0)."""
    ee = fexp(alpha * x)
    return (f1 * ee + f2) / (ee + 1)


def epstein(a, p, b, h):
    e = fexp((h - p) / b)
    return a * e / ((1 + e) * (1 + e))


def r12_of_flux(flx):
    """Sunspot number R12 from the solar flux."""
    return math.sqrt(167273 + (flx - 63.7) * 1123.6) - 408.99


# ------------------------------------------------- profile parameters --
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


def b2bot_of(fof2, m3000):
    """Bottomside thickness of the F2 layer: NmF2 over the gradient below the
    peak."""
    nmf2 = 0.124 * (fof2 * fof2)
    dndhmx = math.exp(-3.467 + 1.714 * math.log(fof2) + 2.02 * math.log(m3000))
    return 38.5 * nmf2 / dndhmx


def prepmdgr(r12, fof2, efof1, efoe, m3000):
    """(hm, aep, bb) of one profile."""
    nmf2 = 0.124 * (fof2 * fof2)
    nmf1 = 0.124 * (efof1 * efof1)
    nme = 0.124 * (efoe * efoe)
    hmf2 = peakh(efoe, fof2, m3000)
    hme = 120.0
    hmf1 = (hmf2 + hme) / 2
    b2bot = b2bot_of(fof2, m3000)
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


def layer_cases():
    """(r12, foF2, foF1, foE, M(3000)F2) of profiles spanning the layer types."""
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


# ------------------------------------------------ sun and the E/F1 layers --
def sdec(mth, ut):
    """Sine and cosine of the solar declination."""
    doy = 30.5 * mth - 15
    t = doy + (18 - ut) / 24
    amrad = (0.9856 * t - 3.289) * DR
    alrad = amrad + (1.916 * math.sin(amrad) + 0.02 * math.sin(2 * amrad) + 282.634) * DR
    s = 0.39782 * math.sin(alrad)
    return s, math.sqrt(1 - s * s)


def zenith(alat, along, ut1, sdelta, cdelta):
    """Local time, cosine of the solar zenith angle and the angle (degrees)."""
    xlt = math.fmod(along / 15 + ut1 + 24, 24)
    cchi = math.sin(alat * DR) * sdelta - math.cos(alat * DR) * cdelta * math.cos(PI12 * xlt)
    chi = math.atan2(math.sqrt(max(0.0, 1 - cchi * cchi)), cchi) * RD
    return xlt, cchi, chi


def ef1r(alat, mth, flx, chi, fof2):
    """(foE, foF1) of the analytic E and F1 layers."""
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


# ------------------------------------------------------------ the profile --
def nemdgr(aep, hm, bb, h):
    """The bottomside: three Epstein layers."""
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
    """The topside above the F2 peak."""
    dh = h - hmax
    gh = 0.125 * dh
    ee = fexp(dh / (ho * (1 + 100 * gh / (100 * ho + gh))))
    return ano * (4 / ee if ee > 1e11 else 4 * ee / ((1 + ee) * (1 + ee)))


def neden(h, hm, aep, bb):
    if h > hm[0]:
        return topq(h, nemdgr(aep, hm, bb, hm[0]), hm[0], bb[5])
    return nemdgr(aep, hm, bb, h)


# ------------------------------------------------------- maps and modip --
def read_ccir(path):
    """The 2858 values of a monthly coefficient file (four 16-character fields
    per line)."""
    v = []
    for line in path.read_text().splitlines()[:715]:
        v += [float(line[i:i + 16]) for i in range(0, 64, 16) if line[i:i + 16].strip()]
    return np.array(v[:NVAL])


def ccir_blend(v, r12):
    """Coefficients of foF2 and M(3000)F2 blended between R12 = 0 and 100."""
    rr2 = r12 / 100
    rr1 = 1 - rr2
    return rr1 * v[:988] + rr2 * v[988:1976], rr1 * v[1976:2417] + rr2 * v[2417:]


def bilinear(vals, i0, j0, p, q):
    """The map lookup rule from a table of node values (0-based cell); the
    last row and column interpolate along one axis only."""
    nlat, nlon = vals.shape
    i1 = i0 + 1 if i0 + 1 < nlat else i0
    j1 = j0 + 1 if j0 + 1 < nlon else j0
    return ((1 - p) * (1 - q) * vals[i0, j0] + (1 - p) * q * vals[i1, j0]
            + p * (1 - q) * vals[i0, j1] + p * q * vals[i1, j1])


def gamma1(xmodip, alat, along, hour, iharm, nq, m, mm, sfe):
    """One map, in the model's order of operations."""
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


def geo_functions(xmodip, alat, along, nq):
    """The geographic functions of a map, in coefficient order."""
    s = math.sin(xmodip * DR)
    powers = [1.0] + [s ** j if abs(s) >= 1e-30 else 0.0 for j in range(1, nq[0] + 2)]
    cl = math.cos(alat * DR)
    f = powers[:nq[0] + 1]
    for i in range(1, len(nq)):
        for j in range(nq[i] + 1):
            f.append(cl ** i * powers[j] * math.cos(i * along * DR))
            f.append(cl ** i * powers[j] * math.sin(i * along * DR))
    return np.array(f)


def gamma1_sum(xmodip, alat, along, hour, iharm, nq, m, mm, sfe):
    """One map as the plain double sum; returns it with the sum of the
    magnitudes of its terms (the scale of its rounding)."""
    t = (15 * hour - 180) * DR
    coef = np.empty(m)
    for g in range(m):
        b = mm * g
        coef[g] = sfe[b] + sum(sfe[b + 2 * h - 1] * math.sin(h * t) +
                               sfe[b + 2 * h] * math.cos(h * t)
                               for h in range(1, iharm + 1))
    terms = coef * geo_functions(xmodip, alat, along, nq)
    return terms.sum(), np.abs(terms).sum()


def finter3(z, x):
    """Third-order interpolation between z[1] and z[2] (nodes -1, 0, 1, 2)."""
    dx = 2 * x - 1
    if abs(dx + 1) < 1e-10:
        return z[1]
    g1, g2, g3, g4 = z[2] + z[1], z[2] - z[1], z[3] + z[0], (z[3] - z[0]) / 3
    a0, a1, a2, a3 = 9 * g1 - g3, 9 * g2 - g4, g3 - g1, g4 - g2
    return (((a3 * dx + a2) * dx + a1) * dx + a0) * 0.0625


def amodip(grid, alat, along):
    """Modip from the 40 x 39 grid (guard rows and columns included)."""
    lon = math.fmod(along + 360, 360)
    y = (lon + 180) / 10
    j1 = int(y) - 2
    j1 += 36 if j1 < 0 else 0
    j1 -= 36 if j1 > 33 else 0
    x = (alat + 90) / 5 + 1
    i = int(x)
    z = [finter3([grid[i - 1 + r, j1 + k + 1] for r in range(4)], x - i) for k in range(1, 5)]
    return finter3(z, y - math.trunc(y))


def chain(model, grid, ccir, alat, along, mth, ut, flx):
    """prepden written out step by step; modip and the maps are the module's
    own amodip and gamma1 on a blend made here. `ccir` maps a month to its
    coefficients."""
    flx1 = min(flx, 193.0)
    ut1 = math.fmod(ut + 24, 24)
    r12 = r12_of_flux(flx1)
    sd, cd = sdec(mth, ut1)
    xmodip = model.amodip(grid, alat, along)
    _, _, chi = zenith(alat, along, ut1, sd, cd)
    ff0, xm0 = ccir_blend(ccir[mth], r12)
    fof2 = model.gamma1(xmodip, alat, along, ut1, 6, QF, 76, 13, ff0)
    m3000 = model.gamma1(xmodip, alat, along, ut1, 4, QM, 49, 9, xm0)
    efoe, efof1 = ef1r(alat, mth, flx1, chi, fof2)
    return prepmdgr(r12, fof2, efof1, efoe, m3000)


# -------------------------------------------------------- the slant path --
def one_pass(f, g1, g2, n):
    """One pass of the composite two-point rule with n subintervals, in its
    evaluation order."""
    h = (g2 - g1) / n
    g = h * 0.5773502691896
    y = g1 + (h - g) * 0.5
    s = f(y) + f(y + g)
    for _ in range(n - 1):
        y = y + h
        s = (s + f(y + g)) + f(y)
    return (h * 0.5) * s


def adaptive(f, g1, g2, eps):
    """The adaptive rule: doubling from 8 subintervals until two estimates
    agree, then one Richardson step; returns (result, evaluations)."""
    n, prev, evals = 8, None, 0
    while True:
        est = one_pass(f, g1, g2, n)
        evals += 2 * n
        if n == 8:
            prev, n = est, 16
            continue
        if abs(prev - est) <= abs(prev) * eps:
            return est + (est - prev) / 15, evals
        n *= 2
        if n > 1023:
            return est, evals
        prev = est


def unit(lat, lon):
    la, lo = math.radians(lat), math.radians(lon)
    return np.array([math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la)])


def latlon(v):
    return (math.degrees(math.atan2(v[2], math.hypot(v[0], v[1]))),
            math.degrees(math.atan2(v[1], v[0])))


def position(v):
    """(h, lat, lon) of a point given by its vector from the Earth's centre."""
    lat, lon = latlon(v)
    return np.linalg.norm(v) - RE, lat, lon


def line(p1, p2):
    """The line through two points (lat, lon, h): their vectors, the
    direction, the perigee's distance from point 1 and the perigee."""
    a = (RE + p1[2]) * unit(p1[0], p1[1])
    b = (RE + p2[2]) * unit(p2[0], p2[1])
    u = (b - a) / np.linalg.norm(b - a)
    t_p = -np.dot(a, u)
    return a, b, u, t_p, a + t_p * u


def ray_parameters(pvec, u):
    """Perigee radius and the addressing parameters of a ray, by vector
    algebra."""
    php, alamp = latlon(pvec)
    la, lo = math.radians(php), math.radians(alamp)
    north = np.array([-math.sin(la) * math.cos(lo), -math.sin(la) * math.sin(lo), math.cos(la)])
    east = np.array([-math.sin(lo), math.cos(lo), 0.0])
    return (float(np.linalg.norm(pvec)), RE, math.sin(la), math.cos(la),
            float(np.dot(u, east)), float(np.dot(u, north)), alamp)


def ray_of(p1, p2):
    """The same parameters of the line from p1 to p2 ((lat, lon, h) each), by
    the spherical trigonometry of the ray geometry."""
    (ph1, al1, h1), (ph2, al2, h2) = p1, p2
    r1, r2 = RE + h1, RE + h2
    sph1, cph1 = math.sin(ph1 * DR), math.cos(ph1 * DR)
    sph2, cph2 = math.sin(ph2 * DR), math.cos(ph2 * DR)
    sdl, cdl = math.sin((al2 - al1) * DR), math.cos((al2 - al1) * DR)
    cdel = sph1 * sph2 + cph1 * cph2 * cdl
    sdel = math.sqrt(1 - cdel * cdel)
    z = math.atan2(sdel, cdel - r1 / r2)
    ssigp, csigp = sdl * cph2 / sdel, (sph2 - cdel * sph1) / sdel / cph1
    sdelp, cdelp = math.sin(1.5707963267948966 - z), math.cos(1.5707963267948966 - z)
    sphp = sph1 * cdelp - cph1 * sdelp * csigp
    cphp = math.sqrt(1 - sphp * sphp)
    php = math.atan2(sphp, cphp) * RD
    alamp = math.atan2(-(ssigp * sdelp / cphp), (cdelp - sph1 * sphp) / cph1 / cphp) * RD + al1
    pp = r1 * math.sin(z)
    # Great circle from the perigee towards point 2.
    s1, c1 = math.sin(php * DR), math.cos(php * DR)
    s2, c2 = math.sin(ph2 * DR), math.cos(ph2 * DR)
    dl = (al2 - alamp) * DR
    cpsi = s1 * s2 + c1 * c2 * math.cos(dl)
    spsi = math.sqrt(1 - cpsi * cpsi)
    return pp, RE, s1, c1, c2 * math.sin(dl) / spsi, (s2 - s1 * cpsi) / c1 / spsi, alamp


# ----------------------------------------------------- report fields --
def nint(x):
    """Nearest integer, halves away from zero."""
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def hfield(h, w):
    """A height in an integer field of width w; asterisks when too wide."""
    s = str(nint(h))
    return "*" * w if len(s) > w else s.rjust(w)


def cfield(v):
    """A content in an F12.2 field; asterisks when too wide."""
    s = f"{v:.2f}"
    return "*" * 12 if len(s) > 12 else s.rjust(12)


# ------------------------------------------------- Cartesian positions --
WGS84_A = 6378137.0
WGS84_B = 6356752.314475018
EA = 0.00669437991831237     # (a^2 - b^2) / a^2
EB = 0.006739496669476044    # (a^2 - b^2) / b^2
PI = 3.141592653589793


def bowring(x, y, z):
    """One Bowring step from Cartesian (m) to geodetic (degrees, km)."""
    lam = math.atan2(y, x)
    p = math.sqrt(x * x + y * y)
    th = math.atan2(z * WGS84_A, p * WGS84_B)
    st, ct = math.sin(th), math.cos(th)
    phi = math.atan2(z + EB * WGS84_B * (st * st * st), p - EA * WGS84_A * (ct * ct * ct))
    sp = math.sin(phi)
    n = WGS84_A / math.sqrt(1 - EA * (sp * sp))
    return phi * 180 / PI, lam * 180 / PI, (p / math.cos(phi) - n) / 1000


def to_ecef(lat, lon, h_km):
    """Geodetic to Cartesian on the same ellipsoid (closed form)."""
    f, l, h = math.radians(lat), math.radians(lon), h_km * 1000
    n = WGS84_A / math.sqrt(1 - EA * math.sin(f) ** 2)
    return ((n + h) * math.cos(f) * math.cos(l), (n + h) * math.cos(f) * math.sin(l),
            (n * (1 - EA) + h) * math.sin(f))
