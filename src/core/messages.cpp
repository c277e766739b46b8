/*
 * Adapts the standard streams to the sink and source interfaces, with one shared object for each.
 */
#include "core/messages.hpp"

#include <iostream>

namespace densora {

namespace {
class StdoutSink final : public MessageSink {
 public:
  void line(std::string_view text) override { std::cout << text << '\n'; }
};
class StdinSource final : public LineSource {
 public:
  bool read_line(std::string& out) override {
    // An empty line still counts as read and returns true.
    return static_cast<bool>(std::getline(std::cin, out));
  }
};
}  // namespace

MessageSink& stdout_sink() {
  static StdoutSink sink;
  return sink;
}

LineSource& stdin_source() {
  static StdinSource source;
  return source;
}

}  // namespace densora
