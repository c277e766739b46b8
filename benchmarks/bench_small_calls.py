"""Small calls of the array model against the modules, side by side on one
thread: a loop of scalar Model.density calls against the same loop of
Densora.densora, and Model.density on 100 random points against
DensoraVectorInput.vectorinput on the same points. The aims: a scalar call
within 8 times the module's, 100 points within twice vectorinput's."""
import time

import numpy as np

MTH, UT, FLX = 4, 12.0, 120.0
N_CALLS = 20_000
N_SMALL = 100
ROUNDS = 7


def best_interleaved(fns, rounds=ROUNDS):
    """Best time of each callable, the rounds alternating between them so
    that a change of the machine's load hits all alike."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - t0)
    return best


def run(report):
    import Densora
    import DensoraVectorInput
    from densora_tools import Model

    model = Model(report.workdir, threads=1)
    rng = np.random.default_rng(5)
    lat, lon, h = rng.uniform(-90, 90, N_CALLS), rng.uniform(-180, 180, N_CALLS), \
        rng.uniform(80, 1500, N_CALLS)
    pts = list(zip(lat.tolist(), lon.tolist(), h.tolist()))
    f, md = Densora.densora, model.density

    def modules():
        for a, o, z in pts:
            f(z, a, o, MTH, FLX, UT)

    def scalar_model():
        for a, o, z in pts:
            md(a, o, z, MTH, UT, FLX)

    # The same values from both (the model promises the modules' bits).
    for a, o, z in pts[:200]:
        if md(a, o, z, MTH, UT, FLX) != f(z, a, o, MTH, FLX, UT):
            raise AssertionError(f"Model.density differs from Densora.densora at {a, o, z}")
    t_mod, t_model = (t / N_CALLS for t in best_interleaved([modules, scalar_model]))
    report("Densora.densora per call", t_mod * 1e6, "us")
    report("Model.density scalar per call", t_model * 1e6, "us")
    report("scalar Model.density / Densora.densora", t_model / t_mod, "x", "(aim: 8 or less)")

    vi = DensoraVectorInput.vectorinput
    slat, slon, sh = lat[:N_SMALL].copy(), lon[:N_SMALL].copy(), h[:N_SMALL].copy()
    reps = 2000
    def vector():
        for _ in range(reps):
            vi(MTH, UT, FLX, slat, slon, sh)

    def small_model():
        for _ in range(reps):
            md(slat, slon, sh, MTH, UT, FLX)

    got = md(slat, slon, sh, MTH, UT, FLX)
    want = report.with_threads(1, lambda: vi(MTH, UT, FLX, slat, slon, sh)[1])
    if got.tobytes() != np.asarray(want).tobytes():
        raise AssertionError("Model.density differs from vectorinput on the 100 points")
    t_vec, t_small = report.with_threads(
        1, lambda: [t / reps for t in best_interleaved([vector, small_model])])
    report("vectorinput, 100 points", t_vec * 1e6, "us")
    report("Model.density, 100 points", t_small * 1e6, "us")
    report("100 points: Model.density / vectorinput", t_small / t_vec, "x", "(aim: 2 or less)")
