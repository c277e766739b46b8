"""What Model does with the inputs it is given: huge broadcast views refused
without copies, masked arrays, types that would be silently reinterpreted,
and the errors of odd inputs (unknown Dask chunks, NaT, fine time units,
maps that do not fit in memory, odd map file names)."""
import errno
import os
import shutil

import numpy as np
import pytest

pytest.importorskip("_densora_model")

from densora_tools import DensoraWarning, Model, read_map  # noqa: E402

BIG = 10**8


@pytest.fixture(scope="module")
def model(data_dir):
    return Model(data_dir, threads=2)


EPOCH = dict(month=4, ut=12.0, flux=100.0)


def test_huge_broadcast_views_are_refused_without_copies(data_dir, fresh):
    # Every input is checked before any output or converted copy is made: a
    # bad value or shape in 10^8-element views of one value (8 bytes each)
    # is refused without the 0.8 GB a copy of one of them takes. The peak
    # memory of a fresh process says so.
    r = fresh(f"""
        import resource, numpy as np
        from densora_tools import Model
        m = Model({str(data_dir)!r}, threads=2)
        m.density(0.0, 0.0, 300.0, 4, 12.0, 100.0)
        def zero(v=0.0):
            return np.broadcast_to(v, ({BIG},))
        E = dict(month=4, ut=12.0, flux=100.0)
        cases = [((zero(95.0), 0.0, 300.0), E),
                 ((zero(), np.zeros(3), 300.0), E),
                 ((zero(np.int64(0)), 0.0, 300.0), dict(E, month=zero(np.int32(13)))),
                 ((zero(), 0.0, 300.0), dict(E, flux=zero(50.0))),
                 ((zero(), 0.0, 300.0), dict(time=zero(np.datetime64("2020-01-01", "ns")),
                                             flux=zero(50.0)))]
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for args, kw in cases:
            try:
                m.density(*args, **kw)
            except ValueError as e:
                print(str(e).split(" ")[0])
        grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        print("grew", grew < 200_000)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["lat[0]", "lon", "month[0]", "flux[0]", "flux[0]",
                                "grew", "True"]


def test_a_broadcast_view_of_another_type_is_converted_once(model):
    lat = np.broadcast_to(np.int16(45), (4, 1000))
    got = model.density(lat, 15.0, 300.0, np.broadcast_to(np.int8(4), (1000,)), 12.0, 100.0)
    assert got.shape == (4, 1000) and np.all(got == model.density(45.0, 15.0, 300.0, 4, 12.0, 100.0))


def test_masked_elements_give_masked_nan(model):
    lat = np.ma.array([10.0, 20.0, 30.0], mask=[False, True, False])
    month = np.ma.array([4, 5], mask=[False, True])[:, None]
    got = model.density(lat, 0.0, 300.0, month, 12.0, 100.0)
    assert isinstance(got, np.ma.MaskedArray) and got.shape == (2, 3)
    assert got.mask.tolist() == [[False, True, False], [True, True, True]]
    assert np.isnan(got.data[got.mask]).all()
    assert got[0, 0] == model.density(10.0, 0.0, 300.0, 4, 12.0, 100.0)
    # A mask with nothing masked changes nothing but the type.
    plain = model.vtec(np.ma.array([10.0, 20.0]), 0.0, **EPOCH)
    assert isinstance(plain, np.ma.MaskedArray) and not plain.mask.any()
    assert np.array_equal(plain.data, model.vtec(np.array([10.0, 20.0]), 0.0, **EPOCH))


@pytest.mark.parametrize("change, match", [
    (dict(lat=np.array([1 + 2j])), r"^lat: complex values"),
    (dict(height=300 + 0j), r"^height: complex values"),
    (dict(lon=np.array([1, 2], "m8[s]")), r"^lon: give numbers, not timedelta64"),
    (dict(lat=np.datetime64("2020-01-01")), r"^lat: give numbers, not datetime64.*time="),
    (dict(month=True), r"^month: give months 1\.\.12, not booleans"),
    (dict(month=np.array([True, False])), r"^month: give months 1\.\.12, not booleans"),
])
def test_inputs_that_would_be_reinterpreted_are_type_errors(model, change, match):
    a = dict(lat=0.0, lon=0.0, height=300.0, **EPOCH)
    a.update(change)
    with pytest.raises(TypeError, match=match):
        model.density(**a)


def test_dask_arrays_of_unknown_chunks_are_named(model):
    da = pytest.importorskip("dask.array")
    x = da.from_array(np.array([1.0, 2.0, 3.0]), chunks=1)
    x = x[x > 1]
    with pytest.raises(ValueError, match=r"^lat: the Dask array's chunk sizes are unknown"):
        model.density(x, 0.0, 300.0, **EPOCH)


def test_times_not_a_time_and_fine_units(model):
    pd = pytest.importorskip("pandas")
    # NaT gives NaN, pandas' as NumPy's.
    assert np.isnan(model.density(0.0, 0.0, 300.0, time=pd.NaT, flux=100.0))
    two = model.density(0.0, 0.0, 300.0, time=[pd.Timestamp("2020-01-01"), pd.NaT], flux=100.0)
    assert two[0] == model.density(0.0, 0.0, 300.0, 1, 0.0, 100.0) and np.isnan(two[1])
    # Attoseconds (1970 +- 9 s) read as any other unit.
    t = np.array([0, 5 * 10**18], "M8[as]")
    want = model.density(0.0, 0.0, 300.0, time=t.astype("M8[ns]"), flux=100.0)
    assert np.array_equal(model.density(0.0, 0.0, 300.0, time=t, flux=100.0), want)


def test_maps_that_do_not_fit_are_a_named_memory_error(model):
    n = 10**6
    huge = np.broadcast_to(8.0, (n, n))
    with pytest.raises(MemoryError, match=r"^with_maps: no memory for the maps fof2 and hmf2"):
        model.with_maps(huge, huge, np.linspace(-90, 90, n), np.linspace(-180, 180, n))


def test_map_file_names_as_open_takes_them(data_dir, tmp_path):
    src = data_dir / "maps" / "foF2_assim_IS_SCM_2015-005-07-15.dat"
    want = read_map(src)
    # A name that is not UTF-8: as bytes, and as the str os.fsdecode makes.
    odd = os.path.join(os.fsencode(tmp_path), b"map\xff.dat")
    shutil.copy(src, odd)
    for name in (odd, os.fsdecode(odd)):
        assert all(np.array_equal(a, b) for a, b in zip(read_map(name), want))
    loop = tmp_path / "loop.dat"
    loop.symlink_to(loop)
    with pytest.raises(OSError, match="loop.dat") as e:
        read_map(loop)
    assert e.value.errno == errno.ELOOP
    for bad, kind, why in (("map\ud800.dat", ValueError, "cannot encode"),
                           ("map\0.dat", ValueError, "NUL"), (b"map\0.dat", ValueError, "NUL"),
                           (3, TypeError, "bytes or os.PathLike")):
        with pytest.raises(kind, match=f"^path.*{why}"):
            read_map(bad)


def test_dask_warnings_count_the_whole_compute(model):
    dask = pytest.importorskip("dask")
    da = pytest.importorskip("dask.array")
    flux = da.from_array(np.array([100.0] * 60 + [250.0] * 40), chunks=60)
    lazy = model.density(0.0, 0.0, 300.0, 4, 12.0, flux)
    with pytest.warns(DensoraWarning) as w:
        lazy.compute(scheduler="sync")
    assert [str(x.message) for x in w] == [
        "solar flux above 193 flux units at 40 of 100 points: capped at 193 as the model does"]
    assert w[0].filename == __file__
    # Computed as any Dask array, each block warns of its own part.
    with pytest.warns(DensoraWarning) as w:
        dask.compute(lazy + 0, scheduler="sync")
    assert [str(x.message) for x in w] == [
        "solar flux above 193 flux units at 40 of 40 points of the Dask block "
        "[60:100]: capped at 193 as the model does"]
