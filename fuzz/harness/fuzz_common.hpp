// Shared helpers of the fuzz harnesses: a scratch file for readers that take
// a path, and sentinel checks that a failed read wrote nothing.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// One scratch directory per process; removed at exit.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/densora-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    std::string d(tmpl);
    static std::string keep = d;
    std::atexit([] {
      std::string cmd = "rm -rf '" + keep + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    });
    return d;
  }();
  return dir;
}

// Writes `data` to `name` in the scratch directory; returns the full path.
inline std::string write_file(const char* name, const uint8_t* data,
                              size_t size) {
  std::string path = scratch_dir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  return path;
}

// A recognisable bit pattern that no reader produces by chance.
constexpr uint64_t sentinel_bits = 0x7ff4dead0000beefULL;

inline void fill_sentinel(double* a, size_t n) {
  for (size_t k = 0; k < n; ++k) std::memcpy(&a[k], &sentinel_bits, 8);
}

inline bool all_sentinel(const double* a, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (std::memcmp(&a[k], &sentinel_bits, 8) != 0) return false;
  return true;
}

// Bitwise equality (NaN payloads included): the guard cells are copies.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

}  // namespace fuzz
