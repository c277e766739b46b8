#include "core/fast.hpp"

#include <cstdlib>
#include <cstring>

#include "core/fast_maths.hpp"

#if defined(DENSORA_VECTOR_MATHS) && defined(__x86_64__)
#include <dlfcn.h>
#endif

namespace densora::fast {

#if defined(DENSORA_VECTOR_MATHS) && defined(__x86_64__)

namespace avx2 {
void bind(const VectorMaths::Set& maths);
void profiles(Block& b);
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out);
}  // namespace avx2
namespace avx512 {
void bind(const VectorMaths::Set& maths);
void profiles(Block& b);
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out);
}  // namespace avx512

namespace {

VectorMaths* load_vector_maths() {
  // Loaded for good: its entry points are used until the process ends.
  void* lib = dlopen("libmvec.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  static VectorMaths m;
  const struct {
    const char* name;
    void** slot;
  } entries[] = {
      {"_ZGVdN4v_log", &m.avx2.log},       {"_ZGVdN4v_sin", &m.avx2.sin},
      {"_ZGVdN4v_cos", &m.avx2.cos},       {"_ZGVdN4vv_atan2", &m.avx2.atan2},
      {"_ZGVeN8v_log", &m.avx512.log},     {"_ZGVeN8v_sin", &m.avx512.sin},
      {"_ZGVeN8v_cos", &m.avx512.cos},     {"_ZGVeN8vv_atan2", &m.avx512.atan2},
  };
  for (const auto& e : entries) {
    *e.slot = dlsym(lib, e.name);
    if (*e.slot == nullptr) return nullptr;  // atan2 came with glibc 2.35
  }
  return &m;
}

struct Kernels {
  void (*profiles)(Block&);
  void (*densities)(const Block&, int, const unsigned char*, const double*,
                    double* const*);
};

// AVX-512 where the CPU has it (a block is vector work throughout, and
// there it beat AVX2 by a quarter, unlike the exact path's series), else
// AVX2; DENSORA_SIMD (read once) naming a narrower set ("avx2", "sse2")
// keeps AVX2. None without AVX2 or without the vector math library.
const Kernels* choose() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  const VectorMaths* m = vector_maths();
  if (m == nullptr) return nullptr;
  const char* want = std::getenv("DENSORA_SIMD");
  const bool narrower = want != nullptr && (std::strcmp(want, "avx2") == 0 ||
                                            std::strcmp(want, "sse2") == 0);
  if (__builtin_cpu_supports("avx512f") && !narrower) {
    avx512::bind(m->avx512);
    static const Kernels k512{avx512::profiles, avx512::densities};
    return &k512;
  }
  avx2::bind(m->avx2);
  static const Kernels k2{avx2::profiles, avx2::densities};
  return &k2;
}

const Kernels* kernels() {
  static const Kernels* k = choose();
  return k;
}

}  // namespace

const VectorMaths* vector_maths() {
  static const VectorMaths* m = load_vector_maths();
  return m;
}

bool available() { return kernels() != nullptr; }
void profiles(Block& b) { kernels()->profiles(b); }
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out) {
  kernels()->densities(b, n, pos, h, out);
}

#else  // no vector kernels in this build: the callers take the exact path

const VectorMaths* vector_maths() { return nullptr; }
bool available() { return false; }
void profiles(Block&) {}
void densities(const Block&, int, const unsigned char*, const double*,
               double* const*) {}

#endif

}  // namespace densora::fast
