"""The slantDensora module: shared blocks, the integrands and quadratures
seen from Python, the date input, and the slant driver with its segment
plan, report file and failures."""
import functools
import io
import math
import operator
import os
import sys

import numpy as np
import pytest

from conftest import DATA_FILES, link_data
from reference import RE, adaptive, cfield, hfield, line, position, ray_of, ray_parameters, unit

sd = pytest.importorskip("slantDensora")

REPORT = "fort.16"
R12_SMALL = "1958  1  199.0\n1958  2  200.9\n"

OWN = ["slantdensora", "gint", "gintv", "rays", "dat_t_sa", "gcirc", "naut",
       "geogra", "eld"]
CORE = ["densora", "prepden", "neden", "nemdgr", "topq", "prepmdgr", "ef1r",
        "cciri", "gamma1", "peakh", "sdec", "modin", "amodip", "fexp", "djoin",
        "finter3"]


def base_model():
    """The base module when built, for independent reference values."""
    try:
        import Densora
        return Densora
    except ImportError:
        return sd


def density_along(a, u, t, mth, flx, ut):
    m = base_model()
    out = np.empty(len(t))
    for i, ti in enumerate(t):
        h, lat, lon = position(a + ti * u)
        out[i] = m.densora(h, lat, lon, mth, flx, ut)
    return out


# ------------------------------------------------------------ fixtures --

@pytest.fixture
def small_cwd(tmp_path, monkeypatch):
    """A working directory with only a small R12.dat (no model data)."""
    (tmp_path / "R12.dat").write_text(R12_SMALL)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def model_cwd(data_dir, tmp_path, monkeypatch):
    """Model data linked, R12.dat as a small file of the test's own."""
    link_data(data_dir, tmp_path, [n for n in DATA_FILES if n != "R12.dat"])
    (tmp_path / "R12.dat").write_text(R12_SMALL)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def set_epoch(mth=4, ut=12.0, flx=150.0):
    sd.timin.mth = mth
    sd.timin.ut = ut
    sd.timin.flx = flx


# ----------------------------------------------------- module surface --

def test_module_doc_blocks_and_routine_objects():
    doc = sd.__doc__.splitlines()
    assert doc[0] == "This module 'slantDensora' is auto-generated with f2py (version:2)."
    assert doc[1] == "Functions:"
    names = [l.split("(")[0].split("=")[-1].strip() for l in doc[2:2 + 25]]
    assert names == CORE + OWN
    assert "  slantdensora = slantdensora(ph1,alng1,h1,ph2,alng2,h2,nday,mth1,iyr,tt,flx1)" in doc
    assert "  rays(r1,h1,ph1,alng1,r2,h2,ph2,alng2,zeta,pp,re,sp,cp,s2,c2,ssig,csig,along1)" in doc
    assert "  dat_t_sa(k,iyr,mth,nday,tt,r12,flx)" in doc
    assert "  eld = eld(s,pp,re,s1,c1,ssig,csig,along1)" in doc
    assert doc[-4:] == ["COMMON blocks:", "  /nepar/ hm(3),aep(3),bb(6)",
                        "  /timin/ flx,ut,mth", "."]
    assert sd.gintv.__doc__.startswith("Function signature:\n  gintv = gintv(g1,g2,eps)\n")
    for n in ["slantdensora", "gint", "gintv", "eld", "densora"]:
        assert hasattr(getattr(sd, n), "_cpointer")
        assert not hasattr(getattr(sd, n), "__name__")
    for n in ["rays", "dat_t_sa", "gcirc", "naut", "geogra"]:
        assert not hasattr(getattr(sd, n), "_cpointer")


