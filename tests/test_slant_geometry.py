"""Ray geometry, the quadrature rule and the date input of the slant module,
run through a small C++ driver built from the module's sources (these
routines return nothing to Python). Geometry is checked against independent
vector algebra, the rule against a replica written from its description."""
import math
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[1]
SOURCES = ["tests/slant_harness/harness.cpp", "src/slant/geometry.cpp",
           "src/slant/date_input.cpp", "src/slant/report.cpp",
           "src/core/errors.cpp", "src/core/messages.cpp",
           "src/core/textfields.cpp", "src/core/parallel.cpp"]
RE = 6371.2
R12_SAMPLE = "1958  1  199.0\n\n1958  2  200.9\n  2016 12 13.2\n"


@pytest.fixture(scope="session")
def harness(tmp_path_factory):
    cxx = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if cxx is None:
        pytest.skip("no C++ compiler")
    exe = tmp_path_factory.mktemp("harness") / "slant_harness"
    # Extra flags, e.g. for sanitizers: SLANT_HARNESS_CXXFLAGS.
    extra = os.environ.get("SLANT_HARNESS_CXXFLAGS", "").split()
    cmd = [cxx, "-std=c++17", "-O1", "-ffp-contract=off", *extra, f"-I{ROOT / 'src'}",
           *[str(ROOT / s) for s in SOURCES], "-pthread", "-o", str(exe)]
    subprocess.run(cmd, check=True, capture_output=True, text=True)
    return exe


@pytest.fixture
def run(harness, tmp_path):
    """Runs harness commands in a directory holding a small R12.dat."""
    (tmp_path / "R12.dat").write_text(R12_SAMPLE)

    def go(*commands, cwd=tmp_path):
        p = subprocess.run([str(harness)], input="\n".join(commands) + "\n",
                           capture_output=True, text=True, cwd=cwd, check=True)
        return p.stdout.splitlines()
    return go


def numbers(line):
    return [float(x) for x in line.split()[1:]]


def r(x):
    return repr(float(x))


# -------------------------------------------------------- quadrature --

def one_pass(f, g1, g2, n):
    """One pass of the composite two-point rule, in its evaluation order."""
    h = (g2 - g1) / n
    g = h * 0.5773502691896
    y = g1 + (h - g) * 0.5
    nodes = [y, y + g]
    s = f(y) + f(y + g)
    for _ in range(n - 1):
        y = y + h
        nodes += [y + g, y]
        s = (s + f(y + g)) + f(y)
    return (h * 0.5) * s, nodes


def adaptive(f, g1, g2, eps):
    n, prev, passes = 8, None, []
    while True:
        est, nodes = one_pass(f, g1, g2, n)
        passes.append(nodes)
        if n == 8:
            prev, n = est, 16
            continue
        if abs(prev - est) <= abs(prev) * eps:
            return est + (est - prev) / 15, passes
        n *= 2
        if n > 1023:
            return est, passes
        prev = est


def quad(run, kind, g1, g2, eps, nodes=False):
    out = run(f"quad {kind} {r(g1)} {r(g2)} {r(eps)}" + (" nodes" if nodes else ""))
    head = out[0].split()
    return float(head[1]), int(head[2]), int(head[3]), [numbers(l) for l in out[1:]]


def test_quadrature_follows_the_rule_node_by_node(run):
    f = lambda x: 1 / (1 + x * x)
    for g1, g2, eps in [(0.3, 7.9, 1e-9), (5.0, -2.0, 1e-6), (0.0, 40.0, 0.01)]:
        res, passes, evals, nodes = quad(run, "rational", g1, g2, eps, nodes=True)
        want, want_nodes = adaptive(f, g1, g2, eps)
        assert res == want
        assert nodes == want_nodes
        assert evals == sum(len(p) for p in want_nodes)


@pytest.mark.parametrize("kind, g1, g2, exact", [
    ("const", 1.0, 4.0, 10.5),
    ("const", 4.0, 1.0, -10.5),
    ("cubic", -1.0, 2.0, 9.0),      # 2x^3 - x + 1
    ("cubic", 2.0, -1.0, -9.0),
    ("const", 5.0, 5.0, 0.0),
])
def test_low_degree_integrands_accepted_at_16(run, kind, g1, g2, exact):
    res, passes, evals, _ = quad(run, kind, g1, g2, 1e-6)
    assert res == pytest.approx(exact, rel=1e-14, abs=1e-14)
    assert (passes, evals) == (2, 48)


