"""The CCIR maps: the coefficient file format, loading and blending, and the
map evaluation gamma1."""
import json
import math
import random

import numpy as np
import pytest

from conftest import run_in
from reference import DR, NVAL, QF, QM, gamma1_sum, geo_functions, read_ccir, r12_of_flux
import reference as ref

Densora = pytest.importorskip("Densora")


# ---------------------------------------------------------------- helpers
def ccir_lines(values, fields=None):
    """The 715 lines of a coefficient file; `fields` maps a value index to a
    16-character text written instead of the value."""
    fields = fields or {}
    cells = [fields.get(n, "%16.8E" % v) for n, v in enumerate(values)]
    for c in cells:
        assert len(c) == 16
    return ["".join(cells[i:i + 4]) for i in range(0, NVAL, 4)]


def constant_maps(fof2_levels=(5.0, 7.0), m3000_levels=(3.0, 3.0)):
    """Coefficients whose maps are constants: only t = 1, g = 1 is set."""
    v = np.zeros(NVAL)
    v[0], v[988] = fof2_levels
    v[1976], v[1976 + 441] = m3000_levels
    return v


def write_ccir(path, values, fields=None, extra=()):
    path.write_text("\n".join(ccir_lines(values, fields) + list(extra)) + "\n")


def write_flat_modip(path, value=0.0):
    row = " ".join(["%8.3f" % value] * 37)
    path.write_text("header 1 2 3\n" + "\n".join([row] * 37) + "\n")


# ------------------------------------------------------- the file format
FIVE = ["  0.50000000E+01", "       5.0      ", "  5 . 0 0       ",
        "       500000000", "  0.50000000D+01", "   0.50000000+01",
        "         50.0E-1", "   5.00000000d00", " 0.5000000000E01",
        "5.              ", "+5.0            ", "      0.05E+0002"]


def test_read_rules_on_handmade_files(fresh, tmp_path):
    # Month m holds foF2 level 1 written in the m-th spelling of 5.0.
    # Everything else is all-blank fields, lines shorter than 64 columns or
    # text after column 64, and line 715 has junk after its two values.
    write_flat_modip(tmp_path / "modip.asc")
    values = constant_maps()
    blank = " " * 16
    for mth, five in enumerate(FIVE, start=1):
        fields = {n: blank for n in range(NVAL) if values[n] == 0}
        fields[0] = five
        lines = ccir_lines(values, fields)
        lines = [ln.rstrip() if i % 3 else ln + "  junk after col 64"
                 for i, ln in enumerate(lines)]
        lines[-1] = lines[-1][:32] + "not a number at all"
        extra = ["this line and the next are ignored", "1.0 x y"]
        (tmp_path / ("ccir%02d.asc" % (mth + 10))).write_text(
            "\n".join(lines + extra) + "\n")
    flx = 70.0
    out, _ = run_in(fresh, tmp_path, f"""
        for mth in range(1, 13):
            p = pd(10.0, 20.0, mth, 12.0, {flx})
            emit([fof2_of(p), m3000_of(p)])
    """)
    r = r12_of_flux(flx)
    want = (1 - r / 100) * 5.0 + r / 100 * 7.0
    for fof2, m3000 in out:
        assert fof2 == pytest.approx(want, rel=1e-12)
        assert m3000 == pytest.approx(3.0, rel=1e-12)


@pytest.mark.parametrize("fields,ok", [
    ({5: " 1.5E+0 2.5     "}, False),   # two numbers in a field
    ({5: "  1.0E+01x      "}, False),
    ({5: "  --1.0         "}, False),
    ({5: "  .             "}, False),
    ({5: "  1.0E-02       "}, True),
    ({5: "        -1234567"}, True),     # -0.01234567
])
def test_field_spellings(fresh, tmp_path, fields, ok):
    write_flat_modip(tmp_path / "modip.asc")
    write_ccir(tmp_path / "ccir14.asc", constant_maps(), fields)
    out, _ = run_in(fresh, tmp_path, "emit(attempt(pd, 0.0, 0.0, 4, 12.0, 100.0))")
    status, detail = out[0]
    if ok:
        assert status == "ok"
    else:
        assert status == "ValueError"
        assert "ccir14.asc" in detail and "line 2" in detail and "field 2" in detail


