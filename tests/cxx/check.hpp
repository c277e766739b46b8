// A minimal test runner: cases register themselves with TEST_CASE, checks
// report the file, line and values and let the case go on; an exception
// escaping a case fails it. A case that cannot run here calls skip(); a
// program whose cases were all skipped exits with code 77 (ctest: skipped).
#pragma once
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/messages.hpp"

namespace check {

using Body = void (*)();
struct Registration {
  Registration(const char* name, Body body);
};

// Names what a loop is at (a table row, a position) for the life of the
// object; failed checks print every such name in scope.
class Scope {
 public:
  explicit Scope(std::string what);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// A short description of values, for Scope: "1, 2.5, -3".
template <class... T>
std::string describe(const T&... v);

// Records a failed check (the case goes on).
void fail(const char* file, int line, const std::string& what);
// Ends the current case as skipped.
[[noreturn]] void skip(const std::string& why);

std::string show(double v);
inline std::string show(const std::string& v) { return '"' + v + '"'; }
inline std::string show(const char* v) { return show(std::string(v)); }
template <class T>
std::string show(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// a == b; doubles compare by value, NaN equal to NaN.
template <class... T>
std::string describe(const T&... v) {
  std::string out;
  ((out += (out.empty() ? "" : ", ") + show(v)), ...);
  return out;
}

template <class A, class B>
bool same(const A& a, const B& b) {
  return a == b;
}
inline bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

template <class A, class B>
void equal(const char* file, int line, const char* ea, const char* eb,
           const A& a, const B& b) {
  if (!same(a, b))
    fail(file, line, std::string(ea) + " == " + eb + ": " + show(a) + " vs " + show(b));
}

// |a - b| <= tol (NaN never close).
void near(const char* file, int line, const char* ea, const char* eb, double a,
          double b, double tol);
// |a - b| <= rel * |b|.
void near_rel(const char* file, int line, const char* ea, const char* eb,
              double a, double b, double rel);

// Runs f and checks that it throws densora::Error of `kind` whose message
// contains `text`; returns the message (empty when nothing was thrown).
std::string throws(const char* file, int line, const char* expr,
                   const std::function<void()>& f, densora::ErrorKind kind,
                   const std::string& text);

// Collects the message lines of the model in memory.
struct Lines : densora::MessageSink {
  std::vector<std::string> lines;
  void line(std::string_view t) override { lines.emplace_back(t); }
};

// Hands out fixed answer lines, then the end of input.
struct Answers : densora::LineSource {
  std::vector<std::string> lines;
  std::size_t next = 0;
  bool read_line(std::string& out) override {
    if (next >= lines.size()) return false;
    out = lines[next++];
    return true;
  }
};

// A fresh empty directory made the working directory for the life of the
// object (the previous one restored and the directory removed after).
class TempCwd {
 public:
  TempCwd();
  ~TempCwd();
  TempCwd(const TempCwd&) = delete;
  TempCwd& operator=(const TempCwd&) = delete;
  const std::string& path() const { return path_; }
  // Writes `text` to `name` in the directory.
  void write(const std::string& name, const std::string& text) const;
  // Links `name` from `dir` into the directory.
  void link(const std::string& dir, const std::string& name) const;
  void remove(const std::string& name) const;

 private:
  std::string path_, previous_;
};

// The real data directory (DENSORA_DATA, made absolute against the working
// directory at the start of the run); skips the case when it is not set.
std::string data_dir();

}  // namespace check

#define CHECK_CAT2(a, b) a##b
#define CHECK_CAT(a, b) CHECK_CAT2(a, b)
#define TEST_CASE(name)                                                  \
  static void name();                                                    \
  static const ::check::Registration CHECK_CAT(name, _registration)(#name, name); \
  static void name()

#define CHECK(cond) \
  ((cond) ? (void)0 : ::check::fail(__FILE__, __LINE__, "CHECK(" #cond ")"))
#define CHECK_EQ(a, b) ::check::equal(__FILE__, __LINE__, #a, #b, (a), (b))
#define CHECK_NEAR(a, b, tol) ::check::near(__FILE__, __LINE__, #a, #b, (a), (b), (tol))
#define CHECK_REL(a, b, rel) ::check::near_rel(__FILE__, __LINE__, #a, #b, (a), (b), (rel))
#define CHECK_THROWS(expr, kind, text) \
  ::check::throws(__FILE__, __LINE__, #expr, [&] { expr; }, (kind), (text))
