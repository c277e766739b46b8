"""Review checks of the slant module and the two map-fed modules: message
texts written in free format and map files that cannot be opened."""
import numpy as np
import pytest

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
