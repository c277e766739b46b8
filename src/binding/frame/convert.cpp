// Python objects to native argument forms (see convert.hpp), and the
// re-raising of a failed conversion with a message naming the argument.
// Touches only the objects converted and the pending Python error.
#include "binding/frame/convert.hpp"

#include <climits>
#include <cstring>

namespace densora::binding {

namespace {

bool is_text(PyObject* o) { return PyUnicode_Check(o) || PyBytes_Check(o); }

// Self-containing sequences ([l] with l in l) must not recurse forever.
constexpr int max_depth = 32;

// The next candidate of the chain after the direct conversion failed: the
// real part of a complex, or the first element of a non-text sequence.
Ref next_candidate(PyObject* obj) {
  if (PyComplex_Check(obj)) {
    PyErr_Clear();
    return Ref(PyObject_GetAttrString(obj, "real"));
  }
  if (!is_text(obj) && PySequence_Check(obj)) {
    PyErr_Clear();
    return Ref(PySequence_GetItem(obj, 0));
  }
  return Ref();
}

bool double_chain(PyObject* obj, double& out, int depth) {
  if (PyFloat_Check(obj)) {
    out = PyFloat_AsDouble(obj);
    return !(out == -1.0 && PyErr_Occurred());
  }
  // Arrays of one or more dimensions go by their first element (float() of a
  // sized array is deprecated in NumPy, the value is the same).
  if (!PyArray_Check(obj) || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(obj)) == 0) {
    Ref f(PyNumber_Float(obj));
    if (f) {
      out = PyFloat_AsDouble(f.get());
      return !(out == -1.0 && PyErr_Occurred());
    }
  }
  if (depth >= max_depth) return false;
  Ref next = next_candidate(obj);
  return next && double_chain(next.get(), out, depth + 1);
}

bool long_to_int(PyObject* v, int& out) {
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (x == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || x < INT_MIN || x > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value does not fit in a 4-byte integer");
    return false;
  }
  out = static_cast<int>(x);
  return true;
}

bool int_chain(PyObject* obj, int& out, int depth) {
  if (PyLong_Check(obj)) return long_to_int(obj, out);
  if (!PyArray_Check(obj) || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(obj)) == 0) {
    Ref v(PyNumber_Long(obj));
    if (v) return long_to_int(v.get(), out);
  }
  if (depth >= max_depth) return false;
  Ref next = next_candidate(obj);
  return next && int_chain(next.get(), out, depth + 1);
}

}  // namespace

void raise_as(const std::string& message, PyObject* fallback) {
  if (!PyErr_Occurred()) {
    PyErr_SetString(fallback, message.c_str());
    return;
  }
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb) PyException_SetTraceback(value, tb);
  Ref cause(value);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  // Subclasses whose constructors want more than a message (NumPy's array
  // memory error, the codec errors) give way to their plain base.
  PyObject* kind = reinterpret_cast<PyObject*>(Py_TYPE(cause.get()));
  if (PyErr_GivenExceptionMatches(kind, PyExc_MemoryError))
    kind = PyExc_MemoryError;
  else if (PyErr_GivenExceptionMatches(kind, PyExc_UnicodeError))
    kind = PyExc_UnicodeError;
  Ref text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return;
  Ref raised(PyObject_CallFunctionObjArgs(kind, text.get(), nullptr));
  if (!raised || !PyExceptionInstance_Check(raised.get())) {
    // A type that cannot be made from a message: the fallback carries it.
    PyErr_Clear();
    raised = Ref(PyObject_CallFunctionObjArgs(fallback, text.get(), nullptr));
    if (!raised) return;
  }
  // The original failure stays visible as the cause.
  PyException_SetCause(raised.get(), cause.release());  // steals
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), raised.get());
}

bool to_double(PyObject* obj, double& out) { return double_chain(obj, out, 0); }

bool to_int(PyObject* obj, int& out) { return int_chain(obj, out, 0); }

