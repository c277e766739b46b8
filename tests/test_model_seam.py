"""The seam between Model and its engine: the rules are the engine's, so
Model and the modules agree; errors name the argument and element; the
method table agrees with the engine's kernels; old keyword names still
work."""
import warnings

import numpy as np
import pytest

engine = pytest.importorskip("_densora_model")
Densora = pytest.importorskip("Densora")

from densora_tools import Model, DensoraWarning  # noqa: E402
from densora_tools import methods  # noqa: E402
from densora_tools.api import slant_contents  # noqa: E402


@pytest.fixture(scope="module")
def model(data_dir):
    return Model(data_dir, threads=2)


@pytest.mark.parametrize("lat, at", [(90 + 1e-12, 90.0), (-90 - 5e-10, -90.0),
                                     (90 + 0.9e-9, 90.0)])
def test_latitudes_just_beyond_the_pole_are_the_modules(model, data_cwd, lat, at):
    # The modules take a latitude within 1e-9 of a pole as the pole.
    want = Densora.densora(300.0, at, 15.0, 4, 100.0, 12.0)
    assert Densora.densora(300.0, lat, 15.0, 4, 100.0, 12.0) == want
    assert model.density(lat, 15.0, 300.0, 4, 12.0, 100.0) == want
    assert model.density(np.array([lat]), 15.0, 300.0, 4, 12.0, 100.0)[0] == want


def test_latitudes_beyond_the_tolerance_are_refused_by_both(model, data_cwd):
    with pytest.raises(ValueError):
        Densora.densora(300.0, 90 + 2e-9, 15.0, 4, 100.0, 12.0)
    with pytest.raises(ValueError, match=r"^lat\[1\] = 90\.000000002 is outside"):
        model.density([0.0, 90 + 2e-9], 15.0, 300.0, 4, 12.0, 100.0)


@pytest.mark.parametrize("setting", ["1_0", "2000", "0", "-3", "many", "3.0", "0x4"])
def test_one_rule_for_the_thread_variable(data_dir, data_cwd, monkeypatch, setting):
    # Model and the modules read DENSORA_NUM_THREADS by one parser: a setting
    # one refuses, the other refuses too, naming the variable; a model is
    # refused at construction, not at every call.
    vector = pytest.importorskip("DensoraVectorInput")
    monkeypatch.setenv("DENSORA_NUM_THREADS", setting)
    with pytest.raises(ValueError, match="DENSORA_NUM_THREADS"):
        Model(data_dir)
    with pytest.raises(ValueError, match="DENSORA_NUM_THREADS"):
        vector.vectorinput(4, 12.0, 200.0, [45.0], [15.0], [300.0])
    with pytest.raises(ValueError, match="DENSORA_NUM_THREADS"):
        engine.default_threads()


def test_thread_variable_and_argument_accepted(data_dir, monkeypatch):
    monkeypatch.setenv("DENSORA_NUM_THREADS", " 3 ")
    assert Model(data_dir).threads == 3
    monkeypatch.delenv("DENSORA_NUM_THREADS")
    assert Model(data_dir, threads=engine.max_threads).threads == engine.max_threads
    for bad in (engine.max_threads + 1, 2000):
        with pytest.raises(ValueError, match=r"^threads=.*1\.\.1024"):
            Model(data_dir, threads=bad)


def test_constants_are_the_engines(model):
    from densora_tools import model as model_module
    from densora_tools.results import PEAK_FIELDS
    assert (model_module.FLUX_MIN, model_module.FLUX_MAX) == (engine.flux_min, engine.flux_max)
    assert PEAK_FIELDS == engine.peak_names
    assert model.peaks(0.0, 0.0, 4, 12.0, 100.0).as_dict().keys() == set(engine.peak_names)


def test_table_matches_the_engine_kernels():
    methods.check_table()
    assert {m[0] for m in engine.methods} == set(methods.TABLE)
    for m in methods.TABLE.values():
        assert len(m.kinds) == len(m.names)
        doc = getattr(Model, m.name).__doc__
        assert all(i.name in doc and i.unit in doc for i in m.inputs)


@pytest.mark.parametrize("flux, ut, refused", [
    (np.nan, 12.0, False), (100.0, np.nan, False), (100.0, 12.0, True)])
