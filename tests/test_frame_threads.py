"""The module lock under concurrency: a fork while another thread is inside a
routine, native entry points (`_cpointer`) racing Python calls, and Ctrl-C
during a long call or a wait for the module. Behaviour that depends on
process-wide state runs in a fresh interpreter."""
import contextlib
import ctypes
import math
import sys
import threading

import numpy as np
import pytest

import Densora

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX fork and signals")

# A thread parks inside a routine (a flux above 193 writes the warning lines
# to a sys.stdout that blocks), another forks; the child's calls must work
# at once with a state as good as new.
FORK_SCRIPT = r"""
import os, sys, threading, time
import {module} as mod

entered = threading.Event()

class Stalling:
    def write(self, s):
        if not entered.is_set():
            entered.set()
            time.sleep(1)
        return len(s)
    def flush(self):
        pass

expected = mod.densora(300.0, 10.0, 20.0, 4, 150.0, 12.0)
real_stdout = sys.stdout
sys.stdout = Stalling()
worker = threading.Thread(target=mod.densora, args=(300.0, 0.0, 0.0, 7, 250.0, 3.0))
worker.start()
entered.wait()
r, w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(r)
    value = mod.densora(300.0, 10.0, 20.0, 4, 150.0, 12.0)
    os.write(w, repr(value).encode())
    os._exit(0)
os.close(w)
deadline = time.monotonic() + 5
while time.monotonic() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.01)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    raise SystemExit("child blocked")
took = time.monotonic() - (deadline - 5)
child = float(os.read(r, 100).decode())
worker.join()
sys.stdout = real_stdout
print(child == expected, took < 1.0, child, expected, took)
"""


@pytest.mark.parametrize("module", ["Densora", "slantDensora"])
def test_fork_while_a_routine_runs(module, data_cwd, fresh):
    r = fresh(FORK_SCRIPT.format(module=module), cwd=data_cwd, timeout=60)
    assert r.returncode == 0, r.stderr + r.stdout
    assert r.stdout.split()[:2] == ["True", "True"], r.stdout


# A call waiting for the module while another thread's routine is parked in a
# slow sys.stdout.write: Ctrl-C ends the wait.
WAITING_SCRIPT = r"""
import sys, threading, time
import Densora

class Slow:
    def write(self, s):
        inside.set()
        time.sleep(3)
        return len(s)

inside = threading.Event()
sys.stdout = Slow()
worker = threading.Thread(target=Densora.densora, args=(300.0, 0.0, 0.0, 7, 250.0, 3.0), daemon=True)
worker.start()
inside.wait()
sys.stderr.write("waiting\n"); sys.stderr.flush()
try:
    Densora.fexp(1.0)
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "interrupted"
sys.stderr.write(outcome + "\n"); sys.stderr.flush()
"""


