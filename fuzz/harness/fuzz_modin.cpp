// The modip grid reader: header line, 37 free-format rows of 37 values.
// On success every guard cell is the copy the wrap rules name; on failure the
// grid is untouched and the error names the file.
#include <cstdlib>

#include "core/errors.hpp"
#include "core/modip.hpp"
#include "fuzz_common.hpp"

namespace {
double at(const double* g, int i, int j) {
  return g[i + densora::modip_rows * (j + 1)];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::write_file("modip.asc", data, size);
  static double g[densora::modip_size];
  fuzz::fill_sentinel(g, densora::modip_size);
  try {
    densora::modin(path, g);
  } catch (const densora::Error& e) {
    if (e.kind() != densora::ErrorKind::value) std::abort();
    if (!fuzz::all_sentinel(g, densora::modip_size)) std::abort();
    if (std::string(e.what()).find(path) == std::string::npos) std::abort();
    return 0;
  }
  using fuzz::same_bits;
  for (int j = 0; j <= 36; ++j) {
    const int jo = (j + 18) % 36;
    if (!same_bits(at(g, 0, j), at(g, 2, jo)) ||
        !same_bits(at(g, 38, j), at(g, 36, jo)) ||
        !same_bits(at(g, 39, j), at(g, 35, jo)))
      std::abort();
  }
  for (int i = 0; i < 40; ++i)
    if (!same_bits(at(g, i, -1), at(g, i, 35)) ||
        !same_bits(at(g, i, 37), at(g, i, 1)))
      std::abort();
  // The loaded grid interpolates at any position without leaving it.
  (void)densora::amodip(g, 90, 180);
  (void)densora::amodip(g, -90, -180);
  (void)densora::amodip(g, 12.5, 359.9);
  return 0;
}