int to_text(PyObject* obj, char* out, int n) {
  const char* data = "";
  Py_ssize_t size = 0;
  Ref holder;
  if (obj == Py_None) {
    // blanks only
  } else if (PyArray_Check(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (!PyArray_ISCONTIGUOUS(arr)) {
      PyErr_SetString(PyExc_ValueError, "array object is non-contiguous.");
      return -1;
    }
    data = static_cast<const char*>(PyArray_DATA(arr));
    size = static_cast<Py_ssize_t>(PyArray_NBYTES(arr));
  } else if (PyBytes_Check(obj)) {
    data = PyBytes_AS_STRING(obj);
    size = PyBytes_GET_SIZE(obj);
  } else {
    holder = PyUnicode_Check(obj) ? Ref::borrow(obj) : Ref(PyObject_Str(obj));
    if (holder) data = PyUnicode_AsUTF8AndSize(holder.get(), &size);
    if (!holder || data == nullptr) return 0;
  }
  int i = 0;
  for (; i < n && i < size && data[i] != '\0'; ++i) out[i] = data[i];
  for (; i < n; ++i) out[i] = ' ';
  out[n] = '\0';
  return 1;
}

namespace {

// Extents other than 1, in order.
std::vector<npy_intp> significant(const npy_intp* shape, int nd) {
  std::vector<npy_intp> s;
  for (int k = 0; k < nd; ++k)
    if (shape[k] != 1) s.push_back(shape[k]);
  return s;
}

// Shape matching: axes of length 1 may be added or dropped, every other axis
// must equal its bound; a free extent takes whatever the array has.
bool shape_matches(PyArrayObject* arr, const std::vector<npy_intp>& dims) {
  std::vector<npy_intp> given = significant(PyArray_DIMS(arr), PyArray_NDIM(arr));
  bool free = false;
  for (npy_intp d : dims) free = free || d < 0;
  if (free) {
    // Only rank-1 arguments have free extents.
    return given.size() <= 1;
  }
  std::vector<npy_intp> want = significant(dims.data(), static_cast<int>(dims.size()));
  if (PyArray_SIZE(arr) == 0) {
    npy_intp total = 1;
    for (npy_intp d : dims) total *= d;
    return total == 0;
  }
  return given == want;
}

bool element_matches(PyArrayObject* arr, int type_num) {
  const char kind = PyArray_DESCR(arr)->kind;
  if (type_num == NPY_DOUBLE) return kind == 'f' && PyArray_ITEMSIZE(arr) == 8;
  return kind == 'i' && PyArray_ITEMSIZE(arr) == 4;
}

void shape_diagnostic(PyArrayObject* arr, const std::vector<npy_intp>& dims) {
  std::string want, got;
  for (npy_intp d : dims) want += (want.empty() ? "" : ",") + (d < 0 ? std::string(":") : std::to_string(d));
  for (int k = 0; k < PyArray_NDIM(arr); ++k)
    got += (got.empty() ? "" : ",") + std::to_string(PyArray_DIMS(arr)[k]);
  PySys_WriteStderr("array of shape (%s) does not match the bounds (%s)\n",
                    got.c_str(), want.c_str());
}

}  // namespace

bool to_array(PyObject* obj, int type_num, const std::vector<npy_intp>& dims,
              Ref& out) {
  if (PyArray_Check(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (element_matches(arr, type_num) && PyArray_ISNOTSWAPPED(arr) &&
        PyArray_ISALIGNED(arr) && PyArray_ISWRITEABLE(arr) &&
        PyArray_IS_F_CONTIGUOUS(arr)) {
      if (!shape_matches(arr, dims)) {
        shape_diagnostic(arr, dims);
        return false;
      }
      out = Ref::borrow(obj);
      return true;
    }
  }
  PyArray_Descr* descr = PyArray_DescrFromType(type_num);  // stolen below
  Ref copy(PyArray_FromAny(obj, descr, 0, 0,
                           NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_ALIGNED |
                               NPY_ARRAY_WRITEABLE | NPY_ARRAY_FORCECAST |
                               NPY_ARRAY_ENSURECOPY,
                           nullptr));
  if (!copy) return false;
  auto* arr = reinterpret_cast<PyArrayObject*>(copy.get());
  if (!shape_matches(arr, dims)) {
    shape_diagnostic(arr, dims);
    return false;
  }
  out = std::move(copy);
  return true;
}

std::string ordinal(int n) {
  static const char* suffix[10] = {"th", "st", "nd", "rd", "th",
                                   "th", "th", "th", "th", "th"};
  return std::to_string(n) + suffix[n % 10];
}

}  // namespace densora::binding
