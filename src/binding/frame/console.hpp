// The message sink and line source of every module, connected to Python's
// sys.stdout and sys.stdin (so redirected streams and notebooks see the lines
// in order).
#pragma once
#include "core/messages.hpp"

namespace densora::binding {

MessageSink& python_stdout();

// While one lives (a routine called from Python), the lines to sys.stdout
// are gathered and written in large pieces: at the latest by finish(),
// which throws PythonErrorPending when the stream fails, or else (after a
// failure) when it ends, keeping the Python error already raised.
class StdoutBatch {
 public:
  StdoutBatch();
  ~StdoutBatch();
  StdoutBatch(const StdoutBatch&) = delete;
  StdoutBatch& operator=(const StdoutBatch&) = delete;
  void finish();

 private:
  bool finished_ = false;
};
LineSource& python_stdin();

}  // namespace densora::binding
