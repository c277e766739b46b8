"""Model with xarray and Dask: labelled results, lazy chunked results, the
model carried once in a graph, and a real local cluster of worker processes."""
import os
import pickle
import shutil

import numpy as np
import pytest

from conftest import DATA_FILES

engine = pytest.importorskip("_densora_model")
xr = pytest.importorskip("xarray")
da = pytest.importorskip("dask.array")

from densora_tools import DensoraWarning, Model  # noqa: E402


@pytest.fixture(scope="module")
def model(data_dir):
    return Model(data_dir, threads=2)


def labelled():
    lat = xr.DataArray(np.linspace(-60, 60, 5), dims="lat", attrs={"units": "degrees_north"})
    lat = lat.assign_coords(lat=lat.values)
    lon = xr.DataArray(np.array([-90.0, 0.0, 90.0, 180.0]), dims="lon",
                       coords={"lon": [-90.0, 0.0, 90.0, 180.0]})
    height = xr.DataArray([150.0, 300.0, 600.0], dims="height", coords={"height": [150, 300, 600]})
    return lat, lon, height


def test_dataarrays_in_dataarray_out(model):
    lat, lon, height = labelled()
    d = model.density(lat, lon, height, 4, 12.0, 100.0)
    assert isinstance(d, xr.DataArray) and d.dims == ("lat", "lon", "height")
    assert d.attrs == {"units": "m-3", "long_name": "electron density"} and d.name == "density"
    for c in ("lat", "lon", "height"):
        assert np.array_equal(d[c].values, {"lat": lat, "lon": lon, "height": height}[c].values)
    want = model.density(lat.values[:, None, None], lon.values[None, :, None],
                         height.values[None, None, :], 4, 12.0, 100.0)
    assert np.array_equal(d.values, want)
    # Epochs as DataArrays of their own dimension.
    ut = xr.DataArray([0.0, 12.0], dims="ut", coords={"ut": [0.0, 12.0]})
    v = model.vtec(lat, lon, 4, ut, 100.0)
    assert v.dims == ("lat", "lon", "ut") and v.attrs["units"] == "TECU"
    assert np.array_equal(v.sel(ut=12.0).values, model.vtec(lat.values[:, None], lon.values, 4, 12.0, 100.0))
    # Coordinates aligned by xarray's rules: only the shared longitudes.
    lon2 = xr.DataArray([0.0, 90.0, 45.0], dims="lon", coords={"lon": [0.0, 90.0, 45.0]})
    s = model.stec(lat, lon, 0.0, lat, lon2, 20000.0, 4, 12.0, 100.0)
    assert sorted(s["lon"].values.tolist()) == [0.0, 90.0]
    # time= from a labelled time axis.
    t = xr.DataArray(np.array(["2020-04-01T00:00", "2020-04-01T12:00"], dtype="M8[ns]"), dims="time")
    dt = model.density(lat, lon, 300.0, time=t, flux=100.0)
    assert dt.dims == ("lat", "lon", "time")
    assert np.array_equal(dt.isel(time=1).values, model.density(lat, lon, 300.0, 4, 12.0, 100.0).values)


def test_peaks_as_a_dataset(model):
    lat, lon, _ = labelled()
    p = model.peaks(lat, lon, 7, 18.0, 150.0)
    assert isinstance(p, xr.Dataset) and set(p.data_vars) == {
        "foF2", "foF1", "foE", "hmF2", "hmF1", "hmE", "NmF2", "NmF1", "NmE", "M3000F2"}
    assert [p[k].attrs["units"] for k in ("foF2", "hmF2", "NmF2", "M3000F2")] == ["MHz", "km", "m-3", "1"]
    want = model.peaks(lat.values[:, None], lon.values, 7, 18.0, 150.0)
    assert all(np.array_equal(p[k].values, getattr(want, k)) for k in p.data_vars)


def test_mixing_unlabelled_arrays_is_refused(model):
    lat, lon, _ = labelled()
    with pytest.raises(ValueError, match="lon: give a DataArray or a scalar"):
        model.density(lat, lon.values, 300.0, 4, 12.0, 100.0)


@pytest.fixture
def engine_calls(monkeypatch):
    calls = []
    real = engine.evaluate

    def spy(*a, **k):
        if a[1] == "density" and not k.get("check_only"):
            calls.append(np.broadcast_shapes(*[np.shape(v) for v in a[2]]))
        return real(*a, **k)
    monkeypatch.setattr(engine, "evaluate", spy)
    return calls


