// The generic binding frame: builds a module from its table, parses and
// converts a call's arguments, runs the routine, hands back results, and
// generates every doc text. Nothing here knows a particular routine.
#define DENSORA_FRAME_IMPORTS_NUMPY
#include "binding/frame/pyapi.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "binding/frame/convert.hpp"
#include "binding/frame/table.hpp"
#include "core/errors.hpp"

namespace densora::binding {

namespace {

// These limits size the fixed stack arrays in call(), and compile() refuses a table that exceeds
// them. Raising a limit here is enough to admit larger routines, at the price of more stack for
// each call.
constexpr int max_args = 24;
constexpr int max_texts = 4;
// The buffers are declared one char longer than this, because to_text writes a terminating zero
// after the padded text.
constexpr int max_text_len = 130;

// ---------------------------------------------------------------- state --

// One per extension module (the frame is linked into each).
struct ModuleRuntime {
  // Set by make_module and kept as a bare pointer, so the table has to outlive the module.
  // block_setattro reads the module name from it for its message.
  const ModuleSpec* table = nullptr;
  // An owned reference, created in make_module before a routine can be called. It is the fallback
  // type for failed argument conversions that leave no Python error pending.
  PyObject* error = nullptr;  // "<module>.error"
  // Serialises routines of this module: the interpreter lock can be dropped
  // inside a routine (writing to sys.stdout), and the model state must not
  // be entered twice.
  std::mutex busy;
  // Holds the id of the thread inside a routine, and the default id, which matches no running
  // thread, while the module is free.
  std::atomic<std::thread::id> owner{};
};
ModuleRuntime runtime;

// A routine with everything derived from its table entry.
struct Compiled {
  // The index vectors translate between two numberings. With table arguments a (hidden), b, k1
  // (optional) and c, py_order is {1,3,2}, n_required is 2 and py_pos is {-1,0,2,1}.
  const RoutineSpec* table = nullptr;
  std::string qual;          // Module.routine
  std::vector<std::string> kwnames;  // Python order
  std::vector<int> py_order;  // table indices: required, then optional
  int n_required = 0;
  std::vector<int> py_pos;    // per table index: index in py_order, -1 hidden
  std::vector<int> conv;      // conversion order of the non-hidden args
  std::string doc;
  // Both stay null unless make_module fills them: the capsule for routines that return a value,
  // the name for those same routines when the table asks for names. routine_getattro tests for
  // null before handing them out.
  PyObject* capsule = nullptr;
  PyObject* name = nullptr;
};

bool is_array(Kind k) { return k == Kind::array_d || k == Kind::array_i; }
int type_num(Kind k) { return k == Kind::array_i ? NPY_INT : NPY_DOUBLE; }

// Linear search by exact name, where the first match wins. The result is -1 for an unknown name,
// which must be tested before it is used as an index.
int find_arg(const RoutineSpec& r, const char* name) {
  for (std::size_t i = 0; i < r.args.size(); ++i)
    if (std::strcmp(r.args[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

// -------------------------------------------------------------- doc texts --

std::string bounds_text(const ArgSpec& a) {
  std::string s = "(";
  for (std::size_t k = 0; k < a.dims.size(); ++k) {
    if (k) s += ",";
    // A null name marks a fixed extent. bound_value and create_hidden use the same test, so the
    // printed bound and the enforced one agree.
    s += a.dims[k].name ? std::string(a.dims[k].name) : std::to_string(a.dims[k].fixed);
  }
  return s + ")";
}

std::string array_text(const ArgSpec& a) {
  return "rank-" + std::to_string(a.dims.size()) + " array('" +
         (a.kind == Kind::array_i ? "i" : "d") + "') with bounds " + bounds_text(a);
}

std::string kind_text(const ArgSpec& a) {
  // Arrays of both element types reach the default branch, where array_text tells them apart.
  switch (a.kind) {
    case Kind::f64: return "input float";
    case Kind::i32: return "input int";
    case Kind::text: return "input string(len=" + std::to_string(a.text_len) + ")";
    default: return "input " + array_text(a);
  }
}

std::string result_text(const ArgSpec& a) {
  if (a.kind == Kind::f64) return "float";
  if (a.kind == Kind::i32) return "int";
  return array_text(a);
}

std::vector<std::string> result_names(const RoutineSpec& r) {
  std::vector<std::string> n;
  // call() builds its result in this same order, value first and hidden arguments next. Change the
  // two together, or the documented tuple no longer matches the returned one.
  if (r.returns_value) n.push_back(r.name);
  for (const auto& a : r.args)
    if (a.hidden) n.push_back(a.name);
  return n;
}

// `bracketed`: optional arguments as "[k1,m3]"; otherwise "k1=len(nq)".
std::string signature(const Compiled& c, bool bracketed) {
  const RoutineSpec& r = *c.table;
  std::string s;
  auto results = result_names(r);
  for (std::size_t k = 0; k < results.size(); ++k) s += (k ? "," : "") + results[k];
  if (!results.empty()) s += " = ";
  s += r.name;
  s += "(";
  for (int k = 0; k < c.n_required; ++k)
    s += (k ? "," : "") + std::string(r.args[c.py_order[k]].name);
  // py_order holds the required arguments first, so what remains after n_required is the optional
  // tail, and index n_required + k is the k-th optional one.
  const int n_opt = static_cast<int>(c.py_order.size()) - c.n_required;
  if (n_opt > 0) {
    if (c.n_required) s += ",";
    if (bracketed) s += "[";
    for (int k = 0; k < n_opt; ++k) {
      const ArgSpec& a = r.args[c.py_order[c.n_required + k]];
      s += (k ? "," : "") + std::string(a.name);
      // For k1 defaulting to the length of nq, this yields "k1=len(nq)" in the module text.
      if (!bracketed) s += "=len(" + std::string(a.default_of) + ")";
    }
    if (bracketed) s += "]";
  }
  return s + ")";
}

std::string routine_doc(const Compiled& c, DocLayout layout) {
  // Must run after compile(), which fills the order vectors that are read here.
  const RoutineSpec& r = *c.table;
  std::vector<const ArgSpec*> req, opt, res_hidden;
  for (int k = 0; k < c.n_required; ++k) req.push_back(&r.args[c.py_order[k]]);
  for (std::size_t k = c.n_required; k < c.py_order.size(); ++k)
    opt.push_back(&r.args[c.py_order[k]]);
  for (const auto& a : r.args)
    if (a.hidden) res_hidden.push_back(&a);
  const bool has_results = r.returns_value || !res_hidden.empty();
  std::string d;
  // The two layouts carry the same facts in the same sequence: signature, required arguments,
  // optional arguments, results. A section without entries is dropped together with its heading.
  if (layout == DocLayout::numpydoc) {
    d += signature(c, true) + "\n\nWrapper for ``" + r.name + "``.\n";
    if (!req.empty()) {
      d += "\nParameters\n----------\n";
      for (auto* a : req) d += std::string(a->name) + " : " + kind_text(*a) + "\n";
    }
    if (!opt.empty()) {
      d += "\nOther Parameters\n----------------\n";
      for (auto* a : opt)
        d += std::string(a->name) + " : input int, optional\n    Default: len(" +
             a->default_of + ")\n";
    }
    if (has_results) {
      d += "\nReturns\n-------\n";
      if (r.returns_value) d += std::string(r.name) + " : float\n";
      for (auto* a : res_hidden) d += std::string(a->name) + " : " + result_text(*a) + "\n";
    }
  } else {
    d += "Function signature:\n  " + signature(c, true) + "\n";
    if (!req.empty()) {
      d += "Required arguments:\n";
      for (auto* a : req) d += "  " + std::string(a->name) + " : " + kind_text(*a) + "\n";
    }
    if (!opt.empty()) {
      d += "Optional arguments:\n";
      for (auto* a : opt)
        d += "  " + std::string(a->name) + " := len(" + a->default_of + ") input int\n";
    }
    if (has_results) {
      d += "Return objects:\n";
      if (r.returns_value) d += "  " + std::string(r.name) + " : float\n";
      for (auto* a : res_hidden) d += "  " + std::string(a->name) + " : " + result_text(*a) + "\n";
    }
  }
  return d;
}

std::string member_bounds(const MemberSpec& m) {
  std::string s;
  for (std::size_t k = 0; k < m.dims.size(); ++k) s += (k ? "," : "") + std::to_string(m.dims[k]);
  return s;
}

std::string module_doc(const ModuleSpec& table, const std::vector<Compiled*>& routines) {
  std::string d = std::string("This module '") + table.name +
                  "' is auto-generated with f2py (version:2).\nFunctions:\n";
  // Prints the signature of a routine that has already been compiled; make_module therefore calls
  // this after its compile loop.
  for (const Compiled* c : routines) d += "  " + signature(*c, false) + "\n";
  if (!table.blocks.empty()) {
    d += "COMMON blocks:\n";
    for (const auto& b : table.blocks) {
      d += "  /" + std::string(b.name) + "/ ";
      for (std::size_t k = 0; k < b.members.size(); ++k) {
        const MemberSpec& m = b.members[k];
        d += (k ? "," : "") + std::string(m.name);
        if (!m.dims.empty()) d += "(" + member_bounds(m) + ")";
      }
      d += "\n";
    }
  }
  return d + ".";
}

// ------------------------------------------------------------- messages --

std::string arg_position(const Compiled& c, int index) {
  // Keywords are counted from the first optional argument. With two required arguments, position 3
  // gives 3 - 2 + 1 = 2, hence "2nd keyword", while position 1 gives "2nd argument". Hidden
  // arguments have position -1 and must not be passed in.
  const int p = c.py_pos[index];
  if (p < c.n_required) return ordinal(p + 1) + " argument";
  return ordinal(p - c.n_required + 1) + " keyword";
}

std::string scalar_message(const Compiled& c, int index, const char* type) {
  return c.qual + "() " + arg_position(c, index) + " (" + c.table->args[index].name +
         ") can't be converted to " + type;
}

std::string array_message(const Compiled& c, int index) {
  const ArgSpec& a = c.table->args[index];
  // Hidden arrays have no Python position, so the word "hidden" takes its place. create_hidden
  // relies on this when an allocation fails.
  const std::string where = a.hidden ? std::string("hidden") : arg_position(c, index);
  return "failed in converting " + where + " `" + a.name + "' of " + c.qual +
         " to C/Fortran array";
}

// ----------------------------------------------------------- exceptions --

void raise_model_error(const densora::Error& e) {
  // Messages quote file names and file contents, which need not be UTF-8:
  // undecodable bytes are shown escaped rather than losing the message.
  const char* what = e.what();
  Ref text(PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)),
                                "backslashreplace"));
  // If decoding itself failed, its own Python error is already pending and is left to stand.
  if (!text) return;
  switch (e.kind()) {
    case ErrorKind::value:
      PyErr_SetObject(PyExc_ValueError, text.get());
      return;
    case ErrorKind::eof:
      PyErr_SetObject(PyExc_EOFError, text.get());
      return;
    case ErrorKind::file_not_found:
    case ErrorKind::os: {
      PyObject* type = e.kind() == ErrorKind::file_not_found ? PyExc_FileNotFoundError
                                                            : PyExc_OSError;
      // The pair of number and text becomes the errno and strerror of the exception. "O" takes its
      // own reference, so the text may still be released at the end of this function.
      Ref value(Py_BuildValue("(iO)", e.errnum(), text.get()));
      if (value) PyErr_SetObject(type, value.get());
      return;
    }
  }
}

// Runs a routine with the module held; C++ failures become Python errors.
class Busy {
 public:
  bool enter(const Compiled& c) {
    const auto me = std::this_thread::get_id();
    // This test has to come before the lock: locking a std::mutex again on the thread that holds
    // it is undefined behaviour and usually hangs. It can happen when the output of a routine runs
    // Python code that calls back into the module.
    if (runtime.owner.load() == me) {
      PyErr_Format(PyExc_RuntimeError,
                   "%s called while another routine of the module is running "
                   "on this thread", c.qual.c_str());
      return false;
    }
    // The uncontended case keeps the interpreter lock. Otherwise it is released while waiting,
    // because the routine that holds the module may need it to write its output, and both threads
    // would then wait for each other.
    if (!runtime.busy.try_lock()) {
      Py_BEGIN_ALLOW_THREADS runtime.busy.lock();
      Py_END_ALLOW_THREADS
    }
    runtime.owner.store(me);
    // Set after the lock is taken, so that a refused entry does not unlock the module under the
    // outer routine.
    held_ = true;
    return true;
  }
  ~Busy() {
    if (held_) {
      // The owner is cleared before the unlock. In the reverse order another thread could take the
      // lock and store its id, and this store would then erase it.
      runtime.owner.store(std::thread::id());
      runtime.busy.unlock();
    }
  }

 private:
  bool held_ = false;
};

// On false a Python error is set and the value must not be used. Argument conversion happens
// before this point, so a __float__ method that calls another routine of the module does not meet
// the lock.
bool run(const Compiled& c, void** slots, double& value, bool& has_value) {
  // Declared outside the try block, so the module stays held while a handler turns the exception
  // into a Python error.
  Busy busy;
  if (!busy.enter(c)) return false;
  try {
    value = c.table->invoke(slots, has_value);
    return true;
  } catch (const PythonErrorPending&) {
    // The exception normally announces a Python error that is already set. A generic one is
    // supplied if there is none, since returning null without an error makes the interpreter raise
    // SystemError.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "output stream failed");
  } catch (const densora::Error& e) {
    raise_model_error(e);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand before the general
    // one to surface as MemoryError.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return false;
}

// ------------------------------------------------------------------ call --

// Trivial on purpose: a call initialises only the slots it uses.
struct Slot {
  // Which field counts depends on the argument's kind. A pointer to the field itself goes to the
  // routine for scalars, so a hidden scalar is written in place and read back from here.
  double d;
  int i;
  char* text;
  PyObject* array;  // owned
  // Tells bound_value whether an optional dimension has its value yet; without it an unset 0 would
  // look like a real extent.
  bool converted;
};

// Releases the arrays of the first n slots.
struct SlotGuard {
  Slot* slots;
  int n;
  ~SlotGuard() {
    // Slots without an array hold null, which Py_XDECREF ignores. This makes the guard correct on
    // an early return, with part of the arguments converted.
    for (int k = 0; k < n; ++k) Py_XDECREF(slots[k].array);
  }
};

// The value of a bound: fixed, or an optional dimension already resolved.
npy_intp bound_value(const Compiled& c, const Slot* slots, const Dim& d) {
  // The outcome depends on when it is asked. While nq is being converted, its own bound k1 is
  // still unset and counts as free; an array converted after k1 = 5 has to match 5. A negative k1
  // is treated as free too.
  if (!d.name) return d.fixed;
  const int k = find_arg(*c.table, d.name);
  if (k < 0 || !slots[k].converted) return -1;  // free
  return slots[k].i < 0 ? -1 : slots[k].i;
}

// Fills one slot or returns false with a Python error set. It must be called in conversion order,
// because optional dimensions read the slot of their array and arrays read the slots of their
// dimensions.
bool convert_arg(const Compiled& c, int index, PyObject* obj, Slot* slots,
                 char (*texts)[max_text_len + 1], int& n_texts) {
  const ArgSpec& a = c.table->args[index];
  Slot& s = slots[index];
  switch (a.kind) {
    case Kind::f64:
      if (!to_double(obj, s.d)) {
        raise_as(scalar_message(c, index, "double"), runtime.error);
        return false;
      }
      break;
    case Kind::i32:
      if (a.optional) {
        const int def = find_arg(*c.table, a.default_of);
        // The array is already in its slot, because compile() rejects an order in which a
        // dimension precedes the array that defines it. The size is the total number of elements.
        const npy_intp len = PyArray_SIZE(reinterpret_cast<PyArrayObject*>(slots[def].array));
        // A null object means that the caller left the argument out, so the array's length is used
        // once it is known to fit an int.
        if (obj == nullptr) {
          if (len > INT_MAX) {
            PyErr_Format(PyExc_OverflowError,
                         "%s() %s (%s): len(%s) does not fit in a 4-byte integer",
                         c.qual.c_str(), arg_position(c, index).c_str(), a.name,
                         a.default_of);
            return false;
          }
          s.i = static_cast<int>(len);
        } else {
          if (!to_int(obj, s.i)) {
            raise_as(scalar_message(c, index, "int"), runtime.error);
            return false;
          }
          // A smaller value is allowed and uses just part of the array; a larger one would let the
          // routine run past its end. With five elements, k1=5 passes and k1=6 fails.
          if (s.i > len) {
            const std::string check = std::string("(len(") + a.default_of + ")>=" + a.name +
                                      ") failed for " + arg_position(c, index) + " " + a.name;
            PyErr_Format(runtime.error, "%s: %s:%s=%d", check.c_str(), c.table->name,
                         a.name, s.i);
            return false;
          }
        }
      } else if (!to_int(obj, s.i)) {
        raise_as(scalar_message(c, index, "int"), runtime.error);
        return false;
      }
      break;
    case Kind::text: {
      // Each text argument takes the next free row. The index stays in range because compile()
      // limits the number of text arguments.
      s.text = texts[n_texts++];
      const int r = to_text(obj, s.text, a.text_len);
      // Code 0 still needs the message that names the argument, whereas -1 means the pending error
      // is final. Both then leave through the check that follows.
      if (r == 0) {
        raise_as("string_from_pyobj failed in converting " + arg_position(c, index) + " `" +
                     a.name + "' of " + c.qual + " to C string",
                 runtime.error);
      }
      if (r != 1) return false;
      break;
    }
    default: {
      std::vector<npy_intp> dims;
      dims.reserve(a.dims.size());
      // The extents are worked out at this moment, from the dimensions converted so far, which is
      // why the order in conv decides how strictly an array is checked.
      for (const Dim& d : a.dims) dims.push_back(bound_value(c, slots, d));
      bool through = false;
      Ref arr;
      if (!to_array(obj, type_num(a.kind), dims, arr, through)) {
        // A shape mismatch leaves no Python error pending, so raise_as falls back to the module's
        // error type; a failed NumPy conversion keeps its own type where that is possible.
        raise_as(array_message(c, index), runtime.error);
        return false;
      }
      // Ownership moves into the slot, and SlotGuard drops the reference when the call ends.
      s.array = arr.release();
      break;
    }
  }
  // Reached on success alone; the failing branches have returned by now.
  s.converted = true;
  return true;
}

// Runs after the visible arguments are converted, since the extents of a hidden array may name
// optional dimensions whose slots are read here.
bool create_hidden(const Compiled& c, int index, Slot* slots) {
  const ArgSpec& a = c.table->args[index];
  Slot& s = slots[index];
  s.converted = true;
  if (!is_array(a.kind)) return true;  // scalar output, starts at 0
  std::vector<npy_intp> dims;
  bool defined = true;
  for (const Dim& d : a.dims) {
    dims.push_back(d.name ? slots[find_arg(*c.table, d.name)].i : d.fixed);
    // Every extent has to be at least 1. With k1 = 0 and a fixed 3 the array is refused and the
    // message ends in "(0,3,)".
    defined = defined && dims.back() >= 1;
  }
  if (!defined) {
    std::string msg =
        "failed to create intent(cache|hide)|optional array-- must have defined "
        "dimensions but got (";
    for (npy_intp d : dims) msg += std::to_string(d) + ",";
    PyErr_SetString(PyExc_ValueError, (msg + ")").c_str());
    return false;
  }
  // The final argument asks for column-major storage, the layout to_array also produces for
  // inputs. The memory is zeroed, so elements the routine does not write read as 0.
  s.array = PyArray_ZEROS(static_cast<int>(dims.size()), dims.data(), type_num(a.kind), 1);
  if (!s.array) {
    raise_as(array_message(c, index), runtime.error);
    return false;
  }
  return true;
}

// Matches positional and keyword arguments to the Python signature, with the
// interpreter's usual messages for a wrong count or an unknown keyword.
bool parse(const Compiled& c, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
           PyObject** o) {
  // Checked first because o has room for max_args entries; once nargs is at most total, and
  // compile() has bounded total, the copy below stays inside it.
  const std::size_t total = c.py_order.size();
  if (nargs > total) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zu given)",
                 c.qual.c_str(), total, total == 1 ? "" : "s", nargs);
    return false;
  }
  for (std::size_t k = 0; k < nargs; ++k) o[k] = args[k];
  if (kwnames) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < nkw; ++j) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, j);
      std::size_t k = 0;
      // Names are compared with kwnames, which runs parallel to py_order, so k is the Python
      // position and can index o directly.
      for (; k < total; ++k)
        if (PyUnicode_CompareWithASCIIString(key, c.kwnames[k].c_str()) == 0) break;
      if (k == total) {
        PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key,
                     c.qual.c_str());
        return false;
      }
      // A filled entry means the value already came by position. For f(1, a=2) with a as the first
      // argument, the message reports position 1.
      if (o[k]) {
        PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)",
                     c.qual.c_str(), c.kwnames[k].c_str(), k + 1);
        return false;
      }
      // In the vectorcall layout the keyword values follow the positional ones in the same array,
      // in the order of the names.
      o[k] = args[nargs + j];
    }
  }
  // Optional entries may stay null; convert_arg reads that as a request for the default.
  for (int k = 0; k < c.n_required; ++k)
    if (!o[k]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)",
                   c.qual.c_str(), c.kwnames[k].c_str(), k + 1);
      return false;
    }
  return true;
}

