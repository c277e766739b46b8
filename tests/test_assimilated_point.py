"""DensoraIonosonde: map file names, headers, point lookups from the files and
the model chain fed by them."""
import math

import numpy as np
import pytest

from reference import b2bot_of, bilinear

P = pytest.importorskip("DensoraIonosonde")

MSG = " Fehler beim Oeffnen der Datei"
EPOCH = dict(idoy=5, iyear=2015, ihour=7, iminute=0)
STAMP = "2015-005-07-00"


# ---------------------------------------------------------------- helpers --

def header_line(minlat, maxlat, minlon, maxlon, steplat, steplon, nlat, nlon):
    """A header in the "fit" style: every value exactly as wide as parsed."""
    return (f"minLat_degN ={minlat:5.1f}, maxLat_degN ={maxlat:5.1f}, "
            f"minLon_degE ={minlon:6.1f}, maxLon_degE ={maxlon:5.1f}, "
            f"stepLat_deg ={steplat:5.2f}, stepLon_deg ={steplon:5.2f}, "
            f"Size: Lat.={nlat:3d}Px,  Lon.={nlon:3d}Px")


def write_map(path, values, minlat, steplat, minlon, steplon, header=None):
    """Writes rows of values (south to north) as F11.5 fields."""
    values = np.asarray(values, dtype=float)
    nlat, nlon = values.shape
    if header is None:
        header = header_line(minlat, minlat + (nlat - 1) * steplat, minlon,
                             minlon + (nlon - 1) * steplon, steplat, steplon,
                             nlat, nlon)
    body = ["".join(f"{v:11.5f}" for v in row) for row in values]
    path.write_text("\n".join([header] + body) + "\n")
    return path


def map_name(kind, stamp=STAMP):
    return f"{kind}_assim_IS_SCM_{stamp}.dat"


def write_fake_modip(directory):
    """A modip grid of zeros: the assimilated chain does not use modip."""
    rows = [" ".join(["0.0"] * 37)] * 37
    (directory / "modip.asc").write_text("fake modip grid\n" + "\n".join(rows) + "\n")


@pytest.fixture
def maps(tmp_path, monkeypatch):
    """A working directory with a fake modip grid and an empty map directory
    named by DENSORA_MAPDIR (given without its trailing separator)."""
    write_fake_modip(tmp_path)
    mapdir = tmp_path / "maps"
    mapdir.mkdir()
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("DENSORA_MAPDIR", str(mapdir))
    return mapdir


def padded(path):
    return str(path).ljust(130)


def fields(nlat, nlon):
    """Distinct node values that are not a bilinear function of the indices."""
    i, j = np.meshgrid(np.arange(nlat), np.arange(nlon), indexing="ij")
    return 3.0 + 0.5 * i + 0.25 * j + 0.125 * i * j + 0.0625 * i * i


def stdout_lines(capsys):
    return capsys.readouterr().out.splitlines()


# ------------------------------------------------------------ file names --

@pytest.mark.parametrize("epoch, stamp", [
    ((5, 2015, 7, 0), "2015-005-07-00"),
    ((366, 999, 23, 59), "0999-366-23-59"),
    ((1000, 2015, -1, 0), "2015-***-**-00"),
    ((5, -1, 7, 100), "****-005-07-**"),
    ((5, 20150, 7, 5), "****-005-07-05"),
])
def test_missing_maps_show_their_names_in_six_lines(maps, capsys, epoch, stamp):
    idoy, iyear, ihour, iminute = epoch
    with pytest.raises(FileNotFoundError, match=map_name("foF2", stamp).replace("*", r"\*")):
        P.densoraionosonde(300.0, 10.0, 20.0, 1, 100.0, 12.0, idoy, iyear, ihour, iminute)
    fo = MSG + padded(maps / map_name("foF2", stamp))
    hm = MSG + padded(maps / map_name("hmF2", stamp))
    # foF2 header, hmF2 header, hmF2 body, foF2 body; hmF2 header and body again.
    assert stdout_lines(capsys) == [fo, hm, hm, fo, hm, hm]