def test_blend_levels_and_extrapolation(fresh, tmp_path):
    write_flat_modip(tmp_path / "modip.asc")
    write_ccir(tmp_path / "ccir14.asc", constant_maps((4.0, 6.0), (2.5, 3.5)))
    fluxes = [63.0, 63.7, 100.0, 150.0, 193.0, 100.0]
    out, _ = run_in(fresh, tmp_path, f"""
        for flx in {fluxes}:
            p = pd(0.0, 0.0, 4, 12.0, flx)
            emit([fof2_of(p), m3000_of(p)])
    """)
    for flx, (fof2, m3000) in zip(fluxes, out):
        r = r12_of_flux(flx)
        assert fof2 == pytest.approx((1 - r / 100) * 4.0 + r / 100 * 6.0, rel=1e-12)
        assert m3000 == pytest.approx((1 - r / 100) * 2.5 + r / 100 * 3.5, rel=1e-12)
    # R12 near 150 extrapolates: 1.5 level 2 minus 0.5 level 1.
    assert out[4][0] == pytest.approx(1.5 * 6.0 - 0.5 * 4.0, abs=2e-3)
    assert out[5] == out[2]


def test_failed_loads_change_nothing(fresh, tmp_path):
    write_flat_modip(tmp_path / "modip.asc")
    write_ccir(tmp_path / "ccir13.asc", constant_maps((4.0, 4.0)))
    good = ccir_lines(constant_maps((5.0, 5.0)))
    bad_field = list(good)
    bad_field[299] = bad_field[299][:32] + "   0.1E+00abc   " + bad_field[299][48:]
    (tmp_path / "bad_field").write_text("\n".join(bad_field) + "\n")
    (tmp_path / "short").write_text("\n".join(good[:700]) + "\n")
    (tmp_path / "good").write_text("\n".join(good) + "\n")
    out, _ = run_in(fresh, tmp_path, """
        emit(fof2_of(pd(0.0, 0.0, 3, 12.0, 100.0)))
        emit(attempt(pd, 0.0, 0.0, 4, 12.0, 100.0))
        os.replace("bad_field", "ccir14.asc")
        emit(attempt(pd, 0.0, 0.0, 4, 12.0, 100.0))
        os.replace("short", "ccir14.asc")
        emit(attempt(pd, 0.0, 0.0, 4, 12.0, 100.0))
        emit(fof2_of(pd(0.0, 0.0, 3, 12.0, 100.0)))
        os.replace("good", "ccir14.asc")
        emit(fof2_of(pd(0.0, 0.0, 4, 12.0, 100.0)))
    """)
    assert out[0] == pytest.approx(4.0, rel=1e-12)
    assert out[1][0] == "FileNotFoundError" and "ccir14.asc" in out[1][1]
    assert out[2][0] == "ValueError"
    assert all(s in out[2][1] for s in ("ccir14.asc", "line 300", "field 3"))
    assert out[3][0] == "ValueError"
    assert "ccir14.asc" in out[3][1] and "line 701" in out[3][1]
    assert out[4] == out[0]
    assert out[5] == pytest.approx(5.0, rel=1e-12)


def test_month_names_and_reloads(fresh, tmp_path):
    # Months 1 and 12 name ccir11.asc and ccir22.asc; alternating months read
    # the file on every call (seen here by replacing a file in between).
    write_flat_modip(tmp_path / "modip.asc")
    write_ccir(tmp_path / "ccir11.asc", constant_maps((4.0, 4.0)))
    write_ccir(tmp_path / "ccir22.asc", constant_maps((6.0, 6.0)))
    write_ccir(tmp_path / "new22", constant_maps((8.0, 8.0)))
    out, _ = run_in(fresh, tmp_path, """
        emit(fof2_of(pd(0.0, 0.0, 1, 12.0, 100.0)))
        emit(fof2_of(pd(0.0, 0.0, 12, 12.0, 100.0)))
        os.replace("new22", "ccir22.asc")
        emit(fof2_of(pd(0.0, 0.0, 12, 13.0, 100.0)))  # same month: not reread
        emit(fof2_of(pd(0.0, 0.0, 1, 12.0, 100.0)))
        emit(fof2_of(pd(0.0, 0.0, 12, 12.0, 100.0)))  # month change: reread
    """)
    assert out == pytest.approx([4.0, 6.0, 6.0, 4.0, 8.0], rel=1e-12)


