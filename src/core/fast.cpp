#include "core/fast.hpp"

#include <cstdlib>
#include <cstring>

namespace densora::fast {

#if defined(DENSORA_VECTOR_MATHS) && defined(__x86_64__)

namespace avx2 {
void profiles(Block& b);
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out);
}  // namespace avx2
namespace avx512 {
void profiles(Block& b);
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out);
}  // namespace avx512

namespace {

struct Kernels {
  void (*profiles)(Block&);
  void (*densities)(const Block&, int, const unsigned char*, const double*,
                    double* const*);
};

// AVX-512 where the CPU has it (a block is vector work throughout, and
// there it beat AVX2 by a quarter, unlike the exact path's series), else
// AVX2; DENSORA_SIMD (read once) set to anything but "avx512" keeps AVX2.
// None without AVX2.
const Kernels* choose() {
  __builtin_cpu_init();
  const char* want = std::getenv("DENSORA_SIMD");
  static const Kernels k512{avx512::profiles, avx512::densities};
  static const Kernels k2{avx2::profiles, avx2::densities};
  if (__builtin_cpu_supports("avx512f") &&
      (want == nullptr || std::strcmp(want, "avx512") == 0))
    return &k512;
  if (__builtin_cpu_supports("avx2")) return &k2;
  return nullptr;
}

const Kernels* kernels() {
  static const Kernels* k = choose();
  return k;
}

}  // namespace

bool available() { return kernels() != nullptr; }
void profiles(Block& b) { kernels()->profiles(b); }
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out) {
  kernels()->densities(b, n, pos, h, out);
}

#else  // no vector maths in this build: the callers take the exact path

bool available() { return false; }
void profiles(Block&) {}
void densities(const Block&, int, const unsigned char*, const double*,
               double* const*) {}

#endif

}  // namespace densora::fast
