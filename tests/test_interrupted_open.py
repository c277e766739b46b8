"""A data file that is a FIFO blocks its open until a writer comes; a signal
arriving meanwhile interrupts the open. The open is then tried again, unless
the signal's Python handler raised: that exception comes out at once, with no
"cannot open" line. Runs in a fresh interpreter (signal handlers, alarms)."""
import json
import os

import pytest

from conftest import run_py

pytest.importorskip("DensoraIonosonde")

MAP = "maps/foF2_assim_IS_SCM_2015-005-07-00.dat"

PROGRAM = """
import json, os, signal, subprocess, sys, time
import DensoraIonosonde as m

class Alarm(Exception):
    pass

calls = []
def handler(sig, frame):
    calls.append(time.monotonic())
    if {raising!r}:
        raise Alarm()

signal.signal(signal.SIGALRM, handler)
writer = None
if not {raising!r}:
    # A writer that turns up only after a few alarms have interrupted the
    # open. Without it a raising handler is the only way out of the open.
    writer = subprocess.Popen(["sh", "-c", "sleep 0.7; cat \\"$0\\" > fifo.dat", {map!r}])
signal.setitimer(signal.ITIMER_REAL, 0.2, 0.2)
out = {{}}
try:
    out["value"] = m.readfof2(*{lookup!r}, "fifo.dat")
except BaseException as e:
    out["error"] = type(e).__name__
signal.setitimer(signal.ITIMER_REAL, 0)
out["alarms"] = len(calls)
if writer is not None:
    writer.wait()
sys.stdout.flush()
print("RESULT " + json.dumps(out))
"""

# A position and the geometry of the global map.
LOOKUP = (10.0, 20.0, 73, 145, 90.0, -90.0, 2.5, 180.0, -180.0, 2.5)


@pytest.fixture
def fifo_cwd(data_dir, tmp_path):
    os.mkfifo(tmp_path / "fifo.dat")
    return tmp_path


def run(cwd, raising, data_dir):
    r = run_py(PROGRAM.format(raising=raising, map=str(data_dir / MAP), lookup=LOOKUP),
               cwd=cwd, timeout=60)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    result = json.loads(lines[-1].split("RESULT ", 1)[1])
    return result, lines[:-1]


def test_interrupted_open_is_tried_again(fifo_cwd, data_dir):
    import DensoraIonosonde as m
    want = m.readfof2(*LOOKUP, str(data_dir / MAP))
    got, printed = run(fifo_cwd, False, data_dir)
    assert got.get("value") == want, got
    assert got["alarms"] >= 2
    assert printed == []


def test_signal_handler_that_raises_stops_the_open(fifo_cwd, data_dir):
    got, printed = run(fifo_cwd, True, data_dir)
    assert got.get("error") == "Alarm", got
    assert got["alarms"] == 1
    assert printed == []