def test_mapdir_default_is_the_working_directory(maps, monkeypatch, capsys):
    monkeypatch.delenv("DENSORA_MAPDIR")
    with pytest.raises(FileNotFoundError):
        P.readheader(0, 0, 0, 0, 0, 0, 0, 0, map_name("foF2"))
    assert stdout_lines(capsys) == [MSG + padded(map_name("foF2"))]
    with pytest.raises(FileNotFoundError):
        P.densoraionosonde(300.0, 10.0, 20.0, 1, 100.0, 12.0, **EPOCH)
    assert stdout_lines(capsys)[0] == MSG + padded(map_name("foF2"))


def test_mapdir_with_separator_is_kept_and_read_on_every_call(maps, monkeypatch, capsys):
    monkeypatch.setenv("DENSORA_MAPDIR", str(maps) + "/")
    with pytest.raises(FileNotFoundError):
        P.densoraionosonde(300.0, 10.0, 20.0, 1, 100.0, 12.0, **EPOCH)
    assert stdout_lines(capsys)[0] == MSG + padded(maps / map_name("foF2"))
    monkeypatch.setenv("DENSORA_MAPDIR", "/elsewhere")
    with pytest.raises(FileNotFoundError):
        P.densoraionosonde(300.0, 10.0, 20.0, 1, 100.0, 12.0, **EPOCH)
    assert stdout_lines(capsys)[0] == MSG + padded("/elsewhere/" + map_name("foF2"))


def test_a_mapdir_too_long_for_the_path_is_rejected(maps, monkeypatch, capsys):
    # The file name takes 36 of the 130 characters.
    fits = "/" + "d" * 92 + "/"
    monkeypatch.setenv("DENSORA_MAPDIR", fits)
    with pytest.raises(FileNotFoundError):
        P.densoraionosonde(300.0, 10.0, 20.0, 1, 100.0, 12.0, **EPOCH)
    first = stdout_lines(capsys)[0]
    assert first == MSG + fits + map_name("foF2") and len(first) == len(MSG) + 130
    monkeypatch.setenv("DENSORA_MAPDIR", "/" + "d" * 93 + "/")
    for call in (lambda: P.densoraionosonde(300.0, 10.0, 20.0, 1, 100.0, 12.0, **EPOCH),
                 lambda: P.path2hmf2fof2(5, 2015, 7, 0, "", "")):
        with pytest.raises(ValueError, match="130"):
            call()
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("missing, lines", [("foF2", 2), ("hmF2", 4)])
def test_one_missing_map_gives_its_lines_then_the_error(maps, capsys, missing, lines):
    present = "hmF2" if missing == "foF2" else "foF2"
    write_map(maps / map_name(present), np.full((3, 3), 300.0), 0.0, 5.0, 0.0, 5.0)
    with pytest.raises(FileNotFoundError, match=map_name(missing)):
        P.densoraionosonde(300.0, 5.0, 5.0, 1, 100.0, 12.0, **EPOCH)
    assert stdout_lines(capsys) == [MSG + padded(maps / map_name(missing))] * lines


# --------------------------------------------------------------- lookups --

GEOM = dict(minlat=-10.0, steplat=2.5, minlon=20.0, steplon=5.0)


def lookup(fn, path, alat, along, nlat, nlon, g=GEOM):
    return fn(alat, along, nlat, nlon, 0.0, g["minlat"], g["steplat"], 0.0,
              g["minlon"], g["steplon"], str(path))


@pytest.mark.parametrize("alat, along, cell", [
    (-5.0, 30.0, (2, 2)),        # on a node: that node's value
    (-3.75, 31.0, (2, 2)),       # inside a cell
    (0.0, 27.5, (4, 1)),         # last row: longitude only
    (1.5, 24.0, (4, 0)),         # band after the last row
    (-6.0, 43.0, (1, 4)),        # band after the last column: latitude only
    (0.0, 40.0, (4, 4)),         # last row and column: the corner value
    (1.0, 44.0, (4, 4)),         # in the corner band
    (-11.0, 25.0, (0, 1)),       # less than a step before the first row
    (-7.5, 17.0, (1, 0)),        # less than a step before the first column
])
def test_point_lookup_follows_the_cell_rule(maps, alat, along, cell):
    vals = fields(5, 5)
    path = write_map(maps / "f.dat", vals, **GEOM)
    i0, j0 = cell
    p = (along - (j0 * 5.0 + 20.0)) / 5.0
    q = (alat - (i0 * 2.5 - 10.0)) / 2.5
    got = lookup(P.readfof2, path, alat, along, 5, 5)
    assert got == pytest.approx(bilinear(vals, i0, j0, p, q), rel=1e-13)
    if p == 0 and q == 0:
        assert got == vals[i0, j0]


