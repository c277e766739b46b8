"""Workloads timed by compare.py, the same in every build.

Each workload is `setup(ctx) -> fn`: setup imports what it needs, warms up
(the first call of a module reads its data files) and returns a callable
whose result is compared bit for bit between builds. A workload whose module
or routine a build lacks raises Absent there.
"""
import importlib
import os
import sys

import numpy as np

MTH, UT, FLX = 4, 12.0, 120.0


class Absent(Exception):
    """The build has no such module or routine."""


def need(module, attr=None):
    try:
        mod = importlib.import_module(module)
    except ImportError as e:
        raise Absent(f"no module {module}") from e
    if attr is not None and not hasattr(mod, attr):
        raise Absent(f"{module} has no {attr}")
    return mod


def random_points(n, seed=11):
    rng = np.random.default_rng(seed)
    return rng.uniform(-90, 90, n), rng.uniform(-180, 180, n), rng.uniform(80, 1500, n)


def vector(lat, lon, hgt):
    vi = need("DensoraVectorInput").vectorinput
    lat, lon, hgt = (np.ascontiguousarray(a, dtype=np.float64) for a in (lat, lon, hgt))

    def fn():
        return vi(MTH, UT, FLX, lat, lon, hgt)[1]
    fn()
    return fn


def grid_axes(step):
    lat = np.arange(-90.0, 90.0 + step / 2, step)
    lon = np.arange(-180.0, 180.0 + step / 2, step)
    return lat, lon


# A grid in C order of (latitude, longitude, height): height varies fastest,
# as a broadcast latitude x longitude x height input does.
def grid_points(step, heights):
    lat, lon = grid_axes(step)
    la, lo, h = np.meshgrid(lat, lon, heights, indexing="ij")
    return la.ravel(), lo.ravel(), h.ravel()


def w_random(ctx):
    return vector(*random_points(200_000))


def w_small_call(ctx):
    # 10,585 points: the size of a 73 x 145 map.
    return vector(*random_points(73 * 145, seed=3))


def w_grid_1deg(ctx):
    return vector(*grid_points(1.0, np.array([300.0])))


def w_grid_heights(ctx):
    return vector(*grid_points(2.5, np.linspace(100.0, 1090.0, 100)))


def w_column(ctx):
    h = np.linspace(60.0, 2058.0, 1000)
    return vector(np.full(1000, 41.9), np.full(1000, 12.5), h)


MAP_EPOCH = (2015, 5, 7, 0)   # iyear, idoy, ihour, iminute of the global maps


def w_gridcalculation(ctx):
    g = need("DensoraIonosonde_gridProcessing").gridcalculation
    os.environ.pop("DENSORA_MAPDIR", None)
    iyear, idoy, ihour, iminute = MAP_EPOCH

    def fn():
        return g(300.0, -90.0, 90.0, 2.5, -180.0, 180.0, 2.5, iyear, 1, idoy, ihour,
                 iminute, 7.0, FLX)[1]
    fn()
    return fn


GNSS = (45.0, 15.0, 0.0, 0.0, 30.0, 20200.0)


def w_gnss_ray(ctx):
    sd = need("slantDensora")

    def fn():
        return np.array([sd.slantdensora(*GNSS, 15, MTH, 2000, UT, 150.0)])
    fn()
    return fn


def model_rays(n=10_000, seed=17):
    """Ground stations to satellites at 20,200 km, above the horizon."""
    rng = np.random.default_rng(seed)
    lat1 = rng.uniform(-70, 70, n)
    lon1 = rng.uniform(-180, 180, n)
    lat2 = np.clip(lat1 + rng.uniform(-40, 40, n), -89, 89)
    lon2 = lon1 + rng.uniform(-40, 40, n)
    return lat1, lon1, np.zeros(n), lat2, lon2, np.full(n, 20200.0)


def engine_call(m, name, kinds, options=()):
    """The engine's call of a method, in either form: one entry point taking
    the method by name, or one function per method (earlier builds, which
    take the options as keywords)."""
    if hasattr(m, "evaluate"):
        # The entry point takes float64: a workload's arrays (the same at
        # every call) are converted at the first call only, as the earlier
        # builds' functions took them as they are. The originals are held
        # with their conversions, so that their ids stay theirs.
        converted = {}

        def call(data, *inputs, threads, fast=False, **_):
            key = tuple(map(id, inputs))
            if key not in converted:
                converted[key] = (inputs, tuple(np.asarray(a, np.float64) for a in inputs))
            return m.evaluate(data, name, converted[key][1], kinds, tuple(options),
                              threads, fast)[0][0]
        return call
    if not hasattr(m, name):
        raise Absent(f"_densora_model has no {name}")
    return lambda *a, **k: getattr(m, name)(*a, **k)[0]


