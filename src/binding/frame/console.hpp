// The message sink and line source of every module, connected to Python's
// sys.stdout and sys.stdin (so redirected streams and notebooks see the lines
// in order).
#pragma once
#include "core/messages.hpp"

namespace densora::binding {

MessageSink& python_stdout();
LineSource& python_stdin();

}  // namespace densora::binding
