"""Stress: several Python threads calling the modules at once (each module
serialises its routines; a call that changes month, flux or maps must not
disturb another thread's call), and the threaded loops of the vector, slant
and grid routines at every thread count from 2 to 7, all compared with a
sequential run. Meant for the sanitizer build as much as the normal one."""
import importlib
import threading
import time

import numpy as np
import pytest

MAPS = (2015, 5, 7, 0)  # iyear, idoy, ihour, iminute of the maps in the data


def module(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def same(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and np.array_equal(a.view(np.int64), b.view(np.int64))


@pytest.fixture
def maps_cwd(data_cwd, data_dir, monkeypatch):
    if (data_dir / "maps").is_dir():
        monkeypatch.setenv("DENSORA_MAPDIR", str(data_dir / "maps"))
    return data_cwd


def workload():
    """(name, call) pairs over every module that is built. Months, fluxes and
    times differ between calls so that the module caches keep changing."""
    calls = []
    D = module("Densora")
    V = module("DensoraVectorInput")
    E = module("Densora_ECEF2LLH")
    S = module("slantDensora")
    P = module("DensoraIonosonde")
    G = module("DensoraIonosonde_gridProcessing")
    lat = np.linspace(-80.0, 80.0, 64)
    lon = np.linspace(-180.0, 179.0, 64)
    hgt = np.linspace(100.0, 1500.0, 64)
    for mth in (1, 4, 7, 11):
        for flx, ut in ((70.0, 3.5), (150.0, 12.0), (250.0, 21.25)):
            if D:
                calls.append((f"densora {mth} {flx}", lambda mth=mth, flx=flx, ut=ut:
                              D.densora(350.0, 40.0, -75.0, mth, flx, ut)))
            if V:
                calls.append((f"vector {mth} {flx}", lambda mth=mth, flx=flx, ut=ut:
                              V.vectorinput(mth, ut, flx, lat, lon, hgt)[1]))
            if E:
                calls.append((f"ecef {mth}", lambda mth=mth, flx=flx, ut=ut:
                              E.densora(4517590.0, 1210502.0, 4487348.0, mth, flx, ut)))
    if S:
        for mth in (3, 9):
            calls.append((f"slant {mth}", lambda mth=mth:
                          S.slantdensora(45.0, 15.0, 0.0, 0.0, 30.0, 20200.0, 15, mth, 2000, 12.0, 120.0)))
            calls.append((f"vertical {mth}", lambda mth=mth:
                          S.slantdensora(45.0, 15.0, 0.0, 45.0, 15.0, 20000.0, 15, mth, 2000, 6.0, 120.0)))
    iyear, idoy, ihour, iminute = MAPS
    if P:
        for mth in (1, 2):
            calls.append((f"ionosonde {mth}", lambda mth=mth:
                          P.densoraionosonde(300.0, 10.0, 20.0, mth, 100.0, 12.0, idoy, iyear, ihour, iminute)))
    if G:
        calls.append(("grid", lambda: G.gridcalculation(300.0, -30.0, 30.0, 5.0, 0.0, 60.0, 5.0, iyear, 1,
                                                        idoy, ihour, iminute, 12.0, 100.0)[1]))
    return calls


def bad_calls():
    """Calls that fail, interleaved with the good ones."""
    out = []
    D = module("Densora")
    V = module("DensoraVectorInput")
    S = module("slantDensora")
    if D:
        out += [lambda: D.densora(300.0, 40.0, 10.0, 13, 100.0, 12.0),
                lambda: D.densora(300.0, 95.0, 10.0, 4, 100.0, 12.0),
                lambda: D.densora(300.0, 40.0, 10.0, 4, 10.0, 12.0)]
    if V:
        out += [lambda: V.vectorinput(4, 12.0, 100.0, [1.0, 99.0], [0.0, 0.0], [300.0, 300.0])]
    if S:
        out += [lambda: S.slantdensora(45.0, 15.0, 0.0, 0.0, 30.0, 20200.0, 15, 4, 2050, 12.0, 120.0)]
    return out


def test_threads_calling_every_module_at_once(maps_cwd, capsys):
    calls = workload()
    assert calls
    expected = [f() for _, f in calls]  # sequential reference, one thread
    errors = []
    done = [0] * 6
    deadline = time.monotonic() + 3.0

    def worker(k):
        order = np.random.default_rng(k).permutation(len(calls))
        bad = bad_calls()
        n = 0
        try:
            while n < len(calls) or time.monotonic() < deadline:
                i = order[n % len(calls)]
                got = calls[i][1]()
                if not same(got, expected[i]):
                    errors.append(f"thread {k}: {calls[i][0]} gave {got!r}, alone {expected[i]!r}")
                    return
                if bad and n % 3 == 0:
                    try:
                        bad[n % len(bad)]()
                        errors.append(f"thread {k}: a bad call succeeded")
                    except (ValueError, OverflowError):
                        pass
                n += 1
        except Exception as e:  # noqa: BLE001
            errors.append(f"thread {k}: {type(e).__name__}: {e}")
        done[k] = n

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(len(done))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
        assert not t.is_alive(), "a thread hangs"
    capsys.readouterr()
    assert not errors, errors[:5]
    assert min(done) >= len(calls)
    # After the storm every routine still gives its first value.
    for (name, f), want in zip(calls, expected):
        assert same(f(), want), name


def loops():
    """The routines that split their work over the pool, on inputs large
    enough to be split."""
    out = []
    V = module("DensoraVectorInput")
    S = module("slantDensora")
    G = module("DensoraIonosonde_gridProcessing")
    if V:
        n = 3001
        rng = np.random.default_rng(7)
        lat = rng.uniform(-90.0, 90.0, n)
        lon = rng.uniform(-180.0, 540.0, n)
        hgt = rng.uniform(60.0, 20000.0, n)
        lat[::97] = np.nan
        out.append(("vectorinput", lambda: V.vectorinput(6, 17.5, 140.0, lat, lon, hgt)[1]))
    if S:
        out.append(("slant", lambda: np.array([
            S.slantdensora(-30.0, 100.0, 350.0, 10.0, 170.0, 20000.0, 1, 12, 10, 23.0, 80.0),
            S.slantdensora(45.0, 15.0, 0.0, 0.0, 30.0, 20200.0, 15, 6, 2010, 3.0, 180.0)])))
    if G:
        iyear, idoy, ihour, iminute = MAPS
        out.append(("grid", lambda: G.gridcalculation(250.0, -90.0, 90.0, 2.5, -180.0, 180.0, 2.5,
                                                      iyear, 7, idoy, ihour, iminute, 12.0, 100.0)[1]))
    return out


def test_thread_counts_give_identical_results(maps_cwd, monkeypatch):
    work = loops()
    if not work:
        pytest.skip("no threaded module is built")
    monkeypatch.setenv("DENSORA_NUM_THREADS", "1")
    sequential = [f() for _, f in work]
    for name, v in zip((n for n, _ in work), sequential):
        assert np.all(np.isfinite(v) | np.isnan(v)), name
    for threads in range(2, 8):
        monkeypatch.setenv("DENSORA_NUM_THREADS", str(threads))
        for (name, f), want in zip(work, sequential):
            assert same(f(), want), f"{name} with {threads} threads"


def test_threaded_loops_from_several_python_threads(maps_cwd, monkeypatch):
    """The pool used by several callers in turn (each module one at a time,
    different modules at once)."""
    work = loops()
    if not work:
        pytest.skip("no threaded module is built")
    monkeypatch.setenv("DENSORA_NUM_THREADS", "3")
    sequential = [f() for _, f in work]
    errors = []

    def worker(k):
        try:
            for r in range(2):
                i = (k + r) % len(work)
                if not same(work[i][1](), sequential[i]):
                    errors.append(f"{work[i][0]} differs in thread {k}")
        except Exception as e:  # noqa: BLE001
            errors.append(f"thread {k}: {type(e).__name__}: {e}")

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
        assert not t.is_alive(), "a thread hangs"
    assert not errors, errors