def test_blocks_start_at_zero_and_are_live_views(fresh):
    p = fresh("""
        import numpy as np, slantDensora as sd
        print(sd.nepar.hm.tolist(), sd.nepar.aep.tolist(), sd.nepar.bb.tolist())
        print(float(sd.timin.flx), float(sd.timin.ut), int(sd.timin.mth))
        hm = sd.nepar.hm
        sd.nepar.hm = [300.0, 200.0, 120.0]
        sd.nepar.bb[5] = 40.0
        sd.timin.mth = 7
        print(hm.tolist(), sd.nepar.bb[5], sd.timin.mth.dtype, int(sd.timin.mth))
        try:
            sd.eld(1000.0, 7000.0, 6371.2, 0.5, 0.8, 0.6, 0.8, 10.0)
        except Exception as e:
            print(type(e).__name__)
    """)
    out = p.stdout.splitlines()
    assert out[0] == "[0.0, 0.0, 0.0] [0.0, 0.0, 0.0] [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]"
    assert out[1] == "0.0 0.0 0"
    assert out[2] == "[300.0, 200.0, 120.0] 40.0 int32 7"
    # The flux of 0 left from the load is rejected by the point model before
    # anything is computed, with its stop line and an empty line.
    assert out[3:] == ["***WARNING! Solar flux below 63 FU (R12 <0)program stopped!", "",
                       "ValueError"]


# --------------------------------------------------------- quadrature --

def topside_constant():
    """A profile that is constant above 1 km: F2 peak at 0 km with a
    vanishing topside thickness, so the clipped exponential of the topside
    gives anmax * 4 / 5.5406e34."""
    hm, aep, bb = [0.0, -500.0, -500.0], [4e24, 0.0, 0.0], [1, 1, 1, 1, 1, 1e-3]
    return hm, aep, bb, 4e24 / 4 * 1e11 * (4 / 5.5406e34)


def test_gintv_integrates_the_profile_in_nepar():
    hm, aep, bb, c = topside_constant()
    sd.nepar.hm, sd.nepar.aep, sd.nepar.bb = hm, aep, bb
    assert sd.neden(500.0, hm, aep, bb) == c
    assert sd.gintv(10.0, 910.0, 0.001) == pytest.approx(900.0 * c, rel=1e-14)
    assert sd.gintv(910.0, 10.0, 0.001) == pytest.approx(-900.0 * c, rel=1e-14)
    assert sd.gintv(300.0, 300.0, 0.001) == 0.0
    # A real profile: the rule exactly as described, over the module's neden.
    hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
    sd.prepmdgr(4, 100.0, 10.0, 4.0, 3.0, 3.0, hm, bb, aep)
    sd.nepar.hm, sd.nepar.aep, sd.nepar.bb = hm, aep, bb
    f = lambda x: sd.neden(x, hm, aep, bb)
    for g1, g2, eps in [(0.0, 1000.0, 0.001), (1000.0, 2000.0, 0.01),
                        (2000.0, 20000.0, 0.01), (80.0, 400.0, 0.0)]:
        assert sd.gintv(g1, g2, eps) == adaptive(f, g1, g2, eps)[0]


# Ray parameters of a GNSS-like line from the ground at 45 N 15 E.
A, B, U, TP, PVEC = line((45.0, 15.0, 0.0), (0.0, 30.0, 20200.0))
RAY = ray_parameters(PVEC, U)


def test_eld_is_the_point_model_on_the_line(model_cwd):
    set_epoch(4, 12.0, 150.0)
    for s in (0.0, 500.0, 2500.0, -1000.0, 15000.0):
        h, lat, lon = position(PVEC + s * U)
        want = base_model().densora(h, lat, lon, 4, 150.0, 12.0)
        assert sd.eld(s, *RAY) == pytest.approx(want, rel=1e-8)


def test_gint_is_the_rule_over_eld(model_cwd):
    set_epoch(7, 3.5, 120.0)
    f = lambda s: sd.eld(s, *RAY)
    for g1, g2, eps in [(4000.0, 6000.0, 0.001), (6000.0, 26000.0, 0.01), (5000.0, 5200.0, 0.0)]:
        assert sd.gint(g1, g2, eps, *RAY) == adaptive(f, g1, g2, eps)[0]


