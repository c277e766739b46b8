// Running a routine: the module lock (one routine of a module at a time,
// from Python or from native code, fork-safe), the polling for signals
// during long loops, the translation of C++ failures into Python
// exceptions. The only file that touches the lock.
#pragma once
#include "binding/frame/compiled.hpp"

namespace densora::binding {

// Sets up the module lock and its fork handler (at import).
bool init_module_lock();

// Runs `c` over its argument slots with the module held; its loops stop
// with KeyboardInterrupt (or whatever a signal handler raised) soon after a
// signal. False with a Python error set when the routine failed or the
// module could not be entered.
bool run(const Compiled& c, void** slots, double& value, bool& has_value);

}  // namespace densora::binding
