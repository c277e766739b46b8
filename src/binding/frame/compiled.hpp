// What the frame derives from a module's table once, at import: the routines
// with their Python argument order, and the module's own error type. Shared
// by the frame's files; declarations only.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "binding/frame/pyapi.hpp"
#include "binding/frame/table.hpp"

namespace densora::binding {

// Fixed capacities of one call's argument slots (checked when compiling).
constexpr int max_args = 24;
constexpr int max_texts = 4;
constexpr int max_text_len = 130;

// A routine with everything derived from its table entry.
struct Compiled {
  const RoutineSpec* table = nullptr;
  std::string qual;                  // Module.routine
  std::vector<std::string> kwnames;  // Python order
  std::vector<int> py_order;         // table indices: required, then optional
  int n_required = 0;
  std::vector<int> py_pos;           // per table index: index in py_order, -1 hidden
  std::vector<int> conv;             // conversion order of the non-hidden args
  std::string doc;
  PyObject* capsule = nullptr;       // _cpointer, routines with a value only
  PyObject* name = nullptr;          // __name__ where the module shows it
};

// The module this copy of the frame serves (each module links its own).
struct ModuleGlobals {
  const ModuleSpec* table = nullptr;
  PyObject* error = nullptr;  // "<module>.error"
};
extern ModuleGlobals module_globals;

inline bool is_array(Kind k) { return k == Kind::array_d || k == Kind::array_i; }
inline int type_num(Kind k) { return k == Kind::array_i ? NPY_INT : NPY_DOUBLE; }

inline int find_arg(const RoutineSpec& r, const char* name) {
  for (std::size_t i = 0; i < r.args.size(); ++i)
    if (std::strcmp(r.args[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace densora::binding