// The steps build on each other: match the objects, convert them, create hidden outputs, collect
// pointers, run, pack results. A failure in any of them returns null with a Python error set, and
// the guard frees the arrays made so far.
PyObject* call(const Compiled& c, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
  const RoutineSpec& r = *c.table;
  const int n = static_cast<int>(r.args.size());
  PyObject* o[max_args];
  for (std::size_t k = 0; k < c.py_order.size(); ++k) o[k] = nullptr;
  if (!parse(c, args, nargs, kwnames, o)) return nullptr;

  Slot slots[max_args];
  for (int k = 0; k < n; ++k) slots[k] = Slot{0.0, 0, nullptr, nullptr, false};
  // Covers all n slots, so they have to be initialised before it is built; it would otherwise
  // release garbage pointers on an early exit.
  SlotGuard guard{slots, n};
  char texts[max_texts][max_text_len + 1];
  int n_texts = 0;
  // conv holds table indices while o is in Python order, so py_pos translates between them.
  for (int index : c.conv)
    if (!convert_arg(c, index, o[c.py_pos[index]], slots, texts, n_texts)) return nullptr;
  for (int index = 0; index < n; ++index)
    if (r.args[index].hidden && !create_hidden(c, index, slots)) return nullptr;

  void* ptrs[max_args];
  // The pointers go in table order, the native order of the arguments, and hidden ones take their
  // place among the rest.
  for (int index = 0; index < n; ++index) {
    const ArgSpec& a = r.args[index];
    Slot& s = slots[index];
    if (is_array(a.kind))
      ptrs[index] = PyArray_DATA(reinterpret_cast<PyArrayObject*>(s.array));
    else if (a.kind == Kind::text)
      ptrs[index] = s.text;
    else if (a.kind == Kind::i32)
      ptrs[index] = &s.i;
    else
      ptrs[index] = &s.d;
  }

  double value = 0;
  bool has_value = false;
  if (!run(c, ptrs, value, has_value)) return nullptr;

  // Function value first, then the hidden outputs in argument order.
  int n_results = has_value ? 1 : 0;
  for (int index = 0; index < n; ++index) n_results += r.args[index].hidden ? 1 : 0;
  if (n_results == 0) Py_RETURN_NONE;
  auto hidden_value = [&](int index) -> PyObject* {
    const ArgSpec& a = r.args[index];
    Slot& s = slots[index];
    if (is_array(a.kind)) {
      // The slot keeps its own reference until SlotGuard runs, so the caller needs a second one;
      // without it the returned array could be freed on the way out.
      Py_INCREF(s.array);
      return s.array;
    }
    if (a.kind == Kind::i32) return PyLong_FromLong(s.i);
    return PyFloat_FromDouble(s.d);
  };
  // A single result is returned bare and not as a tuple of one.
  if (n_results == 1) {
    if (has_value) return PyFloat_FromDouble(value);
    for (int index = 0; index < n; ++index)
      if (r.args[index].hidden) return hidden_value(index);
  }
  // Held in a Ref so that a failure below frees the tuple together with the items already stored.
  // Entries not yet set are null, which tuple deallocation accepts.
  Ref tuple(PyTuple_New(n_results));
  if (!tuple) return nullptr;
  int k = 0;
  if (has_value) {
    PyObject* v = PyFloat_FromDouble(value);
    if (!v) return nullptr;
    // PyTuple_SET_ITEM steals the reference to v, so there is no release here.
    PyTuple_SET_ITEM(tuple.get(), k++, v);
  }
  for (int index = 0; index < n; ++index) {
    if (!r.args[index].hidden) continue;
    PyObject* v = hidden_value(index);
    if (!v) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), k++, v);
  }
  return tuple.release();
}

