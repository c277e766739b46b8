"""Review checks of the slant module and the two map-fed modules: message
texts written in free format and map files that cannot be opened."""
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