def test_gint_with_capped_flux_warns_per_evaluation(model_cwd, capsys):
    g1, g2 = 4000.0, 9000.0
    set_epoch(4, 12.0, 193.0)
    capped = sd.gint(g1, g2, 0.001, *RAY)
    assert capsys.readouterr().out == ""
    set_epoch(4, 12.0, 250.0)
    assert sd.gint(g1, g2, 0.001, *RAY) == capped
    _, evals = adaptive(lambda s: sd.eld(s, *RAY), g1, g2, 0.001)
    lines = capsys.readouterr().out.splitlines()
    warning = ["***WARNING! Solar flux limit F=193 (R12=150) exceeded.",
               " Densora saturates F to 193 units", " (ITU-R P.1239 reccomendation)."]
    assert lines == warning * (2 * evals)   # the replica's eld calls warned too
    assert float(sd.timin.flx) == 250.0


def test_results_do_not_depend_on_the_thread_count(data_cwd, fresh):
    code = """
        import slantDensora as sd
        print(repr(sd.slantdensora(45.0, 15.0, 0.0, 0.0, 30.0, 20200.0, 15, 4, 2000, 12.0, 150.0)))
        print(repr(sd.slantdensora(-30.0, 100.0, 350.0, 10.0, 170.0, 20000.0, 1, 12, 10, 23.0, 80.0)))
        sd.timin.mth = 4; sd.timin.ut = 12.0; sd.timin.flx = 150.0
        print(repr(sd.gint(4000.0, 26000.0, 0.0, %s)))
    """ % ", ".join(repr(x) for x in RAY)
    runs = [fresh(code, cwd=data_cwd, env={"DENSORA_NUM_THREADS": n}) for n in ("1", "2", "3")]
    assert all(p.returncode == 0 for p in runs), runs[0].stderr
    assert runs[0].stdout.count("\n") == 3
    assert runs[0].stdout == runs[1].stdout == runs[2].stdout


# --------------------------------------------------------- date input --

def test_dat_t_sa_program_mode(small_cwd, capsys):
    assert sd.dat_t_sa(4, 99, 12, 31, 24.0, 0.0, 193.0) is None
    assert capsys.readouterr().out == ""
    sd.dat_t_sa(4, 2000, 5, 1, 0.0, 0.0, 193.5)
    assert capsys.readouterr().out == ("***WARNING!Solar flux F exceeds 193 F.U.***\n"
                                       "F= 193 F.U. will be used (ITU-R P.1239 recommendation).\n")
    with pytest.raises(ValueError, match="year"):
        sd.dat_t_sa(4, 1930, 5, 1, 12.0, 0.0, 100.0)
    assert capsys.readouterr().out == (" error in year (valid: 1931-2049 or 0-49 for 2000-2049\n"
                                       "    or 50-99 for 1950-1999)\n Repeat\n")
    with pytest.raises(ValueError, match="month"):
        sd.dat_t_sa(4, 2000, 13, 1, 12.0, 0.0, 100.0)
    assert capsys.readouterr().out == (" input of month or UT not valid (valid: 1-12 and 0-24)\n"
                                       " Repeat\n")


def test_dat_t_sa_prompts_and_reads_standard_input(small_cwd, capsys, monkeypatch):
    monkeypatch.setattr(sys, "stdin", io.StringIO("2000,\n13\n2000 12\n"))
    sd.dat_t_sa(1, 0, 0, 0, 0.0, 0.0, 100.0)
    assert capsys.readouterr().out == (" Input: year, month:\n"
                                       " input of month or UT not valid (valid: 1-12 and 0-24)\n"
                                       " Repeat\n Input: year, month:\n")
    monkeypatch.setattr(sys, "stdin", io.StringIO("4\n"))
    with pytest.raises(EOFError):
        sd.dat_t_sa(3, 0, 0, 0, 0.0, 0.0, 100.0)
    monkeypatch.setattr(sys, "stdin", io.StringIO("4 noon\n"))
    with pytest.raises(ValueError, match="tt"):
        sd.dat_t_sa(3, 0, 0, 0, 0.0, 0.0, 100.0)
    assert capsys.readouterr().out == " Input: month, UT:\n Input: month, UT:\n"


