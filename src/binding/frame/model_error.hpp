// The Python exception of a model failure, for every binding of the model
// (the modules' frame and the model object's module): ValueError,
// EOFError, FileNotFoundError or OSError (with errno), the message kept.
// Needs only the Python C API; header-only so that any binding can use it.
#pragma once
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <cstring>

#include "core/errors.hpp"

namespace densora::binding {

inline void raise_model_error(const densora::Error& e) {
  // Messages quote file names and file contents, which need not be UTF-8:
  // undecodable bytes are shown escaped rather than losing the message.
  const char* what = e.what();
  PyObject* text = PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)),
                                        "backslashreplace");
  if (text == nullptr) return;
  switch (e.kind()) {
    case ErrorKind::value:
      PyErr_SetObject(PyExc_ValueError, text);
      break;
    case ErrorKind::eof:
      PyErr_SetObject(PyExc_EOFError, text);
      break;
    case ErrorKind::file_not_found:
    case ErrorKind::os: {
      PyObject* type =
          e.kind() == ErrorKind::file_not_found ? PyExc_FileNotFoundError : PyExc_OSError;
      PyObject* value = Py_BuildValue("(iO)", e.errnum(), text);
      if (value != nullptr) {
        PyErr_SetObject(type, value);
        Py_DECREF(value);
      }
      break;
    }
  }
  Py_DECREF(text);
}

}  // namespace densora::binding
