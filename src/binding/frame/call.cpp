// One call of a routine from Python: matching the arguments to the
// signature, converting each to its native slot, creating the hidden
// outputs, running the routine (run.hpp) and building the result. Touches
// only the call's own slots and the module's error type.
#include "binding/frame/call.hpp"

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "binding/frame/convert.hpp"
#include "binding/frame/run.hpp"

namespace densora::binding {

namespace {


// Required arguments and optional ones are numbered separately, each from 1. With n_required = 3,
// p = 1 uses ordinal(2) with "argument" and p = 4 uses ordinal(2) with "keyword".
std::string arg_position(const Compiled& c, int index) {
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
  // A hidden argument has py_pos -1 and so no position to name; arg_position is for visible ones
  // only.
  const std::string where = a.hidden ? std::string("hidden") : arg_position(c, index);
  return "failed in converting " + where + " `" + a.name + "' of " + c.qual +
         " to C/Fortran array";
}


// Trivial on purpose: a call initialises only the slots it uses.
struct Slot {
  double d;
  int i;
  // Not owned: points into the text buffers on the stack of call().
  char* text;
  PyObject* array;  // owned
  // Set once the slot holds a usable value; bound_value treats a dimension without it as free.
  bool converted;
};

// Releases the arrays of the first n slots.
struct SlotGuard {
  // The slots must be cleared before the guard is built, because its destructor looks at the array
  // pointer of each one, used or not.
  Slot* slots;
  int n;
  ~SlotGuard() {
    for (int k = 0; k < n; ++k) Py_XDECREF(slots[k].array);
  }
};

// The value of a bound: fixed, or an optional dimension already resolved.
npy_intp bound_value(const Compiled& c, const Slot* slots, const Dim& d) {
  if (!d.name) return d.fixed;
  const int k = find_arg(*c.table, d.name);
  if (k < 0 || !slots[k].converted) return -1;  // free
  // A negative dimension given by the caller is also passed on as free rather than as a size.
  return slots[k].i < 0 ? -1 : slots[k].i;
}

// Fills the slot of one visible argument. On false a Python error is pending and the slot is not
// marked converted; whatever earlier slots own is released by the guard in call().
bool convert_arg(const Compiled& c, int index, PyObject* obj, Slot* slots,
                 char (*texts)[max_text_len + 1], int& n_texts) {
  const ArgSpec& a = c.table->args[index];
  Slot& s = slots[index];
  switch (a.kind) {
    case Kind::f64:
      if (!to_double(obj, s.d)) {
        raise_as(scalar_message(c, index, "double"), module_globals.error);
        return false;
      }
      break;
    case Kind::i32:
      if (a.optional) {
        const int def = find_arg(*c.table, a.default_of);
        // An optional integer is tied to the length of the array named by default_of. That array's
        // slot must already be filled, so c.conv has to list the array before this argument.
        const npy_intp len = PyArray_SIZE(reinterpret_cast<PyArrayObject*>(slots[def].array));
        // A null object means the caller left the argument out, and the array's length is used in
        // its place.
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
            raise_as(scalar_message(c, index, "int"), module_globals.error);
            return false;
          }
          // A smaller value than the length is accepted, a larger one is not: for an array of 5
          // elements, 3 passes and 8 raises the module's error.
          if (s.i > len) {
            const std::string check = std::string("(len(") + a.default_of + ")>=" + a.name +
                                      ") failed for " + arg_position(c, index) + " " + a.name;
            PyErr_Format(module_globals.error, "%s: %s:%s=%d", check.c_str(), c.table->name,
                         a.name, s.i);
            return false;
          }
        }
      } else if (!to_int(obj, s.i)) {
        raise_as(scalar_message(c, index, "int"), module_globals.error);
        return false;
      }
      break;
    case Kind::text: {
      // Each text argument takes the next buffer, so a routine may have at most max_texts of them.
      s.text = texts[n_texts++];
      const int r = to_text(obj, s.text, a.text_len);
      // Result 0 gets the routine's own message through raise_as; other results except 1 fail
      // without it.
      if (r == 0) {
        raise_as("string_from_pyobj failed in converting " + arg_position(c, index) + " `" +
                     a.name + "' of " + c.qual + " to C string",
                 module_globals.error);
      }
      if (r != 1) return false;
      break;
    }
    default: {
      std::vector<npy_intp> dims;
      dims.reserve(a.dims.size());
      for (const Dim& d : a.dims) dims.push_back(bound_value(c, slots, d));
      Ref arr;
      if (!to_array(obj, type_num(a.kind), dims, arr)) {
        raise_as(array_message(c, index), module_globals.error);
        return false;
      }
      // The slot takes over the reference, and SlotGuard drops it when the call ends.
      s.array = arr.release();
      break;
    }
  }
  s.converted = true;
  return true;
}

