"""Times each workload in two builds side by side and prints the ratios.

    python benchmarks/compare.py [NAME-PART ...] [--baseline COMMIT] [--rounds N]
    python benchmarks/compare.py [NAME-PART ...] --baseline-python PYTHON

The candidate is whatever Python imports (a build directory on PYTHONPATH,
or the installed modules); the baseline is COMMIT (default: the pinned one
below) of this repository, exported and built once into a cache directory
(DENSORA_BENCH_CACHE, default ~/.cache/densora-bench), or whatever the
interpreter PYTHON imports (an environment with another build installed;
the PYTHONPATH set here is not passed to it). Each build runs in its
own worker process; the rounds alternate between them, starting with the
other build each round, and the best round of each counts. The results of
both builds are compared bit for bit. NAME-PART selects the workloads whose
name contains it.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse
import hashlib
import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
BASELINE = "eb0512b"        # main before the third round of speed work
MIN_ROUND = 0.25            # seconds of calls per timed round

sys.path.insert(0, str(HERE))
from run import calls_per_round, find_data, link_data  # noqa: E402


def cache_root():
    return Path(os.environ.get("DENSORA_BENCH_CACHE",
                               Path.home() / ".cache" / "densora-bench"))


def build_baseline(commit):
    """Exports `commit` and builds it (once); returns its PYTHONPATH."""
    sha = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--verify", commit + "^{commit}"],
                         check=True, capture_output=True, text=True).stdout.strip()
    root = cache_root() / sha
    src, build, done = root / "src", root / "build", root / "built"
    if not done.exists():
        print(f"building baseline {sha[:10]} in {root} ...", flush=True)
        shutil.rmtree(root, ignore_errors=True)
        src.mkdir(parents=True)
        archive = subprocess.run(["git", "-C", str(REPO), "archive", sha],
                                 check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", str(src)], input=archive, check=True)
        cfg = ["cmake", "-S", str(src), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
               f"-DPython_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            cfg += ["-G", "Ninja"]
        if shutil.which("ccache"):
            cfg += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
        subprocess.run(cfg, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build), "-j", "6"], check=True,
                       stdout=subprocess.DEVNULL)
        done.write_text(sha + "\n")
    return os.pathsep.join([str(build), str(src / "python")]), sha


# ---- worker side: one process per build, commands as JSON lines ----------

def serve():
    import numpy as np
    import workloads

    everywhere = os.sched_getaffinity(0)
    cpus = len(everywhere)
    pin = os.environ.get("DENSORA_BENCH_CPU", "")
    ctx = {"workdir": Path.cwd(), "cpus": cpus}
    ready = {}
    out = sys.stdout
    sys.stdout = sys.stderr       # the modules' message lines stay out of the pipe
    for line in sys.stdin:
        cmd = json.loads(line)
        name = cmd["name"]
        _, threads, setup = next(w for w in workloads.WORKLOADS if w[0] == name)
        os.environ["DENSORA_NUM_THREADS"] = str(threads or cpus)
        # One-thread workloads of both builds on one CPU: the rounds
        # alternate, so they never share it, and neither build gets a
        # quieter core than the other.
        os.sched_setaffinity(0, {int(pin)} if pin and threads == 1 else everywhere)
        reply = {}
        try:
            if name not in ready:
                fn = setup(ctx)
                digest = hashlib.sha256(np.asarray(fn()).tobytes()).hexdigest()
                number, _ = calls_per_round(fn, MIN_ROUND)
                ready[name] = (fn, number, digest)
            fn, number, digest = ready[name]
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            reply = {"time": (time.perf_counter() - t0) / number, "digest": digest}
        except workloads.Absent as e:
            reply = {"absent": str(e)}
        except Exception as e:
            reply = {"error": f"{type(e).__name__}: {e}"}
        out.write(json.dumps(reply) + "\n")
        out.flush()


class Worker:
    def __init__(self, label, pythonpath, workdir, python=None, cpu=-1):
        env = dict(os.environ)
        env["PYTHONPATH"] = pythonpath
        env["DENSORA_BENCH_CPU"] = str(cpu) if cpu >= 0 else ""
        self.label = label
        self.proc = subprocess.Popen(
            [python or sys.executable, str(Path(__file__).resolve()), "--serve"],
            cwd=workdir, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            text=True)

    def ask(self, name):
        self.proc.stdin.write(json.dumps({"name": name}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            return {"error": f"{self.label} worker ended"}
        return json.loads(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def fmt(t):
    if t is None:
        return "-"
    for unit, f in (("s", 1), ("ms", 1e3), ("us", 1e6)):
        if t * f >= 1:
            return f"{t * f:.3g} {unit}"
    return f"{t * 1e9:.3g} ns"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("names", nargs="*", help="run the workloads whose name contains one of these")
    ap.add_argument("--baseline", default=BASELINE, help=f"commit to compare with (default {BASELINE})")
    ap.add_argument("--baseline-python", metavar="PYTHON",
                    help="take the build this interpreter imports as the baseline")
    ap.add_argument("--rounds", type=int, default=5, help="timed rounds per build (default 5)")
    ap.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                    help="CPU on which both builds run the one-thread workloads "
                         "(default the last usable one; -1: no pinning)")
    ap.add_argument("--json", help="also write the results to this file")
    ap.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.serve:
        serve()
        return 0

    import workloads
    chosen = [w[0] for w in workloads.WORKLOADS
              if not args.names or any(p in w[0] for p in args.names)]
    if not chosen:
        sys.exit("no workload matches " + ", ".join(args.names))
    if args.baseline_python:
        base_path, sha = "", f"{args.baseline_python}'s installed build"
    else:
        base_path, sha = build_baseline(args.baseline)
    data = find_data()
    # The workers run in their own directories: a relative entry would find
    # nothing there, and the candidate would be whatever is installed.
    cand_path = os.pathsep.join(os.path.abspath(e) for e in
                                os.environ.get("PYTHONPATH", "").split(os.pathsep) if e)
    print(f"baseline {sha if args.baseline_python else sha[:10]}, candidate PYTHONPATH={cand_path or '(installed)'}, "
          f"{len(os.sched_getaffinity(0))} CPUs, load average {os.getloadavg()[0]:.1f}, "
          f"best of {args.rounds} alternating rounds"
          + (f", one-thread workloads on CPU {args.cpu}" if args.cpu >= 0 else ""))
    results, failed = {}, 0
    with tempfile.TemporaryDirectory(prefix="densora-compare-") as tmp:
        dirs = []
        for label in ("base", "cand"):
            d = Path(tmp) / label
            d.mkdir()
            link_data(data, d)
            dirs.append(d)
        workers = [Worker("baseline", base_path, dirs[0], args.baseline_python, args.cpu),
                   Worker("candidate", cand_path, dirs[1], cpu=args.cpu)]
        print(f"\n  {'workload':<54} {'baseline':>10} {'candidate':>10} {'ratio':>7}")
        try:
            for name in chosen:
                best = [None, None]
                digests = [None, None]
                notes = []
                for r in range(args.rounds):
                    order = (0, 1) if r % 2 == 0 else (1, 0)
                    for k in order:
                        if best[k] == "absent" or (r > 0 and best[k] is None):
                            continue
                        rep = workers[k].ask(name)
                        if "time" in rep:
                            best[k] = rep["time"] if best[k] is None else min(best[k], rep["time"])
                            digests[k] = rep["digest"]
                        elif "absent" in rep:
                            best[k] = "absent"
                        else:
                            notes.append(f"{workers[k].label}: {rep['error']}")
                            failed += 1
                            break
                tb, tc = (None if isinstance(b, str) else b for b in best)
                ratio = f"{tb / tc:7.2f}" if tb and tc else "      -"
                if tb and tc and digests[0] != digests[1]:
                    if "fast" in name:
                        notes.append("(results differ, as the fast mode may)")
                    else:
                        notes.append("RESULTS DIFFER")
                        failed += 1
                for k in (0, 1):
                    if best[k] == "absent":
                        notes.append(f"(absent in the {workers[k].label})")
                results[name] = {"baseline": tb, "candidate": tc,
                                 "identical": bool(tb and tc and digests[0] == digests[1])}
                print(f"  {name:<54} {fmt(tb):>10} {fmt(tc):>10} {ratio} {' '.join(notes)}".rstrip(),
                      flush=True)
        finally:
            for w in workers:
                w.close()
    lines = []
    for label, slow, fast in workloads.WITHIN:
        parts = []
        for k, build in ((0, "baseline"), (1, "candidate")):
            a = results.get(slow, {}).get(("baseline", "candidate")[k])
            b = results.get(fast, {}).get(("baseline", "candidate")[k])
            if a and b:
                parts.append(f"{build} {a / b:.2f}")
        if parts:
            lines.append(f"  {label:<54} " + ", ".join(parts))
    if lines:
        print("\nspeed-up within one build")
        print("\n".join(lines))
    if args.json:
        Path(args.json).write_text(json.dumps(results, indent=1) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
