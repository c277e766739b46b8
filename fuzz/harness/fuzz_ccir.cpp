// The CCIR coefficient file reader (4E16.8, 2858 values). A malformed file
// must give a typed error and leave both coefficient arrays untouched.
#include <cstdlib>

#include "core/ccir.hpp"
#include "core/errors.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::write_file("ccir15.asc", data, size);
  static double f2[densora::ccir_f2_size], fm3[densora::ccir_fm3_size];
  fuzz::fill_sentinel(f2, densora::ccir_f2_size);
  fuzz::fill_sentinel(fm3, densora::ccir_fm3_size);
  try {
    densora::read_ccir_file(path, f2, fm3);
  } catch (const densora::Error& e) {
    if (e.kind() != densora::ErrorKind::value) std::abort();
    if (!fuzz::all_sentinel(f2, densora::ccir_f2_size) ||
        !fuzz::all_sentinel(fm3, densora::ccir_fm3_size))
      std::abort();
    if (std::string(e.what()).find(path) == std::string::npos) std::abort();
  }
  return 0;
}