def test_zero_tolerance_runs_to_512_without_extrapolation(run):
    res, passes, evals, _ = quad(run, "recip", 0.0, 1.0, 0.0)
    assert (passes, evals) == (7, 2032)
    est512, _ = one_pass(lambda x: 1 / (x + 0.01), 0.0, 1.0, 512)
    assert res == est512
    assert res == pytest.approx(math.log(101.0), rel=1e-6)


def test_previous_estimate_zero_fails_the_test(run):
    # The first pass sees only zeros: the comparison at 16 allows no
    # difference, the one at 32 accepts.
    res, passes, evals, _ = quad(run, "zero_first", 0.0, 2.0, 0.001)
    assert (res, passes, evals) == (2.0, 3, 112)


def test_nan_integrand_propagates(run):
    res, passes, _, _ = quad(run, "nan", 0.0, 1.0, 0.001)
    assert math.isnan(res) and passes == 7


# ---------------------------------------------------------- geometry --

def unit(lat, lon):
    la, lo = math.radians(lat), math.radians(lon)
    return np.array([math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la)])


def latlon(v):
    return (math.degrees(math.atan2(v[2], math.hypot(v[0], v[1]))),
            math.degrees(math.atan2(v[1], v[0])))


def line_geometry(h1, ph1, l1, h2, ph2, l2):
    """Zenith angle, perigee and azimuth by vector algebra."""
    p1, p2 = (RE + h1) * unit(ph1, l1), (RE + h2) * unit(ph2, l2)
    u = (p2 - p1) / np.linalg.norm(p2 - p1)
    zeta = math.degrees(math.acos(np.dot(u, p1) / np.linalg.norm(p1)))
    pp_vec = p1 - np.dot(p1, u) * u
    pp = np.linalg.norm(pp_vec)
    php, alamp = latlon(pp_vec)
    la, lo = math.radians(php), math.radians(alamp)
    north = np.array([-math.sin(la) * math.cos(lo), -math.sin(la) * math.sin(lo), math.cos(la)])
    east = np.array([-math.sin(lo), math.cos(lo), 0.0])
    return dict(zeta=zeta, pp=pp, php=php, alamp=alamp, ssig=np.dot(u, east),
                csig=np.dot(u, north), u=u, pvec=pp_vec,
                s2=np.dot(p2 - pp_vec, u))


def same_longitude(a, b, tol):
    return abs((a - b + 180.0) % 360.0 - 180.0) < tol


RAYS = [
    (0.0, 45.0, 15.0, 20200.0, 10.0, 40.0),
    (350.0, -30.0, -60.0, 1200.0, -28.0, -55.0),
    (0.0, 80.0, 170.0, 20000.0, 60.0, -150.0),
    (100.0, 0.0, 0.0, 36000.0, 0.0, 5.0),
    (20000.0, 10.0, 20.0, 20000.0, -20.0, 80.0),   # descending, perigee above ground
]


@pytest.mark.parametrize("ray", RAYS)
def test_rays_and_geogra_agree_with_vector_algebra(run, ray):
    h1, ph1, l1, h2, ph2, l2 = ray
    ref = line_geometry(*ray)
    out = numbers(run("rays " + " ".join(r(x) for x in (*ray, RE)))[0])
    r1, r2, zeta, pp, sp, cp, s2, c2, ssig, csig, along1, _ = out
    assert (r1, r2) == (RE + h1, RE + h2)
    assert zeta == pytest.approx(ref["zeta"], abs=1e-8)
    assert pp == pytest.approx(ref["pp"], rel=1e-11)
    assert math.degrees(math.atan2(sp, cp)) == pytest.approx(ref["php"], abs=1e-8)
    assert same_longitude(along1, ref["alamp"], 1e-8)
    assert (ssig, csig) == pytest.approx((ref["ssig"], ref["csig"]), abs=1e-9)
    assert (s2, c2) == pytest.approx((math.sin(math.radians(ph2)), math.cos(math.radians(ph2))), abs=1e-15)
    # Points along the line, from the perigee towards point 2 and behind it.
    for s in (0.0, 0.25 * ref["s2"], ref["s2"], -3000.0):
        h, alat, along = numbers(run("geogra " + " ".join(
            r(x) for x in (s, pp, RE, sp, cp, ssig, csig, along1)))[0])
        v = ref["pvec"] + s * ref["u"]
        lat_ref, lon_ref = latlon(v)
        assert h == pytest.approx(np.linalg.norm(v) - RE, abs=1e-7)
        assert alat == pytest.approx(lat_ref, abs=1e-8)
        assert same_longitude(along, lon_ref, 1e-8)