def test_dask_is_lazy_chunked_one_call_per_block(model, engine_calls):
    lat = da.from_array(np.linspace(-80, 80, 10), chunks=4)[:, None]
    lon = da.from_array(np.linspace(-180, 150, 12), chunks=6)
    r = model.density(lat, lon, 300.0, 4, np.array(12.0), 100.0)
    assert isinstance(r, da.Array) and engine_calls == []
    assert r.chunks == ((4, 4, 2), (6, 6))
    got = r.compute(scheduler="threads")
    assert len(engine_calls) == 6 and sorted(engine_calls)[0] == (2, 6)
    want = model.density(lat.compute(), lon.compute(), 300.0, 4, 12.0, 100.0)
    assert np.array_equal(got, want)
    # Inside a DataArray: still lazy, the same labels.
    x = xr.DataArray(lat[:, 0], dims="lat").chunk({"lat": 4})
    lazy = model.vtec(x, 10.0, 4, 12.0, 100.0)
    assert isinstance(lazy.data, da.Array) and lazy.attrs["units"] == "TECU"
    assert np.array_equal(lazy.values, model.vtec(lat.compute()[:, 0], 10.0, 4, 12.0, 100.0))
    pk = model.peaks(lat, lon, 4, 12.0, 100.0)
    assert isinstance(pk.hmF2, da.Array)
    assert np.array_equal(pk.hmF2.compute(), model.peaks(lat.compute(), lon.compute(), 4, 12.0, 100.0).hmF2)


def test_dask_model_travels_once_per_graph(model):
    lat = da.from_array(np.linspace(-80, 80, 64), chunks=2)
    r = model.density(lat, 0.0, 300.0, 4, 12.0, 100.0)
    graph = dict(r.__dask_graph__())
    holders = [k for k, v in graph.items() if "Model" in str(k)]
    assert len(holders) == 1
    # 32 block tasks, but the model's tables are in the pickled graph once.
    one = len(pickle.dumps(model))
    assert one > 100_000 and len(pickle.dumps(graph)) < 2 * one


def test_bad_value_in_a_dask_graph_raises_at_compute(model):
    lat = np.linspace(-80, 80, 12)
    lat[7] = 95.0
    with pytest.raises(ValueError) as eager:
        model.density(lat, 0.0, 300.0, 4, 12.0, 100.0)
    lazy = model.density(da.from_array(lat, chunks=3), 0.0, 300.0, 4, 12.0, 100.0)
    with pytest.raises(ValueError) as late:
        lazy.compute(scheduler="sync")
    assert str(late.value) == str(eager.value) == "lat[7] = 95.0 is outside -90..90 degrees"
    # An eager argument beside a lazy one is checked at once.
    with pytest.raises(ValueError, match=r"^flux = 50\.0 is below"):
        model.density(da.from_array(lat, chunks=3), 0.0, 300.0, 4, 12.0, 50.0)


def test_dask_processes_scheduler(model):
    t = da.from_array(np.array(["2020-01-01T03:00", "2020-06-01T15:30"], dtype="M8[ns]"), chunks=1)
    lat = np.linspace(-50, 50, 6)[:, None]
    r = model.vtec(lat, 30.0, time=t, flux=110.0)
    got = r.compute(scheduler="processes", num_workers=2)
    assert np.array_equal(got, model.vtec(lat, 30.0, [1, 6], [3.0, 15.5], 110.0))


