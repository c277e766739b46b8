// Where warning lines go and where interactive answers come from. The binding
// connects these to Python's sys.stdout and sys.stdin; C++ programs may use
// the standard streams.
#pragma once
#include <string>
#include <string_view>

namespace densora {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Writes one line; the sink adds the line end.
  virtual void line(std::string_view text) = 0;
};

class LineSource {
 public:
  virtual ~LineSource() = default;
  // Reads one line without its line end; false at the end of input.
  virtual bool read_line(std::string& out) = 0;
};

// Writes to std::cout / reads std::cin (for C++ callers and harnesses).
MessageSink& stdout_sink();
LineSource& stdin_source();

// Discards every line (for callers whose messages nobody reads: the array
// model, tests of the C++ code).
class NullSink final : public MessageSink {
 public:
  void line(std::string_view) override {}
};

}  // namespace densora