// --------------------------------------------------------- routine type --

struct RoutineObject {
  PyObject_HEAD
  Compiled* c;
  // The interpreter finds this pointer through tp_vectorcall_offset, so it has to be set in every
  // instance before the object becomes visible.
  vectorcallfunc vectorcall;
};

PyObject* routine_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf,
                             PyObject* kwnames) {
  // nargsf may carry a flag bit beside the count, and PyVectorcall_NARGS removes it.
  return call(*reinterpret_cast<RoutineObject*>(self)->c, args,
              PyVectorcall_NARGS(nargsf), kwnames);
}

PyObject* routine_getattro(PyObject* self, PyObject* name) {
  Compiled* c = reinterpret_cast<RoutineObject*>(self)->c;
  const char* n = PyUnicode_AsUTF8(name);
  if (n == nullptr) return nullptr;
  // The generated text is served before the generic lookup, since it differs between routines
  // while a type's own __doc__ is shared by its instances.
  if (std::strcmp(n, "__doc__") == 0)
    return PyUnicode_FromStringAndSize(c->doc.data(), static_cast<Py_ssize_t>(c->doc.size()));
  // Without a capsule the test fails and the generic lookup raises the usual AttributeError, so
  // hasattr() tells the two sorts of routine apart.
  if (std::strcmp(n, "_cpointer") == 0 && c->capsule) {
    Py_INCREF(c->capsule);
    return c->capsule;
  }
  if (std::strcmp(n, "__name__") == 0 && c->name) {
    Py_INCREF(c->name);
    return c->name;
  }
  return PyObject_GenericGetAttr(self, name);
}