def model_stec(ctx, threads, fast):
    m = need("_densora_model")
    stec = engine_call(m, "stec", "LxxLxxMxF")
    try:
        data = m.Data(str(ctx["workdir"]))
    except Exception as e:  # data set API not there yet in this build
        raise Absent(f"_densora_model.Data: {e}") from e
    rays = model_rays()
    n = rays[0].size
    month = np.full(n, MTH, dtype=np.int32)
    ut = np.full(n, UT)
    flux = np.full(n, 150.0)

    def fn():
        return stec(data, *rays, month, ut, flux, threads=threads, fast=fast)
    fn()
    return fn


def model_density(ctx, fast):
    m = need("_densora_model")
    density = engine_call(m, "density", "LxxMxF")
    try:
        data = m.Data(str(ctx["workdir"]))
    except Exception as e:
        raise Absent(f"_densora_model.Data: {e}") from e
    lat, lon, h = random_points(200_000)
    n = lat.size
    month = np.full(n, MTH, dtype=np.int32)
    ut = np.full(n, UT)
    flux = np.full(n, FLX)

    def fn():
        return density(data, lat, lon, h, month, ut, flux, threads=1, fast=fast)
    fn()
    return fn


def model_small_calls(ctx, n):
    """Model.density through the public face: a loop of scalar calls, or
    calls of n points."""
    Model = need("densora_tools", "Model").Model
    model = Model(str(ctx["workdir"]), threads=1)
    lat, lon, h = random_points(1000, seed=5)
    if n == 1:
        pts = list(zip(lat.tolist(), lon.tolist(), h.tolist()))

        def fn():
            return np.array([model.density(a, o, z, MTH, UT, FLX) for a, o, z in pts])
    else:
        blocks = [(lat[k:k + n], lon[k:k + n], h[k:k + n]) for k in range(0, 1000, n)]

        def fn():
            return np.concatenate([model.density(a, o, z, MTH, UT, FLX) for a, o, z in blocks])
    fn()
    return fn


def face_density(ctx, precision):
    """densora_tools.Model over 10^6 random points of one epoch, one thread."""
    try:
        from densora_tools import Model
        m = Model(str(ctx["workdir"]), threads=1, precision=precision)
    except Exception as e:
        raise Absent(f"densora_tools.Model: {e}") from e
    lat, lon, h = random_points(1_000_000, seed=5)

    def fn():
        return m.density(lat, lon, h, MTH, UT, FLX)
    fn()
    return fn


def model_data(ctx):
    m = need("_densora_model")
    try:
        return m, m.Data(str(ctx["workdir"]))
    except Exception as e:
        raise Absent(f"_densora_model.Data: {e}") from e


def model_epochs(ctx, fast, shuffled):
    """10^6 random points, each with one of 24 hourly UTs: in random order,
    or sorted by UT (the same points)."""
    m, data = model_data(ctx)
    n = 1_000_000
    lat, lon, h = random_points(n, seed=5)
    ut = np.random.default_rng(6).integers(0, 24, n).astype(np.float64)
    if not shuffled:
        o = np.argsort(ut, kind="stable")
        lat, lon, h, ut = lat[o], lon[o], h[o], ut[o]
    month = np.full(n, MTH, dtype=np.int32)
    flux = np.full(n, FLX)

    density = engine_call(m, "density", "LxxMxF")

    def fn():
        return density(data, lat, lon, h, month, ut, flux, threads=1, fast=fast)
    fn()
    return fn


def model_vtec_map(ctx):
    m, data = model_data(ctx)
    la, lo = np.meshgrid(np.linspace(-90, 90, 73), np.linspace(-180, 180, 145), indexing="ij")
    args = np.broadcast_arrays(la, lo, np.int32(MTH), UT, FLX)
    args = [np.ascontiguousarray(a) for a in args]

    vtec = engine_call(m, "vtec", "LxMxF", (0.0, 20000.0))

    def fn():
        return vtec(data, *args, hmin=0.0, hmax=20000.0, threads=1)
    fn()
    return fn


def model_columns(ctx):
    """A 73 x 144 grid x 100 heights, heights varying fastest."""
    m, data = model_data(ctx)
    la, lo, h = np.meshgrid(np.linspace(-90, 90, 73), np.arange(144) * 2.5 - 180.0,
                            np.linspace(100.0, 1090.0, 100), indexing="ij")
    args = [np.ascontiguousarray(a) for a in
            np.broadcast_arrays(la, lo, h, np.int32(MTH), UT, FLX)]

    density = engine_call(m, "density", "LxxMxF")

    def fn():
        return density(data, *args, threads=1)
    fn()
    return fn


def w_vector_capped(ctx):
    """vectorinput at flux 200 over 10^6 points: three warning lines per
    point, written to sys.stdout, here a file."""
    vi = need("DensoraVectorInput").vectorinput
    lat, lon, hgt = random_points(1_000_000)
    path = ctx["workdir"] / "warnings.txt"

    def fn():
        saved = sys.stdout
        with open(path, "w") as f:
            sys.stdout = f
            try:
                return vi(MTH, UT, 200.0, lat, lon, hgt)[1]
            finally:
                sys.stdout = saved
    fn()
    return fn