@pytest.mark.parametrize("content, error, match", [
    (None, FileNotFoundError, "R12.dat"),
    ("1958 1 199.0\nyear 1 2\n", ValueError, r"R12\.dat.*line 2"),
])
def test_dat_t_sa_table_file(tmp_path, monkeypatch, content, error, match):
    monkeypatch.chdir(tmp_path)
    if content is not None:
        (tmp_path / "R12.dat").write_text(content)
    with pytest.raises(error, match=match):
        sd.dat_t_sa(4, 2000, 5, 1, 12.0, 0.0, 100.0)
    (tmp_path / "R12.dat").write_text("")
    sd.dat_t_sa(4, 2000, 5, 1, 12.0, 0.0, 100.0)   # an empty table is accepted


# ------------------------------------------------------ slant driver --

def expected_plan(h1, h2):
    """Segments (lower, upper, tolerance) and the report head of a ray
    rising from h1 to h2."""
    h0 = h1 if h1 > 0 else 0.0
    if h2 <= 1000:
        return [(h0, h2, 0.001)], f"Electron content ({hfield(h0, 4)}-{hfield(h2, 4)})"
    if h2 <= 2000:
        if h1 >= 1000:
            return [(h1, h2, 0.001)], f"Electron content ({hfield(h1, 4)}-{hfield(h2, 4)})"
        return ([(h0, 1000.0, 0.001), (1000.0, h2, 0.01)],
                f"Electron contents ({hfield(h0, 4)}-1000),(1000-{hfield(h2, 4)}),"
                f"({hfield(h0, 4)}-{hfield(h2, 4)})")
    if h1 >= 2000:
        return [(h1, h2, 0.001)], f"Electron content ({hfield(h1, 4)}-{hfield(h2, 5)})"
    if h1 >= 1000:
        return ([(h1, 2000.0, 0.001), (2000.0, h2, 0.001)],
                f"Electron contents ({hfield(h1, 4)}-2000),(2000-{hfield(h2, 5)}),"
                f"({hfield(h1, 4)}-{hfield(h2, 5)})")
    return ([(h0, 1000.0, 0.001), (1000.0, 2000.0, 0.01), (2000.0, h2, 0.01)],
            f"Electron contents ({hfield(h0, 4)}-1000),(1000-2000),(2000-{hfield(h2, 5)}),"
            f"({hfield(h0, 4)}-{hfield(h2, 5)})")


def report():
    with open(REPORT) as f:
        return f.read()


@pytest.mark.parametrize("h1, h2, case", [
    (0.0, 1000.0, 1), (-50.0, 999.5, 1), (1000.0, 1500.0, 2), (1200.5, 1999.5, 2),
    (500.0, 2000.0, 3), (999.9, 1000.1, 3), (2000.0, 3000.0, 4), (1000.0, 2500.0, 5),
    (1999.4, 100000.0, 5), (0.0, 20000.0, 6), (999.9, 2000.1, 6), (-20.0, 100000.0, 6),
])
def test_segment_plan_and_report_of_vertical_rays(model_cwd, h1, h2, case):
    total = sd.slantdensora(40.0, -105.0, h1, 40.0, -105.0, h2, 15, 10, 1999, 18.0, 120.0)
    # The profile of point 1 is left in nepar: the segments integrated again.
    segments, head = expected_plan(h1, h2)
    assert len(segments) == {1: 1, 2: 1, 3: 2, 4: 1, 5: 2, 6: 3}[case]
    tecs = [sd.gintv(lo, hi, eps) for lo, hi, eps in segments]
    # Added left to right like the module (sum() compensates on Python 3.12+).
    want = functools.reduce(operator.add, tecs) / 1e12
    assert total == want
    values = "".join(cfield(t / 1e12) for t in tecs) + (cfield(want) if len(tecs) > 1 else "")
    assert report() == head + "\n" + " " * 16 + values + "   x10^15 m^-2\n"