@pytest.mark.parametrize("alat, along", [
    (-12.5, 30.0), (3.0, 30.0), (-5.0, 15.0), (-5.0, 45.0), (math.nan, 30.0),
])
def test_point_lookup_outside_the_bands_is_nan(maps, alat, along):
    path = write_map(maps / "f.dat", fields(5, 5), **GEOM)
    assert math.isnan(lookup(P.readfof2, path, alat, along, 5, 5))
    assert math.isnan(lookup(P.readhmf2, path, alat, along, 5, 5))


def test_hmf2_lookup_runs_in_4_byte_arithmetic(maps):
    f32 = np.float32
    minlat, steplat, minlon, steplon = 0.1, 0.3, 0.7, 0.3
    vals = 250.0 + 7.123456789 * fields(4, 4)
    vals = np.round(vals, 5)
    path = write_map(maps / "h.dat", vals, minlat, steplat, minlon, steplon)
    alat, along = 0.6123456789, 1.234567891
    g = [f32(x) for x in (minlat, steplat, minlon, steplon)]
    i0 = int((alat - float(g[0])) / float(g[1]))
    j0 = int((along - float(g[2])) / float(g[3]))
    nlat = f32(i0) * g[1] + g[0]
    nlon = f32(j0) * g[3] + g[2]
    p = (along - float(nlon)) / float(g[3])
    q = (alat - float(nlat)) / float(g[1])
    pf, qf, one = f32(p), f32(q), f32(1)
    h = vals.astype(np.float32)
    want32 = ((one - pf) * (one - qf) * h[i0, j0] + (one - pf) * qf * h[i0 + 1, j0]
              + pf * (one - qf) * h[i0, j0 + 1] + pf * qf * h[i0 + 1, j0 + 1])
    want64 = bilinear(vals, i0, j0, (along - (j0 * steplon + minlon)) / steplon,
                      (alat - (i0 * steplat + minlat)) / steplat)
    got = P.readhmf2(alat, along, 4, 4, 0.0, minlat, steplat, 0.0, minlon, steplon, str(path))
    assert got == float(want32)
    assert got != want64 and got == pytest.approx(want64, rel=1e-6)
    # foF2 keeps 8-byte arithmetic (only the node coordinates are 4-byte).
    fo = P.readfof2(alat, along, 4, 4, 0.0, minlat, steplat, 0.0, minlon, steplon, str(path))
    assert fo == pytest.approx(want64, rel=1e-7) and fo != float(want32)


def test_body_shorter_than_needed_names_file_and_line(maps):
    path = write_map(maps / "f.dat", fields(3, 4), **GEOM)
    # The header claims 5 rows, the body has 3.
    with pytest.raises(ValueError, match=r"f\.dat.*line 5.*row 4"):
        lookup(P.readfof2, path, -4.0, 25.0, 5, 4)
    assert lookup(P.readfof2, path, -9.0, 25.0, 5, 4) > 0  # rows 1-2 are there


def test_short_body_line_reads_missing_fields_as_zero(maps):
    path = maps / "f.dat"
    path.write_text(header_line(0, 5, 0, 10, 5, 5, 2, 3) + "\n"
                    + f"{1.0:11.5f}{2.0:11.5f}\n" + f"{4.0:11.5f}\n")
    g = dict(minlat=0.0, steplat=5.0, minlon=0.0, steplon=5.0)
    assert lookup(P.readfof2, path, 0.0, 10.0, 2, 3, g) == 0.0
    assert lookup(P.readfof2, path, 5.0, 5.0, 2, 3, g) == 0.0
    assert lookup(P.readfof2, path, 0.0, 2.5, 2, 3, g) == 1.5


