"""Review checks of the slant module and the two map-fed modules: message
texts written in free format, the segment plan of slant rays, and map files
that cannot be opened."""
import functools
import math
import operator

import numpy as np
import pytest

from conftest import DATA_FILES, link_data

sd = pytest.importorskip("slantDensora")

RE = 6371.2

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


# ------------------------------------------------------ slant ray plan --

DR, RD = 0.0174532925199433, 57.29577951308232


def ray_of(p1, p2):
    """Perigee radius and addressing parameters of the line from p1 to p2
    ((lat, lon, h) each), by the spherical trigonometry of the ray geometry."""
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


def field(v, w):
    s = str(int(math.copysign(math.floor(abs(v) + 0.5), v)))
    return "*" * w if len(s) > w else s.rjust(w)


def cfield(v):
    s = f"{v:.2f}"
    return "*" * 12 if len(s) > 12 else s.rjust(12)


@pytest.fixture
def model_cwd(data_dir, tmp_path, monkeypatch):
    link_data(data_dir, tmp_path, [n for n in DATA_FILES if n != "R12.dat"])
    (tmp_path / "R12.dat").write_text("1958  1  199.0\n")
    monkeypatch.chdir(tmp_path)
    return tmp_path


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


# ------------------------------------------------------------ map files --

MSG = " Fehler beim Oeffnen der Datei"


def map_name(kind):
    return f"{kind}_assim_IS_SCM_2015-005-07-00.dat"


def write_map(path, values, minlat, steplat, minlon, steplon):
    """Rows of values (south to north) under a header, as F11.5 fields."""
    nlat, nlon = values.shape
    head = (f"minLat_degN ={minlat:5.1f}, maxLat_degN ={minlat + (nlat - 1) * steplat:5.1f}, "
            f"minLon_degE ={minlon:6.1f}, maxLon_degE ={minlon + (nlon - 1) * steplon:5.1f}, "
            f"stepLat_deg ={steplat:5.2f}, stepLon_deg ={steplon:5.2f}, "
            f"Size: Lat.={nlat:3d}Px,  Lon.={nlon:3d}Px")
    body = ["".join(f"{v:11.5f}" for v in row) for row in values]
    path.write_text("\n".join([head] + body) + "\n")


@pytest.fixture
def maps(tmp_path, monkeypatch):
    """Working directory with a modip grid of zeros (the map-fed chain does
    not use modip) and an empty map directory named by DENSORA_MAPDIR."""
    rows = [" ".join(["0.0"] * 37)] * 37
    (tmp_path / "modip.asc").write_text("modip\n" + "\n".join(rows) + "\n")
    (tmp_path / "maps").mkdir()
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("DENSORA_MAPDIR", str(tmp_path / "maps"))
    return tmp_path / "maps"


def test_a_directory_in_place_of_a_map_cannot_be_opened(maps, capsys):
    """A directory cannot be opened as a map file: the message line at each
    attempt, then the error naming it, exactly as for a missing file."""
    P = pytest.importorskip("DensoraIonosonde")
    G = pytest.importorskip("DensoraIonosonde_gridProcessing")
    write_map(maps / map_name("hmF2"), np.full((3, 3), 300.0), 0.0, 5.0, 0.0, 5.0)
    (maps / map_name("foF2")).mkdir()
    line = MSG + str(maps / map_name("foF2")).ljust(130)
    with pytest.raises(OSError, match=map_name("foF2")):
        P.densoraionosonde(300.0, 5.0, 5.0, 1, 100.0, 12.0, 5, 2015, 7, 0)
    # The foF2 header and the foF2 body of one evaluation.
    assert capsys.readouterr().out.splitlines() == [line, line]
    with pytest.raises(OSError, match=map_name("foF2")):
        G.readheader(str(maps / map_name("foF2")))
    assert capsys.readouterr().out.splitlines() == [line]
    with pytest.raises(OSError, match=map_name("foF2")):
        G.gridcalculation(300.0, 0.0, 5.0, 5.0, 0.0, 5.0, 5.0, 2015, 1, 5, 7, 0, 12.0, 100.0)
    # Its header, then its load.
    assert capsys.readouterr().out.splitlines() == [line, line]
