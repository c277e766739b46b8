"""IONEX files: the writer's maps read back, the real maps of two analysis
centres read against their text, malformed files refused at their line,
and the model's accuracy statistics against a direct computation."""
import gzip
import shutil

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

from densora_tools import DataError, read_ionex, write_ionex  # noqa: E402
from densora_tools import ionex  # noqa: E402
from densora_tools.validate import compare  # noqa: E402

FIXED = dict(created="21-DEC-26 12:00", agency="TEST")


def maps(times, lat, lon, seed=0, scale=150.0):
    rng = np.random.default_rng(seed)
    v = rng.uniform(-3.0, scale, (len(times), len(lat), len(lon)))
    v[0, 0, :3] = np.nan
    return xr.DataArray(v, dims=("time", "lat", "lon"),
                        coords=dict(time=np.array(times, dtype="datetime64[ns]"),
                                    lat=np.asarray(lat, float), lon=np.asarray(lon, float)))


def hours(*h):
    return [np.datetime64("2020-01-08T00:00") + np.timedelta64(int(x * 60), "m") for x in h]


# ---------------------------------------------------------------------------
# round trip

@pytest.mark.parametrize("exponent, name", [(-1, "a.20i"), (-2, "b.20i.gz"), (0, "c.20i")])
def test_round_trip_to_the_file_resolution(tmp_path, exponent, name):
    # 33 longitudes: rows of 16 + 16 + 1 values.
    x = maps(hours(0, 2, 4), np.arange(60.0, -61.0, -30.0), np.arange(-160.0, 161.0, 10.0),
             scale=90.0 if exponent == -2 else 150.0)
    path = tmp_path / name
    write_ionex(path, x, exponent=exponent, system="MIX", mapping_function="COSZ",
                description="two lines\nof description", base_radius=6371.4, height=400.0,
                **FIXED)
    if name.endswith(".gz"):
        assert path.read_bytes()[:2] == b"\x1f\x8b"
    y = read_ionex(path)
    assert y.dims == ("time", "lat", "lon")
    for c in ("time", "lat", "lon"):
        np.testing.assert_array_equal(y[c].values, x[c].values)
    assert np.array_equal(np.isnan(y.values), np.isnan(x.values))
    half = 0.5 * 10.0 ** exponent
    assert np.nanmax(np.abs(y.values - x.values)) <= half * (1 + 1e-9)
    assert y.attrs["exponent"] == exponent and y.attrs["interval"] == 7200
    assert (y.attrs["system"], y.attrs["mapping_function"], y.attrs["agency"]) == \
        ("MIX", "COSZ", "TEST")
    assert y.attrs["description"] == "two lines\nof description"
    assert (y.attrs["base_radius"], y.attrs["height"]) == (6371.4, 400.0)
    # Written again from what was read, the values are those of the file.
    write_ionex(tmp_path / "again.20i", y, **FIXED)
    np.testing.assert_array_equal(read_ionex(tmp_path / "again.20i").values, y.values)


def test_uneven_epochs_and_one_node_grid(tmp_path):
    x = maps(hours(0, 1, 5), [12.5], [-7.5])
    x[0, 0, 0] = 12.34
    write_ionex(tmp_path / "u.i", x, **FIXED)
    y = read_ionex(tmp_path / "u.i")
    assert y.attrs["interval"] == 0
    np.testing.assert_array_equal(y["time"].values, x["time"].values)
    assert y.values[0, 0, 0] == 12.3 and y.shape == (3, 1, 1)


def test_written_records_are_the_ionex_layout(tmp_path, validation_dir):
    """A real file read and written again at its exponent: the map blocks
    and grid records are the original text (trailing blanks aside)."""
    src = tmp_path / "codg0080.20i.gz"
    shutil.copy(validation_dir / "ionex" / src.name, src)
    x = read_ionex(src).isel(time=[0, 1])
    write_ionex(tmp_path / "w.20i", x, **FIXED)
    orig = [ln.rstrip() for ln in gzip.open(src, "rt", encoding="latin-1")]
    ours = [ln.rstrip() for ln in open(tmp_path / "w.20i", encoding="ascii")]
    assert all(len(ln) <= 80 for ln in ours)
    for label in ("HGT1 / HGT2 / DHGT", "LAT1 / LAT2 / DLAT", "LON1 / LON2 / DLON",
                  "EXPONENT", "MAP DIMENSION"):
        assert [ln for ln in ours if ln.endswith(label)] == \
            [ln for ln in orig if ln.endswith(label)][:1]

    def block(lines, n):
        start = [i for i, ln in enumerate(lines) if ln.endswith("START OF TEC MAP")][n]
        end = [i for i, ln in enumerate(lines) if ln.endswith("END OF TEC MAP")][n]
        return lines[start:end + 1]
    assert block(ours, 1) == block(orig, 1)


