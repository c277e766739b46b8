// The fast mode's kernels with AVX-512 (compiled with -mavx512f).
#if defined(DENSORA_VECTOR_MATHS)
#define DENSORA_FAST_ISA avx512
#include "core/fast_lanes.hpp"
#endif
