#include "core/fast.hpp"

namespace densora::fast {

bool available() {
#if defined(DENSORA_VECTOR_MATHS) && defined(__x86_64__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace densora::fast
