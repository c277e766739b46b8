"""Where the examples compute: in-process threads, a local cluster of
worker processes, or a running Dask scheduler; with a progress bar."""
import os
import sys
import time


def add_options(p):
    """The options both examples share: data, flux and where to compute."""
    p.add_argument("--data", help="data directory (default $DENSORA_DATA)")
    p.add_argument("--flux", type=float, default=120.0, help="F10.7, flux units")
    p.add_argument("--workers", type=int, default=0,
                   help="worker processes of a local cluster (0: in-process threads)")
    p.add_argument("--scheduler", help="address of a running Dask scheduler")
    p.add_argument("--fast", action="store_true",
                   help="the model's fast mode (vector maths, within a relative 1e-11)")


def compute(x, workers=0, scheduler=None):
    """Computes the Dask collection `x`; returns (value, seconds of the
    computation itself, cluster start-up left out)."""
    if not workers and not scheduler:
        from dask.diagnostics import ProgressBar
        t0 = time.perf_counter()
        with ProgressBar(out=sys.stderr):
            out = x.compute(scheduler="threads", num_workers=len(os.sched_getaffinity(0)))
        return out, time.perf_counter() - t0
    from distributed import Client, LocalCluster, progress
    cluster = None
    if not scheduler:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=40)
    try:
        with Client(scheduler or cluster) as client:
            client.wait_for_workers(workers or 1)
            t0 = time.perf_counter()
            fut = client.compute(x)
            progress(fut)
            out = fut.result()
            seconds = time.perf_counter() - t0
            print(file=sys.stderr)
    finally:
        if cluster is not None:
            cluster.close()
    return out, seconds


def where(workers, scheduler) -> str:
    if scheduler:
        return f"the cluster at {scheduler}"
    return f"{workers} worker processes" if workers else "in-process threads"
