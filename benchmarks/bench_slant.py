"""Slant electron content: rays per second for a vertical ray and for a
slant ray from the ground to a GNSS satellite (20,200 km), on one thread
and on all; where the time of a slant ray goes (its integrand evaluations,
the table pass over R12.dat, the rest of the call)."""
import contextlib
import io
import math

import numpy as np

MTH, UT, FLX, IYR, NDAY = 4, 12.0, 150.0, 2000, 15
RE = 6371.2
VERTICAL = (45.0, 15.0, 0.0, 45.0, 15.0, 20000.0)
GNSS = (45.0, 15.0, 0.0, 0.0, 30.0, 20200.0)


def unit(lat, lon):
    la, lo = math.radians(lat), math.radians(lon)
    return np.array([math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la)])


def segments_of(ray):
    """The three gint calls of a ray rising from the ground above 2000 km,
    with its perigee and azimuth from vector algebra."""
    a = (RE + ray[2]) * unit(ray[0], ray[1])
    b = (RE + ray[5]) * unit(ray[3], ray[4])
    u = (b - a) / np.linalg.norm(b - a)
    p = a - np.dot(a, u) * u
    pp = float(np.linalg.norm(p))
    php = math.atan2(p[2], math.hypot(p[0], p[1]))
    lam = math.atan2(p[1], p[0])
    north = np.array([-math.sin(php) * math.cos(lam), -math.sin(php) * math.sin(lam), math.cos(php)])
    east = np.array([-math.sin(lam), math.cos(lam), 0.0])
    line = (pp, RE, math.sin(php), math.cos(php), float(np.dot(u, east)),
            float(np.dot(u, north)), math.degrees(lam))
    dist = lambda h: math.sqrt((RE + h) ** 2 - pp * pp)
    return [(dist(0.0), dist(1000.0), 0.001, line), (dist(1000.0), dist(2000.0), 0.01, line),
            (dist(2000.0), dist(ray[5]), 0.01, line)]


def run(report):
    import slantDensora as sd

    def call(ray):
        return sd.slantdensora(*ray, NDAY, MTH, IYR, UT, FLX)

    for name, ray in (("vertical 0-20000 km", VERTICAL), ("slant 0-20200 km (GNSS)", GNSS)):
        call(ray)  # loads the grid and the month
        threads = [1, report.cpus] if report.cpus > 1 else [1]
        values = []
        for n in threads:
            t = report.with_threads(n, lambda: report.time_per_call(lambda: call(ray), repeat=7))
            values.append(report.with_threads(n, lambda: call(ray)))
            report(f"{name}, {n} thread{'s' if n > 1 else ''}", 1 / t, "rays/s",
                   f"({t * 1e3:.3f} ms per ray)")
        if len(set(values)) != 1:
            raise AssertionError(f"{name}: results differ between thread counts: {values}")

    # Where a slant ray's time goes. Its segments integrated again by gint
    # (the content agrees with the call's); with the flux above 193 in timin
    # every integrand evaluation writes its three warning lines, which
    # counts them.
    segs = segments_of(GNSS)
    sd.timin.mth, sd.timin.ut, sd.timin.flx = MTH, UT, FLX
    integrate = lambda: sum(sd.gint(lo, hi, eps, *line) for lo, hi, eps, line in segs)
    content = integrate() / 1e12
    if abs(content - call(GNSS)) > 1e-6 * content:
        raise AssertionError("the segments do not reproduce the slant ray")
    sd.timin.mth, sd.timin.ut, sd.timin.flx = MTH, UT, 250.0
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        integrate()
    evals = out.getvalue().count("\n") // 3
    sd.timin.flx = FLX
    t_int = report.with_threads(1, lambda: report.time_per_call(integrate, repeat=7))
    t_ray = report.with_threads(1, lambda: report.time_per_call(lambda: call(GNSS), repeat=7))
    t_table = report.time_per_call(lambda: sd.dat_t_sa(4, IYR, MTH, NDAY, UT, 0.0, FLX), repeat=7)
    report("  integrand evaluations per slant ray", evals, "")
    report("  integration (3 gint segments), 1 thread", t_int * 1e6, "us",
           f"({t_int / evals * 1e9:.0f} ns per evaluation)")
    report("  table pass over R12.dat (dat_t_sa mode 4)", t_table * 1e6, "us")
    report("  rest: geometry, profile, report file, binding", (t_ray - t_int - t_table) * 1e6, "us")