// Prepares an output the caller does not pass. It reads dimensions from integer slots, so it has
// to run after the visible arguments are converted.
bool create_hidden(const Compiled& c, int index, Slot* slots) {
  const ArgSpec& a = c.table->args[index];
  Slot& s = slots[index];
  s.converted = true;
  if (!is_array(a.kind)) return true;  // scalar output, starts at 0
  std::vector<npy_intp> dims;
  bool defined = true;
  for (const Dim& d : a.dims) {
    dims.push_back(d.name ? slots[find_arg(*c.table, d.name)].i : d.fixed);
    // Zero is refused as well as negative sizes; dimensions 3 and 0 end the message with "(3,0,)".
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
  // The final 1 asks NumPy for Fortran (column-major) order.
  s.array = PyArray_ZEROS(static_cast<int>(dims.size()), dims.data(), type_num(a.kind), 1);
  if (!s.array) {
    raise_as(array_message(c, index), module_globals.error);
    return false;
  }
  return true;
}

// Matches positional and keyword arguments to the Python signature, with the
// interpreter's usual messages for a wrong count or an unknown keyword.
bool parse(const Compiled& c, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
           PyObject** o) {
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
      // Keywords are compared with the names in Python order, so k is directly the index into o.
      for (; k < total; ++k)
        if (PyUnicode_CompareWithASCIIString(key, c.kwnames[k].c_str()) == 0) break;
      if (k == total) {
        PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key,
                     c.qual.c_str());
        return false;
      }
      // The entry is already filled, by a positional argument or an earlier keyword.
      if (o[k]) {
        PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)",
                     c.qual.c_str(), c.kwnames[k].c_str(), k + 1);
        return false;
      }
      // In the vectorcall convention the keyword values follow the positional ones in the same
      // array, in the order of kwnames.
      o[k] = args[nargs + j];
    }
  }
  // Required arguments come first in the Python order, so checking the first n_required entries is
  // enough. Missing optional ones stay null for convert_arg to fill in.
  for (int k = 0; k < c.n_required; ++k)
    if (!o[k]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)",
                   c.qual.c_str(), c.kwnames[k].c_str(), k + 1);
      return false;
    }
  return true;
}

}  // namespace

// Two orders are in use: `o` follows the Python signature, while `slots` and `ptrs` follow the
// table. c.py_pos translates from table index to Python index.
PyObject* call(const Compiled& c, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
  const RoutineSpec& r = *c.table;
  const int n = static_cast<int>(r.args.size());
  PyObject* o[max_args];
  // parse takes a non-null entry as already given, so the entries must start out null.
  for (std::size_t k = 0; k < c.py_order.size(); ++k) o[k] = nullptr;
  if (!parse(c, args, nargs, kwnames, o)) return nullptr;

  Slot slots[max_args];
  for (int k = 0; k < n; ++k) slots[k] = Slot{0.0, 0, nullptr, nullptr, false};
  SlotGuard guard{slots, n};
  char texts[max_texts][max_text_len + 1];
  int n_texts = 0;
  // Follows c.conv rather than table order, since an argument may depend on the slot of another.
  for (int index : c.conv)
    if (!convert_arg(c, index, o[c.py_pos[index]], slots, texts, n_texts)) return nullptr;
  for (int index = 0; index < n; ++index)
    if (r.args[index].hidden && !create_hidden(c, index, slots)) return nullptr;

  // Scalars are passed by address into their slots, so what the routine writes there is what
  // hidden_value reads afterwards.
  void* ptrs[max_args];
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
  // A value with two hidden outputs gives a tuple of 3; a single result is returned bare, and none
  // at all gives None.
  for (int index = 0; index < n; ++index) n_results += r.args[index].hidden ? 1 : 0;
  if (n_results == 0) Py_RETURN_NONE;
  auto hidden_value = [&](int index) -> PyObject* {
    const ArgSpec& a = r.args[index];
    Slot& s = slots[index];
    if (is_array(a.kind)) {
      // The caller gets a reference of its own, because SlotGuard still drops the slot's one on
      // return.
      Py_INCREF(s.array);
      return s.array;
    }
    if (a.kind == Kind::i32) return PyLong_FromLong(s.i);
    return PyFloat_FromDouble(s.d);
  };
  if (n_results == 1) {
    if (has_value) return PyFloat_FromDouble(value);
    for (int index = 0; index < n; ++index)
      if (r.args[index].hidden) return hidden_value(index);
  }
  Ref tuple(PyTuple_New(n_results));
  if (!tuple) return nullptr;
  int k = 0;
  if (has_value) {
    PyObject* v = PyFloat_FromDouble(value);
    if (!v) return nullptr;
    // PyTuple_SET_ITEM takes over the reference to v, so it is not released here. If a later item
    // fails, the Ref frees the partly filled tuple.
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

}  // namespace densora::binding
