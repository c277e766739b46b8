// The fast mode's kernels, written once for the lane types of each
// instruction set. Included once by each instruction-set unit (compiled with
// that set; called only where the CPU has it), which names its namespace in
// DENSORA_FAST_ISA. Everything here has internal linkage but the two entry
// points, so no code of one unit's instruction set can stand in for the
// baseline code of another.
#include <immintrin.h>

#include "core/ccir_lanes.hpp"
#include "core/fast.hpp"
#include "core/formulas.hpp"

// glibc's vector math library (libmvec): four doubles per call with AVX2,
// eight with AVX-512.
extern "C" {
__m256d _ZGVdN4v_exp(__m256d);
__m256d _ZGVdN4v_log(__m256d);
__m256d _ZGVdN4v_sin(__m256d);
__m256d _ZGVdN4v_cos(__m256d);
__m256d _ZGVdN4vv_atan2(__m256d, __m256d);
__m512d _ZGVeN8v_exp(__m512d);
__m512d _ZGVeN8v_log(__m512d);
__m512d _ZGVeN8v_sin(__m512d);
__m512d _ZGVeN8v_cos(__m512d);
__m512d _ZGVeN8vv_atan2(__m512d, __m512d);
}

namespace densora::fast::DENSORA_FAST_ISA {

void profiles(Block& b);
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out);

namespace {

// Everything on a Pack is inlined: out of line, its vectors go through
// memory on every call.
#define DENSORA_LANE inline __attribute__((always_inline))

// A vector of `width` doubles and a lane mask, with what the formulas ask of
// their number type. Comparisons are ordered and quiet: false for NaN, as
// the scalar ones.
#if defined(__AVX512F__)

struct Mask {
  __mmask8 m;
};
struct Pack {
  __m512d v;
  Pack() = default;
  Pack(double x) : v(_mm512_set1_pd(x)) {}  // in every lane
  explicit Pack(__m512d x) : v(x) {}
};

#define DENSORA_PACK_OP(op, fn) \
  DENSORA_LANE Pack operator op(Pack a, Pack b) { return Pack(fn(a.v, b.v)); }
DENSORA_PACK_OP(+, _mm512_add_pd)
DENSORA_PACK_OP(-, _mm512_sub_pd)
DENSORA_PACK_OP(*, _mm512_mul_pd)
DENSORA_PACK_OP(/, _mm512_div_pd)
#undef DENSORA_PACK_OP

#define DENSORA_PACK_CMP(op, pred)                      \
  DENSORA_LANE Mask operator op(Pack a, Pack b) {       \
    return Mask{_mm512_cmp_pd_mask(a.v, b.v, pred)};    \
  }
DENSORA_PACK_CMP(<, _CMP_LT_OQ)
DENSORA_PACK_CMP(>, _CMP_GT_OQ)
DENSORA_PACK_CMP(<=, _CMP_LE_OQ)
DENSORA_PACK_CMP(>=, _CMP_GE_OQ)
DENSORA_PACK_CMP(==, _CMP_EQ_OQ)
#undef DENSORA_PACK_CMP

DENSORA_LANE Mask operator!(Mask a) { return Mask{static_cast<__mmask8>(~a.m)}; }
DENSORA_LANE Mask operator&(Mask a, Mask b) {
  return Mask{static_cast<__mmask8>(a.m & b.m)};
}
DENSORA_LANE Pack select(Mask m, Pack a, Pack b) {
  return Pack(_mm512_mask_blend_pd(m.m, b.v, a.v));
}
// Lane k's mask in bit k.
DENSORA_LANE int lane_bits(Mask m) { return m.m; }

DENSORA_LANE Pack load(const double* p) { return Pack(_mm512_loadu_pd(p)); }
DENSORA_LANE void store(double* p, Pack x) { _mm512_storeu_pd(p, x.v); }

DENSORA_LANE Pack vexp(Pack x) { return Pack(_ZGVeN8v_exp(x.v)); }
DENSORA_LANE Pack vlog(Pack x) { return Pack(_ZGVeN8v_log(x.v)); }
DENSORA_LANE Pack vsin(Pack x) { return Pack(_ZGVeN8v_sin(x.v)); }
DENSORA_LANE Pack vcos(Pack x) { return Pack(_ZGVeN8v_cos(x.v)); }
DENSORA_LANE Pack vatan2(Pack y, Pack x) {
  return Pack(_ZGVeN8vv_atan2(y.v, x.v));
}
// (masked form: GCC 12 warns on the plain one's undefined source)
DENSORA_LANE Pack vsqrt(Pack x) { return Pack(_mm512_mask_sqrt_pd(x.v, 0xff, x.v)); }
DENSORA_LANE Pack vfabs(Pack x) { return Pack(_mm512_abs_pd(x.v)); }

// The CCIR series kernel (exact) of the same instruction set.
constexpr auto series = lanes::series_avx512;

#else  // AVX2: two vectors of four

// Two vectors of four; a mask lane has all its bits set or clear.
struct Mask {
  __m256d lo, hi;
};
struct Pack {
  __m256d lo, hi;
  Pack() = default;
  Pack(double x) : lo(_mm256_set1_pd(x)), hi(lo) {}  // in every lane
  Pack(__m256d l, __m256d h) : lo(l), hi(h) {}
};

#define DENSORA_PACK_OP(op, fn)                               \
  DENSORA_LANE Pack operator op(Pack a, Pack b) {             \
    return Pack(fn(a.lo, b.lo), fn(a.hi, b.hi));              \
  }
DENSORA_PACK_OP(+, _mm256_add_pd)
DENSORA_PACK_OP(-, _mm256_sub_pd)
DENSORA_PACK_OP(*, _mm256_mul_pd)
DENSORA_PACK_OP(/, _mm256_div_pd)
#undef DENSORA_PACK_OP

#define DENSORA_PACK_CMP(op, pred)                                        \
  DENSORA_LANE Mask operator op(Pack a, Pack b) {                         \
    return Mask{_mm256_cmp_pd(a.lo, b.lo, pred),                          \
                _mm256_cmp_pd(a.hi, b.hi, pred)};                         \
  }
DENSORA_PACK_CMP(<, _CMP_LT_OQ)
DENSORA_PACK_CMP(>, _CMP_GT_OQ)
DENSORA_PACK_CMP(<=, _CMP_LE_OQ)
DENSORA_PACK_CMP(>=, _CMP_GE_OQ)
DENSORA_PACK_CMP(==, _CMP_EQ_OQ)
#undef DENSORA_PACK_CMP

DENSORA_LANE Mask operator!(Mask a) {
  const __m256d ones = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return Mask{_mm256_xor_pd(a.lo, ones), _mm256_xor_pd(a.hi, ones)};
}
DENSORA_LANE Mask operator&(Mask a, Mask b) {
  return Mask{_mm256_and_pd(a.lo, b.lo), _mm256_and_pd(a.hi, b.hi)};
}

DENSORA_LANE Pack select(Mask m, Pack a, Pack b) {
  return Pack(_mm256_blendv_pd(b.lo, a.lo, m.lo),
              _mm256_blendv_pd(b.hi, a.hi, m.hi));
}
// Lane k's mask in bit k.
DENSORA_LANE int lane_bits(Mask m) {
  return _mm256_movemask_pd(m.lo) | (_mm256_movemask_pd(m.hi) << 4);
}

DENSORA_LANE Pack load(const double* p) {
  return Pack(_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4));
}
DENSORA_LANE void store(double* p, Pack x) {
  _mm256_storeu_pd(p, x.lo);
  _mm256_storeu_pd(p + 4, x.hi);
}