def test_unreadable_field_names_file_line_and_field(maps):
    path = maps / "f.dat"
    path.write_text(header_line(0, 5, 0, 5, 5, 5, 2, 2) + "\n"
                    + f"{1.0:11.5f}    abc.def\n" + f"{4.0:11.5f}{5.0:11.5f}\n")
    g = dict(minlat=0.0, steplat=5.0, minlon=0.0, steplon=5.0)
    with pytest.raises(ValueError, match=r"f\.dat.*line 2.*field 2"):
        lookup(P.readfof2, path, 1.0, 1.0, 2, 2, g)


# ------------------------------------------------------------ the chain --

def uniform_maps(mapdir, fof2, hmf2, n=5):
    write_map(mapdir / map_name("foF2"), np.full((n, n), fof2), -10.0, 5.0, 0.0, 5.0)
    write_map(mapdir / map_name("hmF2"), np.full((n, n), hmf2), -10.0, 5.0, 0.0, 5.0)


def test_m3000_from_a_350_km_peak(maps):
    uniform_maps(maps, 8.0, 350.0)
    assert 1490 / 526 == pytest.approx(2.8327, abs=5e-5)
    hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
    fo, hmp = [padded(maps / map_name(k)) for k in ("foF2", "hmF2")]
    P.prepden2(0.0, 10.0, 3, 12.0, 120.0, hmp, fo, hm, aep, bb)
    assert hm[0] == 350.0 and hm[1] == (350.0 + 120.0) / 2 and hm[2] == 120.0
    assert aep[0] == pytest.approx(4 * 0.124 * 64, rel=1e-14)
    assert bb[4] == pytest.approx(b2bot_of(8.0, 1490 / 526), rel=1e-13)
    # The profile parameters step alone, with that M(3000)F2 handed in.
    hm2, aep2, bb2 = np.zeros(3), np.zeros(3), np.zeros(6)
    P.prepmdgr2(0.0, 10.0, 12.0, hmp, fo, 3, 50.0, 8.0, 0.0, 2.0, 1490 / 526, hm2, bb2, aep2)
    assert hm2[0] == 350.0 and bb2[4] == bb[4]
    # The base model's profile parameters with that M(3000)F2: the same
    # bottomside thickness (it does not depend on the peak height).
    try:
        import Densora
    except ImportError:
        return
    hm3, aep3, bb3 = np.zeros(3), np.zeros(3), np.zeros(6)
    Densora.prepmdgr(3, 50.0, 8.0, 0.0, 2.0, 1490 / 526, hm3, bb3, aep3)
    assert bb3[4] == bb[4] and hm3[0] != 350.0


def test_density_uses_the_map_peak(maps):
    uniform_maps(maps, 9.0, 320.0)
    h = P.densoraionosonde(320.0, 2.0, 7.0, 6, 150.0, 14.0, **EPOCH)
    hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
    fo, hmp = [padded(maps / map_name(k)) for k in ("foF2", "hmF2")]
    P.prepden2(2.0, 7.0, 6, 14.0, 150.0, hmp, fo, hm, aep, bb)
    assert P.neden(320.0, hm, aep, bb) == h
    # At the F2 peak the density is NmF2 = 0.124 foF2^2 * 1e11 up to the
    # small contributions of the layers below.
    assert h == pytest.approx(0.124 * 81 * 1e11, rel=0.05)


def test_replacing_a_map_changes_the_next_result(maps):
    uniform_maps(maps, 9.0, 320.0)
    a = P.densoraionosonde(320.0, 2.0, 7.0, 6, 150.0, 14.0, **EPOCH)
    uniform_maps(maps, 6.0, 320.0)
    b = P.densoraionosonde(320.0, 2.0, 7.0, 6, 150.0, 14.0, **EPOCH)
    assert b < a