PyObject* routine_repr(PyObject* self) {
  return PyUnicode_FromFormat("<fortran %s>",
                              reinterpret_cast<RoutineObject*>(self)->c->qual.c_str());
}

PyTypeObject routine_type = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "fortran";
  t.tp_basicsize = sizeof(RoutineObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL;
  // Lets callers that go through tp_call reach the same vectorcall function, so argument handling
  // exists once. Slots left at zero are inherited when PyType_Ready runs.
  t.tp_call = PyVectorcall_Call;
  t.tp_vectorcall_offset = offsetof(RoutineObject, vectorcall);
  t.tp_getattro = routine_getattro;
  t.tp_repr = routine_repr;
  return t;
}();

// ----------------------------------------------------------- block type --

struct BlockObject {
  PyObject_HEAD
  const BlockSpec* table;
  // An owned dictionary for names that are not members, so that Python code can attach attributes
  // of its own to a block.
  PyObject* dict;  // ordinary attributes
};

const MemberSpec* find_member(const BlockSpec& b, const char* name) {
  for (const auto& m : b.members)
    if (std::strcmp(m.name, name) == 0) return &m;
  return nullptr;
}

int member_type(const MemberSpec& m) {
  return (m.kind == Kind::i32 || m.kind == Kind::array_i) ? NPY_INT : NPY_DOUBLE;
}

