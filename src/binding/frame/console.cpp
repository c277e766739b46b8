// Message sink and line source over sys.stdout / sys.stdin. Routines called
// from Python run with the interpreter lock held; the entry points for other
// native code run without it, hence PyGILState.
#include "binding/frame/console.hpp"

#include <string>

#include "binding/frame/pyapi.hpp"

namespace densora::binding {

namespace {

class GilState {
 public:
  GilState() : s_(PyGILState_Ensure()) {}
  ~GilState() { PyGILState_Release(s_); }

 private:
  PyGILState_STATE s_;
};

[[noreturn]] void fail() {
  python_error_raised();
  throw PythonErrorPending();
}

class PythonStdout final : public MessageSink {
 public:
  void line(std::string_view text) override {
    GilState gil;
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (out == nullptr || out == Py_None) return;  // no stream: drop, as print does
    std::string s(text);
    s += '\n';
    Ref str(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()),
                                 "replace"));
    if (!str) fail();
    Ref r(PyObject_CallMethod(out, "write", "O", str.get()));
    if (!r) fail();
  }
};

class PythonStdin final : public LineSource {
 public:
  bool read_line(std::string& result) override {
    GilState gil;
    PyObject* in = PySys_GetObject("stdin");  // borrowed
    if (in == nullptr || in == Py_None) return false;
    Ref line(PyObject_CallMethod(in, "readline", nullptr));
    if (!line) fail();
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyUnicode_Check(line.get())) {
      data = PyUnicode_AsUTF8AndSize(line.get(), &size);
      if (data == nullptr) fail();
    } else if (PyBytes_Check(line.get())) {
      data = PyBytes_AS_STRING(line.get());
      size = PyBytes_GET_SIZE(line.get());
    } else {
      PyErr_SetString(PyExc_TypeError, "sys.stdin.readline() must return a text");
      fail();
    }
    if (size == 0) return false;  // end of input
    result.assign(data, static_cast<std::size_t>(size));
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
      result.pop_back();
    return true;
  }
};

}  // namespace

MessageSink& python_stdout() {
  static PythonStdout sink;
  return sink;
}

LineSource& python_stdin() {
  static PythonStdin source;
  return source;
}

}  // namespace densora::binding