def test_vertical_content_equals_integral_over_height(data_cwd):
    m = base_model()
    total = sd.slantdensora(45.0, 15.0, 0.0, 45.0, 15.0, 20000.0, 15, 4, 2000, 12.0, 150.0)
    assert 50.0 < total < 1000.0
    hm = np.zeros(3)
    m.prepden(45.0, 15.0, 4, 12.0, 150.0, hm, np.zeros(3), np.zeros(6))
    assert sd.nepar.hm[0] == hm[0]
    assert (float(sd.timin.flx), float(sd.timin.ut), int(sd.timin.mth)) == (150.0, 12.0, 4)
    # Each segment against a fine trapezoid of the point model over height,
    # within the segment's tolerance.
    values = [float(v) for v in report().splitlines()[1].split()[:-2]]
    for (lo, hi, eps), value in zip(expected_plan(0.0, 20000.0)[0], values):
        h = np.linspace(lo, hi, 10001)
        n = np.array([m.densora(x, 45.0, 15.0, 4, 150.0, 12.0) for x in h])
        ref = np.sum((n[1:] + n[:-1]) / 2 * np.diff(h)) / 1e12
        assert value == pytest.approx(ref, rel=eps, abs=0.01)
    assert total == pytest.approx(sum(values[:3]), abs=0.02)


@pytest.mark.parametrize("h1", [0.0, -10.0])
def test_slant_ray_content_and_report(data_cwd, h1):
    # Below the ground, point 1 still fixes the line; the content starts
    # where the line comes out of the ground.
    p1, p2 = (45.0, 15.0, h1), (0.0, 30.0, 20200.0)
    total = sd.slantdensora(*p1, *p2, 15, 4, 2000, 12.0, 150.0)
    lines = report().splitlines()
    assert lines[0] == "Electron contents (   0-1000),(1000-2000),(2000-20200),(   0-20200)"
    values = [float(v) for v in lines[1][16:-len("   x10^15 m^-2")].split()]
    assert lines[1].endswith("   x10^15 m^-2") and len(lines[1]) == 16 + 48 + 14
    assert values[3] == float(f"{total:.2f}")
    assert sum(values[:3]) == pytest.approx(values[3], abs=0.02)
    # Independent: density at points of the straight line, trapezoid along it.
    a, b, u, _, _ = line(p1, p2)
    au = np.dot(a, u)
    t0 = -au + math.sqrt(au * au - np.dot(a, a) + RE * RE)
    length = np.linalg.norm(b - a)
    t = np.concatenate([np.linspace(t0, 4000.0, 8001), np.linspace(4000.0, length, 4001)[1:]])
    n = density_along(a, u, t, 4, 150.0, 12.0)
    ref = np.sum((n[1:] + n[:-1]) / 2 * np.diff(t)) / 1e12
    assert total == pytest.approx(ref, rel=2e-3)


def test_flux_above_193_is_used_as_193(model_cwd, capsys):
    args = (10.0, 20.0, 100.0, 30.0, 60.0, 20000.0, 15, 6, 2020, 6.0)
    at193 = sd.slantdensora(*args, 193.0)
    assert capsys.readouterr().out == ""
    assert sd.slantdensora(*args, 250.0) == at193
    assert capsys.readouterr().out == ("***WARNING!Solar flux F exceeds 193 F.U.***\n"
                                       "F= 193 F.U. will be used (ITU-R P.1239 recommendation).\n")
    assert float(sd.timin.flx) == 193.0