// Widens the table's extents to the integer type NumPy expects. A scalar member gives an empty
// vector, which produces a zero-dimensional array.
std::vector<npy_intp> member_dims(const MemberSpec& m) {
  return std::vector<npy_intp>(m.dims.begin(), m.dims.end());
}

std::string block_doc(const BlockSpec& b) {
  std::string d;
  for (const auto& m : b.members) {
    const char t = member_type(m) == NPY_INT ? 'i' : 'd';
    d += std::string(m.name) + " : '" + t + "'-" +
         (m.dims.empty() ? std::string("scalar") : "array(" + member_bounds(m) + ")") + "\n";
  }
  return d;
}

PyObject* block_getattro(PyObject* self, PyObject* name) {
  auto* b = reinterpret_cast<BlockObject*>(self);
  const char* n = PyUnicode_AsUTF8(name);
  if (n == nullptr) return nullptr;
  // Members are looked up before the dictionary, so an ordinary attribute cannot hide one.
  if (const MemberSpec* m = find_member(*b->table, n)) {
    std::vector<npy_intp> dims = member_dims(*m);
    // Builds a new view over the member's storage on each access, without copying. Writing through
    // the view changes the model's value at once, and a view kept by the caller shows later
    // changes made by routines.
    PyObject* arr = PyArray_New(&PyArray_Type, static_cast<int>(dims.size()), dims.data(),
                                member_type(*m), nullptr, m->data, 0,
                                NPY_ARRAY_FARRAY, nullptr);
    if (!arr) return nullptr;
    // PyArray_SetBaseObject steals a reference even when it fails, so the extra one is taken
    // first. The view then keeps the block object alive.
    Py_INCREF(self);
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), self) < 0) {
      Py_DECREF(arr);
      return nullptr;
    }
    return arr;
  }
  if (std::strcmp(n, "__doc__") == 0) {
    const std::string d = block_doc(*b->table);
    return PyUnicode_FromStringAndSize(d.data(), static_cast<Py_ssize_t>(d.size()));
  }
  if (PyObject* v = PyDict_GetItemWithError(b->dict, name)) {
    Py_INCREF(v);
    return v;
  }
  // The lookup returns null both for a missing key and for an error, so the two are told apart
  // before the generic lookup is tried.
  if (PyErr_Occurred()) return nullptr;
  return PyObject_GenericGetAttr(self, name);
}

