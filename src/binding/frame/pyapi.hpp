// Python and NumPy headers for the frame, and a small owning handle.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL densora_frame_ARRAY_API
#ifndef DENSORA_FRAME_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <stdexcept>
#include <utility>

namespace densora::binding {

// Owns one reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* p) : p_(p) {}  // steals
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Thrown through the model when a Python error is already set (a failing
// sys.stdout.write, for example); the frame then returns NULL as is.
struct PythonErrorPending : std::exception {
  const char* what() const noexcept override { return "Python error pending"; }
};

// To be called, with the interpreter lock held, when a Python error has just
// been raised inside a routine (before PythonErrorPending is thrown): inside
// an entry point called from native code, where no caller receives it, the
// error is reported as unraisable and cleared.
void python_error_raised();

}  // namespace densora::binding