def test_local_cluster_of_two_processes_equals_in_process(data_dir, tmp_path):
    """Workers get the model through the graph: the data directory it came
    from is gone before the cluster starts."""
    distributed = pytest.importorskip("distributed")
    d = tmp_path / "data"
    d.mkdir()
    for n in DATA_FILES:
        shutil.copy(data_dir / n, d / n)
    m = Model(d)
    shutil.rmtree(d)
    hours = np.arange(0, 24, 6.0)
    lat = np.linspace(-90, 90, 7)
    lon = np.linspace(-180, 180, 9)
    h = np.array([200.0, 350.0, 800.0])
    T, LA, LO, H = (da.from_array(a, chunks=c) for a, c in
                    ((hours[:, None, None, None], (2, 1, 1, 1)), (lat[:, None, None], (4, 1, 1)),
                     (lon[:, None], (5, 1)), (h, 3)))
    grid = m.density(LA, LO, H, 10, T, 130.0)
    # Rays: time x receiver x satellite.
    rec = np.array([[45.0, 10.0], [50.0, 0.0], [40.0, 20.0]])
    sat = np.array([[50.0, 20.0], [40.0, 0.0], [55.0, 10.0], [35.0, 15.0]])
    rays = m.stec(da.from_array(rec[:, 0][None, :, None], chunks=(1, 2, 1)), rec[:, 1][None, :, None], 0.0,
                  sat[:, 0], sat[:, 1], 20200.0, 10, da.from_array(hours[:, None, None], chunks=2), 130.0)
    env = {"DENSORA_DATA": str(tmp_path / "nowhere")}
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, env=env, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        got_grid, got_rays = client.compute([grid, rays], sync=True)
        pids = client.run(os.getpid)
        # The blocks' counts come back from the worker processes.
        lazy = m.density(0.0, 0.0, 300.0, 4, 12.0, capped_flux())
        with pytest.warns(DensoraWarning) as w:
            lazy.compute()
        assert [str(x.message) for x in w] == [WHOLE]
        with pytest.warns(DensoraWarning) as w:
            lazy.persist().compute()
        assert [str(x.message) for x in w] == [WHOLE]
        with pytest.warns(DensoraWarning, match="of the Dask block") as w:
            client.compute(lazy, sync=True)
        assert len(w) == 3
    assert len(set(pids.values()) - {os.getpid()}) == 2
    want_grid = m.density(lat[:, None, None], lon[:, None], h, 10, hours[:, None, None, None], 130.0)
    want_rays = m.stec(rec[:, 0][None, :, None], rec[:, 1][None, :, None], 0.0, sat[:, 0], sat[:, 1],
                       20200.0, 10, hours[:, None, None], 130.0)
    assert got_grid.shape == (4, 7, 9, 3) and np.array_equal(got_grid, want_grid)
    assert got_rays.shape == (4, 3, 4) and np.isfinite(want_rays).all()
    assert np.array_equal(got_rays, want_rays)


def capped_flux():
    """760 points in blocks of 60, 7 of them (in two blocks) above the cap."""
    flux = np.full(760, 120.0)
    flux[[5, 700, 701, 702, 703, 704, 759]] = 250.0
    return da.from_array(flux, chunks=60)


WHOLE = "solar flux above 193 flux units at 7 of 760 points: capped at 193 as the model does"


def test_one_warning_with_the_whole_count_through_a_distributed_client(model):
    distributed = pytest.importorskip("distributed")
    dask = pytest.importorskip("dask")
    lazy = model.density(0.0, 0.0, 300.0, 4, 12.0, capped_flux())
    want = model.density(0.0, 0.0, 300.0, 4, 12.0, np.asarray(capped_flux()).clip(max=193))
    peaks = model.peaks(0.0, 0.0, 4, 12.0, capped_flux())
    labelled = model.density(xr.DataArray(capped_flux(), dims="t") * 0, 0.0, 300.0, 4, 12.0,
                             xr.DataArray(capped_flux(), dims="t"))
    ways = {"compute": lambda: lazy.compute(), "asarray": lambda: np.asarray(lazy),
            "persist": lambda: lazy.persist().compute(),
            "peaks": lambda: peaks.foF2.compute()[0] * 0 + want[0],
            "xarray values": lambda: labelled.values}
    with distributed.Client(processes=False, n_workers=2, threads_per_worker=1,
                            dashboard_address=":0", silence_logs=40):
        for way, run in ways.items():
            with pytest.warns(DensoraWarning) as w:
                got = run()
            assert [str(x.message) for x in w] == [WHOLE], way
            assert w[0].filename == __file__ or way in ("asarray", "xarray values"), way
            if way != "peaks":
                assert np.array_equal(got, want), way
        # Computed as a plain Dask array: each block's warning, forwarded by
        # the worker to the client (and not shown a second time in process).
        with pytest.warns(DensoraWarning) as w:
            dask.compute(lazy)
        assert sorted(str(x.message) for x in w) == sorted(
            f"solar flux above 193 flux units at {n} of {m} points of the Dask block "
            f"[{s}]: capped at 193 as the model does"
            for n, m, s in ((1, 60, "0:60"), (5, 60, "660:720"), (1, 40, "720:760")))