int block_setattro(PyObject* self, PyObject* name, PyObject* value) {
  auto* b = reinterpret_cast<BlockObject*>(self);
  const char* n = PyUnicode_AsUTF8(name);
  if (n == nullptr) return -1;
  if (const MemberSpec* m = find_member(*b->table, n)) {
    // Python passes a null value for a del statement. A member is fixed storage and cannot be
    // removed.
    if (value == nullptr) {
      PyErr_Format(PyExc_AttributeError, "cannot delete member %s of block %s", n,
                   b->table->name);
      return -1;
    }
    Ref arr;
    bool through = false;
    // The value is converted in full before the storage is touched, so a failed assignment leaves
    // the member as it was.
    if (!to_array(value, member_type(*m), member_dims(*m), arr, through)) {
      raise_as(std::string("failed in converting the value of `") + n + "' of " +
                   runtime.table->name + "." + b->table->name + " to C/Fortran array",
               PyExc_ValueError);
      return -1;
    }
    auto* a = reinterpret_cast<PyArrayObject*>(arr.get());
    // The value may be a view of this same member, as in b.x = b.x, and to_array can pass it
    // through uncopied; memmove permits that overlap. The shape check guarantees an equal element
    // count, so a 3 by 4 double member receives 12 * 8 = 96 bytes.
    std::memmove(m->data, PyArray_DATA(a), static_cast<std::size_t>(PyArray_NBYTES(a)));
    return 0;
  }
  if (value == nullptr) {
    if (PyDict_DelItem(b->dict, name) < 0) {
      PyErr_SetString(PyExc_AttributeError, "delete non-existing fortran attribute");
      return -1;
    }
    return 0;
  }
  return PyDict_SetItem(b->dict, name, value);
}

