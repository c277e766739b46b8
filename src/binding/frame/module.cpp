// Module creation: checks each routine of the table and derives its Python
// argument order and conversion order (a mistake names the routine and the
// argument), then makes the module with its routines, blocks, error type
// and doc text. Runs once, at import.
#define DENSORA_FRAME_IMPORTS_NUMPY
#include "binding/frame/pyapi.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "binding/frame/compiled.hpp"
#include "binding/frame/doc.hpp"
#include "binding/frame/objects.hpp"
#include "binding/frame/run.hpp"

namespace densora::binding {

namespace {

std::string arg_error(const RoutineSpec& r, const ArgSpec& a, const std::string& what) {
  return std::string("argument ") + a.name + " of " + r.name + ": " + what;
}

// Per-argument rules the frame relies on; empty when all hold.
std::string check_args(const RoutineSpec& r) {
  // The count includes hidden arguments, since r.args holds those too.
  if (r.args.size() > static_cast<std::size_t>(max_args))
    return std::string(r.name) + " has more than " + std::to_string(max_args) + " arguments";
  int n_texts = 0;
  for (std::size_t k = 0; k < r.args.size(); ++k) {
    const ArgSpec& a = r.args[k];
    // Looking only at earlier entries compares each pair once, and the later of two equal names is
    // the one reported. Names must be unique because defaults, bounds and the conversion order
    // refer to arguments by name.
    for (std::size_t j = 0; j < k; ++j)
      if (std::string_view(r.args[j].name) == a.name) return arg_error(r, a, "named twice");
    if (a.kind == Kind::text && a.text_len > max_text_len)
      return arg_error(r, a, "longer than " + std::to_string(max_text_len) + " characters");
    // The test of the kind comes first, so n_texts rises only for text arguments. With a limit of
    // 2, the third one would be reported.
    if (a.kind == Kind::text && ++n_texts > max_texts)
      return arg_error(r, a, "more than " + std::to_string(max_texts) + " text arguments");
    // An optional argument defaults to the length of another argument, which must therefore be an
    // array the caller passes. The negative index is ruled out before it is used as a subscript.
    if (a.optional) {
      const int def = find_arg(r, a.default_of);
      if (def < 0 || r.args[def].hidden || !is_array(r.args[def].kind))
        return arg_error(r, a, std::string("its default len(") + a.default_of +
                                   ") names no input array");
    }
    // A bound without a name refers to no argument and is skipped. compile() later subscripts with
    // the index of a named bound and reads its default_of untested, which is sound only because
    // this loop has run.
    for (const Dim& d : a.dims) {
      if (!d.name) continue;
      const int dim = find_arg(r, d.name);
      if (dim < 0 || !r.args[dim].optional)
        return arg_error(r, a, std::string("bound ") + d.name + " is no optional dimension");
    }
  }
  return {};
}

// Python argument order and conversion order from the function's order.
std::string compile(const ModuleSpec& table, const RoutineSpec& r, Compiled& c) {
  c.table = &r;
  c.qual = std::string(table.name) + "." + r.name;
  if (std::string e = check_args(r); !e.empty()) return e;
  const int n = static_cast<int>(r.args.size());
  // Two passes put required arguments before optional ones, each group in table order. For a table
  // n (optional), a, b this gives py_order 1, 2, 0, with n_required 2 and py_pos 2, 0, 1.
  for (int k = 0; k < n; ++k)
    if (!r.args[k].hidden && !r.args[k].optional) c.py_order.push_back(k);
  c.n_required = static_cast<int>(c.py_order.size());
  for (int k = 0; k < n; ++k)
    if (r.args[k].optional) c.py_order.push_back(k);
  // This is the inverse of py_order; hidden arguments keep -1, as Python never passes them.
  c.py_pos.assign(n, -1);
  for (std::size_t p = 0; p < c.py_order.size(); ++p) c.py_pos[c.py_order[p]] = static_cast<int>(p);

  for (int k : c.py_order) c.kwnames.emplace_back(r.args[k].name);

  // Conversion order: the table's own, else Python order with optional
  // dimensions right after their array and arrays bounded by them after that.
  std::vector<bool> placed(n, false);
  // Hidden and already placed arguments are ignored, so each index enters conv at most once and
  // the passes below may offer the same one again.
  auto place = [&](int k) {
    if (k >= 0 && !placed[k] && !r.args[k].hidden) {
      placed[k] = true;
      c.conv.push_back(k);
    }
  };
  // The table's order may be partial: what it names goes first, and the passes below add the rest.
  for (const char* name : r.order) {
    const int k = find_arg(r, name);
    if (k < 0) return std::string("conversion order of ") + r.name + " names " + name +
                      ", which is no argument";
    place(k);
  }
  std::vector<int> deferred;
  for (int k : c.py_order) {
    if (placed[k]) continue;
    const ArgSpec& a = r.args[k];
    if (a.optional) continue;
    // An array waits if one of its bounds takes its default from a different array and is not
    // placed yet. The array that gives the default must not wait for its own dimension, or neither
    // could go first. With a(n), b(n) and n defaulting to len(a), a is placed and b deferred, then
    // n and b follow: a, n, b.
    bool waits = false;
    for (const Dim& d : a.dims) {
      if (!d.name) continue;
      const int dim = find_arg(r, d.name);
      if (std::strcmp(r.args[dim].default_of, a.name) != 0 && !placed[dim]) waits = true;
    }
    if (waits)
      deferred.push_back(k);
    else
      place(k);
  }
  for (int k : c.py_order)
    if (r.args[k].optional) place(k);
  for (int k : deferred) place(k);
  // An optional dimension must come after the array that defines it.
  for (std::size_t p = 0; p < c.conv.size(); ++p) {
    const ArgSpec& a = r.args[c.conv[p]];
    if (!a.optional) continue;
    const int def = find_arg(r, a.default_of);
    if (std::find(c.conv.begin(), c.conv.begin() + p, def) == c.conv.begin() + p)
      return arg_error(r, a, std::string("converted before ") + a.default_of +
                                 ", which gives its default");
  }
  return {};
}

}  // namespace

// Returns a new reference, or null with a Python exception set; on an early return m drops the
// half-built module. The table must outlive the module, since the globals, the compiled entries
// and the blocks keep pointers into it.
PyObject* make_module(const ModuleSpec& table) {
  // Python keeps a pointer to the definition, so it must be static. The size -1 says that the
  // module's state lives in globals, which rules out sub-interpreters.
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, table.name, nullptr, -1, nullptr,
                            nullptr, nullptr, nullptr, nullptr};
  Ref m(PyModule_Create(&def));
  if (!m) return nullptr;
  // This loads NumPy's function table, without which no PyArray call may be made. PyErr_Print
  // shows and clears the underlying error before the ImportError is set.
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
    return nullptr;
  }
  if (PyErr_Occurred()) {
    PyErr_Format(PyExc_ImportError, "can't initialize module %s (failed to import numpy)",
                 table.name);
    return nullptr;
  }
  // The types must be ready before new_routine and new_block allocate objects of them.
  if (!ready_object_types() || !init_module_lock()) return nullptr;
  module_globals.table = &table;

  // Lives as long as the process, like the routine objects that point into
  // it: never destroyed, and reachable from this static for leak checkers.
  static std::vector<Compiled>* const compiled_table =
      new std::vector<Compiled>(table.routines.size());
  // The vector has its full size from the start and must not grow: a reallocation would leave the
  // pointers in order and in the routine objects dangling.
  std::vector<Compiled>& compiled = *compiled_table;
  std::vector<Compiled*> order;
  for (std::size_t k = 0; k < table.routines.size(); ++k) {
    const std::string problem = compile(table, table.routines[k], compiled[k]);
    if (!problem.empty()) {
      PyErr_Format(PyExc_ImportError, "routine table of %s: %s", table.name, problem.c_str());
      return nullptr;
    }
    compiled[k].doc = routine_doc(compiled[k], table.layout);
    order.push_back(&compiled[k]);
  }

  const std::string mdoc = module_doc(table, order);
  if (PyModule_AddStringConstant(m.get(), "__version__", "$Revision: $") < 0 ||
      PyModule_AddStringConstant(m.get(), "__doc__", mdoc.c_str()) < 0)
    return nullptr;
  const std::string error_name = std::string(table.name) + ".error";
  // PyErr_NewException needs a dotted name, module first, and fails without the dot.
  module_globals.error = PyErr_NewException(error_name.c_str(), nullptr, nullptr);
  if (!module_globals.error) return nullptr;

  for (Compiled* c : order) {
    PyObject* obj = new_routine(c);
    if (!obj) return nullptr;
    // PyModule_AddObject takes over the reference only on success, so a failure has to drop it
    // here. The same holds for the blocks below.
    if (PyModule_AddObject(m.get(), c->table->name, obj) < 0) {
      Py_DECREF(obj);
      return nullptr;
    }
  }
  // The routine objects already exist but read these fields through their entry, so filling them
  // now is enough. Routines that return no value are skipped, and routine_getattro then treats
  // _cpointer and __name__ as ordinary lookups.
  for (Compiled* c : order) {
    if (!c->table->returns_value) continue;
    c->capsule = PyCapsule_New(c->table->cpointer, nullptr, nullptr);
    if (!c->capsule) return nullptr;
    if (table.routine_names) {
      c->name = PyUnicode_FromString(c->table->name);
      if (!c->name) return nullptr;
    }
  }
  for (const BlockSpec& b : table.blocks) {
    PyObject* obj = new_block(b);
    if (!obj) return nullptr;
    if (PyModule_AddObject(m.get(), b.name, obj) < 0) {
      Py_DECREF(obj);
      return nullptr;
    }
  }
  return m.release();
}

}  // namespace densora::binding