def test_cciri_returns_none_and_checks_month(fresh, tmp_path):
    write_ccir(tmp_path / "ccir14.asc", constant_maps())
    out, _ = run_in(fresh, tmp_path, """
        emit(attempt(Densora.cciri, 0.0, 13, 12.0, 100.0, 0.0, 0.0, 0.0, 0.0))
        emit(attempt(Densora.cciri, 0.0, 0, 12.0, 100.0, 0.0, 0.0, 0.0, 0.0))
        emit(attempt(Densora.cciri, 0.0, 4, 12.0, 100.0, 0.0, 0.0, 0.0, 0.0))
    """)
    assert out[0][0] == out[1][0] == "ValueError"
    assert "mth" in out[0][1]
    assert out[2] == ["ok", None]


# ------------------------------------------------------------------ gamma1
MAPS = [(6, QF, 76, 13), (4, QM, 49, 9)]


@pytest.mark.parametrize("iharm,nq,m,mm", MAPS)
def test_gamma1_selects_each_function(iharm, nq, m, mm):
    nqa = np.array(nq, dtype=np.int32)
    xmodip, alat, along, hour = 23.0, -35.0, 130.0, 7.5
    f = geo_functions(xmodip, alat, along, nq)
    assert len(f) == m
    t = (15 * hour - 180) * DR
    for g in range(m):
        for tc, weight in [(0, 1.0), (3, math.sin(2 * t)), (2 * iharm, math.cos(iharm * t))]:
            sfe = np.zeros(mm * m)
            sfe[mm * g + tc] = 1.0
            got = Densora.gamma1(xmodip, alat, along, hour, iharm, nqa, m, mm, sfe)
            assert got == pytest.approx(weight * f[g], rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("iharm,nq,m,mm", MAPS)
@pytest.mark.parametrize("pos", [(23.0, -35.0, 130.0, 7.5), (-60.0, 80.0, -75.0, 0.0),
                                 (0.0, 10.0, 285.0, 12.0), (5.0, 90.0, 33.0, 23.9)])
def test_gamma1_against_reference(iharm, nq, m, mm, pos):
    rng = np.random.default_rng(7)
    sfe = rng.normal(size=mm * m)
    got = Densora.gamma1(*pos, iharm, nq, m, mm, sfe)  # nq as a list of ints
    want, scale = gamma1_sum(*pos, iharm, nq, m, mm, sfe)
    assert got == pytest.approx(want, abs=1e-13 * scale)


def test_gamma1_special_positions():
    rng = np.random.default_rng(3)
    sfe = rng.normal(size=988)
    nq = np.array(QF, dtype=np.int32)
    # Hour 12: T = 0, every sine of time vanishes.
    cos_only = sfe.copy()
    for g in range(76):
        cos_only[13 * g + 1:13 * g + 13:2] = 0.0
    assert (Densora.gamma1(20.0, 30.0, 40.0, 12.0, 6, nq, 76, 13, sfe)
            == Densora.gamma1(20.0, 30.0, 40.0, 12.0, 6, nq, 76, 13, cos_only))
    # Modip 0: only the power-0 terms contribute.
    want, scale = gamma1_sum(0.0, 30.0, 40.0, 3.0, 6, QF, 76, 13, sfe)
    assert Densora.gamma1(0.0, 30.0, 40.0, 3.0, 6, nq, 76, 13, sfe) == pytest.approx(
        want, abs=1e-13 * scale)
    # At a pole the longitude harmonics vanish to rounding.
    a = Densora.gamma1(20.0, 90.0, 0.0, 3.0, 6, nq, 76, 13, sfe)
    b = Densora.gamma1(20.0, 90.0, 137.0, 3.0, 6, nq, 76, 13, sfe)
    assert a == pytest.approx(b, abs=1e-12)
    # NaN anywhere gives NaN.
    for args in [(math.nan, 30.0, 40.0, 3.0), (20.0, math.nan, 40.0, 3.0),
                 (20.0, 30.0, math.nan, 3.0), (20.0, 30.0, 40.0, math.nan)]:
        assert math.isnan(Densora.gamma1(*args, 6, nq, 76, 13, sfe))


def test_gamma1_highest_power_beyond_harmonic_zero():
    # Harmonic 1 may use one power more than harmonic 0; with nq(1) = 0 that
    # extra power does not exist and is 0.
    s = math.sin(30.0 * DR)
    cl, ca = math.cos(50.0 * DR), math.cos(70.0 * DR)
    sfe = np.zeros(8)
    sfe[6] = 1.0  # harmonic 1, power 2, cosine: coefficient 7 of nq = (1, 2)
    got = Densora.gamma1(30.0, 50.0, 70.0, 12.0, 0, [1, 2], 8, 1, sfe)
    assert got == pytest.approx(cl * s * s * ca, rel=1e-14)
    sfe = np.zeros(5)
    sfe[3] = 1.0  # harmonic 1, power 1, cosine: coefficient 4 of nq = (0, 1)
    assert Densora.gamma1(30.0, 50.0, 70.0, 12.0, 0, [0, 1], 5, 1, sfe) == 0.0
    # A negative highest power skips the harmonic (cl still advances).
    sfe = np.zeros(3)
    sfe[1] = 1.0
    got = Densora.gamma1(30.0, 50.0, 70.0, 12.0, 0, [0, -1, 0], 3, 1, sfe)
    assert got == pytest.approx(cl * cl * math.cos(2 * 70.0 * DR), rel=1e-14)


@pytest.mark.parametrize("args,limit", [
    (dict(iharm=13, mm=27), "iharm"),
    (dict(m=101, nq=[0]), "m must"),
    (dict(m=0, nq=[0]), "m must"),
    (dict(nq=[12, 0], m=15), "nq(1)"),
    (dict(nq=[-2, 0]), "nq(1)"),
    (dict(nq=[2, 4], m=13), "nq(2)"),
    (dict(nq=[2, 3], m=10), "coefficient index"),
    (dict(nq=[2, 3], m=11, sfe_len=13 * 10 + 12), "sfe"),
    (dict(nq=[2, 3], m=11, m3=13 * 10 + 12), "sfe"),
    (dict(nq=[2, 3], m=11, k1=0), "k1"),
    (dict(nq=[2, 3], m=11, mm=-1), "mm"),
])
def test_gamma1_rejects_reads_beyond_its_arrays(args, limit):
    a = dict(iharm=6, nq=[2, 3], m=11, mm=13, sfe_len=None)
    a.update(args)
    n = a.pop("sfe_len") or 2000
    kw = {k: a.pop(k) for k in ("k1", "m3") if k in a}
    with pytest.raises(ValueError, match=limit.replace("(", r"\(").replace(")", r"\)")):
        Densora.gamma1(20.0, 30.0, 40.0, 5.0, a["iharm"], a["nq"], a["m"], a["mm"],
                       np.ones(n), **kw)
    # The smallest consistent arrays are accepted.
    Densora.gamma1(20.0, 30.0, 40.0, 5.0, 6, [2, 3], 11, 13, np.ones(13 * 10 + 13))


def test_gamma1_k1_beyond_nq_is_the_module_error():
    with pytest.raises(Exception) as err:
        Densora.gamma1(20.0, 30.0, 40.0, 5.0, 6, [2, 3], 11, 13, np.ones(200), k1=3)
    assert type(err.value).__name__ == "error"
    assert str(err.value) == "(len(nq)>=k1) failed for 1st keyword k1: gamma1:k1=3"


def test_gamma1_on_the_april_maps(data_dir, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "modip.asc").symlink_to(data_dir / "modip.asc")
    grid = np.zeros((40, 39), order="F")
    Densora.modin("modip.asc", grid)
    xmodip = Densora.amodip(grid, 0.0, 0.0)
    v = read_ccir(data_dir / "ccir14.asc")
    ff0 = v[988:1976]  # R12 = 100: level 2 alone
    xm0 = v[1976 + 441:]
    for ut, fof2 in [(12.0, 13.72), (4.0, 5.46), (0.0, 12.17)]:
        got = Densora.gamma1(xmodip, 0.0, 0.0, ut, 6, QF, 76, 13, ff0)
        assert got == pytest.approx(fof2, abs=0.005)
        m3000 = Densora.gamma1(xmodip, 0.0, 0.0, ut, 4, QM, 49, 9, xm0)
        assert 2.0 < m3000 < 4.0


@pytest.mark.parametrize("iharm,nq,m,mm", MAPS)
def test_gamma1_to_the_last_bit(iharm, nq, m, mm):
    rng = random.Random(m)
    wrong = []
    for _ in range(150):
        pos = (rng.uniform(-90, 90), rng.uniform(-90, 90), rng.uniform(-180, 360),
               rng.uniform(0, 24))
        sfe = [rng.gauss(0, 1) for _ in range(mm * m)]
        if Densora.gamma1(*pos, iharm, nq, m, mm, np.array(sfe)) != ref.gamma1(*pos, iharm, nq, m, mm, sfe):
            wrong.append(pos)
    assert wrong == []


# ---------------------------------------------------- the month cache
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