def test_geogra_at_the_perigee(run):
    sp, cp = math.sin(math.radians(33.0)), math.cos(math.radians(33.0))
    h, alat, along = numbers(run("geogra 0 6500.5 6371.2 %r %r 0.6 -0.8 -123.25" % (sp, cp))[0])
    assert h == 6500.5 - RE
    assert along == -123.25
    assert alat == pytest.approx(33.0, abs=1e-12)


def test_vertical_ray(run):
    # Latitudes and longitudes within 1e-5 degrees: vertical, point 2's
    # longitude becomes point 1's, the slant outputs stay unwritten.
    out = numbers(run("rays 100 45 15 20000 45.000005 15.000009 6371.2")[0])
    r1, r2, zeta, pp, *slant, along1, alng2 = out
    assert (zeta, pp, along1, alng2) == (0.0, 0.0, 15.0, 15.0)
    assert slant == [-999.0] * 6
    pp, php, alamp, zeta, cchi = numbers(run("naut 6471.2 26371.2 45 45.000005 15 15.000009 0.9")[0])
    assert (pp, php, alamp, zeta, cchi) == (0.0, 45.0, 15.0, 0.0, 1.0)


def test_horizon_ray_touches_at_point_1(run):
    # Point 2 on the tangent plane of point 1: 20 degrees away along the
    # azimuth 30 degrees, at r1 / cos(20 degrees).
    p1 = RE * unit(10.0, 20.0)
    north = np.array([-math.sin(math.radians(10)) * math.cos(math.radians(20)),
                      -math.sin(math.radians(10)) * math.sin(math.radians(20)),
                      math.cos(math.radians(10))])
    east = np.array([-math.sin(math.radians(20)), math.cos(math.radians(20)), 0.0])
    d = math.cos(math.radians(30)) * north + math.sin(math.radians(30)) * east
    p2 = p1 + RE * math.tan(math.radians(20)) * d
    ph2, l2 = latlon(p2)
    h2 = np.linalg.norm(p2) - RE
    out = numbers(run("rays " + " ".join(r(x) for x in (0.0, 10.0, 20.0, h2, ph2, l2, RE)))[0])
    r1, r2, zeta, pp, sp, cp, s2, c2, ssig, csig, along1, _ = out
    assert zeta == pytest.approx(90.0, abs=1e-6)
    assert pp == pytest.approx(RE, rel=1e-12)
    assert math.degrees(math.atan2(sp, cp)) == pytest.approx(10.0, abs=1e-6)
    assert along1 == pytest.approx(20.0, abs=1e-6)
    assert math.degrees(math.atan2(ssig, csig)) == pytest.approx(30.0, abs=1e-6)


@pytest.mark.parametrize("ray", [
    (20000.0, 0.0, 0.0, 0.0, 0.0, 60.0),     # from a satellite down to the ground
    (500.0, 10.0, 10.0, 300.0, 10.0, 80.0),  # lower point 2 behind the limb
])
def test_ray_through_the_earth_is_rejected(run, ray):
    out = run("rays " + " ".join(r(x) for x in (*ray, RE)))
    assert out[:3] == ["msg:  ray cuts surface of Earth",
                       "msg:       or endpoint 2 lower than endpoint 1.",
                       "msg:  Repeat input"]
    assert out[3].startswith("error value ray cuts surface of Earth")
    assert len(out) == 4


@pytest.mark.parametrize("alat1, csig", [(90.0, -1.0), (-90.0, 1.0), (90.0 - 1e-11, -1.0)])
def test_gcirc_from_a_pole(run, alat1, csig):
    s1, c1, s2, c2, ssig, cs, psi = numbers(run(f"gcirc {r(alat1)} 30 0 75")[0])
    assert (ssig, cs) == (0.0, csig)
    assert psi == abs(30.0 - alat1)
    assert (s1, s2) == (math.sin(alat1 * 0.0174532925199433), math.sin(30 * 0.0174532925199433))


