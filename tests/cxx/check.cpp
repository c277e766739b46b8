/*
 * Runs the registered cases one after another and turns their outcomes into an exit code.
 * Registration objects fill the registry during static initialisation, before main walks it. A
 * failed check prints at once and raises a per-case counter, while a skip travels as an exception
 * up to main. The counter, case name and scope stack are unsynchronised globals, so checks belong
 * on the thread that runs the case.
 */
#include "check.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace check {

namespace {

struct Case {
  const char* name;
  Body body;
};

// A function-local static is built on first use, so registrations from other source files work
// whatever the order of static initialisation.
std::vector<Case>& registry() {
  static std::vector<Case> cases;
  return cases;
}

// Not derived from std::exception, so a handler for that type inside a case does not swallow a
// skip.
struct Skipped {
  std::string why;
};

int failures_in_case = 0;
const char* current = "";
std::vector<std::string> scopes;

std::string absolute_data_dir;
bool data_dir_set = false;

}  // namespace

Registration::Registration(const char* name, Body body) {
  registry().push_back({name, body});
}

Scope::Scope(std::string what) { scopes.push_back(std::move(what)); }
Scope::~Scope() { scopes.pop_back(); }

void fail(const char* file, int line, const std::string& what) {
  ++failures_in_case;
  std::string where;
  for (const auto& s : scopes) where += " [" + s + "]";
  std::fprintf(stderr, "%s:%d: %s%s: %s\n", file, line, current, where.c_str(), what.c_str());
}

void skip(const std::string& why) { throw Skipped{why}; }

// 17 significant digits tell any two different doubles apart, so values that differ in the last
// bit print differently.
std::string show(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void near(const char* file, int line, const char* ea, const char* eb, double a,
          double b, double tol) {
  // The negated form makes a NaN difference fail; a > tol would let it pass.
  if (!(std::fabs(a - b) <= tol))
    fail(file, line, std::string(ea) + " ~ " + eb + ": " + show(a) + " vs " +
                         show(b) + " (tolerance " + show(tol) + ")");
}

void near_rel(const char* file, int line, const char* ea, const char* eb,
              double a, double b, double rel) {
  // The bound scales with b, the wanted value: with b = 0 only an exact match passes.
  if (!(std::fabs(a - b) <= rel * std::fabs(b)))
    fail(file, line, std::string(ea) + " ~ " + eb + ": " + show(a) + " vs " +
                         show(b) + " (relative " + show(rel) + ")");
}

// Exceptions of other types pass through and are reported by main as unexpected.
std::string throws(const char* file, int line, const char* expr,
                   const std::function<void()>& f, densora::ErrorKind kind,
                   const std::string& text) {
  try {
    f();
  } catch (const densora::Error& e) {
    if (e.kind() != kind)
      fail(file, line, std::string(expr) + " threw the wrong kind: " + e.what());
    else if (std::string(e.what()).find(text) == std::string::npos)
      fail(file, line, std::string(expr) + " threw \"" + e.what() +
                           "\", wanted a message with \"" + text + "\"");
    return e.what();
  }
  fail(file, line, std::string(expr) + " did not throw");
  return "";
}

TempCwd::TempCwd() {
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) throw std::runtime_error("getcwd failed");
  previous_ = here;
  // mkdtemp overwrites the X's in place, hence the mutable string.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "densora-cxx-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

TempCwd::~TempCwd() {
  // Leaves the directory before deleting it; errors here do not throw, since this is a destructor.
  if (chdir(previous_.c_str()) != 0) std::perror("chdir back");
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempCwd::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + name);
}

void TempCwd::link(const std::string& dir, const std::string& name) const {
  // The link target is stored as given, so a relative dir would be resolved from the temporary
  // directory.
  std::filesystem::create_symlink(dir + "/" + name, path_ + "/" + name);
}

void TempCwd::remove(const std::string& name) const {
  std::filesystem::remove(path_ + "/" + name);
}

std::string data_dir() {
  if (!data_dir_set) skip("DENSORA_DATA is not set");
  return absolute_data_dir;
}

}  // namespace check

int main(int argc, char** argv) {
  using namespace check;
  if (const char* d = std::getenv("DENSORA_DATA"); d && *d) {
    // Resolved before any case changes the working directory.
    absolute_data_dir = std::filesystem::absolute(d).string();
    data_dir_set = true;
  }
  int failed = 0, skipped = 0, run = 0;
  for (const Case& c : registry()) {
    // Optional filter: run only the cases whose names contain an argument.
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strstr(c.name, argv[i]);
    if (!wanted) continue;
    ++run;
    current = c.name;
    failures_in_case = 0;
    scopes.clear();
    try {
      c.body();
    } catch (const Skipped& s) {
      ++skipped;
      std::printf("skipped %s: %s\n", c.name, s.why.c_str());
      continue;
    } catch (const std::exception& e) {
      // Unwinding has already popped the case's scopes, so this message carries only its name.
      fail(__FILE__, __LINE__, std::string("unexpected exception: ") + e.what());
    } catch (...) {
      fail(__FILE__, __LINE__, "unexpected exception");
    }
    if (failures_in_case) ++failed;
  }
  std::printf("%d cases, %d failed, %d skipped\n", run, failed, skipped);
  if (failed) return 1;
  // 3 run and 3 skipped give 77, 3 run and 2 skipped give 0; run > 0 keeps 0 == 0 from counting as
  // all skipped.
  return run > 0 && skipped == run ? 77 : 0;
}
