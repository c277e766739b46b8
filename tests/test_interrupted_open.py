"""A file that is a FIFO blocks its open until the other end comes (a map
waiting for its writer, the slant report "fort.16" for its reader); a signal
arriving meanwhile interrupts the open. The open is then tried again, unless
the signal's Python handler raised: that exception comes out at once, with no
"cannot open" line; so does Ctrl-C for the Model's readers. Runs in a fresh
interpreter (signal handlers, alarms)."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import link_data, run_py

MAP = "maps/foF2_assim_IS_SCM_2015-005-07-00.dat"
# A position and the geometry of the global map.
LOOKUP = (10.0, 20.0, 73, 145, 90.0, -90.0, 2.5, 180.0, -180.0, 2.5)
RAY = (45.0, 15.0, 100.0, 45.1, 15.1, 400.0, 15, 4, 2000, 12.0, 150.0)

# module, FIFO, call, the other end (run by sh after a delay; $0 is the map)
CASES = {
    "map": ("DensoraIonosonde", "fifo.dat", f"m.readfof2(*{LOOKUP!r}, 'fifo.dat')",
            'cat "$0" > fifo.dat'),
    "report": ("slantDensora", "fort.16", f"m.slantdensora(*{RAY!r})",
               "cat fort.16 > got.txt"),
}

PROGRAM = """
import json, os, signal, subprocess, sys
import {module} as m

class Alarm(Exception):
    pass

calls = []
def handler(sig, frame):
    calls.append(sig)
    if {raising!r}:
        raise Alarm()

signal.signal(signal.SIGALRM, handler)
other = None
if not {raising!r}:
    # The other end turns up only after a few alarms have interrupted the
    # open. Without it a raising handler is the only way out of the open.
    other = subprocess.Popen(["sh", "-c", "sleep 0.7; " + {other!r}, {map!r}])
signal.setitimer(signal.ITIMER_REAL, 0.2, 0.2)
out = {{}}
try:
    out["value"] = {call}
except BaseException as e:
    out["error"] = type(e).__name__
signal.setitimer(signal.ITIMER_REAL, 0)
out["alarms"] = len(calls)
if other is not None:
    other.wait()
sys.stdout.flush()
print("RESULT " + json.dumps(out))
"""


def run(case, raising, data_dir, cwd):
    module, fifo, call, other = CASES[case]
    pytest.importorskip(module)
    os.mkfifo(cwd / fifo)
    r = run_py(PROGRAM.format(module=module, raising=raising, other=other, call=call,
                              map=str(data_dir / MAP)), cwd=cwd, timeout=60)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    return json.loads(lines[-1].split("RESULT ", 1)[1]), lines[:-1]


@pytest.fixture
def work(data_dir, tmp_path):
    link_data(data_dir, tmp_path, ["modip.asc", "R12.dat"] + [f"ccir{m + 10}.asc" for m in range(1, 13)])
    return tmp_path


@pytest.mark.parametrize("case", sorted(CASES))
def test_interrupted_open_is_tried_again(case, work, data_dir, tmp_path_factory):
    # The same call on a plain file.
    plain = tmp_path_factory.mktemp("plain")
    link_data(work, plain, sorted(os.listdir(work)))
    os.symlink(data_dir / MAP, plain / "fifo.dat")
    module, fifo, call, _ = CASES[case]
    r = run_py(f"import {module} as m\nprint(repr({call}))", cwd=plain)
    assert r.returncode == 0, r.stderr
    want = float(r.stdout.split()[-1])

    got, printed = run(case, False, data_dir, work)
    assert got.get("value") == want, got
    assert got["alarms"] >= 2  # the handler ran while the open waited
    assert printed == []
    if case == "report":
        assert (work / "got.txt").read_text() == (plain / "fort.16").read_text()


@pytest.mark.parametrize("case", sorted(CASES))
def test_signal_handler_that_raises_stops_the_open(case, work, data_dir):
    got, printed = run(case, True, data_dir, work)
    assert got.get("error") == "Alarm", got
    assert got["alarms"] == 1
    assert printed == []
    assert not [n for n in os.listdir(work) if n.endswith(".tmp")]


# ------------------------------------------------ Ctrl-C, the modern face --

WAITING = """
import signal, sys
# The parent may ignore SIGINT (a shell's background job): Python's own
# handler is then not installed at start.
signal.signal(signal.SIGINT, signal.default_int_handler)
from densora_tools import Model, read_map
print("opening", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


@pytest.mark.parametrize("call", ["read_map('map.dat')", "Model('data')"])
def test_ctrl_c_stops_an_open_of_a_fifo_nobody_writes(call, data_dir, tmp_path):
    pytest.importorskip("_densora_model")
    os.mkfifo(tmp_path / "map.dat")
    (tmp_path / "data").mkdir()
    link_data(data_dir, tmp_path / "data", [f"ccir{m + 10}.asc" for m in range(1, 13)])
    os.mkfifo(tmp_path / "data" / "modip.asc")
    p = subprocess.Popen([sys.executable, "-c", WAITING.format(call=call)], cwd=tmp_path,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline() == "opening\n"
        time.sleep(0.5)  # into the open, which waits for a writer
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=10)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert (p.returncode, out) == (0, "KeyboardInterrupt\n"), err