def test_gcirc_azimuth_and_distance(run):
    s1, c1, s2, c2, ssig, csig, psi = numbers(run("gcirc 50 -20 10 60")[0])
    a, b = unit(50.0, 10.0), unit(-20.0, 60.0)
    north = np.array([-math.sin(math.radians(50)) * math.cos(math.radians(10)),
                      -math.sin(math.radians(50)) * math.sin(math.radians(10)),
                      math.cos(math.radians(50))])
    east = np.array([-math.sin(math.radians(10)), math.cos(math.radians(10)), 0.0])
    t = b - np.dot(a, b) * a
    t /= np.linalg.norm(t)
    assert psi == pytest.approx(math.degrees(math.acos(np.dot(a, b))), abs=1e-9)
    assert (ssig, csig) == pytest.approx((np.dot(t, east), np.dot(t, north)), abs=1e-12)


# -------------------------------------------------------- date input --

def datin(run, k, iyr, mth, nday, tt, flx, answers=None, cwd=None):
    cmd = f"datin {k} {iyr} {mth} {nday} {r(tt)} {r(flx)}"
    if answers is not None:
        cmd += " |" + "/".join(answers)
    out = run(cmd) if cwd is None else run(cmd, cwd=cwd)
    msgs = [l[4:] for l in out if l.startswith("msg:")]
    last = out[-1].split(maxsplit=2)
    return msgs, last


YEAR_LINES = ["error in year (valid: 1931-2049 or 0-49 for 2000-2049",
              "   or 50-99 for 1950-1999)", "Repeat"]
MONTH_LINES = ["input of month or UT not valid (valid: 1-12 and 0-24)", "Repeat"]


@pytest.mark.parametrize("iyr, year", [(0, 2000), (49, 2049), (50, 1950), (99, 1999),
                                       (1931, 1931), (2049, 2049)])
def test_year_expansion(run, iyr, year):
    msgs, last = datin(run, 4, iyr, 5, 3, 12.0, 150.0)
    assert msgs == [] and last[0] == "datin" and int(last[1]) == year


@pytest.mark.parametrize("iyr", [100, 1930, 2050, -1])
def test_year_out_of_range_fails_once(run, iyr):
    msgs, last = datin(run, 4, iyr, 5, 3, 12.0, 150.0)
    assert msgs == [" " + t for t in YEAR_LINES]
    assert last[:2] == ["error", "value"] and str(iyr) in last[2]


@pytest.mark.parametrize("mth, tt, ok", [(0, 12.0, False), (13, 12.0, False), (5, -0.1, False),
                                         (5, 24.1, False), (5, 0.0, True), (5, 24.0, True),
                                         (5, float("nan"), False)])
def test_month_and_time_check(run, mth, tt, ok):
    msgs, last = datin(run, 4, 2000, mth, 3, tt, 150.0)
    if ok:
        assert msgs == [] and last[0] == "datin"
    else:
        assert msgs == [" " + t for t in MONTH_LINES]
        assert last[:2] == ["error", "value"]


def sunspots(flx):
    return math.sqrt(167273 + (flx - 63.7) * 1123.6) - 408.99


@pytest.mark.parametrize("flx, warned, used", [(193.0, False, 193.0), (193.5, True, 193.0),
                                                (63.7, False, 63.7), (63.0, False, 63.0)])
def test_flux_limit_and_sunspot_number(run, flx, warned, used):
    msgs, last = datin(run, 4, 2000, 5, 3, 12.0, flx)
    assert msgs == (["***WARNING!Solar flux F exceeds 193 F.U.***",
                     "F= 193 F.U. will be used (ITU-R P.1239 recommendation)."] if warned else [])
    tt, r12, f = numbers(" ".join(["x"] + last[1:]))[3:]
    assert (r12, f) == (sunspots(used), used)
    assert sunspots(193.0) == 559.0657206447199 - 408.99
    if used == 63.0:
        assert r12 == pytest.approx(-0.9625, abs=1e-3)


