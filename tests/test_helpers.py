"""The notebook helpers' names and units (peak_map and its old name
fof2_map, contents in TECU with the 10^15 m^-2 values under their own
names), and what Peaks and Profile show in a terminal and a notebook."""
import importlib.resources
import warnings

import numpy as np
import pytest

pytest.importorskip("_densora_model")
from densora_tools import (DensoraWarning, Model, Peaks, fof2_map,  # noqa: E402
                           peak_map, profile, slant_contents, slant_contents_1e15)
from densora_tools.results import PEAK_FIELDS  # noqa: E402

EPOCH = (3, 6.0, 120.0)
LATS, LONS = [-10.0, 0.0, 40.0], [0.0, 90.0]


@pytest.fixture(scope="module")
def model(data_dir):
    return Model(data_dir, threads=2)


def test_peak_map_gives_every_field_of_the_peaks(model):
    pk = model.peaks(np.array(LATS)[:, None], np.array(LONS)[None, :], *EPOCH)
    for f in PEAK_FIELDS:
        lats, lons, v = peak_map(*EPOCH, LATS, LONS, data=model, field=f)
        assert np.array_equal(v, getattr(pk, f)), f
    assert np.array_equal(lats, LATS) and np.array_equal(lons, LONS)
    with pytest.raises(ValueError, match="field='fof2': give one of foF2"):
        peak_map(*EPOCH, LATS, LONS, data=model, field="fof2")


@pytest.mark.parametrize("quantity,field", [("fof2", "foF2"), ("hmf2", "hmF2"),
                                            ("nmf2", "NmF2")])
def test_fof2_map_is_the_old_name_of_peak_map(model, quantity, field):
    with pytest.warns(DeprecationWarning, match="peak_map"):
        old = fof2_map(*EPOCH, LATS, LONS, data=model, quantity=quantity)
    new = peak_map(*EPOCH, LATS, LONS, data=model, field=field)
    assert all(np.array_equal(a, b) for a, b in zip(old, new))


def test_fof2_map_refuses_an_unknown_quantity(model):
    with pytest.warns(DeprecationWarning), pytest.raises(ValueError, match="quantity"):
        fof2_map(*EPOCH, LATS, LONS, data=model, quantity="foF2")


def test_slant_contents_in_tecu_and_in_the_old_unit(model):
    start = np.array([[10.0, 20.0, 0.0], [10.0, 20.0, 0.0], [0.0, 0.0, 300.0]])
    end = np.array([[10.0, 20.0, 20000.0], [12.0, 25.0, 20000.0], [0.0, 180.0, 300.0]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")      # neither name is deprecated
        tecu = slant_contents(start, end, *EPOCH, data=model, on_error="nan")
        old = slant_contents_1e15(start, end, *EPOCH, data=model, on_error="nan")
    with pytest.warns(DensoraWarning, match="1 of 3 rays"):   # the third: NaN
        want = model.stec(*start.T, *end.T, *EPOCH)
    assert np.array_equal(tecu, want, equal_nan=True)
    assert np.array_equal(old, want * 10.0, equal_nan=True)
    with pytest.raises(ValueError, match="ray 2 .* passes below the ground"):
        slant_contents_1e15(start, end, *EPOCH, data=model)


def test_profile_vertical_content_in_tecu(model):
    p = profile(45.0, 15.0, *EPOCH, data=model)
    # Another quadrature of the same column: the slant module's.
    vtec = model.vtec(45.0, 15.0, *EPOCH, hmin=60.0, hmax=2000.0)
    assert p.vertical_content == pytest.approx(vtec, rel=1e-2)
    by_hand = np.sum((p.density[1:] + p.density[:-1]) * np.diff(p.heights) * 1e3) / 2
    assert p.vertical_content == pytest.approx(by_hand / 1e16, rel=1e-14)
    assert p.vertical_content_1e15 == pytest.approx(10 * p.vertical_content, rel=1e-14)


def test_peaks_repr_shows_the_values_with_units(model):
    pk = model.peaks(45.0, 15.0, *EPOCH)
    text = repr(pk)
    rows = dict(line.split(None, 1) for line in text.splitlines()[1:])
    assert text.splitlines()[0] == "Peaks, shape ()"
    assert list(rows) == list(PEAK_FIELDS)
    assert rows["foF2"].split() == [f"{float(pk.foF2):.6g}", "MHz"]
    assert rows["NmF2"].split() == [f"{float(pk.NmF2):.6g}", "m-3"]
    assert rows["M3000F2"].split() == [f"{float(pk.M3000F2):.6g}"]   # no unit
    html = pk._repr_html_()
    assert html.startswith("<table>") and html.count("<tr>") == len(PEAK_FIELDS)
    assert f"{float(pk.hmF2):.6g}" in html


def test_peaks_repr_of_arrays_shows_their_edges(model):
    small = model.peaks([1.0, 2.0], 15.0, *EPOCH)
    assert f"[{small.hmF2[0]:.6g} {small.hmF2[1]:.6g}]" in repr(small)
    big = model.peaks(np.linspace(-80, 80, 500).reshape(50, 10), 15.0, *EPOCH)
    text = repr(big)
    assert text.splitlines()[0] == "Peaks, shape (50, 10)"
    assert len(text.splitlines()) == 1 + len(PEAK_FIELDS)
    fo = big.foF2.ravel()
    assert f"[{fo[0]:.6g} {fo[1]:.6g} {fo[2]:.6g} ... {fo[-3]:.6g} {fo[-2]:.6g} {fo[-1]:.6g}]" in text


def test_lazy_peaks_repr_computes_nothing(model):
    da = pytest.importorskip("dask.array")
    # A flux below the model's limit: computing any block would raise.
    pk = model.peaks(da.from_array(np.array([10.0, 20.0]), chunks=1), 15.0, 3, 6.0,
                     da.from_array(np.array([50.0, 50.0]), chunks=1))
    assert isinstance(pk, Peaks)
    text = repr(pk)
    assert "lazy" in text and "shape (2,)" in text
    assert "lazy" in pk._repr_html_()
    with pytest.raises(ValueError, match="below 63"):
        pk.foF2.compute()


def test_profile_repr_is_short_and_names_the_column(model):
    p = profile(45.0, 15.0, *EPOCH, data=model)
    text = repr(p)
    lines = text.splitlines()
    assert lines[0] == "Profile at 45 N 15 E, month 3, 6 UT, F10.7 120"
    assert len(lines) == 7 and "..." in lines[1]
    assert f"{p.hmf2:.6g}" in text and "TECU" in text
    assert "<table>" in p._repr_html_()


def test_the_package_ships_its_type_marker():
    assert (importlib.resources.files("densora_tools") / "py.typed").is_file()