def test_vertical_ray_given_top_down(model_cwd):
    up = sd.slantdensora(-20.0, 130.0, 0.0, -20.0, 130.0, 20000.0, 1, 3, 2001, 5.0, 90.0)
    up_report = report()
    down = sd.slantdensora(-20.0, 130.0, 20000.0, -20.0, 130.0, 0.0, 1, 3, 2001, 5.0, 90.0)
    assert down == up > 0
    assert report() == up_report


def on_line(perigee, azimuth, t):
    """(lat, lon, h) of the point at distance t from a perigee given as
    (lat, lon, h), along the horizontal direction of the azimuth."""
    la, lo = math.radians(perigee[0]), math.radians(perigee[1])
    north = np.array([-math.sin(la) * math.cos(lo), -math.sin(la) * math.sin(lo), math.cos(la)])
    east = np.array([-math.sin(lo), math.cos(lo), 0.0])
    az = math.radians(azimuth)
    u = math.cos(az) * north + math.sin(az) * east
    h, lat, lon = position((RE + perigee[2]) * unit(perigee[0], perigee[1]) + t * u)
    return lat, lon, h


def distance_at(perigee, h):
    return math.sqrt((RE + h) ** 2 - (RE + perigee[2]) ** 2)


def test_descending_ray_between_two_satellites(model_cwd):
    # From a GNSS satellite down to a low orbiter, on a line whose perigee
    # (300 km up) lies beyond the low orbiter.
    per = (5.0, 30.0, 300.0)
    gnss = on_line(per, 60.0, -distance_at(per, 20200.0))
    leo = on_line(per, 60.0, -distance_at(per, 1200.0))
    down = sd.slantdensora(*gnss, *leo, 15, 9, 2005, 14.0, 110.0)
    down_report = report()
    up = sd.slantdensora(*leo, *gnss, 15, 9, 2005, 14.0, 110.0)
    assert down == up > 0
    assert down_report == report()
    assert report().startswith("Electron contents (1200-2000),(2000-20200),(1200-20200)")


def test_limb_path_is_the_sum_of_its_halves(model_cwd):
    # Two satellites seeing each other past the limb: the perigee, 600 km
    # up, lies between them.
    per = (-12.0, 100.0, 600.0)
    p1 = on_line(per, 200.0, -distance_at(per, 20200.0))
    p2 = on_line(per, 200.0, distance_at(per, 19000.0))
    total = sd.slantdensora(*p1, *p2, 15, 9, 2005, 14.0, 110.0)
    lines = report().splitlines()
    halves = [sd.slantdensora(*per, *p, 15, 9, 2005, 14.0, 110.0) for p in (p1, p2)]
    assert total == pytest.approx(halves[0] + halves[1], rel=1e-7)
    assert len(lines) == 4
    assert lines[0] == "Electron contents ( 600-1000),(1000-2000),(2000-20200),( 600-20200)"
    assert lines[2] == "Electron contents ( 600-1000),(1000-2000),(2000-19000),( 600-19000)"
    firsts = [float(lines[k].split()[-3]) for k in (1, 3)]
    assert firsts == pytest.approx(halves, abs=0.006)
    # Independent: the density along the whole line.
    a, b, u, tp, _ = line(p1, p2)
    t = np.concatenate([np.linspace(0.0, tp - 4000.0, 2001), np.linspace(tp - 4000.0, tp + 4000.0, 16001)[1:],
                        np.linspace(tp + 4000.0, np.linalg.norm(b - a), 2001)[1:]])
    n = density_along(a, u, t, 9, 110.0, 14.0)
    assert total == pytest.approx(np.sum((n[1:] + n[:-1]) / 2 * np.diff(t)) / 1e12, rel=2e-3)