DENSORA_LANE Pack vexp(Pack x) {
  return Pack(_ZGVdN4v_exp(x.lo), _ZGVdN4v_exp(x.hi));
}
DENSORA_LANE Pack vlog(Pack x) {
  return Pack(_ZGVdN4v_log(x.lo), _ZGVdN4v_log(x.hi));
}
DENSORA_LANE Pack vsin(Pack x) {
  return Pack(_ZGVdN4v_sin(x.lo), _ZGVdN4v_sin(x.hi));
}
DENSORA_LANE Pack vcos(Pack x) {
  return Pack(_ZGVdN4v_cos(x.lo), _ZGVdN4v_cos(x.hi));
}
DENSORA_LANE Pack vatan2(Pack y, Pack x) {
  return Pack(_ZGVdN4vv_atan2(y.lo, x.lo), _ZGVdN4vv_atan2(y.hi, x.hi));
}
DENSORA_LANE Pack vsqrt(Pack x) {
  return Pack(_mm256_sqrt_pd(x.lo), _mm256_sqrt_pd(x.hi));
}
DENSORA_LANE Pack vfabs(Pack x) {
  const __m256d m = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  return Pack(_mm256_and_pd(x.lo, m), _mm256_and_pd(x.hi, m));
}

// The CCIR series kernel (exact) of the same instruction set.
constexpr auto series = lanes::series_avx2;

#endif

DENSORA_LANE bool any_of(Mask m) { return lane_bits(m) != 0; }
DENSORA_LANE bool all_of(Mask m) { return lane_bits(m) == 0xff; }
// Both sides where the lanes disagree; a side no lane takes is skipped.
template <class F, class G>
DENSORA_LANE Pack if_else(Mask m, F f, G g) {
  const int b = lane_bits(m);
  if (b == 0xff) return Pack(f());
  if (b == 0) return Pack(g());
  return select(m, Pack(f()), Pack(g()));
}

DENSORA_LANE Mask is_inf(Pack x) { return vfabs(x) == Pack(__builtin_inf()); }
DENSORA_LANE Mask is_finite(Pack x) { return vfabs(x) < Pack(__builtin_inf()); }
// Arguments beyond the limit are clamped (their results are not used), so
// the vector routine stays on its fast path; a NaN stays NaN.
DENSORA_LANE Pack vexp_within(Pack x, double limit) {
  return vexp(select(x > limit, limit, select(x < -limit, -limit, x)));
}

