"""Scale-out of the array model: hourly global vertical-TEC maps (2.5 degrees,
73 x 145 columns per hour) computed in-process on one thread, in-process on
all threads, and on a Dask LocalCluster of single-threaded worker processes
(DENSORA_BENCH_WORKERS, default 4), one block per hour. The cluster's
start-up is left out; shipping the model to the workers and scheduling are
counted. The three results must be equal bit for bit."""
import os
import time

import numpy as np

HOURS = int(os.environ.get("DENSORA_BENCH_HOURS", "24"))
WORKERS = int(os.environ.get("DENSORA_BENCH_WORKERS", "4"))


def run(report):
    try:
        import dask.array as da
        from distributed import Client, LocalCluster
    except ImportError:
        report("cluster", float("nan"), "", "dask and distributed are not installed")
        return
    from densora_tools import Model

    lat = np.linspace(-90.0, 90.0, 73)[:, None, None]
    lon = np.linspace(-180.0, 180.0, 145)[None, :, None]
    ut = np.arange(HOURS, dtype=float)[None, None, :] % 24
    columns = lat.size * lon.size * ut.size

    one = Model(report.data_dir, threads=1)
    every = Model(report.data_dir)
    one.vtec(lat, lon, 3, ut[..., :1], 120.0)  # warm up

    def timed(fn):
        t0 = time.perf_counter()
        out = fn()
        return out, time.perf_counter() - t0

    ref, t_one = timed(lambda: one.vtec(lat, lon, 3, ut, 120.0))
    allt, t_all = timed(lambda: every.vtec(lat, lon, 3, ut, 120.0))

    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=40) as cluster, \
            Client(cluster) as client:
        client.wait_for_workers(WORKERS)
        lazy = one.vtec(da.from_array(lat), da.from_array(lon), 3,
                        da.from_array(ut, chunks=(1, 1, 1)), 120.0)
        on_cluster, t_cluster = timed(lambda: lazy.compute())

    if not (np.array_equal(ref, allt) and np.array_equal(ref, on_cluster)):
        raise AssertionError("in-process and cluster results differ")
    report(f"vtec {HOURS} hourly maps, in-process, 1 thread", columns / t_one, "columns/s")
    report(f"vtec {HOURS} hourly maps, in-process, {report.cpus} threads",
           columns / t_all, "columns/s", f"{t_one / t_all:.2f}x one thread")
    report(f"vtec {HOURS} hourly maps, LocalCluster {WORKERS} x 1 thread",
           columns / t_cluster, "columns/s",
           f"{t_one / t_cluster:.2f}x one thread, {t_one / t_cluster / WORKERS:.2f} per worker")
