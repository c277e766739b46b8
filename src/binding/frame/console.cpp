// Message sink and line source over sys.stdout / sys.stdin. Routines called
// from Python run with the interpreter lock held; the entry points for other
// native code run without it, hence PyGILState.
#include "binding/frame/console.hpp"

#include <pthread.h>

#include <mutex>
#include <new>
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

// Lines written while a batch is open (a routine called from Python) are
// gathered and written in pieces of whole lines, a write call per piece
// rather than per line; the stream sees the same text in the same order.
class PythonStdout final : public MessageSink {
 public:
  void line(std::string_view text) override {
    std::string piece;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (batches_ > 0) {
        pending_.append(text);
        pending_ += '\n';
        if (pending_.size() < piece_bytes) return;
        piece.swap(pending_);
      }
    }
    if (piece.empty()) {
      piece.assign(text);
      piece += '\n';
    }
    write(piece);
  }

  void open() {
    static const bool registered = pthread_atfork(nullptr, nullptr, after_fork) == 0;
    (void)registered;  // without the handler a child keeps the parent's count
    std::lock_guard<std::mutex> lk(m_);
    ++batches_;
  }
  void close() {
    std::lock_guard<std::mutex> lk(m_);
    if (batches_ > 0) --batches_;
  }
  // Writes the gathered lines (PythonErrorPending when the stream fails).
  void flush() {
    std::string piece;
    {
      std::lock_guard<std::mutex> lk(m_);
      piece.swap(pending_);
    }
    if (!piece.empty()) write(piece);
  }

 private:
  static constexpr std::size_t piece_bytes = 1 << 18;

  static void write(const std::string& s) {
    GilState gil;
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (out == nullptr || out == Py_None) return;  // no stream: drop, as print does
    Ref str(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()),
                                 "replace"));
    if (!str) fail();
    Ref r(PyObject_CallMethod(out, "write", "O", str.get()));
    if (!r) fail();
  }

  // A fork's child has no batch open: the routine running in the parent
  // does not go on there (the module state is renewed), and the lock may
  // have been held by a thread the child lacks.
  static void after_fork();

  std::mutex m_;
  int batches_ = 0;
  std::string pending_;
};

PythonStdout& stdout_lines() {
  static PythonStdout sink;
  return sink;
}

void PythonStdout::after_fork() {
  PythonStdout& s = stdout_lines();
  new (&s.m_) std::mutex;
  s.batches_ = 0;
  s.pending_.clear();
}

class PythonStdin final : public LineSource {
 public:
  bool read_line(std::string& result) override {
    stdout_lines().flush();  // the prompt before the answer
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

MessageSink& python_stdout() { return stdout_lines(); }

StdoutBatch::StdoutBatch() { stdout_lines().open(); }

void StdoutBatch::finish() {
  finished_ = true;
  stdout_lines().flush();
}

StdoutBatch::~StdoutBatch() {
  if (!finished_) {
    // After a failure: its Python error (if any) stays the one raised.
    GilState gil;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    try {
      stdout_lines().flush();
    } catch (...) {
    }
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
  }
  stdout_lines().close();
}

LineSource& python_stdin() {
  static PythonStdin source;
  return source;
}

}  // namespace densora::binding