DENSORA_LANE Mask mask_of(const bool* b) {
  double v[width];
  for (int k = 0; k < width; ++k) v[k] = b[k] ? 1.0 : 0.0;
  return load(v) > 0.0;
}

// Lanes past n repeat lane 0, so that they compute something harmless.
void fill_unused(Block& b) {
  for (int k = b.n; k < width; ++k) {
    b.lat[k] = b.lat[0], b.lon[k] = b.lon[0], b.xlt[k] = b.xlt[0];
    b.sdelta[k] = b.sdelta[0], b.cdelta[k] = b.cdelta[0];
    b.flx_root[k] = b.flx_root[0], b.r12[k] = b.r12[0];
    b.winter[k] = b.winter[0], b.summer[k] = b.summer[0];
    b.maps[k] = b.maps[0];
    for (int q = 0; q < 16; ++q) b.modip_nodes[q][k] = b.modip_nodes[q][0];
    b.modip_fx[k] = b.modip_fx[0], b.modip_fy[k] = b.modip_fy[0];
    b.fof2[k] = b.fof2[0], b.hmf2[k] = b.hmf2[0], b.m3000[k] = b.m3000[0];
  }
}

}  // namespace

void profiles(Block& b) {
  using namespace formula;
  fill_unused(b);
  const Pack lat = load(b.lat), lon = load(b.lon);
  const Pack clat = vcos(lat * dr);
  Pack cchi, chi;
  solar_zenith(vsin(lat * dr), clat, vcos(pi12 * load(b.xlt)), load(b.sdelta),
               load(b.cdelta), cchi, chi);
  Pack fof2, m3000, hmf2;
  const bool ccir = b.maps[0] != nullptr;
  if (ccir) {
    GeoBlock geo;
    Pack z[4];
    for (int k = 0; k < 4; ++k) {
      const Pack col[4] = {load(b.modip_nodes[4 * k]), load(b.modip_nodes[4 * k + 1]),
                           load(b.modip_nodes[4 * k + 2]), load(b.modip_nodes[4 * k + 3])};
      z[k] = finter3(col, load(b.modip_fx));
    }
    store(geo.ss, vsin(finter3(z, load(b.modip_fy)) * dr));
    store(geo.clat, clat);
    // The harmonics by the angle-sum recurrence from the first: a few
    // units in the last place, like the vector routines themselves.
    const Pack c1 = vcos(lon * dr), s1 = vsin(lon * dr);
    Pack c = c1, sn = s1;
    store(geo.ci[1], c1);
    store(geo.si[1], s1);
    for (int i = 2; i <= 8; ++i) {
      const Pack cn = c1 * c - s1 * sn;
      sn = s1 * c + c1 * sn;
      c = cn;
      store(geo.ci[i], c);
      store(geo.si[i], sn);
    }
    double f[width], m[width];
    bool one_epoch = true;
    for (int k = 1; k < width; ++k) one_epoch &= b.maps[k] == b.maps[0];
    if (one_epoch) {
      series(b.maps[0]->ff, b.maps[0]->xm, geo, f, m);
    } else {
      for (int k = 0; k < width; ++k) b.maps[k]->eval_lane(geo, k, f[k], m[k]);
    }
    fof2 = load(f);
    m3000 = load(m);
  } else {
    fof2 = load(b.fof2);
    hmf2 = load(b.hmf2);
    m3000 = load(b.m3000);
  }
  Pack efoe, efof1;
  e_and_f1(lat, mask_of(b.winter), mask_of(b.summer), load(b.flx_root), chi,
           fof2, efoe, efof1);
  if (ccir) hmf2 = peakh(efoe, fof2, m3000);
  Pack hm[3], aep[3], bb[6];
  profile_parameters(hmf2, load(b.r12), fof2, efof1, efoe, m3000, hm, bb, aep);
  for (int i = 0; i < 3; ++i) store(b.hm[i], hm[i]), store(b.aep[i], aep[i]);
  for (int i = 0; i < 6; ++i) store(b.bb[i], bb[i]);
}

void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out) {
  for (int i0 = 0; i0 < n; i0 += width) {
    const int m = n - i0 < width ? n - i0 : width;
    double hv[width], p[12][width];
    for (int j = 0; j < width; ++j) {
      const int i = i0 + (j < m ? j : 0);
      const int l = pos[i] < width ? pos[i] : 0;
      hv[j] = h[i];
      for (int q = 0; q < 3; ++q) {
        p[q][j] = b.hm[q][l];
        p[3 + q][j] = b.aep[q][l];
      }
      for (int q = 0; q < 6; ++q) p[6 + q][j] = b.bb[q][l];
    }
    Pack v[12];
    for (int q = 0; q < 12; ++q) v[q] = load(p[q]);
    double r[width];
    store(r, formula::neden(load(hv), v, v + 3, v + 6));
    for (int j = 0; j < m; ++j) *out[i0 + j] = r[j];
  }
}

}  // namespace densora::fast::DENSORA_FAST_ISA

#undef DENSORA_LANE