PyObject* block_call(PyObject*, PyObject*, PyObject*) {
  // Filling tp_call makes callable() report true for a block, but the attempt to call one ends in
  // this message.
  PyErr_SetString(PyExc_TypeError, "this fortran object is not callable");
  return nullptr;
}

PyObject* block_repr(PyObject* self) {
  return PyUnicode_FromFormat("<fortran common block %s>",
                              reinterpret_cast<BlockObject*>(self)->table->name);
}

PyObject* block_dir(PyObject* self, PyObject*) {
  auto* b = reinterpret_cast<BlockObject*>(self);
  // PyDict_Keys returns a new list, so adding the member names does not alter the dictionary.
  PyObject* list = PyDict_Keys(b->dict);
  if (!list) return nullptr;
  for (const auto& m : b->table->members) {
    Ref s(PyUnicode_FromString(m.name));
    // PyList_Append takes its own reference, and the Ref drops the local one afterwards.
    if (!s || PyList_Append(list, s.get()) < 0) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

PyMethodDef block_methods[] = {
    {"__dir__", block_dir, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject block_type = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "fortran";
  t.tp_basicsize = sizeof(BlockObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  // The attribute slots are overridden here, yet __dir__ from tp_methods is still found, because
  // dir() looks it up on the type.
  t.tp_call = block_call;
  t.tp_getattro = block_getattro;
  t.tp_setattro = block_setattro;
  t.tp_repr = block_repr;
  t.tp_methods = block_methods;
  return t;
}();

// --------------------------------------------------------------- module --

// Python argument order and conversion order from the native order.
bool compile(const ModuleSpec& table, const RoutineSpec& r, Compiled& c) {
  // Returns false for a table that contradicts itself, without setting a Python error; make_module
  // turns that into an ImportError, so a bad table stops the import and not a later call.
  c.table = &r;
  c.qual = std::string(table.name) + "." + r.name;
  const int n = static_cast<int>(r.args.size());
  if (n > max_args || r.slot_types.size() != r.args.size()) return false;
  int n_texts = 0;
  for (int k = 0; k < n; ++k) {
    const ArgSpec& a = r.args[k];
    // Derives the letter expected for each slot from its kind: d for doubles, c for text, i for
    // integers, arrays included. A difference from slot_types means that the pointers built by
    // call() would have the wrong type for the routine.
    const char want = (a.kind == Kind::f64 || a.kind == Kind::array_d) ? 'd'
                      : (a.kind == Kind::text)                         ? 'c'
                                                                       : 'i';
    if (r.slot_types[k] != want) return false;
    if (a.kind == Kind::text && (a.text_len > max_text_len || ++n_texts > max_texts))
      return false;
    // Guarantees a valid index when convert_arg later looks up the array behind an optional
    // dimension.
    if (a.optional && (find_arg(r, a.default_of) < 0)) return false;
  }
  for (int k = 0; k < n; ++k)
    if (!r.args[k].hidden && !r.args[k].optional) c.py_order.push_back(k);
  c.n_required = static_cast<int>(c.py_order.size());
  for (int k = 0; k < n; ++k)
    if (r.args[k].optional) c.py_order.push_back(k);
  // Starts at -1 so that hidden arguments, which do not occur in py_order, keep that mark.
  c.py_pos.assign(n, -1);
  for (std::size_t p = 0; p < c.py_order.size(); ++p) c.py_pos[c.py_order[p]] = static_cast<int>(p);

  for (int k : c.py_order) c.kwnames.emplace_back(r.args[k].name);

  // Conversion order: the table's own, else Python order with optional
  // dimensions right after their array and arrays bounded by them after that.
  std::vector<bool> placed(n, false);
  auto place = [&](int k) {
    // Ignores unknown names, repeated arguments and hidden ones, so the passes below may offer the
    // same argument more than once.
    if (k >= 0 && !placed[k] && !r.args[k].hidden) {
      placed[k] = true;
      c.conv.push_back(k);
    }
  };
  for (const char* name : r.order) place(find_arg(r, name));
  std::vector<int> deferred;
  for (int k : c.py_order) {
    if (placed[k]) continue;
    const ArgSpec& a = r.args[k];
    if (a.optional) continue;
    bool waits = false;
    for (const Dim& d : a.dims) {
      if (!d.name) continue;
      const int dim = find_arg(r, d.name);
      // A named bound of a visible array has to be an optional argument of the routine;
      // bound_value depends on that, as it reads the integer of that slot.
      if (dim < 0 || !r.args[dim].optional) return false;
      // An array that defines the dimension itself need not wait, as its extent is free. For
      // a(k1), nq(k1) and k1=len(nq), a is deferred while nq is placed, and the final order is nq,
      // k1, a.
      if (std::strcmp(r.args[dim].default_of, a.name) != 0 && !placed[dim]) waits = true;
    }
    if (waits)
      deferred.push_back(k);
    else
      place(k);
  }
  for (int k : c.py_order)
    if (r.args[k].optional) place(k);
  // Placed last, when their dimensions are known, so their shapes are checked against real values
  // and not treated as free.
  for (int k : deferred) place(k);
  // An optional dimension must come after the array that defines it.
  for (std::size_t p = 0; p < c.conv.size(); ++p) {
    const ArgSpec& a = r.args[c.conv[p]];
    if (!a.optional) continue;
    const int def = find_arg(r, a.default_of);
    bool before = false;
    // The table may supply its own order, so the rule is verified on the finished list;
    // convert_arg would otherwise read a null array from the slot.
    for (std::size_t q = 0; q < p; ++q) before = before || c.conv[q] == def;
    if (!before) return false;
  }
  // Converted and hidden arguments together have to account for the whole table entry, so that no
  // slot reaches the routine unfilled.
  return c.conv.size() + std::count_if(r.args.begin(), r.args.end(),
                                       [](const ArgSpec& a) { return a.hidden; }) ==
         static_cast<std::size_t>(n);
}

}  // namespace

PyObject* make_module(const ModuleSpec& table) {
  // The size of -1 declares that the module keeps its state in globals, which fits the single
  // runtime object above.
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, table.name, nullptr, -1, nullptr,
                            nullptr, nullptr, nullptr, nullptr};
  Ref m(PyModule_Create(&def));
  if (!m) return nullptr;
  // Loads NumPy's function table. It has to succeed before any PyArray call, since those go
  // through pointers that are null until then.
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
  // Completes both static types, including the inherited slots, and must precede the creation of
  // their first instance.
  if (PyType_Ready(&routine_type) < 0 || PyType_Ready(&block_type) < 0) return nullptr;
  runtime.table = &table;

  // Lives as long as the process, like the routine objects that point into
  // it: never destroyed, and reachable from this static for leak checkers.
  static std::vector<Compiled>* const compiled_table =
      new std::vector<Compiled>(table.routines.size());
  // The vector gets its full size at once and must not grow: the routine objects and the order
  // list hold pointers to its elements, which a reallocation would leave dangling.
  std::vector<Compiled>& compiled = *compiled_table;
  std::vector<Compiled*> order;
  for (std::size_t k = 0; k < table.routines.size(); ++k) {
    if (!compile(table, table.routines[k], compiled[k])) {
      PyErr_Format(PyExc_ImportError, "inconsistent routine table for %s.%s", table.name,
                   table.routines[k].name);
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
  // With no base given, the new type derives from Exception. The reference is kept for the life of
  // the process.
  runtime.error = PyErr_NewException(error_name.c_str(), nullptr, nullptr);
  if (!runtime.error) return nullptr;

  for (Compiled* c : order) {
    auto* obj = PyObject_New(RoutineObject, &routine_type);
    if (!obj) return nullptr;
    obj->c = c;
    // PyObject_New does not clear the fields after the header, so both have to be assigned before
    // the object is published.
    obj->vectorcall = routine_vectorcall;
    // PyModule_AddObject steals the reference on success alone, which is why the failure branch
    // still has to release it.
    if (PyModule_AddObject(m.get(), c->table->name, reinterpret_cast<PyObject*>(obj)) < 0) {
      Py_DECREF(obj);
      return nullptr;
    }
  }
  for (Compiled* c : order) {
    if (!c->table->returns_value) continue;
    // The capsule has no name, so code that opens it must pass a null name as well. PyCapsule_New
    // refuses a null pointer, so a routine that returns a value needs cpointer set in its table
    // entry.
    c->capsule = PyCapsule_New(c->table->cpointer, nullptr, nullptr);
    if (!c->capsule) return nullptr;
    if (table.routine_names) {
      c->name = PyUnicode_FromString(c->table->name);
      if (!c->name) return nullptr;
    }
  }
  for (const BlockSpec& b : table.blocks) {
    auto* obj = PyObject_New(BlockObject, &block_type);
    if (!obj) return nullptr;
    // Points into the table, whose blocks therefore have to stay in place for as long as the
    // object lives.
    obj->table = &b;
    obj->dict = PyDict_New();
    if (!obj->dict || PyModule_AddObject(m.get(), b.name, reinterpret_cast<PyObject*>(obj)) < 0) {
      Py_DECREF(obj);
      return nullptr;
    }
  }
  // Gives the new module reference to the caller; on the earlier error returns the Ref drops it
  // instead.
  return m.release();
}

}  // namespace densora::binding
