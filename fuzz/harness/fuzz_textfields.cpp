// The fixed-width and free-format field readers shared by every data file.
// Checks: no crash or undefined behaviour, and the documented properties:
// blanks never matter, an all-blank field is 0, an integer field that reads
// is within 32 bits and reads the same as a real field without decimals.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/textfields.hpp"

using namespace densora::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int decimals = in.ConsumeIntegralInRange<int>(0, 12);
  const size_t width = in.ConsumeIntegralInRange<size_t>(1, 40);
  const std::string text = in.ConsumeRemainingBytesAsString();

  double r = 0;
  const bool real_ok = read_real_field(text, decimals, r);
  int i = 0;
  const bool int_ok = read_int_field(text, i);

  // Blanks anywhere are ignored.
  std::string no_blanks;
  bool only_blanks = true;
  for (char c : text)
    if (c != ' ') {
      no_blanks += c;
      only_blanks = false;
    }
  double r2 = 0;
  if (read_real_field(no_blanks, decimals, r2) != real_ok) std::abort();
  if (real_ok && !(r == r2 || (std::isnan(r) && std::isnan(r2)))) std::abort();
  if (only_blanks && (!real_ok || r != 0 || !int_ok || i != 0)) std::abort();
  // An integer is also a real without a decimal point and without decimals.
  if (int_ok) {
    double ri = 0;
    if (!read_real_field(text, 0, ri) || ri != static_cast<double>(i))
      std::abort();
  }

  // Fixed fields of a line: each one a piece of the line, never beyond it.
  for (size_t k = 0; k * width <= text.size() + width; ++k) {
    std::string_view f = fixed_field(text, k, width);
    if (f.size() > width) std::abort();
    if (!f.empty() && (f.data() < text.data() ||
                       f.data() + f.size() > text.data() + text.size()))
      std::abort();
    double v;
    (void)read_real_field(f, decimals, v);
  }

  // Free-format items: none is empty or holds a separator.
  for (std::string_view item : free_items(text)) {
    if (item.empty()) std::abort();
    for (char c : item)
      if (c == ' ' || c == '\t' || c == ',') std::abort();
    double v;
    int n;
    (void)read_free_real(item, v);
    if (read_free_int(item, n)) {
      double back;
      if (!read_free_real(item, back) || back != static_cast<double>(n))
        std::abort();
    }
  }
  (void)trim_right(text);
  return 0;
}
