"""Point evaluation: Densora.densora called from Python, vectorinput over a
million points of one epoch on one thread and on all, and the Earth-centred
densora."""
import math

import numpy as np

MTH, UT, FLX = 4, 12.0, 120.0
N_VECTOR = 1_000_000
N_CALLS = 20_000


def points(n, seed=7):
    rng = np.random.default_rng(seed)
    return rng.uniform(-90, 90, n), rng.uniform(-180, 180, n), rng.uniform(80, 1500, n)


def run(report):
    import Densora
    import DensoraVectorInput
    import Densora_ECEF2LLH

    lat, lon, hgt = points(N_CALLS)
    pts = list(zip(hgt.tolist(), lat.tolist(), lon.tolist()))
    f = Densora.densora
    f(*pts[0], MTH, FLX, UT)  # loads the grid and the month

    def calls():
        for h, a, o in pts:
            f(h, a, o, MTH, FLX, UT)

    def empty_loop():
        for h, a, o in pts:
            pass

    t = report.time_per_call(calls, repeat=5) / N_CALLS
    t_loop = report.time_per_call(empty_loop, repeat=5) / N_CALLS
    report("Densora.densora from Python", 1 / t, "points/s")
    report("Densora.densora per call", t * 1e6, "us", f"(the bare Python loop: {t_loop * 1e6:.3f} us)")

    # Where a call's time goes: the frame alone (a routine that computes
    # almost nothing, with 1 and 4 float arguments), and the model's point
    # work alone (vectorinput on one thread, per point).
    fexp, topq = Densora.fexp, Densora.topq
    def frame1():
        for _ in pts:
            fexp(1.0)
    def frame4():
        for h, a, o in pts:
            topq(h, a, o, 300.0)
    t1 = report.time_per_call(frame1, repeat=5) / N_CALLS - t_loop
    t4 = report.time_per_call(frame4, repeat=5) / N_CALLS - t_loop
    report("binding alone: fexp(1.0) per call", t1 * 1e6, "us")
    report("binding alone: topq(4 floats) per call", t4 * 1e6, "us")

    vi = DensoraVectorInput.vectorinput
    # The model's point work alone: the same points through vectorinput on
    # one thread (one epoch preparation for all of them).
    t_work = report.with_threads(1, lambda: report.time_per_call(
        lambda: vi(MTH, UT, FLX, lat, lon, hgt), repeat=5)) / N_CALLS
    report("model point work per point (same points)", t_work * 1e6, "us", "(vectorinput, 1 thread)")
    report("rest of a densora call", (t - t_work) * 1e6, "us",
           "(binding, epoch checks, loop)")

    vlat, vlon, vhgt = points(N_VECTOR, seed=11)
    ref = report.with_threads(1, lambda: vi(MTH, UT, FLX, vlat, vlon, vhgt)[1])
    t_one = report.with_threads(1, lambda: report.time_per_call(
        lambda: vi(MTH, UT, FLX, vlat, vlon, vhgt), repeat=5, min_time=0))
    report("vectorinput 1e6 points, 1 thread", N_VECTOR / t_one, "points/s",
           f"({t_one / N_VECTOR * 1e9:.0f} ns per point)")
    counts = sorted({2, report.cpus})
    for c in counts:
        if c > report.cpus:
            continue
        got = report.with_threads(c, lambda: vi(MTH, UT, FLX, vlat, vlon, vhgt)[1])
        if got.tobytes() != ref.tobytes():
            raise AssertionError(f"{c} threads changed the results")
        tc = report.with_threads(c, lambda: report.time_per_call(
            lambda: vi(MTH, UT, FLX, vlat, vlon, vhgt), repeat=5, min_time=0))
        gain = (N_VECTOR / tc - N_VECTOR / t_one) / (c - 1) / (N_VECTOR / t_one)
        report(f"vectorinput 1e6 points, {c} threads", N_VECTOR / tc, "points/s",
               f"(speed-up {t_one / tc:.2f}, {gain:.2f} of one thread per added thread)")

    # Earth-centred densora: the Cartesian images of the same points.
    e = Densora_ECEF2LLH.densora
    a, ea = 6378137.0, 0.00669437991831237
    xyz = []
    for h, la, lo in pts:
        fl, lm = math.radians(la), math.radians(lo)
        n = a / math.sqrt(1 - ea * math.sin(fl) ** 2)
        r = (n + h * 1000) * math.cos(fl)
        xyz.append((r * math.cos(lm), r * math.sin(lm), (n * (1 - ea) + h * 1000) * math.sin(fl)))
    e(*xyz[0], MTH, FLX, UT)

    def ecef_calls():
        for x, y, z in xyz:
            e(x, y, z, MTH, FLX, UT)

    te = report.time_per_call(ecef_calls, repeat=5) / N_CALLS
    report("Densora_ECEF2LLH.densora from Python", 1 / te, "points/s")
    report("Densora_ECEF2LLH.densora per call", te * 1e6, "us")
