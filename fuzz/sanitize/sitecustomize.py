"""Start-up hook of the sanitizer run (on PYTHONPATH, with fuzz/sanitize/python).

- Children inherit no LD_PRELOAD: tools such as the compiler run unsanitized;
  Python children go through the wrapper again (sys.executable).
- Leaks are checked while the interpreter is still whole (an atexit hook runs
  before any module is torn down): everything the interpreter and NumPy hold
  is reachable then, so what is reported was lost by someone. The check at
  the very end of the process (leak_check_at_exit) is off: by then the
  interpreter has freed its own containers and everything they held looks
  lost. A leak ends the process with status 23, like the sanitizer itself.
"""
import atexit
import ctypes
import os
import sys

_wrapper = os.environ.get("DENSORA_SAN_WRAPPER")
if _wrapper and os.environ.get("LD_PRELOAD"):
    os.environ.pop("LD_PRELOAD", None)
    sys.executable = _wrapper


def _leak_check():
    # Worker processes of process pools (Dask's among them) end while their
    # threads still run: what only those threads hold is reported although
    # it is in use. The suite's own processes are checked.
    mp = sys.modules.get("multiprocessing")
    if mp is not None and mp.parent_process() is not None:
        return
    try:
        check = ctypes.CDLL(None).__lsan_do_recoverable_leak_check
    except (OSError, AttributeError):
        return
    import gc

    gc.collect()
    if check():
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(23)


if "detect_leaks=1" in os.environ.get("ASAN_OPTIONS", ""):
    atexit.register(_leak_check)