def test_flux_limits_of_the_base_model(maps, capsys):
    uniform_maps(maps, 9.0, 320.0)
    capped = P.densoraionosonde(300.0, 2.0, 7.0, 6, 200.0, 14.0, **EPOCH)
    assert stdout_lines(capsys) == [
        "***WARNING! Solar flux limit F=193 (R12=150) exceeded.",
        " Densora saturates F to 193 units",
        " (ITU-R P.1239 reccomendation)."]
    assert capped == P.densoraionosonde(300.0, 2.0, 7.0, 6, 193.0, 14.0, **EPOCH)
    with pytest.raises(ValueError):
        P.densoraionosonde(300.0, 2.0, 7.0, 6, 60.0, 14.0, **EPOCH)
    assert stdout_lines(capsys)[0].startswith("***WARNING! Solar flux below 63 FU")


@pytest.mark.parametrize("kwargs", [dict(mth=13), dict(alat=91.0)])
def test_month_and_latitude_are_checked_before_any_file(maps, capsys, kwargs):
    args = dict(h=300.0, alat=2.0, along=7.0, mth=6, flx=150.0, ut=14.0, **EPOCH)
    args.update(kwargs)
    with pytest.raises(ValueError):
        P.densoraionosonde(**args)
    assert capsys.readouterr().out == ""


def test_header_errors_name_the_file(maps):
    path = maps / "bad.dat"
    good = header_line(0, 5, 0, 5, 5, 5, 2, 2)
    body = "\n" + f"{1.0:11.5f}{2.0:11.5f}\n" * 2
    cases = [
        (good.replace(", stepLon_deg =", ", stepLon ="), "stepLon_deg"),
        (good.replace("stepLat_deg = 5.00", "stepLat_deg = x.00"), "stepLat_deg"),
        (good.replace("Lon.=  2Px", "Lon.=  1Px"), "two columns"),
        ("Px,  Lon.=  2Px, " + good.split("Px,  Lon.=")[0], "order"),
    ]
    for header, what in cases:
        path.write_text(header + body)
        with pytest.raises(ValueError, match=rf"bad\.dat.*line 1.*{what}|{what}.*bad\.dat"):
            P.readheader(0, 0, 0, 0, 0, 0, 0, 0, str(path))


# ------------------------------------------------------------- real maps --

def test_real_map_nodes_give_their_values(data_cwd, monkeypatch):
    monkeypatch.delenv("DENSORA_MAPDIR", raising=False)
    name = map_name("hmF2")
    rows = (data_cwd / name).read_text().splitlines()[1:]
    # Node (row 31, column 101): latitude -15, longitude 70.
    want = float(rows[30][100 * 11:101 * 11])
    got = P.readhmf2(-15.0, 70.0, 73, 145, 90.0, -90.0, 2.5, 180.0, -180.0, 2.5, name)
    assert got == float(np.float32(want))


def test_density_does_not_depend_on_the_modip_grid(tmp_path, fresh):
    """modip reaches the map chain but is not used by it (fresh interpreters:
    the grid is loaded once per process)."""
    results = []
    for value in ("0.0", "37.5"):
        work = tmp_path / value
        work.mkdir()
        rows = [" ".join([value] * 37)] * 37
        (work / "modip.asc").write_text("modip\n" + "\n".join(rows) + "\n")
        uniform_maps(work, 7.5, 330.0)
        code = """
            import DensoraIonosonde as P, DensoraIonosonde_gridProcessing as G
            print(repr(P.densoraionosonde(250.0, 3.0, 8.0, 5, 110.0, 9.0, 5, 2015, 7, 0)))
            print(G.gridcalculation(250.0, -10.0, 10.0, 5.0, 0.0, 20.0, 5.0,
                                    2015, 5, 5, 7, 0, 9.0, 110.0)[1][:5, :5].tobytes().hex())
        """
        r = fresh(code, cwd=work, env={"DENSORA_MAPDIR": ""})
        assert r.returncode == 0, r.stderr
        results.append(r.stdout)
    assert results[0] == results[1]


def test_a_directory_in_place_of_a_map_cannot_be_opened(maps, capsys):
    """A directory cannot be opened as a map file: the message line at each
    attempt, then the error naming it, exactly as for a missing file."""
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