def w_gnss_rays(ctx):
    """200 ground-to-satellite rays through the slant module."""
    sd = need("slantDensora")
    lat1, lon1, h1, lat2, lon2, h2 = model_rays(200, seed=4)

    def fn():
        return np.array([sd.slantdensora(*r, 15, MTH, 2000, UT, 150.0)
                         for r in zip(lat1, lon1, h1, lat2, lon2, h2)])
    fn()
    return fn


def face_columns(ctx):
    """densora_tools.Model over a 73 x 144 grid x 100 heights as a user
    writes it: broadcast axes, a scalar epoch."""
    try:
        from densora_tools import Model
        m = Model(str(ctx["workdir"]), threads=1)
    except Exception as e:
        raise Absent(f"densora_tools.Model: {e}") from e
    lat = np.linspace(-90, 90, 73)[:, None, None]
    lon = (np.arange(144) * 2.5 - 180.0)[None, :, None]
    h = np.linspace(100.0, 1090.0, 100)[None, None, :]

    def fn():
        return m.density(lat, lon, h, MTH, UT, FLX)
    fn()
    return fn


# name, threads (None: all usable CPUs), setup. Model workloads set their
# thread count themselves.
WORKLOADS = [
    ("random points 2e5, 1 thread", 1, w_random),
    ("random points 2e5, all threads", None, w_random),
    ("10,585 random points, 1 thread", 1, w_small_call),
    ("10,585 random points, all threads", None, w_small_call),
    ("1-degree global grid at 300 km, 1 thread", 1, w_grid_1deg),
    ("73 x 145 grid x 100 heights, 1 thread", 1, w_grid_heights),
    ("column of 1,000 heights, 1 thread", 1, w_column),
    ("gridcalculation 73 x 145, 1 thread", 1, w_gridcalculation),
    ("gridcalculation 73 x 145, all threads", None, w_gridcalculation),
    ("GNSS slant ray, 1 thread", 1, w_gnss_ray),
    ("Model.stec 1e4 rays, 1 thread", 1, lambda c: model_stec(c, 1, False)),
    ("Model.stec 1e4 rays, all threads", None,
     lambda c: model_stec(c, c["cpus"], False)),
    ("Model.density 2e5 points, 1 thread", 1, lambda c: model_density(c, False)),
    ("Model.density 2e5 points, fast mode, 1 thread", 1, lambda c: model_density(c, True)),
    ("Model.stec 1e4 rays, fast mode, 1 thread", 1, lambda c: model_stec(c, 1, True)),
    ("Model.density 1e6 points, 24 UTs sorted, 1 thread", 1,
     lambda c: model_epochs(c, False, False)),
    ("Model.density 1e6 points, 24 UTs shuffled, 1 thread", 1,
     lambda c: model_epochs(c, False, True)),
    ("Model.density 1e6 pts, 24 UTs sorted, fast, 1 thread", 1,
     lambda c: model_epochs(c, True, False)),
    ("Model.density 1e6 pts, 24 UTs shuffled, fast, 1 thread", 1,
     lambda c: model_epochs(c, True, True)),
    ("Model.vtec 73 x 145 map, 1 thread", 1, model_vtec_map),
    ("Model.density 73 x 144 x 100 heights, 1 thread", 1, model_columns),
    ("vectorinput 1e6 points at flux 200, 1 thread", 1, w_vector_capped),
    ("200 GNSS rays, 1 thread", 1, w_gnss_rays),
    ("200 GNSS rays, all threads", None, w_gnss_rays),
    ("Model.density, 1,000 scalar calls", 1, lambda c: model_small_calls(c, 1)),
    ("Model.density, 10 calls of 100 points", 1, lambda c: model_small_calls(c, 100)),
    ("Model().density 1e6 points, fast mode", 1, lambda c: face_density(c, "fast")),
    ("Model().density 1e6 points", 1, lambda c: face_density(c, "exact")),
    ("Model().density 73 x 144 x 100 heights, broadcast", 1, face_columns),
]

# Ratios within one build: (label, slower workload, faster workload).
WITHIN = [
    ("10,585 points: all threads vs 1", "10,585 random points, 1 thread",
     "10,585 random points, all threads"),
    ("fast mode vs exact, Model.density", "Model.density 2e5 points, 1 thread",
     "Model.density 2e5 points, fast mode, 1 thread"),
    ("24 UTs: time shuffled / sorted", "Model.density 1e6 points, 24 UTs shuffled, 1 thread",
     "Model.density 1e6 points, 24 UTs sorted, 1 thread"),
    ("24 UTs, fast: time shuffled / sorted", "Model.density 1e6 pts, 24 UTs shuffled, fast, 1 thread",
     "Model.density 1e6 pts, 24 UTs sorted, fast, 1 thread"),
    ("fast mode vs exact, Model().density 1e6", "Model().density 1e6 points",
     "Model().density 1e6 points, fast mode"),
]
