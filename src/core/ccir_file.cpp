// The monthly CCIR coefficient files.
#include <cstddef>
#include <cstring>
#include <string>

#include "core/ccir.hpp"
#include "core/errors.hpp"
#include "core/textfields.hpp"

namespace densora {

// Parses a coefficient file into one local array, foF2 values first and M(3000)F2 values after
// them, then copies the two parts out. The copies come last, so an error thrown midway leaves the
// caller's arrays alone.
void read_ccir_file(const std::string& path, double* f2, double* fm3) {
  constexpr int total = ccir_f2_size + ccir_fm3_size;  // 2858
  constexpr int width = 16, decimals = 8;
  // Four fields fill 64 columns; the rest of a line is ignored, but a line
  // beyond 4096 characters is no coefficient line.
  constexpr std::size_t max_line = 4096;
  // 2858 = 4 * 714 + 2, so the values take 715 lines, and the n < total test in the inner loop
  // stops after the second field of the last one.
  static_assert(total % 4 == 2, "the last line holds two values");
  double v[total];
  text::LineReader in(path, max_line);
  std::string line;
  int n = 0;
  while (n < total) {
    if (!in.next(line))
      throw_malformed(path, in.line_number() + 1, "",
                      "file ends after " + std::to_string(n) + " of " +
                          std::to_string(total) + " values");
    for (int k = 0; k < 4 && n < total; ++k) {
      std::string_view field = text::fixed_field(line, k, width);
      if (!text::read_real_field(field, decimals, v[n]))
        throw_malformed(path, in.line_number(),
                        "field " + std::to_string(k + 1) + " (columns " +
                            std::to_string(k * width + 1) + "-" +
                            std::to_string((k + 1) * width) + ")",
                        "not a number: '" + std::string(field) + "'");
      ++n;
    }
  }
  std::memcpy(f2, v, sizeof(double) * ccir_f2_size);
  // Values 0 to 1975 went to f2; the remaining 882 start at index 1976.
  std::memcpy(fm3, v + ccir_f2_size, sizeof(double) * ccir_fm3_size);
}

}  // namespace densora
