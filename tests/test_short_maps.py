"""A map file cut short inside a row (a truncated download, a full disk):
`read_map` refuses it, naming the file, the line and the characters its row
needs, where the map modules keep reading the missing fields as 0."""
import numpy as np
import pytest

from densora_tools import read_map

MAP = "maps/foF2_assim_IS_SCM_2015-005-07-00.dat"
# The global map: 73 rows of 145 F11.5 fields, its header on line 1.
ROW = 145 * 11


@pytest.fixture
def lines(data_dir):
    return (data_dir / MAP).read_text().splitlines()


def written(path, lines):
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.mark.parametrize("line, keep", [
    (74, ROW - 30),   # the last row cut inside a field
    (74, 140 * 11),   # the last row cut after its 140th field
    (74, ROW - 1),    # one character short
    (74, 0),          # an empty last line
    (10, ROW - 11),   # a row in the middle
])
def test_row_cut_short_is_refused(lines, tmp_path, line, keep):
    cut = lines[:line - 1] + [lines[line - 1][:keep]]
    if line < len(lines):
        cut += lines[line:]
    path = written(tmp_path / "cut.dat", cut)
    with pytest.raises(ValueError) as e:
        read_map(path)
    msg = str(e.value)
    assert f'"{path}", line {line}:' in msg
    assert f"row {line - 1} is cut short: {keep} of the {ROW} characters of its 145 values" in msg


def test_whole_map_is_read(lines, tmp_path):
    # The same file whole, and with trailing blanks after its rows.
    values, lat, lon = read_map(written(tmp_path / "whole.dat", lines))
    assert values.shape == (73, 145) and lat[-1] == 90.0 and lon[-1] == 180.0
    padded, _, _ = read_map(written(tmp_path / "padded.dat",
                                    lines[:1] + [ln + "   " for ln in lines[1:]]))
    assert np.array_equal(padded, values)


def test_modules_still_read_missing_fields_as_zero(lines, tmp_path, monkeypatch):
    P = pytest.importorskip("DensoraIonosonde")
    monkeypatch.chdir(tmp_path)
    keep = 140 * 11
    written(tmp_path / "cut.dat", lines[:-1] + [lines[-1][:keep]])
    written(tmp_path / "zeros.dat",
            lines[:-1] + [lines[-1][:keep] + f"{0.0:11.5f}" * 5])
    geometry = (73, 145, 90.0, -90.0, 2.5, 180.0, -180.0, 2.5)
    for lon in (171.25, 178.0, 160.0):  # the top cell, in and before the cut
        got = P.readfof2(88.75, lon, *geometry, "cut.dat")
        assert got == P.readfof2(88.75, lon, *geometry, "zeros.dat")
    assert P.readfof2(88.75, 178.0, *geometry, "cut.dat") < 4.0  # the zeros weigh in
