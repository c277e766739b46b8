// The fast mode's kernels with AVX2 (compiled with -mavx2).
#if defined(DENSORA_VECTOR_MATHS)
#define DENSORA_FAST_ISA avx2
#include "core/fast_lanes.hpp"
#endif