@pytest.mark.parametrize("ray", [
    (45.0, 15.0, math.nan, 0.0, 30.0, 20200.0),     # slant, NaN start height
    (45.0, 15.0, math.nan, 45.0, 15.0, 20200.0),    # vertical, NaN start height
    (45.0, 15.0, 0.0, 0.0, 30.0, math.nan),
    (45.0, 15.0, 0.0, math.nan, 30.0, 20200.0),
    (45.0, 15.0, 0.0, 0.0, 30.0, math.inf),
])
def test_nan_positions_give_nan(model_cwd, ray):
    assert math.isnan(sd.slantdensora(*ray, 15, 4, 2000, 12.0, 150.0))
    assert "NaN" in report()


def write_sentinel():
    with open(REPORT, "w") as f:
        f.write("previous report\n")


@pytest.mark.parametrize("args, lines, match", [
    # A satellite looking down through the Earth to a ground point.
    ((0.0, 0.0, 20000.0, 0.0, 60.0, 0.0, 15, 4, 2000, 12.0, 150.0),
     "  ray cuts surface of Earth\n       or endpoint 2 lower than endpoint 1.\n  Repeat input\n",
     "surface"),
    ((45.0, 15.0, 0.0, 45.0, 15.0, 1000.0, 15, 4, 2050, 12.0, 150.0),
     " error in year (valid: 1931-2049 or 0-49 for 2000-2049\n    or 50-99 for 1950-1999)\n Repeat\n",
     "year"),
    ((45.0, 15.0, 0.0, 45.0, 15.0, 1000.0, 15, 4, 2000, 24.5, 150.0),
     " input of month or UT not valid (valid: 1-12 and 0-24)\n Repeat\n", "month"),
    ((45.0, 15.0, 0.0, 45.0, 15.0, 1000.0, 15, 0, 2000, 12.0, 150.0),
     " input of month or UT not valid (valid: 1-12 and 0-24)\n Repeat\n", "month"),
    ((45.0, 15.0, 0.0, 45.0, 15.0, 1000.0, 15, 4, 2000, 12.0, 62.5),
     "***WARNING! Solar flux below 63 FU (R12 <0)program stopped!\n\n", "63"),
])
def test_failed_call_writes_its_lines_and_keeps_the_previous_report(model_cwd, capsys, args,
                                                                     lines, match):
    sd.slantdensora(45.0, 15.0, 0.0, 45.0, 15.0, 500.0, 15, 4, 2000, 12.0, 150.0)
    nepar = sd.nepar.hm.copy(), sd.nepar.aep.copy(), sd.nepar.bb.copy()
    write_sentinel()
    capsys.readouterr()
    with pytest.raises(ValueError, match=match):
        sd.slantdensora(*args)
    assert capsys.readouterr().out == lines
    assert report() == "previous report\n"
    for before, after in zip(nepar, (sd.nepar.hm, sd.nepar.aep, sd.nepar.bb)):
        assert before.tolist() == after.tolist()
    # The module goes on working.
    assert sd.slantdensora(45.0, 15.0, 0.0, 45.0, 15.0, 500.0, 15, 4, 2000, 12.0, 150.0) > 0


def test_table_and_report_file_failures(model_cwd):
    args = (45.0, 15.0, 0.0, 45.0, 15.0, 500.0, 15, 4, 2000, 12.0, 150.0)
    os.remove("R12.dat")
    with pytest.raises(FileNotFoundError, match="R12.dat"):
        sd.slantdensora(*args)
    with open("R12.dat", "w") as f:
        f.write("1958 1 199.0\n1958.5 2 200.9\n")
    with pytest.raises(ValueError, match="line 2"):
        sd.slantdensora(*args)
    with open("R12.dat", "w"):
        pass
    assert sd.slantdensora(*args) > 0
    os.remove(REPORT)
    os.mkdir(REPORT)
    with pytest.raises(OSError, match="fort.16"):
        sd.slantdensora(*args)


