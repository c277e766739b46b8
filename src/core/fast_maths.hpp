// glibc's vector maths (libmvec), looked up at run time so that the modules
// neither link it nor need a glibc that has it: where it is absent the fast
// mode is unavailable and the callers take the exact path. The entry points
// follow the vector function ABI: four doubles per call in AVX2 registers,
// eight in AVX-512 ones. Kept as untyped addresses here (this header is read
// by baseline code too); each instruction-set unit casts its own.
#pragma once

namespace densora::fast {

struct VectorMaths {
  // avx2: _ZGVdN4v_log, _ZGVdN4v_sin, _ZGVdN4v_cos, _ZGVdN4vv_atan2;
  // avx512: the _ZGVeN8 ones.
  struct Set {
    void* log;
    void* sin;
    void* cos;
    void* atan2;
  } avx2, avx512;
};

// The library's entry points, loaded once; null when the library or any of
// its entry points is missing.
const VectorMaths* vector_maths();

}  // namespace densora::fast