def test_nan_rays_are_not_called_below_the_ground(model, flux, ut, refused):
    # A ray through the Earth is refused; a NaN flux or time gives NaN, and
    # is not reported as a ray below the ground.
    ends = dict(lat1=0.0, lon1=0.0, height1=500.0, lat2=0.0, lon2=180.0, height2=500.0)
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        r = model.stec(**ends, month=4, ut=ut, flux=flux)
    assert np.isnan(r)
    assert any("below the ground" in str(x.message) for x in w) == refused
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DensoraWarning)
        r, why = methods.with_refusals(model, "stec", *ends.values(), 4, ut, flux)
    assert np.isnan(r) and why[()] == refused
    start, end = [0.0, 0.0, 500.0], [0.0, 180.0, 500.0]
    if refused:
        with pytest.raises(ValueError, match="passes below the ground"):
            slant_contents(start, end, 4, ut, flux, data=model)
    else:
        assert np.isnan(slant_contents(start, end, 4, ut, flux, data=model)).all()


def test_errors_name_the_element_of_the_argument(model):
    lat = np.zeros((2, 3))
    lat[1, 2] = 91.0
    # The argument's own index, whatever it is broadcast against.
    with pytest.raises(ValueError, match=r"^lat\[1, 2\] = 91\.0 is outside"):
        model.density(lat, 0.0, np.zeros((4, 1, 1)), 4, 12.0, 100.0)
    with pytest.raises(ValueError, match=r"^month\[0, 1\] = 13 is not a whole month"):
        model.density(0.0, 0.0, np.zeros((4, 1, 1)), np.array([[4, 13]]), 12.0, 100.0)
    with pytest.raises(ValueError, match=r"^lat2\[3\] = -95\.0"):
        model.stec(0.0, 0.0, 0.0, np.array([0, 0, 0, -95.0]), 0.0, 2000.0, 4, 12.0, 100.0)
    with pytest.raises(ValueError, match=r"too close to the Earth's centre .*\(at \[1\]\)$"):
        model.density_ecef([6.4e6, 10.0], 0.0, 0.0, 4, 12.0, 100.0)


@pytest.mark.parametrize("method, old, new, args", [
    ("stec_azel", "h", "height", dict(lat=45.0, lon=15.0, azimuth=180.0, elevation=45.0)),
    ("stec", "h1", "height1", dict(lat1=45.0, lon1=15.0, lat2=40.0, lon2=15.0, height2=20200.0)),
    ("stec", "h2", "height2", dict(lat1=45.0, lon1=15.0, height1=0.0, lat2=40.0, lon2=15.0)),
])
def test_old_keyword_names_still_work(model, method, old, new, args):
    epoch = dict(month=4, ut=12.0, flux=100.0)
    value = 20200.0 if new == "height2" else 0.0
    want = getattr(model, method)(**args, **{new: value}, **epoch)
    with pytest.warns(DeprecationWarning, match=f"{old}=.*{new}="):
        got = getattr(model, method)(**args, **{old: value}, **epoch)
    assert got == want
    with pytest.raises(TypeError, match="multiple values"), warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        getattr(model, method)(**args, **{old: value, new: value}, **epoch)


def test_a_call_from_a_signal_handler_leaves_the_running_call_intact(model):
    # The interrupt poll runs Python's signal handlers on the calling thread
    # in the middle of a call; a handler that calls the model there must not
    # disturb the evaluator the running call is using.
    import signal
    rng = np.random.default_rng(8)
    n = 200_000
    args = (rng.uniform(-80, 80, n), rng.uniform(-180, 180, n), rng.uniform(80, 1500, n),
            rng.integers(1, 13, n), rng.uniform(0, 24, n), 120.0)
    one = Model(model.directory, threads=1)
    want = one.density(*args)
    inner = []

    def handler(signum, frame):
        inner.append(one.density(10.0, 20.0, [300.0, 400.0], 5, 3.0, 90.0))
    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
        got = one.density(*args)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert inner, "the handler did not run during the call"
    assert np.array_equal(got, want)
    assert all(np.array_equal(r, inner[0]) for r in inner)
