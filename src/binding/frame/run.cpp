// The module lock and the running of a routine.
//
// One routine of a module runs at a time: the model state is not re-entrant,
// and the interpreter lock alone does not serialise (it is dropped while a
// routine writes to sys.stdout or reads sys.stdin, and native callers run
// without it). Python calls and native entry points take the same lock.
//
// fork() copies a held lock into the child without the thread holding it.
// The child handler then gives the child a fresh lock and marks the module
// state for renewal: the routine that was running may have left it half
// written, so the next routine starts from a newly made state.
#include "binding/frame/run.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "binding/frame/console.hpp"
#include "binding/frame/model_error.hpp"
#include "core/errors.hpp"
#include "core/parallel.hpp"
#include "core/process.hpp"

namespace densora::binding {

ModuleGlobals module_globals;

namespace {

struct ModuleLock {
  std::atomic<std::timed_mutex*> busy{nullptr};
  std::atomic<std::thread::id> owner{};
  // Made in advance so that a fork's child needs no allocation.
  std::atomic<std::timed_mutex*> spare{nullptr};
  std::atomic<bool> renew{false};
  // The routine running was called from native code (set by its holder).
  std::atomic<bool> native{false};
};
ModuleLock lock_state;

void after_fork_in_child() {
  ModuleLock& l = lock_state;
  std::timed_mutex* busy = l.busy.load();
  if (busy == nullptr) return;
  // The forking thread itself inside a routine (through a callback) carries
  // on in the child and releases the lock as usual.
  if (l.owner.load() == std::this_thread::get_id()) return;
  if (busy->try_lock()) {
    busy->unlock();
    return;
  }
  std::timed_mutex* fresh = l.spare.exchange(nullptr);
  if (fresh == nullptr) return;  // no spare: nothing safe to do
  l.busy.store(fresh);           // the old one is abandoned, never unlocked
  l.owner.store(std::thread::id());
  l.native.store(false);
  l.renew.store(true);
}

// With the lock taken: the state left by a routine interrupted by a fork is
// replaced, and a spare lock is made for the next fork.
void after_enter() {
  ModuleLock& l = lock_state;
  l.owner.store(std::this_thread::get_id());
  if (l.renew.load(std::memory_order_relaxed) && l.renew.exchange(false) &&
      module_globals.table->renew_state) {
    try {
      module_globals.table->renew_state();
    } catch (...) {
      l.renew.store(true);  // tried again by the next routine
    }
  }
  if (l.spare.load() == nullptr) l.spare.store(new (std::nothrow) std::timed_mutex);
}

void leave() {
  ModuleLock& l = lock_state;
  l.owner.store(std::thread::id());
  l.busy.load()->unlock();
}

// Waits for the lock without the interpreter lock, looking for pending
// signals now and then so that Ctrl-C ends the wait.
bool enter_from_python(const Compiled& c) {
  ModuleLock& l = lock_state;
  if (l.owner.load() == std::this_thread::get_id()) {
    PyErr_Format(PyExc_RuntimeError,
                 "%s called while another routine of the module is running "
                 "on this thread", c.qual.c_str());
    return false;
  }
  std::timed_mutex* busy = l.busy.load();
  while (!busy->try_lock()) {
    bool got = false;
    Py_BEGIN_ALLOW_THREADS
    got = busy->try_lock_for(std::chrono::milliseconds(50));
    Py_END_ALLOW_THREADS
    if (got) break;
    if (PyErr_CheckSignals() < 0) return false;
  }
  after_enter();
  return true;
}

// The interrupt poll of a routine called from Python (the interpreter lock
// is held): runs the signal handlers; a handler that raised (Ctrl-C's
// KeyboardInterrupt) stops the loop, its exception pending.
bool signal_raised(void*) { return PyErr_CheckSignals() < 0; }

}  // namespace

bool init_module_lock() {
  ModuleLock& l = lock_state;
  if (l.busy.load() != nullptr) return true;  // a module is made once
  l.busy.store(new (std::nothrow) std::timed_mutex);
  l.spare.store(new (std::nothrow) std::timed_mutex);
  if (l.busy.load() == nullptr || l.spare.load() == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  if (!densora::process::after_fork_in_child(after_fork_in_child)) {
    PyErr_SetString(PyExc_ImportError, "cannot register the fork handler");
    return false;
  }
  return true;
}

bool run(const Compiled& c, void** slots, double& value, bool& has_value) {
  if (!enter_from_python(c)) return false;
  struct Leave {
    ~Leave() { leave(); }
  } leave_at_end;
  StdoutBatch lines;
  try {
    densora::ScopedInterruptPoll poll(signal_raised, nullptr);
    value = c.table->invoke(slots, has_value);
    lines.finish();
    // A handler may have raised at the last poll of a loop that then ended.
    return !PyErr_Occurred();
  } catch (const densora::Interrupted&) {
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const PythonErrorPending&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "output stream failed");
  } catch (const densora::Error& e) {
    raise_model_error(e);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return false;
}

// ------------------------------------------------------ native entries --

NativeEntry::NativeEntry() noexcept {
  ModuleLock& l = lock_state;
  std::timed_mutex* busy = l.busy.load();
  if (busy == nullptr || l.owner.load() == std::this_thread::get_id()) return;
  if (!busy->try_lock()) {
    // A caller holding the interpreter lock (ctypes.PyDLL) lets it go while
    // waiting: the routine running may need it to write its messages.
    PyThreadState* saved = nullptr;
    if (Py_IsInitialized() && PyGILState_Check()) saved = PyEval_SaveThread();
    busy->lock();
    if (saved) PyEval_RestoreThread(saved);
  }
  after_enter();
  l.native.store(true);
  entered_ = true;
}

NativeEntry::~NativeEntry() {
  if (!entered_) return;
  lock_state.native.store(false);
  leave();
}

void python_error_raised() {
  // Inside a native entry point nobody receives the error: it is reported
  // as unraisable, as the interpreter does for errors in callbacks. (Only
  // the thread holding the module runs its routines, so the flag is its.)
  if (lock_state.native.load() && PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
}

}  // namespace densora::binding