# ---------------------------------------------------------------------------
# the real maps

def node_text(lines, label, n, lat, j):
    """The value of the n-th map of `label`, row `lat`, column j, as the
    file's text has it (in units of the exponent)."""
    starts = [i for i, ln in enumerate(lines) if ln[60:].startswith(label)]
    i = starts[n]
    while not (lines[i][60:].startswith("LAT/LON1/LON2/DLON/H")
               and float(lines[i][2:8]) == lat):
        i += 1
    line = lines[i + 1 + j // 16]
    return int(line[(j % 16) * 5:(j % 16) * 5 + 5])


REAL = {
    "casg0010.99i.gz": dict(maps=12, first="1999-01-01T01:00", last="1999-01-01T23:00",
                            interval=7200, agency="LZSH", radius=6371.4, mf="COSZ",
                            system="MIX"),
    "codg0080.20i.gz": dict(maps=25, first="2020-01-08T00:00", last="2020-01-09T00:00",
                            interval=3600, agency="AIUB", radius=6371.0, mf="NONE",
                            system="GNS"),
}


@pytest.mark.parametrize("name", sorted(REAL))
def test_real_maps(tmp_path, validation_dir, name):
    e = REAL[name]
    path = tmp_path / name
    shutil.copy(validation_dir / "ionex" / name, path)
    da = read_ionex(path)
    assert da.shape == (e["maps"], 71, 73)
    np.testing.assert_array_equal(da["lat"].values, 87.5 - 2.5 * np.arange(71))
    np.testing.assert_array_equal(da["lon"].values, -180.0 + 5.0 * np.arange(73))
    t = da["time"].values
    assert t[0] == np.datetime64(e["first"]) and t[-1] == np.datetime64(e["last"])
    assert np.all(np.diff(t) == np.timedelta64(e["interval"], "s"))
    a = da.attrs
    assert (a["agency"], a["base_radius"], a["mapping_function"], a["system"],
            a["height"], a["exponent"], a["units"]) == \
        (e["agency"], e["radius"], e["mf"], e["system"], 450.0, -1, "TECU")
    lines = gzip.open(path, "rt", encoding="latin-1").read().split("\n")
    rms = read_ionex(path, kind="rms")
    for n, lat, j in [(0, 87.5, 0), (0, 87.5, 3), (e["maps"] // 2, 0.0, 45),
                      (e["maps"] - 1, -87.5, 72), (3, 42.5, 17), (7, -30.0, 60)]:
        i = int(round((87.5 - lat) / 2.5))
        assert da.values[n, i, j] == node_text(lines, "START OF TEC MAP", n, lat, j) / 10
        assert rms.values[n, i, j] == node_text(lines, "START OF RMS MAP", n, lat, j) / 10
    assert not np.isnan(da.values).any()


# ---------------------------------------------------------------------------
# malformed files

def small_file():
    x = maps(hours(0, 2), [87.5, 85.0], np.arange(-180.0, -89.0, 5.0), scale=50.0)
    return ionex.format_ionex(x, **FIXED).split("\n")


def at(lines, label, nth=0):
    return [i for i, ln in enumerate(lines) if ln[60:].rstrip() == label][nth]


def delete(label, nth=0):
    def f(ls):
        i = at(ls, label, nth)
        del ls[i]
        return i + 1
    return f


def replace(label, text, nth=0, offset=0):
    def f(ls):
        i = at(ls, label, nth) + offset
        ls[i] = text if offset else ionex._record(text, label)
        return i + 1
    return f


def short_row(ls):
    i = at(ls, "LAT/LON1/LON2/DLON/H") + 1
    ls[i] = ls[i][:60]
    return i + 1


def bad_field(ls):
    i = at(ls, "LAT/LON1/LON2/DLON/H", 1) + 2
    ls[i] = " 1 2 " + ls[i][5:]
    return i + 1


def extra_value(ls):
    i = at(ls, "LAT/LON1/LON2/DLON/H") + 2
    ls[i] = ls[i] + "   12"
    return i + 1


def unordered(ls):
    ls[at(ls, "INTERVAL")] = ionex._record("     0", "INTERVAL")
    first = ls[at(ls, "EPOCH OF CURRENT MAP")]
    i = at(ls, "EPOCH OF CURRENT MAP", 1)
    ls[i] = first
    return i + 1


def off_interval(ls):
    i = at(ls, "EPOCH OF CURRENT MAP", 1)
    ls[i] = ionex._record("  2020     1     8     1     0     0", "EPOCH OF CURRENT MAP")
    return i + 1


def drop_map(ls):
    a, b = at(ls, "START OF TEC MAP", 1), at(ls, "END OF TEC MAP", 1)
    del ls[a:b + 1]
    return at(ls, "END OF FILE") + 1


def long_line(ls):
    ls[3] = ls[3] + "    x"
    return 4


def after_end(ls):
    ls.append("more")
    return len(ls)


def truncated(ls):
    i = at(ls, "END OF FILE")
    del ls[i:]
    return i


def not_ionex(ls):
    del ls[0]
    return 1


MALFORMED = [
    ("missing END OF HEADER", delete("END OF HEADER"), "END OF HEADER expected"),
    ("missing record", lambda ls: (delete("BASE RADIUS")(ls), at(ls, "END OF HEADER") + 1)[1],
     "lacks BASE RADIUS"),
    ("second EXPONENT", lambda ls: (ls.insert(at(ls, "EXPONENT"), ls[at(ls, "EXPONENT")]),
                                    at(ls, "EXPONENT") + 2)[1], "a second EXPONENT"),
    ("short map row", short_row, "16 values of 5 columns"),
    ("field not I5", bad_field, "right-justified integer"),
    ("a value too many", extra_value, "text after the 3 values"),
    ("bad exponent", replace("EXPONENT", "  -1.5"), "exponent: expected an integer"),
    ("exponent out of range", replace("EXPONENT", "   -12"), "exponent -12"),
    ("epoch out of order", unordered, "is not after the epoch of map 1"),
    ("epoch off the interval", off_interval, "expected from the header's first epoch"),
    ("bad epoch", replace("EPOCH OF FIRST MAP", "  2020    13     8     0     0     0"),
     "is not a date"),
    ("epoch beyond datetime64", replace("EPOCH OF FIRST MAP",
                                        "  2300     1     8     0     0     0"),
     "a year 1900 to 2200 expected"),
    ("a map missing", drop_map, "2 TEC maps expected"),
    ("latitude off the grid", replace("LAT/LON1/LON2/DLON/H",
                                      "    82.5-180.0 -90.0   5.0 450.0", 1),
     "latitude 85 expected"),
    ("LON2 off the step", replace("LON1 / LON2 / DLON", "  -180.0 -92.0   5.0"),
     "whole number of steps"),
    ("grid beyond the size bound", replace("LON1 / LON2 / DLON", "  -180.0999999 .0001"),
     "nodes, more than an IONEX file may hold"),
    ("not IONEX", not_ionex, "IONEX VERSION / TYPE expected"),
    ("line beyond 80 columns", long_line, "80 columns"),
    ("text after END OF FILE", after_end, "text after END OF FILE"),
    ("no END OF FILE", truncated, "ends without END OF FILE"),
]


@pytest.mark.parametrize("mutate, expected", [m[1:] for m in MALFORMED],
                         ids=[m[0] for m in MALFORMED])
def test_malformed_file_names_file_line_and_what(tmp_path, mutate, expected):
    ls = small_file()
    line = mutate(ls)
    path = tmp_path / "bad.20i"
    path.write_text("\n".join(ls), encoding="latin-1")
    with pytest.raises(ValueError) as e:
        read_ionex(path)
    assert isinstance(e.value, DataError)
    assert f"{path}, line {line}" in str(e.value), str(e.value)
    assert expected in str(e.value), str(e.value)


def test_damaged_files_are_data_errors_or_read(tmp_path):
    """Characters changed, dropped or added anywhere: a DataError or a
    file read, never another exception."""
    base = "\n".join(small_file()).encode()
    rng = np.random.default_rng(7)
    path = tmp_path / "f.20i"
    for _ in range(300):
        b = bytearray(base)
        for _ in range(rng.integers(1, 4)):
            i = int(rng.integers(len(b)))
            c = bytes([int(rng.choice(list(b" -0123456789.\nx9E")))])
            b[i:i + int(rng.integers(2))] = c if rng.integers(3) else b""
        path.write_bytes(bytes(b))
        try:
            read_ionex(path)
        except DataError:
            pass


def test_the_small_file_itself_reads(tmp_path):
    (tmp_path / "ok.20i").write_text("\n".join(small_file()))
    assert read_ionex(tmp_path / "ok.20i").shape == (2, 2, 19)


@pytest.mark.parametrize("content, expected", [
    (b"", "the file is empty"),
    (gzip.compress("\n".join(small_file()).encode())[:300], "cannot be read past line"),
    (b"\x1f\x9d\x90" + b"\0" * 40, r"a \.Z \(LZW\) file: decompress it first"),
])
def test_unreadable_files(tmp_path, content, expected):
    path = tmp_path / "f.20i"
    path.write_bytes(content)
    with pytest.raises(DataError, match=expected) as e:
        read_ionex(path)
    assert str(path) in str(e.value)


def test_file_size_is_bounded(tmp_path, monkeypatch):
    path = tmp_path / "big.20i"
    path.write_text("\n".join(small_file()))
    monkeypatch.setattr(ionex, "MAX_BYTES", 2000)
    with pytest.raises(DataError, match="larger than the 2000 bytes"):
        read_ionex(path)


def test_exponent_inside_a_map_applies_to_that_map(tmp_path):
    ls = small_file()
    (tmp_path / "a.20i").write_text("\n".join(ls))
    ls.insert(at(ls, "EPOCH OF CURRENT MAP", 1) + 1, ionex._record("    -2", "EXPONENT"))
    (tmp_path / "b.20i").write_text("\n".join(ls))
    a, b = read_ionex(tmp_path / "a.20i"), read_ionex(tmp_path / "b.20i")
    np.testing.assert_array_equal(a.values[0], b.values[0])
    np.testing.assert_allclose(b.values[1], a.values[1] / 10, rtol=1e-15)


def test_no_rms_maps(tmp_path):
    (tmp_path / "ok.20i").write_text("\n".join(small_file()))
    with pytest.raises(DataError, match="no RMS maps"):
        read_ionex(tmp_path / "ok.20i", kind="rms")


# ---------------------------------------------------------------------------
# the writer refuses what IONEX cannot hold, before writing anything

def _bad(change):
    x = maps(hours(0, 2), [10.0, 5.0], [0.0, 5.0, 10.0])
    return change(x)


@pytest.mark.parametrize("make, kw, expected", [
    (lambda x: x.rename(lat="latitude"), {}, "dims"),
    (lambda x: x.assign_coords(lon=[0.0, 5.0, 11.0]), {}, "evenly spaced"),
    (lambda x: x.assign_coords(lat=[10.05, 5.05]), {}, "0.1 degree"),
    (lambda x: x.where(x.lat < 6, 1e4), {}, "does not fit an I5 field"),
    (lambda x: x.where(x.lat < 6, 999.9), {}, "would read as 9999"),
    (lambda x: x.where(x.lat < 6, np.inf), {}, "infinite"),
    (lambda x: x.isel(time=[1, 0]), {}, "epochs must increase"),
    (lambda x: x.assign_coords(time=np.array(["1850-01-01", "1850-01-02"],
                                             dtype="datetime64[s]")), {}, "years 1900"),
    (lambda x: x.assign_coords(time=x.time + np.timedelta64(1, "ms")), {}, "whole seconds"),
    (lambda x: x, dict(agency="A" * 21), "agency"),
    (lambda x: x, dict(exponent=1.5), "exponent"),
    (lambda x: x, dict(radius=1.0), "unexpected header fields radius"),
])
def test_writer_refusals_leave_the_file(tmp_path, make, kw, expected):
    path = tmp_path / "out.20i"
    path.write_text("old")
    with pytest.raises((ValueError, TypeError), match=expected):
        write_ionex(path, _bad(make), **kw)
    assert path.read_text() == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["out.20i"]


# ---------------------------------------------------------------------------
# statistics

def test_compare_on_known_fields():
    """Model = 2 x map + 1 everywhere: bias and rms from the weighted mean
    map, correlation 1, median ratio at the weighted median of 2 + 1/map."""
    lat = np.array([60.0, 30.0, 0.0, -45.0, -75.0])
    lon = np.arange(-180.0, 181.0, 90.0)
    o = maps(hours(0, 6), lat, lon, scale=40.0)
    o = o.where(~np.isnan(o), 5.0).clip(min=1.0)
    o[1, 2, 1] = np.nan
    m = 2 * o + 1
    s = compare(m, o).sel(band="all")
    w = np.cos(np.radians(lat))[None, :, None] * np.ones(o.shape)
    ok = ~np.isnan(o.values)
    ok[:, :, -1] = False                 # 180 repeats -180
    d = (o.values + 1)[ok]
    wo = w[ok]
    assert int(s["nodes"]) == ok.sum()
    np.testing.assert_allclose(float(s["bias"]), np.average(d, weights=wo), rtol=1e-12)
    np.testing.assert_allclose(float(s["rms"]), np.sqrt(np.average(d * d, weights=wo)),
                               rtol=1e-12)
    np.testing.assert_allclose(float(s["correlation"]), 1.0, rtol=1e-12)
    r = (m.values / o.values)[ok]
    order = np.argsort(r)
    cw = np.cumsum(wo[order])
    assert float(s["median_ratio"]) == r[order][np.nonzero(cw >= cw[-1] / 2)[0][0]]
    bands = compare(m, o)
    # 0 N (one node missing); 60 N, 30 N and 45 S; 75 S: four meridians, two epochs.
    assert list(bands["nodes"].values) == [ok.sum(), 7, 24, 8]
