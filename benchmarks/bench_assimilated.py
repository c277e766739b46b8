"""Assimilated maps: DensoraIonosonde.densoraionosonde (six map file reads
per point), and DensoraIonosonde_gridProcessing.gridcalculation over the
full 73 x 145 grid of the global maps on one thread and on all, with where
its time goes (the two map loads, the nodes)."""
import os

import numpy as np

EPOCH = (2015, 5, 7, 0)           # iyear, idoy, ihour, iminute: the global maps
MTH, UT, FLX, H = 1, 7.0, 120.0, 300.0
N_CALLS = 300
FULL = (-90.0, 90.0, 2.5, -180.0, 180.0, 2.5)
NODES = 73 * 145


def run(report):
    import DensoraIonosonde
    import DensoraIonosonde_gridProcessing as grid_module

    os.environ.pop("DENSORA_MAPDIR", None)   # the maps are in the working directory
    iyear, idoy, ihour, iminute = EPOCH

    # Point module: every evaluation re-reads both maps up to the needed rows.
    rng = np.random.default_rng(5)
    pts = list(zip(rng.uniform(-90, 90, N_CALLS).tolist(), rng.uniform(-180, 180, N_CALLS).tolist()))
    f = DensoraIonosonde.densoraionosonde
    f(H, 0.0, 0.0, MTH, FLX, UT, idoy, iyear, ihour, iminute)  # loads the modip grid

    def calls():
        for a, o in pts:
            f(H, a, o, MTH, FLX, UT, idoy, iyear, ihour, iminute)

    t = report.time_per_call(calls, repeat=3) / N_CALLS
    report("DensoraIonosonde.densoraionosonde", 1 / t, "points/s", f"({t * 1e6:.0f} us per point)")

    # Grid module.
    g = grid_module.gridcalculation

    def full_grid():
        return g(H, *FULL, iyear, MTH, idoy, ihour, iminute, UT, FLX)

    def one_node():
        return g(H, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, iyear, MTH, idoy, ihour, iminute, UT, FLX)

    # The fixed part of a call: two headers and two whole-map loads (a grid
    # of one node); the rest of a full grid is the node work.
    ref = report.with_threads(1, full_grid)[1]
    tfixed = report.with_threads(1, lambda: report.time_per_call(one_node, repeat=7))
    name = "hmF2_assim_IS_SCM_%04d-%03d-%02d-%02d.dat" % (iyear, idoy, ihour, iminute)
    tload = report.time_per_call(
        lambda: grid_module.readcompletehmf2array(0.0, 0.0, 73, 145, 0, 0, 0.0, 0, 0, 0.0, name),
        repeat=7)
    report("gridcalculation of one node (maps only)", tfixed * 1e3, "ms",
           f"(one whole-map load {tload * 1e3:.2f} ms)")
    for c in sorted({1, 2, report.cpus}):
        if c > report.cpus:
            continue
        got = report.with_threads(c, full_grid)[1]
        if got.tobytes() != ref.tobytes():
            raise AssertionError(f"{c} threads changed the grid")
        tc = report.with_threads(c, lambda: report.time_per_call(full_grid, repeat=7))
        nodes = max(tc - tfixed, 0.0)
        report(f"gridcalculation 73 x 145, {c} thread{'s' if c > 1 else ''}", tc * 1e3, "ms",
               f"(nodes {nodes * 1e3:.2f} ms, {nodes / NODES * 1e9:.0f} ns per node)")
