"""Runs every benchmarks/bench_*.py and prints what they measure.

    python benchmarks/run.py [NAME ...] [--json FILE]

NAME selects the bench_NAME.py modules to run (all by default). The modules
are imported from wherever Python finds them: the installed package after
`pip install .`, or a build directory on PYTHONPATH. The data files come from
DENSORA_DATA (default: ../shared/data next to the repository); they are linked
into a scratch working directory, which is the current directory while the
benchmarks run.
"""
import os

# NumPy's BLAS threads spin and steal CPU from the model's own threads; the
# benchmarks never use BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse
import importlib.util
import json
import platform
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
DATA_FILES = ["modip.asc", "R12.dat"] + [f"ccir{m + 10}.asc" for m in range(1, 13)]


def calls_per_round(fn, min_time, number=1):
    """How many calls of fn() make a round of at least min_time seconds:
    (number, seconds the last such round took)."""
    while True:
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        dt = time.perf_counter() - t0
        if dt >= min_time:
            return number, dt
        number = max(number * 2, int(number * min_time / max(dt, 1e-9)))


class Report:
    """What a benchmark gets: report(name, value, unit, note="") records and
    prints one result; time_per_call measures a callable."""

    def __init__(self, data_dir, workdir):
        self.data_dir = data_dir          # the real data files
        self.workdir = workdir            # current directory, data linked in
        self.cpus = len(os.sched_getaffinity(0))
        self.results = []
        self.current = ""

    @staticmethod
    def with_threads(count, fn):
        """fn() with DENSORA_NUM_THREADS set to count, then restored."""
        old = os.environ.get("DENSORA_NUM_THREADS")
        os.environ["DENSORA_NUM_THREADS"] = str(count)
        try:
            return fn()
        finally:
            if old is None:
                del os.environ["DENSORA_NUM_THREADS"]
            else:
                os.environ["DENSORA_NUM_THREADS"] = old

    def __call__(self, name, value, unit, note=""):
        self.results.append(dict(bench=self.current, name=name, value=value,
                                 unit=unit, note=note))
        text = f"{value:>14.4g}" if isinstance(value, float) else f"{value:>14}"
        print(f"  {name:<46} {text} {unit:<10} {note}".rstrip(), flush=True)

    def time_per_call(self, fn, number=1, repeat=5, min_time=0.2):
        """Best time of one call of fn(), in seconds: fn runs `number` times
        per round (raised until a round lasts min_time), `repeat` rounds."""
        number, dt = calls_per_round(fn, min_time, number)
        best = dt / number
        for _ in range(repeat - 1):
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            best = min(best, (time.perf_counter() - t0) / number)
        return best


def link_data(data, work):
    """Links the data files (and the maps folder's files) of `data` into
    `work`, where the modules look for them."""
    for n in DATA_FILES:
        if (data / n).exists():
            (work / n).symlink_to(data / n)
    maps = data / "maps"
    if maps.is_dir():
        for f in maps.iterdir():
            (work / f.name).symlink_to(f)


def find_data():
    d = os.environ.get("DENSORA_DATA")
    p = Path(d) if d else HERE.parent.parent / "shared" / "data"
    if not (p / "modip.asc").exists():
        sys.exit(f"no data files in {p}: set DENSORA_DATA to the data directory")
    return p.resolve()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("names", nargs="*", help="bench_NAME.py modules to run")
    ap.add_argument("--json", help="also write the results to this file")
    args = ap.parse_args(argv)

    files = sorted(HERE.glob("bench_*.py"))
    if args.names:
        files = [f for f in files if f.stem[len("bench_"):] in args.names]
        if not files:
            sys.exit(f"no benchmark named {', '.join(args.names)}")
    data = find_data()
    start = Path.cwd()
    with tempfile.TemporaryDirectory(prefix="densora-bench-") as tmp:
        work = Path(tmp)
        link_data(data, work)
        os.chdir(work)
        report = Report(data, work)
        print(f"Python {platform.python_version()}, {platform.machine()}, "
              f"{report.cpus} CPUs usable (of {os.cpu_count()}), "
              f"DENSORA_NUM_THREADS={os.environ.get('DENSORA_NUM_THREADS', 'unset')}, "
              "load average %.1f" % os.getloadavg()[0])
        print(f"data: {data}")
        failed = 0
        try:
            for f in files:
                report.current = f.stem
                print(f"\n{f.stem}")
                found = importlib.util.spec_from_file_location(f.stem, f)
                mod = importlib.util.module_from_spec(found)
                try:
                    found.loader.exec_module(mod)
                    mod.run(report)
                except Exception as e:  # report and go on with the others
                    failed += 1
                    print(f"  FAILED: {type(e).__name__}: {e}")
        finally:
            os.chdir(start)
    if args.json:
        Path(args.json).write_text(json.dumps(report.results, indent=1) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