@pytest.mark.parametrize("k, answers, prompt, result", [
    (1, ["2000", "5"], "Input: year, month:", (2000, 5, 15, 0.0)),
    (2, ["99, 12, 31"], "Input: year, month, day of month:", (1999, 12, 31, 0.0)),
    (3, ["4, 12.5"], "Input: month, UT:", (1990, 4, 15, 12.5)),
    (5, ["1958 1", "", "2 23.75"], "Input: year, month, day of month, UT:", (1958, 1, 2, 23.75)),
    (6, ["4 23.5"], "Input: month, LT:", (5000, 4, 7, 23.5)),
    (7, ["2001,3,,6"], "Input: year, month, LT:", (2001, 3, 7, 6.0)),
    (8, ["10 11 12 13"], "Input: year, month, day of month, LT:", (2010, 11, 12, 13.0)),
])
def test_prompting_modes(run, k, answers, prompt, result):
    iyr = 5000 if k == 6 else 1980
    msgs, last = datin(run, k, iyr, 1, 7, 1.0, 100.0, answers)
    if k == 6:  # the year given stays invalid: asked until the input ends
        assert msgs[0] == " " + prompt and msgs[1:4] == [" " + t for t in YEAR_LINES]
        assert last[:2] == ["error", "eof"]
        return
    assert msgs == [" " + prompt]
    iyr, mth, nday, tt = numbers(" ".join(["x"] + last[1:]))[:4]
    assert (iyr, mth, nday, tt) == result


def test_prompting_mode_asks_again_until_valid(run):
    msgs, last = datin(run, 5, 0, 0, 0, 0.0, 100.0,
                       ["2050 1 1 1", "2000 13 1 1", "2000 12 1 25", "2000 12 1 24"])
    p = " Input: year, month, day of month, UT:"
    assert msgs == [p, *(" " + t for t in YEAR_LINES), p, *(" " + t for t in MONTH_LINES),
                    p, *(" " + t for t in MONTH_LINES), p]
    assert numbers(" ".join(last)) == [2000, 12, 1, 24.0, sunspots(100.0), 100.0]


@pytest.mark.parametrize("answers, kind", [(["x 5"], "value"), (["2000 2.5"], "value"),
                                           (["2000"], "eof"), ([], "eof")])
def test_bad_or_missing_answers(run, answers, kind):
    msgs, last = datin(run, 1, 0, 0, 0, 0.0, 100.0, answers)
    assert last[:2] == ["error", kind]


@pytest.mark.parametrize("k", [0, 9, -3])
def test_other_modes_use_fixed_values(run, k):
    msgs, last = datin(run, k, 12345, 6, 3, 17.0, 100.0)
    assert msgs == []
    assert numbers(" ".join(last)) == [1990, 6, 15, 0.0, sunspots(100.0), 100.0]
    msgs, last = datin(run, k, 12345, 13, 3, 17.0, 100.0)
    assert msgs == [" " + t for t in MONTH_LINES] and last[:2] == ["error", "value"]


@pytest.mark.parametrize("content, outcome", [
    ("", "datin"),
    ("\n\n   \n", "datin"),
    ("1958 1 199.0\r\n1958,2,200.9\r\n", "datin"),
    ("1958 1 199.0\n\n199.0 1958\n", "error value malformed data file \"R12.dat\", line 3"),
    ("1958 1\nabc\n", "error value malformed data file \"R12.dat\", line 2"),
    (None, "error file_not_found"),
])
def test_table_pass(run, tmp_path, content, outcome):
    d = tmp_path / "table"
    d.mkdir()
    if content is not None:
        (d / "R12.dat").write_text(content)
    msgs, last = datin(run, 4, 2000, 5, 3, 12.0, 150.0, cwd=d)
    assert " ".join(last).startswith(outcome)
    assert msgs == []


# ------------------------------------------------------ report fields --

@pytest.mark.parametrize("h, width, text", [
    (0.0, 4, "   0"), (1000.0, 4, "1000"), (1500.5, 4, "1501"), (2.5, 4, "   3"),
    (-0.4, 4, "   0"), (-2.5, 4, "  -3"), (9999.4, 4, "9999"), (9999.5, 4, "****"),
    (20000.0, 5, "20000"), (99999.5, 5, "*****"), (100000.0, 5, "*****"),
    (float("nan"), 4, "****"), (float("inf"), 5, "*****"), (1e300, 5, "*****"),
])
def test_height_fields(run, h, width, text):
    assert run(f"height {r(h)} {width}") == [f"field[{text}]"]


@pytest.mark.parametrize("v, text", [
    (360.6729, "      360.67"), (0.004, "        0.00"), (-12.345, "      -12.35"),
    (999999999.99, "999999999.99"), (1e9, "************"), (-99999999.99, "-99999999.99"),
    (-1e9, "************"), (float("nan"), "         NaN"), (float("inf"), "    Infinity"),
])
def test_content_fields(run, v, text):
    assert run(f"content {r(v)}") == [f"field[{text}]"]