def test_rays_from_python(capsys):
    assert sd.rays(0, 0.0, 45.0, 15.0, 0, 20000.0, 0.0, 30.0, 0, 0, RE, 0, 0, 0, 0, 0, 0, 0) is None
    assert capsys.readouterr().out == ""
    with pytest.raises(ValueError, match="surface"):
        sd.rays(0, 20000.0, 0.0, 0.0, 0, 0.0, 0.0, 60.0, 0, 0, RE, 0, 0, 0, 0, 0, 0, 0)
    assert capsys.readouterr().out.count("\n") == 3


# ----------------------------------------------- surface check, plan --

# Free format puts one blank before each text; the texts carry their own
# leading blanks as well.
SURFACE = ("  ray cuts surface of Earth\n"
           "       or endpoint 2 lower than endpoint 1.\n"
           "  Repeat input\n")


def test_surface_check_lines_in_free_format(tmp_path, monkeypatch, capsys):
    # The check comes before the table file and the model data: an empty
    # working directory is enough.
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match="surface"):
        sd.rays(0, 20000.0, 0.0, 0.0, 0, 0.0, 0.0, 60.0, 0, 0, RE, 0, 0, 0, 0, 0, 0, 0)
    assert capsys.readouterr().out == SURFACE
    with pytest.raises(ValueError, match="surface"):
        sd.slantdensora(0.0, 0.0, 20000.0, 0.0, 60.0, 0.0, 15, 4, 2000, 12.0, 150.0)
    assert capsys.readouterr().out == SURFACE
    assert not (tmp_path / "fort.16").exists()


@pytest.mark.parametrize("p1, p2, head, plan", [
    ((10.0, 20.0, 300.0), (12.0, 25.0, 900.0), "Electron content ( 300- 900)",
     [(300.0, 900.0, 0.001)]),
    ((10.0, 20.0, 1000.0), (12.0, 25.0, 2000.0), "Electron content (1000-2000)",
     [(1000.0, 2000.0, 0.001)]),
    ((-30.0, 100.0, 350.0), (-20.0, 110.0, 1500.0),
     "Electron contents ( 350-1000),(1000-1500),( 350-1500)",
     [(350.0, 1000.0, 0.001), (1000.0, 1500.0, 0.01)]),
    ((5.0, 5.0, 2000.0), (7.0, 8.0, 3000.0), "Electron content (2000- 3000)",
     [(2000.0, 3000.0, 0.001)]),
    ((60.0, -20.0, 1000.0), (40.0, 10.0, 20000.0),
     "Electron contents (1000-2000),(2000-20000),(1000-20000)",
     [(1000.0, 2000.0, 0.001), (2000.0, 20000.0, 0.001)]),
    ((5.0, 5.0, -30.0), (-5.0, 40.0, 20200.0),
     "Electron contents (   0-1000),(1000-2000),(2000-20200),(   0-20200)",
     [(0.0, 1000.0, 0.001), (1000.0, 2000.0, 0.01), (2000.0, 20200.0, 0.01)]),
])
def test_slant_plan_integrates_between_the_heights_distances(model_cwd, p1, p2, head, plan):
    """Each height limit becomes its distance from the perigee; the segments
    are gint with the plan's tolerances, the report their whole text."""
    ray = ray_of(p1, p2)
    pp = ray[0]
    total = sd.slantdensora(*p1, *p2, 15, 4, 2000, 12.0, 150.0)
    assert tuple(sd.nepar.hm) != (0.0, 0.0, 0.0)
    dist = lambda h: math.sqrt((RE + h) * (RE + h) - pp * pp)
    tecs = [sd.gint(dist(lo), dist(hi), eps, *ray) for lo, hi, eps in plan]
    want = functools.reduce(operator.add, tecs) / 1e12
    assert total == want
    values = "".join(cfield(t / 1e12) for t in tecs) + (cfield(want) if len(tecs) > 1 else "")
    with open("fort.16") as f:
        assert f.read() == head + "\n" + " " * 16 + values + "   x10^15 m^-2\n"