def test_sigint_ends_a_wait_for_the_module(data_cwd):
    import os
    import signal
    import subprocess
    import time

    child = subprocess.Popen([sys.executable, "-c", WAITING_SCRIPT], cwd=data_cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stderr.readline() == "waiting\n"
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        outcome = child.stderr.readline().strip()
        took = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    assert outcome == "interrupted"
    assert took < 1.0


def _native(routine, nargs_double, nargs_int_positions=()):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    types = [ctypes.POINTER(ctypes.c_int) if k in nargs_int_positions else ctypes.POINTER(ctypes.c_double)
             for k in range(nargs_double)]
    return ctypes.CFUNCTYPE(ctypes.c_double, *types)(get(routine._cpointer, None))


def _densora_native():
    return _native(Densora.densora, 6, nargs_int_positions=(3,))


def _call_native(fn, h, lat, lon, mth, flx, ut):
    d = ctypes.c_double
    return fn(ctypes.byref(d(h)), ctypes.byref(d(lat)), ctypes.byref(d(lon)),
              ctypes.byref(ctypes.c_int(mth)), ctypes.byref(d(flx)), ctypes.byref(d(ut)))


def test_native_entries_race_python_calls(data_cwd):
    # Each month switches the model's epoch caches: unserialised callers
    # would read another month's coefficients.
    points = [(250.0 + 10 * m, 5.0 * m - 30, 20.0 * m, m, 80.0 + 8 * m, 2.0 * m) for m in range(1, 13)]
    expected = [Densora.densora(*p) for p in points]
    native = _densora_native()
    wrong = []

    def run(call, offset):
        for i in range(300):
            k = (i + offset) % len(points)
            v = call(*points[k])
            if v != expected[k]:
                wrong.append((k, v))

    threads = [threading.Thread(target=run, args=(lambda *p: _call_native(native, *p), k)) for k in range(4)]
    threads += [threading.Thread(target=run, args=(Densora.densora, 5 + k)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


# A native caller that keeps the interpreter lock (ctypes.PYFUNCTYPE) while
# a Python call of the module, in another thread, waits for it in a slow
# sys.stdout.write: the native entry must wait for the module without the
# interpreter lock, or neither ends.
HOLDING_CALLER_SCRIPT = r"""
import contextlib, ctypes, threading, time
import Densora

class Slow:
    def write(self, s):
        inside.set()
        time.sleep(0.2)
        return len(s)

inside = threading.Event()
get = ctypes.pythonapi.PyCapsule_GetPointer
get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
pd, pi = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int)
native = ctypes.PYFUNCTYPE(ctypes.c_double, pd, pd, pd, pi, pd, pd)(get(Densora.densora._cpointer, None))
args = [ctypes.byref(ctypes.c_double(v)) for v in (300.0, 0.0, 0.0)]
args += [ctypes.byref(ctypes.c_int(4)), ctypes.byref(ctypes.c_double(150.0)), ctypes.byref(ctypes.c_double(12.0))]
expected = Densora.densora(300.0, 0.0, 0.0, 4, 150.0, 12.0)
with contextlib.redirect_stdout(Slow()):
    worker = threading.Thread(target=Densora.densora, args=(300.0, 0.0, 0.0, 7, 250.0, 3.0))
    worker.start()
    inside.wait()
    value = native(*args)
    worker.join()
print(value == expected)
"""


def test_native_caller_holding_the_interpreter_lock(data_cwd, fresh):
    r = fresh(HOLDING_CALLER_SCRIPT, cwd=data_cwd, timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["True"]


def test_native_entry_leaves_no_python_error(data_cwd, monkeypatch):
    class Failing:
        def write(self, s):
            raise OSError("stream closed")

    native = _densora_native()
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reported.append(u.exc_type))
    with contextlib.redirect_stdout(Failing()):
        value = _call_native(native, 300.0, 0.0, 0.0, 4, 250.0, 12.0)  # writes the flux warning
    assert math.isnan(value)
    assert reported == [OSError]
    # The module is free and unharmed afterwards.
    assert _call_native(native, 300.0, 0.0, 0.0, 4, 150.0, 12.0) == Densora.densora(300.0, 0.0, 0.0, 4, 150.0, 12.0)


# A call of several seconds on one thread, interrupted from outside (the
# routine holds the interpreter lock: no thread of its own could signal).
INTERRUPT_SCRIPT = r"""
import sys, time
import numpy as np
import DensoraVectorInput as mod

small = [np.array([10.0, -40.0]), np.array([20.0, 100.0]), np.array([300.0, 150.0])]
before = mod.vectorinput(4, 12.0, 150.0, *small)
n = 3_000_000
lat = np.linspace(-80, 80, n)
lon = np.linspace(-180, 180, n)
hgt = np.full(n, 300.0)
print("ready", flush=True)
try:
    mod.vectorinput(4, 12.0, 150.0, lat, lon, hgt)
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "interrupted"
print(outcome, flush=True)
after = mod.vectorinput(4, 12.0, 150.0, *small)
print(all(np.array_equal(a, b) for a, b in zip(before, after)))
"""


def test_sigint_stops_a_long_call(data_cwd):
    import os
    import signal
    import subprocess
    import time

    env = dict(os.environ, DENSORA_NUM_THREADS="1")
    child = subprocess.Popen([sys.executable, "-c", INTERRUPT_SCRIPT], cwd=data_cwd, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        outcome = child.stdout.readline().strip()
        took = time.monotonic() - sent
        same_state = child.stdout.readline().strip()
        child.wait(timeout=60)
    finally:
        child.kill()
    assert (outcome, same_state) == ("interrupted", "True"), child.stderr.read()
    assert took < 1.0
